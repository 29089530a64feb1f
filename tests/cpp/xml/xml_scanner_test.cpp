/*
 * Checks that XmlPartParser reads a part alike through its scanner and through libxml2, and alike
 * however the part is cut into pieces. Helpers feed a document on a chosen route and return the
 * outcome, the events as text, whether the scanner was used and where the fault lies; the tests
 * compare these between routes, piece sizes and tables of expected values. Further tests cover the
 * switch to libxml2 for doctypes and other encodings, the skipping of bad characters, shared
 * namespace text, and the separate events for the cells of a sheet.
 */
#include "core/xml/xml_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml/xml_cell_handler.h"
#include "core/xml/xml_part_parser.h"

namespace quernix::core {
namespace {

using Route = XmlPartParser::Route;

// The namespace that the prefix xml is bound to without any declaration, as the XML namespaces
// standard fixes it.
constexpr char kXmlNs[] = "http://www.w3.org/XML/1998/namespace";

// Every event as text: `<{uri}name {uri}attribute="value">` for a start, `</{uri}name>` for an
// end and `[text]` for a run of text, however many calls it came in. The braces are left out
// for names in no namespace.
class Trace : public XmlHandler {
public:
    void startElement(std::string_view localName, std::string_view namespaceUri,
                      const XmlAttributes& attributes) override {
        // Values are written without escaping, so x='"' shows as three quotes in a row. The
        // expected strings in the tables follow the same form.
        std::string event = "<" + qualified(namespaceUri, localName);
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            event += " " + qualified(attributes[i].namespaceUri, attributes[i].localName) + "=\"" +
                     std::string(attributes[i].value) + "\"";
        }
        events_.push_back(event + ">");
        inText_ = false;
    }
    void endElement(std::string_view localName, std::string_view namespaceUri) override {
        events_.push_back("</" + qualified(namespaceUri, localName) + ">");
        inText_ = false;
    }
    void characters(std::string_view text) override {
        // An empty run leaves no "[]" behind, so a reader that reports empty text and one that
        // reports none give the same trace.
        if (text.empty()) return;
        if (!inText_) events_.push_back("[]");
        // Inserts before the closing bracket: "ab" followed by "c" turns "[ab]" into "[abc]".
        // inText_ being true means that the last event is a text run, so back() is the right one.
        // Comments and instructions raise no event and do not end the run, which is why
        // "x<!--b-->y" shows as "[xy]".
        events_.back().insert(events_.back().size() - 1, text);
        inText_ = true;
    }
    std::string str() const {
        std::string out;
        for (const std::string& event : events_) out += event;
        return out;
    }

private:
    static std::string qualified(std::string_view uri, std::string_view name) {
        return uri.empty() ? std::string(name) : "{" + std::string(uri) + "}" + std::string(name);
    }
    std::vector<std::string> events_;
    bool inText_ = false;
};

// Turns the outcome into text so that a failed comparison prints a word rather than a raw value.
std::string nameOf(XmlResult result) {
    switch (result) {
        case XmlResult::WELL_FORMED:
            return "WellFormed";
        case XmlResult::MALFORMED:
            return "Malformed";
        case XmlResult::UNDECODABLE:
            return "Undecodable";
        case XmlResult::NO_PARSER:
            return "NoParser";
    }
    // Reached only if the value matches none of the cases above; a function that returns a string
    // must not run off its end.
    return "?";
}

// What one parse yields, in a form that can be compared between routes and between ways of
// cutting. position is empty when there was no fault.
struct Parsed {
    std::string result;
    std::string trace;
    bool scanned;
    std::string position;  // of the fault, as messages end with it
};

// Parses `document` through an XmlPartParser, cut into pieces at `cuts` (ascending offsets).
Parsed parseCut(const std::string& document, Route route, const std::vector<std::size_t>& cuts,
                XmlFaults faults = XmlFaults::STOP) {
    Trace trace;
    XmlPartParser parser(trace, faults, route);
    std::size_t at = 0;
    // Runs once more than there are cuts, the last round taking the rest of the document. A cut at
    // 3 in 8 bytes feeds [0, 3) and [3, 8); a cut at 0 or at the end feeds an empty piece, which
    // must change nothing. Cuts have to ascend and stay within the document, or next - at would
    // wrap around.
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t next = i < cuts.size() ? cuts[i] : document.size();
        // A refusal only ends the feeding. finish() below still runs and gives the outcome.
        if (!parser.feed(document.data() + at, next - at)) break;
        at = next;
    }
    const XmlResult result = parser.finish();
    return {nameOf(result), trace.str(), parser.scanned(), parser.faultPosition().suffix()};
}

// Parses `document` in pieces of `piece` bytes; 0 for the whole document in one piece.
Parsed parse(const std::string& document, Route route, std::size_t piece = 0,
             XmlFaults faults = XmlFaults::STOP) {
    std::vector<std::size_t> cuts;
    // A step of 0 would loop forever, so it leaves the list of cuts empty, which means one piece.
    // With 8 bytes and a piece of 3 the cuts are 3 and 6, giving pieces of 3, 3 and 2 bytes. A
    // piece as long as the document or longer makes no cut either.
    if (piece != 0)
        for (std::size_t at = piece; at < document.size(); at += piece) cuts.push_back(at);
    return parseCut(document, route, cuts, faults);
}

// A depth of 2 gives "<a><a></a></a>". Used to stand exactly on the nesting limit and one past it.
std::string nested(std::size_t depth) {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) out += "<a>";
    for (std::size_t i = 0; i < depth; ++i) out += "</a>";
    return out;
}

