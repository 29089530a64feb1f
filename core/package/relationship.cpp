/*
 * Reads relationship elements into a table keyed by Id and recognises their types under either of
 * two namespace bases. The caller supplies the error texts, so one parser can serve different
 * relationships parts.
 */
#include "core/package/relationship.h"

#include <cstring>

#include "core/util/xlsx_error.h"
#include "core/xml/namespaces.h"
#include "core/xml/xml_reader.h"

namespace quernix::core {
namespace {

// Whether `type` is `base`, a slash and `shortName`.
bool isTypeIn(const std::string& type, const char* base, const char* shortName) {
    const std::size_t baseLength = std::strlen(base);
    // The length is compared first, which guarantees that type[baseLength] exists and that nothing
    // follows the short name.
    return type.size() == baseLength + 1 + std::strlen(shortName) &&
           type.compare(0, baseLength, base) == 0 && type[baseLength] == '/' &&
           type.compare(baseLength + 1, std::string::npos, shortName) == 0;
}

}  // namespace

void readRelationshipsPart(const std::string& bytes, const std::string& partName,
                           RelationshipTable& table, const char* readerFailed,
                           const char* parseFailed) {
    XmlReader reader(bytes, XML_PARSE_NONET | XML_PARSE_COMPACT, partName);
    if (!reader) throw XlsxError(readerFailed);
    int status;
    while ((status = xmlTextReaderRead(reader.get())) == 1) {
        if (!nameIs(elementName(reader.get(), XmlVocabulary::RELATIONSHIPS), "Relationship"))
            continue;
        const char* id = attributeValue(reader.get(), "Id");
        const char* type = attributeValue(reader.get(), "Type");
        const char* target = attributeValue(reader.get(), "Target");
        // Type and Target may be empty strings; only a missing attribute skips the element.
        if (id == nullptr || type == nullptr || target == nullptr) continue;
        table[id] = Relationship{id, type, target};
    }
    // Relationships read before the fault stay in `table`, so a caller that catches this must not
    // take it as complete.
    if (status < 0) throw XlsxError(parseFailed + reader.faultPosition().suffix());
}

bool isRelationshipType(const std::string& type, const char* shortName) {
    return isTypeIn(type, kOfficeRelationshipsNs, shortName) ||
           isTypeIn(type, kStrictOfficeRelationshipsNs, shortName);
}

}  // namespace quernix::core
