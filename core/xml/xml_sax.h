#pragma once

#include <libxml/parser.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/util/text_position.h"
#include "core/xml/external_entity_barrier.h"
#include "core/xml/quiet_diagnostics.h"
#include "core/xml/xml_encoding.h"
#include "core/xml/xml_events.h"

namespace quernix::core {

// libxml2's SAX2 push parser over a document that arrives piece by piece: no tree is built and
// no node is allocated per element. It reads the parts the scanner leaves alone (another
// encoding, a document type declaration) with the same events. The encoding is decided from the
// first bytes before any content is parsed, and libxml2 reads only checked or converted UTF-8. The
// same protections as XmlReader hold: no network, no external entity or DTD is ever loaded,
// internal entities are expanded within libxml2's limits. The object must be used and destroyed on
// one thread.
class SaxPushParser {
public:
    SaxPushParser(XmlHandler& handler, XmlFaults faults);
    ~SaxPushParser();
    SaxPushParser(const SaxPushParser&) = delete;
    SaxPushParser& operator=(const SaxPushParser&) = delete;

    // Parses the next piece of the document. False once reading on is of no use (undecodable
    // bytes, a handler that threw, no parser); later pieces are then ignored. After a fault in
    // the XML the pieces are still decoded, so that the outcome does not depend on where the
    // part was cut.
    bool feed(const char* data, std::size_t size);
    // Ends the document. An exception thrown by the handler is rethrown here.
    XmlResult finish();
    // Whether libxml2 stopped the parse at an entity that refers to itself or expands past its
    // limits (an entity bomb). Under XML_PARSE_RECOVER such a document still ends Malformed,
    // with the text before the entity delivered and the rest dropped.
    bool stoppedAtEntityLoop() const;
    // Where libxml2 found the first fault that made the part malformed, as it counts: lines at
    // each LF, columns in characters of the text decoded to UTF-8. Unknown when it found none.
    TextPosition faultPosition() const;

    struct State;

private:
    // Decides the encoding from head_ and creates the parser; false when parsing cannot start.
    bool start(bool complete);
    // Decodes a piece of the part's text and parses it.
    bool parse(std::string_view piece);

    ExternalEntityBarrier barrier_;
    QuietDiagnostics quiet_;
    XmlFaults faults_;
    std::unique_ptr<State> state_;
    std::string head_;  // the first bytes, until the encoding is decided
    std::unique_ptr<XmlDecoder> decoder_;
    bool started_ = false;
    bool stopped_ = false;
    bool undecodable_ = false;
    bool halted_ = false;  // libxml2 refused a chunk (it may do so and still call it well formed)
};

}  // namespace quernix::core
