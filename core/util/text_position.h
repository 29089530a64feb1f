#pragma once

#include <cstdint>
#include <string>

namespace quernix::core {

// Where a fault lies in a part: lines count from 1 at each LF, columns count bytes from 1 on
// their line. Zero when the reader could not tell.
struct TextPosition {
    uint64_t line = 0;
    uint64_t column = 0;

    bool known() const { return line != 0; }
    // " (line L, column C)", the end of a message about a fault there; empty when unknown.
    std::string suffix() const;
};

// The line breaks before some point of a part: how many there are, and where the line that
// holds the point starts. A streaming reader keeps one per point it may report from.
struct LineCount {
    uint64_t breaks = 0;
    uint64_t lineStart = 0;

    // Moves the count over [begin, end), which starts at `offset` in the part.
    void advance(const char* begin, const char* end, uint64_t offset);
    // The position of the byte at `offset`, with no line break between the counted point and it.
    TextPosition at(uint64_t offset) const { return {breaks + 1, offset - lineStart + 1}; }
};

}  // namespace quernix::core
