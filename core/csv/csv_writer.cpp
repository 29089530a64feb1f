/*
 * Turns parsed worksheet rows into CSV text. A row passes through the row window, is indexed by
 * column in tables kept from row to row, and is then written field by field, with quoting done in
 * place at the end of the output text. Merged ranges add a second path: the text of a range's
 * top-left cell is remembered as it goes by and repeated in the range's empty positions, so rows
 * must come in sheet order. Byte counts kept along the way limit how much output may grow beyond
 * what the worksheet's size allows, and finished text goes to the output in pieces when there is
 * one.
 */
#include "core/csv/csv_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/csv/date_render.h"
#include "core/csv/format_render.h"
#include "core/csv/number_render.h"
#include "core/sharedstrings/shared_strings_store.h"
#include "core/styles/styles_registry.h"
#include "core/util/read_error.h"
#include "core/worksheet/cell_ref.h"

namespace quernix::core {
namespace {

constexpr uint32_t kNoCell = UINT32_MAX;
// Bits of mergedNoted_, one for each list of ranges, so one range can stand in both lists but only
// once in each.
constexpr uint8_t kMissed = 1;
constexpr uint8_t kRemembered = 2;

}  // namespace

// The column tables have kMaxColumn + 1 entries so that columns, counted from 1, index them
// directly.
CsvWriter::CsvWriter(SharedStringsStore* sharedStrings, const StylesRegistry* styles,
                     int32_t date1904, const CsvFormat& format)
    : sharedStrings_(sharedStrings),
      styles_(styles),
      date1904_(date1904),
      format_(format),
      rows_(format),
      hiddenColumn_(kMaxColumn + 1, 0),
      columnDescribed_(kMaxColumn + 1, 0),
      cellAt_(kMaxColumn + 1, kNoCell),
      ownerAt_(kMaxColumn + 1, -1) {
    special_[static_cast<unsigned char>(format_.delimiter)] = true;
    special_[static_cast<unsigned char>('"')] = true;
    special_[static_cast<unsigned char>('\n')] = true;
    special_[static_cast<unsigned char>('\r')] = true;
    // Plain number text may skip the search for special characters only if none of its own
    // characters is special. With '.' as the delimiter, 1.5 needs quotes, so the shortcut is off.
    plainNumbersBare_ = !format_.quoteAll;
    for (const char c : std::string_view("-.0123456789"))
        if (special_[static_cast<unsigned char>(c)]) plainNumbersBare_ = false;
    if (format_.byteOrderMark) {
        text_.assign("\xEF\xBB\xBF");
        formatBytes_ = text_.size();
    }
}

// A layout is taken to extend the one before it, so only records past those already held are read.
// One with fewer records starts afresh.
void CsvWriter::setLayout(const SheetLayout& layout) {
    if (layout.columns.size() < columns_.size()) {
        columns_.clear();
        std::fill(hiddenColumn_.begin(), hiddenColumn_.end(), 0);
        std::fill(columnDescribed_.begin(), columnDescribed_.end(), 0);
    }
    for (std::size_t i = columns_.size(); i < layout.columns.size(); ++i) {
        const ColumnInfo& column = layout.columns[i];
        columns_.push_back(column);
        // The first record of a column is the one that counts.
        if (column.index < 1 || column.index > kMaxColumn || columnDescribed_[column.index])
            continue;
        columnDescribed_[column.index] = 1;
        hiddenColumn_[column.index] = column.hidden ? 1 : 0;
    }
}

// Leaves all ranges without a value, so it must be called before values are remembered or rows
// written.
void CsvWriter::setKnownMergedRanges(const std::vector<MergedRange>& ranges) {
    merged_.assign(ranges);
    mergedValues_.assign(merged_.size(), std::string());
    mergedValueKnown_.assign(merged_.size(), 0);
    mergedNoted_.assign(merged_.size(), 0);
}

// The lists let a caller that renders parts of a sheet separately tell which ranges lacked a value
// here and which gained one.
void CsvWriter::noteMerged(uint32_t index, uint8_t mark, std::vector<uint32_t>& list) {
    if (!trackMerged_ || (mergedNoted_[index] & mark) != 0) return;
    mergedNoted_[index] |= mark;
    list.push_back(index);
}

// Marks the columns that merged ranges cover in this row and returns the last one the row must
// reach, or 0. B2:D4 marks columns 2 to 4 in row 3 and returns 4, so the row runs to D even if its
// stored cells end at B. The marks stay until uncoverRow.
int32_t CsvWriter::coverRow(int32_t rowNumber) {
    covering_.clear();
    merged_.rangesCovering(rowNumber, covering_);
    int32_t lastColumn = 0;
    for (uint32_t index : covering_) {
        const MergedRange& range = merged_.range(index);
        const int32_t last = std::min(range.to.col, kMaxColumn);
        for (int32_t column = range.from.col; column <= last; ++column)
            ownerAt_[column] = static_cast<int32_t>(index);
        // A range wholly outside the columns written does not lengthen the row.
        if (range.from.col <= rows_.window().lastColumn && last >= rows_.firstColumn())
            lastColumn = std::max(lastColumn, last);
    }
    return lastColumn;
}

// Clears just the spans coverRow marked, using the list it left in covering_, rather than the
// whole table.
void CsvWriter::uncoverRow() {
    for (uint32_t index : covering_) {
        const MergedRange& range = merged_.range(index);
        const int32_t last = std::min(range.to.col, kMaxColumn);
        std::fill(ownerAt_.begin() + range.from.col, ownerAt_.begin() + last + 1, -1);
    }
    covering_.clear();
}

// The index of the range whose top-left cell this is, or -1. For a cell of the current row it
// reads the marks of coverRow, which must have run for that row.
int32_t CsvWriter::cornerOf(const CellData& cell, int32_t rowNumber) const {
    // A cell that names another row than the one it stands in (a damaged part) is a corner
    // where it says it is; the rows covered are not that row's.
    if (cell.ref.row != rowNumber) return merged_.cornerAt(cell.ref);
    // Kept ranges are disjoint, so the one range covering the cell is the only candidate.
    const int32_t owner = ownerAt_[cell.ref.col];
    if (owner < 0) return -1;
    return merged_.range(static_cast<std::size_t>(owner)).from == cell.ref ? owner : -1;
}

// Keeps the text unquoted, since quoting happens where it is repeated. A corner without a value
// counts as known, with empty text.
void CsvWriter::rememberIfTopLeft(const CellData& cell, int32_t corner) {
    if (corner < 0) return;
    std::string& value = mergedValues_[static_cast<std::size_t>(corner)];
    value.clear();
    appendCell(cell, value);
    mergedValueKnown_[static_cast<std::size_t>(corner)] = 1;
    noteMerged(static_cast<uint32_t>(corner), kRemembered, mergedRemembered_);
}

// The allowance grows with the row's position in the part, and must be set before the row window
// can write anything.
void CsvWriter::writeRow(const RowData& row) {
    // Empty rows a grid writes before this row count against its end too.
    overheadLimit_ = overheadFloor_ + kOverheadPerInputByte * row.offset;
    rows_.take(row, *this);
}

void CsvWriter::passOver(const RowData& row) {
    // The row is not shown, but a merged range may start in it. Its covered columns are
    // not marked: that costs the width of every range over the row, which nothing written
    // would pay for; each cell is looked up instead.
    if (propagating()) {
        for (const CellData& cell : row.cells) rememberIfTopLeft(cell, merged_.cornerAt(cell.ref));
    }
}

// Takes the same path as a stored row, so merged ranges covering this row number still fill their
// positions.
void CsvWriter::writeEmptyRow(int32_t rowNumber) {
    emptyRow_.rowNumber = rowNumber;
    writeStoredRow(emptyRow_);
}

// cellAt_, touched_ and ownerAt_ are scratch tables that must be blank when a row starts. The end
// of the method restores the entries this row used.
void CsvWriter::writeStoredRow(const RowData& row) {
    const bool propagate = propagating();
    if (sharedStrings_ != nullptr) prefetchSharedStrings(row);

    int32_t lastColumn = 0;
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
        const int32_t column = row.cells[i].ref.col;
        // A column off the grid would index outside the tables.
        if (column < 1 || column > kMaxColumn) continue;
        // When two cells name the same column, the first is written and the later one ignored.
        if (cellAt_[column] == kNoCell) {
            cellAt_[column] = static_cast<uint32_t>(i);
            touched_.push_back(column);
        }
        if (rows_.holdsColumn(column)) lastColumn = std::max(lastColumn, column);
    }
    // Must come before the calls of cornerOf below, which read the marks it sets.
    if (propagate) lastColumn = std::max(lastColumn, coverRow(row.rowNumber));
    const int32_t firstWritten = rows_.firstColumn();
    const int32_t lastWritten = rows_.lastColumn(lastColumn);
    // A cell outside the columns written may be the corner of a range that reaches into them.
    if (propagate) {
        // Done before any field is written, because the range may be needed in this very row: with
        // columns B to F written, A5:C5 takes its value for B5 from A5.
        for (int32_t column : touched_) {
            if (column >= firstWritten && column <= lastWritten) continue;
            const CellData& cell = row.cells[cellAt_[column]];
            rememberIfTopLeft(cell, cornerOf(cell, row.rowNumber));
        }
    }

