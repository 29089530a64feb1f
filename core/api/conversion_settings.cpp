/*
 * Translates the public CsvOptions into the settings that the CSV, shared-strings and archive
 * layers take. checkCellRange and csvFormatOf both go through cellWindowOf, so a range checked
 * beforehand meets the same parser and the same message as one met during a conversion. No state
 * is kept between calls.
 */
#include "core/api/conversion_settings.h"

#include <stdexcept>

namespace quernix {

void checkCellRange(const std::string& text) {
    // The window is dropped: only the exception for a malformed text matters here.
    detail::cellWindowOf(text);
}

namespace detail {

core::CellWindow cellWindowOf(const std::string& text) {
    const auto window = core::parseCellWindow(text);
    // Empty text parses to an unlimited window and passes; "B3:F" throws, because only one of its
    // corners names a row.
    if (!window)
        throw std::invalid_argument("Invalid cell range '" + text +
                                    "': expected a form such as B3:F100, B3, B3:, 3:100 or B:F");
    return *window;
}

core::CsvFormat csvFormatOf(const CsvOptions& options) {
    core::CsvFormat format;
    // A NUL delimiter counts as not given and becomes a comma.
    format.delimiter = options.delimiter != '\0' ? options.delimiter : ',';
    format.quoteAll = options.quote_all;
    format.crlf = options.newline == CsvOptions::Newline::CRLF;
    format.byteOrderMark = options.include_bom;
    format.isoDates = options.date_mode != CsvOptions::DateMode::RAW;
    format.includeHiddenRows = options.include_hidden_rows;
    format.includeHiddenColumns = options.include_hidden_columns;
    format.propagateMerged = options.merged_handling == CsvOptions::MergedHandling::PROPAGATE;
    format.window = cellWindowOf(options.cell_range);
    format.maxRows = options.max_rows;
    format.grid = options.layout == CsvOptions::Layout::GRID;
    switch (options.number_style) {
        case CsvOptions::NumberStyle::SHORTEST:
            format.numberStyle = core::NumberStyle::SHORTEST;
            break;
        case CsvOptions::NumberStyle::DISPLAYED:
            format.numberStyle = core::NumberStyle::DISPLAYED;
            break;
        // Takes FIXED and also any integer cast to the enum that matches no enumerator, so
        // numberStyle is always set.
        default:
            format.numberStyle = core::NumberStyle::FIXED;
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
    // Filled by position: the last two values are both uint64_t, so swapping them would still
    // compile.
    return core::ZipLimits{options.max_entries, options.max_entry_size,
                           options.max_total_uncompressed};
}

}  // namespace detail

}  // namespace quernix
