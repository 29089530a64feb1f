/*
 * Turns a double into the text that a compiled number format shows for it. appendFormattedNumber
 * picks a section by sign or condition, then either splits the serial into a Moment and writes
 * date tokens, or hands the magnitude to a NumberWriter, which prepares its digits before it
 * writes the section's tokens in order. Values that no section or date can show fall back to the
 * General form. Number paths round on decimal digits held in a Digits, not on the binary value.
 * Text is appended to the caller's string, and no state outlives a call.
 */
#include "core/csv/format_render.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/csv/date_render.h"
#include "core/csv/number_render.h"

namespace quernix::core {
namespace {

// A spreadsheet keeps 15 significant digits; what it shows is rounded from them.
constexpr int kSignificant = 15;
// Characters a General number may take in a cell of standard width, its minus sign aside.
constexpr int kGeneralWidth = 11;
// 10000-01-01, the first day no date format can show.
constexpr double kFirstSerialPastDates = 2958466.0;
// Numerators and denominators stay far from int64's limits.
constexpr double kLargestFractionNumerator = 1e15;

// Indexed by month minus 1. One-letter and three-letter names are cut from the front of these, so
// the full spelling must come first.
constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
// Indexed by Moment::weekday, where 0 is Sunday.
constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// The decimal digits of a positive number: 0.d[0]d[1]... times 10^point, no trailing zeros.
// No digits stand for zero.
struct Digits {
    // significantDigits fills at most kSignificant characters, with no terminator; only the first
    // `count` are meaningful.
    char d[kSignificant + 2];
    int count = 0;
    // Where the decimal point falls relative to d[0]: 1234.5 is "12345" with point 4, and 0.00123
    // is "123" with point -2.
    int point = 0;

    // Positions outside the stored digits read as zero on both sides. This supplies the trailing
    // zeros of 1200 (digits "12", point 4) and the zeros after the point in 0.005, where the index
    // is negative.
    char at(int index) const { return index >= 0 && index < count ? d[index] : '0'; }
    int integerLength() const { return count == 0 ? 0 : (point > 0 ? point : 0); }

    // Restores the rule that the last digit is not zero, on which the tests of `count` against the
    // integer length depend. Zero gets point 0, so that it has one form.
    void trim() {
        while (count > 0 && d[count - 1] == '0') --count;
        if (count == 0) point = 0;
    }

    // Keeps the first `keep` digits, rounding half away from zero on the decimal digits.
    void roundTo(int keep) {
        // `keep` counts from the first significant digit, not from the decimal point; callers pass
        // point + decimals to round to a number of decimals.
        if (keep >= count) return;
        // The first digit lies more than one place below the last one kept, so the value rounds to
        // zero: 0.004 to one decimal gives keep -1. With keep 0 the first digit still decides:
        // 0.06 to one decimal becomes 0.1.
        if (keep < 0) {
            count = 0;
            point = 0;
            return;
        }
        const bool up = d[keep] >= '5';
        count = keep;
        // The carry runs left over nines, which are dropped as they would become trailing zeros:
        // 19.96 kept to three digits turns "1996" into "2", still with point 2, which reads as 20.
        if (up) {
            int i = keep - 1;
            while (i >= 0 && d[i] == '9') --i;
            // All kept digits were nines, or none were kept, so a new leading digit appears one
            // place higher: 9.96 to two digits becomes "1" with point 2, which is 10. Callers that
            // depend on the length must look at `point` again after rounding.
            if (i < 0) {
                d[0] = '1';
                count = 1;
                ++point;
            } else {
                ++d[i];
                count = i + 1;
            }
        }
        trim();
    }
};

// Takes the digits from scientific text with 14 decimals, which rounds to 15 digits and drops
// binary noise: 0.1 + 0.2 yields "3" with point 0. Zero, negatives, NaN and infinities yield no
// digits, so callers deal with the sign and with non-finite values first.
Digits significantDigits(double magnitude) {
    Digits digits;
    if (!(magnitude > 0.0) || std::isinf(magnitude)) return digits;
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                                      std::chars_format::scientific, kSignificant - 1);
    const char* p = buffer;
    for (; p < result.ptr && *p != 'e'; ++p) {
        if (*p != '.') digits.d[digits.count++] = *p;
    }
    int exponent = 0;
    bool negative = false;
    if (p < result.ptr) ++p;
    if (p < result.ptr && (*p == '-' || *p == '+')) negative = *p++ == '-';
    for (; p < result.ptr; ++p) exponent = exponent * 10 + (*p - '0');
    // Scientific text has one digit before its point while Digits has none, hence the extra 1:
    // 1.2345e+03 gets point 4.
    digits.point = (negative ? -exponent : exponent) + 1;
    digits.trim();
    return digits;
}

// `width` is a minimum: a longer value is written whole, so 123 at width 2 stays "123". The
// padding would land before a minus sign, so values are expected to be non-negative.
void appendPadded(int64_t value, int width, std::string& out) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const auto length = static_cast<int>(result.ptr - buffer);
    if (length < width) out.append(static_cast<std::size_t>(width - length), '0');
    out.append(buffer, static_cast<std::size_t>(length));
}

