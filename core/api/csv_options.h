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
    // AS_STORED writes the rows the file stores, each up to its last cell; GRID gives every row
    // the same width and writes the rows the file leaves out as empty rows, so that without a
    // range line N is row N.
    enum class Layout : int32_t { AS_STORED = 0, GRID = 1 };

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
    // The block written: "B3:F100", "B3", "B3:" (to the end of the sheet), "3:100" (rows) or
    // "B:F" (columns), `$` and lower case allowed; empty for the whole sheet. Its first column
    // is the first field of every row.
    std::string cell_range;
    // Rows written at most, 0 for no limit; the worksheet is read no further than they need.
    uint64_t max_rows = 0;
    Layout layout = Layout::AS_STORED;
};

// Throws std::invalid_argument, its message quoting `text`, unless CsvOptions::cell_range takes
// it. Every conversion checks its options so; a caller may check a text before that.
void checkCellRange(const std::string& text);

}  // namespace quernix
