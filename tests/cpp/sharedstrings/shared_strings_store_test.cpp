/*
 * Checks a shared-strings store by writing small zip packages to disk, loading their tables and
 * comparing lookups, counts, error texts and the temporary file with pinned values or with another
 * store's results. A test that looks at temporary files first redirects TMPDIR to a private
 * directory, because the store picks its file's place when it loads. Failures are compared as
 * text: a load is reduced to its error message or a success marker. Measurements and limits that
 * would disturb the test process are taken in a forked child. The last part loads one table with
 * several thread counts and chunk sizes, also with a concurrent reader, and demands the result of
 * one thread.
 */
#include "core/sharedstrings/shared_strings_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/util/thread_pool.h"
#include "core/util/utf8.h"
#include "core/util/xlsx_error.h"
#include "support/zip_fixture.h"

namespace quernix::core {
namespace {

namespace fs = std::filesystem;
using Mode = SharedStringsStore::Storage;
using quernix::test::buildZip;
using quernix::test::minimalWorkbook;
using quernix::test::TempFile;
using quernix::test::workbookRelationships;
using quernix::test::ZipFixtureEntry;

// Compared in full with the text of the thrown error, so rewording a message in the store means
// changing it here too.
constexpr const char* kCreateError = "Failed to create temporary file for shared strings storage";
constexpr const char* kWriteError = "Failed to write temporary file for shared strings storage";

// Neither argument is escaped. The attributes are pasted straight after the closing quote of the
// namespace, so a non-empty value has to begin with a space, as in " count=\"1\"".
std::string sst(const std::string& items, const std::string& attributes = "") {
    return "<sst "
           "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"" +
           attributes + ">" + items + "</sst>";
}

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// An open package holding the given parts.
class Package {
public:
    // The zip is written while file_ is initialised and opened only in the body, once it is
    // complete on disk.
    explicit Package(const std::vector<quernix::test::Part>& parts)
        : file_(buildZip(minimalWorkbook("", workbookRelationships({}), parts))) {
        package_.open(file_.path());
    }
    explicit Package(const std::string& sharedStringsXml)
        : Package(std::vector<quernix::test::Part>{{"xl/sharedStrings.xml", sharedStringsXml}}) {}
    // Entries as given (see packageEntries), opened under `limits`.
    Package(const std::vector<ZipFixtureEntry>& entries, ZipLimits limits)
        : file_(buildZip(entries)), package_(limits) {
        package_.open(file_.path());
    }
    const std::string& path() const { return file_.path(); }
    OpcPackage& get() { return package_; }

private:
    // Declared before package_, so it is built first and destroyed last: the file outlives the
    // package that has it open.
    TempFile file_;
    OpcPackage package_;
};

// The entries of a package whose shared-strings part is `xml`, for a test to alter.
std::vector<ZipFixtureEntry> packageEntries(const std::string& xml) {
    return minimalWorkbook("", workbookRelationships({}), {{"xl/sharedStrings.xml", xml}});
}

// The reference points into the caller's vector and holds until that vector grows or goes away. An
// unknown name throws, so a misspelt part name fails the test instead of leaving the package
// unaltered and the test passing for the wrong reason.
ZipFixtureEntry& entryNamed(std::vector<ZipFixtureEntry>& entries, const std::string& name) {
    for (ZipFixtureEntry& entry : entries) {
        if (entry.name == name) return entry;
    }
    throw std::runtime_error("no entry " + name);
}

// A private temporary directory made the system's temporary directory for the test's duration,
// so that files of other processes are never counted.
class TempDirectory {
public:
    // Instances may nest. temp_directory_path() reads TMPDIR, so a second instance makes its
    // directory inside the first one's, and its destructor then points TMPDIR back at the first.
    // They have to be destroyed in reverse order of creation, which local variables do by
    // themselves.
    TempDirectory() {
        const char* previous = std::getenv("TMPDIR");
        // Copied before setenv runs, because the pointer from getenv may no longer be valid once
        // the environment changes.
        if (previous != nullptr) previous_ = previous;
        std::string pattern = (fs::temp_directory_path() / "plumtab_store_test_XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and the
        // final name can be taken from pattern only after the call.
        if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        ::setenv("TMPDIR", path_.c_str(), 1);
    }
    // The permissions are put back before the removal because a test may have taken write access
    // from the directory, and its entries could not be deleted without it.
    ~TempDirectory() {
        if (previous_) {
            ::setenv("TMPDIR", previous_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        ::chmod(path_.c_str(), 0700);
        // The overload taking an error code keeps remove_all from throwing out of the destructor,
        // which would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

    // Looks at the directory's own entries only, so files in a nested TempDirectory are not
    // counted. The rfind call with position 0 tests for the prefix, which also leaves out whatever
    // else a test puts there, such as a target file for a link.
    std::vector<std::string> stringsFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("plumtab_strings_", 0) == 0) names.push_back(name);
        }
        return names;
    }

private:
    fs::path path_;
    // Empty means that TMPDIR was not set at all, which differs from being set to an empty string;
    // the destructor then unsets it instead of setting it.
    std::optional<std::string> previous_;
};

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Turns the outcome into one string that can be compared directly. Only XlsxError is caught, so
// another kind of exception, such as a failed allocation, escapes and fails the test rather than
// passing as a load error.
std::string loadError(SharedStringsStore& store, OpcPackage& package) {
    try {
        store.load(package);
    } catch (const XlsxError& error) {
        return error.what();
    }
    return "<loaded>";
}

// Every storage mode must answer the same lookups.
class StoreInEachMode : public ::testing::TestWithParam<Mode> {
protected:
    // A fixture member, so it exists before the test body starts and outlives the stores made in
    // the body. Their temporary files are therefore removed before the directory is.
    TempDirectory tempDirectory_;
};

// The returned text becomes part of the test's name, where GoogleTest accepts only letters, digits
// and underscores. EXTERNAL takes the default branch, so a newly added mode would need a case of
// its own to keep the names distinct.
INSTANTIATE_TEST_SUITE_P(Modes, StoreInEachMode,
                         ::testing::Values(Mode::AUTO, Mode::IN_MEMORY, Mode::EXTERNAL),
                         [](const ::testing::TestParamInfo<Mode>& mode) {
                             switch (mode.param) {
                                 case Mode::AUTO:
                                     return "Auto";
                                 case Mode::IN_MEMORY:
                                     return "InMemory";
                                 default:
                                     return "External";
                             }
                         });

TEST_P(StoreInEachMode, LooksUpEveryItemByIndex) {
    // Three bytes in UTF-8, and the next one four, so a limit counted in bytes would cut these
    // texts at a different place from one counted in characters.
    const std::string euro = "\xE2\x82\xAC";
    const std::string grin = "\xF0\x9F\x98\x80";
    struct Item {
        std::string xml;
        std::string expected;
    };
    // Runs are joined and phonetic text is left out. _x000D_ becomes a carriage return, while
    // _x005F_ stands for the underscore itself, so _x005F_x000D_ reads as the literal _x000D_;
    // _x0000_ stays as written. Text ends at 32767 characters: 32766 letters and two euro signs
    // keep one euro sign, 32769 bytes in all. An escape counts as the one character it decodes to,
    // so after 32766 letters the carriage return still fits and the b does not.
    const std::vector<Item> items = {
        {"<si><t>a b</t></si>", "a b"},
        {"<si/>", ""},
        {"<si><t>   </t></si>", "   "},
        {"<si><r><rPr><b/></rPr><t>Hello</t></r><r><rPr><b/></rPr><t>World</t></r></si>",
         "HelloWorld"},
        {"<si><t>漢字</t><rPh sb=\"0\" eb=\"2\"><t>カンジ</t></rPh><phoneticPr fontId=\"1\"/></si>",
         "漢字"},
        {"<si><t></t></si>", ""},
        {"<si><t>line_x000D_\nnext _x005F_x000D_ _x0000_</t></si>", "line\r\nnext _x000D_ _x0000_"},
        {"<si><t>" + repeat("a", 32767) + "</t></si>", repeat("a", 32767)},
        {"<si><t>" + repeat("a", 32768) + "</t></si>", repeat("a", 32767)},
        // The cut counts characters, not bytes.
        {"<si><t>" + repeat(euro, 40000) + "</t></si>", repeat(euro, 32767)},
        {"<si><t>" + repeat("a", 32766) + euro + euro + "</t></si>", repeat("a", 32766) + euro},
        {"<si><t>" + repeat(grin, 32768) + "</t></si>", repeat(grin, 32767)},
        {"<si><r><t>" + repeat("a", 32766) + "</t></r><r><t>_x000D_b</t></r></si>",
         repeat("a", 32766) + "\r"},
        {"<si><t>last</t></si>", "last"},
    };
    std::string xml;
    for (const Item& item : items) xml += item.xml;
    // The count of 40 is deliberately not the number of items, which is 14; the store has to
    // report 14.
    Package package(sst(xml, " count=\"40\" uniqueCount=\"14\""));

    SharedStringsStore store(GetParam());
    store.load(package.get());
    ASSERT_TRUE(store.loaded());
    // AUTO stays in memory here, since 14 items are far below the limit at which it moves to a
    // file.
    EXPECT_EQ(store.external(), GetParam() == Mode::EXTERNAL);
    ASSERT_EQ(store.count(), items.size());

    // Starts with a large buffer and is used again for each item, so that appendTo is seen to add
    // after the present content whatever capacity or older bytes the string has.
    std::string reused(100000, 'x');
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::optional<std::string> text = store.lookup(i);
        ASSERT_TRUE(text.has_value()) << i;
        EXPECT_EQ(*text, items[i].expected) << "item " << i;
        EXPECT_TRUE(isValidUtf8(*text)) << i;
        reused.assign("prefix");
        ASSERT_TRUE(store.appendTo(i, reused)) << i;
        EXPECT_EQ(reused, "prefix" + items[i].expected) << i;
    }
    // The first index past the end, one that would become 0 if cut to 32 bits, and one that would
    // wrap to 0 if 1 were added to it. A miss has to leave the output string as it was, which the
    // prefix shows.
    for (uint64_t index : {uint64_t{items.size()}, uint64_t{1} << 32, UINT64_MAX}) {
        EXPECT_FALSE(store.lookup(index).has_value()) << index;
        reused.assign("prefix");
        EXPECT_FALSE(store.appendTo(index, reused)) << index;
        EXPECT_EQ(reused, "prefix") << index;
    }
}

TEST_P(StoreInEachMode, TableCutOffKeepsTheStringsReadBeforeTheCut) {
    const std::string whole =
        sst("<si><t>one</t></si><si><t>two</t></si>"
            "<si><r><t>thr</t></r><r><t>ee</t></r></si>");
    // Cut before the second run, inside its text, and right after it: the cut item keeps
    // the text read up to the cut.
    const std::vector<std::pair<std::size_t, std::string>> cuts = {
        {whole.find("<r><t>ee"), "thr"},
        {whole.find("ee</t>") + 2, "three"},
        {whole.find("ee</t></r>") + 10, "three"},
    };
    for (const auto& [length, third] : cuts) {
        Package package(whole.substr(0, length));
        SharedStringsStore store(GetParam());
        store.load(package.get());
        ASSERT_TRUE(store.loaded());
        ASSERT_EQ(store.count(), 3u) << third;
        EXPECT_EQ(store.lookup(0), "one");
        EXPECT_EQ(store.lookup(1), "two");
        EXPECT_EQ(store.lookup(2), third);
    }
}

TEST_P(StoreInEachMode, ItemCountComesFromTheItemsNotTheCountHint) {
    // In order: 2^63, 2^64 - 1, a count that is too small, one that is not a number, and none. A
    // store that sized its table from the hint would fail on the first two, and one that stopped
    // at the hint would lose items on the third.
    const std::vector<std::string> hints = {" count=\"9223372036854775808\"",
                                            " count=\"18446744073709551615\" uniqueCount=\"1\"",
                                            " count=\"1\"", " count=\"abc\"", ""};
    for (const std::string& hint : hints) {
        Package package(sst("<si><t>a</t></si><si><t>b</t></si><si><t>c</t></si>", hint));
        SharedStringsStore store(GetParam());
        store.load(package.get());
        EXPECT_EQ(store.count(), 3u) << hint;
        EXPECT_EQ(store.lookup(2), "c") << hint;
        EXPECT_FALSE(store.lookup(3).has_value()) << hint;
    }
}

// The elements carry a prefix bound to the main namespace, so matching on the bare text "si" or
// "t" would find no items.
TEST(SharedStringsStore, NamespacePrefixedTable) {
    Package package(
        "<x:sst xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<x:si><x:t>a</x:t></x:si><x:si><x:r><x:t>b</x:t></x:r></x:si></x:sst>");
    SharedStringsStore store(Mode::IN_MEMORY);
    store.load(package.get());
    ASSERT_EQ(store.count(), 2u);
    EXPECT_EQ(store.lookup(0), "a");
    EXPECT_EQ(store.lookup(1), "b");
}

// The strict variant of the format uses a different namespace address for the same elements, and
// both have to be accepted.
TEST(SharedStringsStore, StrictNamespaceTable) {
    Package package(
        "<sst "
        "xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><si><t>strict</t></si></sst>");
    SharedStringsStore store(Mode::IN_MEMORY);
    store.load(package.get());
    ASSERT_EQ(store.count(), 1u);
    EXPECT_EQ(store.lookup(0), "strict");
}

TEST(SharedStringsStore, MissingPartGivesALoadedEmptyTableWithoutAFile) {
    TempDirectory directory;
    Package package(std::vector<quernix::test::Part>{});
    SharedStringsStore store(Mode::EXTERNAL);
    store.load(package.get());
    EXPECT_TRUE(store.loaded());
    EXPECT_EQ(store.count(), 0u);
    EXPECT_FALSE(store.lookup(0).has_value());
    // external() tells where the strings are, not which mode was asked for: with no table to
    // store, even an EXTERNAL store creates no file. loaded() is still true, which tells this
    // state apart from a store that was not loaded.
    EXPECT_FALSE(store.external());
    EXPECT_TRUE(directory.stringsFiles().empty());
}

// The part's name differs in case from the one the store looks for by default, and a second table
// lies beside it that has to be left alone until it is named.
TEST(SharedStringsStore, PartIsFoundWhateverItsCase) {
    Package package(std::vector<quernix::test::Part>{
        {"xl/SharedStrings.xml", sst("<si><t>found</t></si>")},
        {"xl/other/strings.xml", sst("<si><t>x</t></si><si><t>elsewhere</t></si>")}});
    SharedStringsStore store(Mode::IN_MEMORY);
    store.load(package.get());
    ASSERT_EQ(store.count(), 1u);
    EXPECT_EQ(store.lookup(0), "found");

    // Loading again replaces the table instead of adding to it: the count becomes 2, not 3.
    store.load(package.get(), "xl/other/strings.xml");
    ASSERT_EQ(store.count(), 2u);
    EXPECT_EQ(store.lookup(1), "elsewhere");
}

// Lookups before a load are an ordinary miss, not an error, and leave the output string alone.
TEST(SharedStringsStore, NotLoadedStoreFindsNothing) {
    SharedStringsStore store(Mode::IN_MEMORY);
    std::string out;
    EXPECT_FALSE(store.loaded());
    EXPECT_FALSE(store.lookup(0).has_value());
    EXPECT_FALSE(store.appendTo(0, out));
    EXPECT_EQ(out, "");
}

TEST(SharedStringsStore, AutoModeMovesTablesAboveAMillionItemsToAFile) {
    TempDirectory directory;
    // The limit is 2^20 = 1048576 items. A table of just that many stays in memory, and one more
    // item moves it to the file.
    for (const uint64_t items : {uint64_t{1048576}, uint64_t{1048577}}) {
        Package package(sst(repeat("<si/>", items - 1) + "<si><t>end</t></si>"));
        SharedStringsStore store(Mode::AUTO);
        store.load(package.get());
        EXPECT_EQ(store.external(), items > 1048576) << items;
        EXPECT_EQ(store.count(), items);
        EXPECT_EQ(store.lookup(items - 1), "end");
        // The neighbour of the last item is empty; finding "end" here as well would mean that the
        // positions had shifted by one.
        EXPECT_EQ(store.lookup(items - 2), "");
    }
}

// The move to the file happens while the table is read, so every limit from none to all the
// items must give the same lookups, and the file the records the EXTERNAL store writes.
TEST(SharedStringsStore, AutoModeMovesToTheFileAtTheItemAfterTheLimit) {
    TempDirectory directory;
    struct Item {
        std::string xml;
        std::string expected;
    };
    // Empty items come in two spellings, and there are multi-run, phonetic, escaped and over-long
    // ones, so that the move falls in turn before and after each kind.
    const std::vector<Item> items = {
        {"<si><t>first</t></si>", "first"},
        {"<si/>", ""},
        {"<si><r><rPr><b/></rPr><t>Hel</t></r><r><t>lo</t></r></si>", "Hello"},
        {"<si><t></t></si>", ""},
        {"<si><t>漢字</t><rPh sb=\"0\" eb=\"2\"><t>カンジ</t></rPh></si>", "漢字"},
        {"<si><t>a_x000D_b</t></si>", "a\rb"},
        {"<si><t>" + repeat("€", 40000) + "</t></si>", repeat("€", 32767)},
        {"<si><t>last</t></si>", "last"},
    };
    std::string xml;
    for (const Item& item : items) xml += item.xml;
    Package package(sst(xml));

    SharedStringsStore external(Mode::EXTERNAL);
    external.load(package.get());
    // Read while the store is still alive, so the load must have flushed its records by the time
    // it returns. These bytes are what the moved tables are compared with.
    const std::string records = fileBytes(external.tempPath());

    // With limit 0 the first item already causes the move; with 3, three items are held in memory
    // and the fourth causes it; with 8, the number of items, the table stays in memory.
    for (uint64_t limit = 0; limit <= items.size(); ++limit) {
        SharedStringsStore store(Mode::AUTO, &StringsTempFile::defaultNameNumber, limit);
        store.load(package.get());
        const bool moved = limit < items.size();
        ASSERT_EQ(store.external(), moved) << limit;
        EXPECT_EQ(store.tempPath().empty(), !moved) << limit;
        ASSERT_EQ(store.count(), items.size()) << limit;
        // Equal bytes show that the items held in memory before the move were written to the file
        // as well, in order and in the same form.
        if (moved) {
            EXPECT_EQ(fileBytes(store.tempPath()), records) << limit;
        }

        // Grows over all items without being cleared, so an appendTo that overwrote the string or
        // wrote to a wrong position would show in the final comparison.
        std::string appended = ">";
        std::string expected = ">";
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(store.lookup(i), items[i].expected) << "limit " << limit << " item " << i;
            ASSERT_TRUE(store.appendTo(i, appended)) << limit << " " << i;
            expected += items[i].expected;
        }
        EXPECT_EQ(appended, expected) << limit;
        EXPECT_FALSE(store.lookup(items.size()).has_value()) << limit;
    }
    // Only the EXTERNAL store's file is left: each AUTO store removed its own.
    EXPECT_EQ(directory.stringsFiles().size(), 1u);
}

TEST(SharedStringsStore, AutoModeLookupsAreUnchangedAcrossTheMoveAtTheRealLimit) {
    TempDirectory directory;
    // One more than the 2^20 items that AUTO keeps in memory, so the move comes with the very last
    // item, when the most has to be carried over.
    const uint64_t items = 1048577;
    std::string xml;
    // An item needs at most 23 bytes: 7 for the opening tags, up to 7 digits and 9 for the closing
    // tags.
    xml.reserve(items * 24);
    for (uint64_t i = 0; i < items; ++i) xml += "<si><t>" + std::to_string(i) + "</t></si>";
    Package package(sst(xml));
    xml.clear();

    SharedStringsStore store(Mode::AUTO);
    store.load(package.get());
    ASSERT_TRUE(store.external());
    ASSERT_EQ(store.count(), items);
    std::string text;
    for (uint64_t i = 0; i < items; ++i) {
        // The assertions here stop at the first wrong item; with expectations, a shift by one
        // could print about a million failures.
        text.clear();
        ASSERT_TRUE(store.appendTo(i, text)) << i;
        ASSERT_EQ(text, std::to_string(i));
    }
}

// Whatever fails once the table has moved to the file, the store ends empty and the file is
// gone.
TEST(SharedStringsStore, FailureAfterTheMoveClearsTheStoreAndRemovesTheFile) {
    // The store below has a limit of 2, so the third of these items starts the move.
    const std::string fewItems = "<si><t>a</t></si><si><t>b</t></si><si><t>c</t></si>";
    // Past the first piece the parser is handed, so that the items before it are stored first.
    const std::string filler = repeat("<si><t>" + repeat("f", 1000) + "</t></si>", 300);
    std::string bombDoctype = "<!DOCTYPE sst [<!ENTITY lol0 \"lollollollollollollollollollol\">";
    // Each level refers ten times to the one below it, so a single &lol9; would expand to 10^9
    // copies of lol0.
    for (int level = 1; level <= 9; ++level) {
        bombDoctype += "<!ENTITY lol" + std::to_string(level) + " \"" +
                       repeat("&lol" + std::to_string(level - 1) + ";", 10) + "\">";
    }
    bombDoctype += "]>";
    enum class Setting { NONE, TINY_FILE_SIZE, NO_TEMP_DIRECTORY };
    struct Case {
        const char* label;
        std::string xml;
        Setting setting;
        std::string error;
    };
    // The failures come from different stages: the first two from the parser with the file already
    // in use, the third from writing to the file, and the last from creating it.
    const std::vector<Case> cases = {
        {"undecodable item", sst(fewItems + filler + "<si><t>t\xFFwo</t></si>"), Setting::NONE,
         "Encoding error in part: xl/sharedStrings.xml"},
        {"entity bomb", bombDoctype + sst(fewItems + "<si><t>&lol9;</t></si>"), Setting::NONE,
         "Entity expansion refused (an entity bomb) in shared strings part: "
         "xl/sharedStrings.xml"},
        {"failed write", sst(fewItems), Setting::TINY_FILE_SIZE, kWriteError},
        {"no file at the move", sst(fewItems), Setting::NO_TEMP_DIRECTORY, kCreateError},
    };
    for (const Case& c : cases) {
        TempDirectory directory;
        Package package(c.xml);
        std::vector<std::string> drawn;
        // Declared after drawn and directory, because the name source holds references to both and
        // the store may call it during the load.
        SharedStringsStore store(
            Mode::AUTO,
            [&drawn, &directory] {
                // Records that a name was asked for and then returns the new size as the number,
                // so the first call gives 1. With TMPDIR set to /proc the recorded path is not the
                // one the store tries; only whether the list is empty is checked.
                drawn.push_back((directory.path() /
                                 ("plumtab_strings_" + std::to_string(drawn.size() + 1) + ".tmp"))
                                    .string());
                return uint64_t{drawn.size()};
            },
            2);

        rlimit previous{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        // Writing past the file size limit raises SIGXFSZ, which by default ends the process. With
        // the signal ignored, the write fails with an error that the store can report.
        auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        if (c.setting == Setting::TINY_FILE_SIZE) {
            rlimit tiny = previous;
            // Only the soft limit is lowered, which the process may raise again afterwards. Two
            // bytes are less than the four-byte length in front of a record, so not even the first
            // record fits.
            tiny.rlim_cur = 2;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        }
        if (c.setting == Setting::NO_TEMP_DIRECTORY) ::setenv("TMPDIR", "/proc", 1);
        // The outcome is only stored here. The limit covers the whole process, so it is lifted
        // before an expectation can print, as that output may itself go to a file.
        const std::string error = loadError(store, package.get());
        ::setenv("TMPDIR", directory.path().c_str(), 1);
        ::setrlimit(RLIMIT_FSIZE, &previous);
        ::signal(SIGXFSZ, previousHandler);

        EXPECT_EQ(error, c.error) << c.label;
        // The move was under way: a name was drawn for the file.
        EXPECT_FALSE(drawn.empty()) << c.label;
        EXPECT_FALSE(store.loaded()) << c.label;
        EXPECT_FALSE(store.external()) << c.label;
        EXPECT_TRUE(store.tempPath().empty()) << c.label;
        EXPECT_EQ(store.count(), 0u) << c.label;
        EXPECT_FALSE(store.lookup(0).has_value()) << c.label;
        EXPECT_TRUE(directory.stringsFiles().empty()) << c.label;
    }
}

// The part is read to its end even when the parser has stopped or the table ended early, so
// that a damaged entry fails the load in every mode, as it did when the part was read whole.
TEST(SharedStringsStore, DamagedEntryFailsTheLoadHoweverItsXmlEnds) {
    // A sound table, one whose XML breaks off at a wrong end tag, and one that would by itself
    // give an encoding error. All three must report the damaged entry, so that failure takes
    // precedence over the other two.
    const std::vector<std::string> tables = {
        sst("<si><t>one</t></si><si><t>two</t></si>"),
        sst("<si><t>one</t></si><si><t>two</b></si><si><t>three</t></si>"),
        sst("<si><t>one</t></si><si><t>t\xFFwo</t></si>"),
    };
    struct Store {
        Mode mode;
        uint64_t memoryItemLimit;
    };
    // With a limit of 1, the AUTO store moves to the file at its second item, which adds the case
    // of a file that was begun during the load.
    const std::vector<Store> stores = {{Mode::IN_MEMORY, SharedStringsStore::kMemoryItemLimit},
                                       {Mode::EXTERNAL, SharedStringsStore::kMemoryItemLimit},
                                       {Mode::AUTO, 1}};
    for (const std::string& table : tables) {
        for (const Store& kind : stores) {
            TempDirectory directory;
            std::vector<ZipFixtureEntry> entries = packageEntries(table);
            // The checksum does not match the content, and that can only be found out once the
            // entry's last byte has been read.
            entryNamed(entries, "xl/sharedStrings.xml").crc = 0x12345678;
            Package package(entries, ZipLimits());
            SharedStringsStore store(kind.mode, &StringsTempFile::defaultNameNumber,
                                     kind.memoryItemLimit);
            EXPECT_EQ(loadError(store, package.get()),
                      "Failed to read ZIP entry: xl/sharedStrings.xml")
                << table;
            EXPECT_FALSE(store.loaded());
            EXPECT_TRUE(directory.stringsFiles().empty()) << table;
        }
    }
}

// What a load in a child process saw: how far its peak resident set grew during the load, and
// the items read or the error.
struct ChildLoad {
    long peakGrowthKiB = -1;
    uint64_t count = 0;
    // A fixed array, so that the struct can be sent through the pipe as plain bytes; a std::string
    // would send a pointer that means nothing in the parent. Empty means that the load succeeded,
    // and a longer message is cut to 255 characters.
    char error[256] = {};
};

// Loads the table of the package at `path` in a child process, so that the peak resident set
// is the load's alone; `addressSpaceHeadroom`, when not 0, caps the child's address space that
// far above what it has mapped before the load.
ChildLoad loadInChild(const std::string& path, Mode mode, ZipLimits limits,
                      uint64_t addressSpaceHeadroom = 0) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        ChildLoad result;
        try {
            // Both this package and the store live inside the try block, so they are destroyed
            // before the child reports. The parent can therefore check for left-over temporary
            // files as soon as this function returns.
            OpcPackage package(limits);
            package.open(path);
            SharedStringsStore store(mode);
            if (addressSpaceHeadroom != 0) {
                // The first number in /proc/self/statm is the size of the mapped address space in
                // pages. The cap is that size plus the headroom, so it does not depend on how much
                // the test program has mapped already.
                unsigned long pages = 0;
                std::ifstream("/proc/self/statm") >> pages;
                const rlim_t cap = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                                   static_cast<rlim_t>(addressSpaceHeadroom);
                const rlimit limit{cap, cap};
                if (::setrlimit(RLIMIT_AS, &limit) != 0) throw std::runtime_error("setrlimit");
            }
            // ru_maxrss is a high-water mark, in KiB on Linux, and does not fall when memory is
            // freed. The difference is thus what the load added to the earlier peak, not all that
            // it allocated.
            rusage before{};
            ::getrusage(RUSAGE_SELF, &before);
            store.load(package);
            rusage after{};
            ::getrusage(RUSAGE_SELF, &after);
            result.peakGrowthKiB = after.ru_maxrss - before.ru_maxrss;
            result.count = store.count();
        } catch (const std::exception& error) {
            // Catches every standard exception, so a failed allocation under the address space cap
            // reaches the parent as a message and not as a crash.
            std::snprintf(result.error, sizeof result.error, "%s", error.what());
        }
        // The struct is small enough for the pipe's buffer, so the write does not wait for the
        // parent. _exit skips the exit handlers and the buffered output that the child inherited,
        // which would otherwise run or be printed a second time.
        const bool written = ::write(fds[1], &result, sizeof result) == sizeof result;
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now. If the child dies without writing, the read
    // therefore reports the end of the pipe instead of waiting without end.
    ChildLoad result;
    const bool complete = ::read(fds[0], &result, sizeof result) == sizeof result;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A short read, a signal or a non-zero exit means that there is no result to judge, so this
    // throws rather than return the initial values as if they were measured.
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the child process failed");
    return result;
}

// The part is never held whole: a file-backed load of 48 MiB of text grows the process by far
// less than the part, while the same table in memory grows it by the text (which shows that
// the measure sees what a load holds).
TEST(SharedStringsStore, ExternalModeNeverHoldsThePartInMemory) {
    TempDirectory directory;
    // 49152 items with 1 KiB of text each make 48 MiB, and for the same reason the number of items
    // is also the size of the text in KiB.
    const uint64_t items = uint64_t{48} * 1024;
    const long textKiB = static_cast<long>(items);  // 1 KiB each
    Package package(packageEntries(sst(repeat("<si><t>" + repeat("x", 1024) + "</t></si>", items))),
                    ZipLimits());

    const ChildLoad inMemory = loadInChild(package.path(), Mode::IN_MEMORY, ZipLimits());
    ASSERT_STREQ(inMemory.error, "");
    ASSERT_EQ(inMemory.count, items);
    // The lower bound is 44236 KiB. Without this half of the test, the small figure for the
    // external load could also come from a measurement that sees nothing.
    EXPECT_GE(inMemory.peakGrowthKiB, textKiB * 9 / 10);

    const ChildLoad external = loadInChild(package.path(), Mode::EXTERNAL, ZipLimits());
    ASSERT_STREQ(external.error, "");
    ASSERT_EQ(external.count, items);
    // The bound is 12288 KiB, a quarter of the text: enough room for buffers and an index of the
    // items, but not for the part itself.
    EXPECT_LT(external.peakGrowthKiB, textKiB / 4);
    EXPECT_TRUE(directory.stringsFiles().empty());
}

// A part may declare up to the entry-size limit whatever it holds: the store reserves no more
// than a cap from that claim, so a part that claims 1 GiB and holds a few bytes fails as the
// damaged entry it is, under an address space that could not hold the claim.
TEST(SharedStringsStore, DeclaredSizeIsReservedOnlyUpToACap) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory leaves no address space to cap";
#endif
    TempDirectory directory;
    const uint64_t claimed = uint64_t{1} << 30;
    std::vector<ZipFixtureEntry> entries = packageEntries(sst("<si><t>a</t></si>"));
    // Changes only the size that the zip states for the entry; the content is still one short
    // item.
    entryNamed(entries, "xl/sharedStrings.xml").declaredSize = claimed;
    // Set from the claimed size so that the entry is admitted and the load gets as far as reading
    // it.
    const ZipLimits limits{10000, claimed, 2 * claimed};
    Package package(entries, limits);
    for (const Mode mode : {Mode::AUTO, Mode::IN_MEMORY, Mode::EXTERNAL}) {
        // A headroom of 384 MiB is well below the claimed 1 GiB. A store that reserved the whole
        // claim would run out of address space, and the message would be that of the allocation
        // instead of the expected one.
        const ChildLoad load = loadInChild(package.path(), mode, limits, uint64_t{384} << 20);
        EXPECT_STREQ(load.error, "Failed to read ZIP entry: xl/sharedStrings.xml");
    }
    EXPECT_TRUE(directory.stringsFiles().empty());
}

