#pragma once

#include <cstdint>
#include <string_view>

#include "core/xml/xml_events.h"

namespace quernix::core {

// The elements of a worksheet's cell table that the scanner reads by their shape alone.
enum class CellElement : uint8_t { ROW, C, V, F, IS, T };

constexpr std::string_view cellElementName(CellElement element) {
    switch (element) {
        case CellElement::ROW:
            return "row";
        case CellElement::C:
            return "c";
        case CellElement::V:
            return "v";
        case CellElement::F:
            return "f";
        case CellElement::IS:
            return "is";
        case CellElement::T:
            return "t";
    }
    return {};
}

// An XmlHandler that also takes the cell table's elements directly. Inside the element that
// opensCells accepts, the scanner reads row, c, v, f, is and t elements (unprefixed, or with that
// element's own bound prefix) without building its general attribute list or pushing them on
// its stack, and reports them here; anything else there (another element, a namespace
// declaration, an attribute value with a reference) goes through the ordinary events. Each call
// stands for exactly the ordinary events it names, so a handler gives the same result whichever
// way an element comes.
class XmlCellHandler : public XmlHandler {
public:
    // Whether the element just started holds the cell table.
    virtual bool opensCells(std::string_view localName, std::string_view namespaceUri) = 0;
    // startElement(cellElementName(element), namespaceUri, attributes).
    virtual void startCell(CellElement element, std::string_view namespaceUri,
                           const XmlAttributes& attributes) = 0;
    // endElement(cellElementName(element), namespaceUri).
    virtual void endCell(CellElement element, std::string_view namespaceUri) = 0;
    // An attribute-less v element holding plain text: startCell(V), characters(text) unless
    // the text is empty, endCell(V).
    virtual void cellValue(std::string_view namespaceUri, std::string_view text) = 0;
};

}  // namespace quernix::core
