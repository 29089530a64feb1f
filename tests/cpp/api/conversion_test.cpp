// The public operations end to end, on success and on every way they fail. Under the sanitizer
// build these double as leak checks: each failure leaves a different set of objects half built.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/api/operations.h"
#include "core/csv/csv_writer.h"
#include "support/zip_fixture.h"

namespace quernix {
namespace {

using quernix::test::buildZip;
using quernix::test::minimalWorkbook;
using quernix::test::TempFile;
using quernix::test::workbookRelationships;
using quernix::test::worksheetXml;
using quernix::test::ZipFixtureEntry;

// Constants in one source file are initialised from top to bottom, and kStyles and kStrings build
// on this one while the file's constants are set up, so it has to stay above them.
const std::string kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Two cell formats, which cells choose by position: no s attribute or s="0" gives number format 0,
// and s="1" gives format 14, a built-in date. This is what turns 45000 in B2 of kFirstSheet into
// 2023-03-15 instead of a plain number.
const std::string kStyles =
    "<styleSheet xmlns=\"" + kMainNs +
    "\"><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
// Three items at indexes 0 to 2. The second is split into two rich-text runs, which must come out
// joined as "beta"; the third holds a comma, so its field has to be quoted. severalSheets() picks
// items by row % 3, so the table must keep at least three.
const std::string kStrings = "<sst xmlns=\"" + kMainNs +
                             "\"><si><t>alpha</t></si><si><r><t>be</t></r><r><t>ta</t></r></si>"
                             "<si><t>with, comma</t></si></sst>";
// One cell of each kind the tests rely on. Row 1 has shared strings and leaves out C1, so a gap
// must become an empty field. Row 2 has a number, a date, a boolean and an inline string with a
// quote inside. Several tests cut this text in half and expect a fault at a fixed column, so a
// change to its length changes their messages too.
const std::string kFirstSheet = worksheetXml(
    "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
    "<c r=\"D1\" t=\"s\"><v>2</v></c></row>"
    "<row r=\"2\"><c r=\"A2\"><v>2.5</v></c><c r=\"B2\" s=\"1\"><v>45000</v></c>"
    "<c r=\"C2\" t=\"b\"><v>1</v></c><c r=\"D2\" t=\"inlineStr\"><is><t>in\"line</t></is></c>"
    "</row>");
// The text kFirstSheet converts to with default options. Row 1 is items 0, 1 and 2 with an empty
// field for the missing C1. In row 2 the quote inside in"line is doubled and the field wrapped in
// quotes.
const std::string kFirstCsv = "alpha,beta,,\"with, comma\"\n2.5,2023-03-15,TRUE,\"in\"\"line\"\n";

// A workbook with the sheets (name, worksheet XML), in order, the second one hidden.
std::vector<ZipFixtureEntry> book(const std::vector<std::pair<std::string, std::string>>& sheets,
                                  bool withStringsAndStyles = true) {
    // Sheet i gets the number i + 1 throughout: sheetId, relationship rId and part name. The
    // second of three sheets is therefore sheetId 2, rId2 and xl/worksheets/sheet2.xml. Names go
    // into the XML as they are, so a name with a quote, an ampersand or an angle bracket would
    // break the workbook part.
    std::string entries;
    std::vector<std::vector<std::string>> relationships;
    std::vector<quernix::test::Part> parts;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        entries += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n +
                   "\"" + (i == 1 ? " state=\"hidden\"" : "") + "/>";
        relationships.push_back({"rId" + n, "worksheet", "worksheets/sheet" + n + ".xml"});
        // Worksheets are added ahead of the styles and the strings, so that their positions in the
        // archive do not depend on withStringsAndStyles. Tests index the entries directly: the
        // first worksheet is entry 4, the fourth is entry 7.
        parts.push_back({"xl/worksheets/sheet" + n + ".xml", sheets[i].second});
    }
    if (withStringsAndStyles) {
        // The ids 90 and 91 keep clear of the sheets' own, which count up from rId1; a book of 90
        // sheets or more would clash with them.
        relationships.push_back({"rId90", "styles", "styles.xml"});
        relationships.push_back({"rId91", "sharedStrings", "sharedStrings.xml"});
        parts.push_back({"xl/styles.xml", kStyles});
        parts.push_back({"xl/sharedStrings.xml", kStrings});
    }
    return minimalWorkbook(entries, workbookRelationships(relationships), parts);
}

// Takes the entries by value, so a test can derive many damaged archives from one base. A name
// that matches nothing leaves the archive whole without complaint, and the test then sees no
// failure where it expected one.
std::vector<ZipFixtureEntry> without(std::vector<ZipFixtureEntry> entries,
                                     const std::string& name) {
    std::vector<ZipFixtureEntry> kept;
    for (ZipFixtureEntry& entry : entries)
        if (entry.name != name) kept.push_back(std::move(entry));
    return kept;
}

// Swaps the content of an entry and leaves its name, position and other fields alone. As in
// without(), an unknown name changes nothing and is not reported.
std::vector<ZipFixtureEntry> replaced(std::vector<ZipFixtureEntry> entries, const std::string& name,
                                      const std::string& content) {
    for (ZipFixtureEntry& entry : entries)
        if (entry.name == name) entry.content = content;
    return entries;
}

// Turns the outcome of a call into text, so one comparison checks both that it failed and how.
// Only std::runtime_error is caught: a failure of another type, such as std::invalid_argument,
// escapes and fails the test. The text returned on success matches none of the expected messages.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "<no failure>";
}

