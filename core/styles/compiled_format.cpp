/*
 * Turns a number format code into token lists that can be rendered without reading the code again.
 * compileFormatCode splits the code at its semicolons, gives the sections their kinds and runs a
 * SectionCompiler over each. That compiler first reads characters into tokens, then settles what
 * depends on neighbours (minutes or months, commas, fractions, digit parts), and last joins
 * adjacent literals. Literal text goes to one pool shared by the format's sections, to which
 * tokens refer by offset. The kind must be set before a section is compiled, since it picks the
 * token rules.
 */
#include "core/styles/compiled_format.h"

#include <charconv>
#include <cstddef>

#include "core/styles/number_format.h"
#include "core/util/ascii.h"
#include "core/util/utf8.h"

namespace quernix::core {
namespace {

// Sections beyond the fourth are never shown.
constexpr std::size_t kMaxSections = 4;

bool isPlaceholder(char c) {
    return c == '0' || c == '#' || c == '?';
}

// The index past the character at `i`, held to the end of the code, so that a sequence cut short
// or a lone `\` at the end does not lead past it.
std::size_t skipCharacter(std::string_view code, std::size_t i) {
    if (i >= code.size()) return i;
    const std::size_t next = i + utf8SequenceLength(static_cast<unsigned char>(code[i]));
    return next < code.size() ? next : code.size();
}

// Where the literal starting at `i` ends: quoted text, a character after `\`, `_` or `*`, or a
// bracketed part (colour, condition, elapsed time); `i` itself when none starts there.
std::size_t afterLiteral(std::string_view code, std::size_t i) {
    const char c = code[i];
    if (c == '"' || c == '[') {
        const std::size_t close = code.find(c == '"' ? '"' : ']', i + 1);
        return close == std::string_view::npos ? code.size() : close + 1;
    }
    if (c == '\\' || c == '_' || c == '*') return skipCharacter(code, i + 1);
    return i;
}

// The code's sections: split at semicolons that are not quoted, escaped or bracketed.
std::vector<std::string_view> splitSections(std::string_view code) {
    std::vector<std::string_view> sections;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < code.size()) {
        const std::size_t literalEnd = afterLiteral(code, i);
        if (literalEnd != i) {
            i = literalEnd;
        } else if (code[i] == ';') {
            sections.push_back(code.substr(start, i - start));
            start = ++i;
        } else {
            ++i;
        }
    }
    // Pushed even when empty, so there is at least one section and the caller may use back(): `0;`
    // gives `0` and an empty one.
    sections.push_back(code.substr(start));
    if (sections.size() > kMaxSections) sections.resize(kMaxSections);
    return sections;
}

// Whether a section shows text: an `@` outside quotes, and no digit placeholder or General.
bool showsText(std::string_view section) {
    bool at = false;
    for (std::size_t i = 0; i < section.size();) {
        const char c = section[i];
        const std::size_t literalEnd = afterLiteral(section, i);
        if (literalEnd != i) {
            i = literalEnd;
        } else {
            if (c == '@') at = true;
            // A digit or General settles it at once, even after an `@`: `@0` is false, while
            // `"0"@` is true because the quoted 0 was skipped.
            if (isPlaceholder(c) || startsWithIgnoringCase(section, i, "general")) return false;
            ++i;
        }
    }
    return at;
}

// Reads a comparison such as `<=5` into `section`, which stays untouched unless both operator and
// number are read, so that `[Red]` changes nothing. Characters after the number are ignored.
bool parseCondition(std::string_view body, FormatSection& section) {
    std::size_t length = 0;
    FormatCondition condition = FormatCondition::NONE;
    // Two-character operators come first: taken as `<`, `<=5` would leave `=5`, which is no
    // number.
    if (body.substr(0, 2) == "<=") {
        condition = FormatCondition::LESS_EQUAL;
        length = 2;
    } else if (body.substr(0, 2) == ">=") {
        condition = FormatCondition::GREATER_EQUAL;
        length = 2;
    } else if (body.substr(0, 2) == "<>") {
        condition = FormatCondition::NOT_EQUAL;
        length = 2;
    } else if (!body.empty() && body[0] == '<') {
        condition = FormatCondition::LESS;
        length = 1;
    } else if (!body.empty() && body[0] == '>') {
        condition = FormatCondition::GREATER;
        length = 1;
    } else if (!body.empty() && body[0] == '=') {
        condition = FormatCondition::EQUAL;
        length = 1;
    } else {
        return false;
    }
    double operand = 0.0;
    const char* first = body.data() + length;
    const char* last = body.data() + body.size();
    while (first < last && *first == ' ') ++first;
    const auto result = std::from_chars(first, last, operand);
    if (result.ec != std::errc()) return false;
    section.condition = condition;
    section.operand = operand;
    return true;
}

// Compiles one section. seenPoint_ and seenExponent_ are not reset, so another section needs an
// instance of its own.
class SectionCompiler {
public:
    SectionCompiler(CompiledFormat& format, FormatSection& section)
        : format_(format), section_(section) {}

