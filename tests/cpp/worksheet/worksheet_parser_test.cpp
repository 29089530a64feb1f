/*
 * Feeds worksheet XML to the parser and compares what a recording handler received: rows with
 * their cells, layouts, and the order of the two as a string of r and L. parseXml parses a whole
 * document and keeps the error message beside whatever was delivered before it; onlyCell builds on
 * it to check one cell inside row 3. Other tests call feed() with pieces and then finish(), which
 * must not change the rows. The final test compares the parser's routes with one another through a
 * text form of the rows.
 */
#include "core/worksheet/worksheet_parser.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>

#include "support/recording_handler.h"
#include "support/zip_fixture.h"

namespace quernix::core {
namespace {

using quernix::test::RecordingHandler;
using quernix::test::worksheetXml;

struct ParseResult {
    RecordingHandler handler;
    std::string error;
};

// A parse error is stored rather than rethrown, so callers can look at the rows delivered before
// it. The PARSED result is checked only when nothing is thrown; a test that expects a clean parse
// has to check that `error` is empty.
std::unique_ptr<ParseResult> parseXml(const std::string& xml) {
    auto result = std::make_unique<ParseResult>();
    try {
        EXPECT_EQ(WorksheetParser::parse(xml, result->handler), WorksheetParser::Result::PARSED);
    } catch (const std::runtime_error& error) {
        result->error = error.what();
    }
    return result;
}

// The cell is placed in row 3, so the references in the case tables use that row. at() throws if
// nothing was delivered, which fails the test instead of reading past the end. The cell is
// returned by value because the result holding it ends here.
CellData onlyCell(const std::string& cellXml) {
    auto result = parseXml(worksheetXml("<row r=\"3\">" + cellXml + "</row>"));
    EXPECT_EQ(result->error, "");
    EXPECT_EQ(result->handler.rows.size(), 1u);
    EXPECT_EQ(result->handler.rows.at(0).cells.size(), 1u);
    return result->handler.rows.at(0).cells.at(0);
}

TEST(WorksheetParser, CellTypesAndValueConversions) {
    struct Case {
        std::string xml;
        CellRef ref;
        CellType type;
        CellValue value;
    };
    // An unusable reference gives {0, 0} but the value is kept. Numbers are read from their
    // leading part, so 12abc is 12, while text without a number and an overflow such as 1e999
    // leave the value empty. Of several v elements the last counts. An is element makes the cell
    // an inline string whatever t says, joins its text runs and leaves out phonetic text. In
    // _x005F_x0007_7 the first escape becomes an underscore and the result is not decoded again,
    // giving _x0007_7.
    const std::vector<Case> cases = {
        {"<c r=\"b3\"/>", {3, 2}, CellType::Number, std::monostate()},
        {"<c r=\"$B$3\"><v>1</v></c>", {0, 0}, CellType::Number, 1.0},
        {"<c r=\"B0\"><v>1</v></c>", {0, 0}, CellType::Number, 1.0},
        {"<c r=\"XFE3\"><v>1</v></c>", {0, 0}, CellType::Number, 1.0},
        {"<c r=\"A3\"><v>12abc</v></c>", {3, 1}, CellType::Number, 12.0},
        {"<c r=\"A3\"><v>abc</v></c>", {3, 1}, CellType::Number, std::monostate()},
        {"<c r=\"A3\"><v>1e999</v></c>", {3, 1}, CellType::Number, std::monostate()},
        {"<c r=\"A3\"><v> -2.5E-3</v></c>", {3, 1}, CellType::Number, -0.0025},
        {"<c r=\"A3\" t=\"n\"><v>+7</v></c>", {3, 1}, CellType::Number, 7.0},
        {"<c r=\"A3\"><v>   </v></c>", {3, 1}, CellType::Number, std::monostate()},
        {"<c r=\"A3\"><v><![CDATA[5]]></v></c>", {3, 1}, CellType::Number, 5.0},
        {"<c r=\"A3\"><v>1</v><v>2</v></c>", {3, 1}, CellType::Number, 2.0},
        {"<c r=\"A3\" t=\"b\"><v>1</v></c>", {3, 1}, CellType::Boolean, true},
        {"<c r=\"A3\" t=\"b\"><v>true</v></c>", {3, 1}, CellType::Boolean, true},
        {"<c r=\"A3\" t=\"b\"><v> 1 </v></c>", {3, 1}, CellType::Boolean, true},
        {"<c r=\"A3\" t=\"b\"><v>false</v></c>", {3, 1}, CellType::Boolean, false},
        {"<c r=\"A3\" t=\"b\"><v>yes</v></c>", {3, 1}, CellType::Boolean, false},
        {"<c r=\"A3\" t=\"e\"><v>#REF!</v></c>", {3, 1}, CellType::Error, std::string("#REF!")},
        {"<c r=\"A3\" t=\"str\"><f>1&amp;\"a\"</f><v>1a</v></c>",
         {3, 1},
         CellType::String,
         std::string("1a")},
        // A formula's text result keeps its blanks and decodes escapes like shared strings.
        {"<c r=\"A3\" t=\"str\"><f>\" \"</f><v xml:space=\"preserve\"> </v></c>",
         {3, 1},
         CellType::String,
         std::string(" ")},
        {"<c r=\"A3\" t=\"str\"><v>abc_x000D_&#10;def</v></c>",
         {3, 1},
         CellType::String,
         std::string("abc\r\ndef")},
        {"<c r=\"A3\" t=\"str\"><v>_x005F_x0007_7</v></c>",
         {3, 1},
         CellType::String,
         std::string("_x0007_7")},
        {"<c r=\"A3\" t=\"str\"><v></v></c>", {3, 1}, CellType::String, std::monostate()},
        {"<c r=\"A3\" t=\"e\"><v> </v></c>", {3, 1}, CellType::Error, std::monostate()},
        {"<c r=\"A3\" t=\"d\"><v>2024-01-02</v></c>",
         {3, 1},
         CellType::Other,
         std::string("2024-01-02")},
        {"<c r=\"A3\" t=\"s\"><v>2</v></c>", {3, 1}, CellType::SharedString, int32_t{2}},
        {"<c r=\"A3\" t=\"s\"><v>99999999999</v></c>",
         {3, 1},
         CellType::SharedString,
         std::monostate()},
        {"<c r=\"A3\" t=\"s\"><v>x</v></c>", {3, 1}, CellType::SharedString, std::monostate()},
        {"<c r=\"A3\" t=\"n\"><is><t>x</t></is></c>",
         {3, 1},
         CellType::InlineString,
         std::string("x")},
        {"<c r=\"A3\" t=\"inlineStr\"><is><t xml:space=\"preserve\">   </t></is></c>",
         {3, 1},
         CellType::InlineString,
         std::string("   ")},
        {"<c r=\"A3\" t=\"inlineStr\"><is><r><rPr><b/></rPr><t>Hello</t></r><r><t "
         "xml:space=\"preserve\"> World</t></r></is></c>",
         {3, 1},
         CellType::InlineString,
         std::string("Hello World")},
        {"<c r=\"A3\" t=\"inlineStr\"><is><t>a_x000D_b</t></is></c>",
         {3, 1},
         CellType::InlineString,
         std::string("a\rb")},
        {"<c r=\"A3\" t=\"inlineStr\"><is><t>漢字</t><rPh sb=\"0\" "
         "eb=\"2\"><t>カンジ</t></rPh></is></c>",
         {3, 1},
         CellType::InlineString,
         std::string("漢字")},
    };
    for (const Case& c : cases) {
        const CellData cell = onlyCell(c.xml);
        EXPECT_EQ(cell.ref, c.ref) << c.xml;
        EXPECT_EQ(cell.type, c.type) << c.xml;
        // Variant equality also compares which alternative is held, so the shared string index 2
        // would not match the number 2.0.
        EXPECT_EQ(cell.value, c.value) << c.xml;
    }
    EXPECT_EQ(onlyCell("<c r=\"A3\" s=\"17\"><v>1</v></c>").styleIndex, 17);
}

// A number cell keeps its text only when that text is in plain form, and only for the value
// that counts: the last one, and none once an inline string replaces it.
TEST(WorksheetParser, NumberCellsKeepTheirTextOnlyInPlainForm) {
    struct Case {
        std::string xml;
        std::string_view plainText;
        CellValue value;
    };
    // An empty plainText means that no text was kept. A leading blank, a trailing zero as in 2.50,
    // a negative zero and trailing letters each make the form not plain, though the number is
    // still read. In the case of 1 followed by x, the second element clears the text and the value
    // of the first.
    const std::vector<Case> cases = {
        {"<c r=\"A3\"><v>-45000.25</v></c>", "-45000.25", -45000.25},
        {"<c r=\"A3\" t=\"n\"><v><![CDATA[12]]></v></c>", "12", 12.0},
        {"<c r=\"A3\"><v> 12</v></c>", "", 12.0},
        {"<c r=\"A3\"><v>2.50</v></c>", "", 2.5},
        {"<c r=\"A3\"><v>-0</v></c>", "", -0.0},
        {"<c r=\"A3\"><v>12abc</v></c>", "", 12.0},
        {"<c r=\"A3\"><v>1</v><v>2.50</v></c>", "", 2.5},
        {"<c r=\"A3\"><v>1</v><v>x</v></c>", "", std::monostate()},
        {"<c r=\"A3\"><v>2.50</v><v>1</v></c>", "1", 1.0},
        {"<c r=\"A3\"><v>1</v><is><t>x</t></is></c>", "", std::string("x")},
        {"<c r=\"A3\" t=\"s\"><v>1</v></c>", "", int32_t{1}},
        {"<c r=\"A3\" t=\"str\"><v>1</v></c>", "", std::string("1")},
    };
    for (const Case& c : cases) {
        const CellData cell = onlyCell(c.xml);
        EXPECT_EQ(cell.plainNumberText(), c.plainText) << c.xml;
        // Doubles compare -0.0 and 0.0 as equal, so the case with -0 does not check the sign.
        EXPECT_EQ(cell.value, c.value) << c.xml;
    }
}

// Missing positions are counted on from the previous row or cell, starting at column 1 in each
// row.
TEST(WorksheetParser, PositionsOfRowsAndCellsWithoutReferences) {
    auto result = parseXml(worksheetXml(
        "<row r=\"5\"><c><v>1</v></c><c><v>2</v></c></row>"
        "<row><c r=\"C6\"><v>3</v></c><c><v>4</v></c><c r=\"bad\"><v>5</v></c><c><v>6</v></c></row>"
        "<row/>"
        "<row r=\"x\"/>"));
    const auto& rows = result->handler.rows;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].rowNumber, 5);
    EXPECT_EQ(rows[0].cells[0].ref, (CellRef{5, 1}));
    EXPECT_EQ(rows[0].cells[1].ref, (CellRef{5, 2}));
    // No r attribute, so this is the row after 5.
    EXPECT_EQ(rows[1].rowNumber, 6);
    // The cell before it is C6, column 3, so this one takes column 4.
    EXPECT_EQ(rows[1].cells[1].ref, (CellRef{6, 4}));
    EXPECT_EQ(rows[1].cells[2].ref, (CellRef{0, 0}));
    // The bad reference before it left column 0, so counting resumes at 0 + 1 = 1, not at 5.
    EXPECT_EQ(rows[1].cells[3].ref, (CellRef{6, 1}));
    EXPECT_EQ(rows[2].rowNumber, 7);
    EXPECT_TRUE(rows[2].cells.empty());
    // An r that is present but unreadable gives 0; it is not replaced by the next number, which
    // would be 8.
    EXPECT_EQ(rows[3].rowNumber, 0);
}

