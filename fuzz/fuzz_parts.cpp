// The shared-string table and the style sheet over raw bytes. Byte 0 picks the string storage
// (bits 0-1) and whether the parts are stored rather than deflated (bit 2); the rest is the
// content of both xl/sharedStrings.xml and xl/styles.xml in a package written to a file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/package/opc_package.h"
#include "core/sharedstrings/shared_strings_store.h"
#include "core/styles/styles_registry.h"
#include "core/util/utf8.h"
#include "core/util/xlsx_error.h"
#include "fuzz/fuzz_common.h"
#include "support/zip_fixture.h"

using namespace quernix;
using namespace quernix::core;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const SharedStringsStore::Storage kModes[] = {
        SharedStringsStore::Storage::AUTO, SharedStringsStore::Storage::IN_MEMORY,
        SharedStringsStore::Storage::EXTERNAL, SharedStringsStore::Storage::IN_MEMORY};
    const SharedStringsStore::Storage mode = kModes[data[0] & 3];
    const bool deflate = (data[0] & 4) == 0;
    const std::string part(reinterpret_cast<const char*>(data + 1), size - 1);

    auto entries = quernix::test::minimalWorkbook("", quernix::test::workbookRelationships({}));
    entries.push_back({"xl/sharedStrings.xml", part, deflate});
    entries.push_back({"xl/styles.xml", part, deflate});
    quernix::test::TempFile file(quernix::test::buildZip(entries));
    OpcPackage package;
    package.open(file.path());

    SharedStringsStore strings(mode);
    try {
        strings.load(package);
    } catch (const XlsxError&) {
        if (strings.loaded() || !strings.tempPath().empty()) std::abort();
    }
    if (strings.loaded()) {
        const uint64_t count = strings.count();
        for (uint64_t i = 0; i < count && i < 64; ++i) {
            const auto text = strings.lookup(i);
            if (!text || text->size() > 4 * SharedStringsStore::kMaxStringLength) std::abort();
            // Every string enters CSV text, which must be UTF-8.
            if (!isValidUtf8(*text)) std::abort();
        }
        if (strings.lookup(count) || strings.lookup(std::numeric_limits<uint64_t>::max()))
            std::abort();
    }

    StylesRegistry styles;
    try {
        styles.load(package);
    } catch (const XlsxError&) {
        if (styles.loaded()) std::abort();
    }
    for (int32_t index = -2; index < 70; ++index) styles.isDateStyle(index);
    styles.isDateStyle(std::numeric_limits<int32_t>::max());
    return 0;
}
