#pragma once

#include <string_view>

#include "core/xml/namespaces.h"

namespace quernix::core {

// The namespaces whose elements a part's reader accepts; elements in no namespace are accepted
// too, elements of any other namespace (extensions, markup compatibility) are not.
enum class XmlVocabulary { CONTENT_TYPES, RELATIONSHIPS, SPREADSHEET_ML };

// Whether an element's namespace belongs to a vocabulary. The streaming parsers intern their
// URIs, so an object remembers the last accepted and rejected ones and compares texts only when
// a new URI comes; the libxml2 reader, whose URIs are not interned, asks `admits` directly.
class NamespaceFilter {
public:
    explicit NamespaceFilter(XmlVocabulary vocabulary = XmlVocabulary::SPREADSHEET_ML)
        : vocabulary_(vocabulary) {}

    // `uri` empty: the element is in no namespace.
    static bool admits(XmlVocabulary vocabulary, std::string_view uri) {
        if (uri.empty()) return true;
        switch (vocabulary) {
            case XmlVocabulary::CONTENT_TYPES:
                return uri == kContentTypesNs;
            case XmlVocabulary::RELATIONSHIPS:
                return uri == kPackageRelationshipsNs;
            case XmlVocabulary::SPREADSHEET_ML:
                return uri == kSpreadsheetMlNs || uri == kStrictSpreadsheetMlNs;
        }
        return false;
    }

    bool accepts(std::string_view uri) {
        if (uri.empty() || uri.data() == accepted_) return true;
        if (uri.data() == rejected_) return false;
        if (admits(vocabulary_, uri)) {
            accepted_ = uri.data();
            return true;
        }
        rejected_ = uri.data();
        return false;
    }

private:
    XmlVocabulary vocabulary_;
    const char* accepted_ = nullptr;
    const char* rejected_ = nullptr;
};

}  // namespace quernix::core
