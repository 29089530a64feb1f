// One sheet on several threads gives the bytes and the errors of one thread, wherever the part
// is cut: each case puts a cut where a chunk's guess of its start is wrong.
#include "core/csv/chunked_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/csv/cell_window.h"
#include "core/csv/sheet_converter.h"
#include "core/util/thread_pool.h"
#include "support/zip_fixture.h"

namespace quernix::core {
namespace {

using quernix::test::worksheetXml;

// Keeps the returned sheet apart from the streamed bytes, so a difference in either one is seen.
struct Outcome {
    SheetCsv sheet;
    std::string streamed;  // what an output received
};

// Runs one conversion with a fresh converter, so nothing carries over between the runs being
// compared. Only jobs and chunkSize should differ between two such runs; the part, format, output
// choice and floor have to match.
Outcome convert(const std::string& part, const CsvFormat& format, unsigned jobs,
                std::size_t chunkSize, bool toOutput, uint64_t floor) {
    // Made on the first call and shared by later ones, which spares starting threads for each of
    // the many conversions.
    static ThreadPool pool(3);
    SheetConverter converter(format, nullptr, nullptr, false, floor);
    converter.setThreads(jobs, chunkSize, &pool);
    Outcome outcome;
    const CsvOutput output = [&](const char* data, std::size_t size) {
        outcome.streamed.append(data, size);
    };
    // Pieces of an odd size, so that pieces and chunks end in different places.
    const WorksheetSource source = [&](const ChunkSink& sink) {
        // A part of 30 bytes arrives as 13, 13 and 4. A false return from the sink ends the feed
        // early. Each call of the source starts again at byte 0.
        for (std::size_t at = 0; at < part.size(); at += 13)
            if (!sink(part.data() + at, std::min<std::size_t>(13, part.size() - at))) return;
    };
    // Without an output, streamed stays empty and the comparison rests on the sheet's own fields.
    outcome.sheet = converter.convert(source, toOutput ? &output : nullptr);
    return outcome;
}

// The defaults describe a plain conversion of the whole sheet, so a case sets only what it is
// about. The name becomes part of the test's name and must therefore be unique and made of
// letters, digits or underscores.
struct Case {
    const char* name;
    std::string part;
    bool propagate = false;
    bool hiddenRows = true;
    bool hiddenColumns = true;
    uint64_t floor = CsvWriter::kOverheadFloor;
    const char* range = "";
};

CsvFormat formatOf(const Case& c) {
    CsvFormat format;
    format.propagateMerged = c.propagate;
    format.includeHiddenRows = c.hiddenRows;
    format.includeHiddenColumns = c.hiddenColumns;
    // The result is dereferenced unchecked, so a case's range must be text that parseCellWindow
    // accepts. The default empty text gives the unlimited window.
    format.window = *parseCellWindow(c.range);
    return format;
}

// Writes rows from and to inclusive, each with a number in A and inline text in B: row 2 becomes
// 2,t2 in the CSV. The line feed after each row matters to the case that checks an error's line
// number.
std::string rows(int from, int to) {
    std::string text;
    for (int r = from; r <= to; ++r) {
        const std::string n = std::to_string(r);
        text += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                "\" t=\"inlineStr\"><is><t>t" + n + "</t></is></c></row>\n";
    }
    return text;
}

std::vector<Case> cases() {
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    std::vector<Case> table;
    table.push_back({"PlainRows", worksheetXml(rows(1, 30))});
    // A chunk starting inside the comment sees what looks like row 99, though it is not markup.
    table.push_back(
        {"CutInsideAComment",
         worksheetXml(rows(1, 5) + "<!-- <row r=\"99\"><c><v>9</v></c></row> -->" + rows(6, 10))});
    // The row tag in the CDATA section is the text of A6, so row 7 does not exist.
    table.push_back(
        {"CutInsideCdata", worksheetXml(rows(1, 5) +
                                        "<row r=\"6\"><c r=\"A6\" t=\"str\"><v><![CDATA[<row "
                                        "r=\"7\"><c>]]></v></c></row>" +
                                        rows(8, 12))});
    table.push_back({"CutInsideAnInstruction",
                     worksheetXml(rows(1, 5) + "<?keep <row r=\"3\"> ?>" + rows(6, 10))});
    // Row 5 declares a prefix it uses itself, row 6 gets its meaning from a prefix bound to the
    // spreadsheet namespace, and row 7 moves the default namespace elsewhere. These declarations
    // end with their rows, so they must not leak into the rows that follow.
    table.push_back(
        {"ChunkDeclaresNamespaces",
         worksheetXml(rows(1, 4) +
                      "<row r=\"5\" xmlns:q=\"urn:q\" q:a=\"1\"><c r=\"A5\">"
                      "<v>5</v></c></row><x:row xmlns:x=\"" +
                      ns + "\" r=\"6\"><x:c r=\"A6\"><x:v>6</x:v></x:c></x:row>" +
                      "<row r=\"7\" xmlns=\"urn:other\"><c><v>7</v></c></row>" + rows(8, 10))});
    // The unnumbered rows count on from the row before them, so after row 3 come 4 and 5. A chunk
    // that starts at one cannot tell its number from its own bytes.
    table.push_back({"RowsWithoutNumbers",
                     worksheetXml(rows(1, 3) + "<row><c><v>a</v></c></row><row><c><v>b</v></c>"
                                               "<c><v>c</v></c></row><row r=\"9\"><c><v>9</v></c>"
                                               "</row><row><c t=\"inlineStr\"><is><t>d</t></is>"
                                               "</c></row>")});
    Case ranged{"ARangeOverRowsWithoutNumbers",
                worksheetXml(rows(1, 3) +
                             "<row><c><v>a</v></c><c><v>b</v></c></row><row><c><v>c"
                             "</v></c></row>" +
                             rows(7, 9))};
    // The window opens at row 4, the first unnumbered row, so a wrong starting number would also
    // drop or admit the wrong rows.
    ranged.range = "B4:";
    table.push_back(ranged);
    // The grid ends at row 1048576, which the second row reaches; counting on puts the last two
    // beyond it.
    table.push_back({"RowNumbersRunOffTheGrid",
                     worksheetXml("<row r=\"1048575\"><c><v>1</v></c></row><row><c><v>2</v></c>"
                                  "</row><row><c><v>3</v></c></row><row><c><v>4</v></c></row>")});
    // Row 9 needs the value of A2, which another chunk may have read, and the range reaches column
    // C, where no row writes a cell. B13 takes its value from B10 in the same way, in a row
    // without a number.
    Case merged{"MergedValuesFromEarlierChunks",
                worksheetXml(rows(1, 12) + "<row><c><v>x</v></c></row>",
                             "<mergeCells><mergeCell ref=\"A2:C9\"/><mergeCell ref=\"B10:B13\"/>"
                             "</mergeCells>")};
    merged.propagate = true;
    table.push_back(merged);
    Case hidden{
        "HiddenRowsAndColumns",
        worksheetXml(
            rows(1, 3) + "<row r=\"4\" hidden=\"1\"><c r=\"A4\"><v>4</v></c></row>" + rows(5, 8),
            "", "<cols><col min=\"1\" max=\"1\" hidden=\"1\"/></cols>")};
    hidden.hiddenRows = false;
    hidden.hiddenColumns = false;
    table.push_back(hidden);
    // Column B is described as hidden only after row 4, so the layout changes between rows and a
    // later chunk has to know of it.
    table.push_back(
        {"ColumnsDescribedAmongTheRows",
         worksheetXml(rows(1, 4) + "<cols><col min=\"2\" max=\"2\" hidden=\"1\"/></cols>" +
                      rows(5, 8))});
    // Changes the case pushed just above, so it must stay directly behind it.
    table.back().hiddenColumns = false;
    // The first table's end tag is not the end of the rows, and a chunk may begin in the second
    // table.
    table.push_back({"ASecondCellTable", "<worksheet xmlns=\"" + ns + "\"><sheetData>" +
                                             rows(1, 4) +
                                             "</sheetData><sheetData xmlns:p=\"urn:p\">" +
                                             rows(5, 8) + "</sheetData></worksheet>"});
    // The tag rowx does not close row 11. Rows 12 to 14 are well formed, so a chunk holding only
    // them sees no error by itself.
    table.push_back(
        {"MalformedInALaterChunk",
         worksheetXml(rows(1, 10) + "<row r=\"11\">\n<c><v>1</v></c></rowx>" + rows(12, 14))});
    // C3 opens a two-byte UTF-8 sequence, but 28 cannot continue it.
    table.push_back({"BytesThatAreNotUtf8", worksheetXml(rows(1, 10) +
                                                         "<row r=\"11\"><c t=\"inlineStr\"><is><t>"
                                                         "\xC3\x28</t></is></c></row>" +
                                                         rows(12, 13))});
    // Here the lone C3 stands right before a row tag, so a cut at that row separates it from the
    // byte that shows it to be incomplete.
    table.push_back({"SequenceEndsBeforeARow", worksheetXml(rows(1, 10) + "\xC3" + rows(11, 13))});
    table.push_back(
        {"PartCutOffInsideTheTable", "<worksheet xmlns=\"" + ns + "\"><sheetData>" + rows(1, 6)});
    // XFD is column 16384, so a row with just that cell needs 16383 delimiters before its value.
    // The lowered floor lets such short input use up the allowance.
    Case allowance{"AllowanceRunsOutInALaterChunk",
                   worksheetXml(rows(1, 6) + "<row r=\"7\"><c r=\"XFD7\"><v>1</v></c></row>" +
                                rows(8, 9) + "<row r=\"10\"><c r=\"XFD10\"><v>1</v></c></row>")};
    allowance.floor = 10000;
    table.push_back(allowance);
    return table;
}

class ChunkedConversionCases : public ::testing::TestWithParam<Case> {};

TEST_P(ChunkedConversionCases, GiveTheBytesAndErrorsOfOneThread) {
    const Case& c = GetParam();
    const CsvFormat format = formatOf(c);
    for (const bool toOutput : {false, true}) {
        // The single-threaded run is the reference, made anew for each output mode since streamed
        // depends on it.
        const Outcome one = convert(c.part, format, 1, 1, toOutput, c.floor);
        for (const unsigned jobs : {2u, 3u}) {
            // A row from rows() with a one-digit number takes 86 bytes, so a chunk of 40 is
            // shorter than a row and one of 200 is longer than two.
            for (const std::size_t chunk : {1u, 5u, 40u, 200u, 1000u}) {
                const Outcome many = convert(c.part, format, jobs, chunk, toOutput, c.floor);
                // Each case makes 20 comparisons under one test name, so the message has to tell
                // which run differed.
                const std::string where = "jobs " + std::to_string(jobs) + ", chunk " +
                                          std::to_string(chunk) + (toOutput ? ", output" : "");
                EXPECT_EQ(many.sheet.text, one.sheet.text) << where;
                EXPECT_EQ(many.sheet.errors, one.sheet.errors) << where;
                EXPECT_EQ(many.sheet.errorKind, one.sheet.errorKind) << where;
                EXPECT_EQ(many.sheet.bytes, one.sheet.bytes) << where;
                EXPECT_EQ(many.streamed, one.streamed) << where;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, ChunkedConversionCases, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& c) { return c.param.name; });

// The cases above would pass if nothing were ever cut; these pin what the one thread gives, so
// that the comparison is of real results.
TEST(ChunkedConversion, OneThreadResultsOfTheCases) {
    for (const Case& c : cases()) {
        const Outcome one = convert(c.part, formatOf(c), 1, 1, false, c.floor);
        const std::string name = c.name;
        if (name == "MalformedInALaterChunk") {
            ASSERT_EQ(one.sheet.errors.size(), 1u);
            EXPECT_NE(one.sheet.errors[0].find("(line 12, column"), std::string::npos)
                << one.sheet.errors[0];
        } else if (name == "BytesThatAreNotUtf8" || name == "SequenceEndsBeforeARow") {
            EXPECT_EQ(
                one.sheet.errors,
                std::vector<std::string>{"Worksheet parsing error: Encoding error in worksheet"});
        } else if (name == "AllowanceRunsOutInALaterChunk" || name == "PartCutOffInsideTheTable") {
            EXPECT_EQ(one.sheet.errors.size(), 1u) << name;
        } else {
            // The message reads errors[0] only when the check fails, and then the list has an
            // element.
            EXPECT_TRUE(one.sheet.errors.empty()) << name << ": " << one.sheet.errors[0];
            EXPECT_FALSE(one.sheet.text.empty()) << name;
        }
    }
}

TEST(ChunkedConversion, SplitsALargePartAmongThreads) {
    // Enough rows that every thread gets chunks; the text is the one thread's.
    const std::string part = worksheetXml(rows(1, 3000));
    // The 3000 rows take over 297,000 bytes, which makes more than 70 chunks of 4096.
    const Outcome one = convert(part, CsvFormat(), 1, 1, false, CsvWriter::kOverheadFloor);
    const Outcome many = convert(part, CsvFormat(), 3, 4096, false, CsvWriter::kOverheadFloor);
    EXPECT_TRUE(one.sheet.errors.empty());
    EXPECT_EQ(many.sheet.text, one.sheet.text);
    // Row 1 gives five characters and row 2 begins with two more, which shows that the equal texts
    // are the expected CSV.
    EXPECT_EQ(many.sheet.text.substr(0, 7), "1,t1\n2,");
}

}  // namespace
}  // namespace quernix::core
