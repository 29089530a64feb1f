#pragma once

// The callbacks that bytes flow through between layers, named once for every layer.

#include <cstddef>
#include <functional>

namespace quernix::core {

// Takes bytes piece by piece, in order; returns false to stop whoever produces them.
using ChunkSink = std::function<bool(const char* data, std::size_t size)>;

// Takes one sheet's CSV piece by piece, in order, in pieces of at most 1 MiB; it stops a
// conversion only by throwing.
using CsvOutput = std::function<void(const char* data, std::size_t size)>;

}  // namespace quernix::core
