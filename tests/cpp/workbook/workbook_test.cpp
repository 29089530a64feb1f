/*
 * Runs a workbook open end to end: package entries are built in memory, zipped into a temporary
 * file, opened as a package, and a workbook is opened over that package. withWorkbook hands the
 * open workbook to a callback that checks sheets, flags and part paths, while openError turns a
 * failed open into its message so that the wording can be compared. The order matters: the package
 * is opened first, then the workbook, and queries made before that second step throw. Malformed
 * values inside a sheet entry are tolerated, but a missing relationship or broken XML fails the
 * open.
 */
#include "core/workbook/workbook.h"

#include <gtest/gtest.h>

#include "core/util/xlsx_error.h"
#include "support/zip_fixture.h"

namespace quernix::core {
namespace {

using quernix::test::buildZip;
using quernix::test::minimalWorkbook;
using quernix::test::TempFile;
using quernix::test::workbookRelationships;
using quernix::test::ZipFixtureEntry;

const std::string kRels = workbookRelationships({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                                 {"rId2", "worksheet", "worksheets/sheet2.xml"},
                                                 {"rId3", "worksheet", "worksheets/sheet3.xml"}});

// Opens a workbook over the package and hands it to `check`.
template <typename Check>
void withWorkbook(const std::vector<ZipFixtureEntry>& entries, Check check) {
    // Locals are destroyed in reverse order, so the workbook goes before the package it was built
    // on, and the package before its file. The reference given to `check` must not be kept after
    // the call.
    TempFile file(buildZip(entries));
    OpcPackage package;
    package.open(file.path());
    Workbook workbook(package);
    workbook.open();
    check(workbook);
}

// Only Workbook::open() stands inside the try, so an error from opening the package escapes and
// fails the test instead of being compared as a workbook message.
std::string openError(const std::vector<ZipFixtureEntry>& entries) {
    TempFile file(buildZip(entries));
    OpcPackage package;
    package.open(file.path());
    Workbook workbook(package);
    try {
        workbook.open();
    } catch (const XlsxError& error) {
        return error.what();
    }
    // A marker that equals none of the expected messages, so an open that wrongly succeeds shows
    // up as a readable mismatch.
    return "<opened>";
}

std::vector<ZipFixtureEntry> withWorkbookPart(const std::string& workbookXml) {
    auto entries = minimalWorkbook("", kRels);
    // Relies on the order of the fixture's entries: index 2 is the workbook part. Its content is
    // replaced whole, which is why the sheet list passed above can be empty.
    entries[2].content = workbookXml;
    return entries;
}

// The flag is set only by the exact texts 1 and true; TRUE, an empty value and a missing attribute
// or element all read as false. In the last case the second workbookPr has no attribute and resets
// what the first one set.
TEST(Workbook, Date1904Flag) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"<workbookPr date1904=\"1\"/>", true},
        {"<workbookPr date1904=\"true\"/>", true},
        {"<workbookPr date1904=\"TRUE\"/>", false},
        {"<workbookPr date1904=\"0\"/>", false},
        {"<workbookPr date1904=\"\"/>", false},
        {"<workbookPr/>", false},
        {"", false},
        {"<workbookPr date1904=\"1\"/><workbookPr/>", false},
    };
    for (const auto& c : cases) {
        const std::string& element = c.first;
        const bool expected = c.second;
        withWorkbook(
            withWorkbookPart("<workbook xmlns=\"http://schemas.openxmlformats.org/"
                             "spreadsheetml/2006/main\">" +
                             element + "<sheets/></workbook>"),
            [&](Workbook& workbook) { EXPECT_EQ(workbook.isDate1904(), expected) << element; });
    }
}

// The sheet number is the leading integer of sheetId: 12abc gives 12, abc and a missing attribute
// give 0, and -3 stays negative. The state is compared with its case, so hidden and veryHidden
// hide a sheet but Hidden does not.
TEST(Workbook, SheetsInDocumentOrderWithIdsAndVisibility) {
    const std::string sheets =
        "<sheet name=\"Zeta\" sheetId=\"12abc\" r:id=\"rId3\"/>"
        "<sheet name=\"Alpha\" sheetId=\"abc\" state=\"hidden\" r:id=\"rId1\"/>"
        "<sheet name=\"Beta\" sheetId=\"-3\" state=\"veryHidden\" r:id=\"rId2\"/>"
        "<sheet name=\"Zeta\" state=\"Hidden\" r:id=\"rId2\"/>";
    withWorkbook(minimalWorkbook(sheets, kRels), [](Workbook& workbook) {
        const std::vector<SheetInfo> list = workbook.getSheets();
        ASSERT_EQ(list.size(), 4u);
        EXPECT_EQ(list[0].name, "Zeta");
        EXPECT_EQ(list[0].sheet_id, 12);
        EXPECT_TRUE(list[0].visible);
        EXPECT_EQ(list[0].target, "worksheets/sheet3.xml");
        EXPECT_EQ(list[1].sheet_id, 0);
        EXPECT_FALSE(list[1].visible);
        EXPECT_EQ(list[2].sheet_id, -3);
        EXPECT_FALSE(list[2].visible);
        EXPECT_EQ(list[3].sheet_id, 0);
        EXPECT_TRUE(list[3].visible);
        // Two sheets are called Zeta. The first in document order is found, so the target is that
        // of rId3 and not of rId2.
        EXPECT_EQ(workbook.findSheet("Zeta")->target, "worksheets/sheet3.xml");
        EXPECT_FALSE(workbook.findSheet("zeta").has_value());
    });
}

