/*
 * Runs queued tasks on a bounded set of threads and lets the thread that waits for a result do
 * part of the work. A TaskGroup keeps its own queue and sends the pool only helpers, which draw
 * from that queue until it is empty; waitFor draws from it as well, so a group progresses even if
 * no helper ever starts. Pool and group each have their own mutex, and tasks run with neither
 * held. The group's state is reference-counted, because a helper may start after the group is
 * gone.
 */
#include "core/util/thread_pool.h"

#include <sched.h>
#include <unistd.h>

#include <system_error>
#include <utility>

namespace quernix::core {

unsigned availableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call can fail, for instance when the kernel's mask is larger than cpu_set_t; the
    // hardware count, which may itself be 0, then stands in.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

ThreadPool::ThreadPool(unsigned size) : size_(size > 0 ? size : 1) {}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        waiting_.notify_all();
    }
    // Joined with the mutex released, since each worker needs it to see closing_ and leave.
    for (std::thread& thread : threads_) thread.join();
}

ThreadPool& ThreadPool::shared() {
    static std::mutex mutex;
    static ThreadPool* pool = nullptr;
    static pid_t owner = 0;
    std::lock_guard<std::mutex> lock(mutex);
    // A forked child has none of its parent's threads: the parent's pool is left as it is.
    if (pool == nullptr || owner != getpid()) {
        pool = new ThreadPool(availableCpus());
        owner = getpid();
    }
    return *pool;
}

bool ThreadPool::submit(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Queued first, so the sum below counts this task. With two threads, one busy, 1 + 1 does not
    // exceed 2 and the idle one takes it; with both busy, 2 + 1 does and a third is started if
    // size_ allows.
    tasks_.push_back(std::move(task));
    // A thread is started when every one is busy or already has a task waiting for it.
    if (busy_ + tasks_.size() > threads_.size() && threads_.size() < size_) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // If other threads exist, the task stays queued for them. With none it is withdrawn;
            // the lock has been held since the push, so the last entry is still this one.
            if (threads_.empty()) {
                tasks_.pop_back();
                return false;
            }
        }
    }
    waiting_.notify_one();
    return true;
}

void ThreadPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        waiting_.wait(lock, [&] { return closing_ || !tasks_.empty(); });
        // Reached with an empty queue only when closing, so tasks already submitted are run before
        // the threads end.
        if (tasks_.empty()) return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        // Raised under the same lock as the removal, so submit never sees a task that is neither
        // queued nor busy.
        ++busy_;
        lock.unlock();
        task();
        // Destroys what the task captured while the lock is still free, as those destructors may
        // be slow or call back into the pool.
        task = nullptr;
        lock.lock();
        --busy_;
    }
}

TaskGroup::TaskGroup(ThreadPool& pool, unsigned helpers)
    : pool_(pool), helpers_(helpers), state_(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() {
    State& state = *state_;
    std::unique_lock<std::mutex> lock(state.mutex);
    // Emptying the queue and setting closed under one lock means a late helper or outsider finds
    // nothing to run; only tasks counted in running are waited for.
    state.queue.clear();
    state.closed = true;
    state.changed.wait(lock, [&] { return state.running == 0; });
}

std::size_t TaskGroup::add(std::function<void()> task) {
    State& state = *state_;
    std::unique_lock<std::mutex> lock(state.mutex);
    // Tickets index `done`, which only grows, so a ticket stays valid for the group's lifetime.
    const std::size_t ticket = state.done.size();
    state.done.push_back(0);
    state.queue.emplace_back(ticket, std::move(task));
    if (state.helpers < helpers_) {
        ++state.helpers;
        // Released so that the group's mutex is not held while submit takes the pool's.
        lock.unlock();
        if (!pool_.submit([shared = state_] { help(shared); })) {
            lock.lock();
            // The task itself stays queued: another helper, or the caller in waitFor, will run it.
            --state.helpers;
        }
    }
    return ticket;
}

void TaskGroup::runFront(State& state, std::unique_lock<std::mutex>& lock) {
    auto [ticket, task] = std::move(state.queue.front());
    // Removed before unlocking, so no other thread can pick the same task.
    state.queue.pop_front();
    lock.unlock();
    task();
    // Captures are destroyed before the ticket is marked done, so a waiter may then free what they
    // refer to.
    task = nullptr;
    lock.lock();
    state.done[ticket] = 1;
    state.changed.notify_all();
}

void TaskGroup::help(const std::shared_ptr<State>& state) {
    // A helper is an outsider the group itself asked for.
    Outsider self(state);
    while (self.runOne()) {
    }
    const std::lock_guard<std::mutex> lock(state->mutex);
    --state->helpers;
    state->changed.notify_all();
}

bool TaskGroup::Outsider::runOne() {
    State& state = *state_;
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.closed || state.queue.empty()) return false;
    // Counted as running, so that the group does not end under the task.
    ++state.running;
    runFront(state, lock);
    --state.running;
    state.changed.notify_all();
    return true;
}

bool TaskGroup::done(std::size_t ticket) {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->done[ticket] != 0;
}

void TaskGroup::waitFor(std::size_t ticket, const std::function<void()>& poll,
                        std::chrono::milliseconds interval) {
    State& state = *state_;
    std::unique_lock<std::mutex> lock(state.mutex);
    while (!state.done[ticket]) {
        if (!state.queue.empty()) {
            // Tasks leave in queue order, so this may run earlier tickets before the one awaited.
            runFront(state, lock);
            continue;
        }
        if (!state.changed.wait_for(lock, interval, [&] { return state.done[ticket] != 0; })) {
            // The poll runs unlocked, so helpers can finish meanwhile and an exception leaves the
            // mutex free.
            lock.unlock();
            poll();
            lock.lock();
        }
    }
}

}  // namespace quernix::core
