#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/package/opc_package.h"
#include "core/workbook/sheet_info.h"

namespace quernix::core {

// The workbook part and its relationships: the sheets in workbook order, their targets and the
// date system. Does not own the package, which must outlive it.
class Workbook {
public:
    explicit Workbook(OpcPackage& package) : package_(&package) {}
    ~Workbook() { close(); }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    void open();
    void close();
    bool isOpen() const { return isOpen_; }

    std::vector<SheetInfo> getSheets() const;
    std::optional<SheetInfo> findSheet(const std::string& name) const;
    bool isDate1904() const;
    // The entry name of a sheet's part, its target resolved against the workbook's folder.
    std::string worksheetPath(const SheetInfo& sheet) const;
    // The entry name of the first workbook relationship (in Id order) of the given short type
    // ("styles", "sharedStrings"), if there is one.
    std::optional<std::string> relatedPart(const char* relationshipType) const;

private:
    void requireOpen() const;
    void readWorkbookPart(const std::string& bytes);

    OpcPackage* package_;
    bool isOpen_ = false;
    std::string partName_;
    std::vector<SheetInfo> sheets_;
    RelationshipTable relationships_;
    bool date1904_ = false;
};

}  // namespace quernix::core
