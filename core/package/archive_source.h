#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/util/c_handles.h"

namespace quernix::core {

// The bytes of an archive opened other than by its path, with the name its messages give it: a
// range of an open regular file, read by position so that the handles opened on it never share a
// file position; or a block of memory. Reading is const and may happen on several threads at
// once. The handles opened on a source borrow it: it must outlive them.
class ArchiveSource {
public:
    // The bytes of the regular file open as `fd` from `offset` to its end as it is now. The
    // descriptor is duplicated: the caller keeps its own. Throws XlsxError "Failed to open ZIP
    // file: <name>" when it cannot be duplicated or examined.
    static ArchiveSource fromDescriptor(int fd, uint64_t offset, std::string name);
    // Takes over `fd` and reads `size` bytes of it from `offset`: an unlinked temporary file,
    // which goes when the source does.
    static ArchiveSource adoptDescriptor(FileDescriptor fd, uint64_t offset, uint64_t size,
                                         std::string name);
    static ArchiveSource fromMemory(std::string bytes, std::string name);

    uint64_t size() const { return size_; }
    const std::string& name() const { return name_; }
    // The bytes themselves when they are in memory; null for a file.
    const char* memory() const { return fd_ ? nullptr : memory_.data(); }

    // Copies the bytes from `position` on into `into`, at most `size` of them; returns how many,
    // fewer than `size` only at the end, or -1 when reading fails.
    ssize_t readAt(uint64_t position, char* into, std::size_t size) const;

private:
    ArchiveSource() = default;

    FileDescriptor fd_;
    uint64_t offset_ = 0;
    uint64_t size_ = 0;
    std::string memory_;
    std::string name_;
};

}  // namespace quernix::core
