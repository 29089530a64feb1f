#include <memory>
#include <stdexcept>

#include "../csv/csv_row_collector.h"
#include "../csv/csv_writer.h"
#include "../package/opc_package.h"
#include "../sharedstrings/shared_strings_store.h"
#include "../styles/styles_registry.h"
#include "../workbook/workbook.h"
#include "../worksheet/worksheet_parser.h"
#include "error_guard.h"
#include "operations.h"

namespace quernix {
namespace {

using core::CsvRowCollector;
using core::CsvWriter;
using core::OpcPackage;
using core::SharedStringsStore;
using core::SheetInfo;
using core::StylesRegistry;
using core::Workbook;
using core::XlsxError;

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

CsvOptions::SharedStringsMode storageMode(CsvOptions::SharedStringsMode requested) {
    if (requested == CsvOptions::SharedStringsMode::AUTO ||
        requested == CsvOptions::SharedStringsMode::IN_MEMORY)
        return requested;
    return CsvOptions::SharedStringsMode::EXTERNAL;
}

// The part a workbook relationship of `type` points at, when it exists; else `fallback`.
std::string relatedPartOr(OpcPackage& package, const Workbook& workbook, const char* type,
                          const char* fallback) {
    const auto related = workbook.relatedPart(type);
    if (related && package.hasPart(*related)) return *related;
    return fallback;
}

// Everything one call shares across the sheets it converts.
class ConversionContext {
public:
    ConversionContext(const std::string& path, const CsvOptions& options)
        : options_(options),
          package_(core::ZipLimits{options.max_entries, options.max_entry_size,
                                   options.max_total_uncompressed}),
          workbook_(package_),
          strings_(storageMode(options.shared_strings_mode)) {
        package_.open(path);
        workbook_.open();
        try {
            styles_.load(package_, relatedPartOr(package_, workbook_, "styles", "xl/styles.xml"));
        } catch (const XlsxError&) {
            // Without styles numbers stay numbers; the conversion goes on.
        }
        // A table that cannot be read would turn every text cell into an empty field while the
        // call reports success, so its failure fails the call.
        strings_.load(package_,
                      relatedPartOr(package_, workbook_, "sharedStrings", "xl/sharedStrings.xml"));
    }

    Workbook& workbook() { return workbook_; }

    // Converts one sheet; problems in its worksheet part are collected into `errors`.
    std::string convert(const SheetInfo& sheet, std::vector<std::string>& errors) {
        const char delimiter = options_.delimiter != '\0' ? options_.delimiter : ',';
        CsvRowCollector collector(std::make_unique<CsvWriter>(
            strings_.loaded() ? &strings_ : nullptr, styles_.loaded() ? &styles_ : nullptr,
            workbook_.isDate1904() ? 1 : 0, options_, delimiter));
        CsvWriter& writer = collector.writer();

        // The part is parsed as it is decompressed, so it is never held whole in memory.
        const std::string path = workbook_.worksheetPath(sheet);
        if (options_.merged_handling == CsvOptions::MergedHandling::PROPAGATE) {
            core::MergedRangeScanner scanner;
            package_.streamPart(
                path, [&](const char* data, std::size_t size) { return scanner.feed(data, size); });
            writer.setKnownMergedRanges(scanner.finish());
        }
        // Shared-string cells keep their index until the writer renders the row, which looks
        // up a whole row's strings together.
        core::WorksheetParser parser(collector, nullptr);
        uint64_t received = 0;
        package_.streamPart(path, [&](const char* data, std::size_t size) {
            received += size;
            // One allowance per call, so converting a sheet again does not renew the floor.
            const uint64_t allowed = CsvWriter::kOverheadFloor + CsvWriter::kOverheadPerInputByte *
                                                                     (worksheetBytes_ + received);
            writer.setOverheadLimit(allowed > overheadSpent_ ? allowed - overheadSpent_ : 0);
            return parser.feed(data, size);
        });
        worksheetBytes_ += received;
        if (received == 0) {
            writer.errors().push_back("Empty worksheet data");
        } else {
            try {
                if (parser.finish() == core::WorksheetParser::Result::NoParser)
                    writer.errors().push_back("Failed to create XML reader for worksheet");
            } catch (const std::exception& error) {
                writer.errors().push_back(std::string("Worksheet parsing error: ") + error.what());
            }
        }

        overheadSpent_ += writer.overhead();
        errors = std::move(writer.errors());
        if (!errors.empty()) return std::string();
        return finish(std::move(writer.text()));
    }

private:
    std::string finish(std::string text) const {
        if (options_.include_bom) text.insert(0, kByteOrderMark, 3);
        if (options_.newline != CsvOptions::Newline::CRLF) return text;
        std::string converted;
        converted.reserve(text.size() + text.size() / 10);
        char previous = '\0';
        for (char c : text) {
            // A line feed that already follows a carriage return is left alone.
            if (c == '\n' && previous != '\r') converted.push_back('\r');
            converted.push_back(c);
            previous = c;
        }
        return converted;
    }