// Holds both routes to one table instead of only comparing them, so a mistake they share would
// show up too. A row that gives no trace still has the traces of its two routes compared if it is
// well-formed.
TEST(XmlScanner, WellFormednessAgreesWithLibxml2) {
    struct Case {
        std::string document;
        XmlResult result;
        std::optional<std::string> trace;  // for well-formed documents, where it matters
    };
    const XmlResult ok = XmlResult::WELL_FORMED;
    const XmlResult bad = XmlResult::MALFORMED;
    const std::string x = kXmlNs;
    // The references 4294967361 and x100000041 are both 2 to the 32nd plus 65, so a 32-bit sum
    // that wrapped would read them as "A"; they have to be malformed. The text with a NUL is built
    // with length 8 because a plain literal would stop at the NUL. In "4\r\r\n" the first CR is a
    // line end by itself and the CR LF is one more, hence two LFs.
    const std::vector<Case> cases = {
        // Start and end tags match, qualified names compared as written.
        {"<a:b xmlns:a=\"u\"></a:b>", ok, "<{u}b></{u}b>"},
        {"<a:b xmlns:a=\"u\"></b>", bad, {}},
        {"<a:b xmlns:a=\"u\" xmlns:c=\"u\"></c:b>", bad, {}},
        {"<a></A>", bad, {}},
        {"<a><b></a></b>", bad, {}},
        {"<a></a >", ok, "<a></a>"},
        {"<a></ a>", bad, {}},
        {"</a>", bad, {}},
        {"<a/></a>", bad, {}},

        // Attributes are unique.
        {"<a x=\"1\" y=\"2\"/>", ok, "<a x=\"1\" y=\"2\"></a>"},
        {"<a x=\"1\" x=\"2\"/>", bad, {}},
        {"<a xmlns:p=\"u\" xmlns:p=\"v\"/>", bad, {}},
        {"<a xmlns=\"u\" xmlns=\"v\"/>", bad, {}},
        // Two prefixes of one namespace: a namespace fault, which neither reader holds fatal.
        {"<a xmlns:p=\"u\" xmlns:q=\"u\" p:x=\"1\" q:x=\"2\"/>", ok, {}},

        // Attribute values are quoted, and hold no '<'.
        {"<a x='1' y=\"2\"/>", ok, "<a x=\"1\" y=\"2\"></a>"},
        {"<a x='\"' y=\"'\"/>", ok, "<a x=\"\"\" y=\"'\"></a>"},
        {"<a x = \"1\"\n/>", ok, "<a x=\"1\"></a>"},
        {"<a x=\"b>c\"/>", ok, "<a x=\"b>c\"></a>"},
        {"<a x=1/>", bad, {}},
        {"<a x=\"1'/>", bad, {}},
        {"<a x/>", bad, {}},
        {"<a x=\"<\"/>", bad, {}},

        // Attribute values normalised: line ends and white space become spaces, references do not.
        {"<a x=\"1\r\n2\"/>", ok, "<a x=\"1 2\"></a>"},
        {"<a x=\"\t1\n2\r3\"/>", ok, "<a x=\" 1 2 3\"></a>"},
        {"<a x=\"1&#10;2&#9;&#13;\"/>", ok, "<a x=\"1\n2\t\r\"></a>"},
        {"<a x=\"&lt;b&gt;\"/>", ok, "<a x=\"<b>\"></a>"},
        {"<a x=\"  a  b  \"/>", ok, "<a x=\"  a  b  \"></a>"},

        // Names.
        {"<a-b.c/>", ok, "<a-b.c></a-b.c>"},
        {"<_a1/>", ok, "<_a1></_a1>"},
        {"<\xC3\xA9t\xC3\xA9/>", ok, "<\xC3\xA9t\xC3\xA9></\xC3\xA9t\xC3\xA9>"},
        {"<a\xC2\xB7\xCC\x80/>", ok, "<a\xC2\xB7\xCC\x80></a\xC2\xB7\xCC\x80>"},
        {"<a \xC3\xA9=\"1\"/>", ok, "<a \xC3\xA9=\"1\"></a>"},
        {"<1a/>", bad, {}},
        {"<-a/>", bad, {}},
        {"<\xC2\xB7"
         "a/>",
         bad,
         {}},
        {"< a/>", bad, {}},
        {"<a 1b=\"1\"/>", bad, {}},
        {"<a b=\"1\"c=\"2\"/>", bad, {}},
        {"<a/ >", bad, {}},
        {"<a\xC3\x97"
         "b/>",
         bad,
         {}},

        // The predefined entities and character references.
        {"<a>&lt;&gt;&amp;&apos;&quot;</a>", ok, "<a>[<>&'\"]</a>"},
        {"<a x=\"&lt;&gt;&amp;&apos;&quot;\"/>", ok, "<a x=\"<>&'\"\"></a>"},
        {"<a>&#65;&#x41;&#x4a;&#x000042;&#x10FFFF;&#233;</a>", ok,
         "<a>[AAJB\xF4\x8F\xBF\xBF\xC3\xA9]</a>"},
        {"<a>&#X41;</a>", bad, {}},
        {"<a>&#0;</a>", bad, {}},
        {"<a>&#1;</a>", bad, {}},
        {"<a>&#xD800;</a>", bad, {}},
        {"<a>&#xFFFE;</a>", bad, {}},
        {"<a>&#x110000;</a>", bad, {}},
        {"<a>&#x100000041;</a>", bad, {}},
        {"<a>&#4294967361;</a>", bad, {}},
        {"<a>&#;</a>", bad, {}},
        {"<a>&#x;</a>", bad, {}},
        {"<a>&#65</a>", bad, {}},
        {"<a>&#6 5;</a>", bad, {}},
        {"<a>&nope;</a>", bad, {}},
        {"<a x=\"&nope;\"/>", bad, {}},
        {"<a x=\"&#0;\"/>", bad, {}},
        {"<a>&LT;</a>", bad, {}},
        {"<a>&lt</a>", bad, {}},
        {"<a>a & b</a>", bad, {}},

        // Text: line ends, forbidden characters, "]]>", CDATA sections.
        {"<a>1\r\n2\r3\n4\r\r\n</a>", ok, "<a>[1\n2\n3\n4\n\n]</a>"},
        {"<a>\t\x7F\xEF\xBF\xBD\xEF\xBB\xBF</a>", ok, "<a>[\t\x7F\xEF\xBF\xBD\xEF\xBB\xBF]</a>"},
        {"<a>\x01</a>", bad, {}},
        {"<a>\x1F</a>", bad, {}},
        {std::string("<a>\0</a>", 8), bad, {}},
        {"<a x=\"\x0B\"/>", bad, {}},
        {"<a>\xEF\xBF\xBE</a>", bad, {}},
        {"<a>\xEF\xBF\xBF</a>", bad, {}},
        {"<a x=\"\xEF\xBF\xBF\"/>", bad, {}},
        {"<a>]]></a>", bad, {}},
        {"<a>x]]]>y</a>", bad, {}},
        {"<a>]] ]> ]]</a>", ok, "<a>[]] ]> ]]]</a>"},
        {"<a>x<![CDATA[<b>&amp;</b>]]>y</a>", ok, "<a>[x<b>&amp;</b>y]</a>"},
        {"<a><![CDATA[]]]]><![CDATA[]]></a>", ok, "<a>[]]]</a>"},
        {"<a><![CDATA[1\r\n2\r3]]></a>", ok, "<a>[1\n2\n3]</a>"},
        {"<a><![CDATA[\x01]]></a>", bad, {}},
        {"<a><![CDATA[\xEF\xBF\xBE]]></a>", bad, {}},
        {"<a><![CDATA[x</a>", bad, {}},
        {"<a><![cdata[x]]></a>", bad, {}},
        {"<![CDATA[x]]><a/>", bad, {}},

        // Comments.
        {"<!--a--><a>x<!--b-->y</a><!--c-->", ok, "<a>[xy]</a>"},
        {"<!----><a/>", ok, "<a></a>"},
        {"<a><!-- - \xC3\xA9 --></a>", ok, "<a></a>"},
        {"<a><!-- a -- b --></a>", bad, {}},
        {"<a><!-- a ---></a>", bad, {}},
        {"<a><!-- \x01 --></a>", bad, {}},
        {"<a><!- a --></a>", bad, {}},
        {"<a><!-- a -></a>", bad, {}},

        // Processing instructions, and the XML declaration at byte 0 only.
        {"<?pi data?><a><?pi?>x<?pi a?b ?>y</a><?pi x?>", ok, "<a>[xy]</a>"},
        {"<?xml-stylesheet href=\"s\"?><a/>", ok, "<a></a>"},
        {"<a><?xml version=\"1.0\"?></a>", bad, {}},
        {"<a><?XmL x?></a>", bad, {}},
        {"<?XML version=\"1.0\"?><a/>", bad, {}},
        {"<a><? pi?></a>", bad, {}},
        {"<a><?pi\x01?></a>", bad, {}},
        {"<a><?pi x></a>", bad, {}},
        {"<?xml version=\"1.0\"?><a/>", ok, "<a></a>"},
        {"<?xml  version='1.0'  encoding=\"UTF-8\"\nstandalone='no' ?><a/>", ok, "<a></a>"},
        {"<?xml version=\"1.0\" standalone=\"yes\"?>\n<a/>", ok, "<a></a>"},
        {"<?xml version=\"1.1\"?><a/>", ok, "<a></a>"},
        {" <?xml version=\"1.0\"?><a/>", bad, {}},
        {"\n<?xml version=\"1.0\"?><a/>", bad, {}},
        {"<!--c--><?xml version=\"1.0\"?><a/>", bad, {}},
        {"<?xml version=\"1.0\"?><?xml version=\"1.0\"?><a/>", bad, {}},
        {"<?xml?><a/>", bad, {}},
        {"<?xml encoding=\"UTF-8\"?><a/>", bad, {}},
        {"<?xml version=\"2.0\"?><a/>", bad, {}},
        {"<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", bad, {}},
        {"<?xml standalone=\"yes\" version=\"1.0\"?><a/>", bad, {}},
        {"<?xml version=\"1.0\"standalone=\"yes\"?><a/>", bad, {}},
        {"<?xml version=\"1.0\" version=\"1.0\"?><a/>", bad, {}},

        // Exactly one root element, with only comments, instructions and white space after it.
        {"\xEF\xBB\xBF<a/>", ok, "<a></a>"},
        {" \n<a/> \r\n<!--c--><?pi?>\t", ok, "<a></a>"},
        {"", bad, {}},
        {" \n", bad, {}},
        {"<!--c--><?pi?>", bad, {}},
        {"x<a/>", bad, {}},
        {"&amp;<a/>", bad, {}},
        {"<a/><b/>", bad, {}},
        {"<a/>x", bad, {}},
        {"<a/>&amp;", bad, {}},
        {"<a/><![CDATA[x]]>", bad, {}},
        {"<a>", bad, {}},
        {"<a>x", bad, {}},
        {"<a><b></b>", bad, {}},
        {"<a", bad, {}},
        {"<a><!DOCTYPE a></a>", bad, {}},
        {"<a/><!DOCTYPE a>", bad, {}},

        // Namespaces.
        {"<a xmlns=\"u\" xmlns:p=\"v\"><b/><p:c/></a>", ok,
         "<{u}a><{u}b></{u}b><{v}c></{v}c></{u}a>"},
        {"<a xmlns=\"u\"><b xmlns=\"v\"><c/></b><d/></a>", ok,
         "<{u}a><{v}b><{v}c></{v}c></{v}b><{u}d></{u}d></{u}a>"},
        {"<a xmlns=\"u\"><b xmlns=\"\"><c/></b><d/></a>", ok,
         "<{u}a><b><c></c></b><{u}d></{u}d></{u}a>"},
        {"<p:a xmlns:p=\"u\"><p:b xmlns:p=\"v\"/><p:c/></p:a>", ok,
         "<{u}a><{v}b></{v}b><{u}c></{u}c></{u}a>"},
        {"<p:a xmlns:p=\"u\" xmlns=\"v\" p:x=\"1\" x=\"2\"/>", ok,
         "<{u}a {u}x=\"1\" x=\"2\"></{u}a>"},
        {"<a xmlns:p=\"u\" p:x=\"1\"><p:b/></a><!-- p out of scope -->", ok,
         "<a {u}x=\"1\"><{u}b></{u}b></a>"},
        {"<a><q:b>x</q:b><c/></a>", ok, "<a><b>[x]</b><c></c></a>"},
        {"<a q:x=\"1\" y=\"2\"><c/></a>", ok, "<a x=\"1\" y=\"2\"><c></c></a>"},
        {"<a xmlns:p=\"\"><b/></a>", ok, "<a><b></b></a>"},
        {"<a xmlns:p=\"u\"><b xmlns:p=\"\"><p:c/></b></a>", ok, {}},
        {"<a xml:space=\"preserve\"/>", ok, "<a {" + x + "}space=\"preserve\"></a>"},

        // Nesting depth.
        {nested(XmlScanner::kMaxDepth), ok, {}},
        {nested(XmlScanner::kMaxDepth + 1), bad, {}},
    };
    for (const Case& c : cases) {
        const std::string shown = testing::PrintToString(c.document);
        const Parsed scanned = parse(c.document, Route::AUTO);
        const Parsed libxml2 = parse(c.document, Route::LIBXML2);
        // Every row must stay with the scanner. That includes the rows with a DOCTYPE, which
        // stands inside or after the root here and is a fault, not a reason to change route.
        EXPECT_TRUE(scanned.scanned) << shown;
        EXPECT_EQ(scanned.result, nameOf(c.result)) << shown << " (scanner)";
        EXPECT_EQ(libxml2.result, nameOf(c.result)) << shown << " (libxml2)";
        // For malformed documents only the outcome counts; how many events came before the fault
        // is not compared between the routes.
        if (c.result != XmlResult::WELL_FORMED) continue;
        EXPECT_EQ(scanned.trace, libxml2.trace) << shown;
        if (c.trace) {
            EXPECT_EQ(scanned.trace, *c.trace) << shown;
        }
    }
}

