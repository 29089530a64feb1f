// The inflater on ISA-L's igzip, two to three times as fast as zlib's on worksheet XML.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <limits>

#include "core/package/inflater.h"

namespace quernix::core {

const char* const Inflater::kBackend = "ISA-L";

struct Inflater::State {
    inflate_state stream;
    bool corrupt = false;
};

Inflater::Inflater() : state_(std::make_unique<State>()) {
    restart();
}

Inflater::~Inflater() = default;

void Inflater::restart() {
    isal_inflate_init(&state_->stream);
    state_->stream.crc_flag = ISAL_DEFLATE;  // raw deflate: no wrapper, no checksum kept
    state_->corrupt = false;
}

void Inflater::setInput(const char* data, std::size_t size) {
    // ZIP reads come in pieces far below 4 GiB; the cap only keeps the conversion exact.
    state_->stream.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data));
    state_->stream.avail_in =
        static_cast<uint32_t>(std::min<std::size_t>(size, std::numeric_limits<uint32_t>::max()));
}

std::size_t Inflater::inputLeft() const {
    return state_->stream.avail_in;
}

bool Inflater::finished() const {
    return state_->stream.block_state == ISAL_BLOCK_FINISH;
}

std::ptrdiff_t Inflater::inflate(char* out, std::size_t capacity) {
    if (state_->corrupt) return kCorrupt;
    if (finished()) return 0;
    inflate_state& stream = state_->stream;
    const auto room = static_cast<uint32_t>(
        std::min<std::size_t>(capacity, std::numeric_limits<uint32_t>::max()));
    stream.next_out = reinterpret_cast<uint8_t*>(out);
    stream.avail_out = room;
    if (isal_inflate(&stream) != ISAL_DECOMP_OK) {
        state_->corrupt = true;
        return kCorrupt;
    }
    return static_cast<std::ptrdiff_t>(room - stream.avail_out);
}

uint32_t Inflater::crc32(uint32_t crc, const char* data, std::size_t size) {
    // crc32_gzip_refl takes a 64-bit length.
    return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data), size);
}

}  // namespace quernix::core
