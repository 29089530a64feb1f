#pragma once

#include <string>

namespace quernix::core {

// Part names compare without regard to ASCII case.
bool partNamesEqual(const std::string& a, const std::string& b);

// The ZIP entry name a relationship target refers to. `sourcePart` is the part that owns the
// relationships ("" for the package relationships). A target starting with '/' is taken from
// the package root, as is one starting with "xl/"; any other is joined to the folder of the
// source part. "." and ".." segments are folded; a target that climbs above the root fails
// with "Suspicious path rejected: " + target.
std::string resolveTarget(const std::string& sourcePart, const std::string& target);

// The relationships part of a part: "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels".
std::string relationshipsPartOf(const std::string& part);

}  // namespace quernix::core