TEST(WorksheetParser, PiecesOfAnySizeGiveTheSameRows) {
    const std::string part = worksheetXml(
        "<row r=\"1\"><c r=\"A1\" "
        "t=\"inlineStr\"><is><r><t>ab</t></r><r><t>_x000D_c</t></r></is></c>"
        "<c r=\"B1\"><v>12.5</v></c></row><row r=\"2\"><c r=\"C2\" t=\"b\"><v>1</v></c></row>");
    // The small sizes cut through tags, attribute values and the _x000D_ escape, so unfinished
    // text must be carried from one feed() to the next. With 64, several elements arrive in one
    // piece.
    for (std::size_t piece : {1u, 2u, 3u, 5u, 64u}) {
        RecordingHandler handler;
        WorksheetParser parser(handler);
        for (std::size_t at = 0; at < part.size(); at += piece)
            ASSERT_TRUE(parser.feed(part.data() + at, std::min(piece, part.size() - at)));
        ASSERT_EQ(parser.finish(), WorksheetParser::Result::PARSED);
        ASSERT_EQ(handler.rows.size(), 2u) << piece;
        // The text of both runs is joined and the escape decoded: ab and _x000D_c give ab, a
        // carriage return and c.
        EXPECT_EQ(handler.rows[0].cells[0].value, CellValue(std::string("ab\rc"))) << piece;
        EXPECT_EQ(handler.rows[0].cells[1].value, CellValue(12.5)) << piece;
        EXPECT_EQ(handler.rows[1].cells[0].value, CellValue(true)) << piece;
    }
}

