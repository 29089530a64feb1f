/*
 * Builds small archives with chosen faults or lying headers, opens them through ZipReader and
 * compares results and exact error texts, so a reworded message fails here. The checks come in
 * stages: entry count, declared total and container format are judged by open(), names, encryption
 * and entry sizes by the listing or a read, real lengths and checksums only once the data has been
 * read. The later tests reach archives through an ArchiveSource over memory, a descriptor or a
 * spool, and expect the contents and errors that a path gives. Fixtures live in TempFile objects,
 * which stay in scope while a reader uses their path.
 */
#include "core/package/zip_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "core/package/archive_spool.h"
#include "core/util/xlsx_error.h"
#include "support/zip_fixture.h"

namespace quernix::core {
namespace {

using quernix::test::buildZip;
using quernix::test::TempFile;
using quernix::test::ZipFixtureEntry;

// Turns a failure into its text, so one EXPECT_EQ checks both that the action threw and what it
// said. An action that succeeds yields the marker string, which matches no expected message. Only
// XlsxError is caught: another exception type passes through and fails the test.
template <typename Action>
std::string errorOf(Action action) {
    try {
        action();
    } catch (const XlsxError& error) {
        return error.what();
    }
    return "<no XlsxError>";
}

// Empty stored entries named e0, e1 and so on keep an archive of 10001 entries small; only their
// number matters to the limit.
std::vector<ZipFixtureEntry> manyEntries(std::size_t count) {
    std::vector<ZipFixtureEntry> entries;
    for (std::size_t i = 0; i < count; ++i) entries.push_back({"e" + std::to_string(i), "", false});
    return entries;
}

// Keeps the listing's order, so comparisons against a vector of names check the order of entries
// as well as the names.
std::vector<std::string> namesOf(const std::vector<ZipEntryInfo>& entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& entry : entries) names.push_back(entry.name);
    return names;
}

TEST(ZipReaderLimits, EntryCountIsInclusive) {
    TempFile atLimit(buildZip(manyEntries(10000)));
    ZipReader reader;
    reader.open(atLimit.path());
    EXPECT_EQ(reader.listEntries().size(), 10000u);

    // One entry more than the accepted 10000 fails already in open(), before a listing is asked
    // for.
    TempFile pastLimit(buildZip(manyEntries(10001)));
    ZipReader other;
    EXPECT_EQ(errorOf([&] { other.open(pastLimit.path()); }), "ZIP file contains too many entries");
    // A refused archive must not leave the reader half open.
    EXPECT_FALSE(other.isOpen());
}

TEST(ZipReaderLimits, DeclaredTotalIsInclusive) {
    // Each entry holds one byte but declares 2147483648, so the limit is tested on declared sizes
    // without writing that much data. Eight of them declare 8 * 2147483648 = 17179869184 bytes,
    // which is still accepted.
    std::vector<ZipFixtureEntry> entries;
    entries.reserve(8);
    for (int i = 0; i < 8; ++i)
        entries.push_back({"part" + std::to_string(i), "x", false, 2147483648ULL});
    TempFile atLimit(buildZip(entries));
    ZipReader reader;
    reader.open(atLimit.path());
    EXPECT_TRUE(reader.isOpen());

    // A single declared byte takes the sum to 17179869185 and past the limit. No entry is too
    // large by itself, so the message is the one about the total.
    entries.push_back({"one-more", "x", false, 1});
    TempFile pastLimit(buildZip(entries));
    ZipReader other;
    EXPECT_EQ(errorOf([&] { other.open(pastLimit.path()); }),
              "ZIP file total uncompressed size exceeds limit");
}

TEST(ZipReaderLimits, OversizedEntryFailsTheListingEvenWhenNeverRead) {
    // Below the default, which no entry can pass without zip64 sizes.
    const ZipLimits limits{10000, 268435456ULL, 2147483648ULL};
    // The three limits are entry count, size of one entry and total size. Here big.bin declares
    // exactly the 268435456 allowed for one entry, so the listing goes through.
    TempFile atLimit(buildZip({{"big.bin", "x", false, 268435456ULL}, {"a.xml", "<a/>"}}));
    ZipReader reader(limits);
    reader.open(atLimit.path());
    EXPECT_EQ(namesOf(reader.listEntries()), (std::vector<std::string>{"big.bin", "a.xml"}));

    TempFile pastLimit(buildZip({{"a.xml", "<a/>"}, {"big.bin", "x", false, 268435457ULL}}));
    ZipReader other(limits);
    // The size of a single entry is not judged by open(), which succeeds here; the total of
    // 268435461 declared bytes is also far below its own limit.
    other.open(pastLimit.path());
    EXPECT_EQ(errorOf([&] { other.listEntries(); }), "ZIP entry exceeds size limit: big.bin");
    // Asking for the harmless a.xml fails too, although it comes first in the archive: hasEntry()
    // needs the whole listing, and one oversized entry spoils that.
    EXPECT_EQ(errorOf([&] { other.hasEntry("a.xml"); }), "ZIP entry exceeds size limit: big.bin");
    EXPECT_EQ(errorOf([&] { other.readEntry("big.bin"); }),
              "ZIP entry exceeds size limit: big.bin");
}

TEST(ZipReaderLimits, WholeReadsAreHeldTo256MiBWhateverTheEntryLimit) {
    TempFile file(buildZip({{"big.xml", "x", false, kMaxWholeEntrySize + 1}}));
    ZipReader reader;
    reader.open(file.path());
    // The default limit for one entry is higher than the limit for whole reads, so an entry one
    // byte past the latter is still listed.
    EXPECT_EQ(namesOf(reader.listEntries()), (std::vector<std::string>{"big.xml"}));
    EXPECT_EQ(errorOf([&] { reader.readEntry("big.xml"); }),
              "ZIP entry exceeds size limit: big.xml");
    // Streamed, the entry is read, and found shorter than it said.
    EXPECT_EQ(errorOf([&] {
                  reader.streamEntry("big.xml", [](const char*, std::size_t) { return true; });
              }),
              "Failed to read ZIP entry: big.xml");
}

TEST(ZipReaderLimits, CustomLimitsApply) {
    TempFile file(buildZip({{"a", "12345"}, {"b", "12345"}}));
    // Two entries against a limit of one: the count is checked in open().
    ZipReader tight(ZipLimits{1, 100, 100});
    EXPECT_EQ(errorOf([&] { tight.open(file.path()); }), "ZIP file contains too many entries");
    // Both entries have five bytes against a limit of four, while their total of ten stays under
    // 100. So open() succeeds and the read is what fails.
    ZipReader small(ZipLimits{10, 4, 100});
    small.open(file.path());
    EXPECT_EQ(errorOf([&] { small.readEntry("a"); }), "ZIP entry exceeds size limit: a");
}

TEST(ZipReaderEntries, EncryptedEntryIsRefused) {
    // The last field, 1, sets the flag bit that marks a ZIP entry as encrypted. The data itself is
    // not encrypted: the flag alone decides.
    TempFile file(buildZip({{"a.xml", "<a/>"}, {"secret.xml", "zzz", false, std::nullopt, 1}}));
    ZipReader reader;
    reader.open(file.path());
    // One encrypted entry fails the whole listing, even with a readable entry before it, and the
    // message names the culprit.
    EXPECT_EQ(errorOf([&] { reader.listEntries(); }),
              "Encrypted ZIP entries are not supported: secret.xml");
    EXPECT_EQ(errorOf([&] { reader.readEntry("secret.xml"); }),
              "Encrypted ZIP entries are not supported: secret.xml");
}

TEST(ZipReaderEntries, NamesAreNormalisedAndUnsafeOnesSkipped) {
    // Names with a ".." component, an embedded NUL or more than 1024 characters are left out of
    // the listing. Backslashes become slashes and leading slashes are dropped; a drive prefix and
    // a directory's trailing slash stay. The NUL name needs its explicit length of 8, or the
    // string would end after "nul".
    TempFile file(buildZip({{"..\\evil.xml", "1"},
                            {"a/../b", "2"},
                            {"xl\\workbook.xml", "3"},
                            {"//xl/a.xml", "4"},
                            {std::string("nul\0name", 8), "5"},
                            {std::string(1025, 'n'), "6"},
                            {"C:/drive.xml", "7"},
                            {"dir/", ""}}));
    ZipReader reader;
    reader.open(file.path());
    EXPECT_EQ(namesOf(reader.listEntries()),
              (std::vector<std::string>{"xl/workbook.xml", "xl/a.xml", "C:/drive.xml", "dir/"}));
    // The listing passes over such names silently, but asking for one by name is an error of its
    // own, distinct from "not found", whether or not the archive holds it.
    EXPECT_EQ(errorOf([&] { reader.readEntry("a/../b"); }), "Suspicious path rejected: a/../b");
    EXPECT_EQ(errorOf([&] { reader.readEntry("/xl/a.xml"); }),
              "Suspicious path rejected: /xl/a.xml");
    const std::string longName(1025, 'n');
    EXPECT_EQ(errorOf([&] { reader.readEntry(longName); }),
              "Suspicious path rejected: " + longName);
    // At exactly 1024 characters the name passes the path check and gets as far as the lookup,
    // which finds nothing.
    const std::string limitName(1024, 'n');
    EXPECT_EQ(errorOf([&] { reader.readEntry(limitName); }), "ZIP entry not found: " + limitName);
    // The lookup compares with the stored name, which still has its leading slashes.
    EXPECT_EQ(errorOf([&] { reader.readEntry("xl/a.xml"); }), "ZIP entry not found: xl/a.xml");
    // A stored backslash does not hinder the lookup as a leading slash does: "xl\workbook.xml" is
    // found under its normalised name.
    EXPECT_EQ(reader.readEntry("xl/workbook.xml"), "3");
}

TEST(ZipReaderEntries, LookupIgnoresCaseAndSeparatorsButHasEntryDoesNot) {
    TempFile file(buildZip({{"xl/workbook.xml", "first"}, {"XL/Workbook.xml", "second"}}));
    ZipReader reader;
    reader.open(file.path());
    // Both entries match when case is ignored; the one that comes first in the archive wins.
    EXPECT_EQ(reader.readEntry("XL/WORKBOOK.XML"), "first");
    EXPECT_EQ(reader.readEntry("xl\\workbook.xml"), "first");
    EXPECT_TRUE(reader.hasEntry("xl/workbook.xml"));
    // hasEntry() compares exactly with the listed names, so it can deny a name that readEntry()
    // would accept. Callers must not treat it as a precondition for reading.
    EXPECT_FALSE(reader.hasEntry("XL/WORKBOOK.XML"));
}

TEST(ZipReaderEntries, EmptyArchiveAndEmptyEntry) {
    // An archive without entries is valid: it opens and lists nothing instead of failing.
    TempFile empty(buildZip({}));
    ZipReader reader;
    reader.open(empty.path());
    EXPECT_TRUE(reader.listEntries().empty());

    // The same empty content once deflated and once stored. A read that yields no bytes must count
    // as success in both methods.
    TempFile withEmptyEntry(buildZip({{"empty.xml", ""}, {"stored.xml", "", false}}));
    ZipReader other;
    other.open(withEmptyEntry.path());
    EXPECT_EQ(other.readEntry("empty.xml"), "");
    EXPECT_EQ(other.readEntry("stored.xml"), "");
}

TEST(ZipReaderEntries, ReadsLargeDeflatedContentWhole) {
    std::string content;
    // Gives about 3.3 MB, 11 bytes of markup plus the digits for each row, so the result has to be
    // put together from many pieces of deflated input.
    for (int i = 0; i < 200000; ++i) content += "<row r=\"" + std::to_string(i) + "\"/>";
    TempFile file(buildZip({{"xl/worksheets/sheet1.xml", content}}));
    ZipReader reader;
    reader.open(file.path());
    EXPECT_EQ(reader.readEntry("xl/worksheets/sheet1.xml"), content);
}

TEST(ZipReaderEntries, LyingSizesAndChecksumsFail) {
    const std::string content(100000, 'a');
    // The content is 100000 bytes in all three archives. The first declares 1000, the second
    // 200000, and the third has the right size with a wrong checksum. The reader must notice data
    // beyond the declared size, data short of it, and data of the right length that is not what
    // was promised.
    TempFile tooSmall(buildZip({{"a.xml", content, true, 1000}}));
    TempFile tooLarge(buildZip({{"a.xml", content, true, 200000}}));
    TempFile badCrc(buildZip({{"a.xml", content, true, std::nullopt, 0, 12345u}}));
    for (const TempFile* file : {&tooSmall, &tooLarge, &badCrc}) {
        ZipReader reader;
        reader.open(file->path());
        EXPECT_EQ(errorOf([&] { reader.readEntry("a.xml"); }), "Failed to read ZIP entry: a.xml");
    }
}

TEST(ZipReaderOpen, MissingAndNonZipFiles) {
    ZipReader reader;
    // A missing file gets its own message, apart from a file that exists but is no archive. The
    // same reader is used again below, so a failed open() must not prevent another.
    EXPECT_EQ(errorOf([&] { reader.open("/nonexistent/book.xlsx"); }),
              "ZIP file does not exist: /nonexistent/book.xlsx");
    TempFile text("this is not a zip archive");
    EXPECT_EQ(errorOf([&] { reader.open(text.path()); }),
              "Failed to open ZIP file: " + text.path());
}

// Password-protected workbooks and legacy .xls files are OLE2 compound documents: the message
// says so, since "not a ZIP file" alone sends the user looking for a damaged download.
TEST(ZipReaderOpen, CompoundDocumentIsNamedInTheMessage) {
    const std::string signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    ZipReader reader;
    // The zero bytes after the signature are no valid compound document: the first eight bytes
    // alone bring the longer message.
    TempFile encrypted(signature + std::string(4096, '\0'));
    EXPECT_EQ(errorOf([&] { reader.open(encrypted.path()); }),
              "Failed to open ZIP file: " + encrypted.path() +
                  " (the file is an OLE2 compound document: a password-protected workbook or a "
                  "legacy .xls file)");
    // The signature must be whole and at the start.
    for (const std::string& bytes : {signature.substr(0, 7), "PK" + signature + "PK"}) {
        TempFile other(bytes);
        EXPECT_EQ(errorOf([&] { reader.open(other.path()); }),
                  "Failed to open ZIP file: " + other.path());
    }
}

TEST(ZipReaderOpen, OperationsNeedAnOpenArchive) {
    ZipReader reader;
    EXPECT_EQ(errorOf([&] { reader.listEntries(); }), "ZIP file is not open");
    EXPECT_EQ(errorOf([&] { reader.readEntry("a"); }), "ZIP file is not open");
    EXPECT_EQ(errorOf([&] { reader.hasEntry("a"); }), "ZIP file is not open");
    TempFile file(buildZip({{"a", "1"}}));
    reader.open(file.path());
    reader.close();
    // Closing twice is allowed, and afterwards the reader answers as one that was never opened.
    reader.close();
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(errorOf([&] { reader.readEntry("a"); }), "ZIP file is not open");
}

// --- archives reached by an ArchiveSource: memory, a descriptor, a spool ---------------------

// Content that takes minizip's reads both through a cursor's window and past it.
std::string longContent() {
    std::string content;
    for (int i = 0; i < 40000; ++i) content += "<c r=\"A" + std::to_string(i) + "\"/>";
    return content;
}

// The order matters: tests refer to the sheet as entries[1] and to stored.bin as entries[2]. The
// set covers short and long deflated data, stored data and an empty entry.
std::vector<ZipFixtureEntry> mixedEntries() {
    return {{"a.xml", "<a/>"},
            {"xl/worksheets/sheet1.xml", longContent()},
            {"stored.bin", std::string(100000, 's'), false},
            {"empty.xml", ""}};
}

// A file holding `bytes` after `prefix`, open for reading; the source starts past the prefix.
struct OpenFile {
    OpenFile(const std::string& prefix, const std::string& bytes)
        : file(prefix + bytes), fd(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC)) {}
    // The prefix must be the one given to the constructor. Only its length is used, as the offset
    // at which the archive begins.
    ArchiveSource source(const std::string& prefix) const {
        return ArchiveSource::fromDescriptor(fd.get(), prefix.size(), "<stream>");
    }
    // Declared before fd because members are initialised in this order: the constructor opens
    // file.path(), so the file has to exist first. Destruction runs the other way and closes the
    // descriptor before the file goes.
    TempFile file;
    FileDescriptor fd;
};

