#include "core/sharedstrings/chunked_table_read.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/util/interruption.h"

namespace quernix::core {
namespace {

// The head must lie within this many bytes for the part to be cut.
constexpr std::size_t kMaxHead = std::size_t{1} << 20;
// A run of the part this long without an item start ends the guessing: the part is read again
// in order rather than held whole.
constexpr std::size_t kMaxUncut = std::size_t{16} << 20;
// Input held in chunks cut and not yet taken in, whatever the number of threads.
constexpr std::size_t kMaxBytesInFlight = std::size_t{32} << 20;
// Threads read their chunk in pieces of this size, and stop between them once told to.
constexpr std::size_t kWorkPiece = std::size_t{256} << 10;

}  // namespace

struct ChunkedTableRead::Chunk {
    uint64_t offset = 0;  // in the part
    std::string bytes;
    bool last = false;

    // What its thread read, when it could read the chunk as the guess assumes: the items'
    // texts end to end, and where each ends.
    bool read = false;
    std::string texts;
    std::vector<std::size_t> ends;
};

ChunkedTableRead::ChunkedTableRead(const std::string& partName, TableReader::Store store,
                                   unsigned jobs, std::size_t chunkSize, ThreadPool* pool)
    : partName_(partName),
      store_(std::move(store)),
      jobs_(std::max(jobs, 1u)),
      chunkSize_(std::max<std::size_t>(chunkSize, 1)),
      mode_(jobs_ > 1 ? Mode::HEAD : Mode::IN_ORDER) {
    if (mode_ == Mode::HEAD) {
        chunks_ = std::make_unique<OrderedTasks<Chunk>>(
            pool != nullptr ? *pool : ThreadPool::shared(), jobs_ - 1);
    } else {
        inOrder_ = std::make_unique<TableReader>(partName_, store_);
    }
}

ChunkedTableRead::~ChunkedTableRead() {
    // Threads still reading chunks must be done before the chunks go.
    abandoned_ = true;
    chunks_.reset();
}

void ChunkedTableRead::feed(const char* data, std::size_t size) {
    if (mode_ == Mode::IN_ORDER) {
        if (reading_) reading_ = inOrder_->feed(data, size);
        return;
    }
    // A wrong guess reads the part again; what follows is of no use until then.
    if (mode_ == Mode::GUESSED_WRONG) return;
    pending_.append(data, size);
    if (mode_ == Mode::HEAD) {
        if (!findHead()) {
            if (mode_ == Mode::HEAD && pending_.size() > kMaxHead + chunkSize_) readInOrder();
            return;
        }
        mode_ = Mode::CUTTING;
    }
    for (;;) {
        const std::size_t from =
            pendingOffset_ == 0 ? std::max(chunkSize_, head_.size()) : chunkSize_;
        const std::size_t cut = itemStarts_.find(pending_, from);
        if (cut == std::string::npos) break;
        dispatch(cut, false);
        collect(inFlightLimit());
        if (mode_ != Mode::CUTTING) return;
    }
    if (pending_.size() > std::max(kMaxUncut, chunkSize_)) guessedWrong();
}

bool ChunkedTableRead::findHead() {
    // The root's start tag gives the items' prefix; only a guess, which the reader of the head
    // checks.
    const std::size_t name = pending_.find("sst");
    if (name == std::string::npos) return false;
    if (name >= kMaxHead || !itemStarts_.aim(pending_, name, "si")) {
        readInOrder();
        return false;
    }
    const std::size_t first = itemStarts_.find(pending_, name);
    if (first == std::string::npos) return false;
    head_ = pending_.substr(0, first);
    TableReader probe(partName_, [](std::string_view) {});
    if (!probe.prime(head_)) {
        readInOrder();
        return false;
    }
    return true;
}

std::size_t ChunkedTableRead::inFlightLimit() const {
    // A chunk's texts are at most about as long as its bytes.
    const std::size_t byBytes = std::max<std::size_t>(kMaxBytesInFlight / (2 * chunkSize_), 2);
    return std::min<std::size_t>(std::size_t{2} * jobs_, byBytes);
}

void ChunkedTableRead::dispatch(std::size_t size, bool last) {
    auto chunk = std::make_unique<Chunk>();
    chunk->offset = pendingOffset_;
    chunk->bytes.assign(pending_, 0, size);
    chunk->last = last;
    pending_.erase(0, size);
    pendingOffset_ += size;
    itemStarts_.restart();
    chunks_->add(std::move(chunk), [this](Chunk& piece) { work(piece); });
}

void ChunkedTableRead::work(Chunk& chunk) {
    if (abandoned_) return;
    try {
        TableReader reader(partName_, [&chunk](std::string_view text) {
            chunk.texts.append(text);
            chunk.ends.push_back(chunk.texts.size());
        });
        // The first chunk holds the head itself.
        if (chunk.offset != 0) {
            if (!reader.prime(head_)) return;
            reader.resumeAt(chunk.offset);
        }
        const char* const begin = chunk.bytes.data();
        const char* const end = begin + chunk.bytes.size();
        for (const char* p = begin; p < end; p += std::min<std::size_t>(kWorkPiece, end - p)) {
            if (abandoned_) return;
            if (!reader.feed(p, std::min<std::size_t>(kWorkPiece, end - p))) return;
        }
        if (chunk.last ? !reader.finish() : !reader.restsBetweenItems()) return;
        chunk.read = true;
    } catch (...) {
        // Read again in order, where the failure is the table's.
    }
}

void ChunkedTableRead::collect(std::size_t inFlight) {
    chunks_->collect(inFlight, [this](const Chunk& chunk) { return takeIn(chunk); });
}

bool ChunkedTableRead::takeIn(const Chunk& chunk) {
    if (!chunk.read) {
        guessedWrong();
        return false;
    }
    try {
        std::size_t start = 0;
        for (const std::size_t end : chunk.ends) {
            store_(std::string_view(chunk.texts).substr(start, end - start));
            start = end;
        }
    } catch (...) {
        // Where the store fails does not depend on the cuts: it fails the table.
        storeFailure_ = std::current_exception();
        guessedWrong();
        return false;
    }
    if (chunk.last) lastTaken_ = true;
    return true;
}

void ChunkedTableRead::readInOrder() {
    mode_ = Mode::IN_ORDER;
    inOrder_ = std::make_unique<TableReader>(partName_, store_);
    reading_ = inOrder_->feed(pending_.data(), pending_.size());
    std::string().swap(pending_);
}

void ChunkedTableRead::guessedWrong() {
    mode_ = Mode::GUESSED_WRONG;
    abandoned_ = true;
    chunks_->drop();
    std::string().swap(pending_);
}

std::optional<TaskGroup::Outsider> ChunkedTableRead::outsider() const {
    if (chunks_ == nullptr) return std::nullopt;
    return chunks_->outsider();
}

bool ChunkedTableRead::finish() {
    if (mode_ == Mode::HEAD) readInOrder();
    if (mode_ == Mode::CUTTING) {
        dispatch(pending_.size(), true);
        collect(0);
    }
    if (storeFailure_) std::rethrow_exception(storeFailure_);
    if (mode_ == Mode::IN_ORDER) {
        inOrder_->finish();
        return true;
    }
    return mode_ == Mode::CUTTING && lastTaken_;
}

}  // namespace quernix::core
