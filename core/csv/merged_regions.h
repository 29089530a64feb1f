#pragma once

#include <cstdint>
#include <vector>

#include "core/worksheet/sheet_records.h"

namespace quernix::core {

// The merged ranges of a sheet, organised to answer "which ranges cover this row" in
// logarithmic time. Ranges that overlap an earlier-starting one (by row, then column, then
// document order) are dropped: the format forbids overlaps, and keeping the ranges disjoint
// bounds the work per row by the row's width whatever a hostile file declares.
class MergedRegions {
public:
    void assign(const std::vector<MergedRange>& ranges);
    bool empty() const { return ranges_.empty(); }
    std::size_t size() const { return ranges_.size(); }
    const MergedRange& range(std::size_t index) const { return ranges_[index]; }

    // Appends the indexes of the ranges covering `row` to `out`.
    void rangesCovering(int32_t row, std::vector<uint32_t>& out) const;
    // The index of the range whose top-left corner is `cell`, or -1. The ranges are disjoint, so
    // there is at most one.
    int32_t cornerAt(const CellRef& cell) const;

private:
    void build(std::size_t node, std::size_t low, std::size_t high);
    void collect(std::size_t node, std::size_t low, std::size_t high, std::size_t limit,
                 int32_t row, std::vector<uint32_t>& out) const;

    std::vector<MergedRange> ranges_;  // sorted by first row, then first column
    std::vector<int32_t> maxLastRow_;  // segment tree over ranges_
};

}  // namespace quernix::core
