#pragma once

#include <map>
#include <string>

#include "core/package/relationship.h"
#include "core/package/zip_reader.h"

namespace quernix::core {

// An XLSX file as an Open Packaging Conventions package: the archive, its content types and
// its package relationships. Lives for one call, on one thread.
class OpcPackage {
public:
    explicit OpcPackage(ZipLimits limits = ZipLimits());
    ~OpcPackage();
    OpcPackage(const OpcPackage&) = delete;
    OpcPackage& operator=(const OpcPackage&) = delete;

    // Opens the archive, then reads "[Content_Types].xml" and "_rels/.rels" (both required,
    // found whatever the case of their names).
    void open(const std::string& path);
    // The same from `source` (see ZipReader::open), which must outlive the package.
    void open(const ArchiveSource& source);
    void close();
    bool isOpen() const { return isOpen_; }

    // Whether a part of this name is listed, ignoring ASCII case.
    bool hasPart(const std::string& name);
    // The part's uncompressed size as the archive declares it (found whatever the case of its
    // name), 0 when it is not listed. Within the entry-size limit, but checked against the
    // content only when the part is read: a size to reserve from, up to a cap, not to trust.
    uint64_t declaredPartSize(const std::string& name);
    // The part's whole content.
    std::string readPart(const std::string& name);
    // The part's content piece by piece (see ZipReader::streamEntry), inflated on a second
    // thread a few pieces ahead of `sink`; returns its declared size. `observer` follows the
    // reading of the stored data, on the inflating thread.
    uint64_t streamPart(const std::string& name, const ChunkSink& sink,
                        const ZipReader::StoredReadObserver& observer = {});
    // The size of the part's stored (compressed) data.
    uint64_t storedSize(const std::string& name);
    // The entry name of the workbook part: the target of the first package relationship, in Id
    // order, whose type is the office-document type.
    std::string findWorkbookPart();

    const ZipLimits& limits() const { return zip_.limits(); }
    const std::map<std::string, std::string>& contentTypes() const { return contentTypes_; }
    const RelationshipTable& relationships() const { return relationships_; }

private:
    void requireOpen() const;
    // Reads the package parts of the archive just opened.
    void readPackageParts();
    // The listed name of a part, ignoring ASCII case; empty when absent.
    std::string listedName(const std::string& name);
    void readContentTypes(const std::string& bytes);

    ZipReader zip_;
    bool isOpen_ = false;
    std::map<std::string, std::string> contentTypes_;
    RelationshipTable relationships_;
};

}  // namespace quernix::core
