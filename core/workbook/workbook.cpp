/*
 * Reads the workbook part into a list of sheets, a date-system flag and a relationship table, then
 * answers queries from them. open() parses the sheet elements first and the relationships second,
 * then joins the two by relationship id to give each sheet its target. Queries that read this
 * state call requireOpen(), which throws unless open() has run to its end.
 */
#include "core/workbook/workbook.h"

#include <cstdlib>

#include "core/package/part_names.h"
#include "core/util/numbers.h"
#include "core/util/xlsx_error.h"
#include "core/xml/namespaces.h"
#include "core/xml/xml_reader.h"

namespace quernix::core {
namespace {

// The sheet's relationship id: by namespace URI (transitional or strict), else the attribute
// written "r:id" whatever its prefix is bound to. Empty when absent.
std::string sheetRelationshipId(xmlTextReaderPtr reader) {
    // Only null counts as absent here, so an attribute that is present but empty ends the search
    // without trying the later forms.
    const char* id = attributeValueNs(reader, "id", kOfficeRelationshipsNs);
    if (id == nullptr) id = attributeValueNs(reader, "id", kStrictOfficeRelationshipsNs);
    if (id != nullptr) return id;
    // libxml2 hands over a string the caller must free, so XmlString holds it while its text is
    // copied into the result.
    XmlString literal(xmlTextReaderGetAttribute(reader, BAD_CAST "r:id"));
    return literal ? std::string(reinterpret_cast<const char*>(literal.get())) : std::string();
}

}  // namespace

void Workbook::open() {
    isOpen_ = false;
    sheets_.clear();
    relationships_.clear();
    date1904_ = false;

    // partName_ has to be set before anything is read: readWorkbookPart() passes it to the reader,
    // and the relationships part's name is derived from it.
    partName_ = package_->findWorkbookPart();
    readWorkbookPart(package_->readPart(partName_));

    const std::string relationshipsPart = relationshipsPartOf(partName_);
    if (!package_->hasPart(relationshipsPart))
        throw XlsxError("Missing workbook relationships file: " + relationshipsPart);
    readRelationshipsPart(package_->readPart(relationshipsPart), relationshipsPart, relationships_,
                          "Failed to create XML reader for workbook relationships",
                          "Error parsing workbook relationships");

    // A sheet without an id has an empty rel_id and goes through the same lookup; one sheet that
    // matches no relationship makes the whole open() fail.
    for (SheetInfo& sheet : sheets_) {
        auto found = relationships_.find(sheet.rel_id);
        if (found == relationships_.end())
            throw XlsxError("Relationship not found for sheet: " + sheet.name +
                            " (r:id=" + sheet.rel_id + ")");
        sheet.target = found->second.target;
    }
    // Set last, so an exception above leaves the workbook closed even if sheets_ is already
    // filled.
    isOpen_ = true;
}

void Workbook::readWorkbookPart(const std::string& bytes) {
    XmlReader reader(bytes, XML_PARSE_NONET | XML_PARSE_COMPACT, partName_);
    if (!reader) throw XlsxError("Failed to create XML reader for workbook.xml");
    int status;
    // The read returns 1 for a node, 0 at the end and a negative value on error, so the status is
    // checked again after the loop.
    while ((status = xmlTextReaderRead(reader.get())) == 1) {
        const xmlChar* name = elementName(reader.get(), XmlVocabulary::SPREADSHEET_ML);
        if (nameIs(name, "workbookPr")) {
            const char* flag = attributeValue(reader.get(), "date1904");
            date1904_ = textIs(flag, "1") || textIs(flag, "true");
        } else if (nameIs(name, "sheet")) {
            // Each sheet is a part of its own, so no workbook declares more sheets than its
            // archive may hold entries; millions of eight-byte sheet elements would otherwise
            // cost a hundred times their size in every copy of the list.
            if (sheets_.size() >= package_->limits().max_entries)
                throw XlsxError("Too many sheets in workbook.xml");
            SheetInfo sheet;
            if (const char* sheetName = attributeValue(reader.get(), "name"))
                sheet.name = sheetName;
            if (const char* id = attributeValue(reader.get(), "sheetId"))
                sheet.sheet_id = parseInt32Lenient(id);
            sheet.rel_id = sheetRelationshipId(reader.get());
            const char* state = attributeValue(reader.get(), "state");
            sheet.visible = !(textIs(state, "hidden") || textIs(state, "veryHidden"));
            sheets_.push_back(std::move(sheet));
        }
    }
    if (status < 0) throw XlsxError("Error parsing workbook.xml" + reader.faultPosition().suffix());
}

void Workbook::close() {
    isOpen_ = false;
    sheets_.clear();
    relationships_.clear();
    date1904_ = false;
}

void Workbook::requireOpen() const {
    if (!isOpen_) throw XlsxError("Workbook is not open");
}

std::vector<SheetInfo> Workbook::getSheets() const {
    requireOpen();
    return sheets_;
}

// Names are compared exactly, so "data" does not find "Data"; among duplicates the first in
// workbook order wins. The result is a copy and outlives close().
std::optional<SheetInfo> Workbook::findSheet(const std::string& name) const {
    requireOpen();
    for (const SheetInfo& sheet : sheets_) {
        if (sheet.name == name) return sheet;
    }
    return std::nullopt;
}

bool Workbook::isDate1904() const {
    requireOpen();
    return date1904_;
}

std::string Workbook::worksheetPath(const SheetInfo& sheet) const {
    return resolveTarget(partName_, sheet.target);
}

std::optional<std::string> Workbook::relatedPart(const char* relationshipType) const {
    requireOpen();
    for (const auto& [id, relationship] : relationships_) {
        if (isRelationshipType(relationship.type, relationshipType))
            return resolveTarget(partName_, relationship.target);
    }
    return std::nullopt;
}

}  // namespace quernix::core
