#pragma once

#include <cstdint>
#include <string>

namespace quernix {

// One sheet of a workbook as a listing reports it.
struct SheetMetadata {
    std::string name;
    int32_t sheet_id = 0;
    bool visible = false;
    std::string target;
};

// "SheetMetadata(name='Q1', sheet_id=3, visible=True)"; the name is inserted unescaped.
inline std::string toString(const SheetMetadata& sheet) {
    return "SheetMetadata(name='" + sheet.name + "', sheet_id=" + std::to_string(sheet.sheet_id) +
           ", visible=" + (sheet.visible ? "True" : "False") + ")";
}

}  // namespace quernix
