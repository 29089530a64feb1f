#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/csv/cell_window.h"
#include "core/csv/csv_format.h"
#include "core/worksheet/sheet_records.h"

namespace quernix::core {

// Thrown by a row handler once no row after the one it took can be written (the row limit or
// the range's last row was reached): the parser stops at it, and with it the inflating.
struct RowsComplete {};

// What a RowWindow carries from one row to the next. A caller that takes a sheet in parts seeds
// the window of each part with the state that the part before it ended in.
struct RowWindowState {
    // Under GRID: the first row number neither written nor passed over yet.
    int32_t nextRow = 1;
    // Rows written, the empty rows of a grid included.
    uint64_t rowsWritten = 0;
    // Under GRID: rows at or after nextRow that the hidden-row rule drops and that hold no
    // cell. They are skipped once a later row holding a cell has the rows before it written.
    std::vector<int32_t> droppedAhead;
    // No row after the last one taken can be written.
    bool complete = false;
};

// Where a RowWindow sends its decisions, row by row.
class RowTarget {
public:
    virtual ~RowTarget() = default;
    virtual void writeStoredRow(const RowData& row) = 0;
    // A row without cells: one the file leaves out, or stores without a cell.
    virtual void writeEmptyRow(int32_t rowNumber) = 0;
    // A stored row that is not written (outside the range, or hidden and dropped); a merged
    // range may still start in it.
    virtual void passOver(const RowData& row) = 0;
};

// Decides which rows of a sheet are written and which columns they span: the cell range, the
// hidden-row rule, the row limit and, under GRID, the rows the file leaves out and the width
// every row is given. Rows come as the file stores them; the window turns each into what to
// write.
class RowWindow {
public:
    explicit RowWindow(const CsvFormat& format);

    void take(const RowData& row, RowTarget& target);
    bool complete() const { return state_.complete; }

    // The columns a written row spans: from firstColumn() to lastColumn(end), where `end` is
    // the last column of the row's own cells and merged ranges. Cells in other columns are not
    // written.
    int32_t firstColumn() const { return window_.firstColumn; }
    int32_t lastColumn(int32_t end) const {
        return grid_ ? gridEnd_ : std::min(end, window_.lastColumn);
    }
    bool holdsColumn(int32_t column) const { return window_.holdsColumn(column); }
    const CellWindow& window() const { return window_; }

    // Under GRID: the column every row ends at, when the range does not name it (0: rows have no
    // field).
    void setGridEnd(int32_t column) { gridEnd_ = column; }
    bool grid() const { return grid_; }
    // Whether the grid's end must be found in the rows (the range names no last column).
    bool measuresGrid() const { return grid_ && !window_.namesLastColumn; }

    const RowWindowState& state() const { return state_; }
    void seed(RowWindowState state) { state_ = std::move(state); }
    // Empty rows written before the first stored row this window took: their number came from
    // the state seeded.
    uint64_t leadingEmptyRows() const { return leadingEmptyRows_; }

private:
    // Writes the rows from state_.nextRow up to `end` (excluded) that were not dropped.
    void writeEmptyRowsBefore(int32_t end, RowTarget& target);
    void counted();

    CellWindow window_;
    bool grid_;
    bool includeHiddenRows_;
    uint64_t maxRows_;
    int32_t gridEnd_ = 0;
    RowWindowState state_;
    bool tookStoredRow_ = false;
    uint64_t leadingEmptyRows_ = 0;
};

}  // namespace quernix::core
