/*
 * Checks that parses through XmlReader and XmlPartParser send no errors to libxml2's global
 * handlers and leave those handlers in place. The fixture installs two counting handlers. The test
 * runs malformed input through overlapping parses, then expects zero counts, unchanged handler
 * pointers, and a nonzero count from a direct libxml2 parse.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <string>
#include <string_view>

#include "core/xml/xml_part_parser.h"
#include "core/xml/xml_reader.h"

namespace quernix::core {
namespace {

int genericCalls = 0;
int structuredCalls = 0;

void countGeneric(void*, const char*, ...) {
    ++genericCalls;
}

void countStructured(void*, xmlErrorPtr) {
    ++structuredCalls;
}

class Ignore : public XmlHandler {
public:
    void startElement(std::string_view, std::string_view, const XmlAttributes&) override {}
    void endElement(std::string_view, std::string_view) override {}
    void characters(std::string_view) override {}
};

// A host program's own handlers, as another library in the process might have set them.
class HostHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        genericCalls = 0;
        structuredCalls = 0;
        xmlSetGenericErrorFunc(nullptr, countGeneric);
        xmlSetStructuredErrorFunc(nullptr, countStructured);
    }
    void TearDown() override {
        // A null function puts libxml2 back to its default reporting, so later tests in this
        // process do not count into these variables.
        xmlSetGenericErrorFunc(nullptr, nullptr);
        xmlSetStructuredErrorFunc(nullptr, nullptr);
    }
};

TEST_F(HostHandlers, OurParsesReportNothingAndLeaveTheHandlersAsTheyWere) {
    const std::string malformed = "<a><b></a>";
    {
        XmlReader reader(malformed, 0, "part.xml");
        ASSERT_TRUE(reader);
        while (xmlTextReaderRead(reader.get()) == 1) {
        }
        // Nested and overlapping parses on one thread.
        Ignore events;
        // This parser opens first and also finishes first, while the other is still open, so the
        // two parses overlap without nesting.
        XmlPartParser doctype(events, XmlFaults::STOP);
        doctype.feed("<!DOCTYPE a><a>&undefined;</a>", 30);
        XmlPartParser recovering(events, XmlFaults::SKIP_BAD_CHARACTERS,
                                 XmlPartParser::Route::LIBXML2);
        recovering.feed(malformed.data(), malformed.size());
        EXPECT_EQ(doctype.finish(), XmlResult::MALFORMED);
        EXPECT_EQ(recovering.finish(), XmlResult::MALFORMED);
    }
    // The block has closed, so the reader and both parsers are already destroyed when the counts
    // and pointers are checked.
    EXPECT_EQ(genericCalls, 0);
    EXPECT_EQ(structuredCalls, 0);
    EXPECT_EQ(xmlGenericError, countGeneric);
    EXPECT_EQ(xmlStructuredError, countStructured);

    // The host's handlers are live again: a parse of libxml2's own reaches them.
    xmlDocPtr document =
        xmlReadMemory(malformed.data(), static_cast<int>(malformed.size()), nullptr, nullptr, 0);
    xmlFreeDoc(document);
    // libxml2 prefers the structured handler to the generic one when both are set, so only the sum
    // is checked.
    EXPECT_GT(genericCalls + structuredCalls, 0);
}

}  // namespace
}  // namespace quernix::core
