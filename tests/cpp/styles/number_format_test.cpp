/*
 * Checks how a number format code is sorted into a kind, which built-in ids have a format, and how
 * both decide whether a value is shown as a date. Code and kind pairs run through one
 * parameterized test that calls classifyFormatCode, while the built-in tests look formats up by id
 * and compare the results with tables written out here. The isDateFormat tests then join the two:
 * a format that was found answers by its kind, and only when none was found is the code itself
 * classified. The tests share no mutable state, so they can run in any order.
 */
#include "core/styles/number_format.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <vector>

namespace quernix::core {
namespace {

struct ClassifyCase {
    std::string code;
    FormatKind kind;
};

// googletest finds this overload through argument-dependent lookup, so it has to stay in the same
// namespace as ClassifyCase. Without it, a failing parameter would be printed as raw bytes. The
// kind appears as its integer value.
void PrintTo(const ClassifyCase& c, std::ostream* os) {
    *os << '"' << c.code << "\" -> " << static_cast<int>(c.kind);
}

// Each instantiation below feeds this one fixture, and its prefix must be unique for the fixture
// because it becomes part of the test names.
class ClassifyFormatCode : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyFormatCode, GivesKind) {
    EXPECT_EQ(classifyFormatCode(GetParam().code), GetParam().kind) << GetParam().code;
}

// The match is on the whole string and is case-sensitive: "general" and "[Blue]General" both end
// up as Custom, while an empty code counts as General.
INSTANTIATE_TEST_SUITE_P(General, ClassifyFormatCode,
                         ::testing::Values(ClassifyCase{"", FormatKind::General},
                                           ClassifyCase{"General", FormatKind::General},
                                           ClassifyCase{"general", FormatKind::Custom},
                                           ClassifyCase{"[Blue]General", FormatKind::Custom}));

// Date tokens and time tokens are noted separately, and having both gives DateTime. In "dd/mm/yyyy
// hh:mm" the first mm stands between day and year and is the month, the second follows hh and is
// minutes. In "h;m" the section break hides the h from the m, so m is a month and the result is
// DateTime, where "h:m" is only Time.
INSTANTIATE_TEST_SUITE_P(
    DatesAndTimes, ClassifyFormatCode,
    ::testing::Values(
        ClassifyCase{"yyyy-mm-dd", FormatKind::Date}, ClassifyCase{"YYYY-MM-DD", FormatKind::Date},
        ClassifyCase{"d", FormatKind::Date}, ClassifyCase{"mmm", FormatKind::Date},
        ClassifyCase{"MMM", FormatKind::Date}, ClassifyCase{"m", FormatKind::Date},
        ClassifyCase{"mm-dd-yy", FormatKind::Date},
        ClassifyCase{"[$-F800]dddd, mmmm dd, yyyy", FormatKind::Date},
        ClassifyCase{"[$-ja-JP]ggge\"\xE5\xB9\xB4\"m\"\xE6\x9C\x88\"d\"\xE6\x97\xA5\"",
                     FormatKind::Date},
        ClassifyCase{"h:mm AM/PM", FormatKind::Time},
        ClassifyCase{"[$-409]h:mm AM/PM", FormatKind::Time},
        ClassifyCase{"hh:mm a/p", FormatKind::Time}, ClassifyCase{"h:mm", FormatKind::Time},
        // The half of the day alone is a time: 0.5 shows "PM".
        ClassifyCase{"AM/PM", FormatKind::Time}, ClassifyCase{"a/p", FormatKind::Time},
        ClassifyCase{"[$-409]AM/PM", FormatKind::Time},
        ClassifyCase{"yyyy AM/PM", FormatKind::DateTime}, ClassifyCase{"h:m", FormatKind::Time},
        ClassifyCase{"mm:ss", FormatKind::Time}, ClassifyCase{"m:s", FormatKind::Time},
        ClassifyCase{"mm:ss.0", FormatKind::Time}, ClassifyCase{"mmss.0", FormatKind::Time},
        ClassifyCase{"[h]:mm:ss", FormatKind::Time}, ClassifyCase{"[mm]:ss", FormatKind::Time},
        ClassifyCase{"[ss]", FormatKind::Time}, ClassifyCase{"[H]", FormatKind::Time},
        ClassifyCase{"h \"h\" mm \"min\"", FormatKind::Time},
        ClassifyCase{"yyyy-mm-dd hh:mm", FormatKind::DateTime},
        ClassifyCase{"dd/mm/yyyy hh:mm", FormatKind::DateTime},
        ClassifyCase{"m/d/yy h:mm", FormatKind::DateTime},
        ClassifyCase{"d \"days\" h \"hours\"", FormatKind::DateTime},
        // `m` follows the renderer's rule: the nearest tokens in its own section decide, AM/PM
        // is one of them, and `mmm` is always the month.
        ClassifyCase{"h mmm", FormatKind::DateTime}, ClassifyCase{"h;m", FormatKind::DateTime},
        ClassifyCase{"h AM/PM m", FormatKind::DateTime}));

// Letters inside colours, quotes, escapes, paddings and fills are no date or time tokens.
INSTANTIATE_TEST_SUITE_P(
    NumbersThatMustNotBeDates, ClassifyFormatCode,
    ::testing::Values(ClassifyCase{"#,##0.00;[Red]#,##0.00", FormatKind::Decimal},
                      ClassifyCase{"0.00 \"sec\"", FormatKind::Decimal},
                      ClassifyCase{"0 \"pcs\"", FormatKind::Integer},
                      ClassifyCase{"\\d0", FormatKind::Integer},
                      ClassifyCase{"0_s", FormatKind::Integer},
                      ClassifyCase{"*d0", FormatKind::Integer},
                      ClassifyCase{"[>100]0;[Red][<0]0.0", FormatKind::Decimal},
                      ClassifyCase{"[$-409]0.00", FormatKind::Currency},
                      ClassifyCase{"# ?/?", FormatKind::Fraction},
                      ClassifyCase{"0 \"AM/PM\"", FormatKind::Fraction},
                      ClassifyCase{"\"Total\"", FormatKind::Custom},
                      ClassifyCase{"\"unterminated d", FormatKind::Custom},
                      ClassifyCase{"[h", FormatKind::Custom}));

// An exponent needs a sign after the E to be Scientific: "0.00E+00" and "0.00E-00" qualify, but
// "0.00E00" falls back to Decimal because of its decimal point.
INSTANTIATE_TEST_SUITE_P(OtherKinds, ClassifyFormatCode,
                         ::testing::Values(ClassifyCase{"0.00%", FormatKind::Percent},
                                           ClassifyCase{"$#,##0.00", FormatKind::Currency},
                                           ClassifyCase{"\xC2\xA4#,##0", FormatKind::Currency},
                                           ClassifyCase{"[Currency]0", FormatKind::Currency},
                                           ClassifyCase{"0.00E+00", FormatKind::Scientific},
                                           ClassifyCase{"0.00E-00", FormatKind::Scientific},
                                           ClassifyCase{"0.00E00", FormatKind::Decimal},
                                           ClassifyCase{"@", FormatKind::Text},
                                           ClassifyCase{"0.0", FormatKind::Decimal},
                                           ClassifyCase{"#,##0", FormatKind::Integer},
                                           ClassifyCase{"_(#,##0_)", FormatKind::Integer}));

TEST(BuiltInFormat, GivesCodeAndKindOfKnownIds) {
    struct Case {
        int32_t id;
        std::string code;
        FormatKind kind;
    };
    const std::vector<Case> cases = {
        {0, "General", FormatKind::General},
        {13, "# ?\?/??", FormatKind::Fraction},
        {14, "mm-dd-yy", FormatKind::Date},
        {22, "m/d/yy h:mm", FormatKind::DateTime},
        {30, "m-d-yy", FormatKind::Date},
        {32, "h\"时\"mm\"分\"", FormatKind::Time},
        {37, "#,##0 ;(#,##0)", FormatKind::Currency},
        {39, "#,##0.00;(#,##0.00)", FormatKind::Currency},
        {45, "mm:ss", FormatKind::Time},
        {46, "[h]:mm:ss", FormatKind::Time},
        {47, "mmss.0", FormatKind::Time},
        {49, "@", FormatKind::Text},
    };
    for (const Case& c : cases) {
        const std::optional<NumberFormat> format = builtInFormat(c.id);
        // Has to be an ASSERT: the lines below dereference the optional, which is undefined when
        // it is empty.
        ASSERT_TRUE(format.has_value()) << c.id;
        EXPECT_EQ(format->id, c.id);
        EXPECT_EQ(format->code, c.code) << c.id;
        EXPECT_EQ(format->kind, c.kind) << c.id;
        EXPECT_TRUE(format->builtIn) << c.id;
    }
}

TEST(BuiltInFormat, ExistsExactlyForTheTableIds) {
    const std::set<int32_t> expected = {
        0,  1,  2,  3,  4,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 27, 28, 29, 30,
        31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 45, 46, 47, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58};
    std::set<int32_t> present;
    // The sweep runs past both ends of the table, and comparing whole sets catches a missing id as
    // well as an extra one. The gaps 5 to 8, 23 to 26, 41 to 44 and 48 must therefore stay empty.
    for (int32_t id = -2; id <= 300; ++id) {
        if (builtInFormat(id)) present.insert(id);
    }
    EXPECT_EQ(present, expected);
    // The extreme ids must give an empty result too, which guards against range checks or index
    // arithmetic that would overflow.
    EXPECT_FALSE(builtInFormat(INT32_MIN));
    EXPECT_FALSE(builtInFormat(INT32_MAX));
}

// The table's date kinds and the classifier must agree, or a format would render differently
// when a file defines a built-in id with its usual code.
TEST(BuiltInFormat, DateKindsAgreeWithClassifier) {
    // 58 is the highest id in the table, so this bound has to grow with it; ids in the gaps are
    // skipped.
    for (int32_t id = 0; id <= 58; ++id) {
        const std::optional<NumberFormat> format = builtInFormat(id);
        if (!format) continue;
        // The first call answers from the table's kind, the second from classifying the same code.
        // Only the yes or no is compared, so two different kinds that are both not dates still
        // agree.
        EXPECT_EQ(isDateFormat(format, format->code), isDateFormat(std::nullopt, format->code))
            << id << " " << format->code;
    }
}

TEST(IsDateFormat, BuiltInFormats) {
    // Every id listed in this test must exist, since the arrow dereferences the optional
    // unchecked. The temporary that owns the code lives until the end of the full expression, so
    // it outlasts the call.
    for (int32_t id : {14, 15, 16, 17, 18, 19, 20, 21, 22, 45, 46, 47})
        EXPECT_TRUE(isDateFormat(builtInFormat(id), builtInFormat(id)->code)) << id;
    // The East Asian date and time formats, which files written in those locales reference
    // by id alone.
    for (int32_t id : {27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 50, 51, 52, 53, 54, 55, 56, 57, 58})
        EXPECT_TRUE(isDateFormat(builtInFormat(id), builtInFormat(id)->code)) << id;
    // Together with the two loops above, this covers each id of the table exactly once, so a new
    // id belongs in one of the three lists.
    for (int32_t id : {0, 1, 2, 3, 4, 9, 10, 11, 12, 13, 37, 38, 39, 40, 49})
        EXPECT_FALSE(isDateFormat(builtInFormat(id), builtInFormat(id)->code)) << id;
}

TEST(IsDateFormat, FoundKindDecidesOverCode) {
    // Kind and passed code contradict each other on purpose: a Decimal format with "yyyy-mm-dd" is
    // no date, and a Date format with "General" is one.
    const NumberFormat decimal{164, "0.00", FormatKind::Decimal, false};
    const NumberFormat date{165, "yyyy", FormatKind::Date, false};
    EXPECT_FALSE(isDateFormat(decimal, "yyyy-mm-dd"));
    EXPECT_TRUE(isDateFormat(date, "General"));
    EXPECT_FALSE(isDateFormat(NumberFormat{166, "0.0%", FormatKind::Percent, false}, "0.0%"));
}

TEST(IsDateFormat, NothingFoundClassifiesTheCode) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"General", false}, {"", false},      {"yyyy", true},          {"mmm", true},
        {"h:mm", true},     {"# ?/?", false}, {"0.00 \"sec\"", false}, {"[Red]0", false},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(isDateFormat(std::nullopt, code), expected) << code;
}

}  // namespace
}  // namespace quernix::core