    const CsvOptions& options_;
    // Worksheet bytes read, and text written beyond the cells' own, by the sheets so far.
    uint64_t worksheetBytes_ = 0;
    uint64_t overheadSpent_ = 0;
    OpcPackage package_;
    Workbook workbook_;
    StylesRegistry styles_;
    SharedStringsStore strings_;
};

std::string joinErrors(const std::vector<std::string>& errors) {
    std::string joined;
    for (const std::string& error : errors) {
        if (!joined.empty()) joined += "; ";
        joined += error;
    }
    return joined;
}

}  // namespace

std::string readSheetToCsv(const std::string& xlsx_path, const SheetSelector& sheet,
                           const CsvOptions& options) {
    return detail::withErrorPrefix([&] {
        ConversionContext context(xlsx_path, options);
        const std::vector<SheetInfo> sheets = context.workbook().getSheets();
        const SheetInfo* selected = nullptr;
        if (const int32_t* index = std::get_if<int32_t>(&sheet)) {
            if (*index == -1 && !sheets.empty()) {
                selected = &sheets.front();
            } else if (*index >= 0 && static_cast<std::size_t>(*index) < sheets.size()) {
                selected = &sheets[static_cast<std::size_t>(*index)];
            } else {
                throw std::runtime_error("Sheet index out of range: " + std::to_string(*index));
            }
        } else {
            const std::string& name = std::get<std::string>(sheet);
            for (const SheetInfo& candidate : sheets) {
                if (candidate.name == name) {
                    selected = &candidate;
                    break;
                }
            }
            if (selected == nullptr) throw std::runtime_error("Sheet not found: " + name);
        }
        std::vector<std::string> errors;
        std::string text = context.convert(*selected, errors);
        if (!errors.empty())
            throw std::runtime_error("Sheet parsing errors: " + joinErrors(errors));
        return text;
    });
}

std::string readFirstSheetToCsv(const std::string& xlsx_path) {
    return readSheetToCsv(xlsx_path, SheetSelector(int32_t{-1}), CsvOptions());
}

std::string readSpecificSheet(const std::string& xlsx_path, const std::string& sheet_name,
                              const CsvOptions& options) {
    return readSheetToCsv(xlsx_path, SheetSelector(sheet_name), options);
}

std::map<std::string, std::string> readMultipleSheets(const std::string& xlsx_path,
                                                      const std::vector<std::string>& sheet_names,
                                                      const CsvOptions& options) {
    return detail::withErrorPrefix([&] {
        ConversionContext context(xlsx_path, options);
        std::map<std::string, std::string> result;
        for (const std::string& name : sheet_names) {
            const auto sheet = context.workbook().findSheet(name);
            if (!sheet) throw std::runtime_error("Sheet not found: " + name);
            std::vector<std::string> errors;
            std::string text = context.convert(*sheet, errors);
            if (!errors.empty())
                throw std::runtime_error("Sheet parsing errors for '" + name +
                                         "': " + joinErrors(errors));
            result[name] = std::move(text);
        }
        return result;
    });
}

}  // namespace quernix
