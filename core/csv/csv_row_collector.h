#pragma once

#include <memory>

#include "core/csv/csv_writer.h"
#include "core/worksheet/sheet_row_handler.h"

namespace quernix::core {

// Hands what the worksheet parser reads to the CSV writer it owns.
class CsvRowCollector : public SheetRowHandler {
public:
    explicit CsvRowCollector(std::unique_ptr<CsvWriter> writer) : writer_(std::move(writer)) {}

    // Once no later row can be written, the parser is stopped.
    void onRow(const RowData& row) override {
        writer_->writeRow(row);
        if (writer_->complete()) throw RowsComplete{};
    }
    void onSheetLayout(const SheetLayout& layout) override { writer_->setLayout(layout); }

    CsvWriter& writer() { return *writer_; }

private:
    std::unique_ptr<CsvWriter> writer_;
};

}  // namespace quernix::core
