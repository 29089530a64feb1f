// The benchmark's stage timer: the CPU time plumtab spends on one sheet on one converting thread,
// split into inflating, scanning and parsing, and rendering and writing. bench/setup.sh builds it
// against the core's static libraries; bench/run.py runs it on the numeric and text shapes.
//
//     plumtab-stages XLSX SHEET REPEATS
//
// Each repeat times three runs, each from a fresh open of the file, and prints them as one line
// of JSON; a stage costs the difference between a run and the one before it:
//   inflate: the worksheet and shared-strings parts inflated and dropped;
//   parse:   the same, plus loading the styles and shared strings and parsing the worksheet into
//            rows that are dropped;
//   convert: the whole conversion into CSV text through core::SheetConverter.
// CPU time is the process's (CLOCK_PROCESS_CPUTIME_ID), so the archive's read-ahead thread, which
// inflates while the caller parses, is counted as in a real conversion.

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "core/api/conversion_settings.h"
#include "core/api/csv_options.h"
#include "core/csv/sheet_converter.h"
#include "core/package/opc_package.h"
#include "core/sharedstrings/shared_strings_store.h"
#include "core/styles/styles_registry.h"
#include "core/util/xlsx_error.h"
#include "core/workbook/workbook.h"
#include "core/worksheet/sheet_row_handler.h"
#include "core/worksheet/worksheet_parser.h"

namespace {

using namespace quernix;

struct Times {
    double cpu = 0;
    double wall = 0;
};

double seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <typename Run>
Times timed(Run run) {
    const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double wall = seconds(CLOCK_MONOTONIC);
    run();
    return {seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu, seconds(CLOCK_MONOTONIC) - wall};
}

CsvOptions benchOptions() {
    // As in bench/runners.py: the largest shapes pass the default archive limits.
    CsvOptions options;
    options.max_entry_size = uint64_t{1} << 34;
    options.max_total_uncompressed = uint64_t{1} << 36;
    return options;
}

// An open workbook and the names of the parts a conversion of `sheet` reads.
struct Book {
    Book(const std::string& path, const std::string& sheet, const CsvOptions& options)
        : package(detail::zipLimitsOf(options)), workbook(package) {
        package.open(path);
        workbook.open();
        const auto info = workbook.findSheet(sheet);
        if (!info) throw std::runtime_error("no sheet named " + sheet);
        worksheet = workbook.worksheetPath(*info);
        stringsPart = partOr("sharedStrings", "xl/sharedStrings.xml");
        stylesPart = partOr("styles", "xl/styles.xml");
    }

    std::string partOr(const char* type, const char* fallback) {
        const auto related = workbook.relatedPart(type);
        return related && package.hasPart(*related) ? *related : fallback;
    }

    core::OpcPackage package;
    core::Workbook workbook;
    std::string worksheet;
    std::string stringsPart;
    std::string stylesPart;
};

// The tables a conversion loads before the worksheet, loaded as the conversion loads them.
struct Tables {
    Tables(Book& book, const CsvOptions& options) : strings(detail::stringStorageOf(options)) {
        try {
            styles.load(book.package, book.stylesPart);
        } catch (const core::XlsxError&) {
            // A conversion goes on without styles, and so does the timing.
        }
        strings.load(book.package, book.stringsPart);
    }

    core::StylesRegistry styles;
    core::SharedStringsStore strings;
};

class DropRows : public core::SheetRowHandler {
public:
    void onRow(const core::RowData&) override {}
    void onSheetLayout(const core::SheetLayout&) override {}
};

uint64_t inflateOnly(const std::string& path, const std::string& sheet, const CsvOptions& options) {
    Book book(path, sheet, options);
    uint64_t bytes = 0;
    const core::ChunkSink drop = [&](const char*, std::size_t size) {
        bytes += size;
        return true;
    };
    book.package.streamPart(book.worksheet, drop);
    if (book.package.hasPart(book.stringsPart)) book.package.streamPart(book.stringsPart, drop);
    return bytes;
}

void parseOnly(const std::string& path, const std::string& sheet, const CsvOptions& options) {
    Book book(path, sheet, options);
    Tables tables(book, options);
    DropRows rows;
    core::WorksheetParser parser(rows);
    book.package.streamPart(book.worksheet, [&](const char* data, std::size_t size) {
        return parser.feed(data, size);
    });
    parser.finish();
}

uint64_t convert(const std::string& path, const std::string& sheet, const CsvOptions& options) {
    Book book(path, sheet, options);
    Tables tables(book, options);
    core::SheetConverter converter(detail::csvFormatOf(options), &tables.strings, &tables.styles,
                                   book.workbook.isDate1904());
    const core::SheetCsv csv = converter.convert(
        [&](const core::ChunkSink& sink) { book.package.streamPart(book.worksheet, sink); });
    if (!csv.errors.empty()) throw std::runtime_error(csv.errors.front());
    return csv.bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s XLSX SHEET REPEATS\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const std::string sheet = argv[2];
    const int repeats = std::atoi(argv[3]);
    const CsvOptions options = benchOptions();
    try {
        for (int i = 0; i < repeats; ++i) {
            uint64_t xmlBytes = 0;
            uint64_t csvBytes = 0;
            const Times inflate = timed([&] { xmlBytes = inflateOnly(path, sheet, options); });
            const Times parse = timed([&] { parseOnly(path, sheet, options); });
            const Times full = timed([&] { csvBytes = convert(path, sheet, options); });
            std::printf(
                "{\"inflate\": [%.4f, %.4f], \"parse\": [%.4f, %.4f], \"convert\": [%.4f, %.4f], "
                "\"xml_bytes\": %llu, \"csv_bytes\": %llu}\n",
                inflate.cpu, inflate.wall, parse.cpu, parse.wall, full.cpu, full.wall,
                static_cast<unsigned long long>(xmlBytes),
                static_cast<unsigned long long>(csvBytes));
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "plumtab-stages: %s\n", error.what());
        return 1;
    }
    return 0;
}
