#include "core/styles/styles_registry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "core/util/numbers.h"
#include "core/util/xlsx_error.h"
#include "core/xml/xml_reader.h"

namespace quernix::core {
namespace {

enum class Section { NONE, NUM_FMTS, FONTS, FILLS, BORDERS, CELL_XFS };

// Every cell format holds copies of the font, fill, border and number format it names, and each
// record is far larger than the few bytes of XML that ask for it, so a small part could fill
// memory (a thousand-character font name copied into a million five-byte xf elements). What the
// records hold is bounded by the part's size: a floor well above Excel's own limits, plus so
// many bytes per byte of the part.
constexpr uint64_t kRecordBytesFloor = uint64_t{64} << 20;
constexpr uint64_t kRecordBytesPerPartByte = 8;
constexpr uint64_t kMapNodeBytes = 64;

class RecordBudget {
public:
    explicit RecordBudget(std::size_t partBytes)
        : limit_(std::max(kRecordBytesFloor, kRecordBytesPerPartByte * partBytes)) {}
    void charge(uint64_t bytes) {
        used_ += bytes;
        if (used_ > limit_) throw XlsxError("Too many style records in styles.xml");
    }

private:
    uint64_t limit_;
    uint64_t used_ = 0;
};

uint64_t textBytes(const Font& font) {
    return font.name.size() + font.color.size();
}

uint64_t textBytes(const Border& border) {
    return border.left.size() + border.right.size() + border.top.size() + border.bottom.size() +
           border.diagonal.size();
}

uint64_t recordBytes(const CellFormat& format) {
    return sizeof(CellFormat) + format.numberFormat.code.size() + textBytes(format.font) +
           format.fill.patternType.size() + textBytes(format.border);
}

Section sectionNamed(const xmlChar* name) {
    if (nameIs(name, "numFmts")) return Section::NUM_FMTS;
    if (nameIs(name, "fonts")) return Section::FONTS;
    if (nameIs(name, "fills")) return Section::FILLS;
    if (nameIs(name, "borders")) return Section::BORDERS;
    if (nameIs(name, "cellXfs")) return Section::CELL_XFS;
    return Section::NONE;
}

// Ids are read as strtol reads them (text that is no number gives 0), narrowed to 32 bits.
int32_t toInt32(const char* text) {
    return parseInt32Lenient(text);
}

// A decimal number in the C locale whatever the process locale is; 0 when there is none.
double toDouble(const char* text) {
    return parseDouble(text).value_or(0.0);
}

void applyFontProperty(xmlTextReaderPtr reader, const xmlChar* name, Font& font) {
    if (nameIs(name, "name")) {
        if (const char* value = attributeValue(reader, "val")) font.name = value;
    } else if (nameIs(name, "sz")) {
        if (const char* value = attributeValue(reader, "val")) font.size = toDouble(value);
    } else if (nameIs(name, "b")) {
        font.bold = true;  // presence alone, as `val` is not consulted
    } else if (nameIs(name, "i")) {
        font.italic = true;
    } else if (nameIs(name, "u")) {
        font.underline = true;
    } else if (nameIs(name, "color")) {
        if (const char* value = attributeValue(reader, "rgb")) font.color = value;
    }
}

void applyBorderEdge(xmlTextReaderPtr reader, const xmlChar* name, Border& border) {
    const char* style = attributeValue(reader, "style");
    const char* text = style != nullptr ? style : "none";
    if (nameIs(name, "left")) {
        border.left = text;
    } else if (nameIs(name, "right")) {
        border.right = text;
    } else if (nameIs(name, "top")) {
        border.top = text;
    } else if (nameIs(name, "bottom")) {
        border.bottom = text;
    } else if (nameIs(name, "diagonal")) {
        border.diagonal = text;
    }
}

// Copies the entry the id names when it exists; otherwise `target` keeps its default.
template <typename T>
void copyReferenced(const char* idText, const std::vector<T>& list, T& target) {
    if (idText == nullptr) return;
    const int32_t id = toInt32(idText);
    if (id >= 0 && static_cast<std::size_t>(id) < list.size())
        target = list[static_cast<std::size_t>(id)];
}

}  // namespace

void StylesRegistry::load(OpcPackage& package, const std::string& partName) {
    // Always start empty: a failed earlier load may have left records behind.
    clear();
    if (!package.hasPart(partName)) throw XlsxError("Missing styles.xml in XLSX package");
    const std::string bytes = package.readPart(partName);
    partBytes_ = bytes.size();
    parse(bytes, partName);
    resolveDateStyles();
    loaded_ = true;
}

void StylesRegistry::clear() {
    loaded_ = false;
    numberFormats_.clear();
    fonts_.clear();
    fills_.clear();
    borders_.clear();
    cellFormats_.clear();
    dateStyles_.clear();
    displayFormats_.clear();
    displayFormatOf_.clear();
}

void StylesRegistry::parse(const std::string& bytes, const std::string& partName) {
    XmlReader xml(bytes, XML_PARSE_NONET | XML_PARSE_COMPACT, partName);
    if (!xml) throw XlsxError("Failed to create XML reader for styles.xml");
    xmlTextReaderPtr reader = xml.get();

    // A section (and a font, fill or border record inside it) runs from its start tag to the
    // first end tag at its depth or above; self-closing ones have no content.
    RecordBudget budget(bytes.size());
    Section section = Section::NONE;
    int sectionDepth = 0;
    bool inRecord = false;
    int recordDepth = 0;

    int status;
    while ((status = xmlTextReaderRead(reader)) == 1) {
        if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_END_ELEMENT) {
            const int depth = xmlTextReaderDepth(reader);
            if (inRecord && depth <= recordDepth) inRecord = false;
            if (section != Section::NONE && depth <= sectionDepth) section = Section::NONE;
            continue;
        }
        const xmlChar* name = elementName(reader, XmlVocabulary::SPREADSHEET_ML);
        if (name == nullptr) continue;
        const int depth = xmlTextReaderDepth(reader);
        const bool empty = xmlTextReaderIsEmptyElement(reader) == 1;

        if (section == Section::NONE) {
            const Section opened = sectionNamed(name);
            if (opened != Section::NONE && !empty) {
                section = opened;
                sectionDepth = depth;
                inRecord = false;
            }
            continue;
        }

        switch (section) {
            case Section::NUM_FMTS:
                if (nameIs(name, "numFmt")) {
                    const char* code = attributeValue(reader, "formatCode");
                    budget.charge(sizeof(NumberFormat) + kMapNodeBytes +
                                  (code != nullptr ? std::strlen(code) : 0));
                    readNumberFormat(reader);
                }
                break;
            case Section::FONTS:
                if (nameIs(name, "font")) {
                    budget.charge(sizeof(Font));
                    fonts_.emplace_back();
                    inRecord = !empty;
                    recordDepth = depth;
                } else if (inRecord) {
                    const uint64_t before = textBytes(fonts_.back());
                    applyFontProperty(reader, name, fonts_.back());
                    const uint64_t after = textBytes(fonts_.back());
                    if (after > before) budget.charge(after - before);
                }
                break;
            case Section::FILLS:
                if (nameIs(name, "fill")) {
                    budget.charge(sizeof(Fill));
                    fills_.emplace_back();
                    inRecord = !empty;
                    recordDepth = depth;
                } else if (inRecord && nameIs(name, "patternFill")) {
                    if (const char* type = attributeValue(reader, "patternType")) {
                        budget.charge(std::strlen(type));
                        fills_.back().patternType = type;
                    }
                }
                break;
            case Section::BORDERS:
                if (nameIs(name, "border")) {
                    budget.charge(sizeof(Border));
                    borders_.emplace_back();
                    inRecord = !empty;
                    recordDepth = depth;
                } else if (inRecord) {
                    const uint64_t before = textBytes(borders_.back());
                    applyBorderEdge(reader, name, borders_.back());
                    const uint64_t after = textBytes(borders_.back());
                    if (after > before) budget.charge(after - before);
                }
                break;
            case Section::CELL_XFS:
                if (nameIs(name, "xf")) {
                    readCellFormat(reader);
                    budget.charge(recordBytes(cellFormats_.back()));
                }
                break;
            case Section::NONE:
                break;
        }
    }
    if (status < 0) throw XlsxError("Error parsing styles.xml" + xml.faultPosition().suffix());
}

