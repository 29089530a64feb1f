#include "core/sharedstrings/shared_strings_store.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/sharedstrings/chunked_table_read.h"
#include "core/util/xlsx_error.h"

namespace quernix::core {
namespace {

// The pool is reserved from the part's declared size, which text plus terminators reach only
// when entities expand it, up to the memory AUTO means to use: beyond it, or when a hostile
// part declares far more than it holds, the pool grows as strings arrive.
constexpr uint64_t kMaxPoolReserve = SharedStringsStore::kMemoryLimit;
// Index vectors are reserved for the items the declared size suggests, up to this many.
constexpr uint64_t kMaxItemsReserve = SharedStringsStore::kMemoryItemLimit;

}  // namespace

// Offers the chunks of a table read to the lookups that wait, for as long as the read lasts.
class SharedStringsStore::Helping {
public:
    Helping(SharedStringsStore& store, const ChunkedTableRead& table) : store_(store) {
        if (!store_.early_) return;
        const std::lock_guard<std::mutex> lock(store_.progressMutex_);
        store_.chunks_ = table.outsider();
    }
    ~Helping() {
        const std::lock_guard<std::mutex> lock(store_.progressMutex_);
        store_.chunks_.reset();
    }
    Helping(const Helping&) = delete;
    Helping& operator=(const Helping&) = delete;

private:
    SharedStringsStore& store_;
};

SharedStringsStore::SharedStringsStore(Storage mode)
    : SharedStringsStore(mode, &StringsTempFile::defaultNameNumber) {}

SharedStringsStore::SharedStringsStore(Storage mode, StringsTempFile::NameNumbers nameNumbers,
                                       uint64_t memoryItemLimit)
    : mode_(mode), nameNumbers_(std::move(nameNumbers)), memoryItemLimit_(memoryItemLimit) {}

SharedStringsStore::~SharedStringsStore() {
    clear();
}

void SharedStringsStore::clear() {
    loaded_ = false;
    count_ = 0;
    skip_ = 0;
    ready_.store(0, std::memory_order_relaxed);
    poolData_.store(nullptr, std::memory_order_relaxed);
    offsetData_.store(nullptr, std::memory_order_relaxed);
    std::string().swap(pool_);
    std::vector<uint32_t>().swap(offsets_);
    std::vector<std::string>().swap(oldPools_);
    std::vector<std::vector<uint32_t>>().swap(oldOffsets_);
    tempFile_.reset();
    std::vector<uint64_t>().swap(recordPositions_);
    fileFirst_ = 0;
}

const std::string& SharedStringsStore::tempPath() const {
    static const std::string kNone;
    return tempFile_ != nullptr ? tempFile_->path() : kNone;
}

void SharedStringsStore::lookUpWhileLoading() {
    early_ = true;
    ended_.store(false, std::memory_order_release);
}

void SharedStringsStore::load(OpcPackage& package, const std::string& partName) {
    // Nothing is published yet, so a lookup waiting for the load reads nothing cleared here.
    clear();
    try {
        if (package.hasPart(partName)) {
            const uint64_t partSize = package.declaredPartSize(partName);
            prepare(partSize);
            // The part is read to its end even once reading has stopped, so that a damaged entry
            // fails the load however its XML went before the damage.
            const auto read = [&](unsigned jobs) {
                ChunkedTableRead table(
                    partName, [this](std::string_view text) { store(text); }, jobs, chunkSize_,
                    threads_);
                const Helping helping(*this, table);
                package.streamPart(partName, [&table](const char* data, std::size_t size) {
                    table.feed(data, size);
                    return true;
                });
                return table.finish();
            };
            if (!read(jobs_)) {
                // The chunks were cut where they cannot be read apart: the part is read again, in
                // order, from the start. The strings stored so far came from chunks that were
                // read as they would be in order, so they stay.
                skip_ = count_;
                read(1);
                if (skip_ != 0)
                    throw XlsxError("Shared strings table read differently the second time");
            }
            if (tempFile_ != nullptr) tempFile_->finishWriting();
            publish();
        }
    } catch (...) {
        // Lookups on other threads may still read the strings they were given.
        if (!early_) clear();
        endLoad();
        throw;
    }
    loaded_ = true;
    endLoad();
}

void SharedStringsStore::prepare(uint64_t partSize) {
    // Items of the estimated size; the vectors grow past it for a table of shorter ones.
    const auto items =
        static_cast<std::size_t>(std::min(partSize / kEstimatedItemSize, kMaxItemsReserve));
    if (mode_ == Storage::EXTERNAL) {
        tempFile_ = std::make_unique<StringsTempFile>(nameNumbers_);
        recordPositions_.reserve(items);
        return;
    }
    // Never the string's own small buffer, which would move with it when the pool grows.
    pool_.reserve(
        static_cast<std::size_t>(std::max<uint64_t>(std::min(partSize, kMaxPoolReserve), 64)));
    offsets_.reserve(items + 1);
    offsets_.push_back(0);
}

void SharedStringsStore::store(std::string_view text) {
    if (skip_ != 0) {
        --skip_;
        return;
    }
    // AUTO leaves memory at the item limit, or sooner when the pool's 32-bit offsets would not
    // reach a string's end.
    if (mode_ == Storage::AUTO && tempFile_ == nullptr &&
        (count_ == memoryItemLimit_ || poolWouldOverflow(text)))
        moveToFile();
    ++count_;
    if (tempFile_ != nullptr) {
        recordPositions_.push_back(tempFile_->append(text.data(), text.size()));
        return;
    }
    if (poolWouldOverflow(text))
        throw XlsxError("Shared strings table too large to hold in memory");
    makeRoom(text.size());
    pool_.append(text);
    pool_.push_back('\0');
    offsets_.push_back(static_cast<uint32_t>(pool_.size()));
    if (early_ && (count_ & 255) == 0) publish();
}

namespace {

// Moves `buffer` into a new one of `capacity`, keeping the old one (and what it points to) in
// `old`.
template <typename Buffer>
void growAside(Buffer& buffer, std::size_t capacity, std::vector<Buffer>& old) {
    Buffer grown;
    grown.reserve(capacity);
    grown = buffer;
    old.push_back(std::move(buffer));
    buffer = std::move(grown);
}

}  // namespace

void SharedStringsStore::makeRoom(std::size_t size) {
    if (!early_) return;
    if (pool_.size() + size + 1 > pool_.capacity())
        growAside(pool_, std::max(2 * pool_.capacity(), pool_.size() + size + 1), oldPools_);
    if (offsets_.size() == offsets_.capacity())
        growAside(offsets_, 2 * offsets_.capacity() + 1, oldOffsets_);
}

void SharedStringsStore::publish() {
    if (tempFile_ != nullptr) return;
    // Each with release: a lookup that reads a newer buffer than the count it read covers must
    // see that buffer filled.
    poolData_.store(pool_.data(), std::memory_order_release);
    offsetData_.store(offsets_.data(), std::memory_order_release);
    ready_.store(count_, std::memory_order_release);
    if (waiting_.load(std::memory_order_relaxed) != 0) {
        const std::lock_guard<std::mutex> lock(progressMutex_);
        progressed_.notify_all();
    }
}

void SharedStringsStore::endLoad() {
    if (!early_) return;
    {
        const std::lock_guard<std::mutex> lock(progressMutex_);
        ended_.store(true, std::memory_order_release);
    }
    progressed_.notify_all();
}

void SharedStringsStore::awaitLoad() {
    if (!early_) return;
    if (!ended_.load(std::memory_order_acquire)) awaitString(UINT64_MAX);
    if (!loaded_) throw XlsxError("Shared strings table could not be read");
}

void SharedStringsStore::awaitString(uint64_t index) {
    std::unique_lock<std::mutex> lock(progressMutex_);
    ++waiting_;
    while (index >= ready_.load(std::memory_order_acquire) &&
           !ended_.load(std::memory_order_acquire)) {
        // Rather than sleep, the thread reads chunks of the table that wait for a thread, which
        // the pool's threads may all be too busy (waiting like this one) to take.
        if (chunks_) {
            TaskGroup::Outsider chunks = *chunks_;
            lock.unlock();
            const bool ran = chunks.runOne();
            lock.lock();
            if (ran) continue;
        }
        // A publication between the check and the wait is caught by the next check.
        progressed_.wait_for(lock, std::chrono::milliseconds{1});
    }
    --waiting_;
}

void SharedStringsStore::moveToFile() {
    if (early_) {
        // Lookups keep reading the strings in memory, every one of them published now; only
        // those that follow go to the file.
        publish();
        fileFirst_ = count_;
        tempFile_ = std::make_unique<StringsTempFile>(nameNumbers_);
        // As many again are likely to follow the strings that filled memory.
        recordPositions_.reserve(static_cast<std::size_t>(count_));
        oldPools_.push_back(std::move(pool_));
        oldOffsets_.push_back(std::move(offsets_));
        return;
    }
    tempFile_ = std::make_unique<StringsTempFile>(nameNumbers_);
    // Those in memory, and as many again after them.
    recordPositions_.reserve(2 * static_cast<std::size_t>(count_));
    for (std::size_t i = 0; i < count_; ++i) {
        const uint32_t start = offsets_[i];
        recordPositions_.push_back(
            tempFile_->append(pool_.data() + start, offsets_[i + 1] - start - 1));
    }
    ready_.store(0, std::memory_order_relaxed);
    poolData_.store(nullptr, std::memory_order_relaxed);
    offsetData_.store(nullptr, std::memory_order_relaxed);
    std::string().swap(pool_);
    std::vector<uint32_t>().swap(offsets_);
}

bool SharedStringsStore::appendTo(uint64_t index, std::string& out) {
    uint64_t ready = ready_.load(std::memory_order_acquire);
    if (index >= ready && !ended_.load(std::memory_order_acquire)) {
        awaitString(index);
        ready = ready_.load(std::memory_order_acquire);
        if (index >= ready && !loaded_) throw XlsxError("Shared strings table could not be read");
    }
    if (index < ready) {
        const uint32_t* offsets = offsetData_.load(std::memory_order_acquire);
        const uint32_t start = offsets[index];
        out.append(poolData_.load(std::memory_order_acquire) + start,
                   offsets[index + 1] - start - 1);
        return true;
    }
    if (!loaded_ || index >= count_ || tempFile_ == nullptr || index < fileFirst_) return false;
    const uint64_t record = index - fileFirst_;
    const uint64_t next =
        record + 1 < recordPositions_.size() ? recordPositions_[record + 1] : tempFile_->end();
    return tempFile_->appendRecord(recordPositions_[record], next, out);
}

void SharedStringsStore::prefetchEntry(uint64_t index) const {
    if (index < ready_.load(std::memory_order_acquire)) {
        __builtin_prefetch(offsetData_.load(std::memory_order_acquire) + index);
    } else if (ended_.load(std::memory_order_acquire) && tempFile_ != nullptr && index < count_ &&
               index >= fileFirst_) {
        __builtin_prefetch(&recordPositions_[index - fileFirst_]);
    }
}

void SharedStringsStore::prefetchText(uint64_t index) const {
    if (index < ready_.load(std::memory_order_acquire)) {
        __builtin_prefetch(poolData_.load(std::memory_order_acquire) +
                           offsetData_.load(std::memory_order_acquire)[index]);
    } else if (ended_.load(std::memory_order_acquire) && tempFile_ != nullptr && index < count_ &&
               index >= fileFirst_) {
        tempFile_->prefetch(recordPositions_[index - fileFirst_]);
    }
}

std::optional<std::string> SharedStringsStore::lookup(uint64_t index) {
    std::string text;
    if (!appendTo(index, text)) return std::nullopt;
    return text;
}

}  // namespace quernix::core
