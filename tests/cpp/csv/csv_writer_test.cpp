/*
 * Feeds hand-built rows to the CSV writer and compares the exact text it produces, covering cell
 * values, quoting, line ends, hidden rows and columns, and merged ranges. Small builders make
 * cells and rows, and two render helpers set up a writer, give it the layout and any merged
 * ranges, then write the rows in order. That order matters because a row's text depends on the
 * layout, and a propagated value on rows written earlier. Some tests use a writer directly to
 * reach single fields, its overhead or its columns.
 */
#include "core/csv/csv_writer.h"

#include <gtest/gtest.h>

namespace quernix::core {
namespace {

// Type and value are set independently, so a test can pair a type with a value that does not fit
// it. Row and column count from 1; some tests pass 0 for a cell without a place.
CellData cell(int32_t row, int32_t col, CellValue value, CellType type = CellType::Number,
              int32_t style = 0) {
    CellData data;
    data.ref = {row, col};
    data.type = type;
    data.value = std::move(value);
    data.styleIndex = style;
    return data;
}

CellData text(int32_t row, int32_t col, const std::string& value) {
    return cell(row, col, value, CellType::InlineString);
}

// The row's number is separate from the rows its cells name, and one test below lets them differ.
RowData row(int32_t number, std::vector<CellData> cells, bool hidden = false) {
    RowData data;
    data.rowNumber = number;
    data.cells = std::move(cells);
    data.hidden = hidden;
    return data;
}

// Renders rows in the given format and returns the text.
std::string render(const std::vector<RowData>& rows, const CsvFormat& format = CsvFormat(),
                   const SheetLayout& layout = SheetLayout(), char delimiter = ',') {
    // The delimiter argument overrides the format's own, so setting one in the format passed here
    // has no effect.
    CsvFormat withDelimiter = format;
    withDelimiter.delimiter = delimiter;
    CsvWriter writer(nullptr, nullptr, 0, withDelimiter);
    writer.setLayout(layout);
    for (const RowData& r : rows) writer.writeRow(r);
    return writer.text();
}

TEST(CsvWriter, FieldsFollowTheHighestReferencedColumn) {
    // The row runs to its highest column, 4, and columns 1 and 3 become empty fields: ,1,,2. Cells
    // in column 0 add no field, and a row's width does not depend on the rows around it.
    EXPECT_EQ(render({row(1, {cell(1, 2, 1.0), cell(1, 4, 2.0)})}), ",1,,2\n");
    EXPECT_EQ(render({row(1, {})}), "\n");
    EXPECT_EQ(render({row(1, {cell(0, 0, 5.0), cell(0, 0, 6.0)})}), "\n");
    EXPECT_EQ(render({row(1, {cell(1, 1, 1.0), cell(1, 2, 2.0)}),
                      row(2, {cell(2, 1, 1.0), cell(2, 5, 5.0)})}),
              "1,2\n1,,,,5\n");
    // The first cell of a column wins.
    EXPECT_EQ(render({row(1, {cell(1, 1, 1.0), cell(1, 1, 2.0)})}), "1\n");
}

TEST(CsvWriter, CellRendering) {
    struct Case {
        CellData cell;
        std::string expected;
    };
    // A value that does not fit its type gets a fixed text: a string typed as Boolean gives FALSE,
    // a number typed as Error gives #N/A, and text typed as Number gives 0. A shared string still
    // held as an index gives nothing here, and negative zero loses its sign.
    const std::vector<Case> cases = {
        {cell(1, 1, true, CellType::Boolean), "TRUE"},
        {cell(1, 1, false, CellType::Boolean), "FALSE"},
        {cell(1, 1, std::string("1"), CellType::Boolean), "FALSE"},
        {cell(1, 1, std::monostate(), CellType::Boolean), ""},
        {cell(1, 1, std::string("#REF!"), CellType::Error), "#REF!"},
        {cell(1, 1, std::string(), CellType::Error), "#N/A"},
        {cell(1, 1, 2.0, CellType::Error), "#N/A"},
        {cell(1, 1, 2.5), "2.5"},
        {cell(1, 1, -0.0), "0"},
        {cell(1, 1, std::string("oops")), "0"},
        {cell(1, 1, int32_t{5}, CellType::SharedString), ""},
        {cell(1, 1, std::string("resolved"), CellType::SharedString), "resolved"},
        {cell(1, 1, std::string("x"), CellType::String), "x"},
        {cell(1, 1, 1.0, CellType::String), ""},
        {cell(1, 1, std::string("2024-01-02"), CellType::Other), "2024-01-02"},
    };
    CsvFormat format;
    CsvWriter writer(nullptr, nullptr, 0, format);
    for (const Case& c : cases) EXPECT_EQ(writer.renderCell(c.cell), c.expected) << c.expected;
}

TEST(CsvWriter, QuotingDependsOnTheDelimiter) {
    struct Case {
        char delimiter;
        std::string value;
        std::string expected;
    };
    // A field is quoted when it holds the delimiter in use, a quote, a carriage return or a line
    // feed. Spaces alone do not ask for it, and a comma is ordinary under a semicolon. Inner
    // quotes are doubled, so a value of two quotes becomes four between two outer ones.
    const std::vector<Case> cases = {
        {',', "a,b", "\"a,b\""},
        {',', "say \"hi\"", "\"say \"\"hi\"\"\""},
        {',', "line\nbreak", "\"line\nbreak\""},
        {',', "cr\rhere", "\"cr\rhere\""},
        {',', "   ", "   "},
        {',', "a;b", "a;b"},
        {';', "a,b", "a,b"},
        {';', "a;b", "\"a;b\""},
        {'\t', "a\tb", "\"a\tb\""},
        {',', "", ""},
        {',', "\"\"", "\"\"\"\"\"\""},
        {',', ",", "\",\""},
        {';', ";", "\";\""},
        {',', "\r", "\"\r\""},
        {',', "tail\"", "\"tail\"\"\""},
    };
    for (const Case& c : cases) {
        // The second cell shows that the delimiter follows the closing quote and that the next
        // field is unaffected.
        EXPECT_EQ(render({row(1, {text(1, 1, c.value), text(1, 2, "z")})}, CsvFormat(),
                         SheetLayout(), c.delimiter),
                  c.expected + c.delimiter + "z\n")
            << c.value;
    }
    CsvFormat format;
    CsvWriter writer(nullptr, nullptr, 0, format);
    EXPECT_EQ(writer.quoteField("a,b"), "\"a,b\"");
    EXPECT_EQ(writer.quoteField(""), "");
}

// A number kept in the form the part wrote it is copied as it stands, and quoted like any text
// when the delimiter is one of its characters or every field is quoted.
TEST(CsvWriter, PlainNumbersAreQuotedWhenTheirCharactersAskForIt) {
    struct Case {
        char delimiter;
        bool quoteAll;
        std::string expected;
    };
    // Each of the delimiters dot, minus and 2 occurs in -12.5, so the number would split into two
    // fields if left unquoted.
    const std::vector<Case> cases = {
        {',', false, "-12.5"},     {';', false, "-12.5"},     {'.', false, "\"-12.5\""},
        {'-', false, "\"-12.5\""}, {'2', false, "\"-12.5\""}, {',', true, "\"-12.5\""},
    };
    for (const Case& c : cases) {
        CellData number = cell(1, 1, -12.5);
        const std::string written = "-12.5";
        // Only the characters are copied, without a terminator, so plainTextSize has to be set
        // along with them.
        std::copy(written.begin(), written.end(), number.plainText);
        number.plainTextSize = static_cast<uint8_t>(written.size());
        CsvFormat format;
        format.quoteAll = c.quoteAll;
        const std::string z = c.quoteAll ? "\"z\"" : "z";
        EXPECT_EQ(render({row(1, {number, text(1, 2, "z")})}, format, SheetLayout(), c.delimiter),
                  c.expected + c.delimiter + z + "\n")
            << c.delimiter << c.quoteAll;
    }
}

TEST(CsvWriter, QuoteAllQuotesEveryFieldEmptyOnesToo) {
    CsvFormat format;
    format.quoteAll = true;
    // Column 2 has no cell but still lies within the row's width, so it comes out as a pair of
    // quotes.
    EXPECT_EQ(render({row(1, {cell(1, 1, 1.0), text(1, 3, "say \"x\"")})}, format),
              "\"1\",\"\",\"say \"\"x\"\"\"\n");
}

TEST(CsvWriter, LineFeedsInFieldsGainCarriageReturnsUnderCrlf) {
    struct Case {
        std::string value;
        bool quoteAll;
        std::string expected;
    };
    // A line feed gains a carriage return unless one already stands before it, so a\r\nb is
    // unchanged and \r\r\n gains nothing. A lone carriage return stays as it is, though it still
    // causes quoting.
    const std::vector<Case> cases = {
        {"a\nb", false, "\"a\r\nb\""},
        {"a\r\nb", false, "\"a\r\nb\""},
        {"\n", false, "\"\r\n\""},
        {"\n\n", false, "\"\r\n\r\n\""},
        {"x\n", false, "\"x\r\n\""},
        {"\r", false, "\"\r\""},
        {"\r\r\n", false, "\"\r\r\n\""},
        {"\"\n\"", false, "\"\"\"\r\n\"\"\""},
        {"plain", false, "plain"},
        {"plain", true, "\"plain\""},
        {"", true, "\"\""},
        {"a\nb", true, "\"a\r\nb\""},
    };
    for (const Case& c : cases) {
        CsvFormat format;
        format.quoteAll = c.quoteAll;
        format.crlf = true;
        CsvWriter crlf(nullptr, nullptr, 0, format);
        crlf.writeRow(row(1, {text(1, 1, c.value)}));
        EXPECT_EQ(crlf.text(), c.expected + "\r\n") << c.value;
        // The carriage returns are the format's, not output beyond the cell's text.
        format.crlf = false;
        CsvWriter lf(nullptr, nullptr, 0, format);
        lf.writeRow(row(1, {text(1, 1, c.value)}));
        // For a\nb the text grows by two bytes, one inside the field and one at the row's end, and
        // neither counts as overhead.
        EXPECT_EQ(crlf.overhead(), lf.overhead()) << c.value;
    }
}

TEST(CsvWriter, HiddenRowsAndColumns) {
    SheetLayout layout;
    // Column 3 is listed twice, first hidden and then shown, and stays hidden; the later entry
    // does not undo it.
    layout.columns = {{3, true, 0.0}, {3, false, 0.0}, {4, false, 9.0}};
    const std::vector<RowData> rows = {
        row(1,
            {cell(1, 1, 1.0), cell(1, 2, 2.0), cell(1, 3, 3.0), cell(1, 4, 4.0), cell(1, 5, 5.0)}),
        row(2, {cell(2, 1, 9.0)}, true),
        row(3, {cell(3, 3, 7.0)}),
    };
    EXPECT_EQ(render(rows, CsvFormat(), layout), "1,2,3,4,5\n9\n,,7\n");
    CsvFormat hiding;
    hiding.includeHiddenRows = false;
    hiding.includeHiddenColumns = false;
    // Row 2 is dropped. Row 3 holds just the hidden column 3, yet its width still counts columns 1
    // and 2, which leaves two empty fields and one delimiter.
    EXPECT_EQ(render(rows, hiding, layout), "1,2,4,5\n,\n");
}

TEST(CsvWriter, RowOfTheWholeGridWidth) {
    std::vector<CellData> cells;
    // The cells come in descending order, so the writer has to place them by column and not by
    // arrival.
    for (int32_t col = kMaxColumn; col >= 1; --col) cells.push_back(cell(1, col, 1.0));
    const std::string out = render({row(1, std::move(cells))});
    // Each column gives one digit followed by a delimiter or, for the last one, the line feed,
    // hence two bytes per column.
    EXPECT_EQ(out.size(), 2u * kMaxColumn);
    EXPECT_EQ(out.substr(0, 4), "1,1,");
}

CsvFormat propagating() {
    CsvFormat format;
    format.propagateMerged = true;
    return format;
}

// Ranges are given as known ones before the layout. The default layout lists none, and setting it
// leaves the known ranges in place.
std::string renderMerged(const std::vector<RowData>& rows, const std::vector<MergedRange>& ranges,
                         const CsvFormat& format = propagating(),
                         const SheetLayout& layout = SheetLayout()) {
    CsvWriter writer(nullptr, nullptr, 0, format);
    writer.setKnownMergedRanges(ranges);
    writer.setLayout(layout);
    for (const RowData& r : rows) writer.writeRow(r);
    return writer.text();
}

TEST(CsvWriter, PropagatedMergesFillAbsentAndEmptyCellsAndExtendRows) {
    // Corners are written row first, so these are A1:B2 and B4:C4.
    const std::vector<MergedRange> ranges = {{{1, 1}, {2, 2}}, {{4, 2}, {4, 3}}};
    // Only the top-left cell written (openpyxl), or the range filled with empty styled cells
    // (xlsxwriter): both give the value in every position.
    EXPECT_EQ(renderMerged({row(1, {text(1, 1, "x")}), row(2, {text(2, 3, "y")})}, ranges),
              "x,x\nx,x,y\n");
    EXPECT_EQ(renderMerged({row(1, {text(1, 1, "x"), cell(1, 2, std::monostate())}),
                            row(2, {cell(2, 1, std::monostate()), cell(2, 2, std::monostate())})},
                           ranges),
              "x,x\nx,x\n");
    // A cell inside a range keeps a value of its own; rows outside every range are unchanged.
    EXPECT_EQ(renderMerged({row(1, {text(1, 1, "x"), text(1, 2, "own")}), row(3, {text(3, 1, "z")}),
                            row(4, {text(4, 2, "a,b")})},
                           ranges),
              "x,own\nz\n,\"a,b\",\"a,b\"\n");
    // Without the option nothing changes.
    EXPECT_EQ(
        renderMerged({row(1, {text(1, 1, "x")}), row(2, {text(2, 3, "y")})}, ranges, CsvFormat()),
        "x\n,,y\n");
}

TEST(CsvWriter, PropagationRemembersCornersInHiddenRowsAndColumns) {
    SheetLayout layout;
    layout.columns = {{1, true, 0.0}};
    CsvFormat format = propagating();
    format.includeHiddenColumns = false;
    format.includeHiddenRows = false;
    // A1 is hidden twice over, by its row and its column, yet its value still fills B2, the one
    // shown position of the range in row 2.
    EXPECT_EQ(renderMerged({row(1, {text(1, 1, "corner")}, true), row(2, {text(2, 3, "c")})},
                           {{{1, 1}, {2, 2}}}, format, layout),
              "corner,c\n");
}

// Merged ranges that overlap an earlier one are dropped; every kept corner is remembered, whether
// its row or column is hidden or its cell names a row other than the one it stands in.
TEST(CsvWriter, PropagationCornersAmongOverlapsAndHiddenRowsAndColumns) {
    SheetLayout layout;
    layout.columns = {{5, true, 0.0}, {6, true, 0.0}};
    CsvFormat format = propagating();
    format.includeHiddenColumns = false;
    format.includeHiddenRows = false;
    // B2:C4 is dropped for overlapping A1:B3, so it fills neither C3 nor B4. The second D1 range
    // is dropped likewise, while D1:D2 stays.
    const std::vector<MergedRange> ranges = {
        {{1, 1}, {3, 2}},    // A1:B3
        {{2, 2}, {4, 3}},    // B2:C4, overlaps A1:B3
        {{1, 4}, {2, 4}},    // D1:D2
        {{1, 4}, {1, 4}},    // D1:D1, the same corner
        {{5, 3}, {6, 4}},    // C5:D6, corner in a hidden row
        {{5, 6}, {6, 7}},    // F5:G6, corner in a hidden row and column
        {{7, 5}, {8, 7}},    // E7:G8, corner in a hidden column
        {{10, 1}, {10, 2}},  // A10:B10, corner written in row 9
    };
    // D1 and C5 are each written twice. In the shown row 1 the first value is kept, as for any
    // repeated column; in the hidden row 5 the last one is remembered. Row 9 holds a cell that
    // names row 10, which supplies the corner of A10:B10.
    const std::vector<RowData> rows = {
        row(1, {text(1, 1, "a,1"), text(1, 4, "d"), text(1, 4, "dup")}),
        row(2, {text(2, 2, "own"), text(2, 3, "c2")}),
        row(3, {}),
        row(4, {text(4, 3, "x")}),
        row(5, {text(5, 3, "c"), text(5, 3, "c-last"), text(5, 6, "f"), text(5, 7, "g")}, true),
        row(6, {}),
        row(7, {text(7, 5, "e")}),
        row(8, {}),
        row(9, {text(10, 1, "ten")}),
        row(10, {text(10, 3, "z")}),
    };
    // Columns E and F are hidden, so the fifth field is column G. Row 6 takes C and D from C5 and
    // G from F5, row 7 takes G from E7, and row 5 is missing because it is hidden.
    EXPECT_EQ(renderMerged(rows, ranges, format, layout),
              "\"a,1\",\"a,1\",,d\n"
              "\"a,1\",own,c2,d\n"
              "\"a,1\",\"a,1\"\n"
              ",,x\n"
              ",,c-last,c-last,f\n"
              ",,,,e\n"
              ",,,,e\n"
              "ten\n"
              "ten,ten,z\n");
}

TEST(CsvWriter, PropagatedValuesAreQuotedLikeOwnOnes) {
    CsvFormat format = propagating();
    format.crlf = true;
    // Row 2 has no cells but is widened to both columns of the range. The copied value needs
    // doubled quotes and the added carriage return just as the corner does.
    EXPECT_EQ(
        renderMerged({row(1, {text(1, 1, "p\"q\nr")}), row(2, {})}, {{{1, 1}, {2, 2}}}, format),
        "\"p\"\"q\r\nr\",\"p\"\"q\r\nr\"\r\n\"p\"\"q\r\nr\",\"p\"\"q\r\nr\"\r\n");
    format.crlf = false;
    format.quoteAll = true;
    // The range is B1:C2, so column A lies outside it. A1 is absent and A2 is empty text, and both
    // give a pair of quotes.
    EXPECT_EQ(renderMerged({row(1, {text(1, 2, "v")}), row(2, {text(2, 1, "")})},
                           {{{1, 2}, {2, 3}}}, format),
              "\"\",\"v\",\"v\"\n\"\",\"v\",\"v\"\n");
}

TEST(CsvWriter, LayoutsFromTheParserReplaceTheListsAndKnownRangesStay) {
    CsvFormat format = propagating();
    auto writer = std::make_unique<CsvWriter>(nullptr, nullptr, 0, format);
    CsvWriter* raw = writer.get();
    SheetLayout first;
    first.mergedRanges = {{{1, 1}, {1, 2}}};
    SheetLayout second;
    // This layout repeats the first range and adds another, as a fuller list would. The lists are
    // replaced and not appended to, so the column count is 3 here and 0 after the empty layout.
    second.mergedRanges = {{{1, 1}, {1, 2}}, {{5, 5}, {6, 6}}};
    second.columns = {{1, false, 0}, {2, false, 0}, {3, true, 0}};
    raw->setLayout(first);
    raw->setLayout(second);
    EXPECT_EQ(raw->columns().size(), 3u);
    raw->setLayout(SheetLayout());
    EXPECT_TRUE(raw->columns().empty());

    // Ranges known from a scan of the whole part are not replaced by partial layouts.
    raw->setKnownMergedRanges({{{1, 1}, {1, 2}}});
    raw->setLayout(SheetLayout());
    raw->writeRow(row(1, {text(1, 1, "v")}));
    // B1 is filled even though the layout set last lists no ranges.
    EXPECT_EQ(raw->text(), "v,v\n");
}

}  // namespace
}  // namespace quernix::core
