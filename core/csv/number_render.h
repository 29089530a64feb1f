#pragma once

#include <string>

namespace quernix::core {

// The CSV text of a number that is not shown as a date: "#NUM!" for NaN, "#DIV/0!" and
// "-#DIV/0!" for infinities, integers below 1e15 as plain digits, everything else in fixed
// notation rounded to six decimals, and to no more decimals than keep it within 15 significant
// digits (the precision a spreadsheet keeps), trailing zeros dropped. Always '.' as decimal
// point.
std::string renderNumber(double value);

// The same text appended to `out`, without any other allocation.
void appendNumber(double value, std::string& out);

// The shortest decimal that reads back as the same double: plain notation when
// 1e-6 <= |value| < 1e21 or value is zero (-0 gives "0"), else "d.ddde±x" with the exponent's
// sign always written and no leading zeros ("2.5e-7", "1e+21"). NaN and infinities as above.
std::string renderShortestNumber(double value);
void appendShortestNumber(double value, std::string& out);

}  // namespace quernix::core
