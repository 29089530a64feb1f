#include "core/worksheet/worksheet_parser.h"

#include <libxml/parser.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "core/sharedstrings/rich_text.h"
#include "core/sharedstrings/shared_strings_store.h"
#include "core/util/numbers.h"
#include "core/util/xml_sax.h"
#include "core/worksheet/cell_ref.h"

namespace quernix::core {
namespace {

constexpr int kParseOptions = XML_PARSE_NOCDATA;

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

// The interned names a worksheet handler compares with.
struct Names {
    explicit Names(xmlDictPtr d)
        : row(intern(d, "row")),
          c(intern(d, "c")),
          v(intern(d, "v")),
          is(intern(d, "is")),
          t(intern(d, "t")),
          mergeCells(intern(d, "mergeCells")),
          mergeCell(intern(d, "mergeCell")),
          cols(intern(d, "cols")),
          col(intern(d, "col")),
          r(intern(d, "r")),
          s(intern(d, "s")),
          hidden(intern(d, "hidden")),
          ref(intern(d, "ref")),
          min(intern(d, "min")),
          max(intern(d, "max")),
          width(intern(d, "width")) {}

    const xmlChar *row, *c, *v, *is, *t, *mergeCells, *mergeCell, *cols, *col;
    const xmlChar *r, *s, *hidden, *ref, *min, *max, *width;
};

}  // namespace

// Turns the parser's events into rows, cells and the sheet layout.
class WorksheetParser::Events : public SaxHandler {
public:
    Events(SheetRowHandler& handler, SharedStringsStore* sharedStrings)
        : handler_(handler),
          sharedStrings_(sharedStrings),
          columnSeen_(kMaxColumn + 1, false),
          cellColumnRow_(kMaxColumn + 1, 0) {}

    void begin(xmlDictPtr dictionary) override {
        names_.emplace(dictionary);
        item_.begin(dictionary);
    }

    void startElement(const xmlChar* name, const xmlChar* uri,
                      const SaxAttributes& attributes) override {
        if (!namespace_.accepts(uri)) return;
        const Names& n = *names_;
        if (inItem_) {
            item_.startElement(name);
        } else if (inCell_) {
            if (name == n.v) {
                inValue_ = true;
                text_.clear();
            } else if (name == n.is) {
                inItem_ = true;
                item_.reset();
            }
        } else if (inRow_) {
            if (name == n.c) startCell(attributes);
        } else if (name == n.row) {
            startRow(attributes);
        } else if (inMergeCells_) {
            if (name == n.mergeCell) addMergedRange(attributes);
        } else if (inColumns_) {
            if (name == n.col) addColumns(attributes);
        } else if (name == n.mergeCells) {
            inMergeCells_ = true;
        } else if (name == n.cols) {
            inColumns_ = true;
        }
    }

    void endElement(const xmlChar* name, const xmlChar* uri) override {
        // A value's text ends at the first end tag of any name.
        if (inValue_) {
            inValue_ = false;
            convertValue();
        }
        if (!namespace_.accepts(uri)) return;
        const Names& n = *names_;
        if (inItem_) {
            if (item_.endElement()) finishItem();
        } else if (inCell_) {
            if (name == n.c) {
                inCell_ = false;
                if (dropCell_) row_.cells.pop_back();
            }
        } else if (inRow_) {
            if (name == n.row) deliverRow();
        } else if (inMergeCells_) {
            if (name == n.mergeCells) {
                inMergeCells_ = false;
                handler_.onSheetLayout(layout_);
            }
        } else if (inColumns_) {
            if (name == n.cols) {
                inColumns_ = false;
                handler_.onSheetLayout(layout_);
            }
        }
    }

    void characters(const char* text, std::size_t length) override {
        if (inValue_) {
            text_.append(text, length);
        } else if (inItem_) {
            item_.characters(text, length);
        }
    }

    // After the last event: a row cut off by a malformed end is still delivered.
    void finish() {
        if (inCell_ && inItem_) finishItem();
        if (inValue_) convertValue();
        if (inRow_) deliverRow();
        handler_.onSheetLayout(layout_);
    }

private:
    void startRow(const SaxAttributes& attributes) {
        bool present = false;
        const std::string_view number = attributes.find(names_->r, present);
        row_.rowNumber = present ? parseInt32Lenient(number) : lastRowNumber_ + 1;
        lastRowNumber_ = row_.rowNumber;
        const std::string_view hidden = attributes.find(names_->hidden, present);
        row_.hidden = present && isTrueFlag(hidden);
        row_.cells.clear();
        lastCellColumn_ = 0;
        if (++rowGeneration_ == 0) {
            std::fill(cellColumnRow_.begin(), cellColumnRow_.end(), 0);
            rowGeneration_ = 1;
        }
        inRow_ = true;
    }

    void deliverRow() {
        if (inCell_ && dropCell_) row_.cells.pop_back();
        inRow_ = false;
        inCell_ = false;
        handler_.onRow(row_);
    }

