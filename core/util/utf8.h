#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quernix::core {

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF, no truncated
// sequence.
bool isValidUtf8(std::string_view text);

// The same check over text that arrives in pieces; a sequence may straddle two pieces.
class Utf8Validator {
public:
    // False once the bytes so far cannot be UTF-8.
    bool feed(const char* data, std::size_t size);
    // False when the text ended inside a sequence (or was invalid before).
    bool finish() const { return valid_ && needed_ == 0; }

private:
    bool valid_ = true;
    int needed_ = 0;  // continuation bytes still to come
    // The range the next continuation byte must fall in (narrower after some lead bytes).
    uint8_t low_ = 0x80;
    uint8_t high_ = 0xBF;
};

}  // namespace quernix::core