// Undecodable bytes outrank an XML fault, even one that stands before them: in
// "<a>&nope;\xC0\x80</a>" the undefined entity alone would make the part malformed, yet the
// outcome has to be Undecodable.
TEST(XmlScanner, BytesThatAreNotUtf8AreUndecodableOnBothRoutes) {
    const std::vector<std::string> documents = {
        "<a>\xC0\x80</a>",          // an overlong form
        "<a>\xED\xA0\x80</a>",      // an encoded surrogate
        "<a>x</a>\xE2\x82",         // a sequence cut by the end
        "<a x=\"\xFF\"/>",          // a byte UTF-8 never has
        "<a>\xF4\x90\x80\x80</a>",  // past U+10FFFF
        // Wherever they stand: after a fault, and in a comment after the root.
        "<a>&nope;\xC0\x80</a>",
        "<a/><!--\xC3-->",
    };
    for (const std::string& document : documents) {
        const std::string shown = testing::PrintToString(document);
        EXPECT_EQ(parse(document, Route::AUTO).result, "Undecodable") << shown << " (scanner)";
        EXPECT_EQ(parse(document, Route::LIBXML2).result, "Undecodable") << shown << " (libxml2)";
        // Byte by byte, the entity fault is complete before C0 80 arrives. parseCut stops as soon
        // as feed returns false, so feed has to keep accepting bytes after such a fault for this
        // outcome to be reached.
        EXPECT_EQ(parse(document, Route::AUTO, 1).result, "Undecodable") << shown << " by bytes";
    }
}

