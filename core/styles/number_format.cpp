#include "core/styles/number_format.h"

#include <array>
#include <cstddef>

#include "core/util/ascii.h"

namespace quernix::core {
namespace {

struct BuiltIn {
    int32_t id;
    const char* code;
    FormatKind kind;
};

// Formats that files reference by id without defining them. 45 to 47 are the minute-second
// and elapsed-hour formats every spreadsheet application treats as built in. 27 to 36 and 50
// to 58 are the East Asian date and time formats: their codes depend on the locale of the
// application that wrote the file (the Simplified Chinese ones are given), but in every locale
// that defines them they show dates or times.
constexpr std::array<BuiltIn, 46> kBuiltIns = {{
    {0, "General", FormatKind::General},
    {1, "0", FormatKind::Integer},
    {2, "0.00", FormatKind::Decimal},
    {3, "#,##0", FormatKind::Integer},
    {4, "#,##0.00", FormatKind::Decimal},
    {9, "0%", FormatKind::Percent},
    {10, "0.00%", FormatKind::Percent},
    {11, "0.00E+00", FormatKind::Scientific},
    {12, "# ?/?", FormatKind::Fraction},
    {13, "# ?\?/??", FormatKind::Fraction},  // "?\?" keeps "??/" from reading as a trigraph
    {14, "mm-dd-yy", FormatKind::Date},
    {15, "d-mmm-yy", FormatKind::Date},
    {16, "d-mmm", FormatKind::Date},
    {17, "mmm-yy", FormatKind::Date},
    {18, "h:mm AM/PM", FormatKind::Time},
    {19, "h:mm:ss AM/PM", FormatKind::Time},
    {20, "h:mm", FormatKind::Time},
    {21, "h:mm:ss", FormatKind::Time},
    {22, "m/d/yy h:mm", FormatKind::DateTime},
    {27, "yyyy\"年\"m\"月\"", FormatKind::Date},
    {28, "m\"月\"d\"日\"", FormatKind::Date},
    {29, "m\"月\"d\"日\"", FormatKind::Date},
    {30, "m-d-yy", FormatKind::Date},
    {31, "yyyy\"年\"m\"月\"d\"日\"", FormatKind::Date},
    {32, "h\"时\"mm\"分\"", FormatKind::Time},
    {33, "h\"时\"mm\"分\"ss\"秒\"", FormatKind::Time},
    {34, "上午/下午h\"时\"mm\"分\"", FormatKind::Time},
    {35, "上午/下午h\"时\"mm\"分\"ss\"秒\"", FormatKind::Time},
    {36, "yyyy\"年\"m\"月\"", FormatKind::Date},
    {37, "#,##0 ;(#,##0)", FormatKind::Currency},
    {38, "#,##0 ;[Red](#,##0)", FormatKind::Currency},
    {39, "#,##0.00;(#,##0.00)", FormatKind::Currency},
    {40, "#,##0.00;[Red](#,##0.00)", FormatKind::Currency},
    {45, "mm:ss", FormatKind::Time},
    {46, "[h]:mm:ss", FormatKind::Time},
    {47, "mmss.0", FormatKind::Time},
    {49, "@", FormatKind::Text},
    {50, "yyyy\"年\"m\"月\"", FormatKind::Date},
    {51, "m\"月\"d\"日\"", FormatKind::Date},
    {52, "yyyy\"年\"m\"月\"", FormatKind::Date},
    {53, "m\"月\"d\"日\"", FormatKind::Date},
    {54, "m\"月\"d\"日\"", FormatKind::Date},
    {55, "上午/下午h\"时\"mm\"分\"", FormatKind::Time},
    {56, "上午/下午h\"时\"mm\"分\"ss\"秒\"", FormatKind::Time},
    {57, "yyyy\"年\"m\"月\"", FormatKind::Date},
    {58, "m\"月\"d\"日\"", FormatKind::Date},
}};

// The date and time tokens of a format code. An `m` or `mm` run is ambiguous until its
// section's other tokens are known (see showsMinutes).
enum class Token { NONE, YEAR, DAY, M, HOUR, SECOND, ELAPSED_HOUR, ELAPSED_MINUTE, ELAPSED_SECOND };

Token letterToken(char c) {
    switch (asciiLower(c)) {
        case 'y':
            return Token::YEAR;
        case 'd':
            return Token::DAY;
        case 'm':
            return Token::M;
        case 'h':
            return Token::HOUR;
        case 's':
            return Token::SECOND;
        default:
            return Token::NONE;
    }
}

// "[h]", "[mm]", "[ss]" and the like count hours, minutes or seconds past 24 hours, 60 minutes
// or 60 seconds; any other bracket (colour, locale, condition) holds no token.
Token elapsedToken(const std::string& code, std::size_t begin, std::size_t end) {
    if (begin == end) return Token::NONE;
    const char letter = asciiLower(code[begin]);
    for (std::size_t i = begin; i < end; ++i) {
        if (asciiLower(code[i]) != letter) return Token::NONE;
    }
    switch (letter) {
        case 'h':
            return Token::ELAPSED_HOUR;
        case 'm':
            return Token::ELAPSED_MINUTE;
        case 's':
            return Token::ELAPSED_SECOND;
        default:
            return Token::NONE;
    }
}

struct DateTimeParts {
    bool date = false;
    bool time = false;
};

// Collects the parts a code shows, one section at a time: its `m` runs are settled when the
// section ends.
class TokenScan {
public:
    // `runLength` is the number of letters of an `m` run.
    void take(Token token, std::size_t runLength = 1) {
        switch (token) {
            case Token::M:
                if (runLength <= 2) {
                    cues_.push_back(MinuteCue::M_RUN);
                    return;
                }
                parts_.date = true;  // a month name
                break;
            case Token::YEAR:
            case Token::DAY:
                parts_.date = true;
                break;
            default:
                parts_.time = true;
                break;
        }
        cues_.push_back(token == Token::HOUR || token == Token::ELAPSED_HOUR ? MinuteCue::HOUR
                        : token == Token::SECOND || token == Token::ELAPSED_SECOND
                            ? MinuteCue::SECOND
                            : MinuteCue::OTHER);
    }

