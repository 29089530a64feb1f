/*
 * Lists a workbook's sheets without converting any of them. getSheetList opens the package under
 * the caller's archive limits, then the workbook on top of it, and copies out each sheet's
 * details; getVisibleSheets filters that result.
 */
#include "core/api/conversion_settings.h"
#include "core/api/error_guard.h"
#include "core/api/operations.h"
#include "core/package/opc_package.h"
#include "core/workbook/workbook.h"

namespace quernix {

std::vector<SheetMetadata> getSheetList(const WorkbookSource& source, const CsvOptions& options) {
    return detail::withErrorPrefix([&] {
        core::OpcPackage package(detail::zipLimitsOf(options));
        source.open(package);
        core::Workbook workbook(package);
        workbook.open();
        std::vector<SheetMetadata> sheets;
        for (const core::SheetInfo& info : workbook.getSheets())
            sheets.push_back(SheetMetadata{info.name, info.sheet_id, info.visible, info.target});
        return sheets;
    });
}

std::vector<SheetMetadata> getVisibleSheets(const WorkbookSource& source,
                                            const CsvOptions& options) {
    // Not wrapped in withErrorPrefix: getSheetList already is, and a second wrap would prefix the
    // message twice and turn its kind into OTHER.
    std::vector<SheetMetadata> visible;
    for (SheetMetadata& sheet : getSheetList(source, options)) {
        if (sheet.visible) visible.push_back(std::move(sheet));
    }
    return visible;
}

}  // namespace quernix
