/*
 * Builds small archives in temporary files, opens them with OpcPackage and checks what it makes of
 * the content types and the root relationships, down to the exact error texts. Most tests follow
 * one path: fixture entries go through buildZip into a TempFile, whose path is opened, and then
 * parts, sizes or the workbook's name are asked for. The file must exist while the package is
 * being opened, so it is declared before the package. The last test needs no archive: it checks
 * how relationship targets resolve to part names.
 */
#include "core/package/opc_package.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/package/part_names.h"
#include "core/util/xlsx_error.h"
#include "support/zip_fixture.h"

namespace quernix::core {
namespace {

using quernix::test::buildZip;
using quernix::test::TempFile;
using quernix::test::ZipFixtureEntry;

// Only the opening tag: a test appends its own children and the closing tag, or leaves the tag
// open to provoke a parse error.
const std::string kTypesOpen =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
const std::string kRelsOpen =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
const std::string kOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

// The values go into the markup unescaped. One test relies on this to pass "&wb;" through as an
// entity reference.
std::string relationship(const std::string& id, const std::string& type,
                         const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
}

// Returns the message of the XlsxError that opening raises, or "<opened>" when there is none, so
// an unexpected success shows up as a mismatch in the comparison. Other exception types pass
// through and fail the test.
std::string packageError(const std::vector<ZipFixtureEntry>& entries) {
    TempFile file(buildZip(entries));
    OpcPackage package;
    try {
        package.open(file.path());
    } catch (const XlsxError& error) {
        return error.what();
    }
    return "<opened>";
}

// One leading slash is taken off a PartName, so "//a.xml" keeps its second one and "/" leaves
// nothing to store. An Extension becomes "*." plus the extension in its own case. Where an element
// has both attributes, PartName decides the key. An element without a ContentType is dropped, and
// a repeated part keeps the later type.
TEST(OpcPackage, ContentTypeKeys) {
    TempFile file(buildZip(
        {{"[Content_Types].xml",
          kTypesOpen + "<Override PartName=\"/xl/workbook.xml\" ContentType=\"wb\"/>"
                       "<Override PartName=\"//a.xml\" ContentType=\"double\"/>"
                       "<Override PartName=\"/\" ContentType=\"lone\"/>"
                       "<Default Extension=\"XML\" ContentType=\"xml\"/>"
                       "<Default PartName=\"/both.xml\" Extension=\"bin\" ContentType=\"both\"/>"
                       "<Override PartName=\"/no-type.xml\"/>"
                       "<Override PartName=\"/xl/workbook.xml\" ContentType=\"later\"/></Types>"},
         {"_rels/.rels", kRelsOpen + relationship("rId1", kOfficeDocument, "xl/workbook.xml") +
                             "</Relationships>"}}));
    OpcPackage package;
    package.open(file.path());
    // The whole map is compared, so this also proves that "/" and "no-type.xml" left no entry
    // behind.
    const std::map<std::string, std::string> expected = {
        {"xl/workbook.xml", "later"}, {"/a.xml", "double"}, {"*.XML", "xml"}, {"both.xml", "both"}};
    EXPECT_EQ(package.contentTypes(), expected);
}

// A types part without any children is accepted, unlike a relationships part without usable
// children, which stops the package from opening.
TEST(OpcPackage, EmptyTypesOpens) {
    TempFile file(buildZip(
        {{"[Content_Types].xml", kTypesOpen + "</Types>"},
         {"_rels/.rels", kRelsOpen + relationship("rId1", kOfficeDocument, "xl/workbook.xml") +
                             "</Relationships>"}}));
    OpcPackage package;
    package.open(file.path());
    EXPECT_TRUE(package.isOpen());
    EXPECT_TRUE(package.contentTypes().empty());
}

// Both package parts are required, and each failure names the part at fault.
TEST(OpcPackage, OpeningFailures) {
    const ZipFixtureEntry types{"[Content_Types].xml", kTypesOpen + "</Types>"};
    EXPECT_EQ(packageError({{"_rels/.rels", kRelsOpen + "</Relationships>"}}),
              "Missing [Content_Types].xml in OPC package");
    EXPECT_EQ(packageError({types}), "Missing _rels/.rels in OPC package");
    // The relationships part is empty here, yet the error is about the content types, so those are
    // parsed first. The text "<Types><Default" has 15 characters and the column reported is 16,
    // just past the end of the input.
    EXPECT_EQ(packageError({{"[Content_Types].xml", "<Types><Default"}, {"_rels/.rels", ""}}),
              "Error parsing [Content_Types].xml (line 1, column 16)");
    // The opening tag has 84 characters and "<Relationship" adds 13, so the input breaks off after
    // column 97 and the error is placed at 98.
    EXPECT_EQ(packageError({types, {"_rels/.rels", kRelsOpen + "<Relationship"}}),
              "Error parsing _rels/.rels (line 1, column 98)");
    // A relationship without a Target is passed over, not reported as an error. As it is the only
    // one, the part then counts as having none.
    EXPECT_EQ(packageError({types,
                            {"_rels/.rels", kRelsOpen + "<Relationship Id=\"rId1\" Type=\"t\"/>"
                                                        "</Relationships>"}}),
              "No relationships found in _rels/.rels");
    // Elements of a foreign namespace are not relationships.
    EXPECT_EQ(
        packageError({types,
                      {"_rels/.rels", "<o:Relationships xmlns:o=\"urn:other\">" +
                                          std::string("<o:Relationship Id=\"rId1\" Type=\"t\" "
                                                      "Target=\"x\"/></o:Relationships>")}}),
        "No relationships found in _rels/.rels");
}

// The stored names differ in case from the names the package looks for and from those asked for
// below. Both the two package parts and ordinary parts must be found regardless.
TEST(OpcPackage, PackagePartsAreFoundWhateverTheirCase) {
    TempFile file(buildZip(
        {{"[content_types].xml", kTypesOpen + "</Types>"},
         {"_RELS/.RELS", kRelsOpen + relationship("rId1", kOfficeDocument, "xl/workbook.xml") +
                             "</Relationships>"},
         {"XL/WORKBOOK.XML", "<workbook/>"}}));
    OpcPackage package;
    package.open(file.path());
    EXPECT_TRUE(package.hasPart("xl/workbook.xml"));
    EXPECT_EQ(package.readPart("xl/workbook.xml"), "<workbook/>");
    EXPECT_FALSE(package.hasPart("xl/styles.xml"));
}

TEST(OpcPackage, DeclaredPartSizeIsWhatTheArchiveDeclares) {
    // The declared size is reported as it stands, even where the content disagrees.
    TempFile file(buildZip(
        {{"[Content_Types].xml", kTypesOpen + "</Types>"},
         {"_rels/.rels", kRelsOpen + relationship("rId1", kOfficeDocument, "xl/workbook.xml") +
                             "</Relationships>"},
         {"XL/SharedStrings.xml", "<sst/>"},
         {"xl/stored.xml", "<stored/>", false},
         ZipFixtureEntry("xl/claims.xml", "<small/>", true, uint64_t{123456789})}));
    OpcPackage package;
    package.open(file.path());
    // The three sizes are the 6 bytes of "<sst/>", found under a name of different case, the 9
    // bytes of "<stored/>", which is not compressed, and the false claim made for the 8 bytes of
    // "<small/>".
    EXPECT_EQ(package.declaredPartSize("xl/sharedStrings.xml"), 6u);
    EXPECT_EQ(package.declaredPartSize("xl/stored.xml"), 9u);
    EXPECT_EQ(package.declaredPartSize("xl/claims.xml"), 123456789u);
    // A missing part gives 0 and no error, so a caller who must tell it from an empty part needs
    // hasPart as well.
    EXPECT_EQ(package.declaredPartSize("xl/absent.xml"), 0u);
}

// Relationships are filtered by type first and then taken in the order of their ids as strings,
// not in document order. The ids "rId10" and "rId2" first differ at the fourth character, where
// '1' comes before '2', so rId10 wins although it is written second.
TEST(OpcPackage, WorkbookLookupTakesTheOfficeDocumentTypeInIdOrder) {
    const std::string extended =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";
    // The strict form of the format has its own URI for the same relationship, and both must lead
    // to the workbook.
    const std::string strict =
        "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
    struct Case {
        std::string relationships;
        std::string expected;
    };
    // In the last case both relationships share one id, and the later one replaces the earlier.
    // The case before it shows that the leading slash of an absolute target is removed from the
    // result.
    const std::vector<Case> cases = {
        // rId10 sorts before rId2.
        {relationship("rId2", kOfficeDocument, "xl/workbook.xml") +
             relationship("rId10", kOfficeDocument, "xl/other.xml"),
         "xl/other.xml"},
        // A type that merely contains the word does not qualify.
        {relationship("rId1", extended, "docProps/app.xml") +
             relationship("rId3", kOfficeDocument, "xl/workbook.xml"),
         "xl/workbook.xml"},
        {relationship("rId1", strict, "xl/workbook.xml"), "xl/workbook.xml"},
        {relationship("rId1", kOfficeDocument, "/xl/workbook.xml"), "xl/workbook.xml"},
        {relationship("rId1", kOfficeDocument, "xl/a.xml") +
             relationship("rId1", kOfficeDocument, "xl/b.xml"),
         "xl/b.xml"},
    };
    for (const Case& c : cases) {
        TempFile file(
            buildZip({{"[Content_Types].xml", kTypesOpen + "</Types>"},
                      {"_rels/.rels", kRelsOpen + c.relationships + "</Relationships>"}}));
        OpcPackage package;
        package.open(file.path());
        EXPECT_EQ(package.findWorkbookPart(), c.expected) << c.relationships;
    }

    // The package itself opens, since it has a relationship. Only the search for a workbook fails.
    TempFile none(buildZip({{"[Content_Types].xml", kTypesOpen + "</Types>"},
                            {"_rels/.rels", kRelsOpen + relationship("rId1", extended, "app.xml") +
                                                "</Relationships>"}}));
    OpcPackage package;
    package.open(none.path());
    EXPECT_THROW(
        {
            try {
                package.findWorkbookPart();
            } catch (const XlsxError& error) {
                EXPECT_STREQ(error.what(), "Workbook not found in OPC package relationships");
                // Rethrown so that the surrounding EXPECT_THROW sees the exception. Without this
                // the message would be checked, but the outer expectation would fail.
                throw;
            }
        },
        XlsxError);
}

// Elements are recognised by their namespace URI, so a prefix of any spelling works in place of
// the default namespace used in the other tests.
TEST(OpcPackage, PrefixedElementsInThePackageNamespaceCount) {
    TempFile file(buildZip(
        {{"[Content_Types].xml",
          "<ct:Types xmlns:ct=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<ct:Default Extension=\"xml\" ContentType=\"application/xml\"/></ct:Types>"},
         {"_rels/.rels",
          "<pr:Relationships xmlns:pr=\"http://schemas.openxmlformats.org/package/2006/"
          "relationships\"><pr:Relationship Id=\"rId1\" Type=\"" +
              kOfficeDocument + "\" Target=\"xl/workbook.xml\"/></pr:Relationships>"}}));
    OpcPackage package;
    package.open(file.path());
    EXPECT_EQ(package.contentTypes().at("*.xml"), "application/xml");
    EXPECT_EQ(package.findWorkbookPart(), "xl/workbook.xml");
}

// The entity is declared in the document's own DOCTYPE and used inside the Target attribute, so
// the target must come out as the replacement text.
TEST(OpcPackage, InternalEntitiesAreExpanded) {
    TempFile file(buildZip(
        {{"[Content_Types].xml", kTypesOpen + "</Types>"},
         {"_rels/.rels", "<!DOCTYPE Relationships [<!ENTITY wb \"xl/workbook.xml\">]>" + kRelsOpen +
                             relationship("rId1", kOfficeDocument, "&wb;") + "</Relationships>"}}));
    OpcPackage package;
    package.open(file.path());
    EXPECT_EQ(package.findWorkbookPart(), "xl/workbook.xml");
}

// Even the plain queries hasPart and declaredPartSize throw here. They don't answer false or 0,
// which would look like a missing part.
TEST(OpcPackage, OperationsNeedAnOpenPackage) {
    OpcPackage package;
    for (const auto& action : std::vector<std::function<void()>>{
             [&] { package.hasPart("a"); }, [&] { package.readPart("a"); },
             [&] { package.declaredPartSize("a"); }, [&] { package.findWorkbookPart(); }}) {
        try {
            action();
            // Reached only if the action returned normally. The failure is not fatal, so the
            // remaining actions are still tried.
            ADD_FAILURE() << "no error";
        } catch (const XlsxError& error) {
            EXPECT_STREQ(error.what(), "OPC package is not open");
        }
    }
}

// A relative target is joined to the directory of its source part, and an empty source stands for
// the package root. A target that already begins with the source's "xl/" is not joined again,
// which would give "xl/xl/worksheets/sheet1.xml". Backslashes count as separators and "." segments
// vanish.
TEST(PartNames, TargetsResolveAgainstTheirSourcePart) {
    struct Case {
        std::string source, target, expected;
    };
    const std::vector<Case> cases = {
        {"xl/workbook.xml", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl/workbook.xml", "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl/workbook.xml", "./worksheets/./sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl/workbook.xml", "../x.xml", "x.xml"},
        {"xl/workbook.xml", "x.xml", "xl/x.xml"},
        {"main/book.xml", "sheets/s1.xml", "main/sheets/s1.xml"},
        {"book.xml", "sheets/s1.xml", "sheets/s1.xml"},
        {"", "xl/workbook.xml", "xl/workbook.xml"},
        {"", "/xl/workbook.xml", "xl/workbook.xml"},
        {"xl/workbook.xml", "worksheets\\sheet1.xml", "xl/worksheets/sheet1.xml"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveTarget(c.source, c.target), c.expected) << c.target;

    // Each target climbs above the package root. From "xl/", the first ".." reaches the root and
    // the second leaves it; an absolute target starts at the root, so a single ".." is too many.
    // The error quotes the target as it was written.
    for (const std::string target : {"../../etc/passwd", "/../x.xml", "worksheets/../../../x"}) {
        try {
            resolveTarget("xl/workbook.xml", target);
            ADD_FAILURE() << target;
        } catch (const XlsxError& error) {
            EXPECT_EQ(std::string(error.what()), "Suspicious path rejected: " + target);
        }
    }
    // The relationships of a part lie in a "_rels" folder beside it, under the part's full name
    // plus ".rels".
    EXPECT_EQ(relationshipsPartOf("xl/workbook.xml"), "xl/_rels/workbook.xml.rels");
    EXPECT_EQ(relationshipsPartOf("book.xml"), "_rels/book.xml.rels");
}

}  // namespace
}  // namespace quernix::core
