/*
 * Feeds hand-written style sheet XML through ZIP packages into a StylesRegistry and checks which
 * cell formats count as dates, how their ids resolve to number formats, fonts, fills and borders,
 * and what state failed or repeated loads leave behind. styleSheet wraps a fragment in a root
 * element, withStyles or loadError packs it into a temporary workbook and loads it, and assertions
 * then run on the registry or on the error text. Date fixtures put a filler xf first, because
 * index 0 is expected not to be a date style even with numFmtId 14.
 */
#include "core/styles/styles_registry.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>

#include "core/util/xlsx_error.h"
#include "support/zip_fixture.h"

namespace quernix::core {
namespace {

using quernix::test::buildZip;
using quernix::test::minimalWorkbook;
using quernix::test::TempFile;
using quernix::test::workbookRelationships;

// Must stay above kDateStyles: that constant calls styleSheet while it is being initialized, and
// styleSheet reads this string. Within one source file, initialization follows the order of
// definition.
const std::string kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kStrictNs = "http://purl.oclc.org/ooxml/spreadsheetml/main";

// The content is pasted in unescaped and no line break is added, so the column in a parse error
// counts from the start of the XML declaration.
std::string styleSheet(const std::string& content) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"" + kMainNs + "\">" +
           content + "</styleSheet>";
}

// Loads `partXml` stored as `storedName` from a package, asking for `loadName`.
void withStyles(const std::string& partXml, const std::function<void(StylesRegistry&)>& check,
                const std::string& storedName = "xl/styles.xml",
                const std::string& loadName = "xl/styles.xml") {
    // The relationship targets styles.xml whatever storedName is, so a part stored elsewhere is
    // reached only through the name given to load. The file is declared before the package and
    // therefore deleted after the package is destroyed.
    TempFile file(buildZip(minimalWorkbook(
        "", workbookRelationships({{"rId1", "styles", "styles.xml"}}), {{storedName, partXml}})));
    OpcPackage package;
    package.open(file.path());
    StylesRegistry registry;
    registry.load(package, loadName);
    // EXPECT does not end the function, so the check still runs if this fails. An ASSERT inside a
    // check lambda returns from that lambda only.
    EXPECT_TRUE(registry.loaded());
    check(registry);
}

// Returns the XlsxError text of a load that should fail, and checks that the registry then reports
// itself unloaded and without date styles. load gets no part name here, so its default applies and
// a part stored under another name counts as missing.
std::string loadError(const std::string& partXml, const std::string& storedName = "xl/styles.xml") {
    // Returned unchanged when nothing is thrown, so a load that wrongly succeeds shows up as a
    // readable mismatch in the caller's EXPECT_EQ.
    std::string message = "<loaded>";
    TempFile file(
        buildZip(minimalWorkbook("", workbookRelationships({}), {{storedName, partXml}})));
    OpcPackage package;
    package.open(file.path());
    StylesRegistry registry;
    // Only XlsxError becomes text; an exception of another type leaves the function and fails the
    // calling test.
    try {
        registry.load(package);
    } catch (const XlsxError& error) {
        message = error.what();
    }
    EXPECT_FALSE(registry.loaded());
    EXPECT_FALSE(registry.isDateStyle(1));
    return message;
}

// Cell formats over built-in, custom, unknown and red-negative formats.
const std::string kDateStyles = styleSheet(
    "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd hh:mm\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"#,##0.00;[Red]#,##0.00\"/></numFmts>"
    "<cellXfs count=\"10\">"
    "<xf numFmtId=\"14\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"38\"/>"
    "<xf numFmtId=\"7\"/><xf numFmtId=\"12\"/><xf numFmtId=\"165\"/><xf numFmtId=\"46\"/>"
    "<xf numFmtId=\"0\"/><xf/></cellXfs>");

TEST(StylesRegistry, DecidesDateStylesFromTheirNumberFormats) {
    withStyles(kDateStyles, [](StylesRegistry& styles) {
        ASSERT_EQ(styles.cellFormats().size(), 10u);
        // Indexes 0 and 1 both use id 14, but only index 1 is a date. Index 2 is the custom
        // yyyy-mm-dd hh:mm and index 7 is built-in 46. Index 6 checks that the letter d inside
        // [Red] is not taken for a day, and index 9 has no numFmtId at all.
        const std::vector<bool> expected = {false, true,  true, false, false,
                                            false, false, true, false, false};
        for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(styles.isDateStyle(i), expected[i]) << i;
        // Ten formats give valid indexes 0 to 9; indexes just outside that range, and the most
        // negative one, must answer false rather than read out of bounds.
        EXPECT_FALSE(styles.isDateStyle(10));
        EXPECT_FALSE(styles.isDateStyle(-1));
        EXPECT_FALSE(styles.isDateStyle(INT32_MIN));
    });
}

TEST(StylesRegistry, ResolvesNumberFormatOfEachCellFormat) {
    withStyles(kDateStyles, [](StylesRegistry& styles) {
        const auto& formats = styles.cellFormats();
        ASSERT_EQ(formats.size(), 10u);
        // Each format records its own position in cellXfs, counted from zero.
        for (std::size_t i = 0; i < formats.size(); ++i)
            EXPECT_EQ(formats[i].index, static_cast<int32_t>(i));

        const NumberFormat& custom = formats[2].numberFormat;
        EXPECT_EQ(custom.id, 164);
        EXPECT_EQ(custom.code, "yyyy-mm-dd hh:mm");
        EXPECT_EQ(custom.kind, FormatKind::DateTime);
        EXPECT_FALSE(custom.builtIn);

        const NumberFormat& builtIn = formats[1].numberFormat;
        EXPECT_EQ(builtIn.code, "mm-dd-yy");
        EXPECT_TRUE(builtIn.builtIn);

        // Id 7 is neither defined in the part nor known to the registry, so it keeps its number
        // but falls back to General and still counts as built in.
        const NumberFormat& unknown = formats[4].numberFormat;
        EXPECT_EQ(unknown.id, 7);
        EXPECT_EQ(unknown.code, "General");
        EXPECT_EQ(unknown.kind, FormatKind::General);
        EXPECT_TRUE(unknown.builtIn);

        // An xf without numFmtId is kept apart from one that resolves to General: the id is 0, but
        // the code stays empty and builtIn stays false.
        const NumberFormat& absent = formats[9].numberFormat;
        EXPECT_EQ(absent.id, 0);
        EXPECT_EQ(absent.code, "");
        EXPECT_FALSE(absent.builtIn);
    });
}

TEST(StylesRegistry, NumberFormatDefinitions) {
    const std::string part = styleSheet(
        "<numFmts><numFmt numFmtId=\"164\" formatCode=\"0.00\"/>"
        "<numFmt numFmtId=\"164\" formatCode=\"d-mmm\"/>"
        "<numFmt numFmtId=\"14\"/>"
        "<numFmt formatCode=\"yyyy\"/>"
        "<numFmt numFmtId=\"4294967460\" formatCode=\"h:mm\"/></numFmts>"
        "<cellXfs><xf/><xf numFmtId=\"164\"/><xf numFmtId=\"14\"/><xf numFmtId=\"0\"/></cellXfs>");
    withStyles(part, [](StylesRegistry& styles) {
        // A numFmt lacking an attribute is skipped; ids narrow to 32 bits, so 4294967460 is a
        // third definition of 164, and the last one wins.
        ASSERT_EQ(styles.numberFormats().size(), 1u);
        // 4294967460 - 4294967296 = 164, so the codes given for 164 are 0.00, d-mmm and h:mm in
        // that order, and a single map entry remains.
        EXPECT_EQ(styles.numberFormats().at(164).code, "h:mm");
        EXPECT_EQ(styles.cellFormats()[1].numberFormat.code, "h:mm");
        // The numFmt for 14 has no formatCode, so it does not displace the built-in code.
        EXPECT_EQ(styles.cellFormats()[2].numberFormat.code, "mm-dd-yy");
        EXPECT_TRUE(styles.isDateStyle(1));
        EXPECT_TRUE(styles.isDateStyle(2));
        EXPECT_FALSE(styles.isDateStyle(3));
    });
}

// An xf resolves its ids against what was read before it; the date decision looks the id up
// again once everything is read.
TEST(StylesRegistry, NumberFormatsDefinedAfterCellFormats) {
    const std::string part = styleSheet(
        "<cellXfs><xf/><xf numFmtId=\"170\"/><xf numFmtId=\"14\"/><xf numFmtId=\"171\"/>"
        "</cellXfs>"
        "<numFmts><numFmt numFmtId=\"170\" formatCode=\"yyyy\"/>"
        "<numFmt numFmtId=\"14\" formatCode=\"0.00\"/></numFmts>");
    withStyles(part, [](StylesRegistry& styles) {
        // The stored numberFormat and the date decision disagree on purpose. Id 170 was unknown
        // when its xf was read, so the code is General, yet its later definition yyyy makes it a
        // date. Id 14 keeps its built-in code, yet the later 0.00 makes it no date. Id 171 is
        // never defined.
        EXPECT_EQ(styles.cellFormats()[1].numberFormat.code, "General");
        EXPECT_EQ(styles.cellFormats()[2].numberFormat.code, "mm-dd-yy");
        EXPECT_TRUE(styles.isDateStyle(1));
        EXPECT_FALSE(styles.isDateStyle(2));
        EXPECT_FALSE(styles.isDateStyle(3));
    });
}

// Each distinct code is compiled once; a custom definition of a built-in id wins, and an id
// defined after cellXfs is looked up again, as for dates.
TEST(StylesRegistry, CompilesEachDisplayFormatOnce) {
    const std::string part = styleSheet(
        "<cellXfs><xf/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"14\"/>"
        "<xf numFmtId=\"15\"/><xf numFmtId=\"2\"/><xf numFmtId=\"23\"/></cellXfs>"
        "<numFmts><numFmt numFmtId=\"164\" formatCode=\"0.00\"/>"
        "<numFmt numFmtId=\"165\" formatCode=\"0.00\"/>"
        "<numFmt numFmtId=\"14\" formatCode=\"yyyy-mm-dd\"/></numFmts>");
    withStyles(part, [](StylesRegistry& styles) {
        // Loading alone compiles nothing: until compileDisplayFormats runs, a lookup answers with
        // a General format.
        EXPECT_TRUE(styles.displayFormat(1).isGeneral()) << "not compiled yet";
        styles.compileDisplayFormats();
        // Comparing addresses shows that the compiled object is shared, not merely equal. Indexes
        // 1, 2 and 5 use ids 164, 165 and built-in 2, which all have the code 0.00.
        EXPECT_EQ(&styles.displayFormat(1), &styles.displayFormat(2));
        EXPECT_EQ(&styles.displayFormat(1), &styles.displayFormat(5));
        EXPECT_EQ(styles.displayFormat(1).sections[0].fractionDigits, 2u);
        // 14 as the file defines it (yyyy, -, mm, -, dd), 15 as built in (d-mmm-yy).
        EXPECT_EQ(styles.displayFormat(3).sections[0].tokens.size(), 5u);
        EXPECT_EQ(styles.displayFormat(3).sections[0].tokens[0].kind, FormatTokenKind::YEAR);
        // d-mmm-yy splits into d, -, mmm, -, yy, so token 2 is the month name.
        EXPECT_EQ(styles.displayFormat(4).sections[0].tokens[2].kind, FormatTokenKind::MONTH_NAME);
        // General is also the answer for an xf without a format (0), an id with no known code (23,
        // at index 6), and indexes outside the seven formats (7 and -1).
        EXPECT_TRUE(styles.displayFormat(0).isGeneral());
        EXPECT_TRUE(styles.displayFormat(6).isGeneral());
        EXPECT_TRUE(styles.displayFormat(7).isGeneral());
        EXPECT_TRUE(styles.displayFormat(-1).isGeneral());
        // Clearing must drop the compiled formats too, or index 1 would still answer with 0.00.
        styles.clear();
        EXPECT_TRUE(styles.displayFormat(1).isGeneral());
    });
}

TEST(StylesRegistry, FontsFillsAndBordersCopiedIntoCellFormats) {
    // Besides valid entries, the part holds look-alikes that must not be collected: a name
    // directly under fonts, a font outside fonts, a font inside dxfs and an xf inside
    // cellStyleXfs. Counting any of them would change the sizes checked below or shift the indexes
    // that the xf elements refer to.
    const std::string part = styleSheet(
        "<numFmts count=\"0\"/>"
        "<fonts><font><b val=\"0\"/><sz val=\"12.5\"/><name val=\"Arial\"/>"
        "<color rgb=\"FF00FF00\"/></font><name val=\"Stray\"/>"
        "<font><i/><u/><sz/><color theme=\"1\"/></font></fonts>"
        "<font><b/></font>"
        "<fills><fill><patternFill patternType=\"gray125\"/></fill><fill/></fills>"
        "<borders><border><left style=\"thin\"/><right/><diagonal style=\"dashed\"/>"
        "<top style=\"thick\"><color rgb=\"FF000000\"/></top></border></borders>"
        "<cellStyleXfs><xf fontId=\"1\"/></cellStyleXfs>"
        "<dxfs><dxf><font><b/></font></dxf></dxfs>"
        "<cellXfs><xf fontId=\"1\" fillId=\"0\" borderId=\"0\"/>"
        "<xf fontId=\"5\" fillId=\"-1\" borderId=\"9\"/><xf fontId=\"abc\"/></cellXfs>");
    withStyles(part, [](StylesRegistry& styles) {
        ASSERT_EQ(styles.fonts().size(), 2u);
        const Font& first = styles.fonts()[0];
        EXPECT_EQ(first.name, "Arial");
        EXPECT_DOUBLE_EQ(first.size, 12.5);
        EXPECT_TRUE(first.bold);
        EXPECT_FALSE(first.italic);
        EXPECT_EQ(first.color, "FF00FF00");
        // Covers the defaults: no name gives Calibri, sz without val gives 11, and a theme color
        // without rgb leaves the color empty.
        const Font& second = styles.fonts()[1];
        EXPECT_EQ(second.name, "Calibri");
        EXPECT_DOUBLE_EQ(second.size, 11.0);
        EXPECT_TRUE(second.italic);
        EXPECT_TRUE(second.underline);
        EXPECT_FALSE(second.bold);
        EXPECT_EQ(second.color, "");

        ASSERT_EQ(styles.fills().size(), 2u);
        EXPECT_EQ(styles.fills()[0].patternType, "gray125");
        EXPECT_EQ(styles.fills()[1].patternType, "none");

        ASSERT_EQ(styles.borders().size(), 1u);
        const Border& border = styles.borders()[0];
        EXPECT_EQ(border.left, "thin");
        // Inside a border element that was read, a side without a style (right) and a side not
        // present (bottom) both read as none.
        EXPECT_EQ(border.right, "none");
        EXPECT_EQ(border.top, "thick");
        EXPECT_EQ(border.bottom, "none");
        EXPECT_EQ(border.diagonal, "dashed");

        ASSERT_EQ(styles.cellFormats().size(), 3u);
        const CellFormat& linked = styles.cellFormats()[0];
        EXPECT_EQ(linked.font.name, "Calibri");
        EXPECT_TRUE(linked.font.italic);
        EXPECT_EQ(linked.fill.patternType, "gray125");
        EXPECT_EQ(linked.border.left, "thin");

        // fontId "abc" reads as 0.
        EXPECT_EQ(styles.cellFormats()[2].font.name, "Arial");

        // With two fonts, two fills and one border, the ids 5, -1 and 9 point at nothing, so
        // defaults apply. The unlinked border has empty sides, unlike the none of a border that
        // was read.
        const CellFormat& unlinked = styles.cellFormats()[1];
        EXPECT_EQ(unlinked.font.name, "Calibri");
        EXPECT_DOUBLE_EQ(unlinked.font.size, 11.0);
        EXPECT_FALSE(unlinked.font.italic);
        EXPECT_EQ(unlinked.fill.patternType, "none");
        EXPECT_EQ(unlinked.border.left, "");
        EXPECT_EQ(unlinked.border.diagonal, "");
    });
}

TEST(StylesRegistry, PartWithoutCellFormatsLoads) {
    withStyles(styleSheet("<numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy\"/></numFmts>"
                          "<cellXfs count=\"0\"/>"),
               [](StylesRegistry& styles) {
                   EXPECT_TRUE(styles.cellFormats().empty());
                   EXPECT_EQ(styles.numberFormats().size(), 1u);
                   // isDateStyle takes a cell format index, not a number format id, so a date
                   // format that no xf uses makes nothing a date.
                   for (int32_t i = -1; i < 3; ++i) EXPECT_FALSE(styles.isDateStyle(i));
               });
}

// Elements are matched by local name in the SpreadsheetML namespaces or in none; elements of
// other namespaces are passed over.
TEST(StylesRegistry, MatchesElementsByNamespaceNotPrefix) {
    // The prefix e is bound to a foreign namespace. If e:numFmt were accepted, id 165 would be a
    // date; if e:xf were accepted, there would be four cell formats and index 2 would hold id 14.
    // Either would break the expectations below.
    const std::string body =
        "<x:numFmts><x:numFmt numFmtId=\"164\" formatCode=\"yyyy\"/>"
        "<e:numFmt numFmtId=\"165\" formatCode=\"yyyy\"/></x:numFmts>"
        "<x:fonts><x:font><x:b/></x:font></x:fonts>"
        "<x:cellXfs><x:xf/><x:xf numFmtId=\"164\" fontId=\"0\"/><e:xf numFmtId=\"14\"/>"
        "<x:xf numFmtId=\"165\"/></x:cellXfs>";
    for (const std::string& ns : {kMainNs, kStrictNs}) {
        const std::string part = "<x:styleSheet xmlns:x=\"" + ns +
                                 "\" xmlns:e=\"urn:example:extension\">" + body + "</x:styleSheet>";
        withStyles(part, [&](StylesRegistry& styles) {
            EXPECT_EQ(styles.numberFormats().size(), 1u) << ns;
            ASSERT_EQ(styles.cellFormats().size(), 3u) << ns;
            EXPECT_TRUE(styles.isDateStyle(1)) << ns;
            EXPECT_TRUE(styles.cellFormats()[1].font.bold) << ns;
            EXPECT_FALSE(styles.isDateStyle(2)) << ns;
        });
    }
    // Without a namespace declaration the same local names must still match; built-in id 22 makes
    // index 1 a date.
    withStyles("<styleSheet><cellXfs><xf/><xf numFmtId=\"22\"/></cellXfs></styleSheet>",
               [](StylesRegistry& styles) { EXPECT_TRUE(styles.isDateStyle(1)); });
}

TEST(StylesRegistry, LoadsThePartNamedByTheCaller) {
    const std::string part = styleSheet("<cellXfs><xf/><xf numFmtId=\"14\"/></cellXfs>");
    // The stored and requested names differ in letter case only, so the lookup has to ignore case.
    withStyles(
        part, [](StylesRegistry& styles) { EXPECT_TRUE(styles.isDateStyle(1)); },
        "xl/Theme/Styles1.xml", "xl/theme/styles1.xml");
    EXPECT_EQ(loadError(part, "xl/Theme/Styles1.xml"), "Missing styles.xml in XLSX package");
}

TEST(StylesRegistry, FailuresHaveExactMessages) {
    // Through the mismatched closing tag the text has 38 + 19 + 57 + 2 + 9 + 18 + 10 = 153
    // characters (declaration, root start, namespace, root end, cellXfs, xf, closing tag). The
    // expected column is the one after it, so changing styleSheet or kMainNs moves this number.
    EXPECT_EQ(loadError(styleSheet("<cellXfs><xf numFmtId=\"14\"></cellXfs>")),
              "Error parsing styles.xml (line 1, column 154)");
    EXPECT_EQ(loadError("not xml"), "Error parsing styles.xml (line 1, column 1)");
}

TEST(StylesRegistry, ReloadReplacesEarlierContent) {
    TempFile good(buildZip(minimalWorkbook(
        "", workbookRelationships({}),
        {{"xl/styles.xml", styleSheet("<fonts><font/></fonts><cellXfs><xf/><xf numFmtId=\"14\"/>"
                                      "</cellXfs>")}})));
    // Breaks only at the second xf, after a font and a cell format have already been read, so the
    // failing load has partial content to discard.
    TempFile bad(buildZip(minimalWorkbook(
        "", workbookRelationships({}),
        {{"xl/styles.xml", styleSheet("<fonts><font/></fonts><cellXfs><xf/><xf></cellXfs>")}})));
    OpcPackage goodPackage;
    goodPackage.open(good.path());
    OpcPackage badPackage;
    badPackage.open(bad.path());

    StylesRegistry styles;
    styles.load(goodPackage);
    // A second load must replace, not append: the counts stay at one font and two cell formats.
    styles.load(goodPackage);
    EXPECT_EQ(styles.fonts().size(), 1u);
    EXPECT_EQ(styles.cellFormats().size(), 2u);

    // Index 1 was a date before this call, so the checks that follow show that a failed load
    // discards the earlier content as well, and the next load shows that the registry remains
    // usable.
    EXPECT_THROW(styles.load(badPackage), XlsxError);
    EXPECT_FALSE(styles.loaded());
    EXPECT_FALSE(styles.isDateStyle(1));

    styles.load(goodPackage);
    EXPECT_EQ(styles.fonts().size(), 1u);
    EXPECT_TRUE(styles.isDateStyle(1));

    styles.clear();
    EXPECT_FALSE(styles.loaded());
    EXPECT_TRUE(styles.cellFormats().empty());
    EXPECT_FALSE(styles.isDateStyle(1));
}

// Switches the process to a decimal-comma locale for one test, back to "C" afterwards.
class GermanLocale {
public:
    // setlocale returns null and changes nothing when the locale is not installed, which active()
    // lets the test detect.
    GermanLocale() : active_(std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {}
    ~GermanLocale() { std::setlocale(LC_ALL, "C"); }
    bool active() const { return active_; }

private:
    bool active_;
};

// A decimal comma locale must not change how attribute numbers read.
TEST(StylesRegistry, ReadsNumbersInTheCLocale) {
    // Lives until the test returns, also through GTEST_SKIP, so the load and the checks run under
    // the comma locale and the destructor restores "C" for later tests.
    GermanLocale locale;
    if (!locale.active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    withStyles(styleSheet("<fonts><font><sz val=\"10.5\"/></font></fonts>"
                          "<cellXfs><xf/><xf numFmtId=\" 14\"/></cellXfs>"),
               [](StylesRegistry& styles) {
                   // A parser that followed the locale would stop at the point and read 10. The
                   // numFmtId " 14" also checks that a leading space is accepted.
                   EXPECT_DOUBLE_EQ(styles.fonts().at(0).size, 10.5);
                   EXPECT_TRUE(styles.isDateStyle(1));
               });
}

}  // namespace
}  // namespace quernix::core
