/*
 * Loads an XLSX archive's content types and package relationships when it is opened, then answers
 * questions about its parts by passing them to the ZIP reader. Both open overloads drop the
 * previous archive first and end in readPackageParts, which marks the package open as its last
 * step. The part queries and findWorkbookPart throw XlsxError until then. Opening again or closing
 * discards both tables together with the archive.
 */
#include "core/package/opc_package.h"

#include "core/package/part_names.h"
#include "core/package/read_ahead.h"
#include "core/util/xlsx_error.h"
#include "core/xml/xml_reader.h"

namespace quernix::core {

OpcPackage::OpcPackage(ZipLimits limits) : zip_(limits) {}

OpcPackage::~OpcPackage() {
    close();
}

void OpcPackage::open(const std::string& path) {
    close();
    zip_.open(path);
    readPackageParts();
}

void OpcPackage::open(const ArchiveSource& source) {
    close();
    zip_.open(source);
    readPackageParts();
}

// A throw from any step here leaves isOpen_ false, so the part queries keep refusing even though
// zip_ may still hold the archive and the tables may be partly filled.
void OpcPackage::readPackageParts() {
    const std::string contentTypes = listedName("[Content_Types].xml");
    if (contentTypes.empty()) throw XlsxError("Missing [Content_Types].xml in OPC package");
    readContentTypes(zip_.readEntry(contentTypes));

    const std::string packageRelationships = listedName("_rels/.rels");
    if (packageRelationships.empty()) throw XlsxError("Missing _rels/.rels in OPC package");
    readRelationshipsPart(zip_.readEntry(packageRelationships), packageRelationships,
                          relationships_, "Failed to create XML reader for _rels/.rels",
                          "Error parsing _rels/.rels");
    // Elements lacking an attribute are skipped, so well-formed XML can still leave the table
    // empty.
    if (relationships_.empty()) throw XlsxError("No relationships found in _rels/.rels");
    isOpen_ = true;
}

void OpcPackage::close() {
    zip_.close();
    isOpen_ = false;
    contentTypes_.clear();
    relationships_.clear();
}

void OpcPackage::requireOpen() const {
    if (!isOpen_) throw XlsxError("OPC package is not open");
}

// Gives the archive's own spelling of the first match. It makes no requireOpen check because
// readPackageParts calls it before isOpen_ is set.
std::string OpcPackage::listedName(const std::string& name) {
    for (const ZipEntryInfo& entry : zip_.listEntries()) {
        if (partNamesEqual(entry.name, name)) return entry.name;
    }
    return std::string();
}

bool OpcPackage::hasPart(const std::string& name) {
    requireOpen();
    return !listedName(name).empty();
}

uint64_t OpcPackage::declaredPartSize(const std::string& name) {
    requireOpen();
    for (const ZipEntryInfo& entry : zip_.listEntries()) {
        if (partNamesEqual(entry.name, name)) return entry.uncompressed_size;
    }
    // A listed part that declares no content gives 0 too, so only hasPart tells the two apart.
    return 0;
}

std::string OpcPackage::readPart(const std::string& name) {
    requireOpen();
    // No listedName step is needed: the ZIP reader's own lookup already ignores ASCII case.
    return zip_.readEntry(name);
}

// The lambda uses zip_ on the second thread while `sink` runs on the calling one, so `sink` must
// not read other parts of this package.
uint64_t OpcPackage::streamPart(const std::string& name, const ChunkSink& sink,
                                const ZipReader::StoredReadObserver& observer) {
    requireOpen();
    // Inflating runs a few pieces ahead on a second thread while the caller works on the last.
    return streamAhead(
        [&](const ChunkSink& ahead) { return zip_.streamEntry(name, ahead, observer); }, sink);
}

uint64_t OpcPackage::storedSize(const std::string& name) {
    requireOpen();
    return zip_.storedSize(name);
}

std::string OpcPackage::findWorkbookPart() {
    requireOpen();
    // Ids sort as bytes, so "rId10" is tried before "rId2".
    for (const auto& [id, relationship] : relationships_) {
        if (isRelationshipType(relationship.type, "officeDocument"))
            return resolveTarget("", relationship.target);
    }
    throw XlsxError("Workbook not found in OPC package relationships");
}

void OpcPackage::readContentTypes(const std::string& bytes) {
    XmlReader reader(bytes, XML_PARSE_NONET | XML_PARSE_COMPACT, "[Content_Types].xml");
    if (!reader) throw XlsxError("Failed to create XML reader for [Content_Types].xml");
    int status;
    while ((status = xmlTextReaderRead(reader.get())) == 1) {
        const xmlChar* name = elementName(reader.get(), XmlVocabulary::CONTENT_TYPES);
        if (!nameIs(name, "Override") && !nameIs(name, "Default")) continue;
        const char* partName = attributeValue(reader.get(), "PartName");
        const char* extension = attributeValue(reader.get(), "Extension");
        const char* contentType = attributeValue(reader.get(), "ContentType");
        if (contentType == nullptr) continue;
        std::string key;
        // An Override for "/xl/workbook.xml" is stored as "xl/workbook.xml", matching ZIP entry
        // names, and a Default for "xml" as "*.xml". PartName wins when both attributes are
        // present, and a later duplicate key replaces the earlier one.
        if (partName != nullptr) {
            key = partName;
            if (!key.empty() && key.front() == '/') key.erase(0, 1);
            if (key.empty()) continue;
        } else if (extension != nullptr) {
            key = std::string("*.") + extension;
        } else {
            continue;
        }
        contentTypes_[key] = contentType;
    }
    // The reader returns 0 at a normal end and a negative status on malformed XML.
    if (status < 0)
        throw XlsxError("Error parsing [Content_Types].xml" + reader.faultPosition().suffix());
}

}  // namespace quernix::core
