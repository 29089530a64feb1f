/*
 * Checks sheet listing from a file path to the metadata or error text a caller receives. Workbooks
 * are built as zip archives behind temporary paths, so opening the archive and reading its parts
 * are tested together. Failed listings are turned into strings, which lets whole messages be
 * compared.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/api/operations.h"
#include "support/zip_fixture.h"

namespace quernix {
namespace {

using quernix::test::buildZip;
using quernix::test::minimalWorkbook;
using quernix::test::TempFile;
using quernix::test::workbookRelationships;

// Gives the error's text, or a marker unlike the expected messages when listing succeeds, so a
// missing failure shows as unequal strings. Exceptions of other types pass through and fail the
// test.
std::string failure(const std::string& path) {
    try {
        getSheetList(path);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "<listed>";
}

TEST(SheetListing, ListsEverySheetAndFiltersVisibleOnes) {
    TempFile file(buildZip(minimalWorkbook(
        "<sheet name=\"One\" sheetId=\"3\" r:id=\"rId1\"/>"
        "<sheet name=\"Two\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/>"
        "<sheet name=\"Three\" sheetId=\"1\" state=\"veryHidden\" r:id=\"rId1\"/>",
        workbookRelationships({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                               {"rId2", "worksheet", "/xl/worksheets/sheet2.xml"}}))));
    const auto sheets = getSheetList(file.path());
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(toString(sheets[0]), "SheetMetadata(name='One', sheet_id=3, visible=True)");
    EXPECT_EQ(toString(sheets[1]), "SheetMetadata(name='Two', sheet_id=2, visible=False)");
    // Targets stay as the relationship wrote them, relative for the first sheet and rooted at /xl
    // for the second.
    EXPECT_EQ(sheets[0].target, "worksheets/sheet1.xml");
    EXPECT_EQ(sheets[1].target, "/xl/worksheets/sheet2.xml");
    const auto visible = getVisibleSheets(file.path());
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0].name, "One");
}

TEST(SheetListing, FailuresCarryExactlyOnePrefix) {
    EXPECT_EQ(failure("/no/such/book.xlsx"),
              "XLSX parsing error: ZIP file does not exist: /no/such/book.xlsx");
    TempFile notZip("plain text");
    EXPECT_EQ(failure(notZip.path()),
              "XLSX parsing error: Failed to open ZIP file: " + notZip.path());
    // The workbook lists no sheets and the encrypted entry is not one, yet the listing is refused
    // and the message names that entry.
    TempFile encrypted(buildZip([] {
        auto entries = minimalWorkbook("", workbookRelationships({}));
        entries.push_back({"docProps/secret.xml", "x", false, std::nullopt, 1});
        return entries;
    }()));
    EXPECT_EQ(failure(encrypted.path()),
              "XLSX parsing error: Encrypted ZIP entries are not supported: docProps/secret.xml");
}

}  // namespace
}  // namespace quernix
