/*
 * Tests a search for the start tags of one element name in text that grows at its end or loses its
 * front. aim() takes the offset of a parent's name and the child name to look for, find() gives
 * the offset of the next such tag's '<' or npos, and restart() is called after the front has been
 * cut off.
 */
#include "core/xml/start_tag_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quernix::core {
namespace {

constexpr std::size_t npos = std::string::npos;

// The text arrives in pieces; after each, the search from 0 answers as on the whole text so far.
TEST(StartTagSearch, FindsWholeTagsOfTheAimedNameAsTheTextGrows) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::size_t> found;  // after each piece
    };
    const std::vector<Case> cases = {
        {"a row", {"<sheetData><row r=\"1\">"}, {11}},
        {"a longer name is no row", {"<sheetData><rows/><row>"}, {18}},
        {"the name cut off", {"<sheetData><ro", "w", "/>"}, {npos, npos, 11}},
        {"a name whose end is not there yet", {"<sheetData><rowx", "<row", "\t"}, {npos, npos, 16}},
        {"the prefix of the parent", {"<x:sheetData><row/><x:row/>"}, {19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartTagSearch search;
        std::string text;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            text += c.pieces[i];
            if (i == 0) {
                ASSERT_TRUE(search.aim(text, text.find("sheetData"), "row"));
            }
            // With the pieces "<sheetData><ro", "w" and "/>", the name is complete after the
            // second, but the answer stays npos until the '/' shows that the name ends there; then
            // it is 11.
            EXPECT_EQ(search.find(text, 0), c.found[i]) << "after piece " << i;
        }
    }
}

TEST(StartTagSearch, SearchesAfterTheFrontIsCut) {
    StartTagSearch search;
    std::string text = "<sheetData><row/><row/><row/>";
    ASSERT_TRUE(search.aim(text, 1, "row"));
    // The rows stand at 11, 17 and 23. From 12 the next is 17; once 17 bytes are cut, the last two
    // stand at 0 and 6.
    EXPECT_EQ(search.find(text, 12), 17u);
    text.erase(0, 17);
    search.restart();
    EXPECT_EQ(search.find(text, 0), 0u);
    EXPECT_EQ(search.find(text, 1), 6u);
}

TEST(StartTagSearch, AimsOnlyWhereATagOpensCloseBeforeTheName) {
    StartTagSearch search;
    const std::string far = "<" + std::string(80, 'p') + ":sst>";
    // The name starts at offset 82, after '<', 80 prefix bytes and ':', which is too far from the
    // '<' for aim() to accept.
    EXPECT_FALSE(search.aim(far, far.find("sst"), "si"));
    EXPECT_FALSE(search.aim("sst", 0, "si"));
    EXPECT_TRUE(search.aim("<sst>", 1, "si"));
}

}  // namespace
}  // namespace quernix::core