    void compile(std::string_view code) {
        code_ = code;
        const bool dates = section_.kind == SectionKind::DATE_TIME;
        std::size_t i = 0;
        while (i < code_.size()) {
            const char c = code_[i];
            if (c == '"') {
                const std::size_t close = code_.find('"', i + 1);
                const std::size_t end = close == std::string_view::npos ? code_.size() : close;
                literal(code_.substr(i + 1, end - i - 1));
                // A closing quote lies before the end, so `end` equals the size only when it is
                // missing. For `"kg"` at 0, close is 3, the literal is 2 bytes from 1, and reading
                // goes on at 4.
                i = end == code_.size() ? end : end + 1;
            } else if (c == '\\') {
                const std::size_t next = skipCharacter(code_, i + 1);
                literal(code_.substr(i + 1, next - i - 1));
                i = next;
            } else if (c == '_') {
                literal(" ");  // as wide as the next character: one space in text
                i = skipCharacter(code_, i + 1);
            } else if (c == '*') {
                i = skipCharacter(code_, i + 1);  // a fill has no width of its own
            } else if (c == '[') {
                i = bracket(i);
            } else if (section_.kind == SectionKind::TEXT) {
                // General in a text section shows the text, as @ does.
                const bool general = startsWithIgnoringCase(code_, i, "general");
                if (c == '@' || general) {
                    push(FormatTokenKind::TEXT);
                } else {
                    // Taken byte by byte: the parts of a multi-byte character lie next to each
                    // other in the pool, and mergeLiterals joins them again.
                    literal(code_.substr(i, 1));
                }
                i += general ? 7 : 1;
            } else if (dates) {
                i = dateToken(i);
            } else {
                i = numberToken(i);
            }
        }
        if (dates) {
            resolveMinutes();
        } else if (section_.kind == SectionKind::NUMBER) {
            resolveNumberParts();
        }
        // Must come last: merging clears the symbols by which resolveNumberParts knows commas and
        // literal digits.
        mergeLiterals();
    }

private:
    // The reference holds only until the next push, which may move the tokens.
    FormatToken& push(FormatTokenKind kind) {
        section_.tokens.push_back(FormatToken{});
        section_.tokens.back().kind = kind;
        return section_.tokens.back();
    }

    // Copies `text` to the pool and refers to it by offset, as the pool may move while it grows.
    // `symbol` is given for a single unquoted byte of a number section; 0 marks plain text, so the
    // comma in `0\,0` is shown and does not group.
    void literal(std::string_view text, char symbol = 0) {
        FormatToken& token = push(FormatTokenKind::LITERAL);
        token.offset = static_cast<uint32_t>(format_.literals.size());
        token.length = static_cast<uint32_t>(text.size());
        token.symbol = symbol;
        format_.literals.append(text);
    }

    // Adjacent literal text becomes one token, so rendering appends it at once.
    void mergeLiterals() {
        std::vector<FormatToken>& tokens = section_.tokens;
        std::size_t kept = 0;
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            const FormatToken& token = tokens[t];
            // Neighbours in the list may lie apart in the pool, because slashes and points turned
            // into literals late are added at its end. In a number section `x/z` pools x, z, /, so
            // its three tokens stay separate.
            if (kept > 0 && token.kind == FormatTokenKind::LITERAL &&
                tokens[kept - 1].kind == FormatTokenKind::LITERAL &&
                tokens[kept - 1].offset + tokens[kept - 1].length == token.offset) {
                tokens[kept - 1].length += token.length;
                tokens[kept - 1].symbol = 0;
                continue;
            }
            tokens[kept++] = token;
        }
        tokens.resize(kept);
        tokens.shrink_to_fit();
    }

