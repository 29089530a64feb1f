#include "../package/opc_package.h"
#include "../workbook/workbook.h"
#include "error_guard.h"
#include "operations.h"

namespace quernix {

std::string toString(const SheetMetadata& sheet) {
    return "SheetMetadata(name='" + sheet.name + "', sheet_id=" + std::to_string(sheet.sheet_id) +
           ", visible=" + (sheet.visible ? "True" : "False") + ")";
}

std::vector<SheetMetadata> getSheetList(const std::string& xlsx_path) {
    return detail::withErrorPrefix([&] {
        core::OpcPackage package;
        package.open(xlsx_path);
        core::Workbook workbook(package);
        workbook.open();
        std::vector<SheetMetadata> sheets;
        for (const core::SheetInfo& info : workbook.getSheets())
            sheets.push_back(SheetMetadata{info.name, info.sheet_id, info.visible, info.target});
        return sheets;
    });
}

std::vector<SheetMetadata> getVisibleSheets(const std::string& xlsx_path) {
    std::vector<SheetMetadata> visible;
    for (SheetMetadata& sheet : getSheetList(xlsx_path)) {
        if (sheet.visible) visible.push_back(std::move(sheet));
    }
    return visible;
}

}  // namespace quernix