CsvOptions withStrings(CsvOptions::SharedStringsMode mode) {
    CsvOptions options;
    options.shared_strings_mode = mode;
    return options;
}

TEST(Conversion, EveryOperationConvertsInEveryStringStorageMode) {
    // The second sheet is the hidden one and has no rows, so its text is empty.
    TempFile file(buildZip(book({{"First", kFirstSheet}, {"Second", worksheetXml("")}})));
    for (auto mode : {CsvOptions::SharedStringsMode::AUTO, CsvOptions::SharedStringsMode::IN_MEMORY,
                      CsvOptions::SharedStringsMode::EXTERNAL}) {
        const CsvOptions options = withStrings(mode);
        EXPECT_EQ(readSheetToCsv(file.path(), int32_t{0}, options), kFirstCsv);
        EXPECT_EQ(readSpecificSheet(file.path(), "First", options), kFirstCsv);
        // "Second" is asked for twice and before "First", yet the result has two entries and
        // begins with "First": it is a map keyed and ordered by sheet name, in which a repeated
        // name has one entry.
        const auto both = readMultipleSheets(file.path(), {"Second", "First", "Second"}, options);
        ASSERT_EQ(both.size(), 2u);
        EXPECT_EQ(both.begin()->first, "First");
        EXPECT_EQ(both.at("First"), kFirstCsv);
        EXPECT_EQ(both.at("Second"), "");
    }
    EXPECT_EQ(readFirstSheetToCsv(file.path()), kFirstCsv);
    // The plain list counts the hidden sheet; the visible list below leaves it out.
    EXPECT_EQ(getSheetList(file.path()).size(), 2u);
    ASSERT_EQ(getVisibleSheets(file.path()).size(), 1u);
    EXPECT_EQ(getVisibleSheets(file.path())[0].name, "First");
}

TEST(Conversion, EveryOperationTakesTheRangeTheRowLimitAndTheLayout) {
    TempFile file(buildZip(book({{"First", kFirstSheet}, {"Second", kFirstSheet}})));
    const std::string& path = file.path();
    CsvOptions options;
    // Lower-case letters and dollar signs are accepted. The range takes columns B and C of rows 1
    // to 3, and the limit of two rows ends the output before row 3. B1 is "beta" and C1 is
    // missing, which gives "beta,"; row 2 gives the date and TRUE.
    options.cell_range = "$b$1:C3";
    options.layout = CsvOptions::Layout::GRID;
    options.max_rows = 2;
    const std::string expected = "beta,\n2023-03-15,TRUE\n";
    EXPECT_EQ(readSheetToCsv(path, int32_t{0}, options), expected);
    EXPECT_EQ(readSpecificSheet(path, "Second", options), expected);
    std::string written;
    writeSheetToCsv(path, std::string("First"), options,
                    [&](const char* data, std::size_t size) { written.append(data, size); });
    EXPECT_EQ(written, expected);
    for (unsigned jobs : {1u, 2u}) {
        std::map<std::size_t, std::string> texts;
        std::mutex mutex;
        readMultipleSheets(path, {"First", "Second"}, options, jobs,
                           [&](std::size_t index, CsvText&& text) {
                               // With two jobs the sheets may be handed over from different
                               // threads, so the map needs the lock. The index is the sheet's
                               // position in the names passed in, not in the workbook.
                               std::lock_guard<std::mutex> lock(mutex);
                               texts[index] = text.join();
                           });
        EXPECT_EQ(texts[0], expected) << jobs;
        EXPECT_EQ(texts[1], expected) << jobs;
    }
    EXPECT_EQ(readMultipleSheets(path, {"Second"}, options)["Second"], expected);
}

// The operations put their own prefix in front of the message and throw std::runtime_error, while
// checkCellRange throws the bare message as std::invalid_argument. failure() does not catch the
// second type, so a range error that escaped unwrapped would fail this test.
TEST(Conversion, ABadRangeFailsEveryOperationQuotingIt) {
    TempFile file(buildZip(book({{"First", kFirstSheet}})));
    const std::string& path = file.path();
    CsvOptions options;
    options.cell_range = "First!A1:B2";
    const std::string message =
        "Error reading XLSX file: Invalid cell range 'First!A1:B2': expected a form such as "
        "B3:F100, B3, B3:, 3:100 or B:F";
    EXPECT_EQ(failure([&] { readSheetToCsv(path, int32_t{0}, options); }), message);
    EXPECT_EQ(failure([&] { readMultipleSheets(path, {"First"}, options); }), message);
    EXPECT_EQ(
        failure([&] {
            writeMultipleSheets(path, {{"First", [](const char*, std::size_t) {}}}, options, 2);
        }),
        message);
    try {
        // A cell on the left with a bare column on the right mixes two forms and is refused,
        // although "B3:" and "B:F" are each valid alone.
        checkCellRange("B3:F");
        ADD_FAILURE() << "no failure";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(),
                     "Invalid cell range 'B3:F': expected a form such as B3:F100, B3, B3:, "
                     "3:100 or B:F");
    }
    // An empty string is accepted, so callers can pass the option's value on without testing
    // whether a range was set.
    EXPECT_NO_THROW(checkCellRange(""));
    EXPECT_NO_THROW(checkCellRange("$b$3:"));
}

