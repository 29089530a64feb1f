#pragma once

#include <cstddef>
#include <string_view>

namespace quernix::core {

// One attribute of a start tag, as the handler sees it. Namespace declarations (`xmlns`,
// `xmlns:p`) are not attributes.
struct XmlAttribute {
    std::string_view localName;
    std::string_view namespaceUri;  // empty: in no namespace (unprefixed, or prefix undeclared)
    std::string_view value;         // references decoded, white space normalised
};

// The attributes of one start tag, in document order; valid during the startElement call only.
class XmlAttributes {
public:
    XmlAttributes(const XmlAttribute* attributes, std::size_t count)
        : attributes_(attributes), count_(count) {}

    // The value of the first attribute in no namespace named `localName`; null when absent.
    const std::string_view* find(std::string_view localName) const {
        for (std::size_t i = 0; i < count_; ++i) {
            const XmlAttribute& attribute = attributes_[i];
            if (attribute.namespaceUri.empty() && attribute.localName == localName)
                return &attribute.value;
        }
        return nullptr;
    }
    std::size_t size() const { return count_; }
    const XmlAttribute& operator[](std::size_t i) const { return attributes_[i]; }

private:
    const XmlAttribute* attributes_;
    std::size_t count_;
};

// Receives the events of a streaming parse. Views are valid during the call only, except that
// namespace URIs are interned for the whole parse: equal URIs share one data pointer, so a
// handler may compare them by pointer once it has compared a text.
class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void startElement(std::string_view localName, std::string_view namespaceUri,
                              const XmlAttributes& attributes) = 0;
    virtual void endElement(std::string_view localName, std::string_view namespaceUri) = 0;
    // Text of the content, references decoded and line ends normalised; a run of text may come
    // in several calls.
    virtual void characters(std::string_view text) = 0;
};

// Undecodable: the part's encoding is unknown or contradicts itself, or its bytes cannot be
// decoded in it.
enum class XmlResult { WELL_FORMED, MALFORMED, UNDECODABLE, NO_PARSER };

// What a parse does at a fault in the XML.
enum class XmlFaults {
    STOP,  // every fault ends the events; the part is malformed
    // A character XML forbids is dropped (in text, attribute values, comments and instructions)
    // and a reference to an undefined entity or to a forbidden character gives nothing; events
    // go on. Any other fault ends them. The part still counts as malformed.
    SKIP_BAD_CHARACTERS,
};

}  // namespace quernix::core