// ----- General -----------------------------------------------------------------------------

void appendScientific(const Digits& digits, std::string& out) {
    // The digits are written as they stand, so the caller rounds first. The exponent gets at least
    // two digits: "15" with point 11 becomes 1.5E+10.
    out += digits.count > 0 ? digits.d[0] : '0';
    if (digits.count > 1) {
        out += '.';
        out.append(digits.d + 1, static_cast<std::size_t>(digits.count - 1));
    }
    const int exponent = digits.count > 0 ? digits.point - 1 : 0;
    out += exponent < 0 ? "E-" : "E+";
    appendPadded(std::abs(exponent), 2, out);
}

void appendPlain(const Digits& digits, std::string& out) {
    const int integers = digits.integerLength();
    if (integers == 0) {
        out += '0';
    } else {
        for (int i = 0; i < integers; ++i) out += digits.at(i);
    }
    // There are decimals exactly when digits remain past the integer part, because trailing zeros
    // have been trimmed. A negative point gives that many zeros first: "123" with point -2 is
    // 0.00123.
    if (digits.count > integers) {
        out += '.';
        for (int i = digits.point < 0 ? digits.point : 0; i < 0; ++i) out += '0';
        for (int i = integers; i < digits.count; ++i) out += digits.d[i];
    }
}

// Chooses between plain and scientific form by what fits in `width` characters, the decimal point
// included. `magnitude` must be positive or zero.
void appendGeneralMagnitude(double magnitude, int width, std::string& out) {
    const Digits exact = significantDigits(magnitude);
    if (exact.count == 0) {
        out += '0';
        return;
    }
    const int exponent = exact.point - 1;
    const int exponentDigits = std::abs(exponent) >= 100 ? 3 : 2;
    // "d.dddddE+xx": the mantissa's digits that fit beside the point and the exponent.
    const int scientificKeep = width - 3 - exponentDigits;
    if (exponent >= 0) {
        Digits plain = exact;
        // The decimals get what the integer digits and the point leave: 1234.56789012 has 4
        // integer digits, so 6 decimals fit and 1234.56789 is shown. With no room left, it rounds
        // to an integer.
        plain.roundTo(plain.point + (width - exact.point - 1 > 0 ? width - exact.point - 1 : 0));
        // Tested after rounding because a carry can lengthen the number: 99999999999.5 rounds to
        // 12 digits, no longer fits in 11, and is shown as 1E+11.
        if (plain.point <= width) {
            appendPlain(plain, out);
            return;
        }
    } else {
        // "0." and the decimals that fit; plain when it shows as many leading digits.
        const int plainShown = exact.point + width - 2;
        // Digits beyond those the value has do not count in favour of scientific form. At width
        // 11, 0.00001 has one digit and stays plain, while 0.0000123456789 would show 5 digits
        // plain against 6 and becomes 1.23457E-05.
        const int scientificShown = scientificKeep < exact.count ? scientificKeep : exact.count;
        if (plainShown >= scientificShown) {
            Digits plain = exact;
            plain.roundTo(plainShown);
            appendPlain(plain, out);
            return;
        }
    }
    // Starts again from the unrounded digits; rounding the plain form's result a second time could
    // push a digit up wrongly.
    Digits scientific = exact;
    scientific.roundTo(scientificKeep);
    appendScientific(scientific, out);
}

// ----- Numbers with placeholders -------------------------------------------------------------

// The digits of an integer part, right-aligned on `placeholders` placeholders: the value's
// digit at each position counted from the right, '\0' past its length.
struct IntegerText {
    // Most significant digit first and not terminated. The text is borrowed, so the array must
    // outlive this view.
    const char* digits;
    int length;

