/*
 * Reads numbers from text the same way whatever locale the process runs in. The general readers
 * first skip blanks and one sign, then parse the magnitude and apply the sign last. Two shortcuts
 * do without from_chars for common text: parsePlainNumber accepts one narrow spelling and refuses
 * the rest, and parseInteger tries bare digits before its general route. No state passes between
 * calls except a locale object made on first use.
 */
#include "core/util/numbers.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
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
    // strtod_l needs a terminating zero, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    // Cleared first because strtod sets errno on a range error but does not reset it on success.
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
    // from_chars takes a '-' itself, so without this test "--5" would have both signs applied and
    // come out as 5.
    if (first == last || *first == '+' || *first == '-') return std::nullopt;
    // from_chars would read "0x1F" as 0 and stop at the x. The whole text is passed on, since
    // strtod_l skips blanks and sign itself.
    if (last - first > 1 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X'))
        return parseDoubleSlowly(text);
    double value = 0.0;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    // result.ptr is not looked at, so trailing text is ignored: "12abc" gives 12.
    if (result.ec != std::errc()) return std::nullopt;
    return negative ? -value : value;
}

std::optional<double> parsePlainNumber(std::string_view text) {
    // Past these, fixed rendering shows fewer decimals (15 significant digits) or switches
    // from integer digits to rounded ones, so the text would no longer be its own rendering.
    constexpr std::ptrdiff_t kMaxIntegerDigits = 15;
    constexpr std::ptrdiff_t kMaxIntegralDigits = 9;
    constexpr std::ptrdiff_t kMaxDecimals = 6;
    constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};

    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    const char* const integral = p;
    // Both digitsUpTo calls add to this one mantissa, so the point drops out: "12.5" leaves 125
    // with one decimal, and 125 / 10 gives 12.5.
    uint64_t mantissa = 0;
    // The loops stop at their digit limit rather than test it for every digit.
    const auto digitsUpTo = [&](std::ptrdiff_t limit) {
        const char* const stop = end - p > limit ? p + limit : end;
        for (; p != stop; ++p) {
            const auto digit = static_cast<unsigned>(*p - '0');
            if (digit > 9) return true;
            mantissa = mantissa * 10 + digit;
        }
        // False means a digit still follows the limit; true says only that the run of digits
        // ended, perhaps before it began.
        return p == end || static_cast<unsigned>(*p - '0') > 9;
    };
    if (!digitsUpTo(kMaxIntegerDigits)) return std::nullopt;
    const std::ptrdiff_t integralDigits = p - integral;
    if (integralDigits == 0 || (integral[0] == '0' && integralDigits > 1)) return std::nullopt;
    if (p == end) {
        // "-0" reads as -0.0, which renders as "0".
        if (negative && mantissa == 0) return std::nullopt;
        const auto value = static_cast<double>(mantissa);
        return negative ? -value : value;
    }
    if (*p != '.' || integralDigits > kMaxIntegralDigits) return std::nullopt;
    const char* const fraction = ++p;
    if (!digitsUpTo(kMaxDecimals)) return std::nullopt;
    const std::ptrdiff_t decimals = p - fraction;
    if (p != end || decimals == 0 || p[-1] == '0') return std::nullopt;
    const double value = static_cast<double>(mantissa) / kPowersOfTen[decimals];
    return negative ? -value : value;
}

std::optional<int64_t> parseInteger(std::string_view text) {
    // Nearly always a few plain digits (a shared-string index): read without from_chars.
    constexpr std::size_t kPlainDigits = 18;
    // Eighteen digits stay below 10^18, under 2^63, so neither the sum nor the cast can overflow.
    // Any other character leaves the loop, and the text is read afresh below.
    if (!text.empty() && text.size() <= kPlainDigits) {
        uint64_t plain = 0;
        std::size_t digits = 0;
        for (; digits < text.size(); ++digits) {
            const auto digit = static_cast<unsigned>(text[digits] - '0');
            if (digit > 9) break;
            plain = plain * 10 + digit;
        }
        if (digits == text.size()) return static_cast<int64_t>(plain);
    }
    std::size_t i = 0;
    const bool negative = skipBlanksAndSign(text, i);
    uint64_t magnitude = 0;
    const auto result = std::from_chars(text.data() + i, text.data() + text.size(), magnitude);
    if (result.ec != std::errc()) return std::nullopt;
    // The negative side reaches one further: "-9223372036854775808" is accepted, the same digits
    // without the sign are not.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit) return std::nullopt;
    // 2^63 has no positive int64_t form, so the negation is done unsigned, where it wraps to the
    // right bits.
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
    // Keeps the low 32 bits rather than clamping: "4294967297" (2^32 + 1) gives 1.
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

}  // namespace quernix::core
