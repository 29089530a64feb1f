/*
 * Pins how range text becomes row and column bounds, which count from 1 and include both ends.
 * Readable text gives a window, empty text gives one that limits nothing, and the refused forms
 * give an empty result. The tables pair text with its bounds or list it as refused, so a new form
 * belongs in one of them.
 */
#include "core/csv/cell_window.h"

#include <gtest/gtest.h>

#include <string>

namespace quernix::core {
namespace {

TEST(CellWindow, EveryFormOfRange) {
    struct Case {
        std::string text;
        int32_t firstRow, lastRow, firstColumn, lastColumn;
        bool namesLastColumn;
    };
    // Rows and columns are ordered separately, so B100:F3 gives rows 3 to 100 and columns 2 to 6.
    // The last field tells a written end column from one filled in: A:XFD has true and 3:100
    // false, though both end at kMaxColumn.
    const Case cases[] = {
        {"B3:F100", 3, 100, 2, 6, true},
        {"F100:B3", 3, 100, 2, 6, true},
        {"B100:F3", 3, 100, 2, 6, true},  // the other two corners
        {"$B$3:$f$100", 3, 100, 2, 6, true},
        {"b3:F$100", 3, 100, 2, 6, true},
        {"B3", 3, 3, 2, 2, true},
        {"$XFD$1048576", kMaxRow, kMaxRow, kMaxColumn, kMaxColumn, true},
        {"B3:", 3, kMaxRow, 2, kMaxColumn, false},
        {"3:100", 3, 100, 1, kMaxColumn, false},
        {"$100:$3", 3, 100, 1, kMaxColumn, false},
        {"B:F", 1, kMaxRow, 2, 6, true},
        {"$f:b", 1, kMaxRow, 2, 6, true},
        {"A:XFD", 1, kMaxRow, 1, kMaxColumn, true},
    };
    for (const Case& c : cases) {
        const auto window = parseCellWindow(c.text);
        // This must stop the test on failure, since the lines below dereference the result.
        ASSERT_TRUE(window) << c.text;
        EXPECT_TRUE(window->limited) << c.text;
        EXPECT_EQ(window->firstRow, c.firstRow) << c.text;
        EXPECT_EQ(window->lastRow, c.lastRow) << c.text;
        EXPECT_EQ(window->firstColumn, c.firstColumn) << c.text;
        EXPECT_EQ(window->lastColumn, c.lastColumn) << c.text;
        EXPECT_EQ(window->namesLastColumn, c.namesLastColumn) << c.text;
    }
}

TEST(CellWindow, EmptyTextIsTheWholeSheetUnlimited) {
    const auto window = parseCellWindow("");
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->limited);
    EXPECT_FALSE(window->namesLastColumn);
    EXPECT_TRUE(window->holdsRow(0));  // a damaged part's row numbers are still written
    EXPECT_TRUE(window->holdsRow(kMaxRow + 5));
}

TEST(CellWindow, RefusesEverythingElse) {
    // B3: may stay open, but 3: and B3:F may not. XFE1 and A1048577 lie one step past the grid,
    // and the last entry starts with a full-width digit.
    for (
        const char* text :
        {"Sheet1!A1:B2", "'My sheet'!A1", " B3",  "B3 ", "B3:F", "B:F100",   "3:F",   "3:",  ":",
         ":B3",          "B3:F100:G",     "A0",   "0:5", "XFE1", "A1048577", "B3::",  "$",   "$$B3",
         "B$",           "B$:C$",         "B$$3", "3B",  "B-3",  "R1C1",     "A1,B2", "１:2"}) {
        EXPECT_FALSE(parseCellWindow(text)) << text;
    }
}

}  // namespace
}  // namespace quernix::core
