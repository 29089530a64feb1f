/*
 * Checks the conversion between reference text and row and column numbers in both directions, and
 * the parsing of ranges. Numbers count from 1 and the row comes first, so B3 is {3, 2}. Malformed
 * text, or a cell beyond row 1048576 or column 16384, must give no value, while a zero row or
 * column must format as an empty string.
 */
#include "core/worksheet/cell_ref.h"

#include <gtest/gtest.h>

namespace quernix::core {
namespace {

TEST(CellRef, ParsesReferencesWithinTheGrid) {
    struct Case {
        std::string text;
        std::optional<CellRef> expected;
    };
    // Letters count in base 26 with A as 1: XFD is 24 * 676 + 6 * 26 + 4 = 16384, and XFE is one
    // too many.
    const std::vector<Case> cases = {
        {"B3", CellRef{3, 2}},
        {"b3", CellRef{3, 2}},
        {"AA10", CellRef{10, 27}},
        {"XFD1", CellRef{1, 16384}},
        {"A1048576", CellRef{1048576, 1}},
        {"A01", CellRef{1, 1}},
        {"$B$3", std::nullopt},
        {"B0", std::nullopt},
        {"B3x", std::nullopt},
        {"3", std::nullopt},
        {"", std::nullopt},
        {"B", std::nullopt},
        {"XFE1", std::nullopt},
        {"A1048577", std::nullopt},
        {"B-3", std::nullopt},
        {"xfd1", CellRef{1, 16384}},
        // The bytes on either side of the letters and the digits, in both cases.
        {"@1", std::nullopt},
        {"[1", std::nullopt},
        {"`1", std::nullopt},
        {"{1", std::nullopt},
        {"\xC1\x31", std::nullopt},
        {"B3/", std::nullopt},
        {"B3:", std::nullopt},
        {std::string(30, 'A') + "1", std::nullopt},
        {"A" + std::string(40, '9'), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parseCellRef(c.text);
        // Ends the test on a mismatch, so both optionals hold a value when dereferenced below.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(*parsed, *c.expected) << c.text;
        }
    }
}

TEST(CellRef, FormatsReferencesAndRanges) {
    EXPECT_EQ(formatCellRef({10, 27}), "AA10");
    EXPECT_EQ(formatCellRef({12, 28}), "AB12");
    EXPECT_EQ(formatCellRef({1, 16384}), "XFD1");
    EXPECT_EQ(formatCellRef({1, 26}), "Z1");
    EXPECT_EQ(formatCellRef({0, 5}), "");
    EXPECT_EQ(formatCellRef({5, 0}), "");
    EXPECT_EQ(formatRange({{1, 1}, {2, 2}}), "A1:B2");
    // Includes the columns where letters roll over: Z to AA at 27, AZ to BA at 53, ZZ to AAA at
    // 703.
    for (int32_t col : {1, 26, 27, 52, 53, 702, 703, 16384})
        EXPECT_EQ(parseCellRef(formatCellRef({7, col}))->col, col);
}

TEST(CellRef, ParsesRanges) {
    EXPECT_FALSE(parseRange("A1").has_value());
    EXPECT_FALSE(parseRange("B2:A1").has_value());
    EXPECT_FALSE(parseRange("A2:B1").has_value());
    EXPECT_FALSE(parseRange("A1:").has_value());
    EXPECT_FALSE(parseRange("A1:XFE2").has_value());
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(*parseRange("A1:A1"), (MergedRange{{1, 1}, {1, 1}}));
    EXPECT_EQ(*parseRange("b2:d10"), (MergedRange{{2, 2}, {10, 4}}));
    EXPECT_EQ(*parseRange("A1:XFD1048576"), (MergedRange{{1, 1}, {1048576, 16384}}));
}

}  // namespace
}  // namespace quernix::core
