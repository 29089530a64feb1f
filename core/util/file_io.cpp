/*
 * Loops over pread and write until the request is done, advancing by each partial count and
 * retrying calls a signal interrupted.
 */
#include "core/util/file_io.h"

#include <unistd.h>

#include <cerrno>

namespace quernix::core {

ssize_t preadFully(int fd, char* data, std::size_t size, uint64_t position) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd, data + done, size - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // End of file: asking for 10 bytes at position 4 of a 9-byte file returns 5.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool writeFully(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, or the loop could spin without progress.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace quernix::core
