#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/package/archive_source.h"
#include "core/package/zip_limits.h"
#include "core/util/c_handles.h"
#include "core/util/sinks.h"

namespace quernix::core {

// Reads a ZIP container under resource limits and an entry-name safety rule, one whole entry
// at a time. Owned by one package, used from one thread.
class ZipReader {
public:
    explicit ZipReader(ZipLimits limits = ZipLimits());
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Opens the archive and walks its directory under the entry-count and total-size limits.
    void open(const std::string& path);
    // The same from `source`, which must outlive the opening; messages name the source's name.
    // Each reader keeps its own position in the source.
    void open(const ArchiveSource& source);
    void close();
    bool isOpen() const { return isOpen_; }

    // Entries whose names pass the safety rule, normalised ('\' to '/', leading '/' removed),
    // in directory order. The first listing checks every entry's size and encryption.
    std::vector<ZipEntryInfo> listEntries();
    // Exact comparison with the listed names.
    bool hasEntry(const std::string& name);
    // The entry's whole content, at most kMaxWholeEntrySize bytes. The name is compared with the
    // stored names ignoring ASCII case and treating '/' and '\' alike; the first match in directory
    // order wins.
    std::string readEntry(const std::string& name);

    // Told how many bytes of the entry's stored (still compressed) data were just read.
    using StoredReadObserver = std::function<void(std::size_t bytes)>;
    // Streams the entry's content to `sink` (which may stop the reading early) with the same
    // lookup and checks as readEntry; the length and checksum checks apply once the whole entry
    // has been read. Returns the entry's declared size. `observer`, when set, follows the
    // reading of the stored data.
    uint64_t streamEntry(const std::string& name, const ChunkSink& sink,
                         const StoredReadObserver& observer = {});
    // The size of the entry's stored data, found as readEntry finds the entry.
    uint64_t storedSize(const std::string& name);

    const ZipLimits& limits() const { return limits_; }

private:
    struct StoredEntry {
        std::string name;
        unz64_file_pos position;
        uint64_t compressedSize;
        uint64_t uncompressedSize;
        bool encrypted;
    };

    void requireOpen() const;
    // Opens the archive through minizip over `source` and walks its directory.
    void openThrough(const ArchiveSource& source);
    // Walks the directory of the archive just opened.
    void readDirectory();
    // What openEntry learns of the entry from the central directory and its local header.
    struct OpenedEntry {
        uint64_t declaredSize;
        uint32_t crc;
        bool deflated;        // stored otherwise
        uint64_t dataStart;   // where its stored data starts in the source
        uint64_t storedSize;  // how many bytes that data takes
    };

    const StoredEntry& findStored(const std::string& name);
    // Locates the entry and opens its raw (still compressed) data for reading; an entry that
    // declares more than `sizeLimit` bytes is refused.
    OpenedEntry openEntry(const std::string& name, uint64_t sizeLimit);
    // Inflates (or copies) the open entry to its end, or until `sink` declines more, checks its
    // length and checksum, and closes it.
    void readOpenEntry(const std::string& name, const OpenedEntry& opened, const ChunkSink& sink,
                       const StoredReadObserver& observer);

    ZipLimits limits_;
    // The archive's bytes: the caller's source, or one opened on the path. Entries' stored
    // data is read from it directly, by position.
    std::unique_ptr<ArchiveSource> ownSource_;
    const ArchiveSource* source_ = nullptr;
    UnzFileHandle archive_;
    bool isOpen_ = false;
    std::vector<StoredEntry> directory_;  // every entry as stored, read once by open
    std::vector<ZipEntryInfo> entries_;   // the listing, built on first use
    bool listed_ = false;
};

// The entry-name safety rule: false for names containing "..", starting with '/', holding a
// NUL byte or longer than 1024 bytes.
bool isSafeEntryName(const std::string& name);

}  // namespace quernix::core