TEST(WorksheetParser, RowsFlagsAndDeliveryOrder) {
    auto result = parseXml(worksheetXml(
        "<row r=\"1\" hidden=\"1\"/><row r=\"2\" hidden=\"true\"></row><row r=\"3\" hidden=\"0\">"
        "<c r=\"A3\"/><c r=\"A3\"><v>9</v></c></row>",
        "<mergeCells count=\"1\"><mergeCell ref=\"A1:B2\"/></mergeCells>",
        "<cols><col min=\"2\" max=\"2\" hidden=\"1\"/></cols>"));
    const auto& handler = result->handler;
    // One layout comes when cols ends, then the three rows, one layout when mergeCells ends, and a
    // last one at the end of the document.
    EXPECT_EQ(handler.events, "LrrrLL");
    ASSERT_EQ(handler.rows.size(), 3u);
    EXPECT_TRUE(handler.rows[0].hidden);
    EXPECT_TRUE(handler.rows[1].hidden);
    EXPECT_FALSE(handler.rows[2].hidden);
    // Two cells with the same reference are both delivered; the parser does not merge duplicates.
    EXPECT_EQ(handler.rows[2].cells.size(), 2u);
    EXPECT_EQ(handler.layouts[0].columns.size(), 1u);
    // The first layout is delivered before the rows, when the mergeCells element behind them has
    // not been read yet. Merged ranges are therefore complete only in the last layout.
    EXPECT_TRUE(handler.layouts[0].mergedRanges.empty());
    EXPECT_EQ(handler.layouts.back().mergedRanges.size(), 1u);
}

