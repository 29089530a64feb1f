// Inputs whose few bytes ask for far more memory, output or time than they contain: each test
// pins the bound that keeps such a file small.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/csv/csv_writer.h"
#include "core/package/opc_package.h"
#include "core/sharedstrings/shared_strings_store.h"
#include "core/styles/styles_registry.h"
#include "core/util/xlsx_error.h"
#include "core/workbook/workbook.h"
#include "core/worksheet/worksheet_parser.h"
#include "support/recording_handler.h"
#include "support/zip_fixture.h"

namespace quernix::core {
namespace {

using quernix::test::buildZip;
using quernix::test::minimalWorkbook;
using quernix::test::RecordingHandler;
using quernix::test::TempFile;
using quernix::test::workbookRelationships;
using quernix::test::worksheetXml;

// Declared on the shared strings and styles parts put together by hand below.
const std::string kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// The exact size is reserved first, so even a million copies are appended without the string being
// moved as it grows.
std::string repeat(const std::string& text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

CellData textCell(int32_t row, int32_t col, const std::string& value) {
    CellData cell;
    cell.ref = {row, col};
    cell.type = CellType::InlineString;
    cell.value = value;
    return cell;
}

RowData rowOf(int32_t number, std::vector<CellData> cells) {
    RowData row;
    row.rowNumber = number;
    row.cells = std::move(cells);
    return row;
}

// Renders rows until the writer refuses one; returns how many it took and the message.
std::pair<int, std::string> rowsUntilRefused(CsvWriter& writer, int maxRows,
                                             const std::function<RowData(int32_t)>& makeRow) {
    // Row numbers start at 1, so after a refusal the first result is the number of the refused
    // row, one more than the rows accepted before it.
    for (int32_t r = 1; r <= maxRows; ++r) {
        try {
            writer.writeRow(makeRow(r));
        } catch (const std::runtime_error& error) {
            return {r, error.what()};
        }
    }
    // When nothing is refused the number lies past maxRows and the message is empty, so this
    // outcome cannot be mistaken for a refusal of the last row.
    return {maxRows + 1, ""};
}

TEST(OutputLimit, SeparatorsOfFarCellsCountButOwnTextDoesNot) {
    CsvFormat format;
    CsvWriter far(nullptr, nullptr, 0, format);
    far.setOverheadFloor(100000);
    // Each row is one cell in column 10000: 9999 separators that no cell wrote.
    const auto [refused, message] =
        rowsUntilRefused(far, 50, [](int32_t r) { return rowOf(r, {textCell(r, 10000, "v")}); });
    // Ten rows cost 10 * (9999 separators + 1 line end) = 100000, exactly the floor, and are
    // accepted; the eleventh goes over it.
    EXPECT_EQ(refused, 11);
    EXPECT_EQ(message, "CSV output too large for the worksheet's content");

    // Long values written by the cells themselves are content, not overhead.
    CsvWriter own(nullptr, nullptr, 0, format);
    own.setOverheadFloor(1000);
    // A value made only of quotes is the worst case for escaping: each quote is doubled and the
    // field is enclosed in two more.
    const std::string quoted(50000, '"');
    for (int32_t r = 1; r <= 20; ++r) own.writeRow(rowOf(r, {textCell(r, 1, quoted)}));
    // The overhead is one line end per row. The doubled and enclosing quotes count as the cell's
    // own text, which is why 2 MB of output passes a floor of 1000.
    EXPECT_EQ(own.overhead(), 20u);
    // Per row 2 * 50000 quotes + 2 enclosing ones + 1 line end = 100003 bytes, so nothing was cut
    // from the 20 rows.
    EXPECT_EQ(own.text().size(), 20u * (2 * quoted.size() + 2 + 1));
}

TEST(OutputLimit, PropagatedValuesCount) {
    CsvFormat format;
    format.propagateMerged = true;
    CsvWriter writer(nullptr, nullptr, 0, format);
    // One range over the whole sheet, given before the first row, makes the value of A1 the value
    // of every other position.
    writer.setKnownMergedRanges({{{1, 1}, {kMaxRow, kMaxColumn}}});
    writer.setOverheadFloor(uint64_t{1} << 20);
    // The corner's 100 bytes go into every column of every row: 1.6 MB per row of six bytes.
    const std::string corner(100, 'x');
    const auto [refused, message] = rowsUntilRefused(writer, 10, [&](int32_t r) {
        return r == 1 ? rowOf(r, {textCell(r, 1, corner)}) : rowOf(r, {});
    });
    // Row 1 alone would need 16384 * 100 = 1638400 bytes of values, above the floor of 1048576, so
    // not even one row is completed.
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(message, "CSV output too large for the worksheet's content");
    // The limit has to be checked while the row is being rendered: a check at the end of the row
    // would already have the whole 1.6 MB in the buffer. The extra 200 bytes leave room for about
    // one more value and its separators.
    EXPECT_LE(writer.text().size(), (uint64_t{1} << 20) + 200);

    // Within the limit the value fills the whole range.
    CsvWriter small(nullptr, nullptr, 0, format);
    small.setKnownMergedRanges({{{1, 1}, {2, 3}}});
    // Only the corner has a cell. Columns 2 and 3 of this row, and all of the next, are filled
    // from it although the rows hold no cells there.
    small.writeRow(rowOf(1, {textCell(1, 1, "m")}));
    small.writeRow(rowOf(2, {}));
    EXPECT_EQ(small.text(), "m,m,m\nm,m,m\n");
}

TEST(LayoutUpdates, GrowingListsAreTakenInAndShorterOnesReplaceThem) {
    CsvFormat format;
    format.includeHiddenColumns = false;
    auto owned = std::make_unique<CsvWriter>(nullptr, nullptr, 0, format);
    CsvWriter& writer = *owned;
    // The parser hands over the lists gathered so far after every cols and mergeCells element;
    // a sheet may hold hundreds of thousands of each.
    SheetLayout layout;
    // Each call passes the full list again, so the writer must take in only what was added. Going
    // through everything each time would mean 200000 * 200001 / 2, about 20 billion ranges.
    for (int32_t i = 1; i <= 200000; ++i) {
        layout.mergedRanges.push_back({{i, 1}, {i, 2}});
        // Columns 1 to 3 are described once, with only column 2 hidden; from the fourth call on
        // just the merged ranges grow.
        if (i <= 3) layout.columns.push_back({i, i == 2, 0.0});
        writer.setLayout(layout);
    }
    // Later records of an already described column are ignored, as before.
    layout.columns.push_back({2, false, 0.0});
    writer.setLayout(layout);
    // The repeated record is stored as the fourth entry but does not make column 2 visible: the
    // row below still comes out without "b".
    EXPECT_EQ(writer.columns().size(), 4u);
    writer.writeRow(rowOf(1, {textCell(1, 1, "a"), textCell(1, 2, "b"), textCell(1, 3, "c")}));
    EXPECT_EQ(writer.text(), "a,c\n");

    // A list shorter than the one already taken in cannot be a continuation of it, so it has to
    // replace the old state, including the hidden column 2.
    SheetLayout shorter;
    shorter.columns = {{3, true, 0.0}};
    writer.setLayout(shorter);
    ASSERT_EQ(writer.columns().size(), 1u);
    // Now column 3 is the hidden one and column 2 is back, while the row already rendered stays as
    // it was.
    writer.writeRow(rowOf(2, {textCell(2, 1, "a"), textCell(2, 2, "b"), textCell(2, 3, "c")}));
    EXPECT_EQ(writer.text(), "a,c\na,b\n");
}

TEST(RowCells, AHugeRowHoldsNoMoreCellsThanTwoFullRows) {
    // 100000 cells without references: the first 16384 take the columns in turn, the rest can
    // never be rendered and are dropped. Cells that add a column are still kept.
    const std::string part =
        worksheetXml("<row r=\"1\">" + repeat("<c><v>1</v></c>", 100000) +
                     "<c r=\"B1\"><v>2</v></c>" + repeat("<c r=\"XFE1\"/>", 1000) + "</row>");
    RecordingHandler recorder;
    ASSERT_EQ(WorksheetParser::parse(part, recorder), WorksheetParser::Result::PARSED);
    ASSERT_EQ(recorder.rows.size(), 1u);
    const std::vector<CellData>& cells = recorder.rows[0].cells;
    // B1 is dropped because column 2 is already taken, and XFE1 because it is column 16385, one
    // past the last. Neither adds a usable column, so exactly 16384 cells remain.
    EXPECT_EQ(cells.size(), static_cast<std::size_t>(kMaxColumn));
    EXPECT_EQ(cells.back().ref, (CellRef{1, kMaxColumn}));

    // Rows of ordinary size keep every cell, unusable and repeated ones too.
    RecordingHandler small;
    WorksheetParser::parse(worksheetXml("<row r=\"2\"><c r=\"A2\"/><c r=\"A2\"/><c r=\"bad\"/>"
                                        "<c t=\"inlineStr\"><is><t>x</t></is></c></row>"),
                           small);
    ASSERT_EQ(small.rows.at(0).cells.size(), 4u);
    // An unreadable reference is kept as {0, 0}. The cell after it has no reference and lands in
    // column 1, as if counting went on from column 0 and not from A2.
    EXPECT_EQ(small.rows[0].cells[2].ref, (CellRef{0, 0}));
    EXPECT_EQ(small.rows[0].cells[3].ref, (CellRef{2, 1}));
}

TEST(RowCells, PastTheLimitACellThatAddsAColumnKeepsItsValue) {
    // Repeats of a single column use up the ordinary allowance of kMaxColumn cells, and the last
    // five are dropped, while columns other than A are still free.
    std::string cells = repeat("<c r=\"A1\"/>", kMaxColumn + 5);
    cells += "<c r=\"C1\" t=\"inlineStr\"><is><t>kept</t></is></c><c r=\"C1\"><v>9</v></c>";
    RecordingHandler recorder;
    WorksheetParser::parse(worksheetXml("<row r=\"1\">" + cells + "</row>"), recorder);
    const std::vector<CellData>& kept = recorder.rows.at(0).cells;
    // The first C1 is the one cell beyond the allowance, since it brings a new column. The second
    // C1 finds column 3 taken and is dropped, so "kept" is not followed by 9.
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(kMaxColumn) + 1);
    EXPECT_EQ(kept.back().ref, (CellRef{1, 3}));
    EXPECT_EQ(kept.back().value, CellValue(std::string("kept")));
}

// Start and end tags balance, so a parse error on the result comes from its depth and not from its
// form.
std::string nested(int depth, const std::string& inner) {
    return repeat("<x>", static_cast<std::size_t>(depth)) + inner +
           repeat("</x>", static_cast<std::size_t>(depth));
}

TEST(Nesting, WorksheetDeeperThanLibxml2sLimitIsMalformed) {
    // The nested elements stand inside the worksheet element, one level below the root.
    auto parse = [](int depth) -> std::string {
        RecordingHandler recorder;
        try {
            WorksheetParser::parse(
                worksheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", nested(depth - 1, "")),
                recorder);
        } catch (const std::runtime_error& error) {
            // Where the fault lies is not the point here.
            std::string message = error.what();
            // Cuts off the position suffix; if there is none, find returns npos and the message
            // stays whole.
            message = message.substr(0, message.find(" (line "));
            return message + " after " + std::to_string(recorder.rows.size());
        }
        return "parsed " + std::to_string(recorder.rows.size());
    };
    // 256 levels is the deepest accepted document and 257 the first refused. The count of 1 in the
    // failures shows that the row ahead of the nesting had already reached the handler, so a
    // caller can receive rows from a part that then fails.
    EXPECT_EQ(parse(256), "parsed 1");
    EXPECT_EQ(parse(257), "XML parsing error in worksheet after 1");
    EXPECT_EQ(parse(1000000), "XML parsing error in worksheet after 1");
}

TEST(Nesting, SharedStringsStopAtTheLimitAndKeepWhatWasRead) {
    TempFile file(buildZip(minimalWorkbook(
        "", workbookRelationships({}),
        {{"xl/sharedStrings.xml", "<sst xmlns=\"" + kMainNs + "\"><si><t>first</t></si><si>" +
                                      nested(1000000, "<t>deep</t>") + "</si></sst>"}})));
    OpcPackage package;
    package.open(file.path());
    SharedStringsStore store(SharedStringsStore::Storage::IN_MEMORY);
    // Unlike a worksheet, this part does not make the load throw when it is nested too deeply.
    store.load(package);
    EXPECT_EQ(store.lookup(0), std::optional<std::string>("first"));
    // The text "deep" lies below the limit and is never reached. The item that was open still
    // counts, as an empty string, so index 1 exists.
    EXPECT_EQ(store.lookup(1), std::optional<std::string>(""));
    EXPECT_EQ(store.count(), 2u);
}

// Returns the error message, or "loaded" and the number of cell formats. The package is opened
// outside the try block, so a broken fixture is not taken for a refusal by the registry.
std::string styleLoadError(const std::string& styles) {
    TempFile file(buildZip(minimalWorkbook(
        "", workbookRelationships({}),
        {{"xl/styles.xml", "<styleSheet xmlns=\"" + kMainNs + "\">" + styles + "</styleSheet>"}})));
    OpcPackage package;
    package.open(file.path());
    StylesRegistry registry;
    try {
        registry.load(package);
    } catch (const XlsxError& error) {
        return error.what();
    }
    return "loaded " + std::to_string(registry.cellFormats().size());
}

TEST(StyleRecords, CopiesOfLongTextsIntoManyCellFormatsFailTheLoad) {
    // 20000 cell formats that each copy a name of 10000 characters would take 200 MB, from a part
    // of about 330 KB.
    const std::string longName =
        "<fonts><font><name val=\"" + std::string(10000, 'F') + "\"/></font></fonts>";
    EXPECT_EQ(
        styleLoadError(longName + "<cellXfs>" + repeat("<xf fontId=\"0\"/>", 20000) + "</cellXfs>"),
        "Too many style records in styles.xml");
    // The same product of 20000 * 10000 through the number format code, to show that the bound
    // covers this text as well as font names.
    const std::string longCode = "<numFmts><numFmt numFmtId=\"164\" formatCode=\"" +
                                 std::string(10000, '0') + "\"/></numFmts>";
    EXPECT_EQ(styleLoadError(longCode + "<cellXfs>" + repeat("<xf numFmtId=\"164\"/>", 20000) +
                             "</cellXfs>"),
              "Too many style records in styles.xml");
    // A bare record costs hundreds of bytes for five of XML.
    EXPECT_EQ(styleLoadError("<borders>" + repeat("<border/>", 400000) + "</borders>"),
              "Too many style records in styles.xml");
    // Excel's own limit of cell formats, each naming the long font, still loads.
    EXPECT_EQ(styleLoadError("<fonts><font><name val=\"Calibri\"/></font></fonts><cellXfs>" +
                             repeat("<xf fontId=\"0\" numFmtId=\"14\"/>", 65490) + "</cellXfs>"),
              "loaded 65490");
}

// Compiled for display, a format code takes some forty bytes per character.
TEST(StyleRecords, CompilingManyLongDistinctFormatsForDisplayFailsWithinTheBound) {
    auto compileError = [](int codes) {
        std::string numFmts;
        // The plain first record takes index 0, so index 1 is the cell format with the first
        // custom code.
        std::string xfs = "<xf/>";
        for (int i = 0; i < codes; ++i) {
            const std::string id = std::to_string(164 + i);
            // The quoted number makes each code different; equal codes could otherwise be served
            // by one compiled result.
            numFmts += "<numFmt numFmtId=\"" + id + "\" formatCode=\"&quot;" + std::to_string(i) +
                       "&quot;" + std::string(1000, '0') + "\"/>";
            xfs += "<xf numFmtId=\"" + id + "\"/>";
        }
        TempFile file(buildZip(minimalWorkbook(
            "", workbookRelationships({}),
            {{"xl/styles.xml", "<styleSheet xmlns=\"" + kMainNs + "\"><numFmts>" + numFmts +
                                   "</numFmts><cellXfs>" + xfs + "</cellXfs></styleSheet>"}})));
        OpcPackage package;
        package.open(file.path());
        StylesRegistry registry;
        // Loading stays outside the try block: the codes have to pass the bound on loading, so
        // that the error reported can only come from compiling.
        registry.load(package);
        try {
            registry.compileDisplayFormats();
        } catch (const XlsxError& error) {
            // After a failure even the first code must read as General, which shows that formats
            // compiled before the bound was hit are not left in use.
            return std::string(error.what()) +
                   (registry.displayFormat(1).isGeneral() ? ", all General" : ", some compiled");
        }
        return std::string(registry.displayFormat(1).isGeneral() ? "General" : "compiled");
    };
    // At forty bytes per character, 300 codes of about 1000 characters take some 12 MB and pass,
    // while 3000 take some 120 MB and do not.
    EXPECT_EQ(compileError(300), "compiled");
    EXPECT_EQ(compileError(3000), "Too many style records in styles.xml, all General");
}

// All sheet elements share one relationship and one worksheet part, so their number grows without
// adding entries to the archive.
std::string sheetsOpenError(int sheets, uint64_t maxEntries) {
    TempFile file(buildZip(minimalWorkbook(
        repeat("<sheet name=\"S\" r:id=\"rId1\"/>", static_cast<std::size_t>(sheets)),
        workbookRelationships({{"rId1", "worksheet", "worksheets/sheet1.xml"}}))));
    // Only the entry limit is varied; the two size limits keep their defaults.
    OpcPackage package(
        ZipLimits{maxEntries, ZipLimits().max_entry_size, ZipLimits().max_total_uncompressed});
    package.open(file.path());
    Workbook workbook(package);
    try {
        workbook.open();
    } catch (const XlsxError& error) {
        return error.what();
    }
    return "opened " + std::to_string(workbook.getSheets().size());
}

TEST(Sheets, NoMoreThanTheArchiveMayHoldEntries) {
    // The limit itself is allowed: five sheets open with maxEntries 5, and the sixth is refused.
    EXPECT_EQ(sheetsOpenError(5, 5), "opened 5");
    EXPECT_EQ(sheetsOpenError(6, 5), "Too many sheets in workbook.xml");
    EXPECT_EQ(sheetsOpenError(10000, ZipLimits().max_entries), "opened 10000");
    EXPECT_EQ(sheetsOpenError(1000000, ZipLimits().max_entries), "Too many sheets in workbook.xml");
}

}  // namespace
}  // namespace quernix::core