    void startCell(const SaxAttributes& attributes) {
        const int32_t previousColumn = lastCellColumn_;
        CellData& cell = row_.cells.emplace_back();
        bool present = false;
        const std::string_view ref = attributes.find(names_->r, present);
        if (present) {
            if (auto parsed = parseCellRef(ref)) cell.ref = *parsed;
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
        const std::string_view type = attributes.find(names_->t, present);
        if (present) cell.type = cellTypeOf(type);
        const std::string_view style = attributes.find(names_->s, present);
        if (present) cell.styleIndex = parseInt32Lenient(style);
        inCell_ = true;
    }

    // An inline string's text is collected like a shared string's.
    void finishItem() {
        inItem_ = false;
        CellData& cell = row_.cells.back();
        cell.type = CellType::InlineString;
        cell.value = item_.finish();
    }

    void convertValue() {
        CellData& cell = row_.cells.back();
        if (isText(cell.type)) {
            // A formula's text result is kept as written, blanks included (a result of one
            // space is a space), with the same escapes as shared strings.
            if (text_.empty()) {
                cell.value = std::monostate();
                return;
            }
            if (cell.type == CellType::String) decodeEscapes(text_, 0);
            cell.value = text_;
            return;
        }
        if (trimmed(text_).empty()) {
            cell.value = std::monostate();
            return;
        }
        switch (cell.type) {
            case CellType::Number: {
                const auto number = parseDouble(text_);
                if (number) {
                    cell.value = *number;
                } else {
                    cell.value = std::monostate();
                }
                break;
            }
            case CellType::SharedString: {
                const auto index = parseInteger(text_);
                if (!index || *index < INT32_MIN || *index > INT32_MAX) {
                    cell.value = std::monostate();
                    break;
                }
                const auto index32 = static_cast<int32_t>(*index);
                // Sign-extended, so a negative index is never found.
                if (sharedStrings_ != nullptr &&
                    sharedStrings_->lookupInto(static_cast<uint64_t>(int64_t{index32}), scratch_)) {
                    cell.value = scratch_;
                } else {
                    cell.value = index32;
                }
                break;
            }
            case CellType::Boolean: {
                const std::string_view flag = trimmed(text_);
                cell.value = flag == "1" || flag == "true";
                break;
            }
            default:
                cell.value = text_;
                break;
        }
    }

    void addMergedRange(const SaxAttributes& attributes) {
        bool present = false;
        const std::string_view ref = attributes.find(names_->ref, present);
        if (!present) return;
        if (auto range = parseRange(ref)) layout_.mergedRanges.push_back(*range);
    }

    void addColumns(const SaxAttributes& attributes) {
        bool present = false;
        const std::string_view minText = attributes.find(names_->min, present);
        const int64_t min = present ? parseInt32Lenient(minText) : 1;
        const std::string_view maxText = attributes.find(names_->max, present);
        const int64_t max = present ? parseInt32Lenient(maxText) : 1;
        const std::string_view hiddenText = attributes.find(names_->hidden, present);
        const bool hidden = present && isTrueFlag(hiddenText);
        const std::string_view widthText = attributes.find(names_->width, present);
        const double width = present ? parseDouble(widthText).value_or(0.0) : 0.0;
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
    SharedStringsStore* sharedStrings_;
    std::optional<Names> names_;
    SpreadsheetNamespace namespace_;

    SheetLayout layout_;
    std::vector<bool> columnSeen_;
    RowData row_;
    int32_t lastRowNumber_ = 0;
    int32_t lastCellColumn_ = 0;  // of the row's last cell, kept or not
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

    std::string text_;  // a value's text, reused from cell to cell
    std::string scratch_;
};

// Collects the merged ranges of a part and nothing else.
class MergedRangeScanner::Events : public SaxHandler {
public:
    void begin(xmlDictPtr dictionary) override {
        mergeCell_ = intern(dictionary, "mergeCell");
        ref_ = intern(dictionary, "ref");
    }
    void startElement(const xmlChar* name, const xmlChar* uri,
                      const SaxAttributes& attributes) override {
        if (name != mergeCell_ || !namespace_.accepts(uri)) return;
        bool present = false;
        const std::string_view ref = attributes.find(ref_, present);
        if (!present) return;
        if (auto range = parseRange(ref)) ranges.push_back(*range);
    }
    void endElement(const xmlChar*, const xmlChar*) override {}
    void characters(const char*, std::size_t) override {}

    std::vector<MergedRange> ranges;

private:
    const xmlChar* mergeCell_ = nullptr;
    const xmlChar* ref_ = nullptr;
    SpreadsheetNamespace namespace_;
};

WorksheetParser::WorksheetParser(SheetRowHandler& handler, SharedStringsStore* sharedStrings)
    : events_(std::make_unique<Events>(handler, sharedStrings)),
      parser_(std::make_unique<SaxPushParser>(*events_, kParseOptions)) {}

WorksheetParser::~WorksheetParser() = default;

bool WorksheetParser::feed(const char* data, std::size_t size) {
    return parser_->feed(data, size);
}

WorksheetParser::Result WorksheetParser::finish() {
    const SaxResult result = parser_->finish();
    if (result == SaxResult::NoParser) return Result::NoParser;
    if (result == SaxResult::Undecodable) throw std::runtime_error("Encoding error in worksheet");
    events_->finish();
    if (result == SaxResult::Malformed) throw std::runtime_error("XML parsing error in worksheet");
    return Result::Parsed;
}

WorksheetParser::Result WorksheetParser::parse(const std::string& part, SheetRowHandler& handler,
                                               SharedStringsStore* sharedStrings) {
    WorksheetParser parser(handler, sharedStrings);
    parser.feed(part.data(), part.size());
    return parser.finish();
}

MergedRangeScanner::MergedRangeScanner()
    : events_(std::make_unique<Events>()),
      parser_(std::make_unique<SaxPushParser>(*events_, kParseOptions)) {}

MergedRangeScanner::~MergedRangeScanner() = default;

bool MergedRangeScanner::feed(const char* data, std::size_t size) {
    return parser_->feed(data, size);
}

std::vector<MergedRange> MergedRangeScanner::finish() {
    parser_->finish();
    return std::move(events_->ranges);
}

}  // namespace quernix::core
