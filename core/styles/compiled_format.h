#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quernix::core {

// One piece of a compiled format section.
enum class FormatTokenKind : uint8_t {
    LITERAL,         // text shown as is (`text` in CompiledFormat::literals)
    DIGIT,           // a digit placeholder `0`, `#` or `?` (`symbol`), in the part `part`
    DECIMAL_POINT,   // the number's decimal point
    EXPONENT_MARK,   // "E+" or "E-" (`symbol` the sign, `symbol2` the letter as written)
    FRACTION_SLASH,  // the slash of a fraction
    DENOMINATOR,     // a fixed denominator ("?/8"): `value`
    GENERAL,         // the General format inside a section ("General\" units\"")
    TEXT,            // `@`: the cell's text
    YEAR,            // `width` 2 or 4
    MONTH,           // `width` 1 or 2
    MONTH_NAME,      // `width` 3 (Jan), 4 (January) or 5 (J)
    DAY,             // `width` 1 or 2
    DAY_NAME,        // `width` 3 (Mon) or 4 (Monday)
    HOUR,            // `width` 1 or 2; 12-hour when the section has AM/PM
    MINUTE,          // `width` 1 or 2
    SECOND,          // `width` 1 or 2
    SUB_SECOND,      // `width` decimals of a second (1 to 3)
    ELAPSED_HOUR,    // `[h]`, at least `width` digits
    ELAPSED_MINUTE,  // `[m]`
    ELAPSED_SECOND,  // `[s]`
    HALF_DAY,        // AM/PM (`symbol` 0) or A/P (`symbol` the case of `a`, `symbol2` of `p`)
};

// Which run of digit placeholders a DIGIT token belongs to.
enum class DigitPart : uint8_t {
    INTEGER,
    FRACTION,
    EXPONENT,
    WHOLE,
    NUMERATOR,
    DENOMINATOR_DIGITS
};

struct FormatToken {
    FormatTokenKind kind = FormatTokenKind::LITERAL;
    DigitPart part = DigitPart::INTEGER;
    char symbol = 0;
    char symbol2 = 0;
    uint8_t width = 0;
    uint32_t offset = 0;  // LITERAL: where its text starts in CompiledFormat::literals
    uint32_t length = 0;  // LITERAL: its length
    uint32_t index = 0;   // DIGIT: position among the placeholders of its part, from the left
    int64_t value = 0;    // DENOMINATOR
};

enum class FormatCondition : uint8_t {
    NONE,
    LESS,
    LESS_EQUAL,
    GREATER,
    GREATER_EQUAL,
    EQUAL,
    NOT_EQUAL
};

enum class SectionKind : uint8_t { NUMBER, DATE_TIME, TEXT };

// One `;`-separated section of a format code, with what rendering needs counted once.
struct FormatSection {
    SectionKind kind = SectionKind::NUMBER;
    std::vector<FormatToken> tokens;
    FormatCondition condition = FormatCondition::NONE;
    double operand = 0.0;

    // Number sections.
    uint32_t integerDigits = 0;
    uint32_t fractionDigits = 0;
    uint32_t exponentDigits = 0;
    uint32_t wholeDigits = 0;
    uint32_t numeratorDigits = 0;
    uint32_t denominatorDigits = 0;
    int64_t fixedDenominator = 0;  // 0 when the denominator is chosen per value
    bool grouping = false;         // thousands separators in the integer part
    bool scientific = false;
    bool engineering = false;  // the exponent is a multiple of integerDigits
    bool fraction = false;
    int thousandsScale = 0;  // trailing commas: divide by 1000 each
    int percent = 0;         // `%` signs: multiply by 100 each

    // Date and time sections.
    bool halfDay = false;
    uint8_t subSecondDigits = 0;
};

// A number format code compiled once: its sections, tokens and literal text.
struct CompiledFormat {
    std::vector<FormatSection> sections;  // number sections, then the text section if any
    std::string literals;
    int numberSections = 0;  // sections that apply to numbers
    int textSection = -1;    // index of the section for text cells, or -1
    bool conditional = false;

    std::string_view text(const FormatToken& token) const {
        return std::string_view(literals).substr(token.offset, token.length);
    }
    bool isGeneral() const { return sections.empty(); }
};

// Compiles a format code. Never fails: what cannot be read shows as literal text, and an empty
// code or "General" gives the General format (no sections).
CompiledFormat compileFormatCode(std::string_view code);

}  // namespace quernix::core
