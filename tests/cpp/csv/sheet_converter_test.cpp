#include "core/csv/sheet_converter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace quernix::core
