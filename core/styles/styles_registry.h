#pragma once

#include <libxml/xmlreader.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/package/opc_package.h"
#include "core/styles/compiled_format.h"
#include "core/styles/number_format.h"

namespace quernix::core {

struct Font {
    std::string name = "Calibri";
    double size = 11.0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::string color;  // the "rgb" attribute as written
};

struct Fill {
    std::string patternType = "none";
    std::string fgColor;  // not read
    std::string bgColor;  // not read
};

struct Border {
    std::string left = "none";
    std::string right = "none";
    std::string top = "none";
    std::string bottom = "none";
    std::string diagonal = "none";
    // Not read.
    std::string leftColor;
    std::string rightColor;
    std::string topColor;
    std::string bottomColor;
    std::string diagonalColor;
};

// One `xf` of `cellXfs`, its parts resolved when the style sheet loads.
struct CellFormat {
    int32_t index = 0;
    NumberFormat numberFormat;
    Font font;
    Fill fill;
    // A cell format that references no border has all ten texts empty.
    Border border{"", "", "", "", "", "", "", "", "", ""};
    int32_t xfId = 0;  // not read
};

// The workbook's style sheet, reduced to what decides whether a cell shows a date. One per
// conversion; only read once loaded.
class StylesRegistry {
public:
    // Reads the style sheet part from an open package (the part the workbook relates as its
    // styles, else "xl/styles.xml"). Replaces whatever an earlier load read.
    void load(OpcPackage& package, const std::string& partName = "xl/styles.xml");
    void clear();
    bool loaded() const { return loaded_; }

    // Whether numbers of the cell style at `styleIndex` render as dates or times. Style 0 and
    // indexes outside the cell formats never do.
    bool isDateStyle(int32_t styleIndex) const {
        return loaded_ && styleIndex > 0 &&
               static_cast<std::size_t>(styleIndex) < dateStyles_.size() &&
               dateStyles_[static_cast<std::size_t>(styleIndex)] != 0;
    }

    // Compiles the number format of every cell format for display, each distinct code once.
    // Done once per workbook, after load, by the callers that show formatted values. Throws
    // XlsxError("Too many style records in styles.xml") when the compiled formats would outgrow
    // the bound the part's size sets; every format then shows as General.
    void compileDisplayFormats();
    // The compiled format of the cell style at `styleIndex`; General for indexes outside the
    // cell formats, and for every index until compileDisplayFormats has run.
    const CompiledFormat& displayFormat(int32_t styleIndex) const {
        if (styleIndex >= 0 && static_cast<std::size_t>(styleIndex) < displayFormatOf_.size())
            return displayFormats_[displayFormatOf_[static_cast<std::size_t>(styleIndex)]];
        return general_;
    }

    const std::map<int32_t, NumberFormat>& numberFormats() const { return numberFormats_; }
    const std::vector<Font>& fonts() const { return fonts_; }
    const std::vector<Fill>& fills() const { return fills_; }
    const std::vector<Border>& borders() const { return borders_; }
    const std::vector<CellFormat>& cellFormats() const { return cellFormats_; }

private:
    void parse(const std::string& bytes, const std::string& partName);
    void readNumberFormat(xmlTextReaderPtr reader);
    void readCellFormat(xmlTextReaderPtr reader);
    void resolveDateStyles();

    bool loaded_ = false;
    std::map<int32_t, NumberFormat> numberFormats_;
    std::vector<Font> fonts_;
    std::vector<Fill> fills_;
    std::vector<Border> borders_;
    std::vector<CellFormat> cellFormats_;
    // One flag per cell format, so the per-cell question is an index check and a read.
    std::vector<uint8_t> dateStyles_;
    // Compiled formats, each code once, and the one of each cell format.
    CompiledFormat general_;
    std::vector<CompiledFormat> displayFormats_;
    std::size_t partBytes_ = 0;  // of the part last loaded
    std::vector<uint32_t> displayFormatOf_;
};

}  // namespace quernix::core
