/*
 * Converts cell references and ranges between text and 1-based row and column numbers. Column
 * letters act as base-26 digits without a zero, A being 1 and Z 26, and the range functions handle
 * each corner with the single-cell ones.
 */
#include "core/worksheet/cell_ref.h"

namespace quernix::core {

std::optional<CellRef> parseCellRef(std::string_view text) {
    std::size_t i = 0;
    int32_t col = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        // For "AB", A gives 1, then B gives 1 * 26 + 2 = 28.
        col = col * 26 + (c - 'A' + 1);
        // Checked per letter, so the arithmetic never overflows.
        if (col > kMaxColumn) return std::nullopt;
    }
    // Rejects text without a leading letter ("12") and letters without a row ("AB").
    if (col == 0 || i == text.size()) return std::nullopt;
    int32_t row = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        row = row * 10 + (c - '0');
        if (row > kMaxRow) return std::nullopt;
    }
    if (row == 0) return std::nullopt;
    return CellRef{row, col};
}

std::string formatCellRef(const CellRef& ref) {
    if (ref.row < 1 || ref.col < 1) return std::string();
    char letters[8];
    int length = 0;
    // Subtracting 1 makes up for the missing zero: 28 gives 'B' and leaves 1, which gives 'A', so
    // the letters come out last first and are reversed below.
    for (int32_t n = ref.col; n > 0; n = (n - 1) / 26)
        letters[length++] = static_cast<char>('A' + (n - 1) % 26);
    std::string text(letters, letters + length);
    return std::string(text.rbegin(), text.rend()) + std::to_string(ref.row);
}

std::optional<MergedRange> parseRange(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto from = parseCellRef(text.substr(0, colon));
    const auto to = parseCellRef(text.substr(colon + 1));
    // Equal corners pass, so "A1:A1" is a range.
    if (!from || !to || to->row < from->row || to->col < from->col) return std::nullopt;
    return MergedRange{*from, *to};
}

std::string formatRange(const MergedRange& range) {
    return formatCellRef(range.from) + ":" + formatCellRef(range.to);
}

}  // namespace quernix::core
