#pragma once

#include <cstdint>
#include <string>

namespace quernix::core {

// Resource limits of one archive; each is inclusive (a value equal to the limit passes).
struct ZipLimits {
    uint64_t max_entries = 10000;
    uint64_t max_entry_size = 4294967296ULL;
    uint64_t max_total_uncompressed = 17179869184ULL;
};

// Entries read whole into memory (content types, relationships, the workbook, the styles) are
// held to this size too, whatever max_entry_size allows: only worksheets and shared strings,
// which are streamed, may be larger.
inline constexpr uint64_t kMaxWholeEntrySize = uint64_t{256} << 20;

// One entry of an archive listing.
struct ZipEntryInfo {
    std::string name;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    bool encrypted = false;
};

}  // namespace quernix::core
