#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/worksheet/sheet_records.h"

namespace quernix::core {

// "B3" (letters case-insensitive) to {3, 2}. Fails for absolute references ("$B$3"), a missing
// part, trailing text, row 0, and positions beyond the grid (column XFD, row 1048576).
std::optional<CellRef> parseCellRef(std::string_view text);
// {12, 28} to "AB12"; empty for a position without a usable row or column.
std::string formatCellRef(const CellRef& ref);
// "A1:B2" to a range; fails unless both corners parse and the second is not above or left of
// the first. A single cell is not a range.
std::optional<MergedRange> parseRange(std::string_view text);
std::string formatRange(const MergedRange& range);

}  // namespace quernix::core
