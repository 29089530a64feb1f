#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quernix::core {

// What a number format shows. The values are fixed; 4 is never assigned.
enum class FormatKind : int32_t {
    General = 0,
    Integer = 1,
    Decimal = 2,
    Currency = 3,
    Date = 5,
    Time = 6,
    DateTime = 7,
    Percent = 8,
    Fraction = 9,
    Scientific = 10,
    Text = 11,
    Custom = 12,
};

struct NumberFormat {
    int32_t id = 0;
    std::string code;
    FormatKind kind = FormatKind::General;
    // True for the built-in table and for the general format given to an unknown id.
    bool builtIn = false;
};

// The built-in format of an id that files reference without defining; none for other ids.
std::optional<NumberFormat> builtInFormat(int32_t id);

// The code a spreadsheet shows for a built-in id, as the DISPLAYED style renders it: ids 0 to 22
// and 37 to 49 by their en-US codes, the East Asian ids by the codes of builtInFormat; null
// for other ids, which show as General.
const char* displayedBuiltInCode(int32_t id);

// Whether a kind shows numbers as dates or times.
bool isDateKind(FormatKind kind);

// A token of one format section as the rule for `m` sees it: every token but literal text, in
// order.
enum class MinuteCue : uint8_t { HOUR, SECOND, M_RUN, OTHER };

// Whether the `m` or `mm` run at `cues[at]` shows minutes: it does right after an hour or right
// before a second (elapsed ones included), and shows the month otherwise. A longer run (`mmm`)
// always names the month, and is OTHER.
bool showsMinutes(const std::vector<MinuteCue>& cues, std::size_t at);

// The kind of a format code. Date and time kinds come only from date and time tokens:
// quoted text, escapes, padding, fills, colours, locales and conditions do not count.
FormatKind classifyFormatCode(const std::string& code);

// Whether a number shown with a format renders as a date or time: decided by the kind of the
// format found for the id, or by classifying `code` when nothing was found.
bool isDateFormat(const std::optional<NumberFormat>& found, const std::string& code);

}  // namespace quernix::core