TEST(Conversion, ArchiveAndPackageFailuresReachEveryOperation) {
    const std::string missing = "/no/such/dir/book.xlsx";
    TempFile notZip("this is not an archive");
    auto base = book({{"First", kFirstSheet}});
    auto encrypted = base;
    // The last value sets bit 0 of the entry's ZIP flags, which marks it as encrypted. The entry
    // is neither the workbook nor a sheet, yet it fails every operation, even listing the sheets.
    encrypted.push_back({"docProps/secret.xml", "x", false, std::nullopt, 1});
    auto lyingChecksum = base;
    lyingChecksum[4].crc = 1234;  // the worksheet
    // The index 4 above, and again for encryptedSheet below, rests on the order in which the
    // fixture lays out its entries. Without this check a change of order would damage some other
    // part, and the test would fail with a puzzling message.
    ASSERT_EQ(lyingChecksum[4].name, "xl/worksheets/sheet1.xml");
    struct Case {
        std::string path;
        std::string message;
    };
    // Each case below stores just a path and a message, so these objects are locals of the test
    // and stay alive until the loop has used their files.
    TempFile noTypes(buildZip(without(base, "[Content_Types].xml")));
    TempFile noPackageRels(buildZip(without(base, "_rels/.rels")));
    TempFile noWorkbookRels(buildZip(without(base, "xl/_rels/workbook.xml.rels")));
    TempFile noWorkbook(buildZip(without(base, "xl/workbook.xml")));
    // The text is 18 characters long and ends with both elements open, so the fault is placed just
    // past the end, at column 19.
    TempFile brokenWorkbook(buildZip(replaced(base, "xl/workbook.xml", "<workbook><sheets>")));
    // The target is still the right workbook part; only the relationship's type is foreign. The
    // workbook must be found by type, so this package counts as having none.
    TempFile noOfficeDocument(buildZip(replaced(
        base, "_rels/.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"urn:other\" Target=\"xl/workbook.xml\"/>"
        "</Relationships>")));
    TempFile encryptedEntry(buildZip(encrypted));
    const std::vector<Case> cases = {
        {missing, "XLSX parsing error: ZIP file does not exist: " + missing},
        {notZip.path(), "XLSX parsing error: Failed to open ZIP file: " + notZip.path()},
        {noTypes.path(), "XLSX parsing error: Missing [Content_Types].xml in OPC package"},
        {noPackageRels.path(), "XLSX parsing error: Missing _rels/.rels in OPC package"},
        {noWorkbookRels.path(),
         "XLSX parsing error: Missing workbook relationships file: xl/_rels/workbook.xml.rels"},
        {noWorkbook.path(), "XLSX parsing error: ZIP entry not found: xl/workbook.xml"},
        {brokenWorkbook.path(),
         "XLSX parsing error: Error parsing workbook.xml (line 1, column 19)"},
        {noOfficeDocument.path(),
         "XLSX parsing error: Workbook not found in OPC package relationships"},
        {encryptedEntry.path(),
         "XLSX parsing error: Encrypted ZIP entries are not supported: docProps/secret.xml"},
    };
    // No case may fail for want of a sheet, which would hide the package's own error: index -1
    // asks for the first sheet, and the empty list of names asks for none. Even with no names the
    // call has to open the package and report its failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(failure([&] { readSheetToCsv(c.path, int32_t{-1}, CsvOptions()); }), c.message);
        EXPECT_EQ(failure([&] { readMultipleSheets(c.path, {}, CsvOptions()); }), c.message);
        EXPECT_EQ(failure([&] { getSheetList(c.path); }), c.message);
        EXPECT_EQ(failure([&] { getVisibleSheets(c.path); }), c.message);
    }

    // Damage inside the worksheet entry shows only when the sheet is read.
    TempFile damaged(buildZip(lyingChecksum));
    // The checksum is not looked at while listing, so the damaged book still shows its one sheet.
    EXPECT_EQ(getSheetList(damaged.path()).size(), 1u);
    EXPECT_EQ(failure([&] { readFirstSheetToCsv(damaged.path()); }),
              "XLSX parsing error: Failed to read ZIP entry: xl/worksheets/sheet1.xml");
    // The workbook and its relationships still name the sheet, so selecting it succeeds and the
    // failure comes from opening its part.
    TempFile noWorksheet(buildZip(without(base, "xl/worksheets/sheet1.xml")));
    EXPECT_EQ(failure([&] { readSpecificSheet(noWorksheet.path(), "First", CsvOptions()); }),
              "XLSX parsing error: ZIP entry not found: xl/worksheets/sheet1.xml");
    auto encryptedSheet = base;
    encryptedSheet[4].flags = 1;
    TempFile encryptedWorksheet(buildZip(encryptedSheet));
    EXPECT_EQ(failure([&] { readFirstSheetToCsv(encryptedWorksheet.path()); }),
              "XLSX parsing error: Encrypted ZIP entries are not supported: "
              "xl/worksheets/sheet1.xml");
}

