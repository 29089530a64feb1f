#include "core/csv/sheet_converter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/csv/cell_window.h"
#include "core/package/opc_package.h"
#include "core/sharedstrings/shared_strings_store.h"
#include "core/styles/styles_registry.h"
#include "support/zip_fixture.h"

namespace quernix::core {
namespace {

using quernix::test::worksheetXml;

// A source that hands `part` over in pieces of `piece` bytes.
WorksheetSource inPieces(const std::string& part, std::size_t piece) {
    return [part, piece](const ChunkSink& sink) {
        for (std::size_t at = 0; at < part.size(); at += piece) {
            if (!sink(part.data() + at, std::min(piece, part.size() - at))) return;
        }
    };
}

SheetCsv convertPart(const std::string& part, const CsvFormat& format = CsvFormat(),
                     std::size_t piece = 1 << 20) {
    SheetConverter converter(format, nullptr, nullptr, false);
    return converter.convert(inPieces(part, piece));
}

TEST(SheetConverter, SameTextWhateverThePieceSize) {
    // The merged range stands after the rows, so propagation needs the whole part scanned first.
    const std::string part = worksheetXml(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>m&amp;n</t></is></c><c r=\"C1\"><v>2.5</v>"
        "</c></row><row r=\"2\"><c r=\"C2\" t=\"inlineStr\"><is><t>x,y</t></is></c></row>",
        "<mergeCells count=\"1\"><mergeCell ref=\"A1:B2\"/></mergeCells>");
    CsvFormat propagate;
    propagate.propagateMerged = true;
    for (std::size_t piece : {1u, 2u, 3u, 7u, 4096u}) {
        const SheetCsv plain = convertPart(part, CsvFormat(), piece);
        EXPECT_TRUE(plain.errors.empty()) << piece;
        EXPECT_EQ(plain.text, "m&n,,2.5\n,,\"x,y\"\n") << piece;
        EXPECT_EQ(convertPart(part, propagate, piece).text, "m&n,m&n,2.5\nm&n,m&n,\"x,y\"\n")
            << piece;
    }
}

TEST(SheetConverter, ByteOrderMarkAndLineEnds) {
    const std::string part = worksheetXml(
        "<row r=\"1\"><c t=\"inlineStr\"><is><t>a\nb</t></is></c></row>"
        "<row r=\"2\"><c><v>1</v></c></row>");
    CsvFormat format;
    format.byteOrderMark = true;
    format.crlf = true;
    EXPECT_EQ(convertPart(part, format).text, "\xEF\xBB\xBF\"a\r\nb\"\r\n1\r\n");
}

TEST(SheetConverter, ProblemsOfThePartAreReportedWithoutText) {
    struct Case {
        std::string part;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases = {
        {"", {"Empty worksheet data"}},
        {worksheetXml("<row r=\"1\"><c><v>1</v></c>"),
         {"Worksheet parsing error: XML parsing error in worksheet (line 1, column 153)"}},
    };
    for (const Case& c : cases) {
        const SheetCsv sheet = convertPart(c.part);
        EXPECT_EQ(sheet.errors, c.errors) << c.part;
        EXPECT_EQ(sheet.text, "") << c.part;
    }
}

TEST(SheetConverter, EachConversionHasItsOwnAllowance) {
    // One cell in the last column: 16383 separators and a line end that no cell wrote.
    const std::string part = worksheetXml("<row r=\"1\"><c r=\"XFD1\"><v>1</v></c></row>");
    // Enough for that once (the part itself allows 16 bytes for each of its ~200).
    const uint64_t floor = 20000;
    SheetConverter converter(CsvFormat(), nullptr, nullptr, false, floor);
    EXPECT_TRUE(converter.convert(inPieces(part, 64)).errors.empty());
    EXPECT_TRUE(converter.convert(inPieces(part, 64)).errors.empty());
    SheetConverter tight(CsvFormat(), nullptr, nullptr, false, floor / 2);
    EXPECT_EQ(tight.convert(inPieces(part, 64)).errors,
              std::vector<std::string>{
                  "Worksheet parsing error: CSV output too large for the worksheet's content"});
}

TEST(SheetConverter, OutputGetsTheSameTextInPiecesOfAtMostOneMebibyte) {
    // Rows of a few KiB each, so that the text crosses the piece size several times, with a
    // field to quote, line ends to double and a byte-order mark.
    std::string rows;
    const std::string cell(3000, 'x');
    for (int row = 1; row <= 1500; ++row) {
        rows += "<row r=\"" + std::to_string(row) + "\"><c t=\"inlineStr\"><is><t>" + cell +
                "</t></is></c><c t=\"inlineStr\"><is><t>a,\nb</t></is></c></row>";
    }
    const std::string part = worksheetXml(rows);
    CsvFormat format;
    format.crlf = true;
    format.byteOrderMark = true;
    const SheetCsv whole = convertPart(part, format);
    ASSERT_TRUE(whole.errors.empty());
    ASSERT_GT(whole.text.size(), 3 * CsvWriter::kOutputPiece);
    EXPECT_EQ(whole.bytes, whole.text.size());

    std::string streamed;
    std::size_t largest = 0;
    const CsvOutput output = [&](const char* data, std::size_t size) {
        streamed.append(data, size);
        largest = std::max(largest, size);
    };
    SheetConverter converter(format, nullptr, nullptr, false);
    const SheetCsv sent = converter.convert(inPieces(part, 4096), &output);
    EXPECT_TRUE(sent.errors.empty());
    EXPECT_EQ(sent.text, "");
    // Nor its buffer: a call converting many sheets keeps every result until its end.
    EXPECT_LT(sent.text.capacity(), CsvWriter::kOutputPiece);
    EXPECT_EQ(sent.bytes, whole.text.size());
    EXPECT_EQ(streamed, whole.text);
    EXPECT_LE(largest, CsvWriter::kOutputPiece);
}

TEST(SheetConverter, OutputAllowanceDoesNotDependOnLineEndsOrByteOrderMark) {
    // 16383 separators and a line end that no cell wrote: exactly what this floor allows, the
    // allowance growing with the part up to where the row ends.
    const std::string part = worksheetXml("<row r=\"1\"><c r=\"XFD1\"><v>1</v></c></row>");
    const uint64_t floor = 16384 - CsvWriter::kOverheadPerInputByte * part.find("</row>");
    const std::string tooLarge =
        "Worksheet parsing error: CSV output too large for the worksheet's content";
    for (const bool crlf : {false, true}) {
        for (const bool mark : {false, true}) {
            CsvFormat format;
            format.crlf = crlf;
            format.byteOrderMark = mark;
            SheetConverter fits(format, nullptr, nullptr, false, floor);
            EXPECT_TRUE(fits.convert(inPieces(part, 1 << 20)).errors.empty()) << crlf << mark;
            SheetConverter tight(format, nullptr, nullptr, false, floor - 1);
            EXPECT_EQ(tight.convert(inPieces(part, 1 << 20)).errors,
                      std::vector<std::string>{tooLarge})
                << crlf << mark;
        }
    }
}

TEST(SheetConverter, SharedStringsAndDateStylesAreLookedUpWhileRendering) {
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    quernix::test::TempFile file(quernix::test::buildZip(quernix::test::minimalWorkbook(
        "", quernix::test::workbookRelationships({}),
        {{"xl/sharedStrings.xml",
          "<sst xmlns=\"" + ns + "\"><si><t>zero</t></si><si><t>one</t></si></sst>"},
         {"xl/styles.xml", "<styleSheet xmlns=\"" + ns +
                               "\"><cellXfs><xf/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"}})));
    OpcPackage package;
    package.open(file.path());
    SharedStringsStore strings(SharedStringsStore::Storage::AUTO);
    strings.load(package);
    StylesRegistry styles;
    styles.load(package);
    SheetConverter converter(CsvFormat(), &strings, &styles, false);
    const SheetCsv sheet = converter.convert(
        inPieces(worksheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\" t=\"s\">"
                              "<v>7</v></c><c r=\"C1\" s=\"1\"><v>45000</v></c></row>"
                              // Negative and out-of-range indexes give empty fields.
                              "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>-1</v></c><c r=\"B2\" t=\"s\">"
                              "<v>2</v></c><c r=\"C2\" t=\"s\"><v>0</v></c></row>"),
                 5));
    EXPECT_EQ(sheet.text, "one,,2023-03-15\n,,zero\n");
}

// The parser keeps a plain number's text for copying; a date style or a displayed format must
// still see the value.
TEST(SheetConverter, PlainNumbersAreCopiedOnlyWhereShownAsPlainNumbers) {
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    quernix::test::TempFile file(quernix::test::buildZip(quernix::test::minimalWorkbook(
        "", quernix::test::workbookRelationships({}),
        {{"xl/styles.xml", "<styleSheet xmlns=\"" + ns +
                               "\"><cellXfs><xf/><xf numFmtId=\"14\"/><xf numFmtId=\"2\"/>"
                               "</cellXfs></styleSheet>"}})));
    OpcPackage package;
    package.open(file.path());
    StylesRegistry styles;
    styles.load(package);
    styles.compileDisplayFormats();
    const std::string part = worksheetXml(
        "<row r=\"1\"><c r=\"A1\"><v>45000.5</v></c><c r=\"B1\" s=\"1\"><v>45000.5</v></c>"
        "<c r=\"C1\" s=\"2\"><v>45000.5</v></c><c r=\"D1\" s=\"2\"><v>-7</v></c></row>");
    struct Case {
        NumberStyle numberStyle;
        bool isoDates;
        std::string text;
    };
    const std::vector<Case> cases = {
        {NumberStyle::FIXED, true, "45000.5,2023-03-15T12:00:00,45000.5,-7\n"},
        {NumberStyle::FIXED, false, "45000.5,45000.5,45000.5,-7\n"},
        {NumberStyle::SHORTEST, true, "45000.5,2023-03-15T12:00:00,45000.5,-7\n"},
        {NumberStyle::DISPLAYED, true, "45000.5,3/15/2023,45000.50,-7.00\n"},
    };
    for (const Case& c : cases) {
        CsvFormat format;
        format.numberStyle = c.numberStyle;
        format.isoDates = c.isoDates;
        SheetConverter converter(format, nullptr, &styles, false);
        EXPECT_EQ(converter.convert(inPieces(part, 1 << 20)).text, c.text)
            << static_cast<int>(c.numberStyle) << ' ' << c.isoDates;
    }
}

// The rows to write as options ask: a range, a row limit, a grid, hidden rows and columns.
struct ShapeCase {
    std::string range;
    uint64_t maxRows;
    bool grid;
    bool dropHiddenRows;
    bool dropHiddenColumns;
    std::string text;
};

CsvFormat shapeFormat(const ShapeCase& c, bool propagate = false) {
    CsvFormat format;
    const auto window = parseCellWindow(c.range);
    EXPECT_TRUE(window) << c.range;
    if (window) format.window = *window;
    format.maxRows = c.maxRows;
    format.grid = c.grid;
    format.includeHiddenRows = !c.dropHiddenRows;
    format.includeHiddenColumns = !c.dropHiddenColumns;
    format.propagateMerged = propagate;
    return format;
}

std::string describe(const ShapeCase& c) {
    return "range '" + c.range + "' max " + std::to_string(c.maxRows) + (c.grid ? " grid" : "") +
           (c.dropHiddenRows ? " -rows" : "") + (c.dropHiddenColumns ? " -columns" : "");
}

TEST(SheetConverter, RangesRowLimitsAndGrids) {
    // A report: a title in row 2 (row 1 left out), a row stored without cells, a hidden row, a
    // hidden column D, a row the file leaves out (6), and a styled empty cell (E7).
    const std::string part = worksheetXml(
        "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>T</t></is></c></row>"
        "<row r=\"3\"/>"
        "<row r=\"4\"><c r=\"B4\"><v>1</v></c><c r=\"C4\"><v>2</v></c><c r=\"D4\"><v>3</v></c>"
        "</row>"
        "<row r=\"5\" hidden=\"1\"><c r=\"B5\"><v>10</v></c><c r=\"C5\"><v>20</v></c></row>"
        "<row r=\"7\"><c r=\"B7\"><v>4</v></c><c r=\"E7\" s=\"1\"/></row>"
        "<row r=\"8\"><c r=\"C8\"><v>6</v></c></row>",
        "", "<cols><col min=\"4\" max=\"4\" hidden=\"1\"/></cols>");
    const std::vector<ShapeCase> cases = {
        // As stored: each row up to its last cell in the range, rows left out stay out.
        {"", 0, false, false, false, "T\n\n,1,2,3\n,10,20\n,4,,,\n,,6\n"},
        {"B4:C7", 0, false, false, false, "1,2\n10,20\n4\n"},
        {"C7:B4", 0, false, false, false, "1,2\n10,20\n4\n"},
        {"$b$4:C$7", 0, false, false, false, "1,2\n10,20\n4\n"},
        {"B4:C7", 0, false, true, false, "1,2\n4\n"},
        {"A:D", 0, false, true, true, "T\n\n,1,2\n,4\n,,6\n"},
        {"3:5", 0, false, false, false, "\n,1,2,3\n,10,20\n"},
        {"C8", 0, false, false, false, "6\n"},
        {"D4", 0, false, false, true, "\n"},  // the cell's column is hidden
        {"B7:", 0, false, false, false, "4,,,\n,6\n"},
        {"B:C", 0, false, false, false, "\n\n1,2\n10,20\n4\n,6\n"},
        {"F1:H100", 0, false, false, false, "\n\n\n\n\n\n"},
        // A row limit counts the rows written.
        {"", 2, false, false, false, "T\n\n"},
        {"", 4, false, true, false, "T\n\n,1,2,3\n,4,,,\n"},
        {"B:C", 1, false, false, false, "\n"},
        {"B4:C7", 100, false, false, false, "1,2\n10,20\n4\n"},
        // A grid: from row 1 to the last row holding a cell, as wide as the last column holding
        // a value (the styled empty E7 does not count).
        {"", 0, true, false, false, ",,,\nT,,,\n,,,\n,1,2,3\n,10,20,\n,,,\n,4,,\n,,6,\n"},
        {"", 0, true, true, true, ",,\nT,,\n,,\n,1,2\n,,\n,4,\n,,6\n"},
        {"B3:C9", 0, true, false, false, ",\n1,2\n10,20\n,\n4,\n,6\n"},
        // The range's last row comes first: row 6 is written, as a later row holds a cell.
        {"A1:B6", 0, true, false, false, ",\nT,\n,\n,1\n,10\n,\n"},
        {"B2:", 0, true, false, false, ",,\n,,\n1,2,3\n10,20,\n,,\n4,,\n,6,\n"},
        {"E:F", 0, true, false, false, ",\n,\n,\n,\n,\n,\n,\n,\n"},
        {"A8:B9", 0, true, false, false, ",\n"},
        // The limit counts empty rows too, and the width is that of the rows written.
        {"", 3, true, false, false, "\nT\n\n"},
        {"", 5, true, false, false, ",,,\nT,,,\n,,,\n,1,2,3\n,10,20,\n"},
        {"", 5, true, true, true, ",,\nT,,\n,,\n,1,2\n,,\n"},
    };
    for (const ShapeCase& c : cases) {
        for (std::size_t piece : {std::size_t{7}, std::size_t{1} << 20}) {
            const SheetCsv sheet = convertPart(part, shapeFormat(c), piece);
            EXPECT_TRUE(sheet.errors.empty()) << describe(c);
            EXPECT_EQ(sheet.text, c.text) << describe(c) << " piece " << piece;
        }
    }
}

TEST(SheetConverter, RangesAndGridsWithPropagatedMerges) {
    const std::string part = worksheetXml(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>M</t></is></c><c r=\"D1\"><v>9</v></c>"
        "</row><row r=\"2\"><c r=\"B2\"><v>1</v></c></row>"
        "<row r=\"3\" hidden=\"1\"><c r=\"F3\" t=\"inlineStr\"><is><t>h</t></is></c></row>"
        "<row r=\"5\"><c r=\"C5\"><v>2</v></c></row>",
        "<mergeCells><mergeCell ref=\"A1:C2\"/><mergeCell ref=\"F3:H6\"/></mergeCells>");
    const std::vector<ShapeCase> cases = {
        {"", 0, false, false, false, "M,M,M,9\nM,1,M\n,,,,,h,h,h\n,,2,,,h,h,h\n"},
        // Corners outside the range still fill its cells, from a row above and a column left
        // of it, or from a hidden row that is dropped.
        {"B2:C5", 0, false, false, false, "1,M\n\n,2\n"},
        {"G:H", 0, false, true, false, "\n\nh,h\n"},
        {"", 1, false, false, false, "M,M,M,9\n"},
        {"", 3, false, true, false, "M,M,M,9\nM,1,M\n,,2,,,h,h,h\n"},
        // A grid reaches the last column of a range over a row written; the row the file
        // leaves out (4) is filled like any empty row.
        {"", 0, true, true, false, "M,M,M,9,,,,\nM,1,M,,,,,\n,,,,,h,h,h\n,,2,,,h,h,h\n"},
        {"", 2, true, false, false, "M,M,M,9\nM,1,M,\n"},
        {"A2:", 0, true, true, false, "M,1,M,,,,,\n,,,,,h,h,h\n,,2,,,h,h,h\n"},
    };
    for (const ShapeCase& c : cases) {
        for (std::size_t piece : {std::size_t{5}, std::size_t{1} << 20}) {
            const SheetCsv sheet = convertPart(part, shapeFormat(c, true), piece);
            EXPECT_TRUE(sheet.errors.empty()) << describe(c);
            EXPECT_EQ(sheet.text, c.text) << describe(c) << " piece " << piece;
        }
    }
}

TEST(SheetConverter, PaddedFieldsAreQuotedUnderQuoteAllAndCountTowardTheAllowance) {
    const std::string part =
        worksheetXml("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>T</t></is></c></row>");
    ShapeCase c{"A1:B2", 0, true, false, false, ""};
    CsvFormat format = shapeFormat(c);
    format.quoteAll = true;
    EXPECT_EQ(convertPart(part, format).text, "\"\",\"\"\n\"T\",\"\"\n");

    // Row 1048576 asks for a million empty rows of the grid's full width: far more than the
    // few bytes of the part allow.
    const std::string far = worksheetXml(
        "<row r=\"1\"><c r=\"XFD1\"><v>1</v></c></row><row r=\"1048576\"><c r=\"A1048576\">"
        "<v>1</v></c></row>");
    CsvFormat grid;
    grid.grid = true;
    EXPECT_EQ(convertPart(far, grid).errors,
              std::vector<std::string>{
                  "Worksheet parsing error: CSV output too large for the worksheet's content"});
}

// A source that hands `part` over in pieces of `piece` bytes and counts the bytes it handed
// over before its sink asked it to stop.
WorksheetSource counting(const std::string& part, std::size_t piece, uint64_t& handed) {
    return [&part, piece, &handed](const ChunkSink& sink) {
        for (std::size_t at = 0; at < part.size(); at += piece) {
            const std::size_t size = std::min(piece, part.size() - at);
            handed += size;
            if (!sink(part.data() + at, size)) return;
        }
    };
}

TEST(SheetConverter, ReadingStopsOnceTheLastRowWantedIsComplete) {
    std::string rows;
    for (int row = 1; row <= 20000; ++row) {
        const std::string r = std::to_string(row);
        rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + r + "</v></c><c r=\"B" + r +
                "\"><v>0.5</v></c></row>";
    }
    const std::string part =
        worksheetXml(rows, "<mergeCells><mergeCell ref=\"B1:C1\"/></mergeCells>");
    const std::size_t piece = 4096;
    struct Case {
        std::string range;
        uint64_t maxRows;
        bool grid;
        bool propagate;
        std::string text;
        // Pieces the source handed over, beyond the one holding the last row wanted.
        bool wholePartFirst;
    };
    const std::vector<Case> cases = {
        {"", 3, false, false, "1,0.5\n2,0.5\n3,0.5\n", false},
        {"A2:A4", 0, false, false, "2\n3\n4\n", false},
        {"", 3, true, false, "1,0.5\n2,0.5\n3,0.5\n", false},
        {"3:4", 0, true, false, "3,0.5\n4,0.5\n", false},
        // Propagation needs the merged ranges after the rows: the first pass reads the whole
        // part, the second stops.
        {"", 2, false, true, "1,0.5,0.5\n2,0.5\n", true},
        {"", 2, true, true, "1,0.5,0.5\n2,0.5,\n", true},
    };
    for (const Case& c : cases) {
        CsvFormat format;
        format.window = *parseCellWindow(c.range);
        format.maxRows = c.maxRows;
        format.grid = c.grid;
        format.propagateMerged = c.propagate;
        uint64_t handed = 0;
        SheetConverter converter(format, nullptr, nullptr, false);
        const SheetCsv sheet = converter.convert(counting(part, piece, handed));
        EXPECT_TRUE(sheet.errors.empty()) << c.range << ' ' << c.maxRows;
        EXPECT_EQ(sheet.text, c.text) << c.range << ' ' << c.maxRows;
        // The rows wanted lie in the first piece after the part's start.
        const uint64_t passes = format.readsTwice() ? 2 : 1;
        const uint64_t expected =
            (c.wholePartFirst ? part.size() : 0) + (passes - (c.wholePartFirst ? 1 : 0)) * piece;
        EXPECT_EQ(handed, expected) << c.range << ' ' << c.maxRows;
    }
}

TEST(SheetConverter, TextUnderAFormatWhoseTextSectionIsGeneralShowsTheText) {
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    struct Case {
        const char* code;
        const char* shown;
    };
    const Case cases[] = {
        {"[Red][&lt;-25]General;[Blue][&gt;25]General;[Green]General;[Yellow]General", "foo"},
        {"0;-0;0;&quot;&lt;&quot;general&quot;&gt;&quot;", "<foo>"},
        {"0;@&quot; t&quot;", "foo t"},
        {"0.00", "foo"},
    };
    for (const Case& c : cases) {
        quernix::test::TempFile file(quernix::test::buildZip(quernix::test::minimalWorkbook(
            "", quernix::test::workbookRelationships({}),
            {{"xl/styles.xml", "<styleSheet xmlns=\"" + ns +
                                   "\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"" + c.code +
                                   "\"/></numFmts><cellXfs><xf/><xf numFmtId=\"164\"/></cellXfs>"
                                   "</styleSheet>"}})));
        OpcPackage package;
        package.open(file.path());
        StylesRegistry styles;
        styles.load(package);
        styles.compileDisplayFormats();
        CsvFormat format;
        format.numberStyle = NumberStyle::DISPLAYED;
        SheetConverter converter(format, nullptr, &styles, false);
        const SheetCsv sheet = converter.convert(inPieces(
            worksheetXml("<row r=\"1\"><c r=\"A1\" s=\"1\" t=\"inlineStr\"><is><t>foo</t></is>"
                         "</c><c r=\"B1\" s=\"1\" t=\"str\"><v>foo</v></c></row>"),
            1 << 20));
        EXPECT_EQ(sheet.text, std::string(c.shown) + "," + c.shown + "\n") << c.code;
    }
}

}  // namespace
}  // namespace quernix::core
