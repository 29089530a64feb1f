#pragma once

// Whole reads and writes on file descriptors, for the layers that keep their own files.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace quernix::core {

// Reads up to `size` bytes of the file at `position` into `data`, going on after short reads and
// interrupted calls; returns the bytes read, fewer than `size` only at the end of the file, or -1
// when a read fails.
ssize_t preadFully(int fd, char* data, std::size_t size, uint64_t position);

// Writes all of `data` at the file's position, going on after short writes and interrupted
// calls; false when a write fails.
bool writeFully(int fd, const char* data, std::size_t size);

}  // namespace quernix::core