    bool firstField = true;
    for (int32_t column = firstWritten; column <= lastWritten; ++column) {
        const uint32_t cellIndex = cellAt_[column];
        // A hidden column gives neither field nor delimiter, but a corner in it still supplies the
        // visible columns of its range.
        if (hiddenColumn_[column] && !format_.includeHiddenColumns) {
            if (propagate && cellIndex != kNoCell) {
                const CellData& cell = row.cells[cellIndex];
                rememberIfTopLeft(cell, cornerOf(cell, row.rowNumber));
            }
            continue;
        }
        // Tests for the first field written, not the first column, since leading columns may be
        // hidden.
        if (!firstField) text_.push_back(format_.delimiter);
        firstField = false;
        const std::size_t start = text_.size();
        bool bare = false;
        if (cellIndex != kNoCell) {
            const CellData& cell = row.cells[cellIndex];
            bare = appendCell(cell, text_);
            if (propagate) {
                const int32_t corner = cornerOf(cell, row.rowNumber);
                if (corner >= 0) {
                    // Copied before finishField, while the text is still unquoted. Copied
                    // afterwards, a value such as a,b would be quoted a second time when repeated.
                    mergedValues_[static_cast<std::size_t>(corner)].assign(text_, start);
                    mergedValueKnown_[static_cast<std::size_t>(corner)] = 1;
                    noteMerged(static_cast<uint32_t>(corner), kRemembered, mergedRemembered_);
                }
            }
        }
        // A cell that is present but renders to nothing is filled from its range just like a
        // missing one.
        const bool own = text_.size() > start;
        if (propagate && !own && ownerAt_[column] >= 0) {
            const auto owner = static_cast<uint32_t>(ownerAt_[column]);
            if (mergedValueKnown_[owner]) {
                text_ += mergedValues_[owner];
            } else {
                // The field stays empty here. ChunkedConversion rejects a chunk that missed a
                // value which earlier chunks know.
                noteMerged(owner, kMissed, mergedMissed_);
            }
        }
        const std::size_t added = bare ? 0 : finishField(start);
        formatBytes_ += added;
        // Bytes already counted as format are taken off, so none counts twice. Text repeated from
        // a merged range is not counted as the cell's own.
        if (own) ownBytes_ += text_.size() - start - added;
        checkOverhead();
        // Flushing empties text_, so it has to wait until the field is finished and start is no
        // longer used.
        flushIfFull();
    }
    endLine();
    checkOverhead();
    flushIfFull();

