#pragma once

#include <cstdint>
#include <string>

namespace quernix {

// How one worksheet is rendered as CSV. A default-constructed record holds the defaults
// every entry point uses when the caller passes no options.
struct CsvOptions {
    enum class Newline : int32_t { LF = 0, CRLF = 1 };
    enum class DateMode : int32_t { ISO = 0, RAW = 1 };
    enum class SharedStringsMode : int32_t { AUTO = 0, IN_MEMORY = 1, EXTERNAL = 2 };
    enum class MergedHandling : int32_t { NONE = 0, PROPAGATE = 1 };
    // How number cells are written: FIXED rounds to at most six decimals within the 15
    // significant digits a spreadsheet keeps; SHORTEST gives the shortest text that reads back
    // as the same double; DISPLAYED applies each cell's number format as the spreadsheet shows
    // it (dates and times included, so date_mode does not apply).
    enum class NumberStyle : int32_t { FIXED = 0, SHORTEST = 1, DISPLAYED = 2 };

    std::string sheet_by_name;
    int32_t sheet_by_index = -1;
    char delimiter = ',';
    Newline newline = Newline::LF;
    bool include_bom = false;
    DateMode date_mode = DateMode::ISO;
    bool quote_all = false;
    SharedStringsMode shared_strings_mode = SharedStringsMode::AUTO;
    MergedHandling merged_handling = MergedHandling::NONE;
    bool include_hidden_rows = true;
    bool include_hidden_columns = true;
    NumberStyle number_style = NumberStyle::FIXED;
    uint32_t max_entries = 10000;
    // Worksheets and shared strings are streamed, so a large entry costs time, not memory; the
    // parts read whole are held to 256 MiB (or max_entry_size when lower).
    uint64_t max_entry_size = 4294967296ULL;
    uint64_t max_total_uncompressed = 17179869184ULL;
};

}  // namespace quernix
