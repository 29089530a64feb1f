#pragma once

#include <cstdint>
#include <string>

#include "core/csv/csv_format.h"

namespace quernix::core {

// The two date systems, in whole days and seconds. Serial 0 of the 1904 system is serial 1462
// of the 1900 system, past its phantom 29 February.
inline constexpr int64_t kDate1904Shift = 1462;
// The 1900 system counts a 29 February 1900 that never was, as serial 60: serials from it on
// run a day ahead of the calendar.
inline constexpr int64_t kPhantomLeapDay = 60;
// 1970-01-01 in the 1900 system, after the leap-day correction.
inline constexpr int64_t kUnixEpochSerial = 25568;
inline constexpr int64_t kSecondsPerDay = 86400;

struct CivilDate {
    int64_t year;
    int month;
    int day;
};

// Proleptic Gregorian date of a day count from 1970-01-01 (H. Hinnant's civil_from_days).
CivilDate civilFromDays(int64_t days);

// The ISO 8601 text of a spreadsheet serial date: "YYYY-MM-DD" at midnight, otherwise
// "YYYY-MM-DDTHH:MM:SS", rounded to the nearest second. `date1904` is 1 for the 1904 date
// system, 0 for the 1900 system. Negative, NaN, infinite and out-of-range serials are no date
// and render as numbers in the `fallback` style (FIXED or SHORTEST). Reentrant: no shared
// scratch state.
std::string renderSerialDate(double value, int32_t date1904,
                             NumberStyle fallback = NumberStyle::FIXED);

// The same text appended to `out`.
void appendSerialDate(double value, int32_t date1904, std::string& out,
                      NumberStyle fallback = NumberStyle::FIXED);

}  // namespace quernix::core