TEST(SharedStringsStore, ExternalFileHoldsLengthPrefixedRecordsAndIsRemoved) {
    TempDirectory directory;
    Package package(sst("<si><t>ab</t></si><si/><si><t>€</t></si>"));
    // Held by pointer so that the test can destroy the store at a chosen moment and look at the
    // directory afterwards.
    auto store = std::make_unique<SharedStringsStore>(Mode::EXTERNAL);
    store->load(package.get());
    ASSERT_TRUE(store->external());

    const fs::path path = store->tempPath();
    EXPECT_EQ(path.parent_path(), directory.path());
    const std::string name = path.filename().string();
    ASSERT_EQ(name.rfind("plumtab_strings_", 0), 0u) << name;
    ASSERT_GT(name.size(), std::string("plumtab_strings_.tmp").size()) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    // The prefix has 16 characters and ".tmp" has 4, so what remains after taking off 20 is the
    // number. The size check above makes sure that it has at least one digit.
    const std::string number = name.substr(16, name.size() - 20);
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << name;

    struct stat info {};
    // lstat does not follow a link, so the path itself has to be a regular file, readable and
    // writable by its owner only.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A record is a four-byte length, lowest byte first, followed by the text: 02 00 00 00 and
    // "ab", then four zero bytes for the empty item, then 03 00 00 00 and the three bytes of the
    // euro sign. That is 6 + 4 + 7 = 17 bytes. The length is passed explicitly because the literal
    // would otherwise end at its first zero byte.
    EXPECT_EQ(fileBytes(path), std::string("\x02\0\0\0ab\0\0\0\0\x03\0\0\0\xE2\x82\xAC", 17));

    // Loading again starts a new file and removes the old one.
    store->load(package.get());
    EXPECT_EQ(directory.stringsFiles().size(), 1u);
    EXPECT_EQ(store->lookup(2), "€");

    // clear() returns the store to the state before a load, file included, and the same object can
    // then be loaded again.
    store->clear();
    EXPECT_TRUE(directory.stringsFiles().empty());
    EXPECT_FALSE(store->external());
    EXPECT_TRUE(store->tempPath().empty());
    EXPECT_FALSE(store->loaded());
    EXPECT_EQ(store->count(), 0u);
    EXPECT_FALSE(store->lookup(0).has_value());

    store->load(package.get());
    EXPECT_EQ(directory.stringsFiles().size(), 1u);
    store.reset();
    EXPECT_TRUE(directory.stringsFiles().empty());
}