// The whole document read in one piece is the reference for every cut. The outcome and the fault's
// position must match it always, the events only where the document is well-formed.
TEST(XmlScanner, PiecesReadTheSameWhereverTheyAreCut) {
    const std::vector<std::string> documents = {
        // Every kind of token.
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- head --><?pi data?>"
        "<r xmlns=\"u\" xmlns:p=\"v\" p:x=\"a&amp;b&#x41;\" y='1\r\n2&lt;>'>"
        "<\xC3\xA9t\xC3\xA9 n=\"\xE2\x82\xAC\">caf\xC3\xA9 &#233;&lt;x&gt;\r\n]] ]>]"
        "</\xC3\xA9t\xC3\xA9 ><![CDATA[<&]\r]]]]><!--c--><?q r?>\r"
        "<p:s/></r><!--tail-->\n",
        // Text made of little but references, line ends and brackets.
        "<a>&lt;&#10;\r\r\n&#x1F600;\xF0\x9F\x98\x80]]&gt;]&amp;\r</a>",
        // Brackets before a piece boundary, followed by markup, a reference or more brackets.
        "<a>]]</a>",
        "<a>]&amp;]<b/>]\xEF\xBC\xA1</a>",
        "<a><![CDATA[x]]]></a>",
        // The declaration alone before the root, and a quoted '>' in a tag.
        "<?xml version='1.0'?><a b=\"/>\" c='>'>x</a>",
        // Malformed: the outcome is the same however the part is cut.
        "<a>x]]>y</a>",
        "<a><b></a>",
        "<a>&nope;</a>",
        "<a x=\"1\" x=\"2\"/>",
        "<a>\x01</a>",
        "<a><!-- -- --></a>",
        "<a>\xEF\xBF\xBE</a>",
        "<a>&#xD800;</a>",
        "<a/><b/>",
        "<a><![CDATA[x]]</a>",
        " <?xml version=\"1.0\"?><a/>",
        // A '<' in a value or among the attributes, a quote where no value may start, the
        // quotes that follow never closing the tag.
        "<a x=\"1<b y=\"2\"/>",
        "<a  <b x=\"/>",
        "<a \"b>\"/>",
        "<a x=\"1\"\"y>\"/>",
        // A character no value may hold, in a tag the part's end cuts off.
        "<a x=\"1\x01m",
        "<a x=\"1&#0;m",
        // Undecodable.
        "<a>\xED\xA0\x80</a>",
        "<\xC3\xA9\xC3/>",
    };
    for (const std::string& document : documents) {
        const std::string shown = testing::PrintToString(document);
        const Parsed whole = parse(document, Route::AUTO);
        // Compares one cut reading with the whole one; how names the cut so that a failure can be
        // traced to its offset or piece size.
        const auto same = [&](const Parsed& parsed, const std::string& how) {
            EXPECT_EQ(parsed.result, whole.result) << shown << how;
            EXPECT_EQ(parsed.position, whole.position) << shown << how;
            // The number of events delivered before a fault may depend on the cut, so the traces
            // of malformed documents are left out.
            if (whole.result == "WellFormed") {
                EXPECT_EQ(parsed.trace, whole.trace) << shown << how;
            }
        };
        // Tries every single boundary, the two ends included, so each token is split once at each
        // of its bytes: inside a UTF-8 sequence, between CR and LF, or within "]]>".
        for (std::size_t at = 0; at <= document.size(); ++at)
            same(parseCut(document, Route::AUTO, {at}), " cut at " + std::to_string(at));
        // Short pieces spread one token over many calls, which a single cut cannot do: at one byte
        // each, "<![CDATA[" takes nine calls to arrive.
        for (const std::size_t piece : std::vector<std::size_t>{1, 2, 3, 7})
            same(parse(document, Route::AUTO, piece), " in pieces of " + std::to_string(piece));
        // And the whole part reads as libxml2 reads it.
        const Parsed libxml2 = parse(document, Route::LIBXML2);
        // Agreement among the cuts alone could still mean that they are all wrong in the same way,
        // so the reference itself is compared with libxml2. Positions are left out, as the two
        // routes count them differently.
        EXPECT_EQ(whole.result, libxml2.result) << shown;
        if (whole.result == "WellFormed") {
            EXPECT_EQ(whole.trace, libxml2.trace) << shown;
        }
    }
}

