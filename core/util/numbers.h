#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quernix::core {

// A decimal number as C strtod reads it in the C locale, whatever the process locale: leading
// blanks and one sign skipped, the longest valid prefix taken, "inf" and "nan" accepted.
// Nothing when no character converts or the value is out of range.
std::optional<double> parseDouble(std::string_view text);

// A base-10 integer as C strtol reads it (leading blanks, one sign, digits up to the first
// other character); nothing when no digit converts or the value does not fit 64 bits.
std::optional<int64_t> parseInteger(std::string_view text);

// An integer as C strtol reads it (saturating at the 64-bit range, 0 when no digit converts),
// narrowed to its low 32 bits: how index and number attributes are read.
int32_t parseInt32Lenient(std::string_view text);

}  // namespace quernix::core
