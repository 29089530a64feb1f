#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quernix::core {

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF, no truncated
// sequence.
bool isValidUtf8(std::string_view text);

// The length in bytes of the sequence that `lead` starts, in text known to be UTF-8.
inline std::size_t utf8SequenceLength(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    return lead < 0xF0 ? 3 : 4;
}

// The longest sequence a code point takes.
inline constexpr std::size_t kMaxUtf8Length = 4;

// Writes the UTF-8 form of `codePoint` (a scalar value: at most U+10FFFF, not a surrogate) at
// `out`; returns the bytes written, 1 to kMaxUtf8Length.
std::size_t encodeUtf8(uint32_t codePoint, char* out);

// The same check over text that arrives in pieces; a sequence may straddle two pieces.
class Utf8Validator {
public:
    // False once the bytes so far cannot be UTF-8.
    bool feed(const char* data, std::size_t size);
    // False when the text ended inside a sequence (or was invalid before).
    bool finish() const { return valid_ && needed_ == 0; }
    // Once feed has returned false: the bytes of that piece before the sequence that broke the
    // rules.
    std::size_t validLength() const { return validLength_; }

private:
    bool valid_ = true;
    std::size_t validLength_ = 0;
    int needed_ = 0;  // continuation bytes still to come
    // The range the next continuation byte must fall in (narrower after some lead bytes).
    uint8_t low_ = 0x80;
    uint8_t high_ = 0xBF;
};

}  // namespace quernix::core
