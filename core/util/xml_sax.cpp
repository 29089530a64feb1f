#include "xml_sax.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "xml_reader.h"

namespace quernix::core {
namespace {

// Chunks are small enough to keep the parser's own buffer small and large enough that the
// per-call overhead does not show.
constexpr std::size_t kChunkSize = 256 * 1024;

struct ParseState {
    SaxHandler* handler;
    std::exception_ptr failure;
};

ParseState& stateOf(void* context) {
    return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// A handler's exception must not unwind through libxml2; it is kept and rethrown afterwards.
template <typename Call>
void guarded(void* context, Call call) {
    ParseState& state = stateOf(context);
    if (state.failure) return;
    try {
        call(*state.handler);
    } catch (...) {
        state.failure = std::current_exception();
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
    }
}

void onStartElement(void* context, const xmlChar* localName, const xmlChar*, const xmlChar* uri,
                    int, const xmlChar**, int attributeCount, int, const xmlChar** attributes) {
    guarded(context, [&](SaxHandler& handler) {
        handler.startElement(localName, uri, SaxAttributes(attributeCount, attributes));
    });
}

void onEndElement(void* context, const xmlChar* localName, const xmlChar*, const xmlChar* uri) {
    guarded(context, [&](SaxHandler& handler) { handler.endElement(localName, uri); });
}

void onCharacters(void* context, const xmlChar* text, int length) {
    guarded(context, [&](SaxHandler& handler) {
        handler.characters(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    });
}

struct ParserContextDeleter {
    void operator()(xmlParserCtxt* context) const noexcept {
        if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
        context->myDoc = nullptr;
        xmlFreeParserCtxt(context);
    }
};

}  // namespace

SaxResult parseWithSax(const char* data, std::size_t size, int options, SaxHandler& handler) {
    // Loads of external entities are refused while this object lives on this thread.
    ExternalEntityBarrier barrier;

    xmlSAXHandler sax;
    xmlSAXVersion(&sax, 2);  // keeps the default handling of the internal subset and entities
    sax.startElementNs = onStartElement;
    sax.endElementNs = onEndElement;
    sax.characters = onCharacters;
    sax.ignorableWhitespace = onCharacters;
    sax.cdataBlock = onCharacters;
    sax.startElement = nullptr;
    sax.endElement = nullptr;
    sax.comment = nullptr;
    sax.processingInstruction = nullptr;

    const std::size_t head = std::min<std::size_t>(size, 4);
    std::unique_ptr<xmlParserCtxt, ParserContextDeleter> context(
        xmlCreatePushParserCtxt(&sax, nullptr, data, static_cast<int>(head), nullptr));
    if (!context) return SaxResult::NoParser;
    ParseState state{&handler, nullptr};
    context->_private = &state;
    xmlCtxtUseOptions(context.get(), options | XML_PARSE_NONET | XML_PARSE_NOENT);
    handler.begin(context->dict);

    bool failed = false;
    for (std::size_t offset = head; offset < size && !failed;) {
        const std::size_t length = std::min(kChunkSize, size - offset);
        failed = xmlParseChunk(context.get(), data + offset, static_cast<int>(length), 0) != 0 ||
                 state.failure != nullptr;
        offset += length;
    }
    if (!failed) xmlParseChunk(context.get(), nullptr, 0, 1);
    if (state.failure) std::rethrow_exception(state.failure);
    return context->wellFormed ? SaxResult::WellFormed : SaxResult::Malformed;
}

bool SpreadsheetNamespace::isSpreadsheetMlUri(const xmlChar* uri) {
    return xmlStrEqual(uri, BAD_CAST "http://schemas.openxmlformats.org/spreadsheetml/2006/main") ||
           xmlStrEqual(uri, BAD_CAST "http://purl.oclc.org/ooxml/spreadsheetml/main");
}

}  // namespace quernix::core
