#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quernix::core {

// Inflates one raw deflate stream (a ZIP entry's data, without zlib or gzip wrapper) piece by
// piece, with compressed input fed in chunks and output taken in pieces of any size. The
// implementation is chosen when building: ISA-L's inflate where it is available, zlib's
// otherwise (PLUMTAB_INFLATE). Used from one thread.
class Inflater {
public:
    // The library behind this build's inflater, for messages and test names.
    static const char* const kBackend;

    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Forgets the stream so far: the next input starts a new stream.
    void restart();
    // The next compressed bytes; they must stay valid until inputLeft() is 0 or the next call
    // of setInput or restart. The inflater may take input before giving the output it holds:
    // it wants more input only once a call of inflate makes no progress with none left.
    void setInput(const char* data, std::size_t size);
    std::size_t inputLeft() const;
    // True once the stream's final block has been inflated and all of it given out.
    bool finished() const;
    // Inflates into out[0, capacity); returns the bytes written, or kCorrupt when the stream is
    // malformed (the stream cannot go on after that).
    std::ptrdiff_t inflate(char* out, std::size_t capacity);
    static constexpr std::ptrdiff_t kCorrupt = -1;

    // The ZIP (CRC-32, reflected) checksum of the data appended to a checksum so far; 0 to start.
    static uint32_t crc32(uint32_t crc, const char* data, std::size_t size);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quernix::core