TEST(SharedStringsStore, LiveStoresNeverShareAFile) {
    TempDirectory directory;
    Package package(sst("<si><t>a</t></si>"));

    SharedStringsStore first(Mode::EXTERNAL);
    SharedStringsStore second(Mode::EXTERNAL);
    first.load(package.get());
    second.load(package.get());
    EXPECT_NE(first.tempPath(), second.tempPath());

    // Even when both draw the same numbers, the second skips the name the first holds.
    auto sequence = [] { return [next = uint64_t{5}]() mutable { return next++; }; };
    // Calling sequence() gives each store its own counter, starting at 5. The third store takes 5;
    // the fourth also draws 5, finds that name in use and goes on to 6.
    SharedStringsStore third(Mode::EXTERNAL, sequence());
    SharedStringsStore fourth(Mode::EXTERNAL, sequence());
    third.load(package.get());
    fourth.load(package.get());
    EXPECT_EQ(fs::path(third.tempPath()).filename(), "plumtab_strings_5.tmp");
    EXPECT_EQ(fs::path(fourth.tempPath()).filename(), "plumtab_strings_6.tmp");
    EXPECT_EQ(third.lookup(0), "a");
    EXPECT_EQ(fourth.lookup(0), "a");
    // The four stores are all still alive, so there has to be one file for each.
    EXPECT_EQ(directory.stringsFiles().size(), 4u);
}