// Every way of reaching an archive's bytes without its path, each named "<stream>".
struct SourceKind {
    const char* kind;
    // The result has to work after the function returns, when the OpenFile or ArchiveSpool it was
    // made from is gone.
    std::function<std::shared_ptr<ArchiveSource>(const std::string& bytes)> make;
};

const std::vector<SourceKind>& sourceKinds() {
    static const std::vector<SourceKind> kinds = {
        {"memory",
         [](const std::string& bytes) {
             return std::make_shared<ArchiveSource>(ArchiveSource::fromMemory(bytes, "<stream>"));
         }},
        {"descriptor",
         [](const std::string& bytes) {
             OpenFile open("", bytes);
             return std::make_shared<ArchiveSource>(open.source(""));
         }},
        {"descriptor past a prefix",
         [](const std::string& bytes) {
             // Longer than any search for the end record: a source that ignored its offset
             // would not find it.
             const std::string prefix(100000, 'j');
             OpenFile open(prefix, bytes);
             return std::make_shared<ArchiveSource>(open.source(prefix));
         }},
        {"spool in a temporary file",
         [](const std::string& bytes) {
             // The spool holds up to 1000 bytes before it moves to a temporary file. Pieces of 777
             // make a longer archive cross that line in the middle of a piece: the first leaves
             // 777 bytes, the second would make 1554. For empty input the loop does not run, so
             // finish() is also tried on a spool that received nothing.
             ArchiveSpool spool(1000);
             for (std::size_t at = 0; at < bytes.size(); at += 777)
                 spool.append(bytes.data() + at, std::min<std::size_t>(777, bytes.size() - at));
             // Short inputs stay in memory, so this kind covers both forms of the spool, depending
             // on the test's bytes. Exactly 1000 bytes do not spill.
             EXPECT_EQ(spool.spilled(), bytes.size() > 1000);
             return std::make_shared<ArchiveSource>(spool.finish("<stream>"));
         }},
    };
    return kinds;
}

