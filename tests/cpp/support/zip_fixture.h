#pragma once

// Builds small ZIP archives inside tests, byte by byte, so that each test shows its input and
// can declare whatever sizes, flags and names it needs.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quernix::test {

struct ZipFixtureEntry {
    ZipFixtureEntry(std::string name_, std::string content_, bool deflate_ = true,
                    std::optional<uint64_t> declaredSize_ = std::nullopt, uint16_t flags_ = 0,
                    std::optional<uint32_t> crc_ = std::nullopt)
        : name(std::move(name_)),
          content(std::move(content_)),
          deflate(deflate_),
          declaredSize(declaredSize_),
          flags(flags_),
          crc(crc_) {}

    std::string name;
    std::string content;
    bool deflate = true;
    // Overrides of what the archive declares; by default the truth.
    std::optional<uint64_t> declaredSize;
    uint16_t flags = 0;
    std::optional<uint32_t> crc;
    // The entry's data as stored, in place of the content deflated (or copied); the declared
    // size and checksum still describe the content. For damaged streams.
    std::optional<std::string> storedData;
    // The compression method declared, in place of 8 (deflated) or 0 (stored).
    std::optional<uint16_t> method;
};

// The raw deflate stream (no zlib header) of `data` at the given zlib level.
std::string rawDeflate(const std::string& data, int level = 6);

// The bytes of a ZIP archive holding the entries in order (ZIP64 records are written when a
// declared size needs them).
std::string buildZip(const std::vector<ZipFixtureEntry>& entries);

// A temporary file that is deleted when the object goes out of scope.
class TempFile {
public:
    explicit TempFile(const std::string& bytes, const std::string& suffix = ".xlsx");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A minimal workbook package: content types, package and workbook relationships, workbook part
// with the given <sheets> content and the given extra parts.
struct Part {
    std::string name;
    std::string content;
};
std::vector<ZipFixtureEntry> minimalWorkbook(const std::string& sheetsXml,
                                             const std::string& workbookRelationshipsXml,
                                             const std::vector<Part>& extraParts = {});

// Workbook relationships XML from (id, type short name, target) triples.
std::string workbookRelationships(const std::vector<std::vector<std::string>>& relationships);

// A worksheet part with the given sheetData content (and optional content after it).
std::string worksheetXml(const std::string& sheetData, const std::string& after = "",
                         const std::string& before = "");

}  // namespace quernix::test
