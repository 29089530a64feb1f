#include "core/util/utf8.h"

#include <cstring>

namespace quernix::core {

bool Utf8Validator::feed(const char* data, std::size_t size) {
    if (!valid_) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = p + size;
    while (p < end) {
        if (needed_ == 0) {
            // Runs of ASCII, eight bytes at a time: the common case in every part.
            while (end - p >= 8) {
                uint64_t word;
                std::memcpy(&word, p, 8);
                if ((word & 0x8080808080808080ULL) != 0) break;
                p += 8;
            }
            if (p == end) break;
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
                valid_ = false;
                return false;
            }
            continue;
        }
        const unsigned char next = *p++;
        if (next < low_ || next > high_) {
            valid_ = false;
            return false;
        }
        low_ = 0x80;
        high_ = 0xBF;
        --needed_;
    }
    return true;
}

bool isValidUtf8(std::string_view text) {
    Utf8Validator validator;
    return validator.feed(text.data(), text.size()) && validator.finish();
}

}  // namespace quernix::core
