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
std::string toString(const SheetMetadata& sheet);

}  // namespace quernix
