#include "core/worksheet/worksheet_parser.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "core/sharedstrings/rich_text.h"
#include "core/util/numbers.h"
#include "core/worksheet/cell_ref.h"
#include "core/xml/namespace_filter.h"
#include "core/xml/xml_part_parser.h"

namespace quernix::core {
namespace {

bool isTrueFlag(std::string_view value) {
    return value == "1" || value == "true";
}

CellType cellTypeOf(std::string_view t) {
    if (t == "s") return CellType::SharedString;
    if (t == "n") return CellType::Number;
    if (t == "b") return CellType::Boolean;
    if (t == "str") return CellType::String;
    if (t == "inlineStr") return CellType::InlineString;
    if (t == "e") return CellType::Error;
    return CellType::Other;
}

// Types whose value text is the cell's content rather than a number, flag or index to convert.
bool isText(CellType type) {
    return type == CellType::String || type == CellType::InlineString || type == CellType::Other;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// Turns the parser's events into rows, cells and the sheet layout. The cell table's elements may
// come either as ordinary events or as cell events; each cell event does what its ordinary
// events do.
class WorksheetParser::Events : public XmlCellHandler {
public:
    explicit Events(SheetRowHandler& handler)
        : handler_(handler),
          columnSeen_(kMaxColumn + 1, false),
          cellColumnRow_(kMaxColumn + 1, 0) {}

    void startElement(std::string_view name, std::string_view uri,
                      const XmlAttributes& attributes) override {
        if (!namespace_.accepts(uri)) return;
        if (inItem_) {
            item_.startElement(name);
        } else if (inCell_) {
            if (name == "v") {
                inValue_ = true;
                text_.clear();
            } else if (name == "is") {
                inItem_ = true;
                item_.reset();
            }
        } else if (inRow_) {
            if (name == "c") openCell(attributes);
        } else if (name == "row") {
            startRow(attributes);
        } else if (inMergeCells_) {
            if (name == "mergeCell") addMergedRange(attributes);
        } else if (inColumns_) {
            if (name == "col") addColumns(attributes);
        } else if (name == "mergeCells") {
            inMergeCells_ = true;
        } else if (name == "cols") {
            inColumns_ = true;
        }
    }

    void endElement(std::string_view name, std::string_view uri) override {
        // A value's text ends at the first end tag of any name.
        if (inValue_) {
            inValue_ = false;
            convertValue(text_);
        }
        if (!namespace_.accepts(uri)) return;
        if (inItem_) {
            if (item_.endElement()) finishItem();
        } else if (inCell_) {
            if (name == "c") {
                inCell_ = false;
                if (dropCell_) row_.cells.pop_back();
            }
        } else if (inRow_) {
            if (name == "row") deliverRow(parser_->tokenOffset());
        } else if (inMergeCells_) {
            if (name == "mergeCells") {
                inMergeCells_ = false;
                handler_.onSheetLayout(layout_);
            }
        } else if (inColumns_) {
            if (name == "cols") {
                inColumns_ = false;
                handler_.onSheetLayout(layout_);
            }
        }
    }

    void characters(std::string_view text) override {
        if (inValue_) {
            text_.append(text);
        } else if (inItem_) {
            item_.characters(text);
        }
    }

    bool opensCells(std::string_view name, std::string_view uri) override {
        return name == "sheetData" && namespace_.accepts(uri);
    }

    // A cell event is exactly its ordinary event, so both take the one path.
    void startCell(CellElement element, std::string_view uri,
                   const XmlAttributes& attributes) override {
        startElement(cellElementName(element), uri, attributes);
    }

    void endCell(CellElement element, std::string_view uri) override {
        endElement(cellElementName(element), uri);
    }

    void cellValue(std::string_view uri, std::string_view text) override {
        // The value of an open cell, as it nearly always is: its text replaces any before.
        if (inCell_ && !inItem_ && namespace_.accepts(uri)) {
            inValue_ = false;
            convertValue(text);
            return;
        }
        startCell(CellElement::V, uri, XmlAttributes(nullptr, 0));
        if (!text.empty()) characters(text);
        endCell(CellElement::V, uri);
    }

    // After the last event: a row cut off by a malformed end is still delivered.
    void finish() {
        if (inCell_ && inItem_) finishItem();
        if (inValue_) convertValue(text_);
        if (inRow_) deliverRow(parser_->fed());
        handler_.onSheetLayout(layout_);
    }

    void setParser(const XmlPartParser& parser) { parser_ = &parser; }

    bool outsideElements() const {
        return !inRow_ && !inCell_ && !inValue_ && !inMergeCells_ && !inColumns_ && !inItem_;
    }

    void resume(int32_t lastRowNumber) {
        numbering_ = WorksheetParser::RowNumbering();
        numbering_.last = lastRowNumber;
        lastRowNumber_ = lastRowNumber;
    }

    WorksheetParser::RowNumbering rowNumbering() const {
        WorksheetParser::RowNumbering numbering = numbering_;
        numbering.last = lastRowNumber_;
        return numbering;
    }
    std::size_t describedColumns() const { return layout_.columns.size(); }

private:
    void startRow(const XmlAttributes& attributes) {
        const std::string_view* number = attributes.find("r");
        ++numbering_.rows;
        if (number != nullptr) {
            numbering_.numbered = true;
        } else if (!numbering_.numbered) {
            ++numbering_.leadingUnnumbered;
        }
        row_.rowNumber = number != nullptr ? parseInt32Lenient(*number) : lastRowNumber_ + 1;
        lastRowNumber_ = row_.rowNumber;
        const std::string_view* hidden = attributes.find("hidden");
        row_.hidden = hidden != nullptr && isTrueFlag(*hidden);
        for (CellData& cell : row_.cells) {
            if (std::string* text = std::get_if<std::string>(&cell.value))
                spareText_.push_back(std::move(*text));
        }
        row_.cells.clear();
        lastCellColumn_ = 0;
        if (++rowGeneration_ == 0) {
            std::fill(cellColumnRow_.begin(), cellColumnRow_.end(), 0);
            rowGeneration_ = 1;
        }
        inRow_ = true;
    }

    void deliverRow(uint64_t offset) {
        if (inCell_ && dropCell_) row_.cells.pop_back();
        inRow_ = false;
        inCell_ = false;
        row_.offset = offset;
        handler_.onRow(row_);
    }

    void openCell(const XmlAttributes& attributes) {
        const int32_t previousColumn = lastCellColumn_;
        CellData& cell = row_.cells.emplace_back();
        const std::string_view* ref = attributes.find("r");
        if (ref != nullptr) {
            if (auto parsed = parseCellRef(*ref)) cell.ref = *parsed;
        } else if (previousColumn < kMaxColumn && row_.rowNumber >= 1 &&
                   row_.rowNumber <= kMaxRow) {
            // Writers may omit references; such a cell follows the previous one in its row.
            cell.ref = CellRef{row_.rowNumber, previousColumn + 1};
        }
        lastCellColumn_ = cell.ref.col;
        // Only the first cell of each column is ever rendered. Past a full row's worth of
        // cells, a cell is kept only when it adds a column, so a row of millions of cells holds
        // no more than two rows' worth; the others are still read, then dropped.
        const bool newColumn = cell.ref.col >= 1 && cellColumnRow_[cell.ref.col] != rowGeneration_;
        if (newColumn) cellColumnRow_[cell.ref.col] = rowGeneration_;
        dropCell_ = !newColumn && row_.cells.size() > static_cast<std::size_t>(kMaxColumn);
        const std::string_view* type = attributes.find("t");
        if (type != nullptr) cell.type = cellTypeOf(*type);
        const std::string_view* style = attributes.find("s");
        if (style != nullptr) cell.styleIndex = parseInt32Lenient(*style);
        inCell_ = true;
    }

    // An inline string's text is collected like a shared string's.
    void finishItem() {
        inItem_ = false;
        CellData& cell = row_.cells.back();
        cell.type = CellType::InlineString;
        setText(cell, item_.finish());
        cell.plainTextSize = 0;
    }

    // `text` may be text_ itself.
    void convertValue(std::string_view text) {
        CellData& cell = row_.cells.back();
        // A cell may hold several values; the last one counts.
        cell.plainTextSize = 0;
        if (isText(cell.type)) {
            // A formula's text result is kept as written, blanks included (a result of one
            // space is a space), with the same escapes as shared strings.
            if (text.empty()) {
                cell.value = std::monostate();
                return;
            }
            if (cell.type == CellType::String) {
                if (text.data() != text_.data()) text_.assign(text);
                decodeEscapes(text_, 0);
                text = text_;
            }
            setText(cell, text);
            return;
        }
        // Asked of every value: stops at the first byte that is not blank.
        if (std::all_of(text.begin(), text.end(), isBlank)) {
            cell.value = std::monostate();
            return;
        }
        switch (cell.type) {
            case CellType::Number: {
                // Most numbers are written in plain form: read without from_chars, and kept
                // as text for the renderer to copy.
                if (const auto plain = parsePlainNumber(text)) {
                    cell.value = *plain;
                    std::copy(text.begin(), text.end(), cell.plainText);
                    cell.plainTextSize = static_cast<uint8_t>(text.size());
                    break;
                }
                const auto number = parseDouble(text);
                if (number) {
                    cell.value = *number;
                } else {
                    cell.value = std::monostate();
                }
                break;
            }
            case CellType::SharedString: {
                const auto index = parseInteger(text);
                if (!index || *index < INT32_MIN || *index > INT32_MAX) {
                    cell.value = std::monostate();
                    break;
                }
                // The writer resolves it while rendering.
                cell.value = static_cast<int32_t>(*index);
                break;
            }
            case CellType::Boolean: {
                const std::string_view flag = trimmed(text);
                cell.value = flag == "1" || flag == "true";
                break;
            }
            default:
                setText(cell, text);
                break;
        }
    }

    // A cell's text goes into a string of the previous row's cells, so that text costs no
    // allocation once rows as long have been read.
    void setText(CellData& cell, std::string_view text) {
        if (std::string* held = std::get_if<std::string>(&cell.value)) {
            held->assign(text);
            return;
        }
        std::string value;
        if (!spareText_.empty()) {
            value.swap(spareText_.back());
            spareText_.pop_back();
        }
        value.assign(text);
        cell.value = std::move(value);
    }

    void addMergedRange(const XmlAttributes& attributes) {
        const std::string_view* ref = attributes.find("ref");
        if (ref == nullptr) return;
        if (auto range = parseRange(*ref)) layout_.mergedRanges.push_back(*range);
    }

    void addColumns(const XmlAttributes& attributes) {
        const std::string_view* minText = attributes.find("min");
        const int64_t min = minText != nullptr ? parseInt32Lenient(*minText) : 1;
        const std::string_view* maxText = attributes.find("max");
        const int64_t max = maxText != nullptr ? parseInt32Lenient(*maxText) : 1;
        const std::string_view* hiddenText = attributes.find("hidden");
        const bool hidden = hiddenText != nullptr && isTrueFlag(*hiddenText);
        const std::string_view* widthText = attributes.find("width");
        const double width = widthText != nullptr ? parseDouble(*widthText).value_or(0.0) : 0.0;
        // No cell lies outside the grid, and only the first record of a column is ever
        // consulted, so spans are clamped to the grid and repeated columns dropped.
        const int64_t last = std::min<int64_t>(max, kMaxColumn);
        for (int64_t column = std::max<int64_t>(min, 1); column <= last; ++column) {
            if (columnSeen_[column]) continue;
            columnSeen_[column] = true;
            layout_.columns.push_back(ColumnInfo{static_cast<int32_t>(column), hidden, width});
        }
    }

    SheetRowHandler& handler_;
    // Asked where a row ends; it delivers the events, so it is set once both exist.
    const XmlPartParser* parser_ = nullptr;
    NamespaceFilter namespace_;

    SheetLayout layout_;
    std::vector<bool> columnSeen_;
    RowData row_;
    int32_t lastRowNumber_ = 0;
    WorksheetParser::RowNumbering numbering_;  // since the start or resume
    int32_t lastCellColumn_ = 0;               // of the row's last cell, kept or not
    // By column: the generation of the last row holding a cell there.
    std::vector<uint32_t> cellColumnRow_;
    uint32_t rowGeneration_ = 0;
    bool dropCell_ = false;  // the open cell is read but not kept

    bool inRow_ = false;
    bool inCell_ = false;
    bool inValue_ = false;
    bool inMergeCells_ = false;
    bool inColumns_ = false;
    bool inItem_ = false;
    RichTextCollector item_;

    std::string text_;                    // a value's text, reused from cell to cell
    std::vector<std::string> spareText_;  // the buffers of the last row's text values
};

WorksheetParser::WorksheetParser(SheetRowHandler& handler, XmlPartParser::Route route)
    : events_(std::make_unique<Events>(handler)),
      parser_(std::make_unique<XmlPartParser>(*events_, XmlFaults::STOP, route)) {
    events_->setParser(*parser_);
}

WorksheetParser::~WorksheetParser() = default;

bool WorksheetParser::feed(const char* data, std::size_t size) {
    return parser_->feed(data, size);
}

WorksheetParser::Result WorksheetParser::finish() {
    const XmlResult result = parser_->finish();
    if (result == XmlResult::NO_PARSER) return Result::NO_PARSER;
    if (result == XmlResult::UNDECODABLE) throw std::runtime_error("Encoding error in worksheet");
    events_->finish();
    if (result == XmlResult::MALFORMED)
        throw std::runtime_error("XML parsing error in worksheet" +
                                 parser_->faultPosition().suffix());
    return Result::PARSED;
}

bool WorksheetParser::restsInCells() const {
    return parser_->restsInCells() && events_->outsideElements();
}

void WorksheetParser::resumeAt(uint64_t offset, const LineCount& lines, int32_t lastRowNumber) {
    parser_->resumeAt(offset, lines);
    events_->resume(lastRowNumber);
}

WorksheetParser::RowNumbering WorksheetParser::rowNumbering() const {
    return events_->rowNumbering();
}

std::size_t WorksheetParser::describedColumns() const {
    return events_->describedColumns();
}

WorksheetParser::Result WorksheetParser::parse(const std::string& part, SheetRowHandler& handler) {
    WorksheetParser parser(handler);
    parser.feed(part.data(), part.size());
    return parser.finish();
}

}  // namespace quernix::core