TEST(SharedStringsStore, PlantedSymlinkIsNeverFollowed) {
    TempDirectory directory;
    TempDirectory elsewhere;  // restores TMPDIR to `directory` when it goes first
    ::setenv("TMPDIR", directory.path().c_str(), 1);
    const fs::path target = elsewhere.path() / "precious.txt";
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // the store runs.
    std::ofstream(target) << "precious";
    fs::create_symlink(target, directory.path() / "plumtab_strings_1.tmp");
    Package package(sst("<si><t>written</t></si>"));

    // The first number drawn is 1, whose name the link occupies, so the store has to move on to 2
    // without opening what the link points to.
    SharedStringsStore store(Mode::EXTERNAL, [next = uint64_t{1}]() mutable { return next++; });
    store.load(package.get());
    EXPECT_EQ(fs::path(store.tempPath()).filename(), "plumtab_strings_2.tmp");
    EXPECT_EQ(store.lookup(0), "written");

    // Every name taken: the store gives up rather than reuse one.
    SharedStringsStore blocked(Mode::EXTERNAL, [] { return uint64_t{1}; });
    // The source offers the same taken name for ever, so the number of attempts has to be bounded
    // for this load to end at all.
    EXPECT_EQ(loadError(blocked, package.get()), kCreateError);
    EXPECT_FALSE(blocked.loaded());

    // The failed store may not clean up either: the link was not its own file, so both the link
    // and its target have to be as before.
    EXPECT_EQ(fileBytes(target), "precious");
    EXPECT_TRUE(fs::is_symlink(directory.path() / "plumtab_strings_1.tmp"));
}