// Where a fault is reported: the byte that breaks a rule, or the '<' of a tag that does, or the
// end of a part cut off. Lines count LFs (a CR alone does not end one), columns count bytes and
// the byte-order mark. The scanner's place must not depend on where the part is cut.
TEST(XmlScanner, FaultsArePlacedByLineAndByteColumn) {
    struct Case {
        std::string document;
        std::string position;
    };
    const std::string longValue(5000, 'v');
    // Columns start at 1. In the second line "  caf\xC3\xA9 \x01" the forbidden byte follows 2
    // spaces, 3 letters, the 2 bytes of é and a space, 8 bytes in all, so it is in column 9. The
    // byte-order mark adds 3, which moves the '<' of "</b>" from column 5 to 8.
    const std::vector<Case> cases = {
        {"<a>x</b>", " (line 1, column 5)"},                     // mismatched end tag
        {"<a>\n<b>\r\n</c>", " (line 3, column 1)"},             // after LF and CRLF
        {"<a>\r<b>\r</c>", " (line 1, column 9)"},               // CR alone
        {"<a>\n  caf\xC3\xA9 \x01</a>", " (line 2, column 9)"},  // a forbidden byte
        {"<a>\n\xE2\x82\xAC&nope;</a>", " (line 2, column 4)"},  // an undefined entity
        {"<a>\n <b x='1' x='2'/></a>", " (line 2, column 2)"},   // a tag as a whole
        {"<a>\n <b x='1'\n y=2/></a>", " (line 3, column 4)"},   // an unquoted value
        {"<a>\n<b>x", " (line 2, column 5)"},                    // cut off: its end
        {"<a>\n<b x='" + longValue, " (line 2, column 5007)"},   // a long token cut off
        {"\xEF\xBB\xBF<a>x</b>", " (line 1, column 8)"},         // after a byte-order mark
        {"<a/>\n\n<b/>", " (line 3, column 1)"},                 // a second root
        {"<a>fine</a>", ""},                                     // no fault
    };
    for (const Case& c : cases) {
        const std::string shown = testing::PrintToString(c.document);
        // The reading in one piece is checked against the table first; the piece sizes below must
        // then give the very same place, also for the long value that is spread over many calls.
        EXPECT_EQ(parse(c.document, Route::AUTO).position, c.position) << shown;
        for (const std::size_t piece : std::vector<std::size_t>{1, 2, 5, 64})
            EXPECT_EQ(parse(c.document, Route::AUTO, piece).position, c.position)
                << shown << " in pieces of " << piece;
    }
    // libxml2 places faults as it counts them: after the tag here, with columns in characters.
    const std::string doctype = "<!DOCTYPE a>\n";
    EXPECT_EQ(parse(doctype + "<a>\n\xC3\xA9</b>", Route::AUTO).position, " (line 3, column 6)");
}

// The route is chosen while the prolog is being read. In the second row a declaration, a comment
// and an instruction come before the doctype, so the change of route must neither lose nor repeat
// what was read by then. A declared UTF-8 stays with the scanner, a declared ISO-8859-1 does not.
TEST(XmlScanner, DoctypesAndOtherEncodingsFallBackToLibxml2) {
    struct Case {
        std::string document;
        bool scanned;
        std::string trace;
    };
    const std::vector<Case> cases = {
        {"<!DOCTYPE r [<!ENTITY e \"ent\">]><r>x&e;y</r>", false, "<r>[xenty]</r>"},
        {"<?xml version=\"1.0\"?>\n<!--c--><?pi?>\n<!DOCTYPE r [<!ENTITY e \"&#233;\">]>"
         "<r a=\"&e;\">&e;</r>",
         false, "<r a=\"\xC3\xA9\">[\xC3\xA9]</r>"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xE9</r>", false,
         "<r>[caf\xC3\xA9]</r>"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>caf\xC3\xA9</r>", true,
         "<r>[caf\xC3\xA9]</r>"},
        {"<r>caf\xC3\xA9</r>", true, "<r>[caf\xC3\xA9]</r>"},
    };
    for (const Case& c : cases) {
        const std::string shown = testing::PrintToString(c.document);
        // Both 0 and the full size mean one piece; everything between gives each possible piece
        // length, so the doctype or the encoding name is cut at many different places. The choice
        // of route must not depend on that.
        for (std::size_t piece = 0; piece <= c.document.size(); ++piece) {
            const Parsed parsed = parse(c.document, Route::AUTO, piece);
            EXPECT_EQ(parsed.scanned, c.scanned) << shown << " in pieces of " << piece;
            EXPECT_EQ(parsed.result, "WellFormed") << shown << " in pieces of " << piece;
            EXPECT_EQ(parsed.trace, c.trace) << shown << " in pieces of " << piece;
        }
    }
}

