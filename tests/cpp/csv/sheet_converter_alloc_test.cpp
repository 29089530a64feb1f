// What the conversion of a sheet allocates per row, counted through the global operator new (its
// own test program: see support/allocation_counter.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/csv/sheet_converter.h"
#include "core/package/opc_package.h"
#include "core/sharedstrings/shared_strings_store.h"
#include "core/styles/styles_registry.h"
#include "support/allocation_counter.h"
#include "support/zip_fixture.h"

namespace quernix::core {
namespace {

using quernix::test::AllocationCounter;

const std::string kNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Rows enough that the output buffer's doublings and the buffers' first growth are a small
// share; the bound is one allocation per thousand of them.
constexpr int32_t kRows = 20000;

// A source that hands `part` over in pieces of `piece` bytes, so that elements straddle pieces.
WorksheetSource inPieces(const std::string& part, std::size_t piece) {
    return [&part, piece](const ChunkSink& sink) {
        for (std::size_t at = 0; at < part.size(); at += piece) {
            if (!sink(part.data() + at, std::min(piece, part.size() - at))) return;
        }
    };
}

std::string inlineString(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

std::string valueCell(const std::string& ref, const std::string& attributes,
                      const std::string& value) {
    return "<c r=\"" + ref + "\"" + attributes + "><v>" + value + "</v></c>";
}

struct Kind {
    std::string name;
    // The cells of row `r`, and what comes after sheetData (mergeCells), and before it (cols).
    std::function<std::string(int32_t r)> cells;
    std::function<std::string(int32_t rows)> after;
    std::string before;
    CsvFormat format;
    // The start of the CSV, to show that the cells take the path named.
    std::string start;
    // Line feeds in the CSV per row, to show that every row was read.
    std::ptrdiff_t lineFeedsPerRow = 1;
};

void PrintTo(const Kind& kind, std::ostream* out) {
    *out << kind.name;
}

CsvFormat withCrlf() {
    CsvFormat format;
    format.crlf = true;
    return format;
}

CsvFormat propagatingWithoutHiddenColumns() {
    CsvFormat format;
    format.propagateMerged = true;
    format.includeHiddenColumns = false;
    return format;
}

std::vector<Kind> kinds() {
    const std::string longText(2048, 'k');
    const auto none = [](int32_t) { return std::string(); };
    const auto n = [](int32_t r) { return std::to_string(r); };
    return {
        {"PlainNumbers",
         [n](int32_t r) {
             return valueCell("A" + n(r), "", n(r)) + valueCell("B" + n(r), "", n(r) + ".25") +
                    valueCell("C" + n(r), "", "-7");
         },
         none, "", CsvFormat(), "1,1.25,-7\n2,2.25,-7\n"},
        {"NumbersRenderedInFull",
         [n](int32_t r) {
             return valueCell("A" + n(r), "", "1.25E-3") +
                    valueCell("B" + n(r), "", "0.30000000000000004") +
                    valueCell("C" + n(r), "", "1.5e20");
         },
         none, "", CsvFormat(), "0.00125,0.3,150000000000000000000\n"},
        {"Booleans",
         [n](int32_t r) {
             return valueCell("A" + n(r), " t=\"b\"", "1") + valueCell("B" + n(r), " t=\"b\"", "0");
         },
         none, "", CsvFormat(), "TRUE,FALSE\n"},
        {"Errors", [n](int32_t r) { return valueCell("A" + n(r), " t=\"e\"", "#DIV/0!"); }, none,
         "", CsvFormat(), "#DIV/0!\n"},
        {"SharedStrings",
         [n](int32_t r) {
             return valueCell("A" + n(r), " t=\"s\"", std::to_string(r % 3)) +
                    valueCell("B" + n(r), " t=\"s\"", "1");
         },
         none, "", CsvFormat(), "shared one,shared one\nshared two,shared one\n"},
        {"IsoDates",
         [n](int32_t r) {
             return valueCell("A" + n(r), " s=\"1\"", "45000.25") +
                    valueCell("B" + n(r), " s=\"1\"", std::to_string(40000 + r));
         },
         none, "", CsvFormat(), "2023-03-15T06:00:00,2009-07-07\n2023-03-15T06:00:00,2009-07-08\n"},
        {"ShortInlineStrings",
         [n](int32_t r) { return inlineString("A" + n(r), "abc") + inlineString("B" + n(r), "z"); },
         none, "", CsvFormat(), "abc,z\n"},
        {"LongInlineStrings",
         [n, longText](int32_t r) {
             return inlineString("A" + n(r), longText) +
                    inlineString("B" + n(r), longText.substr(0, 512 + r % 1536));
         },
         none, "", CsvFormat(), longText + "," + longText.substr(0, 513) + "\n"},
        {"LongFormulaText",
         [n, longText](int32_t r) {
             return valueCell("A" + n(r), " t=\"str\"", longText.substr(0, 500)) +
                    valueCell("B" + n(r), " t=\"str\"", "r" + n(r));
         },
         none, "", CsvFormat(), longText.substr(0, 500) + ",r1\n"},
        {"TextNeedingQuotes",
         [n](int32_t r) {
             return inlineString("A" + n(r), "a,&quot;b&quot;\nc") +
                    inlineString("B" + n(r), "plain") + valueCell("C" + n(r), "", n(r));
         },
         none, "", withCrlf(), "\"a,\"\"b\"\"\r\nc\",plain,1\r\n", 2},
        {"PropagatedMergedRanges",
         [n](int32_t r) {
             const std::string row = n(r);
             if (r % 100 != 1) return valueCell("A" + row, "", row) + valueCell("E" + row, "", "5");
             // Every hundredth row writes B and E: where a quarter of the rows starts, corners
             // of ranges over the quarter, one of them in a hidden column.
             return valueCell("A" + row, "", row) + inlineString("B" + row, "merged, twice") +
                    valueCell("D" + row, "", "4") + inlineString("E" + row, "hidden corner");
         },
         [](int32_t rows) {
             std::string ranges;
             int32_t count = 0;
             for (int32_t first = 1; first <= rows && count < 4; first += rows / 4, ++count) {
                 const std::string from = std::to_string(first);
                 const std::string to = std::to_string(first + rows / 4 - 1);
                 ranges += "<mergeCell ref=\"B" + from + ":C" + to + "\"/><mergeCell ref=\"E" +
                           from + ":F" + to + "\"/>";
             }
             return "<mergeCells>" + ranges + "</mergeCells>";
         },
         "<cols><col min=\"5\" max=\"5\" hidden=\"1\"/></cols>", propagatingWithoutHiddenColumns(),
         "1,\"merged, twice\",\"merged, twice\",4,hidden corner\n"
         "2,\"merged, twice\",\"merged, twice\",,hidden corner\n"},
    };
}

std::string sheetPart(const Kind& kind, int32_t rows) {
    std::string data;
    for (int32_t r = 1; r <= rows; ++r)
        data += "<row r=\"" + std::to_string(r) + "\">" + kind.cells(r) + "</row>";
    return quernix::test::worksheetXml(data, kind.after(rows), kind.before);
}

class SheetConverterAllocations : public ::testing::TestWithParam<Kind> {
protected:
    static void SetUpTestSuite() {
        file_ = new quernix::test::TempFile(quernix::test::buildZip(quernix::test::minimalWorkbook(
            "", quernix::test::workbookRelationships({}),
            {{"xl/sharedStrings.xml", "<sst xmlns=\"" + kNamespace +
                                          "\"><si><t>shared zero</t></si><si><t>shared one</t>"
                                          "</si><si><t>shared two</t></si></sst>"},
             {"xl/styles.xml", "<styleSheet xmlns=\"" + kNamespace +
                                   "\"><cellXfs><xf/><xf numFmtId=\"14\"/></cellXfs>"
                                   "</styleSheet>"}})));
        package_ = new OpcPackage();
        package_->open(file_->path());
        strings_ = new SharedStringsStore(SharedStringsStore::Storage::AUTO);
        strings_->load(*package_);
        styles_ = new StylesRegistry();
        styles_->load(*package_);
    }
    static void TearDownTestSuite() {
        delete styles_;
        delete strings_;
        delete package_;
        delete file_;
    }

    // The allocations of one conversion of `rows` rows of the kind, after checking its text.
    static uint64_t allocationsConverting(const Kind& kind, int32_t rows) {
        const std::string part = sheetPart(kind, rows);
        SheetCsv sheet;
        uint64_t count = 0;
        {
            AllocationCounter counter;
            SheetConverter converter(kind.format, strings_, styles_, false);
            sheet = converter.convert(inPieces(part, 16384));
            count = counter.count();
        }
        EXPECT_EQ(sheet.errors, std::vector<std::string>());
        EXPECT_EQ(sheet.text.substr(0, kind.start.size()), kind.start);
        EXPECT_EQ(std::count(sheet.text.begin(), sheet.text.end(), '\n'),
                  rows * kind.lineFeedsPerRow);
        return count;
    }

    static quernix::test::TempFile* file_;
    static OpcPackage* package_;
    static SharedStringsStore* strings_;
    static StylesRegistry* styles_;
};

quernix::test::TempFile* SheetConverterAllocations::file_ = nullptr;
OpcPackage* SheetConverterAllocations::package_ = nullptr;
SharedStringsStore* SheetConverterAllocations::strings_ = nullptr;
StylesRegistry* SheetConverterAllocations::styles_ = nullptr;

// Converting twice the rows may cost only what more output takes (the text buffer doubles) and
// what the rows' first growth took: at most one allocation per thousand rows added. Setup costs
// (parser, writer, tables by column) are the same for both and cancel.
TEST_P(SheetConverterAllocations, AtMostOneAllocationPerThousandRows) {
    const Kind& kind = GetParam();
    const uint64_t forSingle = allocationsConverting(kind, kRows);
    const uint64_t forTwice = allocationsConverting(kind, 2 * kRows);
    ASSERT_GE(forTwice, forSingle);
    EXPECT_LE(forTwice - forSingle, static_cast<uint64_t>(kRows / 1000))
        << forSingle << " allocations for " << kRows << " rows, " << forTwice
        << " for twice as many";
}

INSTANTIATE_TEST_SUITE_P(CellKinds, SheetConverterAllocations, ::testing::ValuesIn(kinds()),
                         [](const ::testing::TestParamInfo<Kind>& kind) {
                             return kind.param.name;
                         });

}  // namespace
}  // namespace quernix::core
