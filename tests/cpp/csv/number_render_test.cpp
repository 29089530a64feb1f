#include "core/csv/number_render.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "core/csv/date_render.h"
#include "core/util/numbers.h"

namespace quernix::core {
namespace {

struct NumberCase {
    double value;
    std::string text;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << std::setprecision(17) << c.value << " -> " << c.text;
}

class RenderNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(RenderNumber, GivesText) {
    EXPECT_EQ(renderNumber(GetParam().value), GetParam().text);
    std::string out = "a,";
    appendNumber(GetParam().value, out);
    EXPECT_EQ(out, "a," + GetParam().text);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(Integers, RenderNumber,
                         ::testing::Values(NumberCase{3, "3"}, NumberCase{-42, "-42"},
                                           NumberCase{0.0, "0"}, NumberCase{-0.0, "0"},
                                           NumberCase{999999999999999.0, "999999999999999"},
                                           NumberCase{-999999999999999.0, "-999999999999999"}));

// Fractions and values from 1e15 on: six decimals rounded from the exact binary value, fewer
// where six would go past the 15th significant digit, then trailing zeros and point dropped.
INSTANTIATE_TEST_SUITE_P(
    FixedNotation, RenderNumber,
    ::testing::Values(
        NumberCase{0.1, "0.1"}, NumberCase{1.0 / 3.0, "0.333333"},
        NumberCase{2.0 / 3.0, "0.666667"}, NumberCase{2.5, "2.5"}, NumberCase{-2.5, "-2.5"},
        NumberCase{1234567.891, "1234567.891"}, NumberCase{2.5e-7, "0"}, NumberCase{-2.5e-7, "-0"},
        // 5e-7 is stored just below and 1.5e-6 just above the halfway point.
        NumberCase{5e-7, "0"}, NumberCase{1.5e-6, "0.000002"}, NumberCase{0.0000995, "0.0001"},
        NumberCase{0.1234567, "0.123457"}, NumberCase{-0.1234567, "-0.123457"},
        NumberCase{18374.150000000001, "18374.15"}, NumberCase{123456.1234567, "123456.123457"},
        // Ten integer digits leave five decimals; fourteen leave one; fifteen none.
        NumberCase{9876543210.123, "9876543210.123"},
        NumberCase{9876543210.1234567, "9876543210.12346"},
        NumberCase{12345678901234.1, "12345678901234.1"},
        NumberCase{-12345678901234.16, "-12345678901234.2"},
        NumberCase{123456789012345.6, "123456789012346"},
        NumberCase{99999999999999.96, "100000000000000"}, NumberCase{1e15, "1000000000000000"},
        NumberCase{-1e15, "-1000000000000000"}, NumberCase{1e15 + 2.5, "1000000000000002"},
        NumberCase{1e20, "100000000000000000000"},
        NumberCase{123456789012345678.0, "123456789012345680"},
        NumberCase{9007199254740993.0, "9007199254740992"}));

INSTANTIATE_TEST_SUITE_P(Errors, RenderNumber,
                         ::testing::Values(NumberCase{std::nan(""), "#NUM!"},
                                           NumberCase{-std::nan(""), "#NUM!"},
                                           NumberCase{kInf, "#DIV/0!"},
                                           NumberCase{-kInf, "-#DIV/0!"}));

class RenderShortest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(RenderShortest, GivesText) {
    EXPECT_EQ(renderShortestNumber(GetParam().value), GetParam().text);
    std::string out = "a,";
    appendShortestNumber(GetParam().value, out);
    EXPECT_EQ(out, "a," + GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Plain, RenderShortest,
                         ::testing::Values(NumberCase{0.0, "0"}, NumberCase{-0.0, "0"},
                                           NumberCase{3, "3"}, NumberCase{-42, "-42"},
                                           NumberCase{18374.150000000001, "18374.15"},
                                           NumberCase{0.10299999999999999, "0.103"},
                                           NumberCase{1.9229455524506299E-2, "0.0192294555245063"},
                                           NumberCase{123456789012345678.0, "123456789012345680"},
                                           NumberCase{1e-6, "0.000001"},
                                           NumberCase{-1.5e-6, "-0.0000015"},
                                           NumberCase{0.1 + 0.2, "0.30000000000000004"},
                                           NumberCase{1.0 / 3.0, "0.3333333333333333"},
                                           NumberCase{1e20, "100000000000000000000"},
                                           NumberCase{9.99999999999999e20, "999999999999999000000"},
                                           NumberCase{1234.5, "1234.5"}, NumberCase{100, "100"}));

// Below 1e-6 and from 1e21 on: one digit before the point, the exponent signed and unpadded.
INSTANTIATE_TEST_SUITE_P(
    Exponent, RenderShortest,
    ::testing::Values(NumberCase{2.5e-7, "2.5e-7"}, NumberCase{-2.5e-7, "-2.5e-7"},
                      NumberCase{9.99e-7, "9.99e-7"}, NumberCase{1e21, "1e+21"},
                      NumberCase{-1.25e21, "-1.25e+21"}, NumberCase{5e-324, "5e-324"},
                      NumberCase{DBL_MAX, "1.7976931348623157e+308"}, NumberCase{1e100, "1e+100"}));

INSTANTIATE_TEST_SUITE_P(Errors, RenderShortest,
                         ::testing::Values(NumberCase{std::nan(""), "#NUM!"},
                                           NumberCase{kInf, "#DIV/0!"},
                                           NumberCase{-kInf, "-#DIV/0!"}));

TEST(RenderNumberLimits, LargestDoublesPrintAllDigits) {
    const std::string max = renderNumber(DBL_MAX);
    EXPECT_EQ(max.size(), 309u);
    EXPECT_EQ(max.substr(0, 17), "17976931348623157");
    EXPECT_EQ(max.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(renderNumber(-DBL_MAX), "-" + max);
    EXPECT_EQ(renderNumber(DBL_MIN), "0");
    EXPECT_EQ(renderNumber(-DBL_TRUE_MIN), "-0");
}

// The texts the worksheet parser keeps and copies instead of rendering the value again. Every
// one accepted must read as parseDouble reads it and render as itself; the rejected ones go the
// full way (some of them would render differently: "-0" as "0", "2.50" as "2.5",
// "1234567890.123456" as "1234567890.12346").
TEST(PlainNumberText, AcceptedTextsAreTheirOwnRendering) {
    const std::string_view accepted[] = {
        // Integers up to 1e15 - 1, either sign, and a lone zero.
        "0", "7", "-7", "10", "45000", "999999999999999", "-999999999999999",
        // One to six decimals, below zero too, up to an integral part of 1e9 - 1.
        "0.5", "-0.5", "-0.25", "0.000001", "-0.000001", "0.123456", "1.25", "45000.5",
        "100000000.1", "123456789.000001", "999999999.5", "999999999.999999", "-999999999.999999",
        // Decimals no double holds exactly, some of them classic rounding traps.
        "0.1", "0.3", "2.675", "1.005"};
    for (const std::string_view text : accepted) {
        const auto plain = parsePlainNumber(text);
        ASSERT_TRUE(plain.has_value()) << text;
        const auto full = parseDouble(text);
        ASSERT_TRUE(full.has_value()) << text;
        EXPECT_EQ(*plain, *full) << text;
        EXPECT_EQ(std::signbit(*plain), std::signbit(*full)) << text;
        EXPECT_EQ(renderNumber(*plain), text);
    }
}

TEST(PlainNumberText, OtherTextsAreRejected) {
    const std::string_view rejected[] = {
        // Integers from 1e15 on, integral parts from 1e9 on when decimals follow.
        "1000000000000000", "-1000000000000000", "9999999999999999", "12345678901234567890",
        "1000000000.5", "-1000000000.5", "1234567890.123456",
        // Seven decimals, trailing zeros, leading zeros, negative zero.
        "0.1234567", "1.0000001", "2.50", "1.0", "0.0", "-0.0", "00", "01", "007", "00.5", "-01",
        "-0",
        // Forms strtod reads but a writer's plain number never takes.
        ".5", "-.5", "5.", "-5.", "1e5", "1E5", "1.5e2", "+1", " 1", "1 ", "\t1", "1\n", "0x10",
        "inf", "nan",
        // Not numbers at all.
        "", "-", "--1", "1,5", "1.2.3", "1-", "a", std::string_view("1\0", 2)};
    for (const std::string_view text : rejected)
        EXPECT_FALSE(parsePlainNumber(text).has_value()) << '"' << text << '"';
}

// Six decimals are exact below 1e9 because the double nearest to such a text lies within half
// a millionth of it; the widest gap between doubles there is just below 1e9. Every fraction
// there and next to zero, both signs.
TEST(PlainNumberText, EverySixDecimalFractionAtTheEndsOfTheRange) {
    std::string text;
    int mismatches = 0;
    for (const std::string_view integral : {"0", "999999999"}) {
        for (int fraction = 1; fraction < 1000000; ++fraction) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "%06d", fraction);
            std::string_view decimals(digits, 6);
            while (decimals.back() == '0') decimals.remove_suffix(1);
            for (const bool negative : {false, true}) {
                text.assign(negative ? "-" : "");
                text.append(integral).append(".").append(decimals);
                const auto plain = parsePlainNumber(text);
                if (!plain || *plain != parseDouble(text) || renderNumber(*plain) != text) {
                    ADD_FAILURE() << text;
                    if (++mismatches == 10) return;
                }
            }
        }
    }
}

// A shared-string index: plain digits take a short path, every other form the general one.
TEST(IntegerText, ReadsLeadingBlanksASignAndDigits) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
        {"0", 0},
        {"42", 42},
        {"000123", 123},
        {"123456789012345678", 123456789012345678},
        {"999999999999999999", 999999999999999999},
        {"9223372036854775807", kMax},
        {"-9223372036854775808", kMin},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-7", -7},
        {"+7", 7},
        {" 7", 7},
        {"\t7", 7},
        {"7 ", 7},
        {"7x", 7},
        {"12.5", 12},
        {"", std::nullopt},
        {"x", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {" ", std::nullopt},
        {"x7", std::nullopt}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseInteger(text), expected) << '"' << text << '"';
}

// A decimal-comma process locale changes neither numbers nor dates.
TEST(RenderInGermanLocale, KeepsPointAndPlainDigits) {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    const std::string fraction = renderNumber(1234567.891);
    const std::string large = renderNumber(1e20);
    const std::string date = renderSerialDate(45000.5, 0);
    const std::string fallback = renderSerialDate(-1.5, 0);
    const std::string shortest = renderShortestNumber(1234567.891);
    const std::string exponent = renderShortestNumber(2.5e-7);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(shortest, "1234567.891");
    EXPECT_EQ(exponent, "2.5e-7");
    EXPECT_EQ(fraction, "1234567.891");
    EXPECT_EQ(large, "100000000000000000000");
    EXPECT_EQ(date, "2023-03-15T12:00:00");
    EXPECT_EQ(fallback, "-1.5");
}

}  // namespace
}  // namespace quernix::core
