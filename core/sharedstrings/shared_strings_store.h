#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/package/opc_package.h"
#include "core/sharedstrings/strings_temp_file.h"
#include "core/util/thread_pool.h"

namespace quernix::core {

// The workbook's shared-string table, read once per conversion and looked up by index while
// worksheets are parsed and rendered. The part is read as it is inflated, never whole. Held in
// one contiguous byte pool, or, for a large table or when asked, in a temporary file that
// disappears with the store. Loaded by one call; lookups change nothing in the store. Lookups may
// run while the table loads, once asked for (see lookUpWhileLoading).
class SharedStringsStore {
public:
    // Where the table is held: AUTO starts in memory and moves a large table to the temporary
    // file.
    enum class Storage { AUTO, IN_MEMORY, EXTERNAL };

    // Tables above this many items go to the temporary file in AUTO mode (an estimate of 50
    // bytes each against 50 MiB).
    static constexpr uint64_t kMemoryLimit = 52428800;
    static constexpr uint64_t kEstimatedItemSize = 50;
    static constexpr uint64_t kMemoryItemLimit = kMemoryLimit / kEstimatedItemSize;
    // Strings are cut to this many characters (code points), the format's own limit.
    static constexpr std::size_t kMaxStringLength = 32767;

    explicit SharedStringsStore(Storage mode);
    // `nameNumbers` picks the numbers tried for the temporary file's name; in AUTO mode the
    // item after the first `memoryItemLimit` moves the table to the file.
    SharedStringsStore(Storage mode, StringsTempFile::NameNumbers nameNumbers,
                       uint64_t memoryItemLimit = kMemoryItemLimit);
    ~SharedStringsStore();
    SharedStringsStore(const SharedStringsStore&) = delete;
    SharedStringsStore& operator=(const SharedStringsStore&) = delete;

    // Up to `jobs` threads (this one among them, the others from `pool`) read the table, in
    // chunks of about `chunkSize` bytes of its part (see ChunkedTableRead); 1 is this thread
    // alone. The table does not depend on either. It reads as fast in chunks of 128 KiB as of
    // 1 MiB, and publishes its strings sooner to the rows that wait for them.
    static constexpr std::size_t kChunkSize = std::size_t{128} << 10;
    void setThreads(unsigned jobs, std::size_t chunkSize = kChunkSize, ThreadPool* pool = nullptr) {
        jobs_ = jobs;
        chunkSize_ = chunkSize;
        threads_ = pool;
    }

    // Reads the table from `partName` (found whatever its case). A package without that part
    // gives a loaded, empty table. Throws XlsxError when a reader cannot be created, the
    // temporary file cannot be created or written, or the pool outgrows 32-bit offsets; the
    // store is then empty and has no file, unless lookups may still run (lookUpWhileLoading):
    // then it keeps what it read until clear().
    void load(OpcPackage& package, const std::string& partName = "xl/sharedStrings.xml");
    // Drops every string and removes the temporary file; no other thread may look strings up.
    void clear();

    // Lets other threads look strings up from now on, while load() runs (or has yet to run) on
    // this one: a lookup waits until its string is read or the load has ended. Memory the table
    // grows out of is kept until clear(), since a lookup may still read it; a table that moves
    // to the temporary file keeps the strings it held in memory there too.
    void lookUpWhileLoading();
    // Returns once the load asked for by lookUpWhileLoading has ended (at once when none was
    // asked for); throws XlsxError when it failed.
    void awaitLoad();

    bool loaded() const { return loaded_; }
    // The number of `si` items stored.
    uint64_t count() const { return count_; }
    bool external() const { return tempFile_ != nullptr; }
    // Path of the temporary file; empty when there is none.
    const std::string& tempPath() const;

    // String `index`, through appendTo; none when there is no such string. While the table loads
    // for other threads (see lookUpWhileLoading), these throw XlsxError when the load failed.
    std::optional<std::string> lookup(uint64_t index);
    // Appends string `index` to `out`; false, with `out` unchanged, when there is none.
    bool appendTo(uint64_t index, std::string& out);
    // Hints that string `index` is looked up soon, so that the lookups of a row's strings wait
    // for memory together rather than one after the other: `prefetchEntry` for every index
    // first, then `prefetchText` (which reads what the first brought in) for every index.
    void prefetchEntry(uint64_t index) const;
    void prefetchText(uint64_t index) const;

private:
    class Helping;

    // Sizes the pool, or creates the file, for a part that declares `partSize` bytes.
    void prepare(uint64_t partSize);
    void store(std::string_view text);
    // Makes room for a string of `size` bytes; memory left behind is kept while lookups may read
    // it.
    void makeRoom(std::size_t size);
    // Lets lookups on other threads read the strings stored in memory so far.
    void publish();
    // Ends the load for the lookups that wait for it; whether it failed is loaded_.
    void endLoad();
    // Waits until string `index` is in memory or the load has ended.
    void awaitString(uint64_t index);
    // Writes the strings pooled so far to a new temporary file, as records in order, and frees
    // the pool; later strings are appended to the file. While lookups may read the pool, it
    // stays, and only the later strings go to the file.
    void moveToFile();
    // Whether `text` would take the pool past what 32-bit offsets reach (its end included).
    bool poolWouldOverflow(std::string_view text) const {
        return pool_.size() + text.size() + 1 > UINT32_MAX;
    }

    Storage mode_;
    StringsTempFile::NameNumbers nameNumbers_;
    uint64_t memoryItemLimit_;
    unsigned jobs_ = 1;
    std::size_t chunkSize_ = kChunkSize;
    ThreadPool* threads_ = nullptr;  // null: the process's
    bool loaded_ = false;
    uint64_t count_ = 0;
    // Strings read again after the chunks of the part were cut wrongly, which the guess had
    // already stored and so are skipped.
    uint64_t skip_ = 0;
    // In memory: every string followed by a NUL; offsets_[i] is where string i starts and
    // offsets_[count] the pool's end.
    std::string pool_;
    std::vector<uint32_t> offsets_;
    // What lookups read: the first ready_ strings, at poolData_ from offsetData_. Stored with
    // release after the pool and offsets it covers, so another thread may read that much while
    // this one stores more.
    std::atomic<uint64_t> ready_{0};
    std::atomic<const char*> poolData_{nullptr};
    std::atomic<const uint32_t*> offsetData_{nullptr};
    // The loading that other threads look up while it runs.
    bool early_ = false;
    std::atomic<bool> ended_{true};
    std::atomic<unsigned> waiting_{0};
    std::mutex progressMutex_;
    std::condition_variable progressed_;
    // The chunks of the read under way, which a waiting lookup runs rather than sleep.
    std::optional<TaskGroup::Outsider> chunks_;
    std::vector<std::string> oldPools_;
    std::vector<std::vector<uint32_t>> oldOffsets_;
    // External: where the record of each string from fileFirst_ on starts in the file.
    std::unique_ptr<StringsTempFile> tempFile_;
    std::vector<uint64_t> recordPositions_;
    uint64_t fileFirst_ = 0;
};

}  // namespace quernix::core
