#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quernix::core {

// The temporary file of a shared-string table held outside memory: records of a 4-byte
// little-endian length followed by that many bytes, appended through a write buffer and read
// back by position. The file is created exclusively (never through an existing name or a
// planted link) in the system temporary directory as "plumtab_strings_<number>.tmp", and is
// closed and removed when the object is destroyed. Once complete, the file is mapped into memory
// for reading: the pages are the page cache's, which the system can drop and read back, so
// lookups cost a copy instead of a system call without the table counting as the process's own.
class StringsTempFile {
public:
    // Supplies the numbers tried for the file name until one is free.
    using NameNumbers = std::function<uint64_t()>;

    // Throws XlsxError "Failed to create temporary file for shared strings storage" when no
    // file can be created; a temporary directory that cannot be determined throws the
    // standard filesystem error.
    explicit StringsTempFile(const NameNumbers& numbers);
    ~StringsTempFile();
    StringsTempFile(const StringsTempFile&) = delete;
    StringsTempFile& operator=(const StringsTempFile&) = delete;

    const std::string& path() const { return path_; }

    // Appends one record and returns the position of its first byte. Throws XlsxError when a
    // write fails.
    uint64_t append(const char* data, std::size_t size);
    // Writes out what is still buffered; records are readable only after it.
    void flush();
    // Flushes, then maps the file for reading. Reads fall back to system calls where the
    // mapping fails; nothing may be appended afterwards.
    void finishWriting();
    // Appends the text of the record that starts at `position` and ends where the next one
    // starts (`next`, or end() for the last) to `out`; false, with `out` as it was, when it
    // cannot be read in full.
    bool appendRecord(uint64_t position, uint64_t next, std::string& out) const;
    // Hints that the record at `position` is read soon (only once the file is mapped).
    void prefetch(uint64_t position) const {
        if (mapping_ != nullptr && position < end_) __builtin_prefetch(mapping_ + position);
    }
    // Where the next record will start.
    uint64_t end() const { return end_; }

    // Pid, a process-wide counter and a per-process random salt.
    static uint64_t defaultNameNumber();

private:
    void writeAll(const char* data, std::size_t size);

    int fd_ = -1;
    std::string path_;
    std::vector<char> buffer_;
    uint64_t end_ = 0;               // logical size, buffered bytes included
    const char* mapping_ = nullptr;  // the whole file, after finishWriting()
};

}  // namespace quernix::core
