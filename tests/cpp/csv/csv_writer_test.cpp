#include "core/csv/csv_writer.h"

#include <gtest/gtest.h>

#include "core/csv/csv_row_collector.h"

namespace quernix::core {
namespace {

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
    CsvFormat withDelimiter = format;
    withDelimiter.delimiter = delimiter;
    CsvWriter writer(nullptr, nullptr, 0, withDelimiter);
    writer.setLayout(layout);
    for (const RowData& r : rows) writer.writeRow(r);
    return writer.text();
}

TEST(CsvWriter, FieldsFollowTheHighestReferencedColumn) {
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
    };
    for (const Case& c : cases) {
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

TEST(CsvWriter, QuoteAllQuotesEveryFieldEmptyOnesToo) {
    CsvFormat format;
    format.quoteAll = true;
    EXPECT_EQ(render({row(1, {cell(1, 1, 1.0), text(1, 3, "say \"x\"")})}, format),
              "\"1\",\"\",\"say \"\"x\"\"\"\n");
}

TEST(CsvWriter, HiddenRowsAndColumns) {
    SheetLayout layout;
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
    EXPECT_EQ(render(rows, hiding, layout), "1,2,4,5\n,\n");
}

TEST(CsvWriter, RowOfTheWholeGridWidth) {
    std::vector<CellData> cells;
    for (int32_t col = kMaxColumn; col >= 1; --col) cells.push_back(cell(1, col, 1.0));
    const std::string out = render({row(1, std::move(cells))});
    EXPECT_EQ(out.size(), 2u * kMaxColumn);
    EXPECT_EQ(out.substr(0, 4), "1,1,");
}

CsvFormat propagating() {
    CsvFormat format;
    format.propagateMerged = true;
    return format;
}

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
    EXPECT_EQ(renderMerged({row(1, {text(1, 1, "corner")}, true), row(2, {text(2, 3, "c")})},
                           {{{1, 1}, {2, 2}}}, format, layout),
              "corner,c\n");
}

TEST(CsvWriter, LayoutsFromTheParserReplaceTheListsAndKnownRangesStay) {
    CsvFormat format = propagating();
    auto writer = std::make_unique<CsvWriter>(nullptr, nullptr, 0, format);
    CsvWriter* raw = writer.get();
    CsvRowCollector collector(std::move(writer));
    SheetLayout first;
    first.mergedRanges = {{{1, 1}, {1, 2}}};
    SheetLayout second;
    second.mergedRanges = {{{1, 1}, {1, 2}}, {{5, 5}, {6, 6}}};
    second.columns = {{1, false, 0}, {2, false, 0}, {3, true, 0}};
    collector.onSheetLayout(first);
    collector.onSheetLayout(second);
    EXPECT_EQ(raw->columns().size(), 3u);
    collector.onSheetLayout(SheetLayout());
    EXPECT_TRUE(raw->columns().empty());

    // Ranges known from a scan of the whole part are not replaced by partial layouts.
    raw->setKnownMergedRanges({{{1, 1}, {1, 2}}});
    collector.onSheetLayout(SheetLayout());
    collector.onRow(row(1, {text(1, 1, "v")}));
    EXPECT_EQ(raw->text(), "v,v\n");
}

}  // namespace
}  // namespace quernix::core
