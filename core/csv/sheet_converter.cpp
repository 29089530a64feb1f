#include "core/csv/sheet_converter.h"

#include <utility>

#include "core/csv/chunked_conversion.h"
#include "core/worksheet/merged_range_scanner.h"

namespace quernix::core {
SheetConverter::SheetConverter(const CsvFormat& format, SharedStringsStore* sharedStrings,
                               const StylesRegistry* styles, bool date1904, uint64_t overheadFloor)
    : format_(format),
      sharedStrings_(sharedStrings),
      styles_(styles),
      date1904_(date1904),
      overheadFloor_(overheadFloor) {}

SheetCsv SheetConverter::convert(const WorksheetSource& source, const CsvOutput* output) {
    WriterSetup setup;
    setup.format = format_;
    setup.sharedStrings = sharedStrings_;
    setup.styles = styles_;
    setup.date1904 = date1904_;
    setup.overheadFloor = overheadFloor_;
    setup.route = route_;
    if (format_.propagateMerged) {
        MergedRangeScanner scanner(route_);
        source([&](const char* data, std::size_t size) { return scanner.feed(data, size); });
        setup.mergedRanges = scanner.finish();
    }
    // Shared-string cells keep their index until the writer renders the row, which looks up a
    // whole row's strings together.
    ChunkedConversion conversion(setup, output, jobs_, chunkSize_, pool_);
    source([&](const char* data, std::size_t size) { return conversion.feed(data, size); });
    ConversionOutcome outcome = conversion.finish();
    SheetCsv result;
    result.text = std::move(outcome.text);
    result.errors = std::move(outcome.errors);
    result.errorKind = outcome.errorKind;
    result.bytes = outcome.bytes;
    return result;
}

}  // namespace quernix::core
