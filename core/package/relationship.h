#pragma once

#include <map>
#include <string>

namespace quernix::core {

// One Relationship element, attribute values as the XML reader delivered them.
struct Relationship {
    std::string id;
    std::string type;
    std::string target;
};

// Relationships keyed by Id, in byte order of the Ids.
using RelationshipTable = std::map<std::string, Relationship>;

// Reads a relationships part into `table`; a later element with the same Id replaces an
// earlier one, and elements lacking Id, Type or Target are skipped. Fails with XlsxError
// `readerFailed` when no reader can be made and `parseFailed` on malformed XML.
void readRelationshipsPart(const std::string& bytes, const std::string& partName,
                           RelationshipTable& table, const char* readerFailed,
                           const char* parseFailed);

// The relationship type URI in the transitional and the strict vocabulary, for a short type
// name such as "officeDocument", "styles" or "sharedStrings".
bool isRelationshipType(const std::string& type, const char* shortName);

}  // namespace quernix::core