void StylesRegistry::readNumberFormat(xmlTextReaderPtr reader) {
    const char* idText = attributeValue(reader, "numFmtId");
    const char* code = attributeValue(reader, "formatCode");
    if (idText == nullptr || code == nullptr) return;
    const int32_t id = toInt32(idText);
    numberFormats_[id] = NumberFormat{id, code, classifyFormatCode(code), false};
}

void StylesRegistry::readCellFormat(xmlTextReaderPtr reader) {
    CellFormat format;
    format.index = static_cast<int32_t>(cellFormats_.size());
    if (const char* idText = attributeValue(reader, "numFmtId")) {
        const int32_t id = toInt32(idText);
        if (auto custom = numberFormats_.find(id); custom != numberFormats_.end()) {
            format.numberFormat = custom->second;
        } else if (auto builtIn = builtInFormat(id)) {
            format.numberFormat = std::move(*builtIn);
        } else {
            format.numberFormat = NumberFormat{id, "General", FormatKind::General, true};
        }
    }
    copyReferenced(attributeValue(reader, "fontId"), fonts_, format.font);
    copyReferenced(attributeValue(reader, "fillId"), fills_, format.fill);
    copyReferenced(attributeValue(reader, "borderId"), borders_, format.border);
    cellFormats_.push_back(std::move(format));
}

