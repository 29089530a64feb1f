#include "core/csv/row_window.h"

namespace quernix::core {

RowWindow::RowWindow(const CsvFormat& format)
    : window_(format.window),
      grid_(format.grid),
      includeHiddenRows_(format.includeHiddenRows),
      maxRows_(format.maxRows),
      gridEnd_(format.window.namesLastColumn ? format.window.lastColumn : 0) {
    state_.nextRow = window_.firstRow;
}

void RowWindow::take(const RowData& row, RowTarget& target) {
    if (state_.complete) return;
    const int32_t number = row.rowNumber;
    const bool dropped = row.hidden && !includeHiddenRows_;
    const bool holdsCell = !row.cells.empty();
    if (window_.limited && number > window_.lastRow) {
        // Rows are stored in order, so none after this one lies in the range. A grid runs to the
        // range's last row once a row past it holds a cell; until then it is not known whether
        // the rows the file leaves out at the range's end are written.
        if (!grid_) {
            state_.complete = true;
        } else if (holdsCell) {
            writeEmptyRowsBefore(window_.lastRow + 1, target);
            state_.complete = true;
        }
        return;
    }
    if (!window_.holdsRow(number)) {
        target.passOver(row);
        return;
    }
    // A grid writes the rows before one that holds a cell; a row number out of order or outside
    // the grid (a damaged part) is written where it stands.
    if (grid_ && number >= state_.nextRow && number <= kMaxRow) {
        if (!holdsCell) {
            if (dropped) state_.droppedAhead.push_back(number);
            return;
        }
        writeEmptyRowsBefore(number, target);
        if (state_.complete) return;
        state_.nextRow = number + 1;
    }
    tookStoredRow_ = true;
    if (dropped) {
        target.passOver(row);
    } else {
        target.writeStoredRow(row);
        counted();
    }
    if (window_.limited && number >= window_.lastRow) state_.complete = true;
}

void RowWindow::writeEmptyRowsBefore(int32_t end, RowTarget& target) {
    std::vector<int32_t>& dropped = state_.droppedAhead;
    std::sort(dropped.begin(), dropped.end());
    std::size_t next = 0;
    for (int32_t number = state_.nextRow; number < end && !state_.complete; ++number) {
        while (next < dropped.size() && dropped[next] < number) ++next;
        if (next < dropped.size() && dropped[next] == number) continue;
        target.writeEmptyRow(number);
        if (!tookStoredRow_) ++leadingEmptyRows_;
        counted();
    }
    state_.nextRow = std::max(state_.nextRow, end);
    dropped.clear();
}

void RowWindow::counted() {
    ++state_.rowsWritten;
    if (maxRows_ != 0 && state_.rowsWritten >= maxRows_) state_.complete = true;
}

}  // namespace quernix::core
