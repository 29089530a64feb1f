// Inputs the fuzz targets found, rebuilt by hand at their smallest.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/worksheet/worksheet_parser.h"
#include "support/recording_handler.h"
#include "support/zip_fixture.h"

namespace quernix::core {
namespace {

using quernix::test::RecordingHandler;

std::string utf16le(const std::string& ascii) {
    std::string out("\xFF\xFE", 2);
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// fuzz_worksheet: a part that starts with a byte-order mark parsed whole but failed when its
// first piece was shorter than the four bytes libxml2 detects the encoding from.
TEST(FuzzFindings, EncodingIsDetectedWhateverTheFirstPieceHolds) {
    const std::string xml =
        quernix::test::worksheetXml("<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>");
    const std::string body = xml.substr(xml.find("?>") + 2);
    const std::vector<std::string> parts = {
        "\xEF\xBB\xBF" + xml,
        utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body),
        "<a/>",
    };
    for (const std::string& part : parts) {
        for (std::size_t piece : {1u, 2u, 3u, 4u, 5u}) {
            RecordingHandler recorder;
            WorksheetParser parser(recorder);
            for (std::size_t at = 0; at < part.size(); at += piece)
                ASSERT_TRUE(parser.feed(part.data() + at, std::min(piece, part.size() - at)));
            ASSERT_EQ(parser.finish(), WorksheetParser::Result::PARSED) << piece;
            if (part == "<a/>") {
                EXPECT_TRUE(recorder.rows.empty());
                continue;
            }
            ASSERT_EQ(recorder.rows.size(), 1u) << piece;
            EXPECT_EQ(recorder.rows[0].cells.at(0).value, CellValue(5.0)) << piece;
        }
    }
    // Fewer than four bytes in all still reach the parser when the part ends.
    RecordingHandler recorder;
    WorksheetParser parser(recorder);
    parser.feed("<a", 2);
    EXPECT_THROW(parser.finish(), std::runtime_error);
}

// fuzz_worksheet: a part whose bytes cannot be decoded in its declared encoding made libxml2 halt
// while still calling the document well formed, so the rows after the bad bytes were dropped and
// the conversion reported success.
TEST(FuzzFindings, UndecodableBytesFailThePartInsteadOfEndingIt) {
    std::string part = quernix::test::worksheetXml(
        "<row r=\"1\"><c r=\"A1\"><v>5</v></c></row><row r=\"2\"><c r=\"A2\" t=\"inlineStr\">"
        "<is><t>\xFF\xFF</t></is></c></row><row r=\"3\"><c r=\"A3\"><v>7</v></c></row>");
    part.replace(part.find("UTF-8"), 5, "SHIFT_JIS");
    for (std::size_t piece : {part.size(), std::size_t{1}, std::size_t{7}}) {
        RecordingHandler recorder;
        WorksheetParser parser(recorder);
        for (std::size_t at = 0; at < part.size(); at += piece)
            if (!parser.feed(part.data() + at, std::min(piece, part.size() - at))) break;
        EXPECT_THROW(parser.finish(), std::runtime_error) << piece;
        EXPECT_LT(recorder.rows.size(), 3u) << piece;  // never past the bad bytes
    }
}

}  // namespace
}  // namespace quernix::core
