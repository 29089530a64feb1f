#include "core/util/xml_reader.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/util/namespaces.h"
#include "core/util/xlsx_error.h"
#include "core/util/xml_encoding.h"

namespace quernix::core {
namespace {

// Number of ExternalEntityBarrier objects alive on this thread. libxml2 calls the entity loader
// synchronously from the reading thread, so a non-zero count means the load was asked for by
// one of our documents.
thread_local int t_barriersAlive = 0;

// The diagnostics guards alive on this thread, and the handlers the first of them replaced.
thread_local int t_quietAlive = 0;
thread_local xmlGenericErrorFunc t_savedGeneric = nullptr;
thread_local void* t_savedGenericContext = nullptr;
thread_local xmlStructuredErrorFunc t_savedStructured = nullptr;
thread_local void* t_savedStructuredContext = nullptr;

void dropGenericDiagnostic(void*, const char*, ...) {}
void dropStructuredDiagnostic(void*, xmlErrorPtr) {}

std::mutex g_loaderMutex;
xmlExternalEntityLoader g_previousLoader = nullptr;

xmlParserInputPtr refusingLoader(const char* url, const char* id, xmlParserCtxtPtr context) {
    if (t_barriersAlive > 0) return nullptr;
    xmlExternalEntityLoader previous;
    {
        std::lock_guard<std::mutex> lock(g_loaderMutex);
        previous = g_previousLoader;
    }
    return previous != nullptr ? previous(url, id, context) : nullptr;
}

// The loader is process-wide in libxml2. Ours defers to whatever was installed before it for
// documents that are not ours, and is put back if another library replaced it since.
void installRefusingLoader() {
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    std::lock_guard<std::mutex> lock(g_loaderMutex);
    xmlExternalEntityLoader current = xmlGetExternalEntityLoader();
    if (current != refusingLoader) {
        g_previousLoader = current;
        xmlSetExternalEntityLoader(refusingLoader);
    }
}

bool inVocabulary(const xmlChar* href, XmlVocabulary vocabulary) {
    const char* uri = reinterpret_cast<const char*>(href);
    switch (vocabulary) {
        case XmlVocabulary::ContentTypes:
            return textIs(uri, kContentTypesNs);
        case XmlVocabulary::Relationships:
            return textIs(uri, kPackageRelationshipsNs);
        case XmlVocabulary::SpreadsheetMl:
            return textIs(uri, kSpreadsheetMlNs) || textIs(uri, kStrictSpreadsheetMlNs);
    }
    return false;
}

const xmlChar* nameInVocabulary(xmlTextReaderPtr reader, XmlVocabulary vocabulary) {
    xmlNodePtr node = xmlTextReaderCurrentNode(reader);
    if (node == nullptr || node->type != XML_ELEMENT_NODE) return nullptr;
    if (node->ns != nullptr && node->ns->href != nullptr &&
        !inVocabulary(node->ns->href, vocabulary))
        return nullptr;
    return node->name;
}

// The bytes of the UTF-8 sequence that `lead` starts (the text is known to be UTF-8).
std::size_t utf8SequenceLength(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    return lead < 0xF0 ? 3 : 4;
}

const char* attributeText(xmlAttrPtr attribute) {
    // Entities are always substituted, so a value is a single text node (none when empty).
    xmlNodePtr child = attribute->children;
    if (child == nullptr || child->content == nullptr) return "";
    return reinterpret_cast<const char*>(child->content);
}

}  // namespace

ExternalEntityBarrier::ExternalEntityBarrier() {
    installRefusingLoader();
    ++t_barriersAlive;
}

ExternalEntityBarrier::~ExternalEntityBarrier() {
    --t_barriersAlive;
}

QuietDiagnostics::QuietDiagnostics() {
    if (t_quietAlive++ > 0) return;
    t_savedGeneric = xmlGenericError;
    t_savedGenericContext = xmlGenericErrorContext;
    t_savedStructured = xmlStructuredError;
    t_savedStructuredContext = xmlStructuredErrorContext;
    xmlSetGenericErrorFunc(nullptr, dropGenericDiagnostic);
    xmlSetStructuredErrorFunc(nullptr, dropStructuredDiagnostic);
}

QuietDiagnostics::~QuietDiagnostics() {
    if (--t_quietAlive > 0) return;
    xmlSetGenericErrorFunc(t_savedGenericContext, t_savedGeneric);
    xmlSetStructuredErrorFunc(t_savedStructuredContext, t_savedStructured);
}

XmlReader::XmlReader(const std::string& bytes, int options, const std::string& partName) {
    const std::optional<std::string_view> text = decodeXmlPart(bytes, converted_);
    if (!text) throw XlsxError("Encoding error in part: " + partName);
    if (text->size() > static_cast<std::size_t>(INT_MAX)) return;
    text_ = *text;
    // Told the text is UTF-8, libxml2 neither guesses nor follows the declaration.
    reader_.reset(
        xmlReaderForMemory(text->data(), static_cast<int>(text->size()), nullptr, "UTF-8",
                           options | XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_IGNORE_ENC));
    if (reader_) xmlTextReaderSetStructuredErrorHandler(reader_.get(), onError, this);
}

void XmlReader::onError(void* self, xmlErrorPtr error) {
    auto* reader = static_cast<XmlReader*>(self);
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
        if (lineEnd == std::string_view::npos) break;
        start = lineEnd + 1;
    }
    std::size_t at = start;
    for (int column = 1; column < faultColumn_ && at < text_.size() && text_[at] != '\n'; ++column)
        at += utf8SequenceLength(static_cast<unsigned char>(text_[at]));
    return TextPosition{static_cast<uint64_t>(faultLine_),
                        static_cast<uint64_t>(std::min(at, text_.size()) - start + 1)};
}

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
        if (attribute->ns != nullptr && nameIs(attribute->name, localName) &&
            textIs(reinterpret_cast<const char*>(attribute->ns->href), namespaceUri))
            return attributeText(attribute);
    }
    return nullptr;
}

}  // namespace quernix::core
