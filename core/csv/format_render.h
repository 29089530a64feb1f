#pragma once

#include <string>

#include "core/styles/compiled_format.h"

namespace quernix::core {

// A number as a spreadsheet shows it in a cell of standard width with the General format: at
// most 11 characters besides a minus sign, 15 significant digits at most, scientific notation
// ("1.23457E+12") when plain digits would not fit or would show fewer digits. NaN and infinities as
// appendNumber.
void appendGeneralNumber(double value, std::string& out);

// A number shown with a compiled format: the section its value selects, dates and times in the
// workbook's date system (`date1904`). A value no date can show (negative, past 9999-12-31) in
// a date or time section shows as General.
void appendFormattedNumber(double value, const CompiledFormat& format, bool date1904,
                           std::string& out);

std::string renderFormattedNumber(double value, const CompiledFormat& format, bool date1904);

}  // namespace quernix::core
