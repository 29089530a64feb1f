/*
 * Feeds a worksheet part to the scanner piece by piece and reads the merged ranges from finish().
 * The word mergeCell inside cell text must not count as an element, and an unusable ref is dropped
 * without an error.
 */
#include "core/worksheet/merged_range_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/zip_fixture.h"

namespace quernix::core {
namespace {

using quernix::test::worksheetXml;

TEST(MergedRangeScanner, FindsMergedRangesWhereverTheyStand) {
    const std::string part =
        worksheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>mergeCell</t></is></c></row>",
                     "<mergeCells><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"bad\"/></mergeCells>");
    // Fed in pieces of a few bytes, as decompression may deliver them.
    MergedRangeScanner scanner;
    // The name mergeCell has nine characters, so with pieces of seven it never arrives whole and
    // the scanner must carry its state across calls.
    for (std::size_t at = 0; at < part.size(); at += 7)
        scanner.feed(part.data() + at, std::min<std::size_t>(7, part.size() - at));
    EXPECT_EQ(scanner.finish(), (std::vector<MergedRange>{{{1, 1}, {2, 2}}}));
    MergedRangeScanner none;
    const std::string plain = worksheetXml("<row/>");
    none.feed(plain.data(), plain.size());
    EXPECT_TRUE(none.finish().empty());
}

}  // namespace
}  // namespace quernix::core
