#include "core/sharedstrings/rich_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/xml_reader.h"

namespace quernix::core {
namespace {

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

struct ItemRead {
    std::string text;
    int status = 0;
    // Where the reader stood afterwards: node type and local name.
    int nodeType = 0;
    std::string nodeName;
    // The name of the element start the next read reaches, if any.
    std::string nextElement;
};

// Reads the first `si` or `is` of `xml` with readRichText, appending to `prefix`.
ItemRead readFirstItem(const std::string& xml, const std::string& prefix = "") {
    XmlReader reader(xml, XML_PARSE_RECOVER);
    EXPECT_TRUE(reader);
    ItemRead result;
    result.text = prefix;
    while (xmlTextReaderRead(reader.get()) == 1) {
        const xmlChar* name = elementName(reader.get(), XmlVocabulary::SpreadsheetMl);
        if (!nameIs(name, "si") && !nameIs(name, "is")) continue;
        result.status = readRichText(reader.get(), result.text);
        result.nodeType = xmlTextReaderNodeType(reader.get());
        const xmlChar* local = xmlTextReaderConstLocalName(reader.get());
        if (local != nullptr) result.nodeName = reinterpret_cast<const char*>(local);
        while (result.status == 1 && xmlTextReaderRead(reader.get()) == 1) {
            if (xmlTextReaderNodeType(reader.get()) == XML_READER_TYPE_ELEMENT) {
                result.nextElement =
                    reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader.get()));
                break;
            }
        }
        return result;
    }
    ADD_FAILURE() << "no item in " << xml;
    return result;
}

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
        const ItemRead read = readFirstItem(inSst(c.items));
        EXPECT_EQ(read.text, c.expected) << c.label;
        EXPECT_EQ(read.status, 1) << c.label;
        EXPECT_EQ(read.nodeType, XML_READER_TYPE_END_ELEMENT) << c.label;
        EXPECT_EQ(read.nextElement, "next") << c.label;
    }
}

TEST(RichText, PrefixedElementsOfTheMainNamespace) {
    const std::string xml = std::string("<x:sst xmlns:x=\"") + kMainNs +
                            "\"><x:si><x:r><x:t>a</x:t></x:r><x:t>b</x:t></x:si><x:next/></x:sst>";
    const ItemRead read = readFirstItem(xml);
    EXPECT_EQ(read.text, "ab");
    EXPECT_EQ(read.nodeName, "si");
    EXPECT_EQ(read.nextElement, "next");
}

TEST(RichText, SelfClosingItemReadsNothing) {
    const ItemRead read = readFirstItem(inSst("<si/><si><t>second</t></si>"));
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.text, "");
    // Still on the item itself: the next element start is the following item.
    EXPECT_EQ(read.nodeType, XML_READER_TYPE_ELEMENT);
    EXPECT_EQ(read.nodeName, "si");
    EXPECT_EQ(read.nextElement, "si");
}

TEST(RichText, AppendsWithoutDecodingWhatWasThere) {
    const ItemRead read = readFirstItem(inSst("<si><t>_x0041_</t></si>"), "_x0041_|");
    EXPECT_EQ(read.text, "_x0041_|A");
}

TEST(RichText, DocumentEndingInsideTheItemKeepsTextReadSoFar) {
    const ItemRead read =
        readFirstItem(std::string("<sst xmlns=\"") + kMainNs + "\"><si><r><t>abc_x000A_</t></r>");
    EXPECT_NE(read.status, 1);
    EXPECT_EQ(read.text, "abc\n");
}

TEST(RichText, EscapeDecoding) {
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
