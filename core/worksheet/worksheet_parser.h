#pragma once

#include <libxml/xmlreader.h>

#include <string>
#include <vector>

#include "sheet_records.h"
#include "sheet_row_handler.h"

namespace quernix::core {

class SharedStringsStore;

// Streams one worksheet part into rows for a handler, one row in memory at a time, with the
// merged ranges and column information the part declares. Elements are matched by local name
// in the SpreadsheetML namespace (or no namespace).
class WorksheetParser {
public:
    // `reader` is positioned before the document and is only advanced; `sharedStrings`, when
    // given, must be loaded and resolves shared-string cells while parsing. Rows read before
    // a reader error stay delivered; the error is thrown afterwards as
    // std::runtime_error("XML parsing error in worksheet").
    void parse(xmlTextReaderPtr reader, SheetRowHandler& handler,
               SharedStringsStore* sharedStrings);

    // The reader stands on the start of a c element; on return it stands on its end (or on
    // the element itself when self-closing). `previousColumn` is the column of the row's
    // previous cell, which a cell without a reference follows.
    CellData parseCell(xmlTextReaderPtr reader, SharedStringsStore* sharedStrings,
                       int32_t rowNumber = 1, int32_t previousColumn = 0);

    // The merged ranges of a whole worksheet part, wherever they stand in it; used when merged
    // values must be known before the rows are rendered. Malformed content ends the scan.
    static std::vector<MergedRange> scanMergedRanges(const std::string& part);

private:
    int readRow(xmlTextReaderPtr reader, SheetRowHandler& handler,
                SharedStringsStore* sharedStrings);
    int readMergeCells(xmlTextReaderPtr reader, SheetLayout& layout);
    int readColumns(xmlTextReaderPtr reader, SheetLayout& layout);
    // Text of a v element: text and CDATA nodes up to the first end tag; blank-only text is
    // empty. Returns the last read status.
    int readValueText(xmlTextReaderPtr reader, std::string& text);
    void convertValue(CellData& cell, SharedStringsStore* sharedStrings);

    RowData row_;
    int32_t lastRowNumber_ = 0;
    int status_ = 1;
    std::string text_;  // scratch for value texts, reused from cell to cell
    std::vector<bool> columnSeen_;
};

}  // namespace quernix::core
