#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/c_handles.h"
#include "core/util/utf8.h"

namespace quernix::core {

// How a part's bytes become the UTF-8 that the XML parsers read. Decided from the byte-order mark
// and the XML declaration before any content is parsed, so the outcome never depends on how the
// part is cut into pieces; the parsers are then told the text is UTF-8 and never switch.
struct XmlEncoding {
    enum class Kind {
        UTF8,       // read as it is, its UTF-8 checked
        CONVERTED,  // converted from `name` by iconv
        // An encoding no converter knows, or a byte-order mark or bytes that disagree with the
        // declaration: the part cannot be decoded.
        UNDECODABLE,
    };
    Kind kind = Kind::UTF8;
    std::string name;
    // The byte-order mark to skip: its bytes are not text.
    std::size_t markLength = 0;
};

// With this many bytes of a part the encoding is always decided: a declaration longer than that
// counts as read up to there.
constexpr std::size_t kEncodingHeadLimit = 4096;

// The encoding of a part that starts with `head`, or nothing while `head` is too short to tell
// and more bytes may follow (`complete` false, fewer than kEncodingHeadLimit bytes). UTF-16 is
// known by its byte-order mark, or without one by the "<?" of a declaration.
std::optional<XmlEncoding> decideXmlEncoding(std::string_view head, bool complete);

// Turns a part's text (after its byte-order mark) into UTF-8, piece by piece; a character may
// straddle two pieces.
class XmlDecoder {
public:
    // `encoding` is UTF8 or CONVERTED.
    explicit XmlDecoder(const XmlEncoding& encoding);

    // The UTF-8 of the next piece: the piece itself for a UTF-8 part, else a buffer that the next
    // call reuses. False once the bytes cannot be decoded.
    bool decode(std::string_view piece, std::string_view& text);
    // False when the part ended inside a character.
    bool finish() const;

private:
    bool convert(std::string_view piece);

    bool failed_ = false;
    Utf8Validator validator_;
    IconvHandle converter_;
    std::string pending_;  // bytes of a character cut by the end of the last piece
    std::string buffer_;
};

// The whole part `bytes` in UTF-8: a view of `bytes` itself (after a byte-order mark) when it is
// UTF-8, else of `converted`. Nothing when it cannot be decoded.
std::optional<std::string_view> decodeXmlPart(std::string_view bytes, std::string& converted);

}  // namespace quernix::core