// A format defined after cellXfs did not reach the cell formats' copies, but it is what the
// id names, so the date decision looks the id up again now that everything is read.
void StylesRegistry::resolveDateStyles() {
    dateStyles_.assign(cellFormats_.size(), 0);
    for (std::size_t i = 1; i < cellFormats_.size(); ++i) {
        const NumberFormat& own = cellFormats_[i].numberFormat;
        std::optional<NumberFormat> found;
        if (auto custom = numberFormats_.find(own.id); custom != numberFormats_.end())
            found = custom->second;
        else
            found = builtInFormat(own.id);
        dateStyles_[i] = isDateFormat(found, own.code) ? 1 : 0;
    }
}

}  // namespace quernix::core

namespace quernix::core {

void StylesRegistry::compileDisplayFormats() {
    displayFormats_.clear();
    displayFormatOf_.assign(cellFormats_.size(), 0);
    // A compiled code takes some forty bytes per character of it: bounded by the part's size like
    // the records, or a large part of long distinct codes would fill memory.
    RecordBudget budget(partBytes_);
    std::unordered_map<std::string, uint32_t> compiled;
    for (std::size_t i = 0; i < cellFormats_.size(); ++i) {
        // As for dates, the id is looked up again: its definition may follow cellXfs.
        const int32_t id = cellFormats_[i].numberFormat.id;
        std::string code;
        if (auto custom = numberFormats_.find(id); custom != numberFormats_.end()) {
            code = custom->second.code;
        } else if (const char* builtIn = displayedBuiltInCode(id)) {
            code = builtIn;
        } else {
            code = "General";
        }
        auto [found, added] =
            compiled.try_emplace(code, static_cast<uint32_t>(displayFormats_.size()));
        if (added) {
            displayFormats_.push_back(compileFormatCode(code));
            const CompiledFormat& format = displayFormats_.back();
            uint64_t bytes = sizeof(CompiledFormat) + code.size() + format.literals.size() +
                             format.sections.size() * sizeof(FormatSection);
            for (const FormatSection& section : format.sections)
                bytes += section.tokens.size() * sizeof(FormatToken);
            try {
                budget.charge(bytes);
            } catch (const XlsxError&) {
                displayFormats_.clear();
                displayFormatOf_.clear();
                throw;
            }
        }
        displayFormatOf_[i] = found->second;
    }
}

}  // namespace quernix::core
