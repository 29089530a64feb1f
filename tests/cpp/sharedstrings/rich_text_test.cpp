/*
 * Feeds small XML documents through the streaming parser into a RichTextCollector and compares the
 * text gathered for each item with the expected strings, then checks decodeEscapes by itself. The
 * handler ItemEvents decides where an item starts, passes the events inside it to the collector,
 * and stores one string when the collector reports the end. The helper itemsOf joins handler and
 * parser and, once the input is used up, closes an item left open. The escape cases go round the
 * XML and call the decoder on plain strings.
 */
#include "core/sharedstrings/rich_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/xml/namespace_filter.h"
#include "core/xml/xml_part_parser.h"

namespace quernix::core {
namespace {

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Collects the text of every `si` or `is` of a document, as the table and sheet readers do.
class ItemEvents : public XmlHandler {
public:
    void startElement(std::string_view name, std::string_view uri, const XmlAttributes&) override {
        if (!namespace_.accepts(uri)) return;
        // The tag that opens an item is not forwarded, only answered with a reset, so the
        // collector sees starts for what lies inside the item alone.
        if (inItem_) {
            collector_.startElement(name);
        } else if (name == "si" || name == "is") {
            inItem_ = true;
            collector_.reset();
        }
    }
    void endElement(std::string_view, std::string_view uri) override {
        // Must filter exactly as startElement does. The collector gets no name for an end tag, so
        // it can tell the item's end only if each end it sees, but the last, has a start it saw.
        if (!inItem_ || !namespace_.accepts(uri)) return;
        if (collector_.endElement()) finishItem();
    }
    void characters(std::string_view text) override {
        // No namespace test is possible here: the "no" inside o:t is forwarded too, and the
        // collector has to drop it because it was told of no open t.
        if (inItem_) collector_.characters(text);
    }
    void finish() {
        if (inItem_) finishItem();
    }

    std::vector<std::string> items;

private:
    void finishItem() {
        inItem_ = false;
        items.push_back(collector_.finish());
    }

    NamespaceFilter namespace_;
    RichTextCollector collector_;
    bool inItem_ = false;
};

std::vector<std::string> itemsOf(const std::string& xml) {
    ItemEvents events;
    XmlPartParser parser(events, XmlFaults::SKIP_BAD_CHARACTERS);
    parser.feed(xml.data(), xml.size());
    // A syntax error is accepted, since some documents stop in mid-item on purpose. The parser
    // finishes before the handler, so only an item whose end tag never came is closed by hand.
    EXPECT_NE(parser.finish(), XmlResult::NO_PARSER);
    events.finish();
    return events.items;
}

// The trailing next element is in the main namespace but is no item, so it must add nothing to the
// list.
std::string inSst(const std::string& items) {
    return std::string("<sst xmlns=\"") + kMainNs + "\">" + items + "<next/></sst>";
}

TEST(RichText, TextOfItems) {
    struct Case {
        const char* label;
        std::string items;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain", "<si><t>a b</t></si>", "a b"},
        {"runs", "<si><r><rPr><b/><sz val=\"11\"/></rPr><t>Hello</t></r><r><t>World</t></r></si>",
         "HelloWorld"},
        {"text then runs", "<si><t>A</t><r><t>B</t></r><r><rPr/><t>C</t></r></si>", "ABC"},
        {"phonetic guide skipped",
         "<si><t>漢字</t><rPh sb=\"0\" eb=\"2\"><t>カンジ</t></rPh><phoneticPr fontId=\"1\"/></si>",
         "漢字"},
        {"phonetic guide between runs",
         "<si><r><t>東</t></r><rPh sb=\"0\" eb=\"1\"><t>ヒガシ</t></rPh><r><t>京</t></r></si>",
         "東京"},
        {"whitespace only", "<si><t>   </t></si>", "   "},
        {"whitespace only, default spacing", "<si><t xml:space=\"default\">  </t></si>", "  "},
        {"whitespace only, preserved", "<si><t xml:space=\"preserve\"> \t </t></si>", " \t "},
        {"line breaks kept", "<si><t>a\nb\r\nc</t></si>", "a\nb\nc"},
        {"edge spaces kept", "<si><t xml:space=\"preserve\">  x  </t></si>", "  x  "},
        {"cdata", "<si><t><![CDATA[x<y]]></t></si>", "x<y"},
        {"entities", "<si><t>a &amp; b &lt;&#x20AC;&gt;</t></si>", "a & b <€>"},
        {"text outside t ignored", "<si>junk<r>run junk<t>x</t></r><foo>bar</foo> </si>", "x"},
        {"self-closing t", "<si><t/><t>y</t></si>", "y"},
        {"self-closing run", "<si><r/><t>y</t></si>", "y"},
        {"empty item", "<si></si>", ""},
        {"inline string", "<is><t>inline</t></is>", "inline"},
        {"foreign namespace t ignored", "<si xmlns:o=\"urn:other\"><o:t>no</o:t><t>yes</t></si>",
         "yes"},
        {"escape decoded", "<si><t>a_x000D_b</t></si>", "a\rb"},
    };
    for (const Case& c : cases) {
        // A second item follows each case, so text leaking past the item's end would show.
        EXPECT_EQ(itemsOf(inSst(c.items + "<si><t>next</t></si>")),
                  (std::vector<std::string>{c.expected, "next"}))
            << c.label;
    }
}

TEST(RichText, PrefixedElementsOfTheMainNamespace) {
    const std::string xml = std::string("<x:sst xmlns:x=\"") + kMainNs +
                            "\"><x:si><x:r><x:t>a</x:t></x:r><x:t>b</x:t></x:si><x:next/></x:sst>";
    EXPECT_EQ(itemsOf(xml), std::vector<std::string>{"ab"});
}

TEST(RichText, SelfClosingItemsAreEmpty) {
    // Empty items must still produce a string each, because a string is found by its position:
    // dropping the first would make "second" item 0.
    EXPECT_EQ(itemsOf(inSst("<si/><si><t>second</t></si><si/>")),
              (std::vector<std::string>{"", "second", ""}));
}

TEST(RichText, DocumentEndingInsideTheItemKeepsTextReadSoFar) {
    const auto items = itemsOf(std::string("<sst xmlns=\"") + kMainNs +
                               "\"><si><t>whole</t></si><si><r><t>abc_x000A_</t></r><t>d");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], "whole");
    // Only the first four characters are compared: the escape has become a line feed, while the
    // last "d", cut off without any closing tag, may or may not have been delivered.
    EXPECT_EQ(items[1].substr(0, 4), "abc\n");
}

