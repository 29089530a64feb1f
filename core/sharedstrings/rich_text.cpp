#include "core/sharedstrings/rich_text.h"

#include <cstring>

#include "core/util/utf8.h"

namespace quernix::core {
namespace {

constexpr std::size_t kEscapeLength = 7;  // _xHHHH_

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of an escape starting at `p` (which has at least kEscapeLength bytes), or -1 when
// the bytes are not an escape.
long escapeValue(const char* p) {
    if (p[0] != '_' || p[1] != 'x' || p[6] != '_') return -1;
    long value = 0;
    for (int i = 2; i < 6; ++i) {
        const int digit = hexValue(p[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

bool isHighSurrogate(long value) {
    return value >= 0xD800 && value <= 0xDBFF;
}

bool isLowSurrogate(long value) {
    return value >= 0xDC00 && value <= 0xDFFF;
}

// The code point that the escape (or pair of escapes) starting at `p` stands for, with the bytes
// it takes in `length`, or -1 when it is not one we decode. `available` bytes follow `p`, at
// least kEscapeLength. Writers store a character beyond the Basic Multilingual Plane as the
// escapes of its two UTF-16 halves, as Excel reads them.
long escapedCodePoint(const char* p, std::size_t available, std::size_t& length) {
    const long value = escapeValue(p);
    length = kEscapeLength;
    if (isHighSurrogate(value) && available >= 2 * kEscapeLength) {
        const long low = escapeValue(p + kEscapeLength);
        if (isLowSurrogate(low)) {
            length = 2 * kEscapeLength;
            return 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    // NUL would make the pool's terminator ambiguous; a lone surrogate is not valid UTF-8.
    if (value == 0 || isHighSurrogate(value) || isLowSurrogate(value)) return -1;
    return value;
}

}  // namespace

void decodeEscapes(std::string& text, std::size_t from) {
    if (from >= text.size()) return;
    char* const data = &text[0];
    const std::size_t size = text.size();
    const void* first = std::memchr(data + from, '_', size - from);
    if (first == nullptr) return;

    // Escapes only shrink the text, so decoding runs in place with a write cursor behind the
    // read cursor.
    std::size_t read = static_cast<std::size_t>(static_cast<const char*>(first) - data);
    std::size_t write = read;
    while (read < size) {
        if (data[read] == '_' && size - read >= kEscapeLength) {
            std::size_t length = 0;
            const long codePoint = escapedCodePoint(data + read, size - read, length);
            if (codePoint >= 0) {
                // Never more bytes than the escapes it replaces.
                write += encodeUtf8(static_cast<uint32_t>(codePoint), data + write);
                read += length;
                continue;
            }
            if (escapeValue(data + read) >= 0) {
                // A well-formed escape we keep literally is copied whole, so its closing
                // underscore cannot start another escape.
                std::memmove(data + write, data + read, kEscapeLength);
                write += kEscapeLength;
                read += kEscapeLength;
                continue;
            }
        }
        data[write++] = data[read++];
    }
    text.resize(write);
}

void RichTextCollector::reset() {
    depth_ = 0;
    textDepth_ = -1;
    phoneticDepth_ = -1;
    textStart_ = kNoText;
    text_.clear();
}

void RichTextCollector::startElement(std::string_view localName) {
    ++depth_;
    if (textStart_ != kNoText || phoneticDepth_ >= 0) return;
    if (localName == "t") {
        textDepth_ = depth_;
        textStart_ = text_.size();
    } else if (localName == "rPh") {
        phoneticDepth_ = depth_;
    }
}

bool RichTextCollector::endElement() {
    if (depth_ == 0) return true;
    if (depth_ == textDepth_) {
        decodeEscapes(text_, textStart_);
        textStart_ = kNoText;
        textDepth_ = -1;
    } else if (depth_ == phoneticDepth_) {
        phoneticDepth_ = -1;
    }
    --depth_;
    return false;
}

std::string& RichTextCollector::finish() {
    if (textStart_ != kNoText) decodeEscapes(text_, textStart_);
    textStart_ = kNoText;
    return text_;
}

}  // namespace quernix::core
