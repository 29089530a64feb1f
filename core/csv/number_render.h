#pragma once

#include <string>

namespace quernix::core {

// The CSV text of a number that is not shown as a date: "#NUM!" for NaN, "#DIV/0!" and
// "-#DIV/0!" for infinities, integers below 1e15 as plain digits, everything else in fixed
// notation rounded to six decimals with trailing zeros dropped. Always '.' as decimal point.
std::string renderNumber(double value);

// The same text appended to `out`, without any other allocation.
void appendNumber(double value, std::string& out);

}  // namespace quernix::core
