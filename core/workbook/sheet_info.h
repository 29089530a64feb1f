#pragma once

#include <cstdint>
#include <string>

namespace quernix::core {

// One sheet element of the workbook part.
struct SheetInfo {
    std::string name;
    std::string rel_id;
    std::string target;  // the relationship's target exactly as written
    int32_t sheet_id = 0;
    bool visible = true;
};

}  // namespace quernix::core
