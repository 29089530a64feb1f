#include "core/csv/row_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quernix::core {
namespace {

// Writes down each decision: "w5" a stored row written, "e5" an empty row, "p5" passed over.
class Recorder : public RowTarget {
public:
    void writeStoredRow(const RowData& row) override { add('w', row.rowNumber); }
    void writeEmptyRow(int32_t rowNumber) override { add('e', rowNumber); }
    void passOver(const RowData& row) override { add('p', row.rowNumber); }
    std::string log;

private:
    void add(char what, int32_t number) {
        log += (log.empty() ? "" : " ") + std::string(1, what) + std::to_string(number);
    }
};

RowData stored(int32_t number, bool withCell, bool hidden = false) {
    RowData row;
    row.rowNumber = number;
    row.hidden = hidden;
    if (withCell) row.cells.emplace_back().ref = CellRef{number, 1};
    return row;
}

// A part of a sheet converted on its own continues from the state the part before it ended in;
// what it decided from that state is told apart.
TEST(RowWindow, ASeededWindowGoesOnFromTheStateCarriedIn) {
    CsvFormat format;
    format.grid = true;
    format.includeHiddenRows = false;
    format.maxRows = 4;
    RowWindow first(format);
    Recorder before;
    for (const RowData& row : {stored(2, true), stored(4, false, true), stored(5, false)})
        first.take(row, before);
    EXPECT_EQ(before.log, "e1 w2");
    EXPECT_EQ(first.state().nextRow, 3);
    EXPECT_EQ(first.state().rowsWritten, 2u);
    EXPECT_EQ(first.state().droppedAhead, std::vector<int32_t>{4});

    RowWindow second(format);
    second.seed(first.state());
    Recorder after;
    for (const RowData& row : {stored(7, true), stored(8, true)}) second.take(row, after);
    // Row 4 is hidden and dropped; 3 and 5 are written empty, and the limit ends it there.
    EXPECT_EQ(after.log, "e3 e5");
    EXPECT_EQ(second.leadingEmptyRows(), 2u);
    EXPECT_TRUE(second.complete());
    EXPECT_EQ(second.state().rowsWritten, 4u);
}

TEST(RowWindow, RowsOutOfOrderOrOutsideTheGridAreWrittenWhereTheyStand) {
    CsvFormat format;
    format.grid = true;
    RowWindow window(format);
    Recorder recorder;
    for (const RowData& row : {stored(2, true), stored(1, true), stored(0, true),
                               stored(kMaxRow + 1, true), stored(3, true)})
        window.take(row, recorder);
    EXPECT_EQ(recorder.log, "e1 w2 w1 w0 w1048577 w3");
}

}  // namespace
}  // namespace quernix::core
