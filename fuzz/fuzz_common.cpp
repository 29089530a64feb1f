/*
 * Builds a small workbook in a temporary file and loads the lookup tables from it through the real
 * package readers, so worksheet targets get known entries.
 */
#include "fuzz/fuzz_common.h"

#include <cstdlib>
#include <string>

#include "core/package/opc_package.h"
#include "support/zip_fixture.h"

namespace quernix::fuzz {

Lookups::Lookups() : strings(core::SharedStringsStore::Storage::IN_MEMORY) {
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // An entry's position is its index: cell formats 1 and 2 use built-in date formats 14 and 22,
    // while 3 uses the plain number format 2.
    test::TempFile file(test::buildZip(test::minimalWorkbook(
        "", test::workbookRelationships({}),
        {{"xl/sharedStrings.xml",
          "<sst xmlns=\"" + ns + "\"><si><t>text</t></si><si><t>a,\"b\"\nc</t></si><si/><si><t>" +
              std::string(300, 'x') + "</t></si><si><r><t>ri</t></r><r><t>ch</t></r></si></sst>"},
         {"xl/styles.xml", "<styleSheet xmlns=\"" + ns +
                               "\"><cellXfs><xf/><xf numFmtId=\"14\"/><xf numFmtId=\"22\"/>"
                               "<xf numFmtId=\"2\"/></cellXfs></styleSheet>"}})));
    core::OpcPackage package;
    package.open(file.path());
    strings.load(package);
    styles.load(package);
    // Without both tables, targets would run with lookups that resolve nothing, so setup stops
    // here.
    if (!strings.loaded() || !styles.loaded()) std::abort();
}

}  // namespace quernix::fuzz
