/*
 * Bytes are appended piece by piece to a spool with a memory limit, then read back through the
 * source that finish() returns, to check that they survive whether they stayed in memory or went
 * to a temporary file. The spool is asked whether it spilled before finish(), which hands the
 * content over and leaves it at size zero. The file is created in the folder TMPDIR names, so two
 * tests redirect that variable, which the whole process shares, for the length of a scope.
 */
#include "core/package/archive_spool.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/util/xlsx_error.h"

namespace quernix::core {
namespace {

// The buffer is ten bytes longer than the reported size, so a source that delivers more than it
// claims shows up in the comparison. A failed read gives an empty string.
std::string contentOf(const ArchiveSource& source) {
    std::string content(static_cast<std::size_t>(source.size()) + 10, '?');
    const ssize_t n = source.readAt(0, content.data(), content.size());
    content.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return content;
}

// Points TMPDIR at a folder of its own while it lives.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(const std::filesystem::path& path) : path_(path) {
        const char* old = std::getenv("TMPDIR");
        // Copied before setenv, which may invalidate the pointer from getenv.
        if (old != nullptr) old_ = old;
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~TemporaryDirectory() {
        // A variable that was unset or empty before ends up unset.
        if (old_.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", old_.c_str(), 1);
        }
    }
    // A copy would restore the variable a second time, possibly while another scope is in force.
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

private:
    std::filesystem::path path_;
    std::string old_;
};

TEST(ArchiveSpool, HoldsUpToItsLimitInMemoryAndTheRestInAFile) {
    struct Case {
        std::size_t limit;
        std::vector<std::string> pieces;
        bool spilled;
    };
    const std::vector<Case> cases = {
        {10, {"abc", "defg"}, false},
        {10, {"abcde", "fghij"}, false},  // the limit itself still fits
        {10, {"abcde", "fghijk"}, true},
        {10, {"abcdefghijkl", "mn", "", "o"}, true},
        {0, {"a"}, true},
        {0, {}, false},
    };
    for (const Case& c : cases) {
        std::string all;
        ArchiveSpool spool(c.limit);
        for (const std::string& piece : c.pieces) {
            spool.append(piece.data(), piece.size());
            all += piece;
        }
        SCOPED_TRACE(all);
        EXPECT_EQ(spool.spilled(), c.spilled);
        const ArchiveSource source = spool.finish("<stream>");
        EXPECT_EQ(source.name(), "<stream>");
        // A null memory pointer marks a source backed by the file, so it must agree with
        // spilled().
        EXPECT_EQ(source.memory() == nullptr, c.spilled);
        EXPECT_EQ(source.size(), all.size());
        EXPECT_EQ(contentOf(source), all);
        EXPECT_EQ(spool.size(), 0u);
    }
}

TEST(ArchiveSpool, TheTemporaryFileHasNoNameInTheTemporaryDirectory) {
    // The process id keeps parallel runs out of each other's folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("plumtab_spool_test_" + std::to_string(::getpid()));
    std::filesystem::create_directory(folder);
    {
        // Declared first, so it is destroyed after the spool and the source; the block ends before
        // the folder is removed.
        const TemporaryDirectory scope(folder);
        ArchiveSpool spool(4);
        spool.append("0123456789", 10);
        ASSERT_TRUE(spool.spilled());
        const ArchiveSource source = spool.finish("<stream>");
        // Checked while the source is still open and readable.
        EXPECT_TRUE(std::filesystem::is_empty(folder));
        EXPECT_EQ(contentOf(source), "0123456789");
    }
    std::filesystem::remove_all(folder);
}

TEST(ArchiveSpool, NoTemporaryDirectoryFailsWithItsOwnMessage) {
    const TemporaryDirectory scope("/nonexistent/plumtab-spool");
    ArchiveSpool spool(4);
    // Four bytes just fit, so no file is needed yet; the fifth byte is what forces its creation
    // and the error.
    spool.append("0123", 4);
    try {
        spool.append("4", 1);
        ADD_FAILURE() << "no failure";
    } catch (const XlsxError& error) {
        EXPECT_STREQ(error.what(),
                     "Failed to create temporary file for a workbook read from a stream");
    }
}

}  // namespace
}  // namespace quernix::core