    for (int32_t column : touched_) cellAt_[column] = kNoCell;
    touched_.clear();
    if (propagate) uncoverRow();
}

void CsvWriter::prefetchSharedStrings(const RowData& row) const {
    // Shared strings are scattered over a large table; asking for all of a row's at once lets
    // their cache misses overlap.
    auto forEachIndex = [&row](auto&& call) {
        for (const CellData& cell : row.cells) {
            if (cell.type != CellType::SharedString) continue;
            if (const int32_t* index = std::get_if<int32_t>(&cell.value))
                call(static_cast<uint64_t>(static_cast<int64_t>(*index)));
        }
    };
    // Two passes, so that all entries have been asked for before the first text is.
    forEachIndex([this](uint64_t index) { sharedStrings_->prefetchEntry(index); });
    forEachIndex([this](uint64_t index) { sharedStrings_->prefetchText(index); });
}

// Without an output the text stays in text_ for the caller. After a failure nothing more is handed
// over, because some pieces may already have gone out and would be sent twice.
void CsvWriter::flush() {
    if (output_ == nullptr || outputFailed_) return;
    try {
        for (std::size_t at = 0; at < text_.size(); at += kOutputPiece)
            (*output_)(text_.data() + at, std::min(kOutputPiece, text_.size() - at));
    } catch (...) {
        outputFailed_ = true;
        throw;
    }
    handedOver_ += text_.size();
    text_.clear();
}

