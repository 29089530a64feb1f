#include "worksheet_parser.h"

#include <cstring>
#include <stdexcept>

#include "../sharedstrings/rich_text.h"
#include "../sharedstrings/shared_strings_store.h"
#include "../util/numbers.h"
#include "../util/xml_reader.h"
#include "cell_ref.h"

namespace quernix::core {
namespace {

constexpr XmlVocabulary kSheet = XmlVocabulary::SpreadsheetMl;

bool isTrueFlag(const char* value) {
    return textIs(value, "1") || textIs(value, "true");
}

CellType cellTypeOf(const char* t) {
    switch (t[0]) {
        case 'b':
            if (t[1] == '\0') return CellType::Boolean;
            break;
        case 'e':
            if (t[1] == '\0') return CellType::Error;
            break;
        case 'n':
            if (t[1] == '\0') return CellType::Number;
            break;
        case 's':
            if (t[1] == '\0') return CellType::SharedString;
            if (std::strcmp(t, "str") == 0) return CellType::String;
            break;
        case 'i':
            if (std::strcmp(t, "inlineStr") == 0) return CellType::InlineString;
            break;
        default:
            break;
    }
    return CellType::Other;
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

void WorksheetParser::parse(xmlTextReaderPtr reader, SheetRowHandler& handler,
                            SharedStringsStore* sharedStrings) {
    SheetLayout layout;
    lastRowNumber_ = 0;
    columnSeen_.assign(kMaxColumn + 1, false);
    while ((status_ = xmlTextReaderRead(reader)) == 1) {
        const xmlChar* name = elementName(reader, kSheet);
        if (name == nullptr) continue;
        if (nameIs(name, "row")) {
            readRow(reader, handler, sharedStrings);
        } else if (nameIs(name, "mergeCells")) {
            readMergeCells(reader, layout);
            handler.onSheetLayout(layout);
        } else if (nameIs(name, "cols")) {
            readColumns(reader, layout);
            handler.onSheetLayout(layout);
        }
        if (status_ != 1) break;
    }
    handler.onSheetLayout(layout);
    if (status_ != 0) throw std::runtime_error("XML parsing error in worksheet");
}

int WorksheetParser::readRow(xmlTextReaderPtr reader, SheetRowHandler& handler,
                             SharedStringsStore* sharedStrings) {
    row_.cells.clear();
    const char* number = attributeValue(reader, "r");
    row_.rowNumber = number != nullptr ? parseInt32Lenient(number) : lastRowNumber_ + 1;
    lastRowNumber_ = row_.rowNumber;
    row_.hidden = isTrueFlag(attributeValue(reader, "hidden"));

    if (!xmlTextReaderIsEmptyElement(reader)) {
        int32_t previousColumn = 0;
        while ((status_ = xmlTextReaderRead(reader)) == 1) {
            if (nameIs(endElementName(reader, kSheet), "row")) break;
            if (!nameIs(elementName(reader, kSheet), "c")) continue;
            row_.cells.push_back(parseCell(reader, sharedStrings, row_.rowNumber, previousColumn));
            previousColumn = row_.cells.back().ref.col;
            if (status_ != 1) break;
        }
    }
    handler.onRow(row_);
    return status_;
}

CellData WorksheetParser::parseCell(xmlTextReaderPtr reader, SharedStringsStore* sharedStrings,
                                    int32_t rowNumber, int32_t previousColumn) {
    CellData cell;
    if (const char* ref = attributeValue(reader, "r")) {
        if (auto parsed = parseCellRef(ref)) cell.ref = *parsed;
    } else if (previousColumn < kMaxColumn && rowNumber >= 1 && rowNumber <= kMaxRow) {
        // Writers may omit references; such a cell follows the previous one in its row.
        cell.ref = CellRef{rowNumber, previousColumn + 1};
    }
    if (const char* type = attributeValue(reader, "t")) cell.type = cellTypeOf(type);
    if (const char* style = attributeValue(reader, "s")) cell.styleIndex = parseInt32Lenient(style);
    status_ = 1;
    if (xmlTextReaderIsEmptyElement(reader)) return cell;

    while ((status_ = xmlTextReaderRead(reader)) == 1) {
        if (nameIs(endElementName(reader, kSheet), "c")) break;
        const xmlChar* name = elementName(reader, kSheet);
        if (nameIs(name, "v")) {
            status_ = readValueText(reader, text_);
            convertValue(cell, sharedStrings);
        } else if (nameIs(name, "is")) {
            std::string text;
            status_ = readRichText(reader, text);
            cell.type = CellType::InlineString;
            cell.value = std::move(text);
        }
        if (status_ != 1) break;
    }
    return cell;
}

int WorksheetParser::readValueText(xmlTextReaderPtr reader, std::string& text) {
    text.clear();
    if (xmlTextReaderIsEmptyElement(reader)) return 1;
    int status;
    while ((status = xmlTextReaderRead(reader)) == 1) {
        const int type = xmlTextReaderNodeType(reader);
        if (type == XML_READER_TYPE_END_ELEMENT) break;
        if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA) {
            if (const xmlChar* value = xmlTextReaderConstValue(reader))
                text.append(reinterpret_cast<const char*>(value));
        }
    }
    return status;
}

void WorksheetParser::convertValue(CellData& cell, SharedStringsStore* sharedStrings) {
    if (text_.empty()) {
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
            std::string resolved;
            if (sharedStrings != nullptr &&
                sharedStrings->lookupInto(static_cast<uint64_t>(static_cast<int64_t>(index32)),
                                          resolved)) {
                cell.value = std::move(resolved);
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

int WorksheetParser::readMergeCells(xmlTextReaderPtr reader, SheetLayout& layout) {
    if (xmlTextReaderIsEmptyElement(reader)) return status_ = 1;
    while ((status_ = xmlTextReaderRead(reader)) == 1) {
        if (nameIs(endElementName(reader, kSheet), "mergeCells")) break;
        if (!nameIs(elementName(reader, kSheet), "mergeCell")) continue;
        if (const char* ref = attributeValue(reader, "ref")) {
            if (auto range = parseRange(ref)) layout.mergedRanges.push_back(*range);
        }
    }
    return status_;
}

int WorksheetParser::readColumns(xmlTextReaderPtr reader, SheetLayout& layout) {
    if (xmlTextReaderIsEmptyElement(reader)) return status_ = 1;
    while ((status_ = xmlTextReaderRead(reader)) == 1) {
        if (nameIs(endElementName(reader, kSheet), "cols")) break;
        if (!nameIs(elementName(reader, kSheet), "col")) continue;
        const char* minText = attributeValue(reader, "min");
        const char* maxText = attributeValue(reader, "max");
        const char* widthText = attributeValue(reader, "width");
        const int64_t min = minText != nullptr ? parseInt32Lenient(minText) : 1;
        const int64_t max = maxText != nullptr ? parseInt32Lenient(maxText) : 1;
        const bool hidden = isTrueFlag(attributeValue(reader, "hidden"));
        const double width = widthText != nullptr ? parseDouble(widthText).value_or(0.0) : 0.0;
        // No cell lies outside the grid, and only the first record of a column is ever
        // consulted, so spans are clamped to it and repeated columns dropped.
        const int64_t first = std::max<int64_t>(min, 1);
        const int64_t last = std::min<int64_t>(max, kMaxColumn);
        for (int64_t column = first; column <= last; ++column) {
            if (columnSeen_[column]) continue;
            columnSeen_[column] = true;
            layout.columns.push_back(ColumnInfo{static_cast<int32_t>(column), hidden, width});
        }
    }
    return status_;
}

std::vector<MergedRange> WorksheetParser::scanMergedRanges(const std::string& part) {
    std::vector<MergedRange> ranges;
    if (part.find("mergeCell") == std::string::npos) return ranges;
    XmlReader reader(part, XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_COMPACT);
    if (!reader) return ranges;
    while (xmlTextReaderRead(reader.get()) == 1) {
        const xmlChar* name = elementName(reader.get(), kSheet);
        if (nameIs(name, "sheetData")) {
            // Rows hold no merged ranges; skipping the subtree avoids reporting its nodes.
            if (xmlTextReaderNext(reader.get()) != 1) break;
            name = elementName(reader.get(), kSheet);
        }
        if (!nameIs(name, "mergeCell")) continue;
        if (const char* ref = attributeValue(reader.get(), "ref")) {
            if (auto range = parseRange(ref)) ranges.push_back(*range);
        }
    }
    return ranges;
}

}  // namespace quernix::core
