/*
 * Serves an archive's bytes by position from a descriptor or a string. The factories fill in one
 * or the other, and readAt picks the path by whether a descriptor is held, with size_ bounding
 * both.
 */
#include "core/package/archive_source.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/util/file_io.h"
#include "core/util/xlsx_error.h"

namespace quernix::core {

ArchiveSource ArchiveSource::fromDescriptor(int fd, uint64_t offset, std::string name) {
    FileDescriptor own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    struct stat status {};
    if (!own || ::fstat(own.get(), &status) != 0)
        throw XlsxError("Failed to open ZIP file: " + name);
    const auto end = static_cast<uint64_t>(std::max<off_t>(status.st_size, 0));
    // An offset past the end gives size 0 instead of wrapping the unsigned subtraction: for 100
    // bytes, offset 30 leaves 70 and offset 120 none.
    return adoptDescriptor(std::move(own), offset, end > offset ? end - offset : 0,
                           std::move(name));
}

ArchiveSource ArchiveSource::adoptDescriptor(FileDescriptor fd, uint64_t offset, uint64_t size,
                                             std::string name) {
    ArchiveSource source;
    source.fd_ = std::move(fd);
    source.offset_ = offset;
    source.size_ = size;
    source.name_ = std::move(name);
    return source;
}

ArchiveSource ArchiveSource::fromMemory(std::string bytes, std::string name) {
    ArchiveSource source;
    // Measured before the move, which leaves `bytes` with an unspecified length.
    source.size_ = bytes.size();
    source.memory_ = std::move(bytes);
    source.name_ = std::move(name);
    return source;
}

ssize_t ArchiveSource::readAt(uint64_t position, char* into, std::size_t size) const {
    if (position >= size_) return 0;
    // Cannot wrap, since position is below size_ here: with size_ 100, 50 bytes wanted at 80
    // become 20.
    const auto wanted = static_cast<std::size_t>(std::min<uint64_t>(size, size_ - position));
    if (!fd_) {
        std::memcpy(into, memory_.data() + position, wanted);
        return static_cast<ssize_t>(wanted);
    }
    return preadFully(fd_.get(), into, wanted, offset_ + position);
}

}  // namespace quernix::core