TEST(Conversion, SelectionFailures) {
    // Two sheets make 0 and 1 the valid indexes. The calls below try 2, just past the end, and -2,
    // just below the -1 that stands for the first sheet.
    TempFile file(buildZip(book({{"First", kFirstSheet}, {"Second", worksheetXml("")}})));
    TempFile empty(buildZip(book({})));
    const std::string& path = file.path();
    EXPECT_EQ(failure([&] { readSheetToCsv(path, int32_t{2}, CsvOptions()); }),
              "Error reading XLSX file: Sheet index out of range: 2");
    EXPECT_EQ(failure([&] { readSheetToCsv(path, int32_t{-2}, CsvOptions()); }),
              "Error reading XLSX file: Sheet index out of range: -2");
    // Asking for the first sheet is the same as index -1, which is why the message shows -1 for a
    // workbook with no sheets.
    EXPECT_EQ(failure([&] { readFirstSheetToCsv(empty.path()); }),
              "Error reading XLSX file: Sheet index out of range: -1");
    // Names are matched with their case, so "first" does not find "First".
    EXPECT_EQ(failure([&] { readSpecificSheet(path, "first", CsvOptions()); }),
              "Error reading XLSX file: Sheet not found: first");
    EXPECT_EQ(failure([&] {
                  readMultipleSheets(path, {"First", "Third"}, CsvOptions());
              }),
              "Error reading XLSX file: Sheet not found: Third");
    // The hidden sheet is selectable.
    EXPECT_EQ(readSheetToCsv(path, int32_t{1}, CsvOptions()), "");
}

TEST(Conversion, WorksheetProblemsFailWithOneSummary) {
    // Half of the worksheet, cut off with elements still open. The column in the messages below
    // follows from where this cut falls.
    const std::string truncated = kFirstSheet.substr(0, kFirstSheet.size() / 2);
    TempFile file(buildZip(book({{"Good", kFirstSheet}, {"Empty", ""}, {"Cut", truncated}})));
    const std::string& path = file.path();
    const CsvOptions options;
    EXPECT_EQ(failure([&] { readSpecificSheet(path, "Empty", options); }),
              "Error reading XLSX file: Sheet parsing errors: Empty worksheet data");
    EXPECT_EQ(failure([&] { readSpecificSheet(path, "Cut", options); }),
              "Error reading XLSX file: Sheet parsing errors: Worksheet parsing error: "
              "XML parsing error in worksheet (line 1, column 202)");
    // When several sheets are read the message also names the one that failed; for a single sheet,
    // as above, it does not.
    EXPECT_EQ(failure([&] {
                  readMultipleSheets(path, {"Good", "Empty"}, options);
              }),
              "Error reading XLSX file: Sheet parsing errors for 'Empty': Empty worksheet data");
    // Both "Cut" and "Empty" would fail. "Empty" comes first in the workbook, but "Cut" comes
    // first in the request, and the order of the request decides.
    EXPECT_EQ(failure([&] {
                  readMultipleSheets(path, {"Good", "Cut", "Empty"}, options);
              }),
              "Error reading XLSX file: Sheet parsing errors for 'Cut': Worksheet parsing error: "
              "XML parsing error in worksheet (line 1, column 202)");
}

// A workbook of several sheets, some large enough to be read in many pieces.
// Sheets S0 to S4 of 0, 1, 2, 3 and 4 times `rowsPerStep` rows, and Cut, a damaged one.
std::vector<ZipFixtureEntry> severalSheets(int rowsPerStep = 2000) {
    // With the default of 2000, S4 has 8000 rows and S0 none. S1 is second and so hidden, which
    // does not stop the tests from selecting it by name. Each row has a number, an inline string
    // that needs quoting and a shared string.
    std::vector<std::pair<std::string, std::string>> sheets;
    for (int sheet = 0; sheet < 5; ++sheet) {
        std::string rows;
        for (int row = 1; row <= rowsPerStep * sheet; ++row) {
            // Cells carry no reference, so their columns follow from their order. Row 4 of S2
            // holds 4 * 2, "r4, s" and item 4 % 3 = 1, and reads 8,"r4, s",beta as CSV.
            rows += "<row r=\"" + std::to_string(row) + "\"><c><v>" + std::to_string(row * sheet) +
                    "</v></c><c t=\"inlineStr\"><is><t>r" + std::to_string(row) +
                    ", s</t></is></c><c t=\"s\"><v>" + std::to_string(row % 3) + "</v></c></row>";
        }
        sheets.push_back({"S" + std::to_string(sheet), worksheetXml(rows)});
    }
    sheets.push_back({"Cut", kFirstSheet.substr(0, kFirstSheet.size() / 2)});
    return book(sheets);
}

// Collects each sheet's output, and checks that one output is never called by two threads at
// once (outputs of different sheets may be).
struct Outputs {
    // There is one flag for each output, all starting out false. The callbacks keep a pointer to
    // this object, so it must not be moved and has to outlive the call that uses its sheets.
    explicit Outputs(const std::vector<std::string>& names) : busy(names.size()) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            sheets.push_back({name, [this, name, i](const char* data, std::size_t size) {
                                  // exchange returns the value from before, so true means another
                                  // thread is still inside this same output. The flag is taken
                                  // before the lock, since behind the lock two calls could never
                                  // be seen to overlap.
                                  ASSERT_FALSE(busy[i].exchange(true));
                                  {
                                      // Outputs of different sheets may run at the same moment and
                                      // they share one map, where a first piece inserts a new
                                      // entry.
                                      std::lock_guard<std::mutex> lock(mutex);
                                      texts[name].append(data, size);
                                  }
                                  // Cleared after the lock has been released, as the last step, so
                                  // the flag covers the whole of the call.
                                  busy[i] = false;
                              }});
        }
    }
    std::vector<SheetOutput> sheets;
    // A name appears here with the first call of its output, so an empty map shows that no output
    // was called at all.
    std::map<std::string, std::string> texts;
    std::mutex mutex;
    std::deque<std::atomic<bool>> busy;
};

