#pragma once

#include <cstdint>
#include <functional>

#include "core/package/zip_reader.h"

namespace quernix::core {

// Runs `produce` on a second thread and hands the pieces it gives its sink to `consumer` on the
// calling thread, a few pieces ahead, so that inflating an entry overlaps with the caller's work
// on what was already inflated. Pieces arrive in order and are copied, so `produce` may reuse
// its buffer. When `consumer` returns false the producer's sink returns false from then on. An
// exception from `produce` is rethrown here after the pieces before it have been delivered; one
// from `consumer` stops the producer first. Returns what `produce` returned. Where no thread can be
// started, `produce` runs here with `consumer` itself. The calling thread polls its interrupt check
// (pollInterrupt) before each piece and while it waits for one; what the check throws stops
// the reading as an exception from `consumer` does.
uint64_t streamAhead(const std::function<uint64_t(const ChunkSink&)>& produce,
                     const ChunkSink& consumer);

}  // namespace quernix::core