    // AM/PM and A/P show the half of the day: a time, even alone.
    void takeHalfDay() {
        parts_.time = true;
        cues_.push_back(MinuteCue::OTHER);
    }

    void endSection() {
        for (std::size_t at = 0; at < cues_.size(); ++at) {
            if (cues_[at] == MinuteCue::M_RUN)
                (showsMinutes(cues_, at) ? parts_.time : parts_.date) = true;
        }
        cues_.clear();
    }

    DateTimeParts finish() {
        endSection();
        return parts_;
    }

private:
    DateTimeParts parts_;
    std::vector<MinuteCue> cues_;
};

DateTimeParts scanDateTimeTokens(const std::string& code) {
    TokenScan scan;
    const std::size_t n = code.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = code[i];
        if (c == '"') {
            const std::size_t close = code.find('"', i + 1);
            i = close == std::string::npos ? n : close + 1;
        } else if (c == '\\' || c == '_' || c == '*') {
            i += 2;  // the escaped, padded or fill character is literal
        } else if (c == '[') {
            const std::size_t close = code.find(']', i + 1);
            if (close == std::string::npos) break;
            const Token token = elapsedToken(code, i + 1, close);
            if (token != Token::NONE) scan.take(token);
            i = close + 1;
        } else if (c == ';') {
            scan.endSection();
            ++i;
        } else if (startsWithIgnoringCase(code, i, "AM/PM")) {
            scan.takeHalfDay();
            i += 5;
        } else if (startsWithIgnoringCase(code, i, "A/P")) {
            scan.takeHalfDay();
            i += 3;
        } else if (const Token token = letterToken(c); token != Token::NONE) {
            const char letter = asciiLower(c);
            const std::size_t start = i;
            while (i < n && asciiLower(code[i]) == letter) ++i;
            scan.take(token, i - start);
        } else {
            ++i;
        }
    }
    return scan.finish();
}

bool contains(const std::string& code, const char* text) {
    return code.find(text) != std::string::npos;
}

bool containsAnyOf(const std::string& code, const char* characters) {
    return code.find_first_of(characters) != std::string::npos;
}

bool hasExponent(const std::string& code) {
    for (std::size_t i = 0; i + 1 < code.size(); ++i) {
        if ((code[i] == 'e' || code[i] == 'E') && (code[i + 1] == '+' || code[i + 1] == '-'))
            return true;
    }
    return false;
}

// The en-US codes as Excel shows them, where they differ from the codes files are written
// with: the currency formats 5 to 8, the short date of 14 and 22, the accounting formats 41 to
// 44, and 47 with its colon.
struct DisplayedCode {
    int32_t id;
    const char* code;
};
constexpr std::array<DisplayedCode, 37> kDisplayedCodes = {{
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {5, "\"$\"#,##0_);\\(\"$\"#,##0\\)"},
    {6, "\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)"},
    {7, "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)"},
    {8, "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/??"},
    {14, "m/d/yyyy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yyyy h:mm"},
    {37, "#,##0_);\\(#,##0\\)"},
    {38, "#,##0_);[Red]\\(#,##0\\)"},
    {39, "#,##0.00_);\\(#,##0.00\\)"},
    {40, "#,##0.00_);[Red]\\(#,##0.00\\)"},
    {41, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
    {42, "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
    {43, "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
    {44, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mm:ss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
}};

}  // namespace

bool isDateKind(FormatKind kind) {
    return kind == FormatKind::Date || kind == FormatKind::Time || kind == FormatKind::DateTime;
}

bool showsMinutes(const std::vector<MinuteCue>& cues, std::size_t at) {
    return (at > 0 && cues[at - 1] == MinuteCue::HOUR) ||
           (at + 1 < cues.size() && cues[at + 1] == MinuteCue::SECOND);
}

const char* displayedBuiltInCode(int32_t id) {
    for (const DisplayedCode& entry : kDisplayedCodes) {
        if (entry.id == id) return entry.code;
    }
    if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58)) {
        for (const BuiltIn& entry : kBuiltIns) {
            if (entry.id == id) return entry.code;
        }
    }
    return nullptr;
}

std::optional<NumberFormat> builtInFormat(int32_t id) {
    static const std::array<NumberFormat, kBuiltIns.size()> table = [] {
        std::array<NumberFormat, kBuiltIns.size()> formats;
        for (std::size_t i = 0; i < kBuiltIns.size(); ++i)
            formats[i] = {kBuiltIns[i].id, kBuiltIns[i].code, kBuiltIns[i].kind, true};
        return formats;
    }();
    for (const NumberFormat& format : table) {
        if (format.id == id) return format;
    }
    return std::nullopt;
}

FormatKind classifyFormatCode(const std::string& code) {
    if (code.empty() || code == "General") return FormatKind::General;

    const DateTimeParts parts = scanDateTimeTokens(code);
    if (parts.date && parts.time) return FormatKind::DateTime;
    if (parts.time) return FormatKind::Time;
    if (parts.date) return FormatKind::Date;

    // The remaining kinds never decide how a cell renders; they read the code as written, so
    // a quoted or bracketed currency sign still counts.
    if (contains(code, "%")) return FormatKind::Percent;
    if (contains(code, "$") || contains(code, "\xC2\xA4") || contains(code, "[Currency]"))
        return FormatKind::Currency;
    if (hasExponent(code)) return FormatKind::Scientific;
    if (contains(code, "/")) return FormatKind::Fraction;
    if (contains(code, "@")) return FormatKind::Text;
    if (contains(code, ".")) return FormatKind::Decimal;
    if (containsAnyOf(code, "0#")) return FormatKind::Integer;
    return FormatKind::Custom;
}

bool isDateFormat(const std::optional<NumberFormat>& found, const std::string& code) {
    return isDateKind(found ? found->kind : classifyFormatCode(code));
}

}  // namespace quernix::core
