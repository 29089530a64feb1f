#include <optional>
#include <stdexcept>

#include "core/api/conversion_settings.h"
#include "core/api/error_guard.h"
#include "core/api/operations.h"
#include "core/csv/sheet_converter.h"
#include "core/package/opc_package.h"
#include "core/sharedstrings/shared_strings_store.h"
#include "core/styles/styles_registry.h"
#include "core/util/xlsx_error.h"
#include "core/workbook/workbook.h"

namespace quernix {

namespace detail {

core::CsvFormat csvFormatOf(const CsvOptions& options) {
    core::CsvFormat format;
    format.delimiter = options.delimiter != '\0' ? options.delimiter : ',';
    format.quoteAll = options.quote_all;
    format.crlf = options.newline == CsvOptions::Newline::CRLF;
    format.byteOrderMark = options.include_bom;
    format.isoDates = options.date_mode != CsvOptions::DateMode::RAW;
    format.includeHiddenRows = options.include_hidden_rows;
    format.includeHiddenColumns = options.include_hidden_columns;
    format.propagateMerged = options.merged_handling == CsvOptions::MergedHandling::PROPAGATE;
    switch (options.number_style) {
        case CsvOptions::NumberStyle::SHORTEST:
            format.numberStyle = core::NumberStyle::Shortest;
            break;
        case CsvOptions::NumberStyle::DISPLAYED:
            format.numberStyle = core::NumberStyle::Displayed;
            break;
        default:
            format.numberStyle = core::NumberStyle::Fixed;
            break;
    }
    return format;
}

core::SharedStringsStore::Storage stringStorageOf(const CsvOptions& options) {
    switch (options.shared_strings_mode) {
        case CsvOptions::SharedStringsMode::AUTO:
            return core::SharedStringsStore::Storage::AUTO;
        case CsvOptions::SharedStringsMode::IN_MEMORY:
            return core::SharedStringsStore::Storage::IN_MEMORY;
        default:
            return core::SharedStringsStore::Storage::EXTERNAL;
    }
}

core::ZipLimits zipLimitsOf(const CsvOptions& options) {
    return core::ZipLimits{options.max_entries, options.max_entry_size,
                           options.max_total_uncompressed};
}

}  // namespace detail

namespace {

using core::OpcPackage;
using core::SheetInfo;
using core::Workbook;
using core::XlsxError;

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
        : package_(detail::zipLimitsOf(options)),
          workbook_(package_),
          strings_(detail::stringStorageOf(options)) {
        package_.open(path);
        workbook_.open();
        try {
            styles_.load(package_, relatedPartOr(package_, workbook_, "styles", "xl/styles.xml"));
            if (options.number_style == CsvOptions::NumberStyle::DISPLAYED)
                styles_.compileDisplayFormats();
        } catch (const XlsxError&) {
            // Without styles numbers stay numbers; the conversion goes on.
        }
        // A table that cannot be read would turn every text cell into an empty field while the
        // call reports success, so its failure fails the call.
        strings_.load(package_,
                      relatedPartOr(package_, workbook_, "sharedStrings", "xl/sharedStrings.xml"));
        converter_.emplace(detail::csvFormatOf(options), strings_.loaded() ? &strings_ : nullptr,
                           styles_.loaded() ? &styles_ : nullptr, workbook_.isDate1904());
    }

    Workbook& workbook() { return workbook_; }

    // The part is parsed as it is decompressed, so it is never held whole in memory.
    core::SheetCsv convert(const SheetInfo& sheet) {
        const std::string path = workbook_.worksheetPath(sheet);
        return converter_->convert(
            [&](const core::PieceSink& sink) { package_.streamPart(path, sink); });
    }

private:
    OpcPackage package_;
    Workbook workbook_;
    core::StylesRegistry styles_;
    core::SharedStringsStore strings_;
    std::optional<core::SheetConverter> converter_;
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
        std::optional<SheetInfo> selected;
        if (const int32_t* index = std::get_if<int32_t>(&sheet)) {
            const std::vector<SheetInfo> sheets = context.workbook().getSheets();
            if (*index == -1 && !sheets.empty()) {
                selected = sheets.front();
            } else if (*index >= 0 && static_cast<std::size_t>(*index) < sheets.size()) {
                selected = sheets[static_cast<std::size_t>(*index)];
            } else {
                throw std::runtime_error("Sheet index out of range: " + std::to_string(*index));
            }
        } else {
            const std::string& name = std::get<std::string>(sheet);
            selected = context.workbook().findSheet(name);
            if (!selected) throw std::runtime_error("Sheet not found: " + name);
        }
        core::SheetCsv result = context.convert(*selected);
        if (!result.errors.empty())
            throw std::runtime_error("Sheet parsing errors: " + joinErrors(result.errors));
        return std::move(result.text);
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
            core::SheetCsv converted = context.convert(*sheet);
            if (!converted.errors.empty())
                throw std::runtime_error("Sheet parsing errors for '" + name +
                                         "': " + joinErrors(converted.errors));
            result[name] = std::move(converted.text);
        }
        return result;
    });
}

}  // namespace quernix