    // For "1234", position 0 gives '4' and position 3 gives '1'; position 4 gives '\0', which
    // tells the writer that the placeholder has no digit.
    char fromRight(int position) const {
        return position < length ? digits[length - 1 - position] : '\0';
    }
};

// Writes one magnitude through one section. The prepare step fills the digit arrays, and the token
// writers then only read them, so it must run before the first token. Section, format and output
// are held by reference and must outlive the writer, which is meant for a single value.
class NumberWriter {
    // Digits of the largest double's integer part, with room to spare.
    static constexpr int kMaxInteger = 320;

public:
    NumberWriter(const FormatSection& section, const CompiledFormat& format, std::string& out)
        : section_(section), format_(format), out_(out) {}

    void write(double magnitude) {
        double scaled = magnitude;
        // Scaling comes before the digits are taken, so the 15-digit rounding also removes the
        // noise it adds: 0.07 * 100 is 7.000000000000001 in binary but shows as 7.
        for (int i = 0; i < section_.percent; ++i) scaled *= 100.0;
        for (int i = 0; i < section_.thousandsScale; ++i) scaled /= 1000.0;
        if (section_.fraction) {
            prepareFraction(scaled);
        } else {
            prepareDecimal(scaled);
        }
        for (const FormatToken& token : section_.tokens) writeToken(token, magnitude);
    }

private:
    void prepareDecimal(double scaled) {
        mantissa_ = significantDigits(scaled);
        const auto fraction = static_cast<int>(section_.fractionDigits);
        // Zero has no leading digit to place, so it skips this and keeps exponent 0.
        if (section_.scientific && mantissa_.count > 0) {
            placeExponent();
            // Shifting the point divides by the power of ten exactly. For 12345 under 0.00E+00 the
            // exponent is 4 and the point moves from 5 to 1, so rounding to two decimals leaves
            // 1.23.
            mantissa_.point -= exponent_;
            const int before = mantissa_.point;
            mantissa_.roundTo(mantissa_.point + fraction);
            // 99999 under 0.00E+00 rounds from 9.9999 to 10. The old exponent is added back to
            // recover the true size, and the new one, 5, gives 1.00E+05 instead of 10.00E+04.
            if (mantissa_.count > 0 && mantissa_.point != before) {
                // Rounding carried into a new leading digit: place the exponent again.
                mantissa_.point += exponent_;
                placeExponent();
                mantissa_.point -= exponent_;
            }
        } else {
            mantissa_.roundTo(mantissa_.point + fraction);
        }
        // Only formats with hundreds of placeholders reach the cap; they show it cut.
        integerLength_ = std::min(mantissa_.integerLength(), kMaxInteger);
        for (int i = 0; i < integerLength_; ++i) integer_[i] = mantissa_.at(i);
        // Finds the last decimal that is not zero. Placeholders up to it print digits, inner zeros
        // included, and those after it are padded by their symbol, so 1.5 under 0.0## gives 1.5.
        lastFraction_ = -1;
        for (int k = 0; k < static_cast<int>(section_.fractionDigits); ++k) {
            if (mantissa_.at(mantissa_.point + k) != '0') lastFraction_ = k;
        }
        exponentLength_ = 0;
        const auto written =
            std::to_chars(exponentText_, exponentText_ + sizeof exponentText_, std::abs(exponent_));
        exponentLength_ = static_cast<int>(written.ptr - exponentText_);
    }

    // The exponent for the mantissa's digits: one leading digit per integer placeholder, or
    // with `#` among several, a multiple of their count (engineering notation).
    void placeExponent() {
        // The power of ten of the leading digit: 4 for 12345.
        const int first = mantissa_.point - 1;
        const int n = static_cast<int>(section_.integerDigits);
        if (section_.engineering) {
            // Rounds down to a multiple of n for negative powers too, where plain division would
            // round toward zero. With n = 3, 12345 gets exponent 3 (12.345), and 0.00012345, whose
            // power is -4, gets -6 (123.45).
            exponent_ = (first >= 0 ? first / n : -((-first + n - 1) / n)) * n;
        } else {
            exponent_ = first - n + 1;
        }
    }

