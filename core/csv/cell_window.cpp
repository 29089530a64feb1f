#include "core/csv/cell_window.h"

#include <algorithm>
#include <string>

#include "core/worksheet/cell_ref.h"

namespace quernix::core {
namespace {

// One side of a range: a column, a row or both, each of which may be given.
struct Corner {
    int32_t row = 0;  // 0: not given
    int32_t col = 0;
};

// "$B$3", "B3", "$B", "3": a `$` may stand before the letters and before the digits. The
// numbers themselves are read by parseCellRef, the one reader of references.
std::optional<Corner> parseCorner(std::string_view text) {
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    std::string letters;
    std::string digits;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '$') ++i;
    while (i < text.size() && isLetter(text[i])) letters += text[i++];
    bool rowMark = false;
    if (!letters.empty() && i < text.size() && text[i] == '$') {
        rowMark = true;
        ++i;
    }
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') digits += text[i++];
    if (i != text.size() || (letters.empty() && digits.empty()) || (rowMark && digits.empty()))
        return std::nullopt;
    const auto ref = parseCellRef((letters.empty() ? std::string("A") : letters) +
                                  (digits.empty() ? std::string("1") : digits));
    if (!ref) return std::nullopt;
    return Corner{digits.empty() ? 0 : ref->row, letters.empty() ? 0 : ref->col};
}

}  // namespace

std::optional<CellWindow> parseCellWindow(std::string_view text) {
    CellWindow window;
    if (text.empty()) return window;
    window.limited = true;
    const std::size_t colon = text.find(':');
    const auto from = parseCorner(text.substr(0, colon));
    if (!from) return std::nullopt;
    if (colon == std::string_view::npos) {
        // One cell.
        if (from->row == 0 || from->col == 0) return std::nullopt;
        window.firstRow = window.lastRow = from->row;
        window.firstColumn = window.lastColumn = from->col;
        window.namesLastColumn = true;
        return window;
    }
    const std::string_view rest = text.substr(colon + 1);
    if (rest.empty()) {
        // From a cell to the end of the sheet.
        if (from->row == 0 || from->col == 0) return std::nullopt;
        window.firstRow = from->row;
        window.firstColumn = from->col;
        return window;
    }
    const auto to = parseCorner(rest);
    if (!to) return std::nullopt;
    const bool rows = from->row != 0 && to->row != 0;
    const bool columns = from->col != 0 && to->col != 0;
    // Both corners name the same parts: a block, whole rows or whole columns.
    if ((from->row == 0) != (to->row == 0) || (from->col == 0) != (to->col == 0))
        return std::nullopt;
    if (rows) {
        window.firstRow = std::min(from->row, to->row);
        window.lastRow = std::max(from->row, to->row);
    }
    if (columns) {
        window.firstColumn = std::min(from->col, to->col);
        window.lastColumn = std::max(from->col, to->col);
        window.namesLastColumn = true;
    }
    return window;
}

}  // namespace quernix::core
