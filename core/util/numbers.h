#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quernix::core {

// A decimal number as C strtod reads it in the C locale, whatever the process locale: leading
// blanks and one sign skipped, the longest valid prefix taken, "inf" and "nan" accepted.
// Nothing when no character converts or the value is out of range.
std::optional<double> parseDouble(std::string_view text);

// The value of a number in the plain form a writer gives most numbers: an optional '-', digits
// with no leading zero (a lone 0 before a point), then either nothing more, for an integer below
// 1e15 other than -0, or a point and one to six digits, the last not 0, after an integral part
// below 1e9. Nothing for any other text, blanks, '+' and exponents included. The value is the
// one parseDouble gives, computed without it: at most 15 digits fit a double's mantissa exactly
// and one division by a power of ten rounds once. Such a text is also exactly how the CSV
// layer's fixed style writes that value, so it can be copied instead of rendered again.
std::optional<double> parsePlainNumber(std::string_view text);

// The longest text parsePlainNumber accepts: "-999999999.999999".
constexpr std::size_t kMaxPlainNumberSize = 17;

// A base-10 integer as C strtol reads it (leading blanks, one sign, digits up to the first
// other character); nothing when no digit converts or the value does not fit 64 bits.
std::optional<int64_t> parseInteger(std::string_view text);

// An integer as C strtol reads it (saturating at the 64-bit range, 0 when no digit converts),
// narrowed to its low 32 bits: how index and number attributes are read.
int32_t parseInt32Lenient(std::string_view text);

}  // namespace quernix::core
