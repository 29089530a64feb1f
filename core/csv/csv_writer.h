#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv/csv_format.h"
#include "core/csv/merged_regions.h"
#include "core/csv/row_window.h"
#include "core/util/sinks.h"
#include "core/worksheet/sheet_records.h"

namespace quernix::core {

class SharedStringsStore;
class StylesRegistry;
struct CompiledFormat;

// Renders the rows of one worksheet into CSV as they arrive: each row becomes its finished,
// quoted fields joined by the delimiter and ended by LF, appended to one text buffer, which is
// either kept whole or handed to an output as it fills.
class CsvWriter : private RowTarget {
public:
    // `sharedStrings` and `styles` may be null (not loaded); both must outlive the writer.
    CsvWriter(SharedStringsStore* sharedStrings, const StylesRegistry* styles, int32_t date1904,
              const CsvFormat& format);

    // Writes the row as the format's range, row limit and layout decide (see RowWindow).
    void writeRow(const RowData& row);
    // No row after the last one taken can be written.
    bool complete() const { return rows_.complete(); }
    // The decisions of the range, the row limit and the layout, for a caller that sets the
    // width of a grid or seeds and reads back their state.
    RowWindow& rowWindow() { return rows_; }

    // Column information as the parser has gathered it so far. The parser's list only grows, so
    // only its new entries are taken in; a shorter list replaces the list held. (A sheet may
    // repeat its cols element millions of times; copying the whole list at each would take
    // quadratic time.) Merged ranges in a layout are not used: values propagate only from the
    // complete list, which a scan of the whole part gives before the first row.
    void setLayout(const SheetLayout& layout);
    // The sheet's complete merged ranges, for propagation.
    void setKnownMergedRanges(const std::vector<MergedRange>& ranges);

    const std::vector<ColumnInfo>& columns() const { return columns_; }

    // What the text may hold beyond the fields of the sheet's own cells: separators, line ends
    // and propagated merged values. A few bytes of worksheet can ask for a field in column XFD
    // of every row, or for a merged value in every column of every row, so this overhead is
    // bounded by the input: the floor plus so many bytes per byte of worksheet before the end
    // of the row being written (RowData::offset), so that the bound does not depend on how the
    // part was cut. Beyond the limit writeRow throws ReadError (LIMIT).
    static constexpr uint64_t kOverheadFloor = uint64_t{64} << 20;
    static constexpr uint64_t kOverheadPerInputByte = 16;
    void setOverheadFloor(uint64_t bytes) { overheadFloor_ = bytes; }
    uint64_t overhead() const { return written() - ownBytes_ - formatBytes_; }
    // The overhead of the sheet's earlier rows, written by another writer: it counts toward the
    // limit as this writer's own does.
    void setCarriedOverhead(uint64_t bytes) { carriedOverhead_ = bytes; }
    uint64_t carriedOverhead() const { return carriedOverhead_; }
    // The least room left under the limit at any check so far: a writer of the same rows
    // carrying more overhead than this from earlier rows would have failed.
    uint64_t overheadRoom() const { return overheadRoom_; }

    // Whether the numbers of the rows change what is written: which rows a range takes, the
    // empty rows of a grid, the merged ranges a row lies in.
    bool usesRowNumbers() const { return propagating() || format_.window.limited || format_.grid; }

    // Merged values across writers: one writer may render the rows after another's. Once
    // tracked, the writer notes the ranges it asked for a value it had not remembered itself
    // (another writer's rows may have), and the ranges whose value it remembered.
    void trackMergedValues() { trackMerged_ = true; }
    const std::vector<uint32_t>& mergedValuesMissed() const { return mergedMissed_; }
    const std::vector<uint32_t>& mergedValuesRemembered() const { return mergedRemembered_; }
    // The remembered value of range `index`, or null.
    const std::string* mergedValue(uint32_t index) const {
        return mergedValueKnown_[index] ? &mergedValues_[index] : nullptr;
    }
    void rememberMergedValue(uint32_t index, const std::string& value) {
        mergedValues_[index] = value;
        mergedValueKnown_[index] = 1;
    }

    // From now on the text goes to `output` (which must outlive the writer) in pieces of at
    // most kOutputPiece bytes whenever that much is held, so memory does not grow with the
    // sheet. An exception from `output` propagates out of writeRow.
    static constexpr std::size_t kOutputPiece = std::size_t{1} << 20;
    void setOutput(const CsvOutput* output) { output_ = output; }
    // Hands everything held to the output.
    void flush();
    // Whether the output threw: nothing more may be handed to it.
    bool outputFailed() const { return outputFailed_; }
    // Bytes of text so far, handed over or held.
    uint64_t written() const { return handedOver_ + text_.size(); }