    // Splits off the whole number if the section has a place for it, then finds numerator and
    // denominator for the rest. Without such a place the fraction carries everything, so 2.75
    // becomes 11/4 rather than 2 3/4.
    void prepareFraction(double scaled) {
        double rest = scaled;
        double whole = 0.0;
        if (section_.wholeDigits > 0) {
            whole = std::floor(scaled);
            rest = scaled - whole;
        }
        int64_t limit = 1;
        // The largest denominator with that many digits: 9 for one placeholder, 99 for two,
        // stopping at 99999999 however many there are. A fixed denominator replaces it.
        for (uint32_t i = 0; i < section_.denominatorDigits && limit < 100000000; ++i) limit *= 10;
        limit = section_.fixedDenominator > 0 ? section_.fixedDenominator
                                              : (limit - 1 > 0 ? limit - 1 : 1);
        // Checked before any conversion to int64_t, so the numerator fits. Written as a negated
        // comparison so that NaN would take this branch as well.
        if (!(rest * static_cast<double>(limit) < kLargestFractionNumerator)) {
            // Too large for a fraction's integer arithmetic: the value over 1.
            hideFraction_ = false;
            integerLength_ = 0;
            numeratorLength_ = integerText(rest, numeratorText_);
            denominatorText_[0] = '1';
            denominatorLength_ = 1;
            return;
        }
        int64_t numerator = 0;
        int64_t denominator = 1;
        // A fixed denominator is kept as given and not reduced: 0.5 in eighths is 4/8.
        if (section_.fixedDenominator > 0) {
            denominator = section_.fixedDenominator;
            numerator =
                static_cast<int64_t>(std::floor(rest * static_cast<double>(denominator) + 0.5));
        } else {
            approximate(rest, limit, numerator, denominator);
        }
        // The fraction can round up to a whole: 2.99 with a one-digit denominator comes out as
        // 1/1, which is carried to give 3 with no fraction.
        if (section_.wholeDigits > 0 && numerator >= denominator) {
            whole += 1.0;
            numerator -= denominator;
        }
        hideFraction_ = section_.wholeDigits > 0 && numerator == 0;
        // The whole number's digits; nothing for a zero beside a shown fraction.
        integerLength_ = 0;
        // With length 0 a `#` prints nothing, so 0.5 shows as a bare 1/2. If the fraction is
        // hidden as well, the zero is written, or the cell would look empty.
        if (!(whole == 0.0 && !hideFraction_)) integerLength_ = integerText(whole, integer_);
        numeratorLength_ = static_cast<int>(
            std::to_chars(numeratorText_, numeratorText_ + sizeof numeratorText_, numerator).ptr -
            numeratorText_);
        denominatorLength_ = static_cast<int>(
            std::to_chars(denominatorText_, denominatorText_ + sizeof denominatorText_, denominator)
                .ptr -
            denominatorText_);
    }

    // The digits of a non-negative integral value, "0" for zero.
    static int integerText(double value, char (&text)[kMaxInteger]) {
        // Passes through the same 15 digits as other numbers, so places beyond them read as zeros.
        const Digits digits = significantDigits(std::floor(value + 0.5));
        if (digits.count == 0) {
            text[0] = '0';
            return 1;
        }
        const int length =
            digits.integerLength() < kMaxInteger ? digits.integerLength() : kMaxInteger;
        for (int i = 0; i < length; ++i) text[i] = digits.at(i);
        return length;
    }

    // The closest fraction to `value` whose denominator is at most `limit` (continued fractions
    // and the best semiconvergent).
    static void approximate(double value, int64_t limit, int64_t& numerator, int64_t& denominator) {
        // p1/q1 is the latest convergent and p0/q0 the one before it; 1/0 and 0/1 are the
        // customary seeds that make the first step produce floor(value)/1.
        int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
        double x = value;
        for (int step = 0; step < 64; ++step) {
            // Keeps the conversion to int64_t within range when the remainder was tiny and its
            // reciprocal is huge.
            if (!(x < 9e15)) break;
            const double a = std::floor(x);
            const auto whole = static_cast<int64_t>(a);
            // Asks whether q0 + whole * q1 would pass the limit without computing it, since the
            // product could overflow. In the first step q1 is 0 and there is nothing to divide by.
            if (q1 != 0 && whole > (limit - q0) / q1) break;
            const int64_t q2 = q0 + whole * q1;
            if (q2 > limit) break;
            const int64_t p2 = p0 + whole * p1;
            p0 = p1;
            q0 = q1;
            p1 = p2;
            q1 = q2;
            // The value is matched exactly; going on would divide by zero.
            if (x == a) break;
            x = 1.0 / (x - a);
        }
        if (q1 == 0) {
            numerator = static_cast<int64_t>(std::floor(value + 0.5));
            denominator = 1;
            return;
        }
        // The largest multiple of the last convergent that still fits the limit. For pi with limit
        // 99 the loop ends at 22/7 after 3/1; k is 14, giving 311/99, which is closer than 22/7
        // and wins. A tie keeps the convergent and its smaller denominator.
        const int64_t k = (limit - q0) / q1;
        const int64_t ps = p0 + k * p1;
        const int64_t qs = q0 + k * q1;
        const double convergentError =
            std::fabs(value - static_cast<double>(p1) / static_cast<double>(q1));
        const double semiError =
            qs > 0 ? std::fabs(value - static_cast<double>(ps) / static_cast<double>(qs)) : 1e300;
        if (semiError < convergentError) {
            numerator = ps;
            denominator = qs;
        } else {
            numerator = p1;
            denominator = q1;
        }
    }

