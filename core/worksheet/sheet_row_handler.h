#pragma once

#include <string>

#include "core/worksheet/sheet_records.h"

namespace quernix::core {

// Receives what the worksheet parser reads. Records passed in are the caller's: a handler must
// not keep references into them.
class SheetRowHandler {
public:
    virtual ~SheetRowHandler() = default;
    virtual void onRow(const RowData& row) = 0;
    virtual void onSheetLayout(const SheetLayout& layout) = 0;
};

}  // namespace quernix::core
