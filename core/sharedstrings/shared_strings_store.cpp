#include "core/sharedstrings/shared_strings_store.h"

#include <algorithm>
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
    std::string().swap(pool_);
    std::vector<uint32_t>().swap(offsets_);
    tempFile_.reset();
    std::vector<uint64_t>().swap(recordPositions_);
}

const std::string& SharedStringsStore::tempPath() const {
    static const std::string kNone;
    return tempFile_ != nullptr ? tempFile_->path() : kNone;
}

void SharedStringsStore::load(OpcPackage& package, const std::string& partName) {
    clear();
    if (!package.hasPart(partName)) {
        loaded_ = true;
        return;
    }
    try {
        const uint64_t partSize = package.declaredPartSize(partName);
        prepare(partSize);
        // The part is read to its end even once reading has stopped, so that a damaged entry
        // fails the load however its XML went before the damage.
        const auto read = [&](unsigned jobs) {
            ChunkedTableRead table(
                partName, [this](std::string_view text) { store(text); }, jobs, chunkSize_,
                threads_);
            package.streamPart(partName, [&table](const char* data, std::size_t size) {
                table.feed(data, size);
                return true;
            });
            return table.finish();
        };
        if (!read(jobs_)) {
            // The chunks were cut where they cannot be read apart: the part is read again, in
            // order, from the start.
            clear();
            prepare(partSize);
            read(1);
        }
        if (tempFile_ != nullptr) {
            tempFile_->finishWriting();
        } else {
            offsets_.push_back(static_cast<uint32_t>(pool_.size()));
        }
    } catch (...) {
        clear();
        throw;
    }
    loaded_ = true;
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
    pool_.reserve(static_cast<std::size_t>(std::min(partSize, kMaxPoolReserve)));
    offsets_.reserve(items + 1);
}

void SharedStringsStore::store(std::string_view text) {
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
    offsets_.push_back(static_cast<uint32_t>(pool_.size()));
    pool_.append(text);
    pool_.push_back('\0');
}

void SharedStringsStore::moveToFile() {
    tempFile_ = std::make_unique<StringsTempFile>(nameNumbers_);
    // As many again are likely to follow the strings that filled memory.
    recordPositions_.reserve(2 * static_cast<std::size_t>(count_));
    offsets_.push_back(static_cast<uint32_t>(pool_.size()));
    for (std::size_t i = 0; i < count_; ++i) {
        const uint32_t start = offsets_[i];
        recordPositions_.push_back(
            tempFile_->append(pool_.data() + start, offsets_[i + 1] - start - 1));
    }
    std::string().swap(pool_);
    std::vector<uint32_t>().swap(offsets_);
}

bool SharedStringsStore::appendTo(uint64_t index, std::string& out) {
    if (!loaded_ || index >= count_) return false;
    if (tempFile_ != nullptr) {
        const uint64_t next =
            index + 1 < recordPositions_.size() ? recordPositions_[index + 1] : tempFile_->end();
        return tempFile_->appendRecord(recordPositions_[index], next, out);
    }
    const uint32_t start = offsets_[index];
    out.append(pool_.data() + start, offsets_[index + 1] - start - 1);
    return true;
}

void SharedStringsStore::prefetchEntry(uint64_t index) const {
    if (!loaded_ || index >= count_) return;
    if (tempFile_ != nullptr) {
        __builtin_prefetch(&recordPositions_[index]);
    } else {
        __builtin_prefetch(&offsets_[index]);
    }
}

void SharedStringsStore::prefetchText(uint64_t index) const {
    if (!loaded_ || index >= count_) return;
    if (tempFile_ != nullptr) {
        tempFile_->prefetch(recordPositions_[index]);
    } else {
        __builtin_prefetch(pool_.data() + offsets_[index]);
    }
}

std::optional<std::string> SharedStringsStore::lookup(uint64_t index) {
    std::string text;
    if (!appendTo(index, text)) return std::nullopt;
    return text;
}

}  // namespace quernix::core