TEST(ZipReaderSource, EverySourceReadsWhatThePathReads) {
    const auto entries = mixedEntries();
    const std::string bytes = buildZip(entries);
    for (const SourceKind& kind : sourceKinds()) {
        SCOPED_TRACE(kind.kind);
        // The descriptor kinds' files are gone by now: only the duplicate keeps them.
        const auto source = kind.make(bytes);
        // The size counts the archive only: for the descriptor past a prefix, the 100000 bytes in
        // front are not included.
        EXPECT_EQ(source->size(), bytes.size());
        ZipReader reader;
        reader.open(*source);
        EXPECT_EQ(namesOf(reader.listEntries()),
                  (std::vector<std::string>{"a.xml", "xl/worksheets/sheet1.xml", "stored.bin",
                                            "empty.xml"}));
        for (const ZipFixtureEntry& entry : entries)
            EXPECT_EQ(reader.readEntry(entry.name), entry.content) << entry.name;
    }
}

// Bytes before the archive (a self-extracting stub, say) shift every entry: its data is read
// where the archive's own offsets put it, past them, whether the archive is reached by its path
// or by a source.
TEST(ZipReaderSource, EntriesAreReadPastBytesBeforeTheArchive) {
    const auto entries = mixedEntries();
    for (const std::size_t before : {std::size_t{1}, std::size_t{70000}}) {
        // Offsets inside the archive still count from its own start. With 70000 bytes in front,
        // the first entry, recorded at offset 0, really begins at byte 70000.
        const std::string bytes = std::string(before, 'x') + buildZip(entries);
        TempFile file(bytes);
        const ArchiveSource memory = ArchiveSource::fromMemory(bytes, "<stream>");
        for (const bool byPath : {true, false}) {
            SCOPED_TRACE(std::to_string(before) +
                         (byPath ? " bytes, by path" : " bytes, in memory"));
            ZipReader reader;
            if (byPath) {
                reader.open(file.path());
            } else {
                reader.open(memory);
            }
            for (const ZipFixtureEntry& entry : entries) {
                EXPECT_EQ(reader.readEntry(entry.name), entry.content) << entry.name;
                uint64_t observed = 0;
                std::string streamed;
                reader.streamEntry(
                    entry.name,
                    [&](const char* data, std::size_t size) {
                        streamed.append(data, size);
                        return true;
                    },
                    [&](std::size_t stored) { observed += stored; });
                EXPECT_EQ(streamed, entry.content) << entry.name;
                EXPECT_EQ(observed, reader.storedSize(entry.name)) << entry.name;
            }
        }
    }
}