    // Reads the bracket at `i` and returns where reading goes on. One without `]` drops the rest
    // of the section, showing nothing of it.
    std::size_t bracket(std::size_t i) {
        const std::size_t close = code_.find(']', i + 1);
        if (close == std::string_view::npos) return code_.size();
        const std::string_view body = code_.substr(i + 1, close - i - 1);
        if (!body.empty() && body[0] == '$') {
            // [$€-407]: the symbol before the locale; [$-409] shows nothing.
            const std::size_t dash = body.find('-');
            // With the dash at index 4 (`$` plus the three bytes of the sign), substr(1, 3) is the
            // sign alone; with the dash at 1 the length is 0.
            literal(body.substr(1, dash == std::string_view::npos ? body.npos : dash - 1));
        } else if (parseCondition(body, section_)) {
            // One condition in a section marks the whole format.
            format_.conditional = true;
        } else if (section_.kind == SectionKind::DATE_TIME && !body.empty()) {
            const char letter = asciiLower(body[0]);
            // Only a run of one letter counts: `[hh]` gives width 2, `[hm]` nothing. Width stops
            // at 255, since 256 would wrap to 0 in a uint8_t.
            bool same = true;
            for (char c : body) same = same && asciiLower(c) == letter;
            const auto width = static_cast<uint8_t>(body.size() > 255 ? 255 : body.size());
            if (same && letter == 'h') push(FormatTokenKind::ELAPSED_HOUR).width = width;
            if (same && letter == 'm') push(FormatTokenKind::ELAPSED_MINUTE).width = width;
            if (same && letter == 's') push(FormatTokenKind::ELAPSED_SECOND).width = width;
        }
        // Colours, locales and other attributes show nothing.
        return close + 1;
    }

    std::size_t letterRun(std::size_t i) const {
        const char letter = asciiLower(code_[i]);
        std::size_t end = i;
        while (end < code_.size() && asciiLower(code_[end]) == letter) ++end;
        return end - i;
    }

    std::size_t dateToken(std::size_t i) {
        const char c = code_[i];
        const char lower = asciiLower(c);
        // Taken as a whole, or the m in each half would be read as a month.
        if (startsWithIgnoringCase(code_, i, "am/pm")) {
            push(FormatTokenKind::HALF_DAY);
            section_.halfDay = true;
            return i + 5;
        }
        if (startsWithIgnoringCase(code_, i, "a/p")) {
            FormatToken& token = push(FormatTokenKind::HALF_DAY);
            token.symbol = code_[i];
            token.symbol2 = code_[i + 2];
            section_.halfDay = true;
            return i + 3;
        }
        const std::size_t run = lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' ||
                                        lower == 's' || lower == 'e' || lower == 'g'
                                    ? letterRun(i)
                                    : 0;
        const auto width = static_cast<uint8_t>(run > 9 ? 9 : run);
        switch (lower) {
            case 'y':
                push(FormatTokenKind::YEAR).width = run <= 2 ? 2 : 4;
                return i + run;
            case 'e':
                push(FormatTokenKind::YEAR).width = 4;
                return i + run;
            case 'g':
                return i + run;  // the era: none in the Gregorian calendar
            case 'm':
                if (run <= 2) {
                    // Provisional: resolveMinutes may turn it into MINUTE. Longer runs are names
                    // and stay months.
                    push(FormatTokenKind::MONTH).width = width;
                } else {
                    push(FormatTokenKind::MONTH_NAME).width = run == 3 ? 3 : run == 5 ? 5 : 4;
                }
                return i + run;
            case 'd':
                if (run <= 2) {
                    push(FormatTokenKind::DAY).width = width;
                } else {
                    push(FormatTokenKind::DAY_NAME).width = run == 3 ? 3 : 4;
                }
                return i + run;
            case 'h':
                push(FormatTokenKind::HOUR).width = run == 1 ? 1 : 2;
                return i + run;
            case 's':
                push(FormatTokenKind::SECOND).width = run == 1 ? 1 : 2;
                return i + run;
            default:
                break;
        }
        // A point with zeros is a fraction of a second only after seconds; in `hh.00` the point
        // and the zeros are literals.
        if (c == '.' && i + 1 < code_.size() && code_[i + 1] == '0' && followsSeconds()) {
            std::size_t end = i + 1;
            while (end < code_.size() && code_[end] == '0') ++end;
            // `ss.0000` takes in all four zeros but gives width 3.
            const auto digits = static_cast<uint8_t>(end - i - 1 > 3 ? 3 : end - i - 1);
            push(FormatTokenKind::SUB_SECOND).width = digits;
            if (digits > section_.subSecondDigits) section_.subSecondDigits = digits;
            return end;
        }
        const std::size_t next = skipCharacter(code_, i);
        literal(code_.substr(i, next - i));
        return next;
    }

