#include "core/csv/date_render.h"

#include <charconv>
#include <climits>
#include <cmath>

#include "core/csv/number_render.h"

namespace quernix::core {
namespace {

void appendTwoDigits(int value, std::string& out) {
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

void appendFallback(double value, NumberStyle style, std::string& out) {
    if (style == NumberStyle::SHORTEST)
        appendShortestNumber(value, out);
    else
        appendNumber(value, out);
}

}  // namespace

CivilDate civilFromDays(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

void appendSerialDate(double value, int32_t date1904, std::string& out, NumberStyle fallback) {
    // Negative serials, NaN and infinities are no date.
    if (!(value >= 0.0) || std::isinf(value)) {
        appendFallback(value, fallback, out);
        return;
    }
    const bool system1904 = date1904 == 1;
    if (value == 0.0 && !system1904) {
        out += "1900-01-01";
        return;
    }
    double serial = system1904 ? value + static_cast<double>(kDate1904Shift) : value;
    if (serial >= static_cast<double>(kPhantomLeapDay)) serial -= 1.0;

    // One rounded second count gives both date and time, so 23:59:59.6 carries into the next
    // day and 10:00 stored a hair short of itself stays 10:00.
    const double seconds = std::round((serial - static_cast<double>(kUnixEpochSerial)) *
                                      static_cast<double>(kSecondsPerDay));
    if (!(seconds < 9223372036854775808.0)) {  // beyond int64 (the count is never negative
        appendFallback(value, fallback, out);  // enough to fall below it)
        return;
    }
    const auto count = static_cast<int64_t>(seconds);
    int64_t days = count / kSecondsPerDay;
    int64_t secondOfDay = count % kSecondsPerDay;
    if (secondOfDay < 0) {
        secondOfDay += kSecondsPerDay;
        --days;
    }
    const CivilDate date = civilFromDays(days);
    // Years must fit an int: past that, the C library's own breakdown and formatting fail.
    if (date.year > INT_MAX) {
        appendFallback(value, fallback, out);
        return;
    }

    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, date.year);
    out.append(digits, static_cast<std::size_t>(written.ptr - digits));
    out += '-';
    appendTwoDigits(date.month, out);
    out += '-';
    appendTwoDigits(date.day, out);
    if (secondOfDay == 0) return;
    const int inDay = static_cast<int>(secondOfDay);
    out += 'T';
    appendTwoDigits(inDay / 3600, out);
    out += ':';
    appendTwoDigits(inDay / 60 % 60, out);
    out += ':';
    appendTwoDigits(inDay % 60, out);
}

std::string renderSerialDate(double value, int32_t date1904, NumberStyle fallback) {
    std::string text;
    appendSerialDate(value, date1904, text, fallback);
    return text;
}

}  // namespace quernix::core
