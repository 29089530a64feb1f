#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/worksheet/sheet_records.h"

namespace quernix::core {

// The block of a sheet that a conversion writes (CsvOptions::cell_range): rows firstRow to
// lastRow, columns firstColumn to lastColumn, all within the grid.
struct CellWindow {
    int32_t firstRow = 1;
    int32_t lastRow = kMaxRow;
    int32_t firstColumn = 1;
    int32_t lastColumn = kMaxColumn;
    // A range was given. Without one the sheet is written whole, rows whose numbers lie outside
    // the grid (a damaged part) included.
    bool limited = false;
    // The text named a last column ("B3:F100", "B3", "B:F"): it ends every row of a grid.
    bool namesLastColumn = false;

    bool holdsRow(int32_t row) const { return !limited || (row >= firstRow && row <= lastRow); }
    bool holdsColumn(int32_t column) const { return column >= firstColumn && column <= lastColumn; }
};

// Reads a cell range as users write it: "B3:F100" (a block, its corners in either order),
// "B3" (one cell), "B3:" (from B3 to the end of the sheet), "3:100" (whole rows) or "B:F"
// (whole columns), with `$` signs and letters of either case. An empty text is the whole
// sheet. Anything else (a sheet name, blanks, positions beyond the grid) gives nothing.
std::optional<CellWindow> parseCellWindow(std::string_view text);

}  // namespace quernix::core