// Sheets converted in parallel each open their own handle on one source: no handle may move
// another's position.
TEST(ZipReaderSource, HandlesOnOneSourceKeepTheirOwnPositions) {
    const auto entries = mixedEntries();
    const std::string bytes = buildZip(entries);
    for (const SourceKind& kind : sourceKinds()) {
        SCOPED_TRACE(kind.kind);
        const auto source = kind.make(bytes);
        // Interleaved on one thread: each piece of one entry is followed by reading another.
        ZipReader first;
        ZipReader second;
        first.open(*source);
        second.open(*source);
        std::string streamed;
        first.streamEntry("xl/worksheets/sheet1.xml", [&](const char* data, std::size_t size) {
            streamed.append(data, size);
            // Runs between two pieces of the sheet. If the handles shared a position, this read
            // would move it, and the next piece of the sheet would come from the wrong place.
            EXPECT_EQ(second.readEntry("a.xml"), "<a/>");
            return true;
        });
        EXPECT_EQ(streamed, entries[1].content);

        // On threads at once.
        std::vector<std::string> read(4);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < read.size(); ++i) {
            // The index is captured by value because the loop goes on changing it while the thread
            // runs. The vector has its full size beforehand, so each thread writes to an element
            // of its own and nothing is reallocated.
            threads.emplace_back([&, i] {
                ZipReader reader;
                reader.open(*source);
                read[i] = reader.readEntry(i % 2 == 0 ? "xl/worksheets/sheet1.xml" : "stored.bin");
            });
        }
        // The results may be read only after the joins, which make the threads' writes visible
        // here.
        for (std::thread& thread : threads) thread.join();
        for (std::size_t i = 0; i < read.size(); ++i)
            EXPECT_EQ(read[i], i % 2 == 0 ? entries[1].content : entries[2].content) << i;
    }
}