TEST(Workbook, EmptySheetList) {
    withWorkbook(minimalWorkbook("", workbookRelationships({})),
                 [](Workbook& workbook) { EXPECT_TRUE(workbook.getSheets().empty()); });
}

TEST(Workbook, MissingRelationshipFailsTheOpen) {
    // A sheet without r:id is reported with an empty id, and an id that is not among rId1 to rId3
    // is reported as written. Either one fails the whole open, not just that sheet.
    EXPECT_EQ(openError(minimalWorkbook("<sheet name=\"Data\" sheetId=\"1\"/>", kRels)),
              "Relationship not found for sheet: Data (r:id=)");
    EXPECT_EQ(openError(minimalWorkbook("<sheet name=\"S\" sheetId=\"1\" r:id=\"rId9\"/>", kRels)),
              "Relationship not found for sheet: S (r:id=rId9)");
}

TEST(Workbook, MissingOrBrokenRelationshipsPart) {
    auto entries = minimalWorkbook("", kRels);
    // The relationships part is the fixture's last entry, so this removes it and leaves the
    // workbook part in place.
    entries.pop_back();
    EXPECT_EQ(openError(entries),
              "Missing workbook relationships file: xl/_rels/workbook.xml.rels");
    // Columns count from 1 and point just past the text when it ends too early: these 19
    // characters give column 20, and the 18 characters of the workbook below give column 19.
    EXPECT_EQ(openError(minimalWorkbook("", "<Relationships><Rel")),
              "Error parsing workbook relationships (line 1, column 20)");
    EXPECT_EQ(openError(withWorkbookPart("<workbook><sheets>")),
              "Error parsing workbook.xml (line 1, column 19)");
}

TEST(Workbook, WorksheetPathsResolveAgainstTheWorkbookFolder) {
    const std::string rels =
        workbookRelationships({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                               {"rId2", "worksheet", "xl/worksheets/sheet2.xml"},
                               {"rId3", "worksheet", "/xl/worksheets/sheet3.xml"},
                               {"rId4", "worksheet", "../../evil.xml"}});
    const std::string sheets =
        "<sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"B\" sheetId=\"2\" "
        "r:id=\"rId2\"/>"
        "<sheet name=\"C\" sheetId=\"3\" r:id=\"rId3\"/><sheet name=\"D\" sheetId=\"4\" "
        "r:id=\"rId4\"/>";
    withWorkbook(minimalWorkbook(sheets, rels), [](Workbook& workbook) {
        const auto list = workbook.getSheets();
        // A relative target gets the workbook's folder in front, but one that already starts with
        // xl/ does not get it twice. A leading slash means the package root and is dropped from
        // the result.
        EXPECT_EQ(workbook.worksheetPath(list[0]), "xl/worksheets/sheet1.xml");
        EXPECT_EQ(workbook.worksheetPath(list[1]), "xl/worksheets/sheet2.xml");
        EXPECT_EQ(workbook.worksheetPath(list[2]), "xl/worksheets/sheet3.xml");
        // SheetInfo keeps the target as written; worksheetPath() does the resolving. So a target
        // that climbs out of the package lets open() succeed and throws only when its path is
        // asked for.
        EXPECT_EQ(list[2].target, "/xl/worksheets/sheet3.xml");
        EXPECT_THROW(workbook.worksheetPath(list[3]), XlsxError);
    });
}

TEST(Workbook, WorkbookPartOutsideXlUsesItsOwnRelationships) {
    const std::string kOfficeDocument =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
    // The workbook is found through the package relationships, and its own relationships part
    // follows from that path: main/book.xml leads to main/_rels/book.xml.rels. The prefixes x and
    // rel and the other pair of namespace names show that elements and attributes are matched by
    // namespace, not by the usual prefix.
    std::vector<ZipFixtureEntry> entries = {
        {"[Content_Types].xml", "<Types/>"},
        {"_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + kOfficeDocument +
                            "\" Target=\"/main/book.xml\"/></Relationships>"},
        {"main/book.xml",
         "<x:workbook xmlns:x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" "
         "xmlns:rel=\"http://purl.oclc.org/ooxml/officeDocument/relationships\">"
         "<x:workbookPr date1904=\"true\"/><x:sheets><x:sheet name=\"Only\" sheetId=\"7\" "
         "rel:id=\"rId1\"/></x:sheets></x:workbook>"},
        {"main/_rels/book.xml.rels", workbookRelationships({{"rId1", "worksheet", "sheets/one.xml"},
                                                            {"rId2", "styles", "st.xml"}})},
    };
    withWorkbook(entries, [](Workbook& workbook) {
        const auto list = workbook.getSheets();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, "Only");
        EXPECT_EQ(list[0].sheet_id, 7);
        EXPECT_TRUE(workbook.isDate1904());
        EXPECT_EQ(workbook.worksheetPath(list[0]), "main/sheets/one.xml");
        EXPECT_EQ(workbook.relatedPart("styles"), std::optional<std::string>("main/st.xml"));
        // A type without a relationship is an ordinary answer, not an error.
        EXPECT_EQ(workbook.relatedPart("sharedStrings"), std::nullopt);
    });
}