TEST(WorksheetParser, ColumnSpans) {
    auto result =
        parseXml(worksheetXml("", "",
                              "<cols><col/><col min=\"3\" max=\"1\"/><col min=\"2\" max=\"4\" "
                              "hidden=\"true\" width=\"0\"/>"
                              "<col min=\"4\" max=\"5\" width=\"abc\"/><col min=\"16380\" "
                              "max=\"2147483647\" width=\"8.5\"/>"
                              "</cols><cols><col min=\"-2147483648\" max=\"0\"/></cols>"));
    const auto& columns = result->handler.layouts.back().columns;
    // The bare col gives column 1, the reversed span nothing, 2 to 4 three columns, 4 to 5 only
    // column 5, and 16380 to 2147483647 is cut at 16384, giving five. The span in the second cols
    // element ends at 0 and adds nothing, which makes ten in all.
    ASSERT_EQ(columns.size(), 1u + 3u + 1u + 5u);
    EXPECT_EQ(columns[0].index, 1);
    EXPECT_FALSE(columns[0].hidden);
    EXPECT_EQ(columns[0].width, 0.0);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(columns[i].index, i + 1);
        EXPECT_TRUE(columns[i].hidden);
    }
    // Column 4 was described first by the hidden span; the later record for it is dropped.
    EXPECT_EQ(columns[4].index, 5);
    // The width abc is not a number and reads as 0, the same as a missing width.
    EXPECT_EQ(columns[4].width, 0.0);
    EXPECT_EQ(columns.back().index, 16384);
    EXPECT_EQ(columns.back().width, 8.5);
    // Two cols elements and the end of the document give one layout each.
    EXPECT_EQ(result->handler.events, "LLL");
}