// Keeps the smallest margin seen, for a chunk rendered without knowing what earlier ones used.
// With a limit of 1000 and 300 used the room is 700: the chunk still stands if those before it
// used 700, but not 701.
void CsvWriter::checkOverhead() {
    const uint64_t used = carriedOverhead_ + overhead();
    if (used > overheadLimit_)
        throw ReadError("CSV output too large for the worksheet's content", ErrorKind::LIMIT);
    overheadRoom_ = std::min(overheadRoom_, overheadLimit_ - used);
}

// Only the carriage return is added to formatBytes_, not the line feed.
void CsvWriter::endLine() {
    if (format_.crlf) {
        text_.push_back('\r');
        ++formatBytes_;
    }
    text_.push_back('\n');
}

// Quotes the text from start to the end of out if it needs it, and returns the number of carriage
// returns inserted, not of quotes. For a"b the first special byte is at 1 and one quote is
// doubled, so 3 bytes grow to 6: "a""b".
std::size_t CsvWriter::quoteInPlace(std::string& out, std::size_t start) const {
    const std::size_t end = out.size();
    std::size_t first = start;  // the first byte that asks for quotes
    while (first < end && !special_[static_cast<unsigned char>(out[first])]) ++first;
    if (first == end && !format_.quoteAll) return 0;

    // A line feed that already follows a carriage return is left alone.
    auto wantsReturn = [&](const char* data, std::size_t at) {
        // The test against start keeps the look-back inside the field; the byte before it belongs
        // to other text or does not exist.
        return format_.crlf && data[at] == '\n' && (at == start || data[at - 1] != '\r');
    };
    std::size_t doubled = 0;
    std::size_t returns = 0;
    // Bytes before first hold no quote or line feed, as both are special, so counting can begin
    // there.
    for (std::size_t at = first; at < end; ++at) {
        if (out[at] == '"') ++doubled;
        if (wantsReturn(out.data(), at)) ++returns;
    }
    out.resize(end + 2 + doubled + returns);
    // Taken after the resize, which may move the string's storage.
    char* const data = &out[0];
    // Moved from the back, each byte lands at or after where it stood, so none is overwritten
    // before it is read; the bytes before the first special one only make room for the quote.
    std::size_t to = out.size();
    data[--to] = '"';
    for (std::size_t from = end; from > first;) {
        --from;
        const char c = data[from];
        data[--to] = c;
        if (c == '"') data[--to] = '"';
        if (wantsReturn(data, from)) data[--to] = '\r';
    }
    std::memmove(data + start + 1, data + start, first - start);
    data[start] = '"';
    return returns;
}

std::string CsvWriter::quoteField(std::string_view value) const {
    std::string field(value);
    quoteInPlace(field, 0);
    return field;
}

std::string CsvWriter::renderCell(const CellData& cell) {
    std::string text;
    appendCell(cell, text);
    return text;
}