TEST(ZipReaderSource, FailuresNameTheSourceAsThePathIsNamed) {
    const std::string signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    const std::string archive = buildZip({{"a", "1"}});
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;  // empty: opens, without entries
    };
    // "Cut at the front" keeps the end record but lacks the first byte, so the recorded offsets
    // point one byte too far. Extra bytes in front are tolerated, missing ones are not.
    const std::vector<Case> cases = {
        {"not an archive", "this is not a zip archive", "Failed to open ZIP file: <stream>"},
        {"nothing at all", "", "Failed to open ZIP file: <stream>"},
        {"cut at the front", archive.substr(1), "Failed to open ZIP file: <stream>"},
        {"compound document", signature + std::string(4096, '\0'),
         "Failed to open ZIP file: <stream> (the file is an OLE2 compound document: a "
         "password-protected workbook or a legacy .xls file)"},
        {"archive without entries", buildZip({}), ""},
    };
    for (const SourceKind& kind : sourceKinds()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.kind) + ", " + c.what);
            // Each case runs against each kind of source, so the text must not depend on where the
            // bytes are kept.
            const auto source = kind.make(c.bytes);
            ZipReader reader;
            if (c.message.empty()) {
                reader.open(*source);
                EXPECT_TRUE(reader.listEntries().empty());
            } else {
                EXPECT_EQ(errorOf([&] { reader.open(*source); }), c.message);
                EXPECT_FALSE(reader.isOpen());
            }
        }
    }
}

TEST(ZipReaderSource, AnUnreadableDescriptorFailsAsAnUnreadableFile) {
    TempFile file(buildZip({{"a", "1"}}));
    // Reading fails because of the descriptor's own access mode, not the file's permissions, so
    // the test also holds when run as root.
    const FileDescriptor writeOnly(::open(file.path().c_str(), O_WRONLY | O_CLOEXEC));
    const ArchiveSource source = ArchiveSource::fromDescriptor(writeOnly.get(), 0, "book.xlsx");
    ZipReader reader;
    // A descriptor that is valid but unreadable is accepted as a source and fails in open(); -1 is
    // refused at once by fromDescriptor(). Both give the same message with the name supplied by
    // the caller.
    EXPECT_EQ(errorOf([&] { reader.open(source); }), "Failed to open ZIP file: book.xlsx");
    EXPECT_EQ(errorOf([] { ArchiveSource::fromDescriptor(-1, 0, "book.xlsx"); }),
              "Failed to open ZIP file: book.xlsx");
}

}  // namespace
}  // namespace quernix::core