TEST(WorksheetParser, MergedRangesKeepOnlyUsableRanges) {
    auto result = parseXml(worksheetXml(
        "",
        "<mergeCells><mergeCell ref=\"A1\"/><mergeCell ref=\"B2:A1\"/><mergeCell/>"
        "<mergeCell ref=\"A1:A1\"/><mergeCell ref=\"C3:D4\"/></mergeCells><mergeCells/>"));
    const auto& layouts = result->handler.layouts;
    // Each mergeCells element gives a layout, even the empty one, and the end gives the third.
    // Ranges found earlier are kept, so the empty element does not clear them.
    ASSERT_EQ(layouts.size(), 3u);
    EXPECT_EQ(layouts.back().mergedRanges,
              (std::vector<MergedRange>{{{1, 1}, {1, 1}}, {{3, 3}, {4, 4}}}));
}

TEST(WorksheetParser, TruncatedDocumentDeliversRowsReadBeforeTheError) {
    auto result = parseXml(
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
        "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c><c "
        "r=\"B2\"><v>3");
    // The text has 174 characters, so the error is placed one column past its end.
    EXPECT_EQ(result->error, "XML parsing error in worksheet (line 1, column 175)");
    const auto& rows = result->handler.rows;
    ASSERT_EQ(rows.size(), 2u);
    // Row 2 and its cell B2 were still open when the text ended, yet both are delivered.
    EXPECT_EQ(rows[1].cells.size(), 2u);
    EXPECT_EQ(rows[1].cells[0].value, CellValue(2.0));
    // The closing layout is delivered even when parsing fails.
    EXPECT_EQ(result->handler.events.back(), 'L');
}

TEST(WorksheetParser, NamespacePrefixesAndForeignElements) {
    auto result = parseXml(
        "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:o=\"urn:other\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is>"
        "<x:t>hi</x:t></x:is></x:c><o:c r=\"B1\"><o:v>7</o:v></o:c><x:c r=\"C1\"><x:v>2</x:v></x:c>"
        "</x:row><o:row r=\"2\"/></x:sheetData></x:worksheet>");
    EXPECT_EQ(result->error, "");
    ASSERT_EQ(result->handler.rows.size(), 1u);
    const auto& cells = result->handler.rows[0].cells;
    // The foreign cell at B1 is skipped together with its value, so the second cell is the one at
    // C1. The foreign row adds no row either.
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0].value, CellValue(std::string("hi")));
    EXPECT_EQ(cells[1].ref, (CellRef{1, 3}));
}

