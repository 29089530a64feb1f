#include "core/csv/number_render.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace quernix::core {
namespace {

// Fixed notation of the largest double: 309 integer digits, the point, six decimals, a sign.
constexpr std::size_t kFixedBufferSize = 320;
constexpr int kMaxDecimals = 6;
constexpr int kSignificantDigits = 15;

// Appends the errors a spreadsheet shows for NaN and infinities; false for finite values.
bool appendNonFinite(double value, std::string& out) {
    if (std::isnan(value)) {
        out += "#NUM!";
        return true;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "#DIV/0!" : "-#DIV/0!";
        return true;
    }
    return false;
}

// Digits before the decimal point of a finite |value| >= 1, up to kSignificantDigits.
int integerDigits(double magnitude) {
    int digits = 0;
    double power = 1.0;
    while (digits < kSignificantDigits && magnitude >= power) {
        ++digits;
        power *= 10.0;
    }
    return digits;
}

}  // namespace

void appendNumber(double value, std::string& out) {
    if (appendNonFinite(value, out)) return;
    char buffer[kFixedBufferSize];
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        // Integral: through int64, so -0.0 prints "0".
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, static_cast<int64_t>(value));
        out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
        return;
    }
    // The file's writer kept 15 significant digits; decimals past them are binary noise.
    const int decimals =
        std::min(kMaxDecimals, kSignificantDigits - integerDigits(std::fabs(value)));
    // to_chars rounds correctly from the exact binary value and ignores the process locale.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    const char* end = result.ptr;
    if (decimals > 0) {
        while (end[-1] == '0') --end;
        if (end[-1] == '.') --end;
    }
    out.append(buffer, static_cast<std::size_t>(end - buffer));
}

std::string renderNumber(double value) {
    std::string text;
    appendNumber(value, text);
    return text;
}

void appendShortestNumber(double value, std::string& out) {
    if (appendNonFinite(value, out)) return;
    if (value == 0.0) {
        out += '0';
        return;
    }
    // The shortest round-trip digits in scientific form, "-d.ddde-XX", then laid out anew.
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const char* p = buffer;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[20];
    int count = 0;
    for (; *p != 'e'; ++p) {
        if (*p != '.') digits[count++] = *p;
    }
    ++p;  // 'e'
    const bool negativeExponent = *p == '-';
    ++p;
    int exponent = 0;
    for (; p < result.ptr; ++p) exponent = exponent * 10 + (*p - '0');
    if (negativeExponent) exponent = -exponent;

    if (exponent < -6 || exponent >= 21) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits + 1, static_cast<std::size_t>(count - 1));
        }
        out += exponent < 0 ? "e-" : "e+";
        char exponentText[8];
        const auto written =
            std::to_chars(exponentText, exponentText + sizeof exponentText, std::abs(exponent));
        out.append(exponentText, static_cast<std::size_t>(written.ptr - exponentText));
        return;
    }
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits, static_cast<std::size_t>(count));
        return;
    }
    const int integral = exponent + 1;
    if (count <= integral) {
        out.append(digits, static_cast<std::size_t>(count));
        out.append(static_cast<std::size_t>(integral - count), '0');
        return;
    }
    out.append(digits, static_cast<std::size_t>(integral));
    out += '.';
    out.append(digits + integral, static_cast<std::size_t>(count - integral));
}

std::string renderShortestNumber(double value) {
    std::string text;
    appendShortestNumber(value, text);
    return text;
}

}  // namespace quernix::core
