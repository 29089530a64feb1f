#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quernix::core {

class ThreadPool;

// UTF-8 text kept in the pieces it was made in, each holding whole characters when the text is
// UTF-8. Joining them would copy the text into as much new memory again; a caller that turns the
// text into another form (a Python str) reads the pieces, on several threads.
class TextPieces {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::vector<std::string>& pieces() const { return pieces_; }

    // Takes `piece` as it is, ending in whole characters.
    void append(std::string&& piece);
    // Copies the bytes, which may end inside a character that later ones complete.
    void append(const char* data, std::size_t size);

    // The whole text; the pieces go as they are copied, so that it is held twice at most a
    // piece at a time.
    std::string join();

    // What the text holds, as shape() reads it.
    struct Shape {
        bool utf8 = true;
        std::size_t characters = 0;
        // The largest code point the characters may need: 0x7F, 0xFF, 0xFFFF or 0x10FFFF.
        uint32_t widest = 0x7F;
        std::vector<std::size_t> starts;  // the characters before each piece
    };
    // Reads the text on up to `threads` threads (0: one per CPU), this one and those of `pool`
    // (null: the process's).
    Shape shape(unsigned threads, ThreadPool* pool = nullptr) const;
    // Writes the characters, as `shape` found them, to `out` as code units of `width` bytes (1, 2
    // or 4, enough for shape.widest), on threads as shape() reads.
    void widen(void* out, unsigned width, const Shape& shape, unsigned threads,
               ThreadPool* pool = nullptr) const;

private:
    std::vector<std::string> pieces_;
    std::size_t size_ = 0;
};

}  // namespace quernix::core