    // Looks back past literals to the nearest other token: `ss" ".0` still counts, but a second
    // `.0` right after a SUB_SECOND does not.
    bool followsSeconds() const {
        for (auto token = section_.tokens.rbegin(); token != section_.tokens.rend(); ++token) {
            if (token->kind == FormatTokenKind::LITERAL) continue;
            return token->kind == FormatTokenKind::SECOND ||
                   token->kind == FormatTokenKind::ELAPSED_SECOND;
        }
        return false;
    }

    // Which `m` and `mm` runs (MONTH tokens so far) show minutes.
    void resolveMinutes() {
        std::vector<FormatToken>& tokens = section_.tokens;
        std::vector<MinuteCue> cues;
        std::vector<std::size_t> where;
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            const FormatTokenKind kind = tokens[t].kind;
            // Literals get no cue, so the tokens around a `:` count as neighbours. `h:mm` gives
            // the cues HOUR and M_RUN, and `where` holds 0 and 2 to lead back to the tokens.
            if (kind == FormatTokenKind::LITERAL) continue;
            where.push_back(t);
            if (kind == FormatTokenKind::HOUR || kind == FormatTokenKind::ELAPSED_HOUR) {
                cues.push_back(MinuteCue::HOUR);
            } else if (kind == FormatTokenKind::SECOND || kind == FormatTokenKind::ELAPSED_SECOND) {
                cues.push_back(MinuteCue::SECOND);
            } else {
                cues.push_back(kind == FormatTokenKind::MONTH ? MinuteCue::M_RUN
                                                              : MinuteCue::OTHER);
            }
        }
        for (std::size_t at = 0; at < cues.size(); ++at) {
            if (cues[at] == MinuteCue::M_RUN && showsMinutes(cues, at))
                tokens[where[at]].kind = FormatTokenKind::MINUTE;
        }
    }

    // Reads one token at `i` and returns the index after it. Slashes and commas stay undecided
    // here, because their meaning depends on what follows.
    std::size_t numberToken(std::size_t i) {
        const char c = code_[i];
        if (isPlaceholder(c)) {
            push(FormatTokenKind::DIGIT).symbol = c;
            return i + 1;
        }
        // Another point, or one after the exponent, falls through to a literal, so the parts in
        // resolveNumberParts only move forward.
        if (c == '.' && !seenPoint_ && !seenExponent_) {
            seenPoint_ = true;
            push(FormatTokenKind::DECIMAL_POINT);
            return i + 1;
        }
        // An E counts only with a sign behind it; the sign and the letter's case are kept in the
        // token.
        if ((c == 'E' || c == 'e') && i + 1 < code_.size() &&
            (code_[i + 1] == '+' || code_[i + 1] == '-') && !seenExponent_) {
            seenExponent_ = true;
            FormatToken& token = push(FormatTokenKind::EXPONENT_MARK);
            token.symbol = code_[i + 1];
            token.symbol2 = c;
            return i + 2;
        }
        if (startsWithIgnoringCase(code_, i, "general")) {
            push(FormatTokenKind::GENERAL);
            return i + 7;
        }
        // Counted and still added as a literal below: `0%%` gives 2 and keeps both signs.
        if (c == '%') ++section_.percent;
        if (c == '/') {
            push(FormatTokenKind::FRACTION_SLASH);
            return i + 1;
        }
        const std::size_t next = skipCharacter(code_, i);
        literal(code_.substr(i, next - i), next == i + 1 ? c : 0);
        return next;
    }

    static bool isDigit(const FormatToken& token) { return token.kind == FormatTokenKind::DIGIT; }
    // Digits 1 to 9 written bare; a bare 0 is a placeholder, and a quoted digit carries no symbol.
    static bool isLiteralDigit(const FormatToken& token) {
        return token.kind == FormatTokenKind::LITERAL && token.symbol >= '1' && token.symbol <= '9';
    }

    // Settles a number section in order: the fraction first, then the commas that group or scale,
    // which leave the list, then the part and index of the digits. `#,##0,,` ends with grouping
    // set and thousandsScale 2.
    void resolveNumberParts() {
        std::vector<FormatToken>& tokens = section_.tokens;
        resolveFraction();
        // Commas after a digit placeholder: between two placeholders they group thousands;
        // at the end of a run they divide by a thousand each.
        std::vector<FormatToken> kept;
        kept.reserve(tokens.size());
        bool scaling = false;
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            const FormatToken& token = tokens[t];
            const bool comma = token.kind == FormatTokenKind::LITERAL && token.symbol == ',';
            if (!comma) {
                scaling = false;
                kept.push_back(token);
                continue;
            }
            const bool afterDigit = !kept.empty() && isDigit(kept.back());
            const bool beforeDigit = t + 1 < tokens.size() && isDigit(tokens[t + 1]);
            if ((afterDigit || scaling) && beforeDigit) {
                section_.grouping = true;
                scaling = false;
            } else if (afterDigit || scaling) {
                ++section_.thousandsScale;
                scaling = true;
            } else {
                kept.push_back(token);
            }
        }
        tokens.swap(kept);
        if (section_.fraction) return;

        DigitPart part = DigitPart::INTEGER;
        bool hashInInteger = false;
        // Indexes run from the left within a part: `0.00E+00` counts 1 integer, 2 fraction and 2
        // exponent digits.
        for (FormatToken& token : tokens) {
            if (token.kind == FormatTokenKind::DECIMAL_POINT) {
                part = DigitPart::FRACTION;
            } else if (token.kind == FormatTokenKind::EXPONENT_MARK) {
                part = DigitPart::EXPONENT;
                section_.scientific = true;
            } else if (token.kind == FormatTokenKind::FRACTION_SLASH) {
                token.kind = FormatTokenKind::LITERAL;
                token.offset = static_cast<uint32_t>(format_.literals.size());
                token.length = 1;
                format_.literals += '/';
            } else if (isDigit(token)) {
                token.part = part;
                uint32_t& count = part == DigitPart::INTEGER    ? section_.integerDigits
                                  : part == DigitPart::FRACTION ? section_.fractionDigits
                                                                : section_.exponentDigits;
                token.index = count++;
                if (part == DigitPart::INTEGER && token.symbol != '0') hashInInteger = true;
            }
        }
        // `##0.0E+0` is engineering (3 integer digits, at least one not `0`); `000E+0` and
        // `0.00E+00` are not.
        section_.engineering = section_.scientific && section_.integerDigits > 1 && hashInInteger;
    }

    // A slash with placeholders before it and placeholders or digits after it makes a fraction.
    void resolveFraction() {
        std::vector<FormatToken>& tokens = section_.tokens;
        std::size_t slash = tokens.size();
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            if (tokens[t].kind != FormatTokenKind::FRACTION_SLASH) continue;
            if (t > 0 && isDigit(tokens[t - 1]) && t + 1 < tokens.size() &&
                (isDigit(tokens[t + 1]) || isLiteralDigit(tokens[t + 1]))) {
                slash = t;
                break;
            }
        }
        // With an exponent there is no fraction; the slash is left for resolveNumberParts to make
        // a literal.
        if (slash == tokens.size() || seenExponent_) return;
        section_.fraction = true;

        std::size_t numeratorStart = slash;
        while (numeratorStart > 0 && isDigit(tokens[numeratorStart - 1])) --numeratorStart;
        for (std::size_t t = numeratorStart; t < slash; ++t) {
            tokens[t].part = DigitPart::NUMERATOR;
            tokens[t].index = section_.numeratorDigits++;
        }
        for (std::size_t t = 0; t < numeratorStart; ++t) {
            if (!isDigit(tokens[t])) continue;
            tokens[t].part = DigitPart::WHOLE;
            tokens[t].index = section_.wholeDigits++;
        }
        std::size_t end = slash + 1;
        bool fixed = false;
        int64_t denominator = 0;
        while (end < tokens.size() && (isDigit(tokens[end]) || isLiteralDigit(tokens[end]))) {
            // One bare digit from 1 to 9 fixes the denominator. In `?/10` the 0 is a placeholder,
            // yet its symbol still counts, giving 10.
            fixed = fixed || isLiteralDigit(tokens[end]);
            const char symbol = tokens[end].symbol;
            // Stops growing once it has nine digits, so the value stays below 10^9; further digits
            // are passed over.
            if (denominator < 100000000 && symbol >= '0' && symbol <= '9')
                denominator = denominator * 10 + (symbol - '0');
            ++end;
        }
        if (fixed) {
            section_.fixedDenominator = denominator > 0 ? denominator : 1;
            // One token stands for the whole run, with its length as width: `?/16` gives value 16
            // and width 2. The erased tokens lie after `slash`, so that index stays right.
            FormatToken token;
            token.kind = FormatTokenKind::DENOMINATOR;
            token.value = section_.fixedDenominator;
            token.width = static_cast<uint8_t>(end - slash - 1 > 255 ? 255 : end - slash - 1);
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(slash + 1),
                         tokens.begin() + static_cast<std::ptrdiff_t>(end));
            tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(slash + 1), token);
        } else {
            for (std::size_t t = slash + 1; t < end; ++t) {
                tokens[t].part = DigitPart::DENOMINATOR_DIGITS;
                tokens[t].index = section_.denominatorDigits++;
            }
        }
        // Any other slash, point or exponent in a fraction is shown as written.
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            if (t == slash) continue;
            FormatToken& token = tokens[t];
            if (token.kind == FormatTokenKind::FRACTION_SLASH ||
                token.kind == FormatTokenKind::DECIMAL_POINT) {
                const char shown = token.kind == FormatTokenKind::DECIMAL_POINT ? '.' : '/';
                token.kind = FormatTokenKind::LITERAL;
                token.offset = static_cast<uint32_t>(format_.literals.size());
                token.length = 1;
                format_.literals += shown;
            } else if (isDigit(token) && token.part != DigitPart::WHOLE &&
                       token.part != DigitPart::NUMERATOR &&
                       token.part != DigitPart::DENOMINATOR_DIGITS) {
                // Digits past the denominator, such as the last in `?/? 0`, are numbered on from
                // the whole digits before the fraction.
                token.part = DigitPart::WHOLE;
                token.index = section_.wholeDigits++;
            }
        }
    }

    CompiledFormat& format_;
    FormatSection& section_;
    std::string_view code_;
    bool seenPoint_ = false;
    bool seenExponent_ = false;
};

}  // namespace