    // The rendered rows not yet handed over, each ended by LF (CR LF under crlf), after the
    // byte-order mark when the format asks for one.
    std::string& text() { return text_; }

    // The unquoted text of one cell.
    std::string renderCell(const CellData& cell);
    // The CSV form of one field.
    std::string quoteField(std::string_view value) const;

private:
    void writeStoredRow(const RowData& row) override;
    void writeEmptyRow(int32_t rowNumber) override;
    void passOver(const RowData& row) override;
    // True when what it appended needs no quotes (see plainNumbersBare_).
    bool appendCell(const CellData& cell, std::string& out);
    // `plainText`, when not empty, is the value's fixed rendering (CellData::plainText). True
    // when that was appended and needs no quotes.
    bool appendNumberCell(double value, std::string_view plainText, int32_t styleIndex,
                          std::string& out);
    // Appends the shared string `index`; nothing when there is no such string.
    void appendSharedString(int32_t index, std::string& out) const;
    // The cell style's format when text is shown through its text section, else null.
    const CompiledFormat* textFormat(int32_t styleIndex) const;
    void appendTextSection(const CompiledFormat& shown, const CellData& cell, std::string& out);
    // Quotes the field that starts at `start` in text_ if it needs it; returns the CRs that
    // crlf put before its line feeds.
    std::size_t finishField(std::size_t start) { return quoteInPlace(text_, start); }
    // Quotes the field from `start` to the end of `out` where it stands, if it needs it, doubling
    // its quotes and, under crlf, putting a CR before each LF that no CR precedes. Returns the
    // CRs put.
    std::size_t quoteInPlace(std::string& out, std::size_t start) const;
    void endLine();
    // Sets ownerAt_ for the columns of the ranges covering the row; returns their last column.
    int32_t coverRow(int32_t rowNumber);
    void uncoverRow();
    // The range whose top-left corner the cell of a covered row is, or -1.
    int32_t cornerOf(const CellData& cell, int32_t rowNumber) const;
    // Renders the cell as the remembered value of the range at `corner`, when there is one.
    void rememberIfTopLeft(const CellData& cell, int32_t corner);
    bool propagating() const { return format_.propagateMerged && !merged_.empty(); }
    void checkOverhead();
    void noteMerged(uint32_t index, uint8_t mark, std::vector<uint32_t>& list);
    void flushIfFull() {
        if (output_ != nullptr && text_.size() >= kOutputPiece) flush();
    }
    void prefetchSharedStrings(const RowData& row) const;

    SharedStringsStore* sharedStrings_;
    const StylesRegistry* styles_;
    int32_t date1904_;
    CsvFormat format_;
    bool special_[256] = {};
    // Whether a number's text in plain form (digits, a point, a minus) never needs quotes:
    // fields are not all quoted, and none of those characters is special.
    bool plainNumbersBare_ = false;
    RowWindow rows_;
    RowData emptyRow_;  // a row the file leaves out, written under GRID

    std::vector<ColumnInfo> columns_;
    std::vector<uint8_t> hiddenColumn_;     // by column number
    std::vector<uint8_t> columnDescribed_;  // by column number: a record was taken in

    MergedRegions merged_;
    std::vector<std::string> mergedValues_;  // by range
    std::vector<uint8_t> mergedValueKnown_;

    // Per-row scratch, reset after each row.
    std::vector<uint32_t> cellAt_;  // by column: index into the row's cells, or kNoCell
    std::vector<int32_t> ownerAt_;  // by column: covering range, or -1
    std::vector<int32_t> touched_;
    std::vector<uint32_t> covering_;

    std::string text_;
    const CsvOutput* output_ = nullptr;
    uint64_t handedOver_ = 0;
    uint64_t ownBytes_ = 0;  // of the text, written for the sheet's own cells
    // Of the text, what the format adds: the byte-order mark and the CRs of CR LF. They are left
    // out of the overhead, so that the bound does not depend on the format.
    uint64_t formatBytes_ = 0;
    uint64_t overheadFloor_ = kOverheadFloor;
    uint64_t overheadLimit_ = kOverheadFloor;  // for the row being written
    uint64_t carriedOverhead_ = 0;
    uint64_t overheadRoom_ = UINT64_MAX;
    bool outputFailed_ = false;

    bool trackMerged_ = false;
    std::vector<uint8_t> mergedNoted_;  // by range: MISSED and REMEMBERED bits
    std::vector<uint32_t> mergedMissed_;
    std::vector<uint32_t> mergedRemembered_;
};

}  // namespace quernix::core
