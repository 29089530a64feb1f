#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/util/text_position.h"
#include "core/worksheet/sheet_records.h"
#include "core/worksheet/sheet_row_handler.h"
#include "core/xml/xml_part_parser.h"

namespace quernix::core {

// Streams one worksheet part into rows for a handler, one row in memory at a time, with the
// merged ranges and column information the part declares. The part arrives piece by piece, as
// it is decompressed. Elements are matched by local name in the SpreadsheetML namespace
// (transitional or strict) or in no namespace.
class WorksheetParser {
public:
    enum class Result { PARSED, NO_PARSER };

    // Shared-string cells carry their index; the writer resolves it. The handler must outlive
    // the parser. `route` may send the part to libxml2 whatever it holds, to compare the two
    // readers.
    explicit WorksheetParser(SheetRowHandler& handler,
                             XmlPartParser::Route route = XmlPartParser::Route::AUTO);
    ~WorksheetParser();
    WorksheetParser(const WorksheetParser&) = delete;
    WorksheetParser& operator=(const WorksheetParser&) = delete;

    // Parses the next piece of the part; false once parsing cannot go on.
    bool feed(const char* data, std::size_t size);
    // Ends the part: delivers a row cut off by a malformed end and the final layout, then
    // throws std::runtime_error("XML parsing error in worksheet") if the part was malformed, or
    // ("Encoding error in worksheet") if its text could not be decoded.
    // NO_PARSER when libxml2 could not create a parser (nothing was delivered).
    Result finish();

    // A whole part held in memory.
    static Result parse(const std::string& part, SheetRowHandler& handler);

    // What a reader of one run of rows needs to resume where another left off. The parser
    // rests in its cell table between two rows, outside any element the handler is told of:
    // see XmlScanner::restsInCells.
    bool restsInCells() const;
    // From now on the bytes fed are the part's from `offset` on (`lines` breaks before it), and
    // the row before them was numbered `lastRowNumber`. Only where restsInCells.
    void resumeAt(uint64_t offset, const LineCount& lines, int32_t lastRowNumber);
    // The rows read since the start or resumeAt, as their numbers depend on what came before.
    struct RowNumbering {
        uint64_t rows = 0;
        // Rows without a number before the first with one: each counts on from the row before.
        uint64_t leadingUnnumbered = 0;
        bool numbered = false;  // a row had a number
        int32_t last = 0;       // the number of the last row (as resumeAt set it, before any)
    };
    RowNumbering rowNumbering() const;
    // How many columns the sheet's col elements have described so far.
    std::size_t describedColumns() const;

private:
    class Events;
    std::unique_ptr<Events> events_;
    std::unique_ptr<XmlPartParser> parser_;
};

}  // namespace quernix::core
