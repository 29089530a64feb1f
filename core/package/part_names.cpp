/*
 * Compares part names and converts between a part, its relationship targets and its relationships
 * part. It works on strings alone and never checks that a part exists.
 */
#include "core/package/part_names.h"

#include <vector>

#include "core/util/ascii.h"
#include "core/util/xlsx_error.h"

namespace quernix::core {
namespace {

// The trailing slash is kept so that a target can be appended directly: "xl/workbook.xml" gives
// "xl/", and a name without a slash gives "".
std::string folderOf(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

}  // namespace

bool partNamesEqual(const std::string& a, const std::string& b) {
    return equalsIgnoringAsciiCase(a, b);
}

// From "xl/worksheets/sheet1.xml", the target "../drawings/drawing1.xml" joins to
// "xl/worksheets/../drawings/drawing1.xml" and folds to "xl/drawings/drawing1.xml".
std::string resolveTarget(const std::string& sourcePart, const std::string& target) {
    std::string path;
    // Targets from the root, and those that already start in the workbook's folder, stand as
    // they are.
    if ((!target.empty() && (target.front() == '/' || target.front() == '\\')) ||
        target.compare(0, 3, "xl/") == 0) {
        path = target;
    } else {
        path = folderOf(sourcePart) + target;
    }

    std::vector<std::string> segments;
    std::string segment;
    // Ends one segment. Empty ones are dropped, which removes leading and doubled slashes; ".."
    // with nothing left to pop would climb above the root.
    auto flush = [&] {
        if (segment == "..") {
            if (segments.empty()) throw XlsxError("Suspicious path rejected: " + target);
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        segment.clear();
    };
    for (char c : path) {
        if (c == '/' || c == '\\') {
            flush();
        } else {
            segment.push_back(c);
        }
    }
    // The last segment has no separator after it, so the loop leaves it pending.
    flush();

    std::string resolved;
    for (const std::string& part : segments) {
        if (!resolved.empty()) resolved.push_back('/');
        resolved += part;
    }
    return resolved;
}

std::string relationshipsPartOf(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
    return folder + "_rels/" + name + ".rels";
}

}  // namespace quernix::core
