#include "core/csv/number_render.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace quernix::core {
namespace {

// Fixed notation of the largest double: 309 integer digits, the point, six decimals, a sign.
constexpr std::size_t kFixedBufferSize = 320;

}  // namespace

void appendNumber(double value, std::string& out) {
    if (std::isnan(value)) {
        out += "#NUM!";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "#DIV/0!" : "-#DIV/0!";
        return;
    }
    char buffer[kFixedBufferSize];
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        // Integral: through int64, so -0.0 prints "0".
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, static_cast<int64_t>(value));
        out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
        return;
    }
    // to_chars rounds correctly from the exact binary value and ignores the process locale.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    const char* end = result.ptr;
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
    out.append(buffer, static_cast<std::size_t>(end - buffer));
}

std::string renderNumber(double value) {
    std::string text;
    appendNumber(value, text);
    return text;
}

}  // namespace quernix::core