TEST(Conversion, WritingGivesTheTextOfReadingWhateverTheJobs) {
    TempFile file(buildZip(severalSheets()));
    // Neither the workbook's order nor the order of size, with the largest sheet first. With
    // several jobs small sheets can finish before S4, so a result filed by completion instead of
    // position would show up.
    const std::vector<std::string> names = {"S4", "S0", "S2", "S1", "S3"};
    CsvOptions options;
    // CRLF line ends and a byte order mark add bytes beyond the cells' text; the returned counts
    // must include them to equal the size of what was written.
    options.newline = CsvOptions::Newline::CRLF;
    options.include_bom = true;
    const auto read = readMultipleSheets(file.path(), names, options);
    for (const std::string& name : names) {
        std::string text;
        const uint64_t written =
            writeSheetToCsv(file.path(), name, options,
                            [&](const char* data, std::size_t size) { text.append(data, size); });
        EXPECT_EQ(text, read.at(name)) << name;
        EXPECT_EQ(written, text.size()) << name;
    }
    // Every number of jobs must give identical texts and counts: zero, one, fewer than the five
    // sheets, and more than there are sheets.
    for (const unsigned jobs : {0u, 1u, 2u, 3u, 8u}) {
        Outputs outputs(names);
        const std::vector<uint64_t> written =
            writeMultipleSheets(file.path(), outputs.sheets, options, jobs);
        ASSERT_EQ(written.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(outputs.texts[names[i]], read.at(names[i])) << jobs << names[i];
            // The counts come back by position in the request, so written[1] belongs to S0.
            EXPECT_EQ(written[i], read.at(names[i]).size()) << jobs << names[i];
        }
        std::map<std::string, std::string> handed;
        std::mutex mutex;
        readMultipleSheets(file.path(), names, options, jobs,
                           [&](std::size_t index, CsvText&& text) {
                               std::lock_guard<std::mutex> lock(mutex);
                               handed[names[index]] = text.join();
                           });
        // Comparing whole maps also catches a sheet that was not handed over, which a check of
        // each received text would miss.
        EXPECT_EQ(handed, read) << jobs;
    }
}

// A workbook reached by an open file (from its position) or read from a stream converts as from
// its path: the threads of a call each open their own handle on the one source.
TEST(Conversion, EveryWorkbookSourceGivesWhatThePathGives) {
    const std::string bytes = buildZip(severalSheets());
    const std::string prefix = "not part of the workbook";
    TempFile file(bytes);
    TempFile prefixed(prefix + bytes);
    const int fd = ::open(prefixed.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The workbook starts 24 bytes into the file, after the prefix, and the source is given that
    // position. Offsets inside the archive must then count from there and not from the start of
    // the file.
    const WorkbookSource fromFile = WorkbookSource::fromDescriptor(fd, prefix.size(), "<stream>");
    ::close(fd);  // the source keeps a duplicate
    // The stream comes in pieces of 1000 bytes with a shorter last one, so the archive's
    // structures are split at arbitrary places.
    const WorkbookSource fromStream = WorkbookSource::fromStream(
        [&](const core::ChunkSink& sink) {
            for (std::size_t at = 0; at < bytes.size(); at += 1000)
                sink(bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at));
        },
        "<stream>");
    const std::vector<std::string> names = {"S4", "S0", "S2", "S1", "S3"};
    const auto expected = readMultipleSheets(file.path(), names, CsvOptions());
    for (const WorkbookSource* source : {&fromFile, &fromStream}) {
        EXPECT_EQ(getSheetList(*source).size(), getSheetList(file.path()).size());
        EXPECT_EQ(readSheetToCsv(*source, int32_t{2}, CsvOptions()),
                  readSheetToCsv(file.path(), int32_t{2}, CsvOptions()));
        // With three jobs the threads read from the same source at the same time, so a read
        // position shared between them would mix up the sheets' data.
        for (const unsigned jobs : {1u, 3u}) {
            std::map<std::string, std::string> handed;
            std::mutex mutex;
            readMultipleSheets(*source, names, CsvOptions(), jobs,
                               [&](std::size_t index, CsvText&& text) {
                                   std::lock_guard<std::mutex> lock(mutex);
                                   handed[names[index]] = text.join();
                               });
            EXPECT_EQ(handed, expected) << jobs;
        }
    }
    const WorkbookSource notAWorkbook = WorkbookSource::fromStream(
        [](const core::ChunkSink& sink) {
            // These bytes open with the signature of a ZIP entry, but no archive directory
            // follows, so the source must be refused when opened. The name given to the source
            // takes the place of a path in the message.
            const std::string head("PK\x03\x04 and no more");
            sink(head.data(), head.size());
        },
        "<stream>");
    EXPECT_EQ(failure([&] { getSheetList(notAWorkbook); }),
              "XLSX parsing error: Failed to open ZIP file: <stream>");
}

