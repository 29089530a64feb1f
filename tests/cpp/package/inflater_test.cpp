#include "core/package/inflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "core/package/zip_reader.h"
#include "core/util/xlsx_error.h"
#include "support/zip_fixture.h"

namespace quernix::core {
namespace {

using quernix::test::buildZip;
using quernix::test::rawDeflate;
using quernix::test::TempFile;
using quernix::test::ZipFixtureEntry;

// Worksheet-like rows (long back-references, a dynamic Huffman table) followed by random bytes
// (which zlib stores uncompressed), so pieces cut through both kinds of block.
std::string mixedContent() {
    std::string content;
    for (int i = 0; i < 3000; ++i)
        content += "<row r=\"" + std::to_string(i) + "\"><c><v>" + std::to_string(i * 7919 % 1000) +
                   "</v></c></row>";
    std::mt19937 random(7);
    for (int i = 0; i < 70000; ++i) content.push_back(static_cast<char>(random() & 0xff));
    return content;
}

uint32_t zlibCrc(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Feeds `compressed` in pieces of `inputPiece` bytes and takes the output in pieces of
// `outputPiece`, the way the ZIP reader drives the inflater; stops at the end of the stream, of
// the input, or where no progress is made.
struct Drained {
    std::string output;
    uint32_t crc = 0;
    bool finished = false;
    bool corrupt = false;
};
Drained drain(const std::string& compressed, std::size_t inputPiece, std::size_t outputPiece) {
    Inflater inflater;
    Drained result;
    std::vector<char> out(outputPiece);
    std::size_t fed = 0;
    while (!inflater.finished()) {
        const std::size_t before = inflater.inputLeft();
        const std::ptrdiff_t n = inflater.inflate(out.data(), out.size());
        if (n == Inflater::kCorrupt) {
            result.corrupt = true;
            break;
        }
        result.output.append(out.data(), static_cast<std::size_t>(n));
        result.crc = Inflater::crc32(result.crc, out.data(), static_cast<std::size_t>(n));
        // More input only once a call makes no progress: the inflater may hold input back.
        if (n > 0 || inflater.inputLeft() != before) continue;
        if (before > 0 || fed == compressed.size()) break;
        const std::size_t piece = std::min(inputPiece, compressed.size() - fed);
        inflater.setInput(compressed.data() + fed, piece);
        fed += piece;
    }
    result.finished = inflater.finished();
    return result;
}

struct PieceCase {
    int level;
    std::size_t inputPiece;
    std::size_t outputPiece;
};

class InflaterPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(InflaterPieces, InflatesWholeAndChecksumsWhateverThePieceSizes) {
    SCOPED_TRACE(Inflater::kBackend);
    static const std::string content = mixedContent();
    const PieceCase& piece = GetParam();
    const Drained result =
        drain(rawDeflate(content, piece.level), piece.inputPiece, piece.outputPiece);
    EXPECT_FALSE(result.corrupt);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.output.size(), content.size());
    EXPECT_TRUE(result.output == content);  // not EXPECT_EQ: it would print 175 KB twice
    EXPECT_EQ(result.crc, zlibCrc(content));
}

INSTANTIATE_TEST_SUITE_P(InputAndOutputPieces, InflaterPieces,
                         ::testing::Values(PieceCase{6, 1, 65536}, PieceCase{6, 7, 13},
                                           PieceCase{6, 4096, 1}, PieceCase{6, 1 << 20, 1 << 20},
                                           PieceCase{1, 3, 4097}, PieceCase{9, 65536, 32768},
                                           PieceCase{0, 100, 999}));

TEST(Inflater, TruncatedAndCorruptStreamsAreTold) {
    SCOPED_TRACE(Inflater::kBackend);
    const std::string content = mixedContent();
    const std::string compressed = rawDeflate(content);

    const Drained truncated = drain(compressed.substr(0, compressed.size() / 2), 64, 4096);
    EXPECT_FALSE(truncated.finished);
    EXPECT_FALSE(truncated.corrupt);
    EXPECT_LT(truncated.output.size(), content.size());

    // Block type 3 is reserved: the first byte 0x07 says "final block, type 3".
    EXPECT_TRUE(drain("\x07" + compressed.substr(1), 64, 4096).corrupt);

    // After the final block, the inflater gives nothing more and ignores what follows.
    const Drained trailing = drain(compressed + "trailing bytes", 5, 4096);
    EXPECT_TRUE(trailing.finished);
    EXPECT_TRUE(trailing.output == content);
}

TEST(Inflater, RestartBeginsANewStream) {
    const std::string first = rawDeflate("first stream");
    const std::string second = rawDeflate("second");
    Inflater inflater;
    char out[64];
    inflater.setInput(first.data(), 3);  // part of the first stream only
    ASSERT_NE(inflater.inflate(out, sizeof out), Inflater::kCorrupt);
    inflater.restart();
    inflater.setInput(second.data(), second.size());
    const std::ptrdiff_t n = inflater.inflate(out, sizeof out);
    ASSERT_EQ(n, 6);
    EXPECT_EQ(std::string(out, 6), "second");
    EXPECT_TRUE(inflater.finished());
}

std::string errorOf(const std::string& archive, const std::string& name) {
    TempFile file(archive);
    ZipReader reader;
    reader.open(file.path());
    try {
        reader.readEntry(name);
    } catch (const XlsxError& error) {
        return error.what();
    }
    return "<no XlsxError>";
}

// Damaged data and lying directories, through the ZIP reader's own reading of the entry. An
// entry of 100 KB reads in one piece of the reader's output and in several of its input.
struct DamagedCase {
    const char* what;
    ZipFixtureEntry entry;
    std::string error;  // empty: the entry reads back whole
};

ZipFixtureEntry withStoredData(ZipFixtureEntry entry, std::string data) {
    entry.storedData = std::move(data);
    return entry;
}

ZipFixtureEntry withMethod(ZipFixtureEntry entry, uint16_t method) {
    entry.method = method;
    return entry;
}

TEST(ZipReaderInflate, DamagedEntriesFailWithTheReadError) {
    SCOPED_TRACE(Inflater::kBackend);
    const std::string content = mixedContent();
    const std::string compressed = rawDeflate(content);
    const ZipFixtureEntry deflated("a.xml", content);
    const ZipFixtureEntry stored("a.xml", content, false);
    const std::string readError = "Failed to read ZIP entry: a.xml";
    const std::string openError = "Failed to open ZIP entry: a.xml";

    const std::vector<DamagedCase> cases = {
        {"a truncated stream", withStoredData(deflated, compressed.substr(0, 5000)), readError},
        {"a stream cut just before its end",
         withStoredData(deflated, compressed.substr(0, compressed.size() - 1)), readError},
        {"a reserved block type", withStoredData(deflated, "\x07" + compressed.substr(1)),
         readError},
        {"a stream of other content",
         withStoredData(deflated, rawDeflate(content.substr(0, 1000) + "x" + content.substr(1001))),
         readError},
        {"a stream ending short of the declared size",
         withStoredData(deflated, rawDeflate(content.substr(0, content.size() - 1))), readError},
        {"a stream going on past the declared size",
         withStoredData(deflated, rawDeflate(content + "x")), readError},
        {"bytes after the end of the stream", withStoredData(deflated, compressed + "junk"), ""},
        {"a stored entry with a wrong checksum",
         ZipFixtureEntry("a.xml", content, false, std::nullopt, 0, zlibCrc(content) ^ 1u),
         readError},
        {"a stored entry declaring less than it holds",
         ZipFixtureEntry("a.xml", content, false, content.size() - 1), readError},
        {"a stored entry declaring more than it holds",
         ZipFixtureEntry("a.xml", content, false, content.size() + 1), readError},
        {"a stored entry", stored, ""},
        {"an entry compressed with bzip2", withMethod(deflated, 12), openError},
        {"an entry compressed with LZMA", withMethod(deflated, 14), openError},
    };
    for (const DamagedCase& damaged : cases) {
        SCOPED_TRACE(damaged.what);
        const std::string archive = buildZip({damaged.entry});
        if (damaged.error.empty()) {
            TempFile file(archive);
            ZipReader reader;
            reader.open(file.path());
            EXPECT_TRUE(reader.readEntry("a.xml") == content);
        } else {
            EXPECT_EQ(errorOf(archive, "a.xml"), damaged.error);
        }
    }
}

// A reader that stops after the first piece reads no further, so a fault past it is not seen
// and the entry is closed all the same: the reader goes on to other entries.
TEST(ZipReaderInflate, StoppingEarlyLeavesTheReaderUsable) {
    std::string content;
    while (content.size() < (1u << 20)) content += mixedContent();
    const std::string compressed = rawDeflate(content);
    ZipFixtureEntry damaged("damaged.xml", content);
    damaged.storedData = compressed.substr(0, compressed.size() * 3 / 4);
    TempFile file(buildZip({damaged, {"b.xml", "<b/>"}}));
    ZipReader reader;
    reader.open(file.path());
    std::string first;
    EXPECT_EQ(reader.streamEntry("damaged.xml",
                                 [&](const char* data, std::size_t size) {
                                     first.assign(data, size);
                                     return false;
                                 }),
              content.size());
    EXPECT_TRUE(first == content.substr(0, first.size()));
    EXPECT_EQ(reader.readEntry("b.xml"), "<b/>");
    EXPECT_EQ(errorOf(buildZip({damaged}), "damaged.xml"), "Failed to read ZIP entry: damaged.xml");
}

}  // namespace
}  // namespace quernix::core