// With SKIP_BAD_CHARACTERS a forbidden character, a reference to one, or an undefined entity is
// dropped and the events go on, but the outcome stays Malformed. Text on both sides of a dropped
// character joins into one run, as in "[xyz]".
TEST(XmlScanner, SkippingBadCharactersDropsThemAndGoesOn) {
    struct Case {
        std::string document;
        std::string trace;
    };
    // In the last row "</b>" does not match the open a. That is no bad character, so nothing is
    // reported after the start of a: not the c that follows and no end tags.
    const std::vector<Case> cases = {
        {"<r><a>x\x01y\xEF\xBF\xBFz</a><b/></r>", "<r><a>[xyz]</a><b></b></r>"},
        {"<r><a>x&nope;y&#0;z</a><b/></r>", "<r><a>[xyz]</a><b></b></r>"},
        {"<r><a x=\"1\x02&nope;2\"/><b/></r>", "<r><a x=\"12\"></a><b></b></r>"},
        {"<r><!--\x01--><a>x</a></r>", "<r><a>[x]</a></r>"},
        // Any other fault ends the events.
        {"<r><a></b><c/></r>", "<r><a>"},
    };
    for (const Case& c : cases) {
        const std::string shown = testing::PrintToString(c.document);
        for (const std::size_t piece : std::vector<std::size_t>{0, 1, 2}) {
            const Parsed parsed =
                parse(c.document, Route::AUTO, piece, XmlFaults::SKIP_BAD_CHARACTERS);
            // The skipping is the scanner's own work here: the part must not move to libxml2
            // because of a bad character.
            EXPECT_TRUE(parsed.scanned) << shown;
            EXPECT_EQ(parsed.result, "Malformed") << shown << " in pieces of " << piece;
            EXPECT_EQ(parsed.trace, c.trace) << shown << " in pieces of " << piece;
        }
    }
}

// Handlers may compare namespace URIs by pointer once they have compared them as text.
TEST(XmlScanner, EqualNamespaceUrisShareOneText) {
    // Keeps the views themselves instead of copies, because the test is about the addresses they
    // point to. They may be read only while their storage lives, so the parser below has to
    // outlive every use of them.
    class Uris : public XmlHandler {
    public:
        void startElement(std::string_view, std::string_view namespaceUri,
                          const XmlAttributes& attributes) override {
            uris.push_back(namespaceUri);
            for (std::size_t i = 0; i < attributes.size(); ++i)
                uris.push_back(attributes[i].namespaceUri);
        }
        void endElement(std::string_view, std::string_view namespaceUri) override {
            uris.push_back(namespaceUri);
        }
        void characters(std::string_view) override {}
        std::vector<std::string_view> uris;
    };
    // The namespace "u" is declared four times: as default and as p on the root, again on b, and
    // again on e after d has used "v". All of these must lead to one stored text.
    const std::string document =
        "<a xmlns=\"u\" xmlns:p=\"u\" p:x=\"1\"><b xmlns=\"u\"/><p:c/>"
        "<d xmlns=\"v\"/><e xmlns=\"u\"/></a>";
    // Fed byte by byte, the declarations come in fragments and the input pieces are long gone when
    // later tags are read, so the shared text cannot simply point into the current piece.
    for (const std::size_t piece : {document.size(), std::size_t{1}}) {
        Uris uris;
        XmlPartParser parser(uris, XmlFaults::STOP);
        for (std::size_t at = 0; at < document.size(); at += piece)
            parser.feed(document.data() + at, std::min(piece, document.size() - at));
        ASSERT_EQ(parser.finish(), XmlResult::WELL_FORMED);
        ASSERT_TRUE(parser.scanned());
        const std::string_view first = uris.uris.front();
        ASSERT_EQ(first, "u");
        for (const std::string_view uri : uris.uris) {
            if (uri == "u") {
                // Compares addresses, since equal text is already known from the condition. This
                // is what lets a handler use a pointer comparison as a shortcut.
                EXPECT_EQ(static_cast<const void*>(uri.data()), first.data());
            }
        }
        // d's own namespace, at its start and end.
        EXPECT_EQ(std::count(uris.uris.begin(), uris.uris.end(), "v"), 2);
    }
}

// The events through a cell handler, cell events written as the ordinary events they stand for;
// `taken` lists the cell events alone, a value read whole as its start and end.
class CellTrace : public XmlCellHandler {
public:
    void startElement(std::string_view localName, std::string_view namespaceUri,
                      const XmlAttributes& attributes) override {
        trace.startElement(localName, namespaceUri, attributes);
    }
    void endElement(std::string_view localName, std::string_view namespaceUri) override {
        trace.endElement(localName, namespaceUri);
    }
    void characters(std::string_view text) override { trace.characters(text); }
    // Asks for cell events inside sheetData, whatever its namespace. The general and libxml2
    // routes deliver ordinary events in spite of this answer.
    bool opensCells(std::string_view localName, std::string_view) override {
        return localName == "sheetData";
    }
    // Records the event twice: in trace as the plain start tag it stands for, so it can be
    // compared with the other routes, and in taken as proof that the cell path was used.
    void startCell(CellElement element, std::string_view namespaceUri,
                   const XmlAttributes& attributes) override {
        trace.startElement(cellElementName(element), namespaceUri, attributes);
        took(std::string(cellElementName(element)));
    }
    void endCell(CellElement element, std::string_view namespaceUri) override {
        trace.endElement(cellElementName(element), namespaceUri);
        took("/" + std::string(cellElementName(element)));
    }
    // Writes a whole value as start, text and end. A value cut between pieces may come as separate
    // events instead, and both must give the same trace and the same "v /v". For <v/> the text is
    // empty and Trace drops it, which leaves just the two tags. The attribute list is empty.
    void cellValue(std::string_view namespaceUri, std::string_view text) override {
        trace.startElement("v", namespaceUri, XmlAttributes(nullptr, 0));
        trace.characters(text);
        trace.endElement("v", namespaceUri);
        took("v");
        took("/v");
    }

