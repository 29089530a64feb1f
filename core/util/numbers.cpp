#include "core/util/numbers.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

namespace quernix::core {
namespace {

bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Moves `i` past leading blanks and one sign; true when the sign is '-'.
bool skipBlanksAndSign(std::string_view text, std::size_t& i) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) return text[i++] == '-';
    return false;
}

// strtod in the C locale, for the rare forms from_chars does not read (hexadecimal).
std::optional<double> parseDoubleSlowly(std::string_view text) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(copy.c_str(), &end, cLocale);
    if (end == copy.c_str() || errno == ERANGE) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> parseDouble(std::string_view text) {
    std::size_t i = 0;
    const bool negative = skipBlanksAndSign(text, i);
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    if (first == last || *first == '+' || *first == '-') return std::nullopt;
    if (last - first > 1 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X'))
        return parseDoubleSlowly(text);
    double value = 0.0;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec != std::errc()) return std::nullopt;
    return negative ? -value : value;
}

std::optional<int64_t> parseInteger(std::string_view text) {
    std::size_t i = 0;
    const bool negative = skipBlanksAndSign(text, i);
    uint64_t magnitude = 0;
    const auto result = std::from_chars(text.data() + i, text.data() + text.size(), magnitude);
    if (result.ec != std::errc()) return std::nullopt;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit) return std::nullopt;
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

int32_t parseInt32Lenient(std::string_view text) {
    std::size_t i = 0;
    const bool negative = skipBlanksAndSign(text, i);
    constexpr uint64_t kLimit = uint64_t{1} << 63;
    uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
        if (magnitude >= kLimit) {
            magnitude = kLimit;
            break;
        }
    }
    // strtol saturates at LONG_MAX and LONG_MIN.
    uint64_t bits;
    if (negative) {
        bits = 0 - magnitude;
    } else {
        bits = magnitude >= kLimit ? kLimit - 1 : magnitude;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

}  // namespace quernix::core
