#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/package/archive_source.h"
#include "core/util/c_handles.h"

namespace quernix::core {

// Gathers the bytes of an archive read once from a stream, which can only be read in order, so
// that they can be read by position afterwards: in memory up to `memoryLimit` bytes, and beyond
// that in an unlinked temporary file in the system temporary directory, so that memory stays
// bounded whatever the archive's size.
class ArchiveSpool {
public:
    static constexpr std::size_t kDefaultMemoryLimit = std::size_t{64} << 20;

    explicit ArchiveSpool(std::size_t memoryLimit = kDefaultMemoryLimit);

    // Throws XlsxError when the temporary file cannot be created or written.
    void append(const char* data, std::size_t size);
    // Whether the bytes went to a temporary file.
    bool spilled() const { return static_cast<bool>(file_); }
    uint64_t size() const { return size_; }
    // The bytes appended, named `name`; the spool is left empty.
    ArchiveSource finish(std::string name);

private:
    void spill();

    std::size_t memoryLimit_;
    std::string memory_;
    FileDescriptor file_;
    uint64_t size_ = 0;
};

}  // namespace quernix::core
