#pragma once

// The namespace URIs of the package and spreadsheet vocabularies, in their transitional and
// strict forms.

namespace quernix::core {

inline constexpr char kContentTypesNs[] =
    "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr char kPackageRelationshipsNs[] =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr char kSpreadsheetMlNs[] =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr char kStrictSpreadsheetMlNs[] = "http://purl.oclc.org/ooxml/spreadsheetml/main";
// Relationship types are this URI, a slash and a short name; `r:id` attributes are in it.
inline constexpr char kOfficeRelationshipsNs[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr char kStrictOfficeRelationshipsNs[] =
    "http://purl.oclc.org/ooxml/officeDocument/relationships";

}  // namespace quernix::core
