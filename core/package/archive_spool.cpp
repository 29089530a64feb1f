#include "core/package/archive_spool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/util/file_io.h"
#include "core/util/xlsx_error.h"

namespace quernix::core {
namespace {

constexpr const char* kCreateError =
    "Failed to create temporary file for a workbook read from a "
    "stream";
constexpr const char* kWriteError =
    "Failed to write temporary file for a workbook read from a "
    "stream";
// Memory is first reserved for this much; past it, at once for the whole limit, so that no
// growth ever copies more than this.
constexpr std::size_t kFirstReserve = std::size_t{1} << 20;

// A file in the temporary directory that has no name from the start, or, where the file system
// cannot make one, whose name is removed at once.
FileDescriptor createUnlinkedFile() {
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::temp_directory_path(error);
    if (error) throw XlsxError(kCreateError);
    int fd;
    do {
        fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return FileDescriptor(fd);
    std::string path = (directory / "plumtab_stream_XXXXXX").string();
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) throw XlsxError(kCreateError);
    FileDescriptor file(fd);
    ::unlink(path.c_str());
    return file;
}

}  // namespace

ArchiveSpool::ArchiveSpool(std::size_t memoryLimit) : memoryLimit_(memoryLimit) {}

void ArchiveSpool::append(const char* data, std::size_t size) {
    if (size == 0) return;
    if (!file_ && memory_.size() + size > memoryLimit_) spill();
    if (file_) {
        if (!writeFully(file_.get(), data, size)) throw XlsxError(kWriteError);
    } else {
        const std::size_t needed = memory_.size() + size;
        if (needed > memory_.capacity())
            memory_.reserve(needed <= kFirstReserve ? std::min(kFirstReserve, memoryLimit_)
                                                    : memoryLimit_);
        memory_.append(data, size);
    }
    size_ += size;
}

void ArchiveSpool::spill() {
    FileDescriptor file = createUnlinkedFile();
    if (!writeFully(file.get(), memory_.data(), memory_.size())) throw XlsxError(kWriteError);
    file_ = std::move(file);
    std::string().swap(memory_);
}

ArchiveSource ArchiveSpool::finish(std::string name) {
    const uint64_t size = std::exchange(size_, 0);
    if (file_) return ArchiveSource::adoptDescriptor(std::move(file_), 0, size, std::move(name));
    return ArchiveSource::fromMemory(std::exchange(memory_, std::string()), std::move(name));
}

}  // namespace quernix::core
