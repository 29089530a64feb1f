#pragma once

#include <string>
#include <vector>

#include "../util/c_handles.h"
#include "zip_limits.h"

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
    void close();
    bool isOpen() const { return isOpen_; }

    // Entries whose names pass the safety rule, normalised ('\' to '/', leading '/' removed),
    // in directory order. The first listing checks every entry's size and encryption.
    std::vector<ZipEntryInfo> listEntries();
    // Exact comparison with the listed names.
    bool hasEntry(const std::string& name);
    // The entry's whole content. The name is compared with the stored names ignoring ASCII
    // case and treating '/' and '\' alike; the first match in directory order wins.
    std::string readEntry(const std::string& name);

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

    ZipLimits limits_;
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
