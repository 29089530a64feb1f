#include "core/csv/grid_extent.h"

#include <algorithm>

#include "core/csv/merged_regions.h"

namespace quernix::core {

GridExtent::GridExtent(const CsvFormat& format)
    : rows_(format),
      includeHiddenColumns_(format.includeHiddenColumns),
      hiddenColumn_(kMaxColumn + 1, 0),
      columnDescribed_(kMaxColumn + 1, 0) {}

void GridExtent::onRow(const RowData& row) {
    rows_.take(row, *this);
    if (rows_.complete()) throw RowsComplete{};
}

void GridExtent::onSheetLayout(const SheetLayout& layout) {
    // The parser's list only grows.
    for (; columnsTaken_ < layout.columns.size(); ++columnsTaken_) {
        const ColumnInfo& column = layout.columns[columnsTaken_];
        if (column.index < 1 || column.index > kMaxColumn || columnDescribed_[column.index])
            continue;
        columnDescribed_[column.index] = 1;
        hiddenColumn_[column.index] = column.hidden ? 1 : 0;
    }
}

void GridExtent::writeStoredRow(const RowData& row) {
    wrote(row.rowNumber);
    for (const CellData& cell : row.cells) {
        const int32_t column = cell.ref.col;
        if (column <= valueEnd_ || column > kMaxColumn || !rows_.holdsColumn(column)) continue;
        if (holdsValue(cell) && shown(column)) valueEnd_ = column;
    }
}

void GridExtent::writeEmptyRow(int32_t rowNumber) {
    wrote(rowNumber);
}

void GridExtent::wrote(int32_t rowNumber) {
    if (!writtenRuns_.empty() && writtenRuns_.back().second + 1 == rowNumber) {
        writtenRuns_.back().second = rowNumber;
    } else {
        writtenRuns_.emplace_back(rowNumber, rowNumber);
    }
}

int32_t GridExtent::lastColumn(const std::vector<MergedRange>& mergedRanges) const {
    if (mergedRanges.empty()) return valueEnd_;
    // The ranges the writer keeps, against the rows written in order.
    MergedRegions regions;
    regions.assign(mergedRanges);
    std::vector<std::pair<int32_t, int32_t>> runs = writtenRuns_;
    std::sort(runs.begin(), runs.end());
    // Merged where they meet (rows out of order may be written twice), so that the runs are
    // disjoint and ordered by their last rows too.
    std::size_t kept = 0;
    for (const auto& run : runs) {
        if (kept > 0 && run.first <= runs[kept - 1].second + 1) {
            runs[kept - 1].second = std::max(runs[kept - 1].second, run.second);
        } else {
            runs[kept++] = run;
        }
    }
    runs.resize(kept);
    // The last column shown at or before each column.
    std::vector<int32_t> lastShown(kMaxColumn + 1, 0);
    for (int32_t column = 1; column <= kMaxColumn; ++column)
        lastShown[column] = shown(column) ? column : lastShown[column - 1];

    int32_t end = valueEnd_;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const MergedRange& range = regions.range(i);
        const int32_t first = std::max(range.from.col, rows_.firstColumn());
        const int32_t last = std::min({range.to.col, kMaxColumn, rows_.window().lastColumn});
        if (last <= end || first > last) continue;
        // The first run ending at or after the range's first row.
        const auto run = std::lower_bound(
            runs.begin(), runs.end(), range.from.row,
            [](const std::pair<int32_t, int32_t>& r, int32_t row) { return r.second < row; });
        const bool covers = run != runs.end() && run->first <= range.to.row;
        if (covers && lastShown[last] >= first) end = lastShown[last];
    }
    return end;
}

}  // namespace quernix::core
