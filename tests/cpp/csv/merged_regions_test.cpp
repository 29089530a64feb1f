/*
 * Checks the set of merged cell ranges that assign builds and the two lookups on it. Ranges that
 * clash with an already kept one are dropped, so the remaining ones never share a cell, and
 * rangesCovering and cornerAt answer from those. A small fixed case shows which range wins, a
 * random one compares each answer with a plain scan, and the last one loads many identical ranges.
 */
#include "core/csv/merged_regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace quernix::core {
namespace {

// Turns the indexes into the ranges themselves, so expectations do not depend on how the set
// numbers them.
std::vector<MergedRange> covering(const MergedRegions& regions, int32_t row) {
    std::vector<uint32_t> indexes;
    regions.rangesCovering(row, indexes);
    std::vector<MergedRange> ranges;
    ranges.reserve(indexes.size());
    for (uint32_t i : indexes) ranges.push_back(regions.range(i));
    return ranges;
}

// Both ends are inclusive: two ranges overlap when, in rows and in columns, each starts no later
// than the other ends. Sharing a single cell is enough.
bool overlaps(const MergedRange& a, const MergedRange& b) {
    return a.from.row <= b.to.row && b.from.row <= a.to.row && a.from.col <= b.to.col &&
           b.from.col <= a.to.col;
}

TEST(MergedRegions, OverlappingRangesKeepTheEarliestStarting) {
    MergedRegions regions;
    // The first range meets the second in cell (3, 1) and loses, although it comes first in the
    // input, because it starts in a lower row. The single cell (2, 2) touches nothing and stays.
    regions.assign({{{3, 1}, {4, 2}}, {{1, 1}, {3, 1}}, {{1, 3}, {10, 3}}, {{2, 2}, {2, 2}}});
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(covering(regions, 3),
              (std::vector<MergedRange>{{{1, 1}, {3, 1}}, {{1, 3}, {10, 3}}}));
    EXPECT_EQ(covering(regions, 11), std::vector<MergedRange>{});
}

TEST(MergedRegions, CoveringAndCornerQueriesMatchAPlainScan) {
    std::mt19937 random(42);
    std::uniform_int_distribution<int32_t> position(1, 60);
    std::vector<MergedRange> ranges;
    for (int i = 0; i < 400; ++i) {
        const int32_t row = position(random), col = position(random);
        // Ranges span one to seven rows and one to five columns, so 400 of them in this small area
        // are bound to clash.
        ranges.push_back({{row, col}, {row + position(random) % 7, col + position(random) % 5}});
    }
    MergedRegions regions;
    regions.assign(ranges);
    std::vector<MergedRange> kept;
    for (std::size_t i = 0; i < regions.size(); ++i) kept.push_back(regions.range(i));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        for (std::size_t j = i + 1; j < kept.size(); ++j) EXPECT_FALSE(overlaps(kept[i], kept[j]));
    }
    // Nothing may be dropped without cause: a range that is missing must overlap one that was
    // kept.
    for (const MergedRange& range : ranges) {
        const bool isKept = std::find(kept.begin(), kept.end(), range) != kept.end();
        const bool clashes = std::any_of(kept.begin(), kept.end(),
                                         [&](const MergedRange& k) { return overlaps(k, range); });
        EXPECT_TRUE(isKept || clashes);
    }
    // Rows 0 and 67 to 70 lie outside every range, so empty answers are tested too.
    for (int32_t row = 0; row <= 70; ++row) {
        auto found = covering(regions, row);
        std::vector<MergedRange> expected;
        for (const MergedRange& range : kept) {
            if (range.from.row <= row && row <= range.to.row) expected.push_back(range);
        }
        // Both lists are sorted because the order of the answer is not what is checked here. Kept
        // ranges share no cell, so no two have the same corner and the order is unambiguous.
        auto order = [](const MergedRange& a, const MergedRange& b) {
            return std::tie(a.from.row, a.from.col) < std::tie(b.from.row, b.from.col);
        };
        std::sort(found.begin(), found.end(), order);
        std::sort(expected.begin(), expected.end(), order);
        EXPECT_EQ(found, expected) << row;
    }
    for (int32_t row = 0; row <= 70; ++row) {
        for (int32_t col = 0; col <= 70; ++col) {
            const CellRef cell{row, col};
            const auto corner = std::find_if(kept.begin(), kept.end(),
                                             [&](const MergedRange& k) { return k.from == cell; });
            // Only the top-left cell of a range finds it; other cells inside the range give -1,
            // like cells outside.
            const int32_t index = regions.cornerAt(cell);
            if (corner == kept.end()) {
                EXPECT_EQ(index, -1) << row << ',' << col;
            } else {
                // Stops before the cast below, which would turn a negative index into a huge one.
                ASSERT_GE(index, 0) << row << ',' << col;
                EXPECT_EQ(regions.range(static_cast<std::size_t>(index)), *corner);
            }
        }
    }
}

TEST(MergedRegions, ManyStackedRangesOverTheWholeGrid) {
    // Comparing every pair of these would take about five billion steps. Since all are equal,
    // exactly one may remain, and it must still cover the last row of the grid.
    std::vector<MergedRange> ranges(100000, MergedRange{{1, 1}, {kMaxRow, kMaxColumn}});
    MergedRegions regions;
    regions.assign(ranges);
    EXPECT_EQ(regions.size(), 1u);
    EXPECT_EQ(covering(regions, kMaxRow).size(), 1u);
}

}  // namespace
}  // namespace quernix::core
