/*
 * Builds texts of several megabytes in a TextPieces, by copying bytes or moving strings in, and
 * checks how they are cut, measured and widened. The shape comes first: its character count sizes
 * the output buffer and its widest value picks the unit to widen into. The result is compared with
 * a plain decoding of the whole text, so a character lost or doubled where pieces meet shows as a
 * difference. Bytes that are not UTF-8 must clear the shape's utf8 flag.
 */
#include "core/util/text_pieces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/util/thread_pool.h"
#include "core/util/utf8.h"

namespace quernix::core {
namespace {

// The code points of valid UTF-8, decoded the plain way.
std::vector<uint32_t> codePoints(const std::string& text) {
    std::vector<uint32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The shifted mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for two, three
        // or four bytes. For C3 A9 the lead gives 3, and 3 << 6 | 0x29 is 0xE9.
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(code);
        i += length;
    }
    return out;
}

// Unit must be able to hold shape.widest, and the shape must be that of this same text, since it
// alone sizes the buffer.
template <typename Unit>
std::vector<uint32_t> widened(const TextPieces& text, const TextPieces::Shape& shape,
                              unsigned threads, ThreadPool& pool) {
    std::vector<Unit> units(shape.characters);
    text.widen(units.data(), sizeof(Unit), shape, threads, &pool);
    return std::vector<uint32_t>(units.begin(), units.end());
}

// Slices of odd sizes cut characters of every length; each piece must still hold whole ones,
// and the pieces must make the text again.
TEST(TextPieces, CopiedBytesLeaveWholeCharactersInEachPiece) {
    std::string text;
    while (text.size() < (std::size_t{12} << 20)) text += "ab\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80,";
    TextPieces pieces;
    // The repeated unit is 12 bytes long and 1000003 leaves 7 when divided by 12, so the cuts move
    // through every offset in it: the third falls at 9, inside the four-byte character.
    for (std::size_t at = 0; at < text.size(); at += 1000003)
        pieces.append(text.data() + at, std::min<std::size_t>(1000003, text.size() - at));
    ASSERT_GT(pieces.pieces().size(), 1u);
    for (const std::string& piece : pieces.pieces()) EXPECT_TRUE(isValidUtf8(piece));
    EXPECT_EQ(pieces.size(), text.size());
    // The object is expected to be empty after join(), so its pieces and size are checked before.
    EXPECT_EQ(pieces.join(), text);
    EXPECT_TRUE(pieces.empty());
}

TEST(TextPieces, ShapeAndWidenGiveTheCharactersInTheNarrowestForm) {
    struct Case {
        const char* name;
        std::string unit;  // repeated to fill the text
        // The upper limit of the text's class, not its largest character: U+0100 is expected to
        // give 0xFFFF.
        uint32_t widest;
    };
    const std::vector<Case> cases = {
        {"ascii", "plain, text\n", 0x7F},
        {"latin-1", "caf\xC3\xA9 \xC3\xBF\n", 0xFF},
        {"two-byte beyond latin-1", "\xC4\x80x\n", 0xFFFF},
        {"bmp", "\xE4\xB8\xAD\xEF\xBF\xBF\n", 0xFFFF},
        {"astral", "a\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\n", 0x10FFFF},
    };
    for (const Case& c : cases) {
        // Pieces moved in whole and bytes copied, over 16 MiB: runs for several threads.
        TextPieces text;
        std::string whole;
        for (int piece = 0; piece < 9; ++piece) {
            std::string part;
            while (part.size() < (std::size_t{2} << 20)) part += c.unit;
            // Must precede the move below, after which the contents of part are unspecified.
            whole += part;
            if (piece % 2 == 0) {
                text.append(std::move(part));
            } else {
                text.append(part.data(), part.size());
            }
        }
        const std::vector<uint32_t> expected = codePoints(whole);
        // A pool of the test's own, whose threads end with it.
        ThreadPool pool(3);
        for (const unsigned threads : {1u, 2u, 4u}) {
            const TextPieces::Shape shape = text.shape(threads, &pool);
            ASSERT_TRUE(shape.utf8) << c.name;
            EXPECT_EQ(shape.characters, expected.size()) << c.name;
            EXPECT_EQ(shape.widest, c.widest) << c.name;
            std::vector<uint32_t> got;
            if (c.widest <= 0xFF) {
                got = widened<uint8_t>(text, shape, threads, pool);
            } else if (c.widest <= 0xFFFF) {
                got = widened<uint16_t>(text, shape, threads, pool);
            } else {
                got = widened<uint32_t>(text, shape, threads, pool);
            }
            EXPECT_TRUE(got == expected) << c.name << " on " << threads << " threads";
        }
    }
}

TEST(TextPieces, BytesThatAreNotUtf8AreFound) {
    // A lead byte followed by ASCII, a three-byte character cut short, a surrogate and a lone
    // continuation byte.
    const std::vector<std::string> faults = {"\xC3(", "\xE4\xB8", "\xED\xA0\x80", "\x80"};
    for (const std::string& fault : faults) {
        TextPieces text;
        text.append(std::string(5 << 20, 'a'));
        text.append("ok " + fault + " and more");
        text.append(std::string(5 << 20, 'b'));
        ThreadPool pool(1);
        EXPECT_FALSE(text.shape(2, &pool).utf8);
    }
}

}  // namespace
}  // namespace quernix::core