TEST(Conversion, TheFirstFailingSheetInOrderFailsTheCallWhateverTheJobs) {
    TempFile file(buildZip(severalSheets()));
    const std::string cut =
        "Error reading XLSX file: Sheet parsing errors for 'Cut': Worksheet parsing error: "
        "XML parsing error in worksheet (line 1, column 202)";
    struct Case {
        std::vector<std::string> names;
        std::string message;
    };
    // In the third case "Nope" could be known to be missing before any sheet is read, while the
    // damage in "Cut" shows only during conversion. "Cut" is still the one reported because it
    // comes earlier, so a missing name must wait for the sheets ahead of it.
    const std::vector<Case> cases = {
        {{"S4", "Cut", "S3"}, cut},
        {{"S1", "S2", "Nope", "Cut"}, "Error reading XLSX file: Sheet not found: Nope"},
        {{"S4", "Cut", "Nope"}, cut},
        {{"Nope", "S4"}, "Error reading XLSX file: Sheet not found: Nope"},
    };
    for (const Case& c : cases) {
        for (const unsigned jobs : {1u, 2u, 4u}) {
            SCOPED_TRACE(c.names.front() + " jobs " + std::to_string(jobs));
            // Made anew for each run, because sheets ahead of the failing one may already have
            // written text.
            Outputs outputs(c.names);
            EXPECT_EQ(failure([&] {
                          writeMultipleSheets(file.path(), outputs.sheets, CsvOptions(), jobs);
                      }),
                      c.message);
            EXPECT_EQ(failure([&] {
                          readMultipleSheets(file.path(), c.names, CsvOptions(), jobs,
                                             [](std::size_t, CsvText&&) {});
                      }),
                      c.message);
        }
    }
}

// With more than one thread, the table is read while the sheets convert. Its failure is still
// the call's, before a missing or damaged sheet's, and no output receives a byte of a sheet that
// rendered its rows from the strings read before the damage.
TEST(Conversion, AFailingTableFailsTheCallBeforeAnySheetWhateverTheJobs) {
    std::string table = "<sst xmlns=\"" + kMainNs + "\">";
    // The sheets use items 0 to 2 alone, so with a second thread their rows could be rendered long
    // before the reader reaches the bad item at the end.
    for (int i = 0; i < 2000; ++i) table += "<si><t>s" + std::to_string(i) + "</t></si>";
    // C3 opens a two-byte UTF-8 sequence and must be followed by a byte from 80 to BF. 28 is an
    // opening parenthesis, so the part cannot be decoded.
    table += "<si><t>\xC3\x28</t></si></sst>";
    TempFile file(buildZip(replaced(severalSheets(), "xl/sharedStrings.xml", table)));
    const std::string message = "XLSX parsing error: Encoding error in part: xl/sharedStrings.xml";
    // The last three calls also hold a missing or a damaged sheet, in first or second place, and
    // the table's error must come ahead of both.
    const std::vector<std::vector<std::string>> calls = {
        {"S4", "S1"}, {"S1", "Nope"}, {"Nope", "S4"}, {"Cut", "S2"}};
    for (const unsigned jobs : {1u, 2u, 4u}) {
        for (const std::vector<std::string>& names : calls) {
            SCOPED_TRACE(names.front() + " jobs " + std::to_string(jobs));
            Outputs outputs(names);
            EXPECT_EQ(failure([&] {
                          writeMultipleSheets(file.path(), outputs.sheets, CsvOptions(), jobs);
                      }),
                      message);
            EXPECT_TRUE(outputs.texts.empty());
            std::size_t handed = 0;
            EXPECT_EQ(failure([&] {
                          readMultipleSheets(file.path(), names, CsvOptions(), jobs,
                                             [&](std::size_t, CsvText&&) { ++handed; });
                      }),
                      message);
            // Counts calls and not bytes: not even an empty text may be handed over.
            EXPECT_EQ(handed, 0u);
            EXPECT_EQ(
                failure([&] { readSpecificSheet(file.path(), names.front(), CsvOptions(), jobs); }),
                message);
            std::string text;
            EXPECT_EQ(failure([&] {
                          writeSheetToCsv(
                              file.path(), names.front(), CsvOptions(),
                              [&](const char* data, std::size_t size) { text.append(data, size); },
                              {}, jobs);
                      }),
                      message);
            EXPECT_EQ(text, "");
        }
    }
}

TEST(Conversion, ProgressCountsCompressedWorksheetBytesAndEndsAtTheTotal) {
    const auto entries = severalSheets();
    TempFile file(buildZip(entries));
    // Propagating merged cells takes a second pass over each worksheet, so the expected total
    // doubles.
    for (const bool propagate : {false, true}) {
        for (const unsigned jobs : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(propagate) + " jobs " + std::to_string(jobs));
            CsvOptions options;
            if (propagate) options.merged_handling = CsvOptions::MergedHandling::PROPAGATE;
            std::vector<std::pair<uint64_t, uint64_t>> calls;
            std::atomic<bool> busy{false};
            const ProgressReport progress = [&](uint64_t done, uint64_t total) {
                // Reports must not overlap, even with two jobs. The vector below has no lock of
                // its own and depends on that.
                ASSERT_FALSE(busy.exchange(true));
                calls.push_back({done, total});
                busy = false;
            };
            Outputs outputs({"S3", "S4"});
            writeMultipleSheets(file.path(), outputs.sheets, options, jobs, progress);
            ASSERT_FALSE(calls.empty());
            // The two sheets' compressed data: an archive of just them, less its headers.
            ASSERT_EQ(entries[7].name, "xl/worksheets/sheet4.xml");
            ASSERT_EQ(entries[8].name, "xl/worksheets/sheet5.xml");
            const uint64_t archive = buildZip({entries[7], entries[8]}).size();
            const uint64_t passes = propagate ? 2 : 1;
            const uint64_t total = calls.back().second;
            // The total must lie below the size of a two-entry archive, and by less than 400 bytes
            // for each pass. Headers for two 24-character names take about 270 bytes: two local
            // ones of 54, two directory records of 70 and an end record of 22.
            EXPECT_LT(total, passes * archive);
            EXPECT_GT(total, passes * (archive - 400));
            EXPECT_EQ(calls.back().first, total);
            // Progress may repeat a value but not go back, and the total has to be known from the
            // first report on.
            for (std::size_t i = 1; i < calls.size(); ++i) {
                EXPECT_LE(calls[i - 1].first, calls[i].first);
                EXPECT_EQ(calls[i].second, total);
            }
        }
    }
}

