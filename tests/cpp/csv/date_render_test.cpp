/*
 * Checks the text that serial day numbers turn into, with 0 as the second argument for the 1900
 * day system and 1 for the 1904 one. Tables of fixed cases run through both fixtures and cover
 * whole days, times of day and values that are no date, which come out as numbers or error texts.
 * The calendar tests then compare many serials with the C library's own breakdown and probe the
 * last year that fits an int.
 */
#include "core/csv/date_render.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <limits>
#include <random>

#include "core/csv/number_render.h"

namespace quernix::core {
namespace {

struct DateCase {
    double serial;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup when it names a failing case. Seventeen
// significant digits identify a double; the stream's default six would show 2958466 as
// 2.95847e+06.
void PrintTo(const DateCase& c, std::ostream* os) {
    *os << std::setprecision(17) << c.serial << " -> " << c.text;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Both fixtures take the same kind of case; which one a table is instantiated for decides the day
// system.
class Date1900 : public ::testing::TestWithParam<DateCase> {};
class Date1904 : public ::testing::TestWithParam<DateCase> {};

// The appending form starts from a non-empty string, so a version that cleared or overwrote its
// output would fail here.
TEST_P(Date1900, GivesText) {
    EXPECT_EQ(renderSerialDate(GetParam().serial, 0), GetParam().text);
    std::string out = "x,";
    appendSerialDate(GetParam().serial, 0, out);
    EXPECT_EQ(out, "x," + GetParam().text);
}

TEST_P(Date1904, GivesText) {
    EXPECT_EQ(renderSerialDate(GetParam().serial, 1), GetParam().text);
}

// Serials 0 and 1 share a date, and so do 59 and 60; from 61 on each serial has its own day. 25569
// is the Unix epoch, the anchor of the conversions further down.
INSTANTIATE_TEST_SUITE_P(
    Days, Date1900,
    ::testing::Values(DateCase{0, "1900-01-01"}, DateCase{-0.0, "1900-01-01"},
                      DateCase{1, "1900-01-01"}, DateCase{59, "1900-02-28"},
                      // 60 is the 29 February 1900 that never was.
                      DateCase{60, "1900-02-28"}, DateCase{60.5, "1900-02-28T12:00:00"},
                      DateCase{61, "1900-03-01"}, DateCase{25569, "1970-01-01"},
                      DateCase{36585, "2000-02-29"}, DateCase{45000, "2023-03-15"},
                      DateCase{2958465, "9999-12-31"}, DateCase{2958466, "10000-01-01"}));

// Time of day rounded to the nearest second; midnight after rounding shows the date alone.
INSTANTIATE_TEST_SUITE_P(Times, Date1900,
                         ::testing::Values(DateCase{45000.5, "2023-03-15T12:00:00"},
                                           DateCase{45000.75, "2023-03-15T18:00:00"},
                                           DateCase{45000.41666666666, "2023-03-15T10:00:00"},
                                           DateCase{45000.416666666664, "2023-03-15T10:00:00"},
                                           DateCase{45000.0005, "2023-03-15T00:00:43"},
                                           DateCase{45000.9995, "2023-03-15T23:59:17"},
                                           DateCase{45000.999994, "2023-03-15T23:59:59"},
                                           DateCase{45000.999996, "2023-03-16"},
                                           DateCase{45000.000004, "2023-03-15"},
                                           DateCase{0.5, "1899-12-31T12:00:00"},
                                           DateCase{0.00001, "1899-12-31T00:00:01"},
                                           DateCase{1e-9, "1899-12-31"},
                                           DateCase{0.99999999, "1900-01-01"}));

// Negative serials and ones too large for a calendar year come out as plain numbers. The text for
// 1e300 has 301 digits, so it is taken from renderNumber.
INSTANTIATE_TEST_SUITE_P(NoDate, Date1900,
                         ::testing::Values(DateCase{-5, "-5"}, DateCase{-1.5, "-1.5"},
                                           DateCase{std::nan(""), "#NUM!"},
                                           DateCase{kInf, "#DIV/0!"}, DateCase{-kInf, "-#DIV/0!"},
                                           DateCase{1e300, renderNumber(1e300)}));

// A day's serial here is 1462 less than in the 1900 system: 45000 - 1462 = 43538, both 2023-03-15.
// Day 0 is an ordinary date.
INSTANTIATE_TEST_SUITE_P(All, Date1904,
                         ::testing::Values(DateCase{0, "1904-01-01"},
                                           DateCase{0.5, "1904-01-01T12:00:00"},
                                           DateCase{1, "1904-01-02"}, DateCase{43538, "2023-03-15"},
                                           DateCase{43538.5, "2023-03-15T12:00:00"},
                                           DateCase{-1, "-1"}, DateCase{std::nan(""), "#NUM!"},
                                           DateCase{-kInf, "-#DIV/0!"}));

// What is no date falls back to the number style asked for; dates do not depend on it.
TEST(SerialDateFallback, FollowsTheNumberStyle) {
    EXPECT_EQ(renderSerialDate(-0.1, 0, NumberStyle::FIXED), "-0.1");
    EXPECT_EQ(renderSerialDate(-1.0 / 3.0, 0, NumberStyle::FIXED), "-0.333333");
    EXPECT_EQ(renderSerialDate(-1.0 / 3.0, 0, NumberStyle::SHORTEST), "-0.3333333333333333");
    EXPECT_EQ(renderSerialDate(1e300, 0, NumberStyle::SHORTEST), "1e+300");
    EXPECT_EQ(renderSerialDate(45000.5, 0, NumberStyle::SHORTEST), "2023-03-15T12:00:00");
}

// The C library's reentrant breakdown of the same rounded second count.
std::string libcText(double serial) {
    // From 60 on, serials count one day that the real calendar lacks. Taking it off makes 60 fall
    // on the same day as 59, and 25569 becomes 25568, which is zero seconds.
    const double adjusted = serial >= 60 ? serial - 1 : serial;
    // For 45000.5 this is (44999.5 - 25568) * 86400 = 1678881600, noon on 2023-03-15.
    const auto seconds = static_cast<time_t>(std::llround((adjusted - 25568) * 86400));
    std::tm parts{};
    // A year that does not fit tm_year gives null; the marker text then fails the comparison
    // instead of formatting an unfilled tm.
    if (gmtime_r(&seconds, &parts) == nullptr) return "<no breakdown>";
    char text[64];
    // The remainder is zero at midnight for seconds before 1970 as well, so early dates also lose
    // their time part.
    std::strftime(text, sizeof text, seconds % 86400 == 0 ? "%Y-%m-%d" : "%Y-%m-%dT%H:%M:%S",
                  &parts);
    return text;
}

TEST(SerialDateCalendar, AgreesWithGmtimeAcrossTheRange) {
    std::mt19937_64 random(20240601);
    // Drawing the exponent spreads the days evenly over the orders of magnitude. It starts at 0,
    // so a day is at least 1; serial 0 would differ, as libcText puts it on 1899-12-31.
    std::uniform_real_distribution<double> magnitude(0.0, 11.8);  // up to ~6e11 days
    std::uniform_int_distribution<int> seconds(0, 86399);
    for (int i = 0; i < 20000; ++i) {
        const double day = std::floor(std::pow(10.0, magnitude(random)));
        // Each day is tried at midnight and at a random second. Near 6e11 neighbouring doubles are
        // about ten seconds apart, but both sides receive the same double.
        for (double serial : {day, day + seconds(random) / 86400.0}) {
            ASSERT_EQ(renderSerialDate(serial, 0), libcText(serial)) << std::fixed << serial;
        }
    }
    // Every day of four centuries around a leap-rule boundary.
    for (double serial = 1; serial < 146097 * 2; serial += 1)
        ASSERT_EQ(renderSerialDate(serial, 0), libcText(serial)) << serial;
}

// Years must fit a 32-bit int; the first day past that is no date.
TEST(SerialDateCalendar, LastRepresentableYear) {
    std::tm last{};
    // tm_year counts from 1900 and tm_mon from 0, so this is 31 December 2147483647.
    last.tm_year = INT_MAX - 1900;
    last.tm_mon = 11;
    last.tm_mday = 31;
    const time_t seconds = timegm(&last);
    ASSERT_NE(seconds, static_cast<time_t>(-1));
    const time_t days = seconds / 86400;  // midnight: a whole number of days
    const double serial = static_cast<double>(days) + 25569;
    EXPECT_EQ(renderSerialDate(serial, 0), "2147483647-12-31");
    EXPECT_EQ(renderSerialDate(serial + 0.5, 0), "2147483647-12-31T12:00:00");
    EXPECT_EQ(renderSerialDate(serial + 1, 0), renderNumber(serial + 1));
    // The same day in 1904 terms, so the limit belongs to the calendar year and not to the serial.
    EXPECT_EQ(renderSerialDate(serial + 1 - 1462, 1), renderNumber(serial + 1 - 1462));
}

}  // namespace
}  // namespace quernix::core
