#include "core/util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quernix::core {
namespace {

TEST(Utf8, StrictValidationWholeAndAtEverySplit) {
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"plain ASCII text, long enough for the eight-byte steps", true},
        {"\xC2\x80 \xDF\xBF", true},                  // U+0080, U+07FF
        {"\xE0\xA0\x80 \xEF\xBF\xBF", true},          // U+0800, U+FFFF
        {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", true},  // U+10000, U+10FFFF
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"\x80", false},              // a continuation byte alone
        {"\xC0\x80", false},          // overlong NUL
        {"\xC1\xBF", false},          // overlong
        {"\xE0\x9F\xBF", false},      // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
        {"\xED\xA0\x80", false},      // a high surrogate
        {"\xED\xBF\xBF", false},      // a low surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},  // no such lead byte
        {"a\xFF"
         "b",
         false},
        {"\xE2\x82", false},  // cut at the end
        {"\xC3\xA9\xC3", false},
        {"\xE2\x82"
         "A",
         false},  // a sequence broken by ASCII
        {"abcdefgh\xE2\x82\xAC", true},
        {"abcdefg\xE2\x82\xAC"
         "abcdefgh",
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
        for (std::size_t split = 0; split <= c.text.size(); ++split) {
            Utf8Validator validator;
            const bool fed = validator.feed(c.text.data(), split) &&
                             validator.feed(c.text.data() + split, c.text.size() - split);
            EXPECT_EQ(fed && validator.finish(), c.valid)
                << testing::PrintToString(c.text) << " split at " << split;
        }
    }
}

// ASCII is passed over in blocks: a byte that is not ASCII is found wherever it lies in a long
// run, at the start of a block, inside one or in the bytes after the last.
TEST(Utf8, ANonAsciiByteIsFoundAnywhereInALongRun) {
    for (std::size_t at = 0; at <= 70; ++at) {
        std::string text(70, 'a');
        text.insert(at, "\xC3\xA9");
        EXPECT_TRUE(isValidUtf8(text)) << at;
        text.replace(at, 2, "\xFF");
        Utf8Validator validator;
        EXPECT_FALSE(validator.feed(text.data(), text.size())) << at;
        EXPECT_EQ(validator.validLength(), at);
    }
}

}  // namespace
}  // namespace quernix::core
