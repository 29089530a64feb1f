#include "core/util/xml_sax.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "core/util/namespaces.h"

namespace quernix::core {
namespace {

// Chunks are small enough to keep the parser's own buffer small and large enough that the
// per-call overhead does not show.
constexpr std::size_t kChunkSize = std::size_t{256} * 1024;
// libxml2's own nesting limit, which its SAX2 push parser does not apply when no tree is built:
// without it every level of a document made of nothing but start tags costs the parser's name
// stacks far more memory than the three bytes it takes to write.
constexpr int kMaxDepth = 256;
constexpr std::size_t kEncodingHead = 4;

struct ParserContextDeleter {
    void operator()(xmlParserCtxt* context) const noexcept {
        if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
        context->myDoc = nullptr;
        xmlFreeParserCtxt(context);
    }
};

}  // namespace

struct SaxPushParser::State {
    SaxHandler* handler;
    int depth = 0;
    std::exception_ptr failure;
    std::unique_ptr<xmlParserCtxt, ParserContextDeleter> context;
};

namespace {

SaxPushParser::State& stateOf(void* context) {
    return *static_cast<SaxPushParser::State*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// A handler's exception must not unwind through libxml2; it is kept and rethrown afterwards.
template <typename Call>
void guarded(void* context, Call call) {
    SaxPushParser::State& state = stateOf(context);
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
    if (++stateOf(context).depth > kMaxDepth) {
        // Too deep: the document counts as malformed, as libxml2's own check would make it.
        auto* parser = static_cast<xmlParserCtxtPtr>(context);
        parser->wellFormed = 0;
        xmlStopParser(parser);
        return;
    }
    guarded(context, [&](SaxHandler& handler) {
        handler.startElement(localName, uri, SaxAttributes(attributeCount, attributes));
    });
}

void onEndElement(void* context, const xmlChar* localName, const xmlChar*, const xmlChar* uri) {
    --stateOf(context).depth;
    guarded(context, [&](SaxHandler& handler) { handler.endElement(localName, uri); });
}

void onCharacters(void* context, const xmlChar* text, int length) {
    guarded(context, [&](SaxHandler& handler) {
        handler.characters(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    });
}

}  // namespace

SaxPushParser::SaxPushParser(SaxHandler& handler, int options)
    : handler_(handler), options_(options), state_(std::make_unique<State>()) {
    state_->handler = &handler;
}

SaxPushParser::~SaxPushParser() = default;

bool SaxPushParser::start(const char* data, std::size_t size) {
    started_ = true;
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

    // The first bytes let libxml2 detect the encoding.
    state_->context.reset(
        xmlCreatePushParserCtxt(&sax, nullptr, data, static_cast<int>(size), nullptr));
    if (!state_->context) return false;
    xmlParserCtxtPtr context = state_->context.get();
    context->_private = state_.get();
    xmlCtxtUseOptions(context, options_ | XML_PARSE_NONET | XML_PARSE_NOENT);
    handler_.begin(context->dict);
    return true;
}

bool SaxPushParser::feed(const char* data, std::size_t size) {
    if (stopped_) return false;
    if (!started_) {
        // libxml2 detects the encoding (a byte-order mark, UTF-16) only when the parser is
        // created over at least four bytes, so the first bytes wait until four have arrived.
        const std::size_t taken = std::min(kEncodingHead - head_.size(), size);
        head_.append(data, taken);
        data += taken;
        size -= taken;
        if (head_.size() < kEncodingHead) return true;
        if (!start(head_.data(), head_.size())) {
            stopped_ = true;
            return false;
        }
    }
    while (size > 0) {
        const std::size_t length = std::min(kChunkSize, size);
        if (xmlParseChunk(state_->context.get(), data, static_cast<int>(length), 0) != 0) {
            halted_ = true;
            stopped_ = true;
            return false;
        }
        if (state_->failure) {
            stopped_ = true;
            return false;
        }
        data += length;
        size -= length;
    }
    return true;
}

SaxResult SaxPushParser::finish() {
    if (!started_ && !start(head_.data(), head_.size())) return SaxResult::NoParser;
    if (!state_->context) return SaxResult::NoParser;
    if (!stopped_ && xmlParseChunk(state_->context.get(), nullptr, 0, 1) != 0) halted_ = true;
    stopped_ = true;
    if (state_->failure) std::rethrow_exception(state_->failure);
    // An input that cannot be decoded in its declared encoding halts the parser without clearing
    // its well-formedness flag; what was read before then is not the whole part.
    if (halted_) return SaxResult::Malformed;
    return state_->context->wellFormed ? SaxResult::WellFormed : SaxResult::Malformed;
}

bool SaxPushParser::stoppedAtEntityLoop() const {
    return state_->context && state_->context->errNo == XML_ERR_ENTITY_LOOP;
}

SaxResult parseWithSax(const char* data, std::size_t size, int options, SaxHandler& handler) {
    SaxPushParser parser(handler, options);
    parser.feed(data, size);
    return parser.finish();
}

bool SpreadsheetNamespace::isSpreadsheetMlUri(const xmlChar* uri) {
    return xmlStrEqual(uri, BAD_CAST kSpreadsheetMlNs) ||
           xmlStrEqual(uri, BAD_CAST kStrictSpreadsheetMlNs);
}

}  // namespace quernix::core
