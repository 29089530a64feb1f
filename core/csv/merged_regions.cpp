/*
 * Reduces a list of merged ranges to ones that don't overlap, then finds those that cross a row or
 * start at a cell. assign sorts the kept ranges by first row, then first column, and builds over
 * them a tree of greatest last rows; both lookups rely on that order. Results are positions in the
 * kept list, not in the caller's, and hold until the next assign.
 */
#include "core/csv/merged_regions.h"

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <queue>

namespace quernix::core {

void MergedRegions::assign(const std::vector<MergedRange>& ranges) {
    ranges_.clear();
    maxLastRow_.clear();
    std::vector<std::size_t> order(ranges.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so of two ranges with the same first cell the one listed earlier is met first and
    // wins.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const CellRef& x = ranges[a].from;
        const CellRef& y = ranges[b].from;
        return x.row != y.row ? x.row < y.row : x.col < y.col;
    });

    // Sweep down the rows keeping the kept ranges that are open at the current row, keyed by
    // first column; they are disjoint, so an overlap test looks at one neighbour.
    std::map<int32_t, const MergedRange*> open;
    using Closing = std::pair<int32_t, int32_t>;  // last row, first column
    std::priority_queue<Closing, std::vector<Closing>, std::greater<Closing>> closing;
    for (std::size_t index : order) {
        const MergedRange& candidate = ranges[index];
        // Strictly less: a range ending on the candidate's first row still shares that row with it
        // and must stay open.
        while (!closing.empty() && closing.top().first < candidate.from.row) {
            open.erase(closing.top().second);
            closing.pop();
        }
        // With columns 1-3 and 6-8 open, a candidate over 4-6 finds 6-8 as its neighbour and is
        // dropped, as 8 >= 4; one over 4-5 finds 1-3 and is kept.
        auto after = open.upper_bound(candidate.to.col);
        if (after != open.begin() && std::prev(after)->second->to.col >= candidate.from.col)
            continue;
        open.emplace(candidate.from.col, &candidate);
        closing.emplace(candidate.to.row, candidate.from.col);
        ranges_.push_back(candidate);
    }
    if (!ranges_.empty()) {
        maxLastRow_.assign(4 * ranges_.size(), 0);
        build(1, 0, ranges_.size());
    }
}

// Node n covers [low, high) and has children 2n and 2n + 1, hence the root at 1. The span must not
// be empty, or the halving would never end.
void MergedRegions::build(std::size_t node, std::size_t low, std::size_t high) {
    if (high - low == 1) {
        maxLastRow_[node] = ranges_[low].to.row;
        return;
    }
    const std::size_t middle = (low + high) / 2;
    build(2 * node, low, middle);
    build(2 * node + 1, middle, high);
    maxLastRow_[node] = std::max(maxLastRow_[2 * node], maxLastRow_[2 * node + 1]);
}

void MergedRegions::collect(std::size_t node, std::size_t low, std::size_t high, std::size_t limit,
                            int32_t row, std::vector<uint32_t>& out) const {
    // Skips a subtree that starts past the prefix or whose ranges all end above the row.
    if (low >= limit || maxLastRow_[node] < row) return;
    if (high - low == 1) {
        out.push_back(static_cast<uint32_t>(low));
        return;
    }
    const std::size_t middle = (low + high) / 2;
    collect(2 * node, low, middle, limit, row, out);
    collect(2 * node + 1, middle, high, limit, row, out);
}

// Appends to `out` without clearing it, in ascending order. With first rows 1, 3, 3, 7 and row 3,
// limit is 3.
void MergedRegions::rangesCovering(int32_t row, std::vector<uint32_t>& out) const {
    if (ranges_.empty()) return;
    // Ranges starting at or above `row` form a prefix; among them, those ending at or below it.
    const auto limit = static_cast<std::size_t>(
        std::upper_bound(ranges_.begin(), ranges_.end(), row,
                         [](int32_t value, const MergedRange& r) { return value < r.from.row; }) -
        ranges_.begin());
    collect(1, 0, ranges_.size(), limit, row, out);
}

int32_t MergedRegions::cornerAt(const CellRef& cell) const {
    const auto found = std::lower_bound(
        ranges_.begin(), ranges_.end(), cell, [](const MergedRange& r, const CellRef& at) {
            return r.from.row != at.row ? r.from.row < at.row : r.from.col < at.col;
        });
    // Also -1 for the first cell of a range that assign dropped, unless a kept range starts there
    // too.
    if (found == ranges_.end() || !(found->from == cell)) return -1;
    return static_cast<int32_t>(found - ranges_.begin());
}

}  // namespace quernix::core
