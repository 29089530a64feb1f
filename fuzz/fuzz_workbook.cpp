// The public operations over a whole file: the input is written to a file, listed and
// converted. Options come from the input's size. Every failure must be a std::runtime_error
// carrying one of the two prefixes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/api/operations.h"
#include "core/util/utf8.h"
#include "fuzz/fuzz_common.h"
#include "support/zip_fixture.h"

using namespace quernix;

namespace {

// Everything the binding turns into a Python str must be UTF-8.
void requireUtf8(const std::string& text) {
    if (!quernix::core::isValidUtf8(text)) std::abort();
}

template <typename Call>
void expectCleanFailure(Call call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        const char* message = error.what();
        if (std::strncmp(message, "XLSX parsing error: ", 20) != 0 &&
            std::strncmp(message, "Error reading XLSX file: ", 25) != 0)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    quernix::test::TempFile file(std::string(reinterpret_cast<const char*>(data), size));
    const std::string& path = file.path();
    CsvOptions options = quernix::fuzz::optionsFrom(static_cast<uint8_t>(size));
    if ((size >> 8) & 1) options.shared_strings_mode = CsvOptions::SharedStringsMode::EXTERNAL;

    std::vector<SheetMetadata> sheets;
    expectCleanFailure([&] { sheets = getSheetList(path); });
    expectCleanFailure([&] { getVisibleSheets(path); });
    expectCleanFailure([&] { requireUtf8(readSheetToCsv(path, int32_t{-1}, options)); });
    std::vector<std::string> names;
    for (const SheetMetadata& sheet : sheets) {
        requireUtf8(sheet.name);
        requireUtf8(sheet.target);
    }
    for (std::size_t i = 0; i < sheets.size() && i < 4; ++i) {
        names.push_back(sheets[i].name);
        expectCleanFailure(
            [&] { requireUtf8(readSheetToCsv(path, static_cast<int32_t>(i), options)); });
    }
    expectCleanFailure([&] {
        for (const auto& [name, text] : readMultipleSheets(path, names, options)) {
            requireUtf8(name);
            requireUtf8(text);
        }
    });
    return 0;
}
