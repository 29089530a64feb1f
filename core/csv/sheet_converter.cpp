#include "core/csv/sheet_converter.h"

#include <exception>
#include <optional>
#include <utility>

#include "core/csv/chunked_conversion.h"
#include "core/csv/grid_extent.h"
#include "core/csv/row_window.h"
#include "core/worksheet/merged_range_scanner.h"
#include "core/worksheet/worksheet_parser.h"

namespace quernix::core {
SheetConverter::SheetConverter(const CsvFormat& format, SharedStringsStore* sharedStrings,
                               const StylesRegistry* styles, bool date1904, uint64_t overheadFloor)
    : format_(format),
      sharedStrings_(sharedStrings),
      styles_(styles),
      date1904_(date1904),
      overheadFloor_(overheadFloor) {}

void SheetConverter::prepare(const WorksheetSource& source, WriterSetup& setup) {
    // One pass serves both: the merged ranges, which stand after the rows and so need the whole
    // part, and the width of a grid, which stops where the rows written stop.
    std::optional<MergedRangeScanner> scanner;
    if (format_.propagateMerged) scanner.emplace(route_);
    std::optional<GridExtent> extent;
    std::optional<WorksheetParser> measure;
    if (RowWindow(format_).measuresGrid()) {
        extent.emplace(format_);
        measure.emplace(*extent, route_);
    }
    bool scanning = scanner.has_value();
    bool measuring = measure.has_value();
    source([&](const char* data, std::size_t size) {
        if (scanning) scanning = scanner->feed(data, size);
        if (measuring) measuring = measure->feed(data, size);
        return scanning || measuring;
    });
    if (scanner) setup.mergedRanges = scanner->finish();
    if (extent) {
        try {
            measure->finish();
        } catch (const RowsComplete&) {
            // The rows to write end here.
        } catch (const std::exception&) {
            // A damaged part: the rows that follow report it.
        }
        setup.gridEnd = extent->lastColumn(setup.mergedRanges);
    }
}

SheetCsv SheetConverter::convert(const WorksheetSource& source, const CsvOutput* output) {
    WriterSetup setup;
    setup.format = format_;
    setup.sharedStrings = sharedStrings_;
    setup.styles = styles_;
    setup.date1904 = date1904_;
    setup.overheadFloor = overheadFloor_;
    setup.route = route_;
    if (format_.readsTwice()) prepare(source, setup);
    // Shared-string cells keep their index until the writer renders the row, which looks up a
    // whole row's strings together.
    ChunkedConversion conversion(setup, output, jobs_, chunkSize_, pool_, sheetsAtOnce_);
    source([&](const char* data, std::size_t size) { return conversion.feed(data, size); });
    ConversionOutcome outcome = conversion.finish();
    SheetCsv result;
    if (inPieces_) {
        result.pieces = std::move(outcome.text);
    } else {
        result.text = outcome.text.join();
    }
    result.errors = std::move(outcome.errors);
    result.errorKind = outcome.errorKind;
    result.bytes = outcome.bytes;
    return result;
}

}  // namespace quernix::core