TEST(Conversion, ACallbackThatStopsEndsTheCallWithItsOwnException) {
    TempFile file(buildZip(severalSheets()));
    // Catches just ConversionStopped, so a stop that had been turned into one of the prefixed
    // runtime errors would not count as one.
    const auto stops = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const ConversionStopped&) {
            return true;
        }
        return false;
    };
    const CsvOutput full = [](const char*, std::size_t) { throw ConversionStopped{}; };
    EXPECT_TRUE(stops([&] { writeSheetToCsv(file.path(), "S4", CsvOptions(), full); }));
    for (const unsigned jobs : {1u, 2u}) {
        Outputs outputs({"S4", "S3", "S2"});
        // Only the middle sheet's output stops. With two jobs other sheets may be converting at
        // that moment, and the call must wind them up and still pass on this exception.
        outputs.sheets[1].output = full;
        EXPECT_TRUE(stops([&] {
            writeMultipleSheets(file.path(), outputs.sheets, CsvOptions(), jobs);
        })) << jobs;
        // Once the progress report has stopped the call, it is not called again.
        int reports = 0;
        Outputs fine({"S4", "S3", "S2"});
        EXPECT_TRUE(stops([&] {
            writeMultipleSheets(file.path(), fine.sheets, CsvOptions(), jobs,
                                [&](uint64_t, uint64_t) {
                                    ++reports;
                                    throw ConversionStopped{};
                                });
        })) << jobs;
        EXPECT_EQ(reports, 1) << jobs;
    }
}

// Points the temporary directory somewhere else for the test's lifetime.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(const std::string& directory) {
        // The old value is copied at once, because the pointer from getenv may no longer be valid
        // after setenv. With no old value old_ stays empty, and the destructor then removes the
        // variable. The environment belongs to the whole process, so every conversion during this
        // object's lifetime sees the new directory.
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        setenv("TMPDIR", directory.c_str(), 1);
    }
    ~TemporaryDirectory() {
        if (old_.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", old_.c_str(), 1);
        }
    }

private:
    std::string old_;
};

TEST(Conversion, TheCallersInterruptStopsEveryThreadOfTheCall) {
    // Sheets that take far longer than the waiting caller's polls, however fast the machine.
    TempFile file(buildZip(severalSheets(25000)));
    const std::vector<std::string> names = {"S4", "S3", "S2", "S1"};
    // The reference result is made before any InterruptScope exists.
    const std::map<std::string, std::string> expected =
        readMultipleSheets(file.path(), names, CsvOptions());
    for (const unsigned jobs : {1u, 2u}) {
        // A check that lets the call go on changes nothing.
        int checks = 0;
        std::map<std::string, std::string> texts;
        std::mutex textsMutex;  // sheets finish on the threads that converted them
        {
            // An interval of zero lets the check run at every opportunity. The block ends the
            // scope before the results are compared.
            const InterruptScope scope([&] { ++checks; }, std::chrono::milliseconds{0});
            readMultipleSheets(file.path(), names, CsvOptions(), jobs,
                               [&](std::size_t index, CsvText&& text) {
                                   const std::lock_guard<std::mutex> lock(textsMutex);
                                   texts[names[index]] = text.join();
                               });
        }
        EXPECT_EQ(texts, expected) << jobs;
        EXPECT_GT(checks, 0) << jobs;
        // One that stops it two pieces into the first sheet ends the call: the sheets not yet
        // started never start (with one thread, none is finished), and the check is not asked
        // again.
        int calls = 0;
        std::atomic<std::size_t> finished{0};
        bool stopped = false;
        {
            const InterruptScope scope(
                [&] {
                    // The first check passes and the second stops the call, so the count must stay
                    // at exactly 2 afterwards.
                    if (++calls == 2) throw ConversionStopped{};
                },
                std::chrono::milliseconds{0});
            try {
                readMultipleSheets(file.path(), names, CsvOptions(), jobs,
                                   [&](std::size_t, CsvText&&) { ++finished; });
            } catch (const ConversionStopped&) {
                stopped = true;
            }
        }
        EXPECT_TRUE(stopped) << jobs;
        EXPECT_EQ(calls, 2) << jobs;
        // With one job the stop falls inside the first sheet, so none may be finished. With two,
        // some sheets may get through, but fewer than all four.
        EXPECT_LT(finished.load(), jobs == 1 ? 1u : names.size()) << jobs;
    }
}

