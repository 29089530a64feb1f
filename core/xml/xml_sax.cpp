#include "core/xml/xml_sax.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "core/util/c_handles.h"

namespace quernix::core {
namespace {

// Chunks are small enough to keep the parser's own buffer small and large enough that the
// per-call overhead does not show.
constexpr std::size_t kChunkSize = std::size_t{256} * 1024;
// libxml2's own nesting limit, which its SAX2 push parser does not apply when no tree is built:
// without it every level of a document made of nothing but start tags costs the parser's name
// stacks far more memory than the three bytes it takes to write.
constexpr int kMaxDepth = 256;

}  // namespace

struct SaxPushParser::State {
    XmlHandler* handler;
    XmlFaults faults;
    int depth = 0;
    bool ended = false;    // a fault the handler is not to read past
    bool cdataCr = false;  // a CDATA piece ended in CR, and its section goes on
    std::vector<XmlAttribute> attributes;
    std::exception_ptr failure;
    XmlParserContextHandle context;
    TextPosition fault;  // libxml2's place of the first fault that made the part malformed
};

namespace {

std::string_view text(const xmlChar* name) {
    if (name == nullptr) return std::string_view();
    return std::string_view(reinterpret_cast<const char*>(name));
}

SaxPushParser::State& stateOf(void* context) {
    return *static_cast<SaxPushParser::State*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// A handler's exception must not unwind through libxml2; it is kept and rethrown afterwards.
template <typename Call>
void guarded(void* context, Call call) {
    SaxPushParser::State& state = stateOf(context);
    if (state.failure || state.ended) return;
    try {
        call(state);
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
        SaxPushParser::State& state = stateOf(context);
        if (!state.fault.known() && parser->input != nullptr)
            state.fault = TextPosition{static_cast<uint64_t>(parser->input->line),
                                       static_cast<uint64_t>(parser->input->col)};
        parser->wellFormed = 0;
        xmlStopParser(parser);
        return;
    }
    guarded(context, [&](SaxPushParser::State& state) {
        state.attributes.clear();
        for (int i = 0; i < attributeCount; ++i) {
            const xmlChar** attribute = attributes + std::ptrdiff_t{5} * i;
            state.attributes.push_back(XmlAttribute{
                text(attribute[0]), text(attribute[2]),
                std::string_view(reinterpret_cast<const char*>(attribute[3]),
                                 static_cast<std::size_t>(attribute[4] - attribute[3]))});
        }
        state.handler->startElement(
            text(localName), text(uri),
            XmlAttributes(state.attributes.data(), state.attributes.size()));
    });
}

void onEndElement(void* context, const xmlChar* localName, const xmlChar*, const xmlChar* uri) {
    --stateOf(context).depth;
    guarded(context, [&](SaxPushParser::State& state) {
        state.handler->endElement(text(localName), text(uri));
    });
}

// libxml2's push parser hands CDATA sections over as they stand, line ends included, where XML
// reads CR LF and a lone CR as LF wherever they are. A section may come in several pieces: the
// last one is followed by its "]]>".
void onCdata(void* context, const xmlChar* characters, int length) {
    guarded(context, [&](SaxPushParser::State& state) {
        std::string_view text(reinterpret_cast<const char*>(characters),
                              static_cast<std::size_t>(length));
        if (state.cdataCr && !text.empty() && text.front() == '\n') text.remove_prefix(1);
        state.cdataCr = false;
        std::size_t cr;
        while ((cr = text.find('\r')) != std::string_view::npos) {
            if (cr > 0) state.handler->characters(text.substr(0, cr));
            state.handler->characters("\n");
            if (cr + 1 == text.size()) {
                const char* after = reinterpret_cast<const char*>(characters) + length;
                state.cdataCr = std::strncmp(after, "]]>", 3) != 0;
                return;
            }
            text.remove_prefix(cr + 1);
            if (text.front() == '\n') text.remove_prefix(1);
        }
        if (!text.empty()) state.handler->characters(text);
    });
}

void onCharacters(void* context, const xmlChar* characters, int length) {
    guarded(context, [&](SaxPushParser::State& state) {
        state.handler->characters(std::string_view(reinterpret_cast<const char*>(characters),
                                                   static_cast<std::size_t>(length)));
    });
}

// Also keeps libxml2 from printing the fault: a structured handler replaces its default one.
// Under recovery, a forbidden character is dropped and an undefined entity gives nothing, and the
// events go on; any other fault ends them (libxml2 would go on past a mismatched tag by guessing,
// and a guess is no way to read data).
void onXmlError(void* context, xmlErrorPtr error) {
    if (error == nullptr || error->level < XML_ERR_ERROR) return;
    SaxPushParser::State& state = stateOf(context);
    if (error->level == XML_ERR_FATAL && !state.fault.known() && error->line > 0)
        state.fault = TextPosition{static_cast<uint64_t>(error->line),
                                   static_cast<uint64_t>(std::max(error->int2, 1))};
    // Without recovery libxml2 stops at every fatal fault itself, and goes on after the others
    // (those of namespaces).
    if (state.faults == XmlFaults::STOP || error->code == XML_ERR_INVALID_CHAR ||
        error->code == XML_ERR_UNDECLARED_ENTITY || error->code == XML_WAR_UNDECLARED_ENTITY)
        return;
    state.ended = true;
}

}  // namespace

SaxPushParser::SaxPushParser(XmlHandler& handler, XmlFaults faults)
    : faults_(faults), state_(std::make_unique<State>()) {
    state_->handler = &handler;
    state_->faults = faults;
}

SaxPushParser::~SaxPushParser() = default;

bool SaxPushParser::start(bool complete) {
    const std::optional<XmlEncoding> encoding = decideXmlEncoding(head_, complete);
    if (!encoding) return true;  // not yet decided: more bytes to come
    started_ = true;
    if (encoding->kind == XmlEncoding::Kind::UNDECODABLE) {
        undecodable_ = true;
        return false;
    }
    decoder_ = std::make_unique<XmlDecoder>(*encoding);

    xmlSAXHandler sax;
    xmlSAXVersion(&sax, 2);  // keeps the default handling of the internal subset and entities
    sax.startElementNs = onStartElement;
    sax.endElementNs = onEndElement;
    sax.characters = onCharacters;
    sax.ignorableWhitespace = onCharacters;
    sax.cdataBlock = onCdata;
    sax.serror = onXmlError;
    sax.startElement = nullptr;
    sax.endElement = nullptr;
    sax.comment = nullptr;
    sax.processingInstruction = nullptr;

    // No first bytes, so libxml2 guesses nothing: it reads UTF-8 and ignores the declaration's
    // encoding, which decideXmlEncoding has already honoured.
    state_->context.reset(xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr));
    if (!state_->context) return false;
    xmlParserCtxtPtr context = state_->context.get();
    context->_private = state_.get();
    const int recovery = faults_ == XmlFaults::STOP ? 0 : XML_PARSE_RECOVER;
    xmlCtxtUseOptions(context, recovery | XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_IGNORE_ENC);
    xmlSwitchEncoding(context, XML_CHAR_ENCODING_UTF8);