CompiledFormat compileFormatCode(std::string_view code) {
    CompiledFormat format;
    // Plain General compiles to nothing and returns the default format; General inside a longer
    // code becomes a token.
    if (code.empty() || equalsIgnoringAsciiCase(code, "General")) return format;

    const std::vector<std::string_view> parts = splitSections(code);
    // Sized before the loop, so the references the compiler holds stay valid.
    format.sections.resize(parts.size());
    for (std::size_t s = 0; s < parts.size(); ++s) {
        FormatSection& section = format.sections[s];
        // The fourth section is for text whatever it holds; a shorter code gives its last section
        // to text only when showsText agrees. No other can be TEXT, which is why looking at back()
        // is enough after the loop.
        const bool textSlot = s == 3 || (s == parts.size() - 1 && showsText(parts[s]));
        if (textSlot) {
            section.kind = SectionKind::TEXT;
        } else if (isDateKind(classifyFormatCode(std::string(parts[s])))) {
            section.kind = SectionKind::DATE_TIME;
        }
        SectionCompiler(format, section).compile(parts[s]);
    }
    if (format.sections.back().kind == SectionKind::TEXT) {
        format.textSection = static_cast<int>(format.sections.size()) - 1;
        // The index of the text section is also the number of sections before it: `0;-0;0;@` gives
        // 3 for both, `@` alone gives 0.
        format.numberSections = format.textSection;
    } else {
        format.numberSections = static_cast<int>(format.sections.size());
    }
    return format;
}

}  // namespace quernix::core
