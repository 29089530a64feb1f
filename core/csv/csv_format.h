#pragma once

#include <cstdint>

#include "core/csv/cell_window.h"

namespace quernix::core {

// How a number cell becomes text (see CsvOptions::NumberStyle).
enum class NumberStyle { FIXED, SHORTEST, DISPLAYED };

// How the CSV layer lays out a sheet: the part of the caller's options it needs, with the
// delimiter already resolved.
struct CsvFormat {
    char delimiter = ',';
    bool quoteAll = false;
    // Rows end with CR LF (line feeds inside fields too) instead of LF.
    bool crlf = false;
    bool byteOrderMark = false;
    // Date-styled numbers are written as ISO 8601 dates; otherwise as numbers.
    bool isoDates = true;
    NumberStyle numberStyle = NumberStyle::FIXED;
    bool includeHiddenRows = true;
    bool includeHiddenColumns = true;
    // A merged range's value repeats in the range's empty positions.
    bool propagateMerged = false;
    // The block of the sheet written; the whole sheet by default.
    CellWindow window;
    // Rows written at most (0: no limit), counted after the range and the hidden-row rule.
    uint64_t maxRows = 0;
    // Every row from the first row on has the same width, and the rows the file leaves out are
    // written empty (see RowWindow).
    bool grid = false;

    // Whether the worksheet is read once before its rows are written: for the merged ranges
    // that propagation needs, or for the width of a grid whose range names no last column.
    bool readsTwice() const { return propagateMerged || (grid && !window.namesLastColumn); }
};

}  // namespace quernix::core
