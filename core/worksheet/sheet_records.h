#pragma once

// The records that travel from the worksheet parser to the row handler and the renderer.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/util/numbers.h"

namespace quernix::core {

// The largest row and column of the format's grid (XFD1048576).
constexpr int32_t kMaxRow = 1048576;
constexpr int32_t kMaxColumn = 16384;

// A 1-based cell position; {0, 0} means the cell has no usable reference.
struct CellRef {
    int32_t row = 0;
    int32_t col = 0;
};

inline bool operator==(const CellRef& a, const CellRef& b) {
    return a.row == b.row && a.col == b.col;
}

// A rectangle of merged cells, `from` the corner written before the colon.
struct MergedRange {
    CellRef from;
    CellRef to;
};

inline bool operator==(const MergedRange& a, const MergedRange& b) {
    return a.from == b.from && a.to == b.to;
}

// What a col element says about one column.
struct ColumnInfo {
    int32_t index = 0;
    bool hidden = false;
    double width = 0.0;
};

// The sheet-level lists handed to the handler, in document order.
struct SheetLayout {
    std::vector<MergedRange> mergedRanges;
    std::vector<ColumnInfo> columns;
};

// The cell's "t" attribute.
enum class CellType : int32_t {
    Other = 0,
    Boolean = 1,
    Error = 2,
    InlineString = 3,
    Number = 4,
    SharedString = 5,
    String = 6,
};

// Empty, bool, number, text, or a shared-string index that was not resolved to text.
using CellValue = std::variant<std::monostate, bool, double, std::string, int32_t>;

// One c element.
struct CellData {
    CellRef ref;
    CellType type = CellType::Number;
    CellValue value;
    int32_t styleIndex = 0;
    // A number's text as the part wrote it, when it is in plain form (parsePlainNumber) and so
    // already the fixed rendering of `value`; empty otherwise. Held in place: keeping it costs a
    // row no allocation.
    char plainText[kMaxPlainNumberSize] = {};
    uint8_t plainTextSize = 0;

    std::string_view plainNumberText() const { return {plainText, plainTextSize}; }
};

// Whether the cell holds a value to show: an empty one (a styled cell without a value, say)
// writes an empty field.
inline bool holdsValue(const CellData& cell) {
    return !std::holds_alternative<std::monostate>(cell.value);
}

// One row element.
struct RowData {
    int32_t rowNumber = 1;
    std::vector<CellData> cells;
    bool hidden = false;
    // Where the markup that ended the row starts in the part (the part's end for a row cut off
    // by it): the output allowance grows with it, wherever the part was cut into pieces.
    uint64_t offset = 0;
};

}  // namespace quernix::core
