#pragma once

#include <string_view>

namespace quernix::core {

// Case folding of ASCII letters only, whatever the process locale; other bytes are unchanged.
inline char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

// Whether `text` stands in `code` at `pos`, ASCII case ignored.
inline bool startsWithIgnoringCase(std::string_view code, std::size_t pos, std::string_view text) {
    return pos <= code.size() && code.size() - pos >= text.size() &&
           equalsIgnoringAsciiCase(code.substr(pos, text.size()), text);
}

}  // namespace quernix::core