    Trace trace;
    std::string taken;

private:
    // Separates the entries with one space and puts none in front, so the result can be compared
    // with the lists in the table.
    void took(const std::string& event) { taken += (taken.empty() ? "" : " ") + event; }
};

struct CellParsed {
    Parsed parsed;
    std::string taken;
};

// Like parse(), but with a handler that accepts cell events, so both the ordinary trace and the
// list of cell events come back.
CellParsed parseCells(const std::string& document, Route route, std::size_t piece) {
    CellTrace trace;
    XmlPartParser parser(trace, XmlFaults::STOP, route);
    // A piece of 0 means the whole document. An empty document then gives a step of 0, but the
    // loop does not run at all, so it cannot hang.
    const std::size_t step = piece == 0 ? document.size() : piece;
    for (std::size_t at = 0; at < document.size(); at += step)
        if (!parser.feed(document.data() + at, std::min(step, document.size() - at))) break;
    const XmlResult result = parser.finish();
    return {{nameOf(result), trace.trace.str(), parser.scanned(), parser.faultPosition().suffix()},
            trace.taken};
}

// Inside the cell table, the tags of cells are read by their shape; every other token there is
// read the general way, and the cell path takes over again once the element that could not be
// taken has closed. Whole or in pieces, the events, the outcome and the fault's place are the
// general path's, and libxml2 reads the same.
TEST(XmlScanner, CellTableHandsWhatItCannotTakeToTheGeneralPath) {
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // The default namespace and the prefix s are the same namespace, o is a different one. x14ac
    // and ac share "urn:ac", so ac:x and x14ac:x on one cell have the same full name. That passes
    // as well-formed, while writing x14ac:a twice does not, because there the names are equal as
    // written.
    const std::string head = "<worksheet xmlns=\"" + main + "\" xmlns:s=\"" + main +
                             "\" xmlns:o=\"urn:o\" xmlns:x14ac=\"urn:ac\" xmlns:ac=\"urn:ac\">"
                             "<sheetData>";
    // Every case ends with this row, to show the cell path back.
    const std::string back = "<row r=\"9\"><c r=\"A9\"><v>9</v></c></row>";
    // The cell events of the closing row. Finding them at the end of the list shows that the cell
    // path is in use again after whatever the case before it contained.
    const std::string backTaken = "row c v /v /c /row";
    const std::string tail = "</sheetData><cols><col min=\"1\"/></cols></worksheet>";
    // A table whose elements carry a prefix: cell elements with the same one are taken too.
    const std::string prefixedHead = "<x:worksheet xmlns:x=\"" + main + "\" xmlns:y=\"" + main +
                                     "\" xmlns:ac=\"urn:ac\"><x:sheetData>";
    // The prefixed table declares no default namespace, so an unprefixed c in it has none. The
    // first prefixed case still expects four cells, the unprefixed one among them, so a handler
    // must look at the namespace it is given and not assume the table's.
    const std::string prefixedBack = "<x:row r=\"9\"><x:c r=\"A9\"><x:v>9</x:v></x:c></x:row>";
    const std::string prefixedTail = "</x:sheetData></x:worksheet>";
    // cells is placed directly inside sheetData. taken lists the cell events expected from it
    // alone; for a malformed part that is where the list ends.
    struct Case {
        std::string what;
        std::string cells;
        std::string result;
        std::string taken;      // before the last row's
        bool cutOff = false;    // the part ends after `cells`
        bool prefixed = false;  // in the prefixed table
    };
    std::string manyAttributes = "<row";
    // Gives the row a0 to a12, thirteen attributes. The row is then read the general way with
    // everything inside it, so its expected list is empty.
    for (int i = 0; i < 13; ++i) manyAttributes += " a" + std::to_string(i) + "=\"1\"";
    manyAttributes += "><c><v>1</v></c></row>";
    // Comments, instructions, CDATA and references in text leave the cell path in use: those rows
    // list every tag. A tag that cannot be taken hands over the rest of its row: with <cc/> the
    // list is just "row", without the later c and without "/row", and the cell path is back with
    // the next row. In the malformed cases the list shows how far the reading came, for example
    // "row c v" when the value is never properly ended.
    const std::vector<Case> cases = {
        {"cells of every shape",
         "<row r=\"1\" spans=\"1:4\" x14ac:dyDescent=\"0.25\"><c r=\"A1\" s=\"1\"><v>1</v></c>"
         "<c r=\"B1\" t=\"s\"><f>A1</f><v>0</v></c><c r=\"C1\" t=\"inlineStr\"><is><t>hi</t></is>"
         "</c><c r=\"D1\" s='3'/><c r = \"E1\"><v/></c></row>",
         "WellFormed", "row c v /v /c c f /f v /v /c c is t /t /is /c c /c c v /v /c /row"},
        {"a comment between cells", "<row><c><v>1</v></c><!-- c --><c><v>2</v></c></row>",
         "WellFormed", "row c v /v /c c v /v /c /row"},
        {"a processing instruction in a cell", "<row><c><?pi data?><v>1</v></c></row>",
         "WellFormed", "row c v /v /c /row"},
        {"CDATA in a value", "<row><c><v><![CDATA[1]]></v></c></row>", "WellFormed",
         "row c v /v /c /row"},
        {"references in a value", "<row><c t=\"str\"><v>a&amp;b&#38;</v></c></row>", "WellFormed",
         "row c v /v /c /row"},
        {"a line end in a value", "<row><c t=\"str\"><v>1\r\n2\r</v></c></row>", "WellFormed",
         "row c v /v /c /row"},
        {"a reference in an attribute", "<row r=\"1\"><c r=\"A&#49;\"><v>1</v></c></row>",
         "WellFormed", "row"},
        {"white space to replace in an attribute", "<row r=\"1\"><c r=\"A1\" s=\"\t1\"/></row>",
         "WellFormed", "row"},
        {"a namespace declaration", "<row r=\"1\" xmlns:q=\"urn:q\"><c><v>1</v></c></row>",
         "WellFormed", ""},
        {"a default namespace declaration", "<row><c xmlns=\"urn:o\"><v>1</v></c></row>",
         "WellFormed", "row"},
        {"an unknown element in a cell", "<row><c><extLst><ext/></extLst><v>1</v></c></row>",
         "WellFormed", "row c"},
        {"a name that only begins like a cell element", "<row><cc/><c><v>1</v></c></row>",
         "WellFormed", "row"},
        {"an element prefixed with the same namespace",
         "<row><s:c r=\"A1\"><s:v>1</s:v></s:c></row>", "WellFormed", "row"},
        {"an element prefixed with another namespace", "<row><o:c><o:v>1</o:v></o:c></row>",
         "WellFormed", "row"},
        {"bound prefixes on attributes stay",
         "<row x14ac:dyDescent=\"0.25\"><c r=\"A1\" xml:space=\"preserve\" ac:x=\"1\" "
         "x14ac:x=\"2\"><v>1</v></c></row>",
         "WellFormed", "row c v /v /c /row"},
        {"an unbound prefix on an attribute", "<row zz:r=\"5\"><c><v>1</v></c></row>", "WellFormed",
         ""},
        {"a non-ASCII attribute name", "<row><c r=\"A1\" \xC3\xA9=\"1\"><v>1</v></c></row>",
         "WellFormed", "row"},
        {"more attributes than the path holds", manyAttributes, "WellFormed", ""},
        {"end tags with white space", "<row><c><v>1</v ></c\n></row\t>", "WellFormed",
         "row c v /v /c /row"},
        {"a duplicate attribute", "<row><c r=\"A1\" s=\"1\" r=\"B1\"><v>1</v></c></row>",
         "Malformed", "row"},
        {"a duplicate prefixed attribute", "<row x14ac:a=\"1\" x14ac:a=\"2\"/>", "Malformed", ""},
        {"an end tag out of order", "<row><c><v>1</v></row>", "Malformed", "row c v /v"},
        {"an end tag of another name", "<row><c><v>1</x></c></row>", "Malformed", "row c v"},
        {"markup in a value", "<row><c><v>1]]>2</v></c></row>", "Malformed", "row c v"},
        {"a forbidden character in a value", "<row><c><v>1\x01</v></c></row>", "Malformed",
         "row c v"},
        {"a '<' in an attribute", "<row><c r=\"<\"/></row>", "Malformed", "row"},
        {"attributes not apart", "<row><c r=\"A1\"s=\"1\"/></row>", "Malformed", "row"},
        {"a part that ends in a cell", "<row><c r=\"A1\"><v>1", "Malformed", "row c v", true},
        {"cells prefixed as their table",
         "<x:row r=\"1\" ac:x=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>a</x:t></x:is></x:c>"
         "<x:c r=\"B1\"><x:v>2</x:v ></x:c><c r=\"C1\"><v>3</v></c><x:c><x:v/></x:c></x:row>",
         "WellFormed", "row c is t /t /is /c c v /v /c c v /v /c c v /v /c /row", false, true},
        {"the table's prefix bound anew",
         "<x:row xmlns:x=\"urn:o\"><x:c><x:v>1</x:v></x:c></x:row>", "WellFormed", "", false, true},
        {"another prefix of the table's namespace", "<y:row><y:c><y:v>1</y:v></y:c></y:row>",
         "WellFormed", "", false, true},
        {"an end tag without the prefix", "<x:row><x:c><x:v>1</x:v></c></x:row>", "Malformed",
         "row c v /v", false, true},
        {"a value ended without the prefix", "<x:row><x:c><x:v>1</v></x:c></x:row>", "Malformed",
         "row c v", false, true},
    };
    for (const Case& c : cases) {
        // The closing row follows malformed cells too, unless the part is cut off. Since its
        // events are not expected there, this also checks that nothing is reported after a fault.
        const std::string input = c.prefixed ? prefixedHead + c.cells + prefixedBack + prefixedTail
                                             : head + c.cells + (c.cutOff ? "" : back + tail);
        const bool ends = c.result == "WellFormed";
        // For a well-formed case the last row's events are added. A list of "row" becomes "row row
        // c v /v /c /row", and an empty one is just the last row's, with no space in front.
        const std::string taken =
            ends ? c.taken + (c.taken.empty() ? "" : " ") + backTaken : c.taken;
        for (const std::size_t piece : std::vector<std::size_t>{0, 1, 2, 3, 7}) {
            const std::string how = c.what + " in pieces of " + std::to_string(piece);
            // Both routes get the same handler and the same cuts, so the only difference between
            // the two readings is whether cells are read by their shape.
            const CellParsed fast = parseCells(input, Route::AUTO, piece);
            const CellParsed general = parseCells(input, Route::GENERAL, piece);
            EXPECT_EQ(fast.parsed.result, c.result) << how;
            EXPECT_EQ(fast.taken, taken) << how;
            // The general route must raise no cell events even though the handler asks for them;
            // otherwise the comparison of traces below would compare the cell path with itself.
            EXPECT_EQ(general.taken, "") << how;
            EXPECT_EQ(fast.parsed.trace, general.parsed.trace) << how;
            // The fault has to be reported at the same place, although the two paths may notice it
            // at different points in their reading.
            EXPECT_EQ(fast.parsed.position, general.parsed.position) << how;
            EXPECT_EQ(general.parsed.result, c.result) << how;
        }
        // The plain Trace handler is enough here, as libxml2 raises ordinary events only. One
        // reading of the whole document will do, since the pieces have been compared above.
        const Parsed libxml2 = parse(input, Route::LIBXML2);
        EXPECT_EQ(libxml2.result, c.result) << c.what;
        if (ends) {
            // Traces are compared for well-formed parts only, as in the tests above. CellTrace has
            // already turned cell events back into tags, so the two texts can be equal.
            EXPECT_EQ(libxml2.trace, parseCells(input, Route::AUTO, 0).parsed.trace) << c.what;
        }
    }
}

}  // namespace
}  // namespace quernix::core