    void writeToken(const FormatToken& token, double magnitude) {
        switch (token.kind) {
            case FormatTokenKind::LITERAL:
                out_ += format_.text(token);
                return;
            case FormatTokenKind::DECIMAL_POINT:
                // With no integer placeholder, nothing else would write the integer part: 12.5
                // under .00 gives 12.50, while 0.5 gives .50.
                if (section_.integerDigits == 0) writeIntegerOverflow(0);
                out_ += '.';
                return;
            case FormatTokenKind::EXPONENT_MARK:
                out_ += token.symbol2 == 'e' ? 'e' : 'E';
                // A negative exponent shows its sign in any case; a plus appears only if the
                // format asks for one.
                if (exponent_ < 0) {
                    out_ += '-';
                } else if (token.symbol == '+') {
                    out_ += '+';
                }
                return;
            case FormatTokenKind::FRACTION_SLASH:
                // A hidden fraction is replaced by spaces rather than removed, so that numbers in
                // a column stay aligned.
                out_ += hideFraction_ ? ' ' : '/';
                return;
            case FormatTokenKind::DENOMINATOR:
                if (hideFraction_) {
                    out_.append(token.width, ' ');
                } else {
                    out_.append(denominatorText_, static_cast<std::size_t>(denominatorLength_));
                }
                return;
            case FormatTokenKind::GENERAL:
                appendGeneralMagnitude(magnitude, kGeneralWidth, out_);
                return;
            case FormatTokenKind::DIGIT:
                writeDigit(token);
                return;
            default:
                return;
        }
    }

    void writeDigit(const FormatToken& token) {
        switch (token.part) {
            case DigitPart::INTEGER:
            case DigitPart::WHOLE: {
                const uint32_t count = token.part == DigitPart::INTEGER ? section_.integerDigits
                                                                        : section_.wholeDigits;
                // Token indexes count from the left, digit positions from the right: the first of
                // four placeholders is position 3.
                const int position = static_cast<int>(count - 1 - token.index);
                // The first placeholder also writes the digits that have none of their own.
                // 1234567 under #,##0 writes "1,23" here, then the four placeholders add "4,567".
                if (token.index == 0) writeIntegerOverflow(static_cast<int>(count));
                writeRightAligned({integer_, integerLength_}, position, token.symbol,
                                  section_.grouping);
                return;
            }
            case DigitPart::FRACTION: {
                const auto k = static_cast<int>(token.index);
                if (k <= lastFraction_) {
                    out_ += mantissa_.at(mantissa_.point + k);
                } else {
                    pad(token.symbol);
                }
                return;
            }
            case DigitPart::EXPONENT: {
                const int position = static_cast<int>(section_.exponentDigits - 1 - token.index);
                // Exponent digits beyond the placeholders come first, so E+00 still shows 100 in
                // full.
                if (token.index == 0) {
                    for (int p = exponentLength_ - 1;
                         p >= static_cast<int>(section_.exponentDigits); --p)
                        out_ += exponentText_[exponentLength_ - 1 - p];
                }
                writeRightAligned({exponentText_, exponentLength_}, position, token.symbol, false);
                return;
            }
            case DigitPart::NUMERATOR: {
                if (hideFraction_) {
                    out_ += ' ';
                    return;
                }
                const int position = static_cast<int>(section_.numeratorDigits - 1 - token.index);
                if (token.index == 0) {
                    for (int p = numeratorLength_ - 1;
                         p >= static_cast<int>(section_.numeratorDigits); --p)
                        out_ += numeratorText_[numeratorLength_ - 1 - p];
                }
                writeRightAligned({numeratorText_, numeratorLength_}, position, token.symbol,
                                  false);
                return;
            }
            case DigitPart::DENOMINATOR_DIGITS: {
                if (hideFraction_) {
                    out_ += ' ';
                    return;
                }
                const auto k = static_cast<int>(token.index);
                if (k < denominatorLength_) out_ += denominatorText_[k];
                if (k >= denominatorLength_) pad(token.symbol);
                if (k == static_cast<int>(section_.denominatorDigits) - 1) {
                    for (int i = k + 1; i < denominatorLength_; ++i) out_ += denominatorText_[i];
                }
                return;
            }
        }
    }