TEST(WorksheetParser, EntityBombFailsInsteadOfExpanding) {
    std::string doctype =
        "<!DOCTYPE worksheet [<!ENTITY a0 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">";
    // Each entity repeats the previous one ten times, so a12 would expand to 10^12 copies of a0.
    for (int i = 1; i <= 12; ++i) {
        const std::string previous = "&a" + std::to_string(i - 1) + ";";
        std::string body;
        for (int k = 0; k < 10; ++k) body += previous;
        doctype += "<!ENTITY a" + std::to_string(i) + " \"" + body + "\">";
    }
    doctype += "]>";
    auto result = parseXml(
        doctype + worksheetXml("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>&a12;</v></c></row>"));
    // rfind() with position 0 tests for a prefix. The column is left open because it depends on
    // where the parser gives up.
    EXPECT_EQ(result->error.rfind("XML parsing error in worksheet (line 1, column ", 0), 0u)
        << result->error;
    // Text delivered before the failure is allowed, but its size must stay bounded.
    for (const RowData& row : result->handler.rows) {
        for (const CellData& cell : row.cells) {
            if (const auto* text = std::get_if<std::string>(&cell.value)) {
                EXPECT_LT(text->size(), 10000000u);
            }
        }
    }
}

TEST(WorksheetParser, ExternalEntitiesAreNeverRead) {
    // The parameter entity's file would define `leaked`; the general entity's file holds text.
    quernix::test::TempFile definitions("<!ENTITY leaked \"LEAKED\">", ".dtd");
    quernix::test::TempFile secret("TOP-SECRET-VALUE", ".txt");
    auto result =
        parseXml("<!DOCTYPE worksheet [<!ENTITY % pe SYSTEM \"file://" + definitions.path() +
                 "\"> %pe; <!ENTITY ext SYSTEM \"file://" + secret.path() + "\">]>" +
                 worksheetXml("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>&ext;</v></c>"
                              "<c r=\"B1\" t=\"str\"><v>&leaked;</v></c></row>"));
    // The error is not checked: the parser may refuse the document or leave the references empty,
    // as long as neither file's text reaches a cell.
    for (const RowData& row : result->handler.rows) {
        for (const CellData& cell : row.cells) {
            if (const auto* text = std::get_if<std::string>(&cell.value)) {
                EXPECT_EQ(text->find("TOP-SECRET"), std::string::npos);
                EXPECT_EQ(text->find("LEAKED"), std::string::npos);
            }
        }
    }
}

// A row as text: its number (h when hidden), then each cell's reference, type, style and value.
std::string rowsOf(const RecordingHandler& handler) {
    // Type is written as the number of its enumerator, so reordering CellType changes the expected
    // strings. to_string() gives doubles six decimals: 2/1,4,4=2.000000 is row 2, column 1, type
    // 4, style 4 and the value 2. Text is quoted, shared string indexes start with #, and an empty
    // value leaves nothing after the equals sign.
    std::string out;
    for (const RowData& row : handler.rows) {
        out += std::to_string(row.rowNumber) + (row.hidden ? "h" : "") + ":";
        for (const CellData& cell : row.cells) {
            out += " " + std::to_string(cell.ref.row) + "/" + std::to_string(cell.ref.col) + "," +
                   std::to_string(static_cast<int>(cell.type)) + "," +
                   std::to_string(cell.styleIndex) + "=";
            if (const auto* number = std::get_if<double>(&cell.value)) {
                out += std::to_string(*number);
            } else if (const auto* text = std::get_if<std::string>(&cell.value)) {
                out += "'" + *text + "'";
            } else if (const auto* index = std::get_if<int32_t>(&cell.value)) {
                out += "#" + std::to_string(*index);
            } else if (const auto* flag = std::get_if<bool>(&cell.value)) {
                out += *flag ? "TRUE" : "FALSE";
            }
        }
        out += ";";
    }
    return out;
}

