/*
 * Writes single code points as UTF-8 and checks whether bytes are well-formed UTF-8. The checker
 * keeps its place between calls, as the number of continuation bytes still due and the range
 * allowed for the next one, so text can be fed in pieces cut anywhere. Callers feed the pieces in
 * order and then ask finish().
 */
#include "core/util/utf8.h"

#include <cstring>

namespace quernix::core {

// Does not check the value or the room at `out`, so the caller provides up to four bytes. U+00E9
// becomes C3 A9 and U+20AC becomes E2 82 AC.
std::size_t encodeUtf8(uint32_t codePoint, char* out) {
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 4;
}

bool Utf8Validator::feed(const char* data, std::size_t size) {
    // A failure is final, so validLength_ keeps describing the piece in which it happened.
    if (!valid_) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const begin = p;
    const unsigned char* const end = p + size;
    // Where the sequence being read began (a sequence begun in an earlier piece: here).
    const unsigned char* sequence = p;
    while (p < end) {
        if (needed_ == 0) {
            // Runs of ASCII, 32 and then eight bytes at a time: the common case in every part.
            constexpr uint64_t kHighBits = 0x8080808080808080ULL;
            while (end - p >= 32) {
                uint64_t words[4];
                std::memcpy(words, p, sizeof words);
                if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
                p += 32;
            }
            while (end - p >= 8) {
                uint64_t word;
                std::memcpy(&word, p, 8);
                if ((word & kHighBits) != 0) break;
                p += 8;
            }
            if (p == end) break;
            sequence = p;
            const unsigned char lead = *p++;
            if (lead < 0x80) continue;
            low_ = 0x80;
            high_ = 0xBF;
            if (lead >= 0xC2 && lead <= 0xDF) {
                needed_ = 1;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                needed_ = 2;
                if (lead == 0xE0) low_ = 0xA0;   // overlong
                if (lead == 0xED) high_ = 0x9F;  // surrogates
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                needed_ = 3;
                if (lead == 0xF0) low_ = 0x90;   // overlong
                if (lead == 0xF4) high_ = 0x8F;  // above U+10FFFF
            } else {
                // Reached for 80 to C1 and F5 to FF: stray continuation bytes, leads that could
                // only start overlong forms, and leads beyond U+10FFFF.
                valid_ = false;
                validLength_ = static_cast<std::size_t>(sequence - begin);
                return false;
            }
            continue;
        }
        const unsigned char next = *p++;
        if (next < low_ || next > high_) {
            valid_ = false;
            // Is 0 when the broken sequence began in an earlier piece, because `sequence` then
            // still points at the start of this one.
            validLength_ = static_cast<std::size_t>(sequence - begin);
            return false;
        }
        // The narrowed range applies only to the byte right after the lead: ED A0 fails at A0,
        // while ED 9F BF passes.
        low_ = 0x80;
        high_ = 0xBF;
        --needed_;
    }
    // True may still leave a sequence open; E2 82 gets here with one byte due, which only finish()
    // reports.
    return true;
}

bool isValidUtf8(std::string_view text) {
    Utf8Validator validator;
    return validator.feed(text.data(), text.size()) && validator.finish();
}

}  // namespace quernix::core
