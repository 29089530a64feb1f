#include "core/util/thread_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

namespace quernix::core {
namespace {

// A pool of one thread, kept busy until the object goes (or release() is called).
struct BusyPool {
    BusyPool() {
        EXPECT_TRUE(pool.submit([this] { released.wait(); }));
    }
    ~BusyPool() { release(); }
    void release() {
        if (!done) promise.set_value();
        done = true;
    }

    std::promise<void> promise;
    std::shared_future<void> released = promise.get_future().share();
    bool done = false;
    ThreadPool pool{1};
};

// A call ending while every pool thread is busy elsewhere (with tasks that may be waiting for
// that very call) must not wait for the helper it handed to the pool: it ran its task itself.
TEST(TaskGroup, EndsWithoutWaitingForAHelperThePoolHasNotStarted) {
    BusyPool busy;
    ThreadPool& pool = busy.pool;

    bool ran = false;
    auto call = std::async(std::launch::async, [&] {
        TaskGroup group(pool, 1);
        const std::size_t ticket = group.add([&] { ran = true; });
        group.waitFor(
            ticket, [] {}, std::chrono::milliseconds{1});
    });
    const bool ended = call.wait_for(std::chrono::seconds{10}) == std::future_status::ready;
    busy.release();
    call.get();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(ran);
}

// A thread waiting for what a group's tasks make runs them when the pool's threads are all
// busy; once the group has ended, it finds nothing left to run.
TEST(TaskGroup, AnOutsiderRunsQueuedTasksUntilTheGroupEnds) {
    BusyPool busy;
    ThreadPool& pool = busy.pool;

    std::optional<TaskGroup::Outsider> outsider;
    int ran = 0;
    {
        TaskGroup group(pool, 1);
        outsider = group.outsider();
        group.add([&] { ++ran; });
        EXPECT_TRUE(outsider->runOne());
        EXPECT_EQ(ran, 1);
        EXPECT_FALSE(outsider->runOne());
        group.add([&] { ++ran; });
    }
    EXPECT_FALSE(outsider->runOne());
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace quernix::core