// The cell table read by its shape gives the rows the general path and libxml2 give, where the
// parser's state makes a cell element mean something else too (a value twice, a value inside an
// inline string, cells outside rows, rows inside rows, elements of a foreign default namespace).
TEST(WorksheetParser, CellPathGivesTheRowsOfTheOtherRoutes) {
    using Route = XmlPartParser::Route;
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    struct Case {
        std::string part;
        std::string rows;
        std::string error;
    };
    // In the second case row 3 is delivered empty: the end of the row nested in it closes it, so
    // the cell with 2 falls outside any row and is dropped, and the next row without a number
    // becomes 3 + 1 = 4. The third case has a foreign default namespace, so only elements with the
    // x prefix count, while the fourth shows that a document without any namespace is still read.
    const std::vector<Case> cases = {
        {worksheetXml("<row r=\"2\" hidden=\"1\" spans=\"1:3\"><c r=\"A2\" s=\"4\"><v>1</v><v>2</v>"
                      "</c><c r=\"B2\" t=\"inlineStr\"><is><t>a</t><v>3</v><t>b</t></is></c>"
                      "<c t=\"s\"><v>7</v></c><c t=\"str\"><f>1</f><v>x&amp;y</v></c></row>"),
         "2h: 2/1,4,4=2.000000 2/2,3,0='ab' 2/3,5,0=#7 2/4,6,0='x&y';", ""},
        {worksheetXml("<v>5</v><c r=\"A1\"><v>1</v></c><row r=\"3\"><v>6</v><row r=\"4\"/>"
                      "<c><v>2</v></c></row><c r=\"B9\"/><row><c t=\"b\"><v>1</v></c></row>"),
         "3:;4: 4/1,1,0=TRUE;", ""},
        {"<worksheet xmlns:x=\"" + main +
             "\" xmlns=\"urn:o\"><x:sheetData><row r=\"1\"><c><v>1</v></c></row>"
             "<x:row r=\"2\"><x:c><x:v>2</x:v></x:c><c r=\"B2\"><v>3</v></c></x:row>"
             "</x:sheetData></worksheet>",
         "2: 2/1,4,0=2.000000;", ""},
        {"<worksheet><sheetData><row r=\"1\"><c r=\"C1\"><v>1.5</v></c></row></sheetData>"
         "</worksheet>",
         "1: 1/3,4,0=1.500000;", ""},
        {"<worksheet xmlns=\"" + main +
             "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\">"
             "<v>2</v>",
         "1: 1/1,4,0=1.000000;2: 2/1,4,0=2.000000;", "XML parsing error in worksheet"},
    };
    for (const Case& c : cases) {
        for (const Route route : {Route::AUTO, Route::GENERAL, Route::LIBXML2}) {
            for (const std::size_t piece :
                 {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
                const std::string how = c.part + " route " +
                                        std::to_string(static_cast<int>(route)) + " pieces " +
                                        std::to_string(piece);
                RecordingHandler handler;
                WorksheetParser parser(handler, route);
                // Size 0 stands for the whole part in one call; it cannot be used as a step, since
                // the loop would not advance.
                const std::size_t step = piece == 0 ? c.part.size() : piece;
                for (std::size_t at = 0; at < c.part.size(); at += step)
                    parser.feed(c.part.data() + at, std::min(step, c.part.size() - at));
                std::string error;
                try {
                    // Only finish() stands inside the try, so a syntax error has to be reported
                    // here; an exception from feed() would fail the test.
                    parser.finish();
                } catch (const std::runtime_error& e) {
                    error = e.what();
                }
                EXPECT_EQ(rowsOf(handler), c.rows) << how;
                // Only the start of the message is compared, which leaves the position free to
                // differ between routes. An empty expectation matches any message, so the next
                // check is what proves that no error came.
                EXPECT_EQ(error.substr(0, c.error.size()), c.error) << how;
                EXPECT_EQ(error.empty(), c.error.empty()) << how;
                // Our two paths place a fault alike.
                if (route == Route::AUTO && piece == 0) {
                    // Here the whole message is compared, position included. libxml2 is left out
                    // of this comparison.
                    RecordingHandler other;
                    WorksheetParser generalParser(other, Route::GENERAL);
                    generalParser.feed(c.part.data(), c.part.size());
                    std::string otherError;
                    try {
                        generalParser.finish();
                    } catch (const std::runtime_error& e) {
                        otherError = e.what();
                    }
                    EXPECT_EQ(error, otherError) << how;
                }
            }
        }
    }
}

}  // namespace
}  // namespace quernix::core