TEST(SharedStringsStore, UnwritableTemporaryDirectoryFailsExternalLoadOnly) {
    TempDirectory directory;
    Package package(sst("<si><t>a</t></si>"));
    ::chmod(directory.path().c_str(), 0500);
    // Root may write whatever the mode bits say, so the directory would not refuse the file and
    // the test would prove nothing. The fixture's destructor gives the permission back in this
    // case too.
    if (::access(directory.path().c_str(), W_OK) == 0)
        GTEST_SKIP() << "permissions do not bind this user (root)";

    SharedStringsStore external(Mode::EXTERNAL);
    EXPECT_EQ(loadError(external, package.get()), kCreateError);
    EXPECT_FALSE(external.loaded());

    // A store in memory needs no temporary file, so the same directory must not hinder it.
    SharedStringsStore inMemory(Mode::IN_MEMORY);
    inMemory.load(package.get());
    EXPECT_EQ(inMemory.lookup(0), "a");
}

TEST(SharedStringsStore, DirectoryWhereNoFileCanBeCreatedFailsExternalLoad) {
    // /proc refuses new files even to root.
    TempDirectory restore;
    // Written before TMPDIR changes, so the fixture's own zip cannot be affected by it. The
    // directory object above serves only to put TMPDIR back when the test ends.
    Package package(sst("<si><t>a</t></si>"));
    ::setenv("TMPDIR", "/proc", 1);
    SharedStringsStore external(Mode::EXTERNAL);
    EXPECT_EQ(loadError(external, package.get()), kCreateError);
    EXPECT_FALSE(external.loaded());
    EXPECT_TRUE(external.tempPath().empty());
}

