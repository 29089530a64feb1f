/*
 * Holds a workbook as either a path or a shared archive of bytes, and opens packages on whichever
 * it has. The two factories build the archive up front and prefix their own errors, so a bad
 * descriptor or stream fails there, before any operation starts.
 */
#include "core/api/workbook_source.h"

#include <utility>

#include "core/api/error_guard.h"
#include "core/package/archive_source.h"
#include "core/package/archive_spool.h"
#include "core/package/opc_package.h"

namespace quernix {

WorkbookSource::WorkbookSource(std::string path) : path_(std::move(path)) {}

WorkbookSource::WorkbookSource(const char* path) : path_(path) {}

WorkbookSource::WorkbookSource(std::shared_ptr<const core::ArchiveSource> archive)
    : archive_(std::move(archive)) {}

WorkbookSource WorkbookSource::fromDescriptor(int fd, uint64_t offset, std::string name) {
    return detail::withErrorPrefix([&] {
        return WorkbookSource(std::make_shared<const core::ArchiveSource>(
            core::ArchiveSource::fromDescriptor(fd, offset, std::move(name))));
    });
}

WorkbookSource WorkbookSource::fromStream(const StreamReader& read, std::string name) {
    return detail::withErrorPrefix([&] {
        core::ArchiveSpool spool;
        read([&](const char* data, std::size_t size) {
            spool.append(data, size);
            return true;
        });
        // Runs only after read has returned, so the archive is made from the whole stream; if read
        // throws, no source is created.
        return WorkbookSource(
            std::make_shared<const core::ArchiveSource>(spool.finish(std::move(name))));
    });
}

// Adds no error prefix, since callers such as getSheetList run it inside their own
// withErrorPrefix.
void WorkbookSource::open(core::OpcPackage& package) const {
    if (archive_) {
        package.open(*archive_);
    } else {
        package.open(path_);
    }
}

}  // namespace quernix