// An escape is an underscore, a lower-case x, four hex digits of either case and a closing
// underscore. Output is not decoded again: _x005F_ gives an underscore and reading goes on after
// it, so "x000D_" stays text. An escape that is kept also keeps its closing underscore, which is
// why _x0000_x0041_ does not change.
TEST(RichText, EscapeDecoding) {
    // Two halves count only as a high one directly followed by a low one. For D83D and DE00 that
    // is 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, written as four UTF-8 bytes; a lone half stays
    // as its escape text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"_x000D_", "\r"},
        {"_x000d_", "\r"},
        {"a_x0009_b_x000A_c", "a\tb\nc"},
        {"_x000D__x000A_", "\r\n"},
        {"_x20AC_", "€"},
        {"_x00e9_", "é"},
        {"_xFFFD_", "\xEF\xBF\xBD"},
        {"_x005F_", "_"},
        {"_x005F_x000D_", "_x000D_"},
        {"__x000D_", "_\r"},
        {"_x000D", "_x000D"},
        {"_x00D_", "_x00D_"},
        {"_x000G_", "_x000G_"},
        {"_X000D_", "_X000D_"},
        {"x000D_", "x000D_"},
        {"_x0000_", "_x0000_"},
        {"_xD800_", "_xD800_"},
        {"_xdfff_", "_xdfff_"},
        // Characters beyond the Basic Multilingual Plane, as the escapes of their two halves.
        {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},
        {"a_xd83d__xde00_b",
         "a\xF0\x9F\x98\x80"
         "b"},
        {"_xDBFF__xDFFF_", "\xF4\x8F\xBF\xBF"},
        {"_xD83D__xD83D__xDE00_", "_xD83D_\xF0\x9F\x98\x80"},
        {"_xDE00__xD83D_", "_xDE00__xD83D_"},
        {"_xD83D__x0041_", "_xD83D_A"},
        {"_xD83D__xDE00", "_xD83D__xDE00"},
        {"_x0000_x0041_", "_x0000_x0041_"},
        {"no escapes_here", "no escapes_here"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        std::string text = input;
        decodeEscapes(text, 0);
        EXPECT_EQ(text, expected) << input;
    }
}

}  // namespace
}  // namespace quernix::core