TEST(Conversion, SharedStringFailuresInTheExternalStore) {
    const CsvOptions external = withStrings(CsvOptions::SharedStringsMode::EXTERNAL);
    // Entity a is 10 characters and each of b to g repeats the one before it ten times, so g
    // expands to 10 million. Eight uses of g make 80 million characters out of a part of a few
    // hundred bytes.
    auto bomb = replaced(book({{"First", kFirstSheet}}), "xl/sharedStrings.xml",
                         "<!DOCTYPE sst [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;"
                         "&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                         "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;"
                         "&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
                         "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]><sst xmlns=\"" +
                             kMainNs + "\"><si><t>&g;&g;&g;&g;&g;&g;&g;&g;</t></si></sst>");
    TempFile bombFile(buildZip(bomb));
    EXPECT_EQ(failure([&] { readSheetToCsv(bombFile.path(), int32_t{0}, external); }),
              "XLSX parsing error: Entity expansion refused (an entity bomb) in shared strings "
              "part: xl/sharedStrings.xml");

    // A table cut off in its second item keeps the first, from the file as from memory.
    auto cut = replaced(book({{"First", kFirstSheet}}), "xl/sharedStrings.xml",
                        kStrings.substr(0, kStrings.find("<r><t>ta")));
    TempFile cutFile(buildZip(cut));
    EXPECT_EQ(readSheetToCsv(cutFile.path(), int32_t{0}, external),
              "alpha,be,,\n2.5,2023-03-15,TRUE,\"in\"\"line\"\n");

    // No temporary file can be made in /proc, not even by root.
    TempFile file(buildZip(book({{"First", kFirstSheet}})));
    // Set after the workbook has been written, and in force to the end of the test. Both external
    // reads must fail for want of a temporary file, while the in-memory read of the same workbook
    // must work.
    TemporaryDirectory unwritable("/proc");
    EXPECT_EQ(failure([&] { readSheetToCsv(file.path(), int32_t{0}, external); }),
              "XLSX parsing error: Failed to create temporary file for shared strings storage");
    EXPECT_EQ(failure([&] { readMultipleSheets(file.path(), {"First"}, external); }),
              "XLSX parsing error: Failed to create temporary file for shared strings storage");
    EXPECT_EQ(readSheetToCsv(file.path(), int32_t{0},
                             withStrings(CsvOptions::SharedStringsMode::IN_MEMORY)),
              kFirstCsv);
}

TEST(Conversion, OutputBeyondTheWorksheetsContentFailsTheCall) {
    CsvOptions propagate;
    propagate.merged_handling = CsvOptions::MergedHandling::PROPAGATE;
    // Every row repeats the 1000-byte corner in all 16384 columns: 16 MB per row.
    auto sheet = [](int rows) {
        std::string data = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" +
                           std::string(1000, 'v') + "</t></is></c></row>";
        // The merge spans all 1048576 rows, but output is made just for the rows the sheet lists,
        // so these empty row elements decide how much text there is. Each costs a few bytes of
        // input and yields about 16 MB.
        for (int r = 2; r <= rows; ++r) data += "<row r=\"" + std::to_string(r) + "\"/>";
        return worksheetXml(data, "<mergeCells><mergeCell ref=\"A1:XFD1048576\"/></mergeCells>");
    };
    // The sheets use inline strings alone, so the book goes without styles and shared strings.
    TempFile file(buildZip(book({{"Three", sheet(3)}, {"Many", sheet(100)}}, false)));
    const std::string message =
        "Worksheet parsing error: CSV output too large for the worksheet's content";
    EXPECT_EQ(failure([&] { readSpecificSheet(file.path(), "Many", propagate); }),
              "Error reading XLSX file: Sheet parsing errors: " + message);
    // Three rows stay below the limit on their own. The sheets of one call share the floor, so
    // asking for the same sheet again under another name does not renew it: each half is too
    // small, and the first sheet in order is the one that fails, however many run at once.
    EXPECT_EQ(readSpecificSheet(file.path(), "Three", propagate).size(), 3u * 16384 * 1001);
    auto aliases = book({{"Three", sheet(3)}}, false);
    // Both names lead to rId1 and so to one worksheet part. It passes when converted once, as
    // shown above, so the failure below comes from asking for it twice.
    aliases = replaced(aliases, "xl/workbook.xml",
                       "<workbook xmlns=\"" + kMainNs +
                           "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                           "relationships\"><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
                           "<sheet name=\"B\" sheetId=\"2\" r:id=\"rId1\"/></sheets></workbook>");
    TempFile aliased(buildZip(aliases));
    const std::string expected =
        "Error reading XLSX file: Sheet parsing errors for 'A': " + message;
    EXPECT_EQ(failure([&] {
                  readMultipleSheets(aliased.path(), {"A", "B"}, propagate);
              }),
              expected);
    // Throws the text away, so the failure must come from the limit on the output and not from a
    // receiver that refuses it.
    const CsvOutput discard = [](const char*, std::size_t) {};
    for (const unsigned jobs : {1u, 2u}) {
        EXPECT_EQ(failure([&] {
                      writeMultipleSheets(aliased.path(), {{"A", discard}, {"B", discard}},
                                          propagate, jobs);
                  }),
                  expected)
            << jobs;
    }
}

}  // namespace
}  // namespace quernix
