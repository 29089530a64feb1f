/*
 * Tests how the encoding of an XML part is decided from its first bytes, and how whole parts in
 * those encodings parse. The first tests call decideXmlEncoding directly, on complete heads and on
 * every shorter prefix, where it may answer nothing until more bytes come. The later ones feed
 * documents to XmlPartParser in several piece sizes and compare the outcome and the collected
 * UTF-8 text. Throughout, an encoding that is unknown, or that disagrees with the mark or the
 * bytes, has to end as UNDECODABLE.
 */
#include "core/xml/xml_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/xml/xml_part_parser.h"

namespace quernix::core {
namespace {

using Kind = XmlEncoding::Kind;

// Widens each byte to one UTF-16 code unit by adding a zero byte, so 0xE9 becomes U+00E9 and the
// input is in effect Latin-1. Bytes of a UTF-8 sequence would come out as separate characters.
// Little-endian "<" becomes 3C 00, big-endian 00 3C; the mark is written first unless it is turned
// off.
std::string utf16(const std::string& ascii, bool littleEndian, bool mark = true) {
    std::string out = mark ? std::string(littleEndian ? "\xFF\xFE" : "\xFE\xFF", 2) : "";
    for (char c : ascii) {
        out.push_back(littleEndian ? c : '\0');
        out.push_back(littleEndian ? '\0' : c);
    }
    return out;
}

// The name goes in exactly as given, so an empty one yields encoding="" and a trailing space stays
// inside the quotes.
std::string declared(const std::string& encoding, const std::string& body = "<a>x</a>") {
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>" + body;
}

TEST(XmlEncoding, DecidedFromTheMarkAndTheDeclaration) {
    struct Case {
        std::string head;
        Kind kind;
        std::string name;
        std::size_t markLength;
    };
    const std::string utf8Mark = "\xEF\xBB\xBF";
    const std::vector<Case> cases = {
        {"<a/>", Kind::UTF8, "", 0},
        {"", Kind::UTF8, "", 0},
        {utf8Mark + "<a/>", Kind::UTF8, "", 3},
        {"<?xml version=\"1.0\"?><a/>", Kind::UTF8, "", 0},
        {"<?xml version=\"1.0\" standalone=\"yes\"?><a/>", Kind::UTF8, "", 0},
        {declared("utf-8"), Kind::UTF8, "", 0},
        {utf8Mark + declared("UTF-8"), Kind::UTF8, "", 3},
        {"<?xml version='1.0' encoding='ISO-8859-1'?><a/>", Kind::CONVERTED, "ISO-8859-1", 0},
        {"<?xml  version = \"1.0\"\n encoding = \"windows-1252\" ?>", Kind::CONVERTED,
         "windows-1252", 0},
        {declared("US-ASCII"), Kind::CONVERTED, "US-ASCII", 0},
        {utf16(declared("UTF-16"), true), Kind::CONVERTED, "UTF-16LE", 2},
        {utf16("<a/>", false), Kind::CONVERTED, "UTF-16BE", 2},
        {utf16(declared("utf-16be"), false), Kind::CONVERTED, "UTF-16BE", 2},
        // Without a mark, the declaration's first characters show UTF-16 (as some writers
        // store it).
        {utf16(declared("UTF-16BE"), false, false), Kind::CONVERTED, "UTF-16BE", 0},
        {utf16("<?xml version=\"1.0\"?><a/>", true, false), Kind::CONVERTED, "UTF-16LE", 0},
        {utf16(declared("UTF-16LE"), false, false), Kind::UNDECODABLE, "", 0},
        // Names that no converter knows, misspelt ones included.
        {declared("UT-F8"), Kind::UNDECODABLE, "", 0},
        {declared("x-klingon"), Kind::UNDECODABLE, "", 0},
        {declared(""), Kind::UNDECODABLE, "", 0},
        // iconv would take these, and drop or replace what it cannot convert.
        {declared("ISO-8859-1//IGNORE"), Kind::UNDECODABLE, "", 0},
        {declared("ASCII//TRANSLIT"), Kind::UNDECODABLE, "", 0},
        // A mark that disagrees with the declaration, or a declaration that disagrees with the
        // bytes it is written in.
        {utf8Mark + declared("ISO-8859-1"), Kind::UNDECODABLE, "", 0},
        {utf16(declared("UTF-8"), true), Kind::UNDECODABLE, "", 0},
        {utf16(declared("UTF-16LE"), false), Kind::UNDECODABLE, "", 0},
        {declared("UTF-16"), Kind::UNDECODABLE, "", 0},
        {declared("UCS-4"), Kind::UNDECODABLE, "", 0},
        // A declaration stands only at the very start; elsewhere the parser refuses it.
        {" " + declared("x-klingon"), Kind::UTF8, "", 0},
        {"<?xml-stylesheet href=\"a\"?>" + declared("x-klingon"), Kind::UTF8, "", 0},
    };
    for (const Case& c : cases) {
        const std::string shown = testing::PrintToString(c.head);
        // Passing true says that no more bytes will come, so an answer is required here, even for
        // an empty head.
        const std::optional<XmlEncoding> whole = decideXmlEncoding(c.head, true);
        ASSERT_TRUE(whole.has_value()) << shown;
        EXPECT_EQ(whole->kind, c.kind) << shown;
        // For UNDECODABLE rows only the kind is compared with the table; their name and mark
        // length are placeholders.
        if (c.kind != Kind::UNDECODABLE) {
            EXPECT_EQ(whole->name, c.name) << shown;
            EXPECT_EQ(whole->markLength, c.markLength) << shown;
        }
        // However few of its bytes have arrived, the head decides the same or waits for more.
        for (std::size_t n = 0; n < c.head.size(); ++n) {
            // A prefix must not be answered too soon. With x-klingon declared, a prefix that ends
            // before the name has to give nothing: UTF8 would look right for those bytes but
            // differ from the final UNDECODABLE.
            const std::optional<XmlEncoding> early = decideXmlEncoding(c.head.substr(0, n), false);
            if (!early) continue;
            EXPECT_EQ(early->kind, whole->kind) << shown << " after " << n;
            EXPECT_EQ(early->name, whole->name) << shown << " after " << n;
        }
    }
}

TEST(XmlEncoding, AnOverlongDeclarationIsReadUpToTheLimit) {
    const std::string head =
        "<?xml version=\"1.0\"" + std::string(kEncodingHeadLimit, ' ') + "encoding=\"x-klingon\"?>";
    // One byte short of the limit the function still waits for more. The declared name starts 29
    // bytes past the limit (19 for the opening, 10 for encoding=" and the run of spaces between),
    // so it goes unread and the head counts as UTF8, although the flag says that more bytes may
    // follow.
    EXPECT_FALSE(decideXmlEncoding(head.substr(0, kEncodingHeadLimit - 1), false).has_value());
    const std::optional<XmlEncoding> decided = decideXmlEncoding(head, false);
    ASSERT_TRUE(decided.has_value());
    EXPECT_EQ(decided->kind, Kind::UTF8);
}

// Collects the text of a document.
class TextCollector : public XmlHandler {
public:
    void startElement(std::string_view, std::string_view, const XmlAttributes&) override {}
    void endElement(std::string_view, std::string_view) override {}
    // Appends a copy, so text stays usable after the call and joins runs that arrive in several
    // calls.
    void characters(std::string_view data) override { text.append(data); }
    std::string text;
};

struct Parsed {
    XmlResult result;
    std::string text;
};

// Feeds the document piece bytes at a time, the last piece being whatever is left, and stops early
// if feed refuses more. finish() is called either way, since it gives the outcome. piece must not
// be 0, or the loop would never advance.
Parsed parseInPieces(const std::string& document, std::size_t piece) {
    TextCollector collector;
    XmlPartParser parser(collector, XmlFaults::STOP);
    for (std::size_t at = 0; at < document.size(); at += piece)
        if (!parser.feed(document.data() + at, std::min(piece, document.size() - at))) break;
    const XmlResult result = parser.finish();
    return {result, collector.text};
}

TEST(XmlEncoding, PartsParseTheSameInEveryPieceSize) {
    struct Case {
        std::string document;
        XmlResult result;
        std::string text;  // for well-formed documents
    };
    // Some literals are split after a hex escape because a following letter such as b would be
    // read as another hex digit. The surrogate row appends 00 D8, a little-endian U+D800 with no
    // partner, and needs the explicit length 2 because the string begins with a NUL. The row that
    // adds a single "<" after UTF-16 text leaves half a code unit at the end.
    const std::vector<Case> cases = {
        {"<a>caf\xC3\xA9 \xE2\x82\xAC</a>", XmlResult::WELL_FORMED, "caf\xC3\xA9 \xE2\x82\xAC"},
        {"\xEF\xBB\xBF<a>x</a>", XmlResult::WELL_FORMED, "x"},
        {declared("ISO-8859-1", "<a>caf\xE9</a>"), XmlResult::WELL_FORMED, "caf\xC3\xA9"},
        {declared("windows-1252", "<a>\x80</a>"), XmlResult::WELL_FORMED, "\xE2\x82\xAC"},
        {utf16(declared("UTF-16", "<a>x\xE9</a>"), true), XmlResult::WELL_FORMED, "x\xC3\xA9"},
        {utf16("<a>y</a>", false), XmlResult::WELL_FORMED, "y"},
        {utf16(declared("UTF-16BE", "<a>y\xE9</a>"), false, false), XmlResult::WELL_FORMED,
         "y\xC3\xA9"},
        // The declaration of a converted part is ignored once converted: no second decoding.
        {declared("ISO-8859-1", "<a>\xC3\xA9</a>"), XmlResult::WELL_FORMED, "\xC3\x83\xC2\xA9"},
        // Bytes the encoding cannot decode, wherever they stand.
        {"<a>a\xFF"
         "b</a>",
         XmlResult::UNDECODABLE, ""},
        {"<a>x</a><!-- \xC0\x80 -->", XmlResult::UNDECODABLE, ""},
        {"<a>x\xE2\x82", XmlResult::UNDECODABLE, ""},
        {declared("US-ASCII", "<a>caf\xE9</a>"), XmlResult::UNDECODABLE, ""},
        {utf16("<a>x</a>", true) + std::string("\x00\xD8", 2) + utf16("<b/>", true, false),
         XmlResult::UNDECODABLE, ""},
        // Undecodable bytes count wherever they stand, after an XML fault too.
        {"<a>x</b><c>\xFF</c>", XmlResult::UNDECODABLE, ""},
        {utf16("<a>x</a>", true) + "<", XmlResult::UNDECODABLE, ""},
        // Unknown, misspelt and disagreeing encodings.
        {declared("UT-F8",
                  "<a>a\xFF"
                  "b</a>"),
         XmlResult::UNDECODABLE, ""},
        {declared("x-klingon"), XmlResult::UNDECODABLE, ""},
        {"\xEF\xBB\xBF" + declared("ISO-8859-1"), XmlResult::UNDECODABLE, ""},
        {utf16(declared("UTF-8"), false), XmlResult::UNDECODABLE, ""},
        // A character XML forbids is decodable: the document is malformed, not undecodable.
        {"<a>x\x01y</a>", XmlResult::MALFORMED, ""},
        // Without a mark, UTF-16 is not recognised: its NULs make the document malformed.
        {utf16("<a>z</a>", true, false), XmlResult::MALFORMED, ""},
    };
    for (const Case& c : cases) {
        const std::string shown = testing::PrintToString(c.document);
        // One more than the size gives a single piece and can never be 0.
        const Parsed whole = parseInPieces(c.document, c.document.size() + 1);
        EXPECT_EQ(whole.result, c.result) << shown;
        if (c.result == XmlResult::WELL_FORMED) {
            EXPECT_EQ(whole.text, c.text) << shown;
        }
        // Small pieces split marks, declarations, UTF-8 sequences and UTF-16 units between calls.
        // A row such as "<a>x</b><c>\xFF</c>" fed byte by byte also needs feed to go on accepting
        // input after the mismatched tag, or the undecodable byte would never arrive.
        for (std::size_t piece : {1u, 2u, 3u, 7u}) {
            const Parsed pieces = parseInPieces(c.document, piece);
            EXPECT_EQ(pieces.result, whole.result) << shown << " in pieces of " << piece;
            if (c.result == XmlResult::WELL_FORMED) {
                EXPECT_EQ(pieces.text, whole.text) << shown << " in pieces of " << piece;
            }
        }
    }
}

// Puts a two-byte é into a worksheet's cell text, a shared string and a workbook's sheet name,
// then declares each body wrongly in several ways. The outcome has to be UNDECODABLE for every
// body and piece size, so the kind of part makes no difference.
TEST(XmlEncoding, UnknownMisspeltAndDisagreeingEncodingsInEachKindOfPart) {
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::vector<std::string> bodies = {
        "<worksheet xmlns=\"" + ns +
            "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is>"
            "<t>a\xC3\xA9"
            "b</t></is></c></row></sheetData></worksheet>",
        "<sst xmlns=\"" + ns +
            "\"><si><t>a\xC3\xA9"
            "b</t></si></sst>",
        "<workbook xmlns=\"" + ns +
            "\"><sheets><sheet name=\"a\xC3\xA9"
            "b\" sheetId=\"1\"/></sheets>"
            "</workbook>",
    };
    for (const std::string& body : bodies) {
        // "UTF8 " ends in a space and so is a different name. The fourth row has a UTF-8 mark
        // against windows-1252, and the last is UTF-16 bytes that claim ISO-8859-1.
        const std::vector<std::string> documents = {
            declared("UT-F8", body),
            declared("x-klingon", body),
            declared("UTF8 ", body),
            "\xEF\xBB\xBF" + declared("windows-1252", body),
            utf16(declared("ISO-8859-1", "<a/>"), true),
        };
        for (const std::string& document : documents) {
            for (std::size_t piece : {document.size(), std::size_t{1}, std::size_t{2},
                                      std::size_t{3}, std::size_t{7}}) {
                EXPECT_EQ(parseInPieces(document, piece).result, XmlResult::UNDECODABLE)
                    << testing::PrintToString(document) << " in pieces of " << piece;
            }
        }
        // The same part declared as what it is parses alike in every piece size.
        for (std::size_t piece :
             {body.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
            // The declaration adds 38 bytes, so a piece of body.size() cuts this document in two
            // rather than feeding it whole.
            EXPECT_EQ(parseInPieces(declared("UTF-8", body), piece).result, XmlResult::WELL_FORMED);
        }
    }
}

}  // namespace
}  // namespace quernix::core
