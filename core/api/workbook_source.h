#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/util/sinks.h"

namespace quernix {

namespace core {
class ArchiveSource;
class OpcPackage;
}  // namespace core

// Where an operation reads its workbook: a path, or bytes that are not reached by a path (an open
// file, a stream), with the name that messages give them in place of a path. Copies share the
// bytes, which any number of handles, on any threads, read by position.
class WorkbookSource {
public:
    // A path is a workbook source, so that every operation still takes one as it is.
    WorkbookSource(std::string path);
    WorkbookSource(const char* path);

    // The bytes of the regular file open as `fd` from `offset` to its end, read through a
    // duplicate of the descriptor (the caller keeps its own), never copied.
    static WorkbookSource fromDescriptor(int fd, uint64_t offset, std::string name);

    // Hands `sink` every byte of a stream, in order, and returns once the stream has ended.
    using StreamReader = std::function<void(const core::ChunkSink& sink)>;
    // The bytes that `read` hands over, gathered before this returns: in memory up to 64 MiB,
    // and beyond that in an unlinked temporary file, so that memory stays bounded.
    static WorkbookSource fromStream(const StreamReader& read, std::string name);

    // Opens `package` on the workbook: each package opened so has a handle of its own.
    void open(core::OpcPackage& package) const;

private:
    explicit WorkbookSource(std::shared_ptr<const core::ArchiveSource> archive);

    std::string path_;
    std::shared_ptr<const core::ArchiveSource> archive_;  // null for a path
};

}  // namespace quernix