TEST(Workbook, ElementsOfOtherNamespacesAreIgnored) {
    const std::string xml =
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:x15=\"http://schemas.microsoft.com/office/spreadsheetml/2010/11/main\">"
        "<x15:workbookPr date1904=\"1\"/><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
        "<x15:sheet name=\"Ghost\" r:id=\"rId2\"/></sheets></workbook>";
    // Matching by local name alone would turn the date flag on and list Ghost as a second sheet.
    withWorkbook(withWorkbookPart(xml), [](Workbook& workbook) {
        EXPECT_FALSE(workbook.isDate1904());
        ASSERT_EQ(workbook.getSheets().size(), 1u);
    });
}

TEST(Workbook, QueriesNeedAnOpenWorkbook) {
    TempFile file(buildZip(minimalWorkbook("", kRels)));
    OpcPackage package;
    package.open(file.path());
    Workbook workbook(package);
    try {
        workbook.getSheets();
        // Needed because the message is checked only in the handler: a call that returned normally
        // would otherwise pass unnoticed.
        ADD_FAILURE();
    } catch (const XlsxError& error) {
        EXPECT_STREQ(error.what(), "Workbook is not open");
    }
    EXPECT_THROW(workbook.isDate1904(), XlsxError);
    EXPECT_THROW(workbook.findSheet("x"), XlsxError);
}

}  // namespace
}  // namespace quernix::core

namespace quernix::core {
namespace {

// Every part read while opening a workbook pulls in an external parameter entity whose file
// would define `leaked`, and uses `leaked` in an attribute that ends up in the results.
TEST(Workbook, ExternalEntitiesAreNeverLoadedInAnyPackagePart) {
    TempFile secret("<!ENTITY leaked \"LEAKED\">", ".dtd");
    // The reference %pe; stands inside the internal subset, so a parser that loaded the file would
    // know `leaked` before reaching the attribute that uses it.
    const std::string doctype =
        "<!DOCTYPE x [<!ENTITY % pe SYSTEM \"file://" + secret.path() + "\"> %pe;]>";
    struct Case {
        std::string part;
        std::string original;  // attribute text replaced by the entity reference
    };
    const std::vector<Case> cases = {
        {"[Content_Types].xml", "ContentType=\"application/xml\""},
        {"_rels/.rels", "Id=\"rId1\""},
        {"xl/workbook.xml", "name=\"S\""},
        {"xl/_rels/workbook.xml.rels", "Target=\"s.xml\""},
    };
    for (const Case& c : cases) {
        auto entries = minimalWorkbook("<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>",
                                       workbookRelationships({{"rId1", "worksheet", "s.xml"}}));
        for (ZipFixtureEntry& entry : entries) {
            if (entry.name != c.part) continue;
            // A DOCTYPE may only follow the XML declaration, so it goes right behind the two
            // characters that close it. The part must have such a declaration for this search to
            // succeed.
            entry.content.insert(entry.content.find("?>") + 2, doctype);
            // Keeps the name and the equals sign, so Id="rId1" becomes Id="&leaked;".
            const std::string attribute = c.original.substr(0, c.original.find('=') + 1);
            entry.content.replace(entry.content.find(c.original), c.original.size(),
                                  attribute + "\"&leaked;\"");
        }
        TempFile file(buildZip(entries));
        std::string seen;
        try {
            // Both open() calls stand inside the try, since the altered part may be read by
            // either. Failing and opening without the entity's text are equally acceptable; error
            // messages are searched as well.
            OpcPackage package;
            package.open(file.path());
            for (const auto& [key, type] : package.contentTypes()) seen += key + type;
            for (const auto& [id, relationship] : package.relationships()) seen += id;
            Workbook workbook(package);
            workbook.open();
            for (const SheetInfo& sheet : workbook.getSheets()) seen += sheet.name + sheet.target;
        } catch (const XlsxError& error) {
            seen += error.what();
        }
        EXPECT_EQ(seen.find("LEAKED"), std::string::npos) << c.part << ": " << seen;
    }
}

}  // namespace
}  // namespace quernix::core