    // The integer digits beyond the placeholders, written at the first one.
    void writeIntegerOverflow(int placeholders) {
        for (int position = integerLength_ - 1; position >= placeholders; --position) {
            out_ += integer_[integerLength_ - 1 - position];
            if (section_.grouping && position > 0 && position % 3 == 0) out_ += ',';
        }
    }

    void writeRightAligned(IntegerText text, int position, char symbol, bool grouping) {
        const char digit = text.fromRight(position);
        if (digit != '\0') {
            out_ += digit;
        } else if (symbol == '0') {
            out_ += '0';
        } else {
            // An unused `#` or `?` returns before the separator, so 12 under #,##0 has no stray
            // comma, while 12 under 0,000 gets one after its leading zero.
            if (symbol == '?') out_ += ' ';
            return;
        }
        if (grouping && position > 0 && position % 3 == 0) out_ += ',';
    }

    void pad(char symbol) {
        if (symbol == '0') out_ += '0';
        if (symbol == '?') out_ += ' ';
    }

    // The arrays below hold digits most significant first, without terminators; each length says
    // how much is valid.
    const FormatSection& section_;
    const CompiledFormat& format_;
    std::string& out_;
    Digits mantissa_;
    int exponent_ = 0;
    char integer_[kMaxInteger] = {};
    int integerLength_ = 0;
    int lastFraction_ = -1;
    char exponentText_[8] = {};
    int exponentLength_ = 0;
    bool hideFraction_ = false;
    // As large as the integer buffer because a value too big for fraction arithmetic is written
    // here whole, over 1.
    char numeratorText_[kMaxInteger] = {};
    int numeratorLength_ = 0;
    char denominatorText_[24] = {};
    int denominatorLength_ = 0;
};

// ----- Dates and times -----------------------------------------------------------------------

struct Moment {
    // The defaults are what the 1900 system shows for day 0, January 0 of 1900; momentOf returns
    // them unchanged for serials below 1 that do not round up to a full day.
    int64_t year = 1900;
    int month = 1;
    int day = 0;
    int weekday = 0;  // 0 is Sunday
    int hour = 0;
    int minute = 0;
    int second = 0;
    int64_t fraction = 0;  // of a second, in units of 10^-subSecondDigits
    // Counted from serial 0 and not reduced to a day, for elapsed times.
    int64_t totalSeconds = 0;
};

// Rounds once, to a whole count of the smallest unit shown, and derives the fields from it by
// integer division. A carry therefore reaches them all: 23:59:59.6 without sub-seconds becomes
// midnight of the next day. The serial must not be negative, or the remainders and the weekday
// index would be too.
Moment momentOf(double serial, bool date1904, int subSecondDigits) {
    int64_t units = 1;
    for (int i = 0; i < subSecondDigits; ++i) units *= 10;
    const auto total = static_cast<int64_t>(
        std::floor(serial * kSecondsPerDay * static_cast<double>(units) + 0.5));
    const int64_t perDay = kSecondsPerDay * units;
    const int64_t days = total / perDay;
    const int64_t inDay = total % perDay;
    Moment moment;
    moment.totalSeconds = total / units;
    moment.fraction = total % units;
    const int64_t secondOfDay = inDay / units;
    moment.hour = static_cast<int>(secondOfDay / 3600);
    moment.minute = static_cast<int>(secondOfDay / 60 % 60);
    moment.second = static_cast<int>(secondOfDay % 60);
    if (date1904) {
        // The shift moves the day into the 1900 system, past its phantom day, which the 1 takes
        // out again. Day 0 gives -24107 days from 1970, which is 1904-01-01.
        const CivilDate date = civilFromDays(days + kDate1904Shift - 1 - kUnixEpochSerial);
        moment.year = date.year;
        moment.month = date.month;
        moment.day = date.day;
        moment.weekday = static_cast<int>((days + kDate1904Shift + 6) % 7);
        return moment;
    }
    // The 1900 system: day 0 is 1900-01-00.
    moment.weekday = static_cast<int>((days + 6) % 7);
    if (days == 0) return moment;
    // This date does not exist in the calendar, so civilFromDays could not produce it.
    if (days == kPhantomLeapDay) {
        moment.month = 2;
        moment.day = 29;
        return moment;
    }
    const CivilDate date =
        civilFromDays((days > kPhantomLeapDay ? days - 1 : days) - kUnixEpochSerial);
    moment.year = date.year;
    moment.month = date.month;
    moment.day = date.day;
    return moment;
}

