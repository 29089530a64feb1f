#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/sharedstrings/table_reader.h"
#include "core/util/ordered_tasks.h"
#include "core/util/thread_pool.h"
#include "core/xml/start_tag_search.h"

namespace quernix::core {

// Reads a shared-strings part, fed piece by piece, on up to `jobs` threads. The part is cut into
// chunks of about `chunkSize` bytes where items start, and each chunk is read by a thread of its
// own, as if it followed the part's head (everything before the first item) directly; the items
// go to `store` in order. That is a guess, checked chunk by chunk: each must end resting between
// two items, as the next one assumes, and the last must end the part well. Where a guess fails
// (a cut inside a comment, a malformed or damaged table), nothing is decided here: finish says
// so, and the caller reads the part again in order, after dropping what was stored. With one
// thread, or a part whose head is not found, the part is read in order as it arrives.
class ChunkedTableRead {
public:
    ChunkedTableRead(const std::string& partName, TableReader::Store store, unsigned jobs,
                     std::size_t chunkSize, ThreadPool* pool);
    ~ChunkedTableRead();
    ChunkedTableRead(const ChunkedTableRead&) = delete;
    ChunkedTableRead& operator=(const ChunkedTableRead&) = delete;

    // The next piece of the part.
    void feed(const char* data, std::size_t size);
    // After the last piece: false when the part must be read again in order. Throws as
    // TableReader::finish, and with what `store` threw.
    bool finish();

    // For a thread that waits for strings: runs chunks that wait for a thread. None with one
    // thread.
    std::optional<TaskGroup::Outsider> outsider() const;

private:
    struct Chunk;
    enum class Mode { HEAD, CUTTING, IN_ORDER, GUESSED_WRONG };

    // Reads the head for the item start where chunks may begin; false while it is not known.
    bool findHead();
    std::size_t inFlightLimit() const;
    void dispatch(std::size_t size, bool last);
    void work(Chunk& chunk);
    // Takes in the chunks that are done, in order; waits for the oldest while more than
    // `inFlight` remain.
    void collect(std::size_t inFlight);
    // False when the guess was wrong: the chunks are gone.
    bool takeIn(const Chunk& chunk);
    // Reads on in order from the start, with what is pending.
    void readInOrder();
    void guessedWrong();

    const std::string partName_;
    TableReader::Store store_;
    const unsigned jobs_;
    const std::size_t chunkSize_;
    // The chunks cut and not yet taken in.
    std::unique_ptr<OrderedTasks<Chunk>> chunks_;
    std::atomic<bool> abandoned_{false};

    Mode mode_;
    std::string pending_;  // the part's bytes from pendingOffset_ not yet handed on
    uint64_t pendingOffset_ = 0;
    std::string head_;
    StartTagSearch itemStarts_;
    bool lastTaken_ = false;
    std::exception_ptr storeFailure_;

    std::unique_ptr<TableReader> inOrder_;
    bool reading_ = true;  // the reader in order still reads
};

}  // namespace quernix::core
