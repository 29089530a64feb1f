#include "core/csv/sheet_converter.h"

#include <exception>
#include <memory>
#include <utility>

#include "core/csv/csv_row_collector.h"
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

SheetCsv SheetConverter::convert(const WorksheetSource& source, const CsvOutput* output) {
    CsvRowCollector collector(
        std::make_unique<CsvWriter>(sharedStrings_, styles_, date1904_ ? 1 : 0, format_));
    CsvWriter& writer = collector.writer();
    writer.setOutput(output);

    if (format_.propagateMerged) {
        MergedRangeScanner scanner(route_);
        source([&](const char* data, std::size_t size) { return scanner.feed(data, size); });
        writer.setKnownMergedRanges(scanner.finish());
    }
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
