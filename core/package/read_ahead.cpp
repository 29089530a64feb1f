#include "core/package/read_ahead.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/util/interruption.h"

namespace quernix::core {
namespace {

// Enough pieces in flight to absorb uneven work on either side; each is at most one piece of
// the reader's (256 KiB).
constexpr std::size_t kSlots = 4;

class PieceQueue {
public:
    PieceQueue() {
        for (std::size_t slot = 0; slot < kSlots; ++slot) free_.push_back(slot);
    }

    // Producer side: copies the piece into a free slot, waiting for one. False once the
    // consumer has stopped.
    bool push(const char* data, std::size_t size) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return consumerStopped_ || !free_.empty(); });
        if (consumerStopped_) return false;
        const std::size_t slot = free_.back();
        free_.pop_back();
        lock.unlock();
        slots_[slot].assign(data, data + size);
        lock.lock();
        ready_.push_back(slot);
        changed_.notify_all();
        return true;
    }

    void finishProducing(uint64_t result, std::exception_ptr failure) {
        std::lock_guard<std::mutex> lock(mutex_);
        producerDone_ = true;
        result_ = result;
        failure_ = std::move(failure);
        changed_.notify_all();
    }

    // Consumer side: delivers pieces to `sink` until the producer is done or `sink` declines;
    // true when `sink` declined. The caller's interrupt check runs while it waits, too.
    bool drain(const ChunkSink& sink) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            while (!changed_.wait_for(lock, InterruptScope::kPollInterval,
                                      [&] { return producerDone_ || !ready_.empty(); })) {
                lock.unlock();
                pollInterrupt();
                lock.lock();
            }
            if (ready_.empty()) return false;
            const std::size_t slot = ready_.front();
            ready_.pop_front();
            lock.unlock();
            const bool more = sink(slots_[slot].data(), slots_[slot].size());
            lock.lock();
            free_.push_back(slot);
            if (!more) consumerStopped_ = true;
            changed_.notify_all();
            if (!more) return true;
        }
    }

    void stopConsuming() {
        std::lock_guard<std::mutex> lock(mutex_);
        consumerStopped_ = true;
        changed_.notify_all();
    }

    uint64_t result() const { return result_; }
    const std::exception_ptr& failure() const { return failure_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char> slots_[kSlots];
    std::vector<std::size_t> free_;
    std::deque<std::size_t> ready_;
    bool producerDone_ = false;
    bool consumerStopped_ = false;
    uint64_t result_ = 0;
    std::exception_ptr failure_;
};

// Joins the producer however the consumer leaves, telling it to stop first.
class ProducerThread {
public:
    ProducerThread(PieceQueue& queue, std::thread thread)
        : queue_(queue), thread_(std::move(thread)) {}
    ~ProducerThread() {
        queue_.stopConsuming();
        thread_.join();
    }
    ProducerThread(const ProducerThread&) = delete;
    ProducerThread& operator=(const ProducerThread&) = delete;

private:
    PieceQueue& queue_;
    std::thread thread_;
};

}  // namespace

uint64_t streamAhead(const std::function<uint64_t(const ChunkSink&)>& produce,
                     const ChunkSink& consumer) {
    // Once a piece, the calling thread looks whether its caller asked it to stop.
    const ChunkSink sink = [&consumer](const char* data, std::size_t size) {
        pollInterrupt();
        return consumer(data, size);
    };
    PieceQueue queue;
    std::thread thread;
    try {
        thread = std::thread([&queue, &produce] {
            uint64_t result = 0;
            std::exception_ptr failure;
            try {
                result = produce([&queue](const char* data, std::size_t size) {
                    return queue.push(data, size);
                });
            } catch (...) {
                failure = std::current_exception();
            }
            queue.finishProducing(result, std::move(failure));
        });
    } catch (const std::system_error&) {
        return produce(sink);
    }
    bool declined = false;
    {
        ProducerThread producer(queue, std::move(thread));
        declined = queue.drain(sink);
    }
    // Once the sink has declined, the reading stops as if nothing were read after that piece:
    // a failure of the producer reading further ahead is not the caller's.
    if (queue.failure() && !declined) std::rethrow_exception(queue.failure());
    return queue.result();
}

}  // namespace quernix::core
