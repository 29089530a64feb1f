#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/csv/csv_format.h"
#include "core/csv/row_window.h"
#include "core/worksheet/sheet_records.h"
#include "core/worksheet/sheet_row_handler.h"

namespace quernix::core {

// Finds where the rows of a grid end when the range names no last column: at the last column
// that holds a value among the rows written, found in a pass over the rows before any is
// written. It takes the rows through the writer's own RowWindow, so that it counts the rows the
// writer will write and stops where the writer will stop (by throwing RowsComplete).
class GridExtent : public SheetRowHandler, private RowTarget {
public:
    explicit GridExtent(const CsvFormat& format);

    void onRow(const RowData& row) override;
    void onSheetLayout(const SheetLayout& layout) override;

    // The last column of the grid (0 when no written row holds a value). Under propagation
    // `mergedRanges` are the sheet's ranges: a range over a written row repeats its value up to
    // its last column, so it reaches that far too.
    int32_t lastColumn(const std::vector<MergedRange>& mergedRanges) const;

private:
    void writeStoredRow(const RowData& row) override;
    void writeEmptyRow(int32_t rowNumber) override;
    void passOver(const RowData&) override {}
    bool shown(int32_t column) const { return includeHiddenColumns_ || !hiddenColumn_[column]; }
    void wrote(int32_t rowNumber);

    RowWindow rows_;
    bool includeHiddenColumns_;
    int32_t valueEnd_ = 0;
    std::vector<uint8_t> hiddenColumn_;     // by column number
    std::vector<uint8_t> columnDescribed_;  // by column number: the first record counts
    std::size_t columnsTaken_ = 0;
    // The rows written, as runs of consecutive row numbers in the order written.
    std::vector<std::pair<int32_t, int32_t>> writtenRuns_;
};

}  // namespace quernix::core
