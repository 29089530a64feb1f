#pragma once

namespace quernix::core {

// How a number cell becomes text (see CsvOptions::NumberStyle).
enum class NumberStyle { FIXED, SHORTEST, DISPLAYED };

// How the CSV layer lays out a sheet: the part of the caller's options it needs, with the
// delimiter already resolved.
struct CsvFormat {
    char delimiter = ',';
    bool quoteAll = false;
    // Rows end with CR LF (line feeds inside fields too) instead of LF.
    bool crlf = false;
    bool byteOrderMark = false;
    // Date-styled numbers are written as ISO 8601 dates; otherwise as numbers.
    bool isoDates = true;
    NumberStyle numberStyle = NumberStyle::FIXED;
    bool includeHiddenRows = true;
    bool includeHiddenColumns = true;
    // A merged range's value repeats in the range's empty positions.
    bool propagateMerged = false;
};

}  // namespace quernix::core
