// The number styles over raw bytes. Byte 0: bit 0 the 1904 date system; bytes 1 to 8 the value
// (a double, little-endian); the rest a number format code. The code is compiled and the value
// rendered with it, as a number and through the text section; the FIXED and SHORTEST texts and
// General are rendered too. Checks: no crash, output bounded by the code's size, valid UTF-8
// whenever the code is, and SHORTEST reading back as the same double. The code's bytes, the
// FIXED text and the value written with 0 to 7 decimals are also taken as a cell's value text:
// whenever the plain-number reader accepts one, its value must be parseDouble's and the FIXED
// rendering of it the text itself, as the worksheet parser and CSV writer rely on when they
// copy such a text.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/csv/format_render.h"
#include "core/csv/number_render.h"
#include "core/styles/compiled_format.h"
#include "core/util/numbers.h"
#include "core/util/utf8.h"

using namespace quernix::core;

namespace {

// Every byte of a code shows at most a few characters ("e" a four-digit year, "dddd" a day
// name, "@" the text); one run of digits per part may overflow its placeholders.
std::size_t bound(std::size_t codeSize) {
    return 8 * codeSize + 2048;
}

void check(bool condition) {
    if (!condition) std::abort();
}

// A value text the plain-number reader accepts reads and renders as the full path would.
void checkPlainText(std::string_view text) {
    const auto plain = parsePlainNumber(text);
    if (!plain) return;
    check(text.size() <= kMaxPlainNumberSize);
    const auto full = parseDouble(text);
    check(full.has_value() && *full == *plain && std::signbit(*full) == std::signbit(*plain));
    check(renderNumber(*plain) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    const bool date1904 = (data[0] & 1) != 0;
    double value;
    std::memcpy(&value, data + 1, sizeof value);
    const std::string_view code(reinterpret_cast<const char*>(data + 9), size - 9);
    const bool utf8 = isValidUtf8(code);

    const CompiledFormat format = compileFormatCode(code);
    check(format.numberSections >= 0 && format.numberSections <= 4);
    check(format.textSection < static_cast<int>(format.sections.size()));

    const std::string shown = renderFormattedNumber(value, format, date1904);
    check(shown.size() <= bound(code.size()));
    if (utf8) check(isValidUtf8(shown));

    if (format.textSection >= 0) {
        std::string text;
        const FormatSection& section =
            format.sections[static_cast<std::size_t>(format.textSection)];
        for (const FormatToken& token : section.tokens) {
            if (token.kind == FormatTokenKind::LITERAL) text += format.text(token);
            if (token.kind == FormatTokenKind::TEXT) text += "text";
        }
        check(text.size() <= bound(code.size()));
        if (utf8) check(isValidUtf8(text));
    }

    std::string general;
    appendGeneralNumber(value, general);
    check(general.size() <= 12 || !std::isfinite(value));

    const std::string fixed = renderNumber(value);
    check(!fixed.empty() && fixed.size() <= 330);
    checkPlainText(code);
    checkPlainText(fixed);
    // Texts on both sides of the plain form's limits (six decimals, 1e9, 1e15) from any value.
    for (int decimals = 0; decimals <= 7; ++decimals) {
        char written[400];
        const auto result = std::to_chars(written, written + sizeof written, value,
                                          std::chars_format::fixed, decimals);
        if (result.ec == std::errc())
            checkPlainText(
                std::string_view(written, static_cast<std::size_t>(result.ptr - written)));
    }
    const std::string shortest = renderShortestNumber(value);
    check(!shortest.empty() && shortest.size() <= 32);
    if (std::isfinite(value)) {
        double back = 0.0;
        const auto result =
            std::from_chars(shortest.data(), shortest.data() + shortest.size(), back);
        check(result.ec == std::errc() && result.ptr == shortest.data() + shortest.size());
        check(back == value);
    }
    return 0;
}
