/*
 * Assembles XLSX packages for tests: XML helpers produce the parts, buildZip turns a list of
 * entries into archive bytes, and TempFile puts those bytes on disk for code that opens a path.
 * buildZip writes each entry's header and data to the archive while collecting the matching
 * directory records in a second string, then appends that directory and the end record. Headers
 * describe the entry's content unless an override says otherwise, which lets a test declare sizes,
 * checksums or methods that do not match the data.
 */
#include "support/zip_fixture.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quernix::test {
namespace {

// Writes the low byte first, as ZIP requires, and drops bits above 16. Through put32, 0x04034b50
// becomes the bytes 50 4b 03 04.
void put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
void put64(std::string& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v & 0xffffffffu));
    put32(out, static_cast<uint32_t>(v >> 32));
}

}  // namespace

std::string rawDeflate(const std::string& data, int level) {
    z_stream stream{};
    // Negative window bits make zlib emit a bare deflate stream without header or checksum, the
    // form a ZIP entry holds.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete the
    // stream; the buffer is then cut to the bytes produced.
    std::string out(deflateBound(&stream, data.size()) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The end record has 16-bit entry counts and 32-bit offsets, and no ZIP64 form of it is written,
// so the real archive must stay under 4 GiB and 65535 entries. Only a declared size may be larger.
std::string buildZip(const std::vector<ZipFixtureEntry>& entries) {
    std::string archive;
    std::string directory;
    for (const ZipFixtureEntry& entry : entries) {
        const std::string data =
            entry.storedData.value_or(entry.deflate ? rawDeflate(entry.content) : entry.content);
        // Computed over the uncompressed content even when storedData replaces the bytes, so a
        // damaged stream can be told from its checksum.
        const uint32_t crc = entry.crc.value_or(
            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                        static_cast<uInt>(entry.content.size()))));
        const uint64_t size = entry.declaredSize.value_or(entry.content.size());
        // 0xffffffff in a 32-bit size field means "see the ZIP64 extra field", so that exact value
        // already needs the long form.
        const bool zip64 = size >= 0xffffffffu;
        // Taken before the local header is appended, because the directory record must point at
        // the header's first byte.
        const uint64_t offset = archive.size();
        const uint16_t method = entry.method.value_or(entry.deflate ? 8 : 0);

        std::string extra;
        if (zip64) {
            put16(extra, 0x0001);
            // 16 is the length of the two 8-byte sizes that follow, uncompressed first and
            // compressed second.
            put16(extra, 16);
            put64(extra, size);
            put64(extra, data.size());
        }
        put32(archive, 0x04034b50);
        put16(archive, zip64 ? 45 : 20);
        put16(archive, entry.flags);
        put16(archive, method);
        put32(archive, 0);
        put32(archive, crc);
        // The compressed size is the true length of the stored bytes even when declaredSize is
        // false, so the next entry can still be located.
        put32(archive, zip64 ? 0xffffffffu : static_cast<uint32_t>(data.size()));
        put32(archive, zip64 ? 0xffffffffu : static_cast<uint32_t>(size));
        put16(archive, static_cast<uint32_t>(entry.name.size()));
        put16(archive, static_cast<uint32_t>(extra.size()));
        archive += entry.name;
        archive += extra;
        archive += data;

        put32(directory, 0x02014b50);
        put16(directory, zip64 ? 45 : 20);
        put16(directory, zip64 ? 45 : 20);
        put16(directory, entry.flags);
        put16(directory, method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, zip64 ? 0xffffffffu : static_cast<uint32_t>(data.size()));
        put32(directory, zip64 ? 0xffffffffu : static_cast<uint32_t>(size));
        put16(directory, static_cast<uint32_t>(entry.name.size()));
        put16(directory, static_cast<uint32_t>(extra.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, static_cast<uint32_t>(offset));
        directory += entry.name;
        directory += extra;
    }
    // Read before the directory is appended, since the end record needs the position where it
    // starts.
    const uint64_t directoryOffset = archive.size();
    archive += directory;
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, static_cast<uint32_t>(entries.size()));
    put16(archive, static_cast<uint32_t>(entries.size()));
    put32(archive, static_cast<uint32_t>(directory.size()));
    put32(archive, static_cast<uint32_t>(directoryOffset));
    put16(archive, 0);
    return archive;
}

TempFile::TempFile(const std::string& bytes, const std::string& suffix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr ? base : "/tmp") + "/plumtab_test_XXXXXX" + suffix;
    // mkstemps overwrites the six X characters in place, so it needs a writable, null-terminated
    // buffer; the suffix length tells it where they end.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw std::runtime_error("mkstemps failed");
    std::size_t written = 0;
    // write may accept fewer bytes than asked, so the loop resumes after those already written.
    // Empty input skips it and leaves an empty file.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("write failed");
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    path_ = name.data();
}

TempFile::~TempFile() {
    std::remove(path_.c_str());
}

std::vector<ZipFixtureEntry> minimalWorkbook(const std::string& sheetsXml,
                                             const std::string& workbookRelationshipsXml,
                                             const std::vector<Part>& extraParts) {
    std::vector<ZipFixtureEntry> entries = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
         "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<sheets>" +
             sheetsXml + "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", workbookRelationshipsXml},
    };
    // Extra parts go last, deflated and with true sizes. Names are not compared, so a part named
    // like a built-in one becomes a second entry.
    for (const Part& part : extraParts) entries.push_back({part.name, part.content});
    return entries;
}

// at throws std::out_of_range for a row with fewer than three strings. {"rId1", "styles",
// "styles.xml"} gives a Type ending in /styles, and an empty list gives an empty Relationships
// element. Values are inserted unescaped.
std::string workbookRelationships(const std::vector<std::vector<std::string>>& relationships) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto& r : relationships) {
        xml += "<Relationship Id=\"" + r.at(0) +
               "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
               r.at(1) + "\" Target=\"" + r.at(2) + "\"/>";
    }
    return xml + "</Relationships>";
}

// All three strings are inserted as raw XML; before lands ahead of sheetData although it is the
// last parameter.
std::string worksheetXml(const std::string& sheetData, const std::string& after,
                         const std::string& before) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
           "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
           before + "<sheetData>" + sheetData + "</sheetData>" + after + "</worksheet>";
}

}  // namespace quernix::test
