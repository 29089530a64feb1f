#pragma once

// A row handler that keeps everything the worksheet parser hands over, for tests to inspect.

#include <string>
#include <vector>

#include "core/worksheet/sheet_records.h"
#include "core/worksheet/sheet_row_handler.h"

namespace quernix::test {

class RecordingHandler : public quernix::core::SheetRowHandler {
public:
    void onRow(const quernix::core::RowData& row) override {
        rows.push_back(row);
        events.push_back('r');
    }
    void onSheetLayout(const quernix::core::SheetLayout& layout) override {
        layouts.push_back(layout);
        events.push_back('L');
    }

    std::vector<quernix::core::RowData> rows;
    std::vector<quernix::core::SheetLayout> layouts;
    std::string events;  // 'r' per row, 'L' per layout, in delivery order
};

}  // namespace quernix::test
