// The inflater on zlib, for builds without ISA-L.
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "core/package/inflater.h"
#include "core/util/c_handles.h"

namespace quernix::core {

const char* const Inflater::kBackend = "zlib";

struct Inflater::State {
    ZStreamHandle stream;
    bool done = false;
    bool corrupt = false;
};

namespace {

constexpr std::size_t kMaxPiece = std::numeric_limits<uInt>::max();

}  // namespace

Inflater::Inflater() : state_(std::make_unique<State>()) {
    restart();
}

Inflater::~Inflater() = default;

void Inflater::restart() {
    // Negative window bits: a raw deflate stream, without zlib header or checksum.
    state_->stream = openRawInflateStream();
    if (!state_->stream) throw std::bad_alloc();
    state_->done = false;
    state_->corrupt = false;
}

void Inflater::setInput(const char* data, std::size_t size) {
    z_stream& stream = *state_->stream;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(std::min(size, kMaxPiece));
}

std::size_t Inflater::inputLeft() const {
    return state_->stream->avail_in;
}

bool Inflater::finished() const {
    return state_->done;
}

std::ptrdiff_t Inflater::inflate(char* out, std::size_t capacity) {
    if (state_->corrupt) return kCorrupt;
    if (state_->done) return 0;
    z_stream& stream = *state_->stream;
    const auto room = static_cast<uInt>(std::min(capacity, kMaxPiece));
    stream.next_out = reinterpret_cast<Bytef*>(out);
    stream.avail_out = room;
    const int status = ::inflate(&stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
        state_->done = true;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
        // Z_BUF_ERROR only says that no progress was possible; the caller sees that from the
        // counts. Anything else (a bad block, a dictionary wanted) is a damaged stream.
        state_->corrupt = true;
        return kCorrupt;
    }
    return static_cast<std::ptrdiff_t>(room - stream.avail_out);
}

uint32_t Inflater::crc32(uint32_t crc, const char* data, std::size_t size) {
    while (size > 0) {
        const std::size_t piece = std::min(size, kMaxPiece);
        crc = static_cast<uint32_t>(
            ::crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(piece)));
        data += piece;
        size -= piece;
    }
    return crc;
}

}  // namespace quernix::core
