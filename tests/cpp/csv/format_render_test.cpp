/*
 * Checks how numbers are displayed under spreadsheet format codes. A code is first compiled with
 * compileFormatCode, then renderFormattedNumber applies the result to a value, with a flag that
 * selects the 1904 day system. Tables of cases go through that pair for digits, scaling,
 * exponents, fractions, sections, literals, dates and times, and built-in ids are first mapped to
 * their code. The last tests look into the compiled form itself, at the section counts and the
 * properties that rendering depends on.
 */
#include "core/csv/format_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>

#include "core/styles/number_format.h"

namespace quernix::core {
namespace {

struct GeneralCase {
    double value;
    std::string text;
};

// Seventeen digits keep close values apart in a failure message, such as 0.30000000000000004 and
// 0.3, which the default precision would print alike.
void PrintTo(const GeneralCase& c, std::ostream* os) {
    *os << std::setprecision(17) << c.value << " -> " << c.text;
}

class GeneralNumber : public ::testing::TestWithParam<GeneralCase> {};

// The same expectation is checked along two paths, the direct append and a compiled "General"
// code, so the two cannot drift apart.
TEST_P(GeneralNumber, FitsAStandardWidthCell) {
    std::string out;
    appendGeneralNumber(GetParam().value, out);
    EXPECT_EQ(out, GetParam().text);
    // An empty code is General too.
    EXPECT_EQ(renderFormattedNumber(GetParam().value, compileFormatCode("General"), false),
              GetParam().text);
}

// At most 11 characters: plain digits while they fit and show as many leading digits as
// scientific notation would, else d.dddddE±xx.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeneralNumber,
    ::testing::Values(
        GeneralCase{0, "0"}, GeneralCase{-0.0, "0"}, GeneralCase{1, "1"}, GeneralCase{-42, "-42"},
        GeneralCase{0.1, "0.1"}, GeneralCase{2.0 / 3.0, "0.666666667"},
        GeneralCase{1234.56789012, "1234.56789"}, GeneralCase{-1234.5, "-1234.5"},
        GeneralCase{1234567890, "1234567890"}, GeneralCase{12345678901, "12345678901"},
        GeneralCase{1234567890.5, "1234567891"}, GeneralCase{123456789012, "1.23457E+11"},
        GeneralCase{1.23456789e12, "1.23457E+12"}, GeneralCase{99999999999.9, "1E+11"},
        GeneralCase{1e21, "1E+21"}, GeneralCase{1e100, "1E+100"},
        GeneralCase{0.000123456789, "0.000123457"}, GeneralCase{0.000001, "0.000001"},
        GeneralCase{0.0000123456789, "1.23457E-05"}, GeneralCase{1.23456789e-14, "1.23457E-14"},
        GeneralCase{1e-10, "1E-10"}, GeneralCase{5e-10, "5E-10"},
        GeneralCase{0.30000000000000004, "0.3"},  // The minus sign is not counted in the width.
        GeneralCase{-0.000123456789, "-0.000123457"}, GeneralCase{-0.0001234567, "-0.000123457"},
        GeneralCase{-1.234567e-14, "-1.23457E-14"}, GeneralCase{-123456789012, "-1.23457E+11"},
        GeneralCase{-12345678901, "-12345678901"}, GeneralCase{std::nan(""), "#NUM!"},
        GeneralCase{std::numeric_limits<double>::infinity(), "#DIV/0!"}));

struct FormatCase {
    double value;
    // Must not be null: it is streamed in failure messages as well as compiled.
    const char* code;
    std::string text;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << std::setprecision(17) << c.value << " with " << c.code << " -> \"" << c.text << '"';
}

// The two fixtures differ in the flag their tests pass: false for the 1900 system, true for 1904.
// A table is tied to a day system by the fixture it names.
class Formatted1900 : public ::testing::TestWithParam<FormatCase> {};
class Formatted1904 : public ::testing::TestWithParam<FormatCase> {};

// Each case compiles its code afresh, so no state passes from one case to the next.
TEST_P(Formatted1900, ShowsAsTheSpreadsheetDoes) {
    EXPECT_EQ(renderFormattedNumber(GetParam().value, compileFormatCode(GetParam().code), false),
              GetParam().text);
}

TEST_P(Formatted1904, ShowsAsTheSpreadsheetDoes) {
    EXPECT_EQ(renderFormattedNumber(GetParam().value, compileFormatCode(GetParam().code), true),
              GetParam().text);
}

// Rounded from the 15 significant digits a spreadsheet keeps, half away from zero.
INSTANTIATE_TEST_SUITE_P(
    Digits, Formatted1900,
    ::testing::Values(FormatCase{1234.567, "0.00", "1234.57"}, FormatCase{2.675, "0.00", "2.68"},
                      FormatCase{2.5, "0", "3"}, FormatCase{-2.5, "0", "-3"},
                      FormatCase{-0.001, "0", "-0"}, FormatCase{1234.567, "#,##0.00", "1,234.57"},
                      FormatCase{1234567.891, "#,##0", "1,234,568"}, FormatCase{5, "#,##0", "5"},
                      FormatCase{5, "000", "005"}, FormatCase{12, "???", " 12"},
                      FormatCase{12345, "00", "12345"}, FormatCase{1234567, "#,#00", "1,234,567"},
                      FormatCase{0.5, "#.##", ".5"}, FormatCase{0, "#.##", "."},
                      FormatCase{1.5, ".00", "1.50"}, FormatCase{1.5, "0.0??", "1.5  "},
                      FormatCase{1.25, "0.0#", "1.25"}, FormatCase{1.2, "0.0#", "1.2"},
                      FormatCase{123456789012345678.0, "0", "123456789012346000"},
                      FormatCase{12345678, "###-####", "1234-5678"}));

// A percent sign multiplies by 100 before rounding, so 0.1234 under `0.00%` is 12.34%. A comma
// between digit placeholders groups thousands, while each comma after the last placeholder divides
// by 1000. `#,##0,` has both kinds: 1234567 becomes 1234.567, rounds to 1235 and shows as 1,235.
// Scaling can leave nothing but a zero, as 12 under `0,` is 0.012.
INSTANTIATE_TEST_SUITE_P(
    PercentAndScale, Formatted1900,
    ::testing::Values(FormatCase{0.5, "0%", "50%"}, FormatCase{0.1234, "0.00%", "12.34%"},
                      FormatCase{0.035, "0.0%", "3.5%"}, FormatCase{1234567, "#,##0,", "1,235"},
                      FormatCase{1234567, "0.0,,", "1.2"},
                      FormatCase{1234567, "#,##0,,\"M\"", "1M"}, FormatCase{12, "0,", "0"}));

// The count of integer placeholders sets the step of the exponent: `##0.0E+0` uses multiples of
// three, so 12345 is 12.3E+3, and `00.00E+00` multiples of two, so 123456 is 12.35E+04. Rounding
// may carry into the exponent: 999999 is first 999.999E+3, which rounds to 1000.0 and has to be
// shown as 1.0E+6. `E+` writes the sign of a positive exponent and `E-` leaves it out; both write
// a minus.
INSTANTIATE_TEST_SUITE_P(
    Scientific, Formatted1900,
    ::testing::Values(
        FormatCase{12345, "0.00E+00", "1.23E+04"}, FormatCase{0.00012345, "0.00E+00", "1.23E-04"},
        FormatCase{12345, "0.00E-00", "1.23E04"}, FormatCase{0.00012345, "0.00E-00", "1.23E-04"},
        FormatCase{9.999, "0.00E+00", "1.00E+01"}, FormatCase{0, "0.00E+00", "0.00E+00"},
        FormatCase{-12345, "0.0E+0", "-1.2E+4"}, FormatCase{1e100, "0.0E+0", "1.0E+100"},
        FormatCase{123456, "00.00E+00", "12.35E+04"}, FormatCase{12345, "##0.0E+0", "12.3E+3"},
        FormatCase{1234567, "##0.0E+0", "1.2E+6"}, FormatCase{123456789, "##0.0E+0", "123.5E+6"},
        FormatCase{0.001234, "##0.0E+0", "1.2E-3"}, FormatCase{0.0001234, "##0.0E+0", "123.4E-6"},
        FormatCase{999999, "##0.0E+0", "1.0E+6"}));

INSTANTIATE_TEST_SUITE_P(
    Fractions, Formatted1900,
    ::testing::Values(FormatCase{1.5, "# ?/?", "1 1/2"}, FormatCase{0.5, "# ?/?", " 1/2"},
                      FormatCase{-1.5, "# ?/?", "-1 1/2"}, FormatCase{5, "# ?/?", "5    "},
                      FormatCase{0, "# ?/?", "0    "}, FormatCase{0.99, "# ?/?", "1    "},
                      FormatCase{0.333, "# ?\?/??", "  1/3 "},
                      FormatCase{3.14159, "# ?\?/??", "3 14/99"}, FormatCase{0.75, "?/8", "6/8"},
                      FormatCase{1.75, "?/8", "14/8"}, FormatCase{1.25, "# ?/4", "1 1/4"},
                      FormatCase{2.5, "?/?", "5/2"}, FormatCase{0.123, "0/100", "12/100"},
                      FormatCase{1234.5, "#,##0 ?/?", "1,234 1/2"},
                      // Too large for a fraction: the value over 1.
                      FormatCase{2e15, "?/?", "2000000000000000/1"},
                      FormatCase{1e300, "?/8", "1" + std::string(300, '0') + "/1"}));

// Sections: positive;negative;zero;text, or chosen by conditions.
INSTANTIATE_TEST_SUITE_P(
    Sections, Formatted1900,
    ::testing::Values(
        FormatCase{-1234.5, "#,##0.00;(#,##0.00)", "(1,234.50)"},
        FormatCase{0, "#,##0.00;(#,##0.00)", "0.00"}, FormatCase{0, "0.00;-0.00;\"zero\"", "zero"},
        FormatCase{-5, "0.00;-0.00;\"zero\"", "-5.00"},
        FormatCase{5, "0.00;-0.00;\"zero\"", "5.00"}, FormatCase{-5, "0;", ""},
        FormatCase{5, ";;;", ""}, FormatCase{0, "0;-0;;@", ""},
        FormatCase{5, "\"yes\";\"no\"", "yes"}, FormatCase{-5, "\"yes\";\"no\"", "no"},
        FormatCase{150, "[>100]\"big\";[<=100]\"small\"", "big"},
        FormatCase{50, "[>100]\"big\";[<=100]\"small\"", "small"},
        FormatCase{5551234, "[<=9999999]###-####;(###) ###-####", "555-1234"},
        FormatCase{12345678, "[<=9999999]###-####;(###) ###-####", "(1) 234-5678"},
        FormatCase{5, "[>=100]0;0.0", "5.0"}, FormatCase{-5, "[>=100]0;0.0", "-5.0"},
        FormatCase{-5, "[<0]\"neg \"0;0", "neg 5"}, FormatCase{50, "[>100]0;[<0]0", "50"},
        FormatCase{5, "@", "5"}, FormatCase{0.5, "General\" units\"", "0.5 units"},
        FormatCase{-3, "General;(General)", "(3)"}, FormatCase{-3, "[Red]General", "-3"}));

// Colours and locales show nothing; currency tags their symbol; quoted and escaped text as
// written; `_x` one space; a fill nothing.
INSTANTIATE_TEST_SUITE_P(
    Literals, Formatted1900,
    ::testing::Values(
        FormatCase{1234.5, "[Red]0.0", "1234.5"}, FormatCase{1234.5, "[Color10]0.0", "1234.5"},
        FormatCase{1234.5, "[$-409]#,##0.00", "1,234.50"},
        FormatCase{1234.5, "[$\xE2\x82\xAC-407]#,##0.00",
                   "\xE2\x82\xAC"
                   "1,234.50"},
        FormatCase{1234.5, "#,##0.00 [$\xE2\x82\xAC-1]", "1,234.50 \xE2\x82\xAC"},
        FormatCase{1234.5, "[$USD] 0", "USD 1235"}, FormatCase{5, "\"Total: \"0", "Total: 5"},
        FormatCase{5, "0\\ \"kg\"", "5 kg"}, FormatCase{5, "0_);(0)", "5 "},
        FormatCase{5, "*x0", "5"}, FormatCase{5, "0*-", "5"}, FormatCase{5, "$0", "$5"},
        FormatCase{-5, "$0", "-$5"}, FormatCase{5, "0 \"a;b\"", "5 a;b"},
        FormatCase{5, "\\;0", ";5"}, FormatCase{5, "0\\\xE2\x82\xAC", "5\xE2\x82\xAC"},
        FormatCase{5, "0 \\d\\a\\y", "5 day"}));

// Dates and times in the 1900 system, its 29 February 1900 and day 0 included.
INSTANTIATE_TEST_SUITE_P(
    Dates, Formatted1900,
    ::testing::Values(
        FormatCase{45000.5, "yyyy-mm-dd hh:mm:ss", "2023-03-15 12:00:00"},
        FormatCase{45000, "m/d/yyyy", "3/15/2023"}, FormatCase{45000, "d-mmm-yy", "15-Mar-23"},
        FormatCase{45000, "dddd, mmmm d, yyyy", "Wednesday, March 15, 2023"},
        FormatCase{45000, "ddd mmm", "Wed Mar"}, FormatCase{45000, "mmmmm", "M"},
        FormatCase{45000, "yy", "23"}, FormatCase{45000, "yyy", "2023"},
        FormatCase{45000, "m", "3"}, FormatCase{45000, "dd/mm", "15/03"},
        FormatCase{45000, "yyyy\"\xE5\xB9\xB4\"m\"\xE6\x9C\x88\"d\"\xE6\x97\xA5\"",
                   "2023\xE5\xB9\xB4"
                   "3\xE6\x9C\x88"
                   "15\xE6\x97\xA5"},
        FormatCase{45000, "[$-409]mmmm d, yyyy;@", "March 15, 2023"},
        FormatCase{45000, "[$-F800]dddd, mmmm dd, yyyy", "Wednesday, March 15, 2023"},
        FormatCase{45000, "[Red]yyyy-mm-dd", "2023-03-15"},
        FormatCase{45000.999999, "yyyy-mm-dd hh:mm:ss", "2023-03-16 00:00:00"},
        FormatCase{60, "yyyy-mm-dd", "1900-02-29"}, FormatCase{59, "yyyy-mm-dd", "1900-02-28"},
        FormatCase{61, "yyyy-mm-dd", "1900-03-01"}, FormatCase{0, "yyyy-mm-dd", "1900-01-00"},
        FormatCase{1, "dddd", "Sunday"}, FormatCase{61, "dddd", "Thursday"},
        FormatCase{2958465, "yyyy-mm-dd", "9999-12-31"},
        // No date: General instead of ####.
        FormatCase{2958466, "yyyy-mm-dd", "2958466"}, FormatCase{-1, "yyyy-mm-dd", "-1"},
        FormatCase{-0.5, "h:mm", "-0.5"}));

INSTANTIATE_TEST_SUITE_P(
    Times, Formatted1900,
    ::testing::Values(
        FormatCase{0.5, "h:mm AM/PM", "12:00 PM"}, FormatCase{0.25, "h:mm AM/PM", "6:00 AM"},
        FormatCase{0, "h:mm AM/PM", "12:00 AM"}, FormatCase{0.75, "hh:mm a/p", "06:00 p"},
        FormatCase{0.75, "hh:mm A/P", "06:00 P"}, FormatCase{0.5, "AM/PM", "PM"},
        FormatCase{0.5, "h:mm", "12:00"}, FormatCase{0.5 + 90.0 / 86400, "mm:ss", "01:30"},
        FormatCase{0.5 + 90.0 / 86400, "h:m:s", "12:1:30"},
        FormatCase{1.5, "[h]:mm:ss", "36:00:00"}, FormatCase{1.5, "[mm]:ss", "2160:00"},
        FormatCase{1.0 / 86400, "[s]", "1"}, FormatCase{1.0 / 86400, "[ss]", "01"},
        FormatCase{0.5, "[hhh]", "012"}, FormatCase{45000.123456, "hh:mm:ss.000", "02:57:46.598"},
        FormatCase{45000.123456, "mm:ss.0", "57:46.6"},
        FormatCase{45000.123456, "h:mm:ss.00", "2:57:46.60"},
        FormatCase{1.25, "d \"days\" h \"hours\"", "1 days 6 hours"},
        FormatCase{45000.75, "m/d/yyyy h:mm", "3/15/2023 18:00"},
        // An `m` after AM/PM, or a month name after an hour, shows the month.
        FormatCase{45000.75, "h AM/PM m", "6 PM 3"}, FormatCase{45000.75, "h mmm", "18 Mar"}));

// 43538 is 45000 - 1462, so its date and weekday must match those of 45000 in the 1900 table. The
// last case has no date part and comes out just as it does with the flag off.
INSTANTIATE_TEST_SUITE_P(
    All, Formatted1904,
    ::testing::Values(FormatCase{0, "yyyy-mm-dd", "1904-01-01"}, FormatCase{0, "dddd", "Friday"},
                      FormatCase{43538.5, "yyyy-mm-dd hh:mm", "2023-03-15 12:00"},
                      FormatCase{43538, "dddd", "Wednesday"}, FormatCase{-1, "yyyy-mm-dd", "-1"},
                      FormatCase{1234.5, "#,##0.00", "1,234.50"}));

struct BuiltInCase {
    int32_t id;
    double value;
    // Expected text in the en-US form of the built-in format, blanks included.
    std::string text;
};

class DisplayedBuiltIn : public ::testing::TestWithParam<BuiltInCase> {};

// Goes from the id to its code and then along the same compile and render path as a custom code,
// always in the 1900 system.
TEST_P(DisplayedBuiltIn, ShowsItsEnUsCode) {
    const char* code = displayedBuiltInCode(GetParam().id);
    // An id may have no code of its own, reported as null. It is then shown as General, since
    // compileFormatCode needs a real string.
    const CompiledFormat format = compileFormatCode(code != nullptr ? code : "General");
    EXPECT_EQ(renderFormattedNumber(GetParam().value, format, false), GetParam().text);
}

// Positive amounts in ids 5, 7, 38 and 40 end in a blank where the negative form has its closing
// bracket, so digits line up in a column. For ids 45 and 47, 0.00123 days is 106.272 seconds,
// shown as 01:46 and 01:46.3. Some literals are split after a hex escape because such an escape
// takes in every hex digit that follows; joined, the digit 3 of the month would become part of it.
INSTANTIATE_TEST_SUITE_P(
    Ids, DisplayedBuiltIn,
    ::testing::Values(BuiltInCase{0, 0.1234567891234, "0.123456789"}, BuiltInCase{1, 2.5, "3"},
                      BuiltInCase{2, 2.5, "2.50"}, BuiltInCase{3, 1234.5, "1,235"},
                      BuiltInCase{4, 1234.5, "1,234.50"}, BuiltInCase{5, 5, "$5 "},
                      BuiltInCase{5, -5, "($5)"}, BuiltInCase{6, -5, "($5)"},
                      BuiltInCase{7, 1234.5, "$1,234.50 "}, BuiltInCase{8, -1234.5, "($1,234.50)"},
                      BuiltInCase{9, 0.5, "50%"}, BuiltInCase{10, 0.5, "50.00%"},
                      BuiltInCase{11, 12345, "1.23E+04"}, BuiltInCase{12, 0.25, " 1/4"},
                      BuiltInCase{13, 0.25, "  1/4 "}, BuiltInCase{14, 45000, "3/15/2023"},
                      BuiltInCase{15, 45000, "15-Mar-23"}, BuiltInCase{16, 45000, "15-Mar"},
                      BuiltInCase{17, 45000, "Mar-23"}, BuiltInCase{18, 0.5, "12:00 PM"},
                      BuiltInCase{19, 0.75, "6:00:00 PM"}, BuiltInCase{20, 0.75, "18:00"},
                      BuiltInCase{21, 0.75, "18:00:00"},
                      BuiltInCase{22, 45000.5, "3/15/2023 12:00"},
                      BuiltInCase{23, 45000.5, "45000.5"}, BuiltInCase{26, 2.5, "2.5"},
                      BuiltInCase{27, 45000,
                                  "2023\xE5\xB9\xB4"
                                  "3\xE6\x9C\x88"},
                      BuiltInCase{37, -1234, "(1,234)"}, BuiltInCase{38, 1234, "1,234 "},
                      BuiltInCase{39, -1234.5, "(1,234.50)"}, BuiltInCase{40, 1234.5, "1,234.50 "},
                      BuiltInCase{41, 1234, " 1,234 "}, BuiltInCase{41, -1234, " (1,234)"},
                      BuiltInCase{41, 0, " - "}, BuiltInCase{42, 1234, " $1,234 "},
                      BuiltInCase{43, 0, " -   "}, BuiltInCase{44, -1234.5, " $(1,234.50)"},
                      BuiltInCase{44, 0, " $-   "}, BuiltInCase{45, 0.00123, "01:46"},
                      BuiltInCase{46, 1.5, "36:00:00"}, BuiltInCase{47, 0.00123, "01:46.3"},
                      BuiltInCase{48, 12345, "12.3E+3"}, BuiltInCase{49, 2.5, "2.5"},
                      BuiltInCase{58, 45000,
                                  "3\xE6\x9C\x88"
                                  "15\xE6\x97\xA5"},
                      BuiltInCase{59, 2.5, "2.5"}));

// At most three sections serve numbers. A fourth is the text section even without an `@`, and a
// fifth changes nothing. With fewer sections, an `@` in the last one makes it the text section and
// takes it out of the number count, so `0;@` has one number section. A quoted `@` is a plain
// character, and empty sections still count, which gives `0;;` three. A lone `General` counts as
// no number section.
TEST(CompiledFormat, TextSectionIsTheFourthOrALastSectionWithAnAt) {
    struct Case {
        const char* code;
        int numberSections;
        // Zero-based index of the section used for text, or -1 when the code has none.
        int textSection;
    };
    const Case cases[] = {
        {"0.00", 1, -1},          {"@", 0, 0},          {"\"x\"@\"y\"", 0, 0},
        {"0;-0;0;\"t:\"@", 3, 3}, {"0;-0;0;0;0", 3, 3}, {"0;@", 1, 1},
        {"\"@\"0", 1, -1},        {"0;;", 3, -1},       {"General", 0, -1},
    };
    // EXPECT is used rather than ASSERT, so one wrong row does not hide the others; the code is
    // streamed to tell which row failed.
    for (const Case& c : cases) {
        const CompiledFormat format = compileFormatCode(c.code);
        EXPECT_EQ(format.numberSections, c.numberSections) << c.code;
        EXPECT_EQ(format.textSection, c.textSection) << c.code;
    }
}

// Compiling works out these properties once per section, so rendering a value does not have to
// scan the code again.
TEST(CompiledFormat, CountsPlaceholdersAndScalesOnce) {
    // The first comma stands between placeholders and turns grouping on; the two after the last
    // placeholder scale by a thousand each, so this section shows millions. The colour tag in the
    // second section adds no digits.
    const CompiledFormat money = compileFormatCode("#,##0.00,,\"M\";[Red]-0%");
    // Has to stop the test on failure, because the lines below index both sections.
    ASSERT_EQ(money.sections.size(), 2u);
    const FormatSection& first = money.sections[0];
    EXPECT_TRUE(first.grouping);
    // `#` and `0` count alike and the comma does not: `#,##0` holds four placeholders.
    EXPECT_EQ(first.integerDigits, 4u);
    EXPECT_EQ(first.fractionDigits, 2u);
    // Counts the scaling commas, not the divisor: 2 stands for a division by 1,000,000.
    EXPECT_EQ(first.thousandsScale, 2);
    EXPECT_EQ(money.sections[1].percent, 1);
    EXPECT_FALSE(money.sections[1].grouping);

    const CompiledFormat fraction = compileFormatCode("# ?\?/16");
    EXPECT_TRUE(fraction.sections[0].fraction);
    EXPECT_EQ(fraction.sections[0].fixedDenominator, 16);
    EXPECT_EQ(fraction.sections[0].numeratorDigits, 2u);

    // The operand may carry a sign and decimals. -1.5 has an exact binary form, so comparing it
    // with EXPECT_EQ is sound.
    const CompiledFormat conditional = compileFormatCode("[<=-1.5]0;0");
    EXPECT_TRUE(conditional.conditional);
    EXPECT_EQ(conditional.sections[0].condition, FormatCondition::LESS_EQUAL);
    EXPECT_EQ(conditional.sections[0].operand, -1.5);
}

}  // namespace
}  // namespace quernix::core
