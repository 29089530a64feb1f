#pragma once

#include <libxml/xmlreader.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/util/c_handles.h"
#include "core/util/text_position.h"
#include "core/xml/external_entity_barrier.h"
#include "core/xml/namespace_filter.h"
#include "core/xml/quiet_diagnostics.h"

namespace quernix::core {

// A libxml2 text reader over bytes that the caller keeps alive. Whatever options are asked
// for, the reader never touches the network and never loads an external entity or DTD:
// entity loads requested while any XmlReader lives on this thread are refused, including
// file:// ones. Internal entities are expanded (within libxml2's amplification limits). The
// encoding is decided from the byte-order mark and the declaration, and the text is checked or
// converted to UTF-8 before libxml2 reads it.
class XmlReader {
public:
    // Throws XlsxError("Encoding error in part: " + partName) when the bytes cannot be decoded
    // (see XmlEncoding).
    XmlReader(const std::string& bytes, int options, const std::string& partName);
    ~XmlReader();
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    // Null when libxml2 could not create the reader (or the input is too large for it).
    xmlTextReaderPtr get() const { return reader_.get(); }
    explicit operator bool() const { return reader_ != nullptr; }

    // Where libxml2 found the first fatal fault in the text it read (the part in UTF-8), the
    // column in bytes; unknown while it found none.
    TextPosition faultPosition() const;

private:
    static void onError(void* self, xmlErrorPtr error);

    ExternalEntityBarrier barrier_;
    QuietDiagnostics quiet_;
    std::string converted_;  // the text in UTF-8, when the part is in another encoding
    std::string_view text_;
    int faultLine_ = 0;
    int faultColumn_ = 0;  // libxml2 counts characters
    XmlTextReaderHandle reader_;
};

// Local name of the element start the reader stands on, when the element belongs to
// `vocabulary` or to no namespace; null for every other node.
const xmlChar* elementName(xmlTextReaderPtr reader, XmlVocabulary vocabulary);

// Local name of the element end the reader stands on (same namespace rule); null otherwise.
const xmlChar* endElementName(xmlTextReaderPtr reader, XmlVocabulary vocabulary);

// Value of the current element's attribute `localName` in no namespace, read in place without
// copying; null when absent. Valid until the reader moves.
const char* attributeValue(xmlTextReaderPtr reader, const char* localName);

// Value of the attribute `localName` in namespace `namespaceUri`; null when absent.
const char* attributeValueNs(xmlTextReaderPtr reader, const char* localName,
                             const char* namespaceUri);

inline bool nameIs(const xmlChar* name, const char* expected) {
    return name != nullptr && xmlStrEqual(name, reinterpret_cast<const xmlChar*>(expected));
}

inline bool textIs(const char* value, const char* expected) {
    return value != nullptr && xmlStrEqual(reinterpret_cast<const xmlChar*>(value),
                                           reinterpret_cast<const xmlChar*>(expected));
}

}  // namespace quernix::core
