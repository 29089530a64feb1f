/*
 * Converts cell positions between text and 1-based numbers, treating column letters as base-26
 * digits that run from 1 to 26 with no zero. The range functions rest on the single-cell ones, so
 * grid limits apply when reading but not when formatting.
 */
#include "core/worksheet/cell_ref.h"

namespace quernix::core {

std::optional<CellRef> parseCellRef(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    int32_t col = 0;
    for (; p != end; ++p) {
        // Setting the 0x20 bit folds an ASCII letter to lower case, and maps no other byte to
        // one.
        const auto letter = static_cast<unsigned>(static_cast<unsigned char>(*p | 0x20) - 'a');
        if (letter > 25) break;
        // "AB" gives 1, then 1 * 26 + 2 = 28.
        col = col * 26 + static_cast<int32_t>(letter) + 1;
        // Checked per letter, so the arithmetic never overflows.
        if (col > kMaxColumn) return std::nullopt;
    }
    if (col == 0 || p == end) return std::nullopt;
    int32_t row = 0;
    for (; p != end; ++p) {
        const auto digit = static_cast<unsigned>(*p - '0');
        if (digit > 9) return std::nullopt;
        row = row * 10 + static_cast<int32_t>(digit);
        if (row > kMaxRow) return std::nullopt;
    }
    // Leading zeros are accepted, so "A01" is row 1.
    if (row == 0) return std::nullopt;
    return CellRef{row, col};
}

std::string formatCellRef(const CellRef& ref) {
    if (ref.row < 1 || ref.col < 1) return std::string();
    // Seven letters are enough for any int32_t column.
    char letters[8];
    int length = 0;
    // Subtracting 1 makes up for the missing zero digit: 28 yields 'B', then 1 yields 'A', last
    // letter first.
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
