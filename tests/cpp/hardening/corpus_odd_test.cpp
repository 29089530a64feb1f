// The broken, encrypted and hostile files of the shared corpus, through the public operations:
// each must fail with a prefixed message, and none may crash, leak or leave a temporary file.
// Run by the sanitizer build too. Skipped when the corpus is not next to the project.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/api/operations.h"

namespace quernix {
namespace {

namespace fs = std::filesystem;

fs::path corpusDir() {
    if (const char* configured = std::getenv("PLUMTAB_CORPUS")) return configured;
    return fs::path(PLUMTAB_SOURCE_DIR).parent_path() / "shared" / "corpus";
}

bool hasPrefix(const char* message) {
    return std::strncmp(message, "XLSX parsing error: ", 20) == 0 ||
           std::strncmp(message, "Error reading XLSX file: ", 25) == 0;
}

std::vector<std::string> strayTemporaryFiles() {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("plumtab_strings_", 0) == 0) found.push_back(name);
    }
    return found;
}

TEST(CorpusOddFiles, EachFailsWithAPrefixedMessage) {
    const fs::path odd = corpusDir() / "odd";
    if (!fs::is_directory(odd)) GTEST_SKIP() << "no corpus at " << odd;
    const std::vector<std::string> before = strayTemporaryFiles();

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(odd)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        const std::string path = file.string();
        std::string failure;
        try {
            const std::size_t sheets = getSheetList(path).size();
            for (std::size_t i = 0; i < std::max<std::size_t>(sheets, 1); ++i) {
                CsvOptions options;
                options.shared_strings_mode = i % 2 == 0 ? CsvOptions::SharedStringsMode::EXTERNAL
                                                         : CsvOptions::SharedStringsMode::AUTO;
                readSheetToCsv(path, static_cast<int32_t>(i), options);
            }
        } catch (const std::runtime_error& error) {
            failure = error.what();
        }
        EXPECT_FALSE(failure.empty()) << file.filename() << " converted";
        if (!failure.empty()) {
            EXPECT_TRUE(hasPrefix(failure.c_str())) << failure;
        }
    }
    EXPECT_EQ(strayTemporaryFiles(), before);
}

}  // namespace
}  // namespace quernix
