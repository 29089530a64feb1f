#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quernix::core {

// One piece of a compiled format section.
enum class FormatTokenKind : uint8_t {
    Literal,        // text shown as is (`text` in CompiledFormat::literals)
    Digit,          // a digit placeholder `0`, `#` or `?` (`symbol`), in the part `part`
    DecimalPoint,   // the number's decimal point
    ExponentMark,   // "E+" or "E-" (`symbol` the sign, `symbol2` the letter as written)
    FractionSlash,  // the slash of a fraction
    Denominator,    // a fixed denominator ("?/8"): `value`
    General,        // the General format inside a section ("General\" units\"")
    Text,           // `@`: the cell's text
    Year,           // `width` 2 or 4
    Month,          // `width` 1 or 2
    MonthName,      // `width` 3 (Jan), 4 (January) or 5 (J)
    Day,            // `width` 1 or 2
    DayName,        // `width` 3 (Mon) or 4 (Monday)
    Hour,           // `width` 1 or 2; 12-hour when the section has AM/PM
    Minute,         // `width` 1 or 2
    Second,         // `width` 1 or 2
    SubSecond,      // `width` decimals of a second (1 to 3)
    ElapsedHour,    // `[h]`, at least `width` digits
    ElapsedMinute,  // `[m]`
    ElapsedSecond,  // `[s]`
    HalfDay,        // AM/PM (`symbol` 0) or A/P (`symbol` the case of `a`, `symbol2` of `p`)
};

// Which run of digit placeholders a Digit token belongs to.
enum class DigitPart : uint8_t { Integer, Fraction, Exponent, Whole, Numerator, DenominatorDigits };

struct FormatToken {
    FormatTokenKind kind = FormatTokenKind::Literal;
    DigitPart part = DigitPart::Integer;
    char symbol = 0;
    char symbol2 = 0;
    uint8_t width = 0;
    uint32_t offset = 0;  // Literal: where its text starts in CompiledFormat::literals
    uint32_t length = 0;  // Literal: its length
    uint32_t index = 0;   // Digit: position among the placeholders of its part, from the left
    int64_t value = 0;    // Denominator
};

enum class FormatCondition : uint8_t {
    None,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    Equal,
    NotEqual
};

enum class SectionKind : uint8_t { Number, DateTime, Text };

// One `;`-separated section of a format code, with what rendering needs counted once.
struct FormatSection {
    SectionKind kind = SectionKind::Number;
    std::vector<FormatToken> tokens;
    FormatCondition condition = FormatCondition::None;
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