    std::string head;
    head.swap(head_);
    return parse(std::string_view(head).substr(encoding->markLength));
}

bool SaxPushParser::parse(std::string_view piece) {
    std::string_view text;
    if (!decoder_->decode(piece, text)) {
        undecodable_ = true;
        return false;
    }
    // Once the parser has stopped at a fault the rest is still decoded, so that bytes that cannot
    // be decoded make the part undecodable wherever they stand, however it is cut into pieces.
    while (!halted_ && !text.empty()) {
        const std::size_t length = std::min(kChunkSize, text.size());
        if (xmlParseChunk(state_->context.get(), text.data(), static_cast<int>(length), 0) != 0) {
            halted_ = true;
            break;
        }
        if (state_->failure) return false;
        text.remove_prefix(length);
    }
    return true;
}

bool SaxPushParser::feed(const char* data, std::size_t size) {
    if (stopped_) return false;
    bool going = true;
    if (!started_) {
        // The first bytes wait until they decide the encoding.
        const std::size_t taken = std::min(kEncodingHeadLimit - head_.size(), size);
        head_.append(data, taken);
        data += taken;
        size -= taken;
        going = start(false);
        if (going && !started_) return true;
    }
    if (going && size > 0) going = parse(std::string_view(data, size));
    if (!going) stopped_ = true;
    return going;
}

XmlResult SaxPushParser::finish() {
    if (!started_ && !stopped_ && !start(true)) stopped_ = true;
    if (!undecodable_ && !state_->context) return XmlResult::NO_PARSER;
    if (!stopped_) {
        stopped_ = true;
        if (!decoder_->finish()) {
            undecodable_ = true;
        } else if (!halted_ && xmlParseChunk(state_->context.get(), nullptr, 0, 1) != 0) {
            halted_ = true;
        }
    }
    if (state_->failure) std::rethrow_exception(state_->failure);
    if (undecodable_) return XmlResult::UNDECODABLE;
    // libxml2 may halt without clearing its well-formedness flag; what was read before then is
    // not the whole part.
    if (halted_) return XmlResult::MALFORMED;
    return state_->context->wellFormed ? XmlResult::WELL_FORMED : XmlResult::MALFORMED;
}

TextPosition SaxPushParser::faultPosition() const {
    return state_->fault;
}

bool SaxPushParser::stoppedAtEntityLoop() const {
    return state_->context && state_->context->errNo == XML_ERR_ENTITY_LOOP;
}

}  // namespace quernix::core
