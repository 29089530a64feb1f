#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

#include "core/util/interruption.h"
#include "core/util/thread_pool.h"

namespace quernix::core {

// Pieces of work that the threads of a TaskGroup do at once and that are taken back in the order
// they were queued: the chunks of a part read on several threads. Waiting polls for an interrupt.
template <typename Piece>
class OrderedTasks {
public:
    // `helpers`: the pool threads that may work at once, beside the caller's while it waits.
    OrderedTasks(ThreadPool& pool, unsigned helpers) : group_(pool, helpers) {}

    bool empty() const { return queue_.empty(); }

    // For a thread that waits for what the pieces make (see TaskGroup::Outsider).
    TaskGroup::Outsider outsider() const { return group_.outsider(); }

    // Queues `piece`; a thread calls `work(piece)`, which must not throw.
    template <typename Work>
    void add(std::unique_ptr<Piece> piece, Work work) {
        Piece& held = *piece;
        queue_.push_back({std::move(piece), 0});
        try {
            queue_.back().ticket = group_.add([&held, work] { work(held); });
        } catch (...) {
            queue_.pop_back();
            throw;
        }
    }

    // Hands `take` the pieces done, first queued first, while it returns true. While more than
    // `inFlight` are queued, it waits for the first instead of stopping at it. `take` may drop().
    template <typename Take>
    void collect(std::size_t inFlight, Take take) {
        while (!queue_.empty()) {
            const std::size_t ticket = queue_.front().ticket;
            if (queue_.size() > inFlight) {
                group_.waitFor(ticket, pollInterrupt, InterruptScope::kPollInterval);
            } else if (!group_.done(ticket)) {
                return;
            }
            const std::unique_ptr<Piece> piece = std::move(queue_.front().piece);
            queue_.pop_front();
            if (!take(*piece)) return;
        }
    }

    // Waits for the pieces queued, whose work should have been told to stop early, and drops them.
    void drop() {
        for (const Queued& queued : queue_)
            group_.waitFor(queued.ticket, pollInterrupt, InterruptScope::kPollInterval);
        queue_.clear();
    }

private:
    struct Queued {
        std::unique_ptr<Piece> piece;
        std::size_t ticket;
    };

    // Declared first, so destroyed last: the group waits for its threads before the pieces go.
    std::deque<Queued> queue_;
    TaskGroup group_;
};

}  // namespace quernix::core