// The order of the cases matters: displayed formats take precedence over ISO dates, and dates over
// copying the number's text, which would give the serial number. True is returned only for copied
// text that cannot need quotes.
bool CsvWriter::appendNumberCell(double value, std::string_view plainText, int32_t styleIndex,
                                 std::string& out) {
    const NumberStyle style = format_.numberStyle;
    if (style == NumberStyle::DISPLAYED) {
        static const CompiledFormat general;
        appendFormattedNumber(value,
                              styles_ != nullptr ? styles_->displayFormat(styleIndex) : general,
                              date1904_ == 1, out);
    } else if (format_.isoDates && styles_ != nullptr && styles_->isDateStyle(styleIndex)) {
        appendSerialDate(value, date1904_, out, style);
    } else if (style == NumberStyle::SHORTEST) {
        appendShortestNumber(value, out);
    } else if (!plainText.empty()) {
        out += plainText;
        return plainNumbersBare_;
    } else {
        appendNumber(value, out);
    }
    return false;
}

// Appends the cell's text unquoted; true tells the caller that it can skip quoting. A cell without
// a value leaves out unchanged.
bool CsvWriter::appendCell(const CellData& cell, std::string& out) {
    if (!holdsValue(cell)) return false;
    const CellValue& value = cell.value;
    const std::string* text = std::get_if<std::string>(&value);
    switch (cell.type) {
        case CellType::Boolean: {
            const bool* flag = std::get_if<bool>(&value);
            out += (flag != nullptr && *flag) ? "TRUE" : "FALSE";
            return false;
        }
        case CellType::Error:
            out += (text != nullptr && !text->empty()) ? std::string_view(*text)
                                                       : std::string_view("#N/A");
            return false;
        case CellType::Number: {
            if (const double* number = std::get_if<double>(&value))
                return appendNumberCell(*number, cell.plainNumberText(), cell.styleIndex, out);
            // A number cell holding no number is written as zero in its style.
            appendNumberCell(0.0, {}, cell.styleIndex, out);
            return false;
        }
        case CellType::SharedString:
            if (const int32_t* index = std::get_if<int32_t>(&value)) {
                if (const CompiledFormat* shown = textFormat(cell.styleIndex)) {
                    appendTextSection(*shown, cell, out);
                    return false;
                }
                appendSharedString(*index, out);
                return false;
            }
            // A shared-string cell without an index falls through to the plain text below, if it
            // holds any.
            break;
        default:
            break;
    }
    if (text == nullptr) return false;
    const bool isString = cell.type == CellType::String || cell.type == CellType::InlineString;
    if (const CompiledFormat* shown = isString ? textFormat(cell.styleIndex) : nullptr) {
        appendTextSection(*shown, cell, out);
        return false;
    }
    out += *text;
    return false;
}

void CsvWriter::appendSharedString(int32_t index, std::string& out) const {
    // Sign-extended, so a negative index is never found.
    if (sharedStrings_ != nullptr)
        sharedStrings_->appendTo(static_cast<uint64_t>(static_cast<int64_t>(index)), out);
}

// Null means the text is written as it is: the style is not DISPLAYED, there are no styles, or the
// format has no text section.
const CompiledFormat* CsvWriter::textFormat(int32_t styleIndex) const {
    if (format_.numberStyle != NumberStyle::DISPLAYED || styles_ == nullptr) return nullptr;
    const CompiledFormat& shown = styles_->displayFormat(styleIndex);
    return shown.textSection >= 0 ? &shown : nullptr;
}

// Needs a format with a text section, as textFormat ensures. Literals are copied and a TEXT token
// stands for the cell's text, so "No. "@ turns 7a into No. 7a; other tokens add nothing.
void CsvWriter::appendTextSection(const CompiledFormat& shown, const CellData& cell,
                                  std::string& out) {
    const FormatSection& section = shown.sections[static_cast<std::size_t>(shown.textSection)];
    for (const FormatToken& token : section.tokens) {
        if (token.kind == FormatTokenKind::LITERAL) {
            out += shown.text(token);
        } else if (token.kind == FormatTokenKind::TEXT) {
            if (const std::string* text = std::get_if<std::string>(&cell.value)) {
                out += *text;
            } else if (const int32_t* index = std::get_if<int32_t>(&cell.value)) {
                appendSharedString(*index, out);
            }
        }
    }
}

}  // namespace quernix::core
