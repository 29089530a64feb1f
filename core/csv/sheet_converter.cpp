#include "core/csv/sheet_converter.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "core/csv/csv_row_collector.h"
#include "core/csv/grid_extent.h"
#include "core/util/read_error.h"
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

void SheetConverter::prepare(const WorksheetSource& source, CsvWriter& writer) {
    // One pass serves both: the merged ranges, which stand after the rows and so need the whole
    // part, and the width of a grid, which stops where the rows written stop.
    std::optional<MergedRangeScanner> scanner;
    if (format_.propagateMerged) scanner.emplace(route_);
    std::optional<GridExtent> extent;
    std::optional<WorksheetParser> measure;
    if (writer.rowWindow().measuresGrid()) {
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
    std::vector<MergedRange> ranges;
    if (scanner) ranges = scanner->finish();
    if (extent) {
        try {
            measure->finish();
        } catch (const RowsComplete&) {
            // The rows to write end here.
        } catch (const std::exception&) {
            // A damaged part: the rows that follow report it.
        }
        writer.rowWindow().setGridEnd(extent->lastColumn(ranges));
    }
    if (scanner) writer.setKnownMergedRanges(ranges);
}

SheetCsv SheetConverter::convert(const WorksheetSource& source, const CsvOutput* output) {
    CsvRowCollector collector(
        std::make_unique<CsvWriter>(sharedStrings_, styles_, date1904_ ? 1 : 0, format_));
    CsvWriter& writer = collector.writer();
    writer.setOutput(output);

    if (format_.readsTwice()) prepare(source, writer);
    // Shared-string cells keep their index until the writer renders the row, which looks up a
    // whole row's strings together.
    WorksheetParser parser(collector, route_);
    uint64_t received = 0;
    source([&](const char* data, std::size_t size) {
        received += size;
        writer.setOverheadLimit(overheadFloor_ + CsvWriter::kOverheadPerInputByte * received);
        return parser.feed(data, size);
    });
    SheetCsv result;
    if (received == 0) {
        result.errors.push_back("Empty worksheet data");
    } else {
        try {
            if (parser.finish() == WorksheetParser::Result::NO_PARSER)
                result.errors.push_back("Failed to create XML reader for worksheet");
        } catch (const RowsComplete&) {
            // The rows wanted are written; the part was read no further.
        } catch (const ReadError& error) {
            result.errors.push_back(std::string("Worksheet parsing error: ") + error.what());
            result.errorKind = error.kind();
        } catch (const std::exception& error) {
            result.errors.push_back(std::string("Worksheet parsing error: ") + error.what());
        }
    }
    if (result.errors.empty()) {
        writer.flush();
        result.bytes = writer.written();
        // With an output the buffer is empty but keeps its capacity; it goes with the writer.
        if (output == nullptr) result.text = std::move(writer.text());
    }
    return result;
}

}  // namespace quernix::core
