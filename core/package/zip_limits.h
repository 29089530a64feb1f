#pragma once

#include <cstdint>
#include <string>

namespace quernix::core {

// Resource limits of one archive; each is inclusive (a value equal to the limit passes).
struct ZipLimits {
    uint64_t max_entries = 10000;
    uint64_t max_entry_size = 268435456ULL;
    uint64_t max_total_uncompressed = 2147483648ULL;
};

// One entry of an archive listing.
struct ZipEntryInfo {
    std::string name;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    bool encrypted = false;
};

}  // namespace quernix::core