// The caller has already excluded negative serials and those past year 9999. Time fields are
// rounded to the section's sub-second digits, so a section without them shows whole seconds.
void writeDateTime(double serial, const FormatSection& section, const CompiledFormat& format,
                   bool date1904, std::string& out) {
    const Moment moment = momentOf(serial, date1904, section.subSecondDigits);
    for (const FormatToken& token : section.tokens) {
        switch (token.kind) {
            case FormatTokenKind::LITERAL:
                out += format.text(token);
                break;
            case FormatTokenKind::YEAR:
                if (token.width == 2) {
                    appendPadded(moment.year % 100, 2, out);
                } else {
                    appendPadded(moment.year, 4, out);
                }
                break;
            case FormatTokenKind::MONTH:
                appendPadded(moment.month, token.width, out);
                break;
            case FormatTokenKind::MONTH_NAME: {
                const char* name = kMonthNames[moment.month - 1];
                if (token.width == 4) {
                    out += name;
                } else {
                    out.append(name, token.width == 3 ? 3 : 1);
                }
                break;
            }
            case FormatTokenKind::DAY:
                appendPadded(moment.day, token.width, out);
                break;
            case FormatTokenKind::DAY_NAME: {
                const char* name = kDayNames[moment.weekday];
                if (token.width == 4) {
                    out += name;
                } else {
                    out.append(name, 3);
                }
                break;
            }
            case FormatTokenKind::HOUR: {
                int hour = moment.hour;
                // A twelve-hour clock has no zero: hours 0 and 12 both show as 12, and 13 as 1.
                if (section.halfDay) hour = hour % 12 == 0 ? 12 : hour % 12;
                appendPadded(hour, token.width, out);
                break;
            }
            case FormatTokenKind::MINUTE:
                appendPadded(moment.minute, token.width, out);
                break;
            case FormatTokenKind::SECOND:
                appendPadded(moment.second, token.width, out);
                break;
            case FormatTokenKind::SUB_SECOND: {
                // Filled from the right so that leading zeros survive: 50 thousandths become
                // "050". The buffer has room for three digits, which bounds subSecondDigits.
                char digits[4] = {'0', '0', '0', '\0'};
                int64_t fraction = moment.fraction;
                for (int i = section.subSecondDigits - 1; i >= 0; --i) {
                    digits[i] = static_cast<char>('0' + fraction % 10);
                    fraction /= 10;
                }
                out += '.';
                out.append(digits, token.width);
                break;
            }
            case FormatTokenKind::ELAPSED_HOUR:
                // Elapsed units are not wrapped at a day or an hour: serial 1.5 shows 36 hours, or
                // 2160 minutes.
                appendPadded(moment.totalSeconds / 3600, token.width, out);
                break;
            case FormatTokenKind::ELAPSED_MINUTE:
                appendPadded(moment.totalSeconds / 60, token.width, out);
                break;
            case FormatTokenKind::ELAPSED_SECOND:
                appendPadded(moment.totalSeconds, token.width, out);
                break;
            case FormatTokenKind::HALF_DAY:
                // Symbol 0 stands for the two-letter marks; otherwise the token carries the single
                // characters for morning and afternoon.
                if (token.symbol == 0) {
                    out += moment.hour < 12 ? "AM" : "PM";
                } else {
                    out += moment.hour < 12 ? token.symbol : token.symbol2;
                }
                break;
            default:
                break;
        }
    }
}

// ----- Sections ------------------------------------------------------------------------------

