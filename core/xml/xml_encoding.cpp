/*
 * Works out from a part's first bytes how its text is encoded, then turns the bytes into UTF-8
 * piece by piece. decideXmlEncoding weighs the byte-order mark against the XML declaration and
 * gives no answer while further bytes could still change it. An XmlDecoder built from its answer
 * checks UTF-8 pieces in place or runs others through iconv. The caller skips markLength bytes,
 * feeds the pieces in order and ends with finish, which tells whether the text stopped inside a
 * character. Once decoding fails, the decoder stays failed.
 */
#include "core/xml/xml_encoding.h"

#include <cerrno>
#include <cstdint>

#include "core/util/ascii.h"

namespace quernix::core {
namespace {

// The UTF-16 values also stand for unmarked text recognised by its first four bytes; markLength is
// then 0.
enum class Mark { NONE, UTF8, UTF16LE, UTF16BE };

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
// UTF-16 without a mark is recognised, as XML's appendix F has it, by a declaration's "<?".
constexpr std::string_view kUnmarkedUtf16Le("<\0?\0", 4);
// The length is given because the literal holds NULs. Measured as a C string this one would be
// empty, and an empty prefix matches every part.
constexpr std::string_view kUnmarkedUtf16Be("\0<\0?", 4);

// Whether `head` is a proper beginning of `whole`.
bool mayBecome(std::string_view head, std::string_view whole) {
    // An empty head counts as a beginning, a head equal to `whole` does not.
    return head.size() < whole.size() && whole.substr(0, head.size()) == head;
}

// XML's EncName: a letter, then letters, digits, '.', '_' and '-'. Anything else (iconv's "//"
// suffixes, which would drop or replace undecodable bytes, included) names no encoding.
bool isEncodingName(std::string_view name) {
    if (name.empty() || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    for (char c : name) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

bool isXmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// What the declaration at the start of `text` says of the encoding.
struct Declaration {
    // The text ran out before the question was settled and more of it may come.
    bool needMore = false;
    std::optional<std::string> encoding;
    std::size_t length = 0;  // characters of `text` read, for the check of a declared encoding
};

// Reads the pseudo-attributes of an XML declaration up to `encoding` or the closing "?>". A
// declaration that breaks off or is malformed says nothing more; the parser reports it.
Declaration readDeclaration(std::string_view text, bool ended) {
    Declaration result;
    constexpr std::string_view kOpen = "<?xml";
    if (text.size() <= kOpen.size()) {
        // "<?xml" alone is not enough: the next character tells a declaration from another
        // instruction such as "<?xml-stylesheet".
        result.needMore = !ended && (text == kOpen || mayBecome(text, kOpen));
        return result;
    }
    if (text.substr(0, kOpen.size()) != kOpen || !isXmlBlank(text[kOpen.size()])) return result;
    std::size_t i = kOpen.size();
    // Running out of text means waiting for more, unless the text has ended; then the declaration
    // names no encoding.
    auto outOfText = [&] {
        result.needMore = !ended;
        return result;
    };
    while (true) {
        while (i < text.size() && isXmlBlank(text[i])) ++i;
        if (i >= text.size()) return outOfText();
        if (text[i] == '?') return result;
        const std::size_t nameStart = i;
        while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || text[i] == '_')) ++i;
        if (i >= text.size()) return outOfText();
        const std::string_view name = text.substr(nameStart, i - nameStart);
        if (name.empty()) return result;
        while (i < text.size() && isXmlBlank(text[i])) ++i;
        if (i >= text.size()) return outOfText();
        if (text[i] != '=') return result;
        ++i;
        while (i < text.size() && isXmlBlank(text[i])) ++i;
        if (i >= text.size()) return outOfText();
        const char quote = text[i];
        if (quote != '"' && quote != '\'') return result;
        const std::size_t close = text.find(quote, i + 1);
        if (close == std::string_view::npos) return outOfText();
        if (name == "encoding") {
            result.encoding = std::string(text.substr(i + 1, close - i - 1));
            // Counts through the closing quote: 18 for `<?xml encoding="x"`.
            result.length = close + 1;
            return result;
        }
        // Another pseudo-attribute, such as version, is stepped over and the loop reads the next
        // one.
        i = close + 1;
    }
}

XmlEncoding undecodable() {
    XmlEncoding encoding;
    encoding.kind = XmlEncoding::Kind::UNDECODABLE;
    return encoding;
}

XmlEncoding converted(std::string name, std::size_t markLength) {
    XmlEncoding encoding;
    encoding.kind = XmlEncoding::Kind::CONVERTED;
    encoding.name = std::move(name);
    encoding.markLength = markLength;
    return encoding;
}

// Whether the ASCII `declaration` reads the same in `name`: a declaration of UTF-16, UTF-32 or
// EBCDIC written in single ASCII bytes contradicts itself.
bool readsTheSame(std::string_view declaration, const std::string& name) {
    IconvHandle converter = openIconvToUtf8(name.c_str());
    if (!converter) return false;
    std::string in(declaration);
    // Room for four bytes per input byte and some spare. iconv running out of room would return -1
    // and pass for a different reading.
    std::string out(declaration.size() * 4 + 16, '\0');
    char* inPointer = in.data();
    std::size_t inLeft = in.size();
    char* outPointer = out.data();
    std::size_t outLeft = out.size();
    if (iconv(static_cast<iconv_t>(converter.get()), &inPointer, &inLeft, &outPointer, &outLeft) ==
        static_cast<std::size_t>(-1))
        return false;
    out.resize(out.size() - outLeft);
    return out == declaration;
}

}  // namespace

std::optional<XmlEncoding> decideXmlEncoding(std::string_view head, bool complete) {
    // From this size on the answer is final, so a declaration that never closes cannot keep the
    // caller waiting.
    if (head.size() >= kEncodingHeadLimit) {
        head = head.substr(0, kEncodingHeadLimit);
        complete = true;
    }
    Mark mark = Mark::NONE;
    std::size_t markLength = 0;
    if (head.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
        mark = Mark::UTF8;
        markLength = kUtf8Mark.size();
    } else if (head.substr(0, kUtf16LeMark.size()) == kUtf16LeMark) {
        mark = Mark::UTF16LE;
        markLength = kUtf16LeMark.size();
    } else if (head.substr(0, kUtf16BeMark.size()) == kUtf16BeMark) {
        mark = Mark::UTF16BE;
        markLength = kUtf16BeMark.size();
    } else if (head.substr(0, kUnmarkedUtf16Le.size()) == kUnmarkedUtf16Le) {
        mark = Mark::UTF16LE;
    } else if (head.substr(0, kUnmarkedUtf16Be.size()) == kUnmarkedUtf16Be) {
        mark = Mark::UTF16BE;
    } else if (!complete && (mayBecome(head, kUtf8Mark) || mayBecome(head, kUtf16LeMark) ||
                             mayBecome(head, kUtf16BeMark) || mayBecome(head, kUnmarkedUtf16Le) ||
                             mayBecome(head, kUnmarkedUtf16Be))) {
        // A lone '<' waits here, as it may open "<\0?\0" or plain ASCII text.
        return std::nullopt;
    }

    // The declaration is ASCII: read it unit by unit up to the first other character.
    const std::size_t unit = (mark == Mark::UTF16LE || mark == Mark::UTF16BE) ? 2 : 1;
    std::string text;
    bool ended = complete;
    for (std::size_t i = markLength;; i += unit) {
        // An odd last byte of UTF-16 is left unread; unless `complete`, `ended` stays false and
        // the declaration may go on in the next bytes.
        if (i + unit > head.size()) break;
        const auto first = static_cast<unsigned char>(head[i]);
        unsigned value = first;
        // The bytes 3C 00 give 0x3C, '<', in little-endian order; big-endian has them as 00 3C.
        if (mark == Mark::UTF16LE) value = first | (static_cast<unsigned char>(head[i + 1]) << 8);
        if (mark == Mark::UTF16BE) value = (first << 8) | static_cast<unsigned char>(head[i + 1]);
        if (value == 0 || value >= 0x80) {
            // More bytes cannot lengthen the ASCII run, so readDeclaration must not ask for them.
            ended = true;
            break;
        }
        text.push_back(static_cast<char>(value));
    }
    const Declaration declaration = readDeclaration(text, ended);
    if (declaration.needMore) return std::nullopt;
    const std::optional<std::string>& name = declaration.encoding;
    if (name && !isEncodingName(*name)) return undecodable();

    switch (mark) {
        case Mark::UTF8:
            if (name && !equalsIgnoringAsciiCase(*name, "UTF-8")) return undecodable();
            break;
        case Mark::UTF16LE:
        case Mark::UTF16BE: {
            const char* exact = mark == Mark::UTF16LE ? "UTF-16LE" : "UTF-16BE";
            if (name && !equalsIgnoringAsciiCase(*name, "UTF-16") &&
                !equalsIgnoringAsciiCase(*name, exact))
                return undecodable();
            // The exact name fixes the byte order for iconv, which sees no mark once the caller
            // has skipped it. A declared "UTF-16" therefore ends up as one of the two, and so does
            // a part with no declaration.
            return converted(exact, markLength);
        }
        case Mark::NONE:
            if (name && !equalsIgnoringAsciiCase(*name, "UTF-8")) {
                // Only the text up to the encoding's closing quote is compared, since that is what
                // was read as ASCII to find the name.
                if (!readsTheSame(std::string_view(text).substr(0, declaration.length), *name))
                    return undecodable();
                return converted(*name, 0);
            }
            break;
    }
    XmlEncoding utf8;
    // 3 after a UTF-8 mark, otherwise 0.
    utf8.markLength = markLength;
    return utf8;
}

XmlDecoder::XmlDecoder(const XmlEncoding& encoding) {
    if (encoding.kind == XmlEncoding::Kind::CONVERTED) {
        converter_ = openIconvToUtf8(encoding.name.c_str());
        // An encoding iconv cannot open shows up as a failure of the first decode, not here.
        failed_ = !converter_;
    } else {
        failed_ = encoding.kind != XmlEncoding::Kind::UTF8;
    }
}

// On success `text` views `piece` itself for UTF-8, or buffer_ for converted text, which the next
// call overwrites. On failure `text` is left as it was.
bool XmlDecoder::decode(std::string_view piece, std::string_view& text) {
    if (failed_) return false;
    if (!converter_) {
        if (!validator_.feed(piece.data(), piece.size())) {
            failed_ = true;
            return false;
        }
        text = piece;
        return true;
    }
    if (!convert(piece)) {
        failed_ = true;
        return false;
    }
    text = buffer_;
    return true;
}

bool XmlDecoder::convert(std::string_view piece) {
    // A character cut by the last piece's end is completed by this one.
    std::string joined;
    // `joined` is declared outside this block because `piece` views it until the loop ends.
    if (!pending_.empty()) {
        joined = pending_ + std::string(piece);
        pending_.clear();
        piece = joined;
    }
    // A first guess, 416 bytes for a piece of 100; the loop doubles it when iconv reports E2BIG.
    buffer_.resize(piece.size() * 4 + 16);
    char* in = const_cast<char*>(piece.data());  // iconv's signature; it does not write there
    std::size_t inLeft = piece.size();
    char* out = buffer_.data();
    std::size_t outLeft = buffer_.size();
    while (inLeft > 0) {
        if (iconv(static_cast<iconv_t>(converter_.get()), &in, &inLeft, &out, &outLeft) !=
            static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            const std::size_t written = buffer_.size() - outLeft;
            buffer_.resize(buffer_.size() * 2);
            // Resizing may move the buffer, so the output pointer is rebuilt from the count
            // already written. `in` and `inLeft` stand where iconv stopped, and the conversion
            // goes on from there.
            out = buffer_.data() + written;
            outLeft = buffer_.size() - written;
            continue;
        }
        // No encoding's character takes more than a few bytes; a longer remainder is no
        // character at all.
        if (errno == EINVAL && inLeft <= 8) {
            // Five bytes of UTF-16LE holding two ASCII characters and a half leave one byte here
            // for the next call.
            pending_.assign(in, inLeft);
            break;
        }
        // Bytes invalid in the encoding, or an incomplete remainder of more than 8 bytes.
        return false;
    }
    // Cuts the buffer to what was written: with 36 bytes of room and 34 left, 2 remain.
    buffer_.resize(buffer_.size() - outLeft);
    return true;
}

bool XmlDecoder::finish() const {
    if (failed_) return false;
    // Bytes still pending mean that the part ended inside a character.
    return converter_ ? pending_.empty() : validator_.finish();
}

// The result views `bytes` for UTF-8 and `converted` otherwise, so the one it views must outlive
// it. `converted` is written only in the second case.
std::optional<std::string_view> decodeXmlPart(std::string_view bytes, std::string& converted) {
    // With `complete` true no branch waits for more bytes, so the optional always holds a value.
    const std::optional<XmlEncoding> encoding = decideXmlEncoding(bytes, true);
    if (encoding->kind == XmlEncoding::Kind::UNDECODABLE) return std::nullopt;
    XmlDecoder decoder(*encoding);
    std::string_view text;
    if (!decoder.decode(bytes.substr(encoding->markLength), text) || !decoder.finish())
        return std::nullopt;
    if (encoding->kind == XmlEncoding::Kind::UTF8) return text;
    // `text` views the decoder's own buffer, which is gone when this function returns.
    converted.assign(text);
    return std::string_view(converted);
}

}  // namespace quernix::core
