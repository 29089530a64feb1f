#include "core/util/text_position.h"

#include <cstring>

namespace quernix::core {

std::string TextPosition::suffix() const {
    if (!known()) return std::string();
    return " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

void LineCount::advance(const char* begin, const char* end, uint64_t offset) {
    // Parts hold few line breaks, most none after the declaration: memchr skips the rest fast.
    const char* p = begin;
    while (p < end) {
        const auto* found =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (found == nullptr) break;
        ++breaks;
        p = found + 1;
        lineStart = offset + static_cast<uint64_t>(p - begin);
    }
}

}  // namespace quernix::core
