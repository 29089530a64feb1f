#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sheet_records.h"
#include "sheet_row_handler.h"

namespace quernix::core {

class SharedStringsStore;

// Streams one worksheet part into rows for a handler, one row in memory at a time, with the
// merged ranges and column information the part declares. Elements are matched by local name
// in the SpreadsheetML namespace (transitional or strict) or in no namespace.
class WorksheetParser {
public:
    enum class Result { Parsed, NoParser };

    // Parses the whole part. `sharedStrings`, when given, must be loaded and resolves
    // shared-string cells while parsing. Rows read before a malformed spot stay delivered; the
    // error is then thrown as std::runtime_error("XML parsing error in worksheet"). NoParser
    // when libxml2 could not create a parser (nothing was delivered).
    Result parse(const char* data, std::size_t size, SheetRowHandler& handler,
                 SharedStringsStore* sharedStrings);
    Result parse(const std::string& part, SheetRowHandler& handler,
                 SharedStringsStore* sharedStrings) {
        return parse(part.data(), part.size(), handler, sharedStrings);
    }

    // The merged ranges of a whole worksheet part, wherever they stand in it; used when merged
    // values must be known before the rows are rendered. Malformed content ends the scan.
    static std::vector<MergedRange> scanMergedRanges(const std::string& part);
};

}  // namespace quernix::core