TEST(SharedStringsStore, FailedWriteFailsTheLoadAndRemovesTheFile) {
    TempDirectory directory;
    struct Case {
        const char* label;
        std::string items;
    };
    // A small table fails at the final flush, a large one while the items are stored.
    const std::vector<Case> cases = {
        {"small", "<si><t>abc</t></si>"},
        {"large", repeat("<si><t>" + repeat("x", 30000) + "</t></si>", 100)},
    };
    for (const Case& c : cases) {
        Package package(sst(c.items));
        SharedStringsStore store(Mode::EXTERNAL);

        rlimit previous{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit tiny = previous;
        // Below the size of even the small table's only record, so both cases have to run into the
        // limit.
        tiny.rlim_cur = 2;
        auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        const std::string error = loadError(store, package.get());
        ::setrlimit(RLIMIT_FSIZE, &previous);
        ::signal(SIGXFSZ, previousHandler);

        EXPECT_EQ(error, kWriteError) << c.label;
        EXPECT_FALSE(store.loaded()) << c.label;
        EXPECT_FALSE(store.external()) << c.label;
        EXPECT_TRUE(directory.stringsFiles().empty()) << c.label;
    }
}

// An entity bomb fails the load with a message that names it, in both storage modes, and no
// temporary file stays behind.
TEST(SharedStringsStore, EntityBombFailsTheLoad) {
    std::string doctype = "<!DOCTYPE sst [<!ENTITY lol0 \"lollollollollollollollollollol\">";
    for (int level = 1; level <= 9; ++level) {
        doctype += "<!ENTITY lol" + std::to_string(level) + " \"" +
                   repeat("&lol" + std::to_string(level - 1) + ";", 10) + "\">";
    }
    doctype += "]>";
    // Readable items stand on both sides of the bomb. Unlike an ordinary fault in the XML, which
    // keeps the earlier items, this one has to fail the whole load.
    const std::string bomb =
        doctype + sst("<si><t>before</t></si><si><t>&lol9;</t></si><si><t>after</t></si>");
    // Many small expansions add up past the limit too.
    std::string wide = "<!DOCTYPE sst [<!ENTITY a0 \"aaaaaaaaa\">";
    // Four references a level make &a5; 4^5 = 1024 copies of a0. No single expansion is large, but
    // 20000 of them come to 20480000 copies, so the limit has to apply to the sum.
    for (int level = 1; level <= 5; ++level) {
        wide += "<!ENTITY a" + std::to_string(level) + " \"" +
                repeat("&a" + std::to_string(level - 1) + ";", 4) + "\">";
    }
    wide += "]>" + sst("<si><t>test123" + repeat("&a5;", 20000) + "</t></si>");

    for (const std::string& xml : {bomb, wide}) {
        for (const Mode mode : {Mode::IN_MEMORY, Mode::EXTERNAL}) {
            TempDirectory directory;
            Package package(xml);
            SharedStringsStore store(mode);
            EXPECT_EQ(loadError(store, package.get()),
                      "Entity expansion refused (an entity bomb) in shared strings part: "
                      "xl/sharedStrings.xml");
            EXPECT_FALSE(store.loaded());
            EXPECT_TRUE(directory.stringsFiles().empty());
        }
    }
}

// What a damaged table keeps: a character XML forbids is dropped and an undefined entity gives
// nothing, and reading goes on; any other fault ends the table, keeping what was read before it
// (the item it cuts with its text so far); bytes that cannot be decoded fail the load, naming the
// part.
TEST(SharedStringsStore, DamagedTablesFollowOneRule) {
    struct Case {
        std::string items;
        std::vector<std::string> strings;  // when the load succeeds
        std::string error;                 // when it fails
    };
    // The first literal is split because "\x01b" would be read as the single character 0x1B. A
    // wrong end tag ends the table but keeps "two"; an undeclared prefix ends it before any text,
    // so that item stays as an empty string. The byte FF cannot occur in UTF-8, and C3 must be
    // followed by a continuation byte, which "<" is not.
    const std::vector<Case> cases = {
        {"<si><t>a\x01"
         "b</t></si><si><t>next</t></si>",
         {"ab", "next"},
         ""},
        {"<si><t>a&nope;b</t></si><si><t>next</t></si>", {"ab", "next"}, ""},
        {"<si><t>one</t></si><si><t>two</b></si><si><t>three</t></si>", {"one", "two"}, ""},
        {"<si><t>one</t></si><si><p:t>two</p:t></si><si><t>three</t></si>", {"one", ""}, ""},
        {"<si><t>one</t></si><si><t>t\xFFwo</t></si><si><t>three</t></si>",
         {},
         "Encoding error in part: xl/sharedStrings.xml"},
        {"<si><t>one</t></si><si><t>two\xC3</t></si>",
         {},
         "Encoding error in part: xl/sharedStrings.xml"},
    };
    for (const Case& c : cases) {
        for (const Mode mode : {Mode::IN_MEMORY, Mode::EXTERNAL}) {
            Package package(sst(c.items));
            SharedStringsStore store(mode);
            const std::string error = loadError(store, package.get());
            // When an error is expected there are no strings to compare, so the loop goes on with
            // the next mode.
            if (!c.error.empty()) {
                EXPECT_EQ(error, c.error) << c.items;
                EXPECT_FALSE(store.loaded());
                continue;
            }
            ASSERT_EQ(error, "<loaded>") << c.items;
            std::vector<std::string> strings;
            // Dereferences the lookup directly, relying on every index below count() having a
            // string.
            for (uint64_t i = 0; i < store.count(); ++i) strings.push_back(*store.lookup(i));
            EXPECT_EQ(strings, c.strings) << c.items;
        }
    }
}

// Entities that stay within bounds are still expanded.
TEST(SharedStringsStore, SmallInternalEntitiesExpand) {
    // The counterpart of the bomb tests: a refusal of every document that declares entities would
    // pass those and fail here.
    const std::string xml = "<!DOCTYPE sst [<!ENTITY co \"Company\">]>" +
                            sst("<si><t>&co; Ltd</t></si><si><t>next</t></si>");
    Package package(xml);
    SharedStringsStore store(Mode::IN_MEMORY);
    store.load(package.get());
    EXPECT_EQ(store.lookup(0), std::optional<std::string>("Company Ltd"));
    EXPECT_EQ(store.lookup(1), std::optional<std::string>("next"));
}

TEST(SharedStringsStore, ExternalEntityIsNeverRead) {
    TempDirectory directory;
    const fs::path secret = directory.path() / "secret.txt";
    std::ofstream(secret) << "TOP-SECRET-CONTENT";
    const std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE sst [<!ENTITY x SYSTEM \"file://" +
                            secret.string() + "\">]>" +
                            sst("<si><t>before &x; after</t></si><si><t>next</t></si>");
    for (const Mode mode : {Mode::IN_MEMORY, Mode::EXTERNAL}) {
        Package package(xml);
        SharedStringsStore store(mode);
        // Both outcomes are accepted, a refused load and a loaded table. What counts is that no
        // string holds the file's text.
        try {
            store.load(package.get());
        } catch (const XlsxError&) {
            continue;
        }
        for (uint64_t i = 0; i < store.count(); ++i) {
            const std::optional<std::string> text = store.lookup(i);
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(text->find("SECRET"), std::string::npos) << *text;
        }
        // If the table was kept, the text ahead of the reference has to be kept with it.
        if (store.count() > 0) {
            EXPECT_EQ(store.lookup(0)->substr(0, 6), "before");
        }
    }
}

// A table read on several threads is the table read on one, wherever its part is cut: each case
// puts a cut where a chunk's guess of its start is wrong.
struct TableLoad {
    std::vector<std::string> strings;
    std::string error;
    bool external = false;
};

TableLoad loadOn(const std::string& xml, unsigned jobs, std::size_t chunkSize,
                 uint64_t memoryItemLimit = SharedStringsStore::kMemoryItemLimit) {
    // Static, so that the many loads share three worker threads instead of starting new ones each
    // time, and so that the pool outlives every store using it.
    static ThreadPool pool(3);
    Package package(xml);
    SharedStringsStore store(Mode::AUTO, &StringsTempFile::defaultNameNumber, memoryItemLimit);
    // Has to come before the load, which reads the thread count and the chunk size. One job gives
    // the reference result that the others are compared with.
    store.setThreads(jobs, chunkSize, &pool);
    TableLoad load;
    load.error = loadError(store, package.get());
    // Also runs after a failed load, where an empty store leaves the list empty.
    for (uint64_t i = 0; i < store.count(); ++i) load.strings.push_back(*store.lookup(i));
    load.external = store.external();
    return load;
}

// The same load, while another thread looks every string up in order, then one past the end:
// `strings` holds what that thread found, `error` what the load threw, and `lookupError` what
// the lookups or the wait for the load threw.
struct LoadSeenMeanwhile : TableLoad {
    std::string lookupError;
    bool foundPastTheEnd = false;
    std::string fileBytes;  // the temporary file's records, once loaded
};

LoadSeenMeanwhile loadWhileLookingUp(
    const std::string& xml, unsigned jobs, std::size_t chunkSize,
    uint64_t memoryItemLimit = SharedStringsStore::kMemoryItemLimit) {
    static ThreadPool pool(3);
    Package package(xml);
    SharedStringsStore store(Mode::AUTO, &StringsTempFile::defaultNameNumber, memoryItemLimit);
    store.setThreads(jobs, chunkSize, &pool);
    // Switched on before the reader starts and before the load, since the reader may ask for an
    // item at once and then has to wait for it rather than be told that there is none.
    store.lookUpWhileLoading();
    LoadSeenMeanwhile seen;
    // The reader and the loading thread write to different fields of seen, so they need no lock.
    // The other fields and the results are read only after the join.
    std::thread reader([&] {
        try {
            // The number of items is not known yet, so the loop ends when a lookup finds nothing,
            // which must mean the end of the table and not an item still to come. A failing load
            // ends it with an exception instead.
            for (uint64_t i = 0;; ++i) {
                std::string text;
                if (!store.appendTo(i, text)) break;
                seen.strings.push_back(text);
            }
            store.awaitLoad();
            std::string text;
            // The loop has already missed at index size(), so this tries the one after it, now
            // with the load finished.
            seen.foundPastTheEnd = store.appendTo(seen.strings.size() + 1, text);
        } catch (const XlsxError& error) {
            seen.lookupError = error.what();
        }
    });
    // Runs on this thread. A load error comes back as text, so the join below is still reached;
    // destroying a thread that was not joined would end the program.
    seen.error = loadError(store, package.get());
    reader.join();
    seen.external = store.external();
    // Has to be read here, because the store removes its file when it goes out of scope on return.
    if (seen.external) seen.fileBytes = fileBytes(store.tempPath());
    return seen;
}

// Both ends are included. Multiples of three get two runs and no line break after them, the others
// a phonetic part and a line break: items(1, 3) reads as "s1", "s2" and "r3 3". The mix lets a cut
// fall inside runs, phonetic text and the space between items.
std::string items(int from, int to) {
    std::string xml;
    for (int i = from; i <= to; ++i) {
        const std::string n = std::to_string(i);
        xml += i % 3 == 0 ? "<si><r><rPr><b/></rPr><t>r" + n +
                                "</t></r><r><t xml:space=\"preserve\"> " + n + "</t></r></si>"
                          : "<si><t>s" + n + "</t><rPh><t>p</t></rPh></si>\n";
    }
    return xml;
}

struct TableCase {
    const char* name;
    std::string xml;
    // Left empty in most cases, which then check only that several threads agree with one.
    std::vector<std::string> oneThread;  // pinned, when the case's point is what one thread reads
    const char* error = "<loaded>";
};

std::vector<TableCase> tableCases() {
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    std::vector<TableCase> table;
    table.push_back({"PlainItems", sst(items(1, 40)), {}});
    // The comment holds what looks like a complete item. A chunk that starts inside the comment
    // sees "<si>" and may take it for a real one.
    table.push_back(
        {"CutInsideAComment", sst(items(1, 5) + "<!-- <si><t>no</t></si> -->" + items(6, 10)), {}});
    // Here the item-like markup is the text of the sixth item, so it has to come back as
    // characters and must not add an item.
    table.push_back(
        {"CutInsideCdata",
         sst(items(1, 5) + "<si><t><![CDATA[<si><t>x</t></si>]]></t></si>" + items(7, 10)),
         {}});
    table.push_back(
        {"CutInsideAnInstruction", sst(items(1, 5) + "<?keep <si> ?>" + items(6, 10)), {}});
    // Pinned, because comparing thread counts alone would also pass if all of them found nothing
    // under the prefix.
    table.push_back({"PrefixedItems",
                     "<x:sst xmlns:x=\"" + ns +
                         "\"><x:si><x:t>a</x:t></x:si><x:si><x:t>b</x:t></x:si><x:si><x:r><x:t>"
                         "c</x:t></x:r></x:si></x:sst>",
                     {"a", "b", "c"}});
    // The namespaces are declared on the items themselves, and one item changes the default
    // namespace, so an item cannot be judged by its tag name or by the root's declarations alone.
    table.push_back({"ItemsDeclareNamespaces",
                     sst(items(1, 3) +
                         "<si xmlns:q=\"urn:q\" q:a=\"1\"><t>q</t></si><si xmlns=\"urn:o\">"
                         "<t>other</t></si><y:si xmlns:y=\"" +
                         ns + "\"><y:t>y</y:t></y:si>" + items(4, 6)),
                     {}});
    // An si element below another element is not a direct child of the root, which a chunk
    // starting in front of it cannot tell from its own text.
    table.push_back({"ItemsDeeperDown",
                     sst(items(1, 3) + "<extLst><si><t>deep</t></si></extLst>" + items(4, 6)),
                     {}});
    // The fault ends the table, yet a later chunk may already have read items 9 to 12 without
    // trouble; those have to be discarded.
    table.push_back(
        {"MalformedInALaterItem", sst(items(1, 8) + "<si><t>bad</tt></si>" + items(9, 12)), {}});
    // The text stops inside the last item, with no end tags at all. The next case stops between
    // two items instead.
    table.push_back(
        {"CutOffInsideAnItem", "<sst xmlns=\"" + ns + "\">" + items(1, 6) + "<si><t>cut", {}});
    table.push_back({"CutOffAfterAnItem", "<sst xmlns=\"" + ns + "\">" + items(1, 6), {}});
    table.push_back({"ForbiddenCharactersDropped",
                     sst(items(1, 4) +
                         "<si><t>a&#1;b\x01"
                         "c&nope;d</t></si>" +
                         items(5, 8)),
                     {}});
    // C3 opens a two-byte sequence, but 28 is not a continuation byte.
    table.push_back({"BytesThatAreNotUtf8",
                     sst(items(1, 6) + "<si><t>\xC3\x28</t></si>" + items(7, 9)),
                     {},
                     "Encoding error in part: xl/sharedStrings.xml"});
    // The stray C3 stands directly before an item's start tag. A cut there would part it from the
    // byte that proves it wrong, and each side has to be judged as if they were still together.
    table.push_back({"SequenceEndsBeforeAnItem",
                     sst(items(1, 6) + "\xC3" + items(7, 9)),
                     {},
                     "Encoding error in part: xl/sharedStrings.xml"});
    table.push_back(
        {"ByteOrderMark", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n" + sst(items(1, 9)), {}});
    table.push_back({"NoItems", sst(""), {}});
    table.push_back({"EmptyRoot", "<sst xmlns=\"" + ns + "\"/>", {}});
    // The entity is declared ahead of the root, so a chunk further on does not contain the
    // declaration it needs for &e;.
    table.push_back({"DocumentTypeDeclaration",
                     "<!DOCTYPE sst [<!ENTITY e \"ee\">]>" +
                         sst(items(1, 4) + "<si><t>&e;</t></si>" + items(5, 6)),
                     {}});
    // The root has already ended, so the item-like markup after it must not be added to the table,
    // though a chunk that starts there sees nothing unusual.
    table.push_back({"MarkupAfterTheRoot", sst(items(1, 6)) + "<si><t>after</t></si>", {}});
    return table;
}

class TableOnSeveralThreads : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableOnSeveralThreads, IsTheTableOfOneThread) {
    const TableCase& c = GetParam();
    const TableLoad one = loadOn(c.xml, 1, 1);
    EXPECT_EQ(one.error, c.error);
    if (!c.oneThread.empty()) {
        EXPECT_EQ(one.strings, c.oneThread);
    }
    for (const unsigned jobs : {2u, 3u}) {
        // From cuts at nearly every byte to chunks longer than many of these tables, so the
        // guessed starts fall in many different places of the same text.
        for (const std::size_t chunk : {1u, 5u, 40u, 200u, 1000u}) {
            const TableLoad many = loadOn(c.xml, jobs, chunk);
            const std::string where =
                "jobs " + std::to_string(jobs) + ", chunk " + std::to_string(chunk);
            EXPECT_EQ(many.strings, one.strings) << where;
            EXPECT_EQ(many.error, one.error) << where;

            // Looked up while it loads, a string is the one the table ends up with; the
            // lookups of a table that fails stop with the load's end.
            const LoadSeenMeanwhile meanwhile = loadWhileLookingUp(c.xml, jobs, chunk);
            EXPECT_EQ(meanwhile.error, one.error) << where;
            EXPECT_FALSE(meanwhile.foundPastTheEnd) << where;
            if (one.error == "<loaded>") {
                EXPECT_EQ(meanwhile.strings, one.strings) << where;
                EXPECT_EQ(meanwhile.lookupError, "") << where;
            } else {
                // What the reader got before the failure must be a prefix of the reference
                // strings. Where the failed reference store counts no items, this means that the
                // reader may not have been given any string either.
                ASSERT_LE(meanwhile.strings.size(), one.strings.size()) << where;
                EXPECT_TRUE(std::equal(meanwhile.strings.begin(), meanwhile.strings.end(),
                                       one.strings.begin()))
                    << where;
                // The reader gets this general message, while the loading thread gets the one that
                // names the cause.
                EXPECT_EQ(meanwhile.lookupError, "Shared strings table could not be read") << where;
            }
        }
    }
}

// The case names become test names, so they have to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cuts, TableOnSeveralThreads, ::testing::ValuesIn(tableCases()),
                         [](const ::testing::TestParamInfo<TableCase>& c) { return c.param.name; });

TEST(SharedStringsStore, TableOnSeveralThreadsMovesToTheFileAtTheSameItem) {
    TempDirectory directory;
    const std::string xml = sst(items(1, 300));
    // Of the 300 items, the first 100 fit the limit and item 101 starts the move.
    const TableLoad one = loadOn(xml, 1, 1, 100);
    ASSERT_EQ(one.strings.size(), 300u);
    EXPECT_TRUE(one.external);
    // The strings are built from the item's own number, so this table holds exactly the texts that
    // follow the first hundred in the table above, and its file serves as the reference for their
    // records.
    Package later(sst(items(101, 300)));
    SharedStringsStore external(Mode::EXTERNAL);
    external.load(later.get());
    const std::string laterRecords = fileBytes(external.tempPath());
    for (const std::size_t chunk : {64u, 4096u}) {
        const TableLoad many = loadOn(xml, 2, chunk, 100);
        EXPECT_TRUE(many.external) << chunk;
        EXPECT_EQ(many.strings, one.strings) << chunk;
        EXPECT_EQ(many.error, "<loaded>") << chunk;
        // Strings before the move are read from memory, the others from the file, which holds
        // only those.
        const LoadSeenMeanwhile meanwhile = loadWhileLookingUp(xml, 2, chunk, 100);
        EXPECT_TRUE(meanwhile.external) << chunk;
        EXPECT_EQ(meanwhile.strings, one.strings) << chunk;
        EXPECT_EQ(meanwhile.error, "<loaded>") << chunk;
        // Unlike the move in an ordinary load, which also writes the earlier items to the file, a
        // load with lookups under way leaves the first 100 where a reader may be using them. The
        // file therefore starts with item 101.
        EXPECT_EQ(meanwhile.fileBytes, laterRecords) << chunk;
    }
}

}  // namespace
}  // namespace quernix::core
