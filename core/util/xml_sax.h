#pragma once

#include <libxml/parser.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/util/xml_encoding.h"
#include "core/util/xml_reader.h"

namespace quernix::core {

// The attributes of one element as libxml2's SAX2 parser reports them: for each, five pointers
// (local name, prefix, namespace URI, value start, value end). Values are not NUL-terminated.
class SaxAttributes {
public:
    SaxAttributes(int count, const xmlChar** attributes) : count_(count), attributes_(attributes) {}

    // The value of the unprefixed attribute whose local name is the interned `name`; null data
    // when absent.
    std::string_view find(const xmlChar* name, bool& present) const {
        for (int i = 0; i < count_; ++i) {
            const xmlChar** attribute = attributes_ + std::ptrdiff_t{5} * i;
            if (attribute[0] == name && attribute[2] == nullptr) {
                present = true;
                return std::string_view(reinterpret_cast<const char*>(attribute[3]),
                                        static_cast<std::size_t>(attribute[4] - attribute[3]));
            }
        }
        present = false;
        return std::string_view();
    }

private:
    int count_;
    const xmlChar** attributes_;
};

// Receives the events of a streaming parse. Local names are interned in the parser's
// dictionary (see begin), so they compare by pointer.
class SaxHandler {
public:
    virtual ~SaxHandler() = default;
    // Called once before the first event with the dictionary the parser interns names in.
    virtual void begin(xmlDictPtr dictionary) = 0;
    virtual void startElement(const xmlChar* localName, const xmlChar* namespaceUri,
                              const SaxAttributes& attributes) = 0;
    virtual void endElement(const xmlChar* localName, const xmlChar* namespaceUri) = 0;
    virtual void characters(const char* text, std::size_t length) = 0;
    // A fault libxml2 reports (an xmlParserErrors code, an xmlErrorLevel), in document order
    // with the other events. Nothing by default: the result of the parse reports faults.
    virtual void xmlError(int /*code*/, int /*level*/) {}
};

// Undecodable: the part's encoding is unknown or contradicts itself, or its bytes cannot be
// decoded in it (see XmlEncoding).
enum class SaxResult { WellFormed, Malformed, Undecodable, NoParser };

// libxml2's SAX2 push parser over a document that arrives piece by piece: no tree is built and
// no node is allocated per element. The encoding is decided from the first bytes before any
// content is parsed, and libxml2 reads only checked or converted UTF-8. The same protections as
// XmlReader hold: no network, no external entity or DTD is ever loaded, internal entities are
// expanded within libxml2's limits. The object must be used and destroyed on one thread.
class SaxPushParser {
public:
    SaxPushParser(SaxHandler& handler, int options);
    ~SaxPushParser();
    SaxPushParser(const SaxPushParser&) = delete;
    SaxPushParser& operator=(const SaxPushParser&) = delete;

    // Parses the next piece of the document. False once reading on is of no use (undecodable
    // bytes, a handler that threw, no parser); later pieces are then ignored. After a fault in
    // the XML the pieces are still decoded, so that the outcome does not depend on where the
    // part was cut.
    bool feed(const char* data, std::size_t size);
    // Ends the document. An exception thrown by the handler is rethrown here.
    SaxResult finish();
    // Whether libxml2 stopped the parse at an entity that refers to itself or expands past its
    // limits (an entity bomb). Under XML_PARSE_RECOVER such a document still ends Malformed,
    // with the text before the entity delivered and the rest dropped.
    bool stoppedAtEntityLoop() const;

    struct State;

private:
    // Decides the encoding from head_ and creates the parser; false when parsing cannot start.
    bool start(bool complete);
    // Decodes a piece of the part's text and parses it.
    bool parse(std::string_view piece);

    ExternalEntityBarrier barrier_;
    SaxHandler& handler_;
    int options_;
    std::unique_ptr<State> state_;
    std::string head_;  // the first bytes, until the encoding is decided
    std::unique_ptr<XmlDecoder> decoder_;
    bool started_ = false;
    bool stopped_ = false;
    bool undecodable_ = false;
    bool halted_ = false;  // libxml2 refused a chunk (it may do so and still call it well formed)
};

// Parses a whole document held in memory.
SaxResult parseWithSax(const char* data, std::size_t size, int options, SaxHandler& handler);

// Pointer for name comparisons in a SaxHandler.
inline const xmlChar* intern(xmlDictPtr dictionary, const char* name) {
    return xmlDictLookup(dictionary, reinterpret_cast<const xmlChar*>(name), -1);
}

// Whether an element's namespace is SpreadsheetML (transitional or strict) or none; remembers
// the last accepted URI, which the parser interns, to avoid comparing texts per element.
class SpreadsheetNamespace {
public:
    bool accepts(const xmlChar* uri) {
        if (uri == nullptr || uri == accepted_) return true;
        if (uri == rejected_) return false;
        if (isSpreadsheetMlUri(uri)) {
            accepted_ = uri;
            return true;
        }
        rejected_ = uri;
        return false;
    }

private:
    static bool isSpreadsheetMlUri(const xmlChar* uri);
    const xmlChar* accepted_ = nullptr;
    const xmlChar* rejected_ = nullptr;
};

}  // namespace quernix::core
