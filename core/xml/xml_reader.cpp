/*
 * Sets up a libxml2 text reader over a whole part already decoded to UTF-8, and looks up names and
 * attributes on the node the reader stands on. The constructor decodes the bytes, creates the
 * reader and then installs the error callback, which keeps the first fatal fault for faultPosition
 * to turn into a byte column. Both the reader and faultPosition go on using the decoded text,
 * which lies in the caller's bytes or in converted_. The lookup functions read the tree node
 * directly, so they never move the reader.
 */
#include "core/xml/xml_reader.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>

#include "core/util/utf8.h"
#include "core/util/xlsx_error.h"
#include "core/xml/namespace_filter.h"
#include "core/xml/xml_encoding.h"

namespace quernix::core {
namespace {

// The element node is current at its end tag as well as at its start, so this serves both; the
// callers check the reader's node type first to tell the two apart.
const xmlChar* nameInVocabulary(xmlTextReaderPtr reader, XmlVocabulary vocabulary) {
    xmlNodePtr node = xmlTextReaderCurrentNode(reader);
    if (node == nullptr || node->type != XML_ELEMENT_NODE) return nullptr;
    if (node->ns != nullptr && node->ns->href != nullptr &&
        !NamespaceFilter::admits(vocabulary, reinterpret_cast<const char*>(node->ns->href)))
        return nullptr;
    return node->name;
}

const char* attributeText(xmlAttrPtr attribute) {
    // Entities are always substituted, so a value is a single text node (none when empty).
    xmlNodePtr child = attribute->children;
    // An attribute written as a="" gives an empty string, so that null from the lookups means
    // absent.
    if (child == nullptr || child->content == nullptr) return "";
    return reinterpret_cast<const char*>(child->content);
}

}  // namespace

XmlReader::XmlReader(const std::string& bytes, int options, const std::string& partName) {
    const std::optional<std::string_view> text = decodeXmlPart(bytes, converted_);
    if (!text) throw XlsxError("Encoding error in part: " + partName);
    // xmlReaderForMemory takes the size as an int; a larger text leaves reader_ null, which
    // callers see through get() or the bool test, not as an exception.
    if (text->size() > static_cast<std::size_t>(INT_MAX)) return;
    text_ = *text;
    // Told the text is UTF-8, libxml2 neither guesses nor follows the declaration.
    reader_.reset(
        xmlReaderForMemory(text->data(), static_cast<int>(text->size()), nullptr, "UTF-8",
                           options | XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_IGNORE_ENC));
    // The callback keeps a pointer to this object, which therefore has to stay at its address;
    // copying is deleted.
    if (reader_) xmlTextReaderSetStructuredErrorHandler(reader_.get(), onError, this);
}

void XmlReader::onError(void* self, xmlErrorPtr error) {
    auto* reader = static_cast<XmlReader*>(self);
    // A positive faultLine_ marks a fault as recorded, so later fatal faults, often mere
    // consequences of the first, do not replace it.
    if (error == nullptr || error->level != XML_ERR_FATAL || reader->faultLine_ > 0) return;
    reader->faultLine_ = error->line;
    reader->faultColumn_ = error->int2;
}

TextPosition XmlReader::faultPosition() const {
    if (faultLine_ <= 0) return TextPosition();
    // The line's start, then as many characters as libxml2 counted before the fault.
    std::size_t start = 0;
    for (int line = 1; line < faultLine_; ++line) {
        const std::size_t lineEnd = text_.find('\n', start);
        // With fewer line breaks than the fault's line number needs, the search stays at the start
        // of the last line found.
        if (lineEnd == std::string_view::npos) break;
        start = lineEnd + 1;
    }
    std::size_t at = start;
    // Steps over whole characters: for a fault at character column 3 after a two-byte and a
    // one-byte character, `at` moves 3 bytes and the byte column is 4.
    for (int column = 1; column < faultColumn_ && at < text_.size() && text_[at] != '\n'; ++column)
        at += utf8SequenceLength(static_cast<unsigned char>(text_[at]));
    return TextPosition{static_cast<uint64_t>(faultLine_),
                        static_cast<uint64_t>(std::min(at, text_.size()) - start + 1)};
}

// Members are destroyed in reverse order of declaration, so reader_ is freed before converted_,
// which it may be reading from.
XmlReader::~XmlReader() = default;

const xmlChar* elementName(xmlTextReaderPtr reader, XmlVocabulary vocabulary) {
    if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) return nullptr;
    return nameInVocabulary(reader, vocabulary);
}

const xmlChar* endElementName(xmlTextReaderPtr reader, XmlVocabulary vocabulary) {
    if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_END_ELEMENT) return nullptr;
    return nameInVocabulary(reader, vocabulary);
}

const char* attributeValue(xmlTextReaderPtr reader, const char* localName) {
    xmlNodePtr node = xmlTextReaderCurrentNode(reader);
    if (node == nullptr || node->type != XML_ELEMENT_NODE) return nullptr;
    for (xmlAttrPtr attribute = node->properties; attribute != nullptr;
         attribute = attribute->next) {
        // An attribute in a namespace is passed over even when its local name matches: asked for
        // "id", an element with both r:id and id gives the value of id.
        if (attribute->ns == nullptr && nameIs(attribute->name, localName))
            return attributeText(attribute);
    }
    return nullptr;
}

const char* attributeValueNs(xmlTextReaderPtr reader, const char* localName,
                             const char* namespaceUri) {
    xmlNodePtr node = xmlTextReaderCurrentNode(reader);
    if (node == nullptr || node->type != XML_ELEMENT_NODE) return nullptr;
    for (xmlAttrPtr attribute = node->properties; attribute != nullptr;
         attribute = attribute->next) {
        // The namespace is matched by its URI, not its prefix, so a document may bind any prefix
        // to it.
        if (attribute->ns != nullptr && nameIs(attribute->name, localName) &&
            textIs(reinterpret_cast<const char*>(attribute->ns->href), namespaceUri))
            return attributeText(attribute);
    }
    return nullptr;
}

}  // namespace quernix::core