bool admits(const FormatSection& section, double value) {
    switch (section.condition) {
        case FormatCondition::LESS:
            return value < section.operand;
        case FormatCondition::LESS_EQUAL:
            return value <= section.operand;
        case FormatCondition::GREATER:
            return value > section.operand;
        case FormatCondition::GREATER_EQUAL:
            return value >= section.operand;
        case FormatCondition::EQUAL:
            return value == section.operand;
        case FormatCondition::NOT_EQUAL:
            return value != section.operand;
        case FormatCondition::NONE:
            return true;
    }
    return true;
}

// A condition that only negative values meet marks a section for negatives, which shows
// their magnitude as the default negative section does.
bool onlyNegatives(const FormatSection& section) {
    // The bounds differ because zero must not qualify: "<0" excludes it, but "<=0" admits it and
    // so is not a section for negatives alone.
    return (section.condition == FormatCondition::LESS && section.operand <= 0.0) ||
           (section.condition == FormatCondition::LESS_EQUAL && section.operand < 0.0);
}

// A null section means that none applies and the caller uses the General form. `minus` says
// whether a sign must be put before the section's text.
struct Choice {
    const FormatSection* section = nullptr;
    bool minus = false;
};

// Needs at least one number section, which the caller checks.
Choice chooseSection(const CompiledFormat& format, double value) {
    const auto& sections = format.sections;
    const int count = format.numberSections;
    if (!format.conditional) {
        // With one section it takes all values and negatives need a minus. With two, zero goes to
        // the first; with three or more, zero has the third. A negative value reaches this return
        // only in the one-section case.
        if (count == 1 || (count == 2 && value >= 0.0) || (count >= 3 && value > 0.0))
            return {&sections[0], value < 0.0};
        if (value < 0.0) return {&sections[1], false};
        return {&sections[2], false};
    }
    // Conditions do not imply a sign, so a negative value keeps its minus unless the section is
    // meant for negatives: -5 under [<100]0 shows -5, under [<0]0 it shows 5.
    const auto pick = [value](const FormatSection& section) {
        return Choice{&section, value < 0.0 && !onlyNegatives(section)};
    };
    if (admits(sections[0], value)) return pick(sections[0]);
    if (count >= 2 && sections[1].condition != FormatCondition::NONE) {
        if (admits(sections[1], value)) return pick(sections[1]);
        if (count >= 3) return pick(sections[2]);
        return {};
    }
    // "[>=100]0;0.0": the unconditional second section takes the rest, with its sign.
    if (count >= 2) return pick(sections[1]);
    return {};
}

}  // namespace

void appendGeneralNumber(double value, std::string& out) {
    // significantDigits gives no digits for infinities and NaN, which would otherwise be shown as
    // 0.
    if (!std::isfinite(value)) {
        appendNumber(value, out);
        return;
    }
    // The minus sign takes none of the width: -1.234567e-14 shows as -1.23457E-14.
    if (value < 0.0) {
        out += '-';
        appendGeneralMagnitude(-value, kGeneralWidth, out);
        return;
    }
    appendGeneralMagnitude(value, kGeneralWidth, out);
}

void appendFormattedNumber(double value, const CompiledFormat& format, bool date1904,
                           std::string& out) {
    if (!std::isfinite(value) || format.numberSections == 0) {
        appendGeneralNumber(value, out);
        return;
    }
    const Choice choice = chooseSection(format, value);
    // Reached for a value that no condition admits, such as 5 under the single section [>=100]0.
    if (choice.section == nullptr) {
        appendGeneralNumber(value, out);
        return;
    }
    const FormatSection& section = *choice.section;
    const double magnitude = std::fabs(value);
    if (section.kind == SectionKind::DATE_TIME) {
        // Dates have no form for these serials, so the number itself is shown. The upper bound
        // also keeps momentOf's unit count within int64_t.
        if (value < 0.0 || !(value < kFirstSerialPastDates)) {
            appendGeneralNumber(value, out);
            return;
        }
        writeDateTime(value, section, format, date1904, out);
        return;
    }
    // The sign precedes the whole section, literals included: -5 under a section with a leading
    // "$" gives -$5.
    if (choice.minus) out += '-';
    NumberWriter(section, format, out).write(magnitude);
}

std::string renderFormattedNumber(double value, const CompiledFormat& format, bool date1904) {
    std::string text;
    appendFormattedNumber(value, format, date1904, text);
    return text;
}

}  // namespace quernix::core
