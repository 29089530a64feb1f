#include "core/util/thread_pool.h"

#include <sched.h>
#include <unistd.h>

#include <system_error>
#include <utility>

namespace quernix::core {

unsigned availableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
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
    tasks_.push_back(std::move(task));
    // A thread is started when every one is busy or already has a task waiting for it.
    if (busy_ + tasks_.size() > threads_.size() && threads_.size() < size_) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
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
        if (tasks_.empty()) return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        ++busy_;
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
        --busy_;
    }
}

TaskGroup::TaskGroup(ThreadPool& pool, unsigned helpers) : pool_(pool), helpers_(helpers) {}

TaskGroup::~TaskGroup() {
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.clear();
    changed_.wait(lock, [&] { return pumps_ == 0; });
}

std::size_t TaskGroup::add(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t ticket = done_.size();
    done_.push_back(0);
    queue_.emplace_back(ticket, std::move(task));
    if (pumps_ < helpers_) {
        ++pumps_;
        lock.unlock();
        if (!pool_.submit([this] { pump(); })) {
            lock.lock();
            --pumps_;
        }
    }
    return ticket;
}

void TaskGroup::runFront(std::unique_lock<std::mutex>& lock) {
    auto [ticket, task] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    done_[ticket] = 1;
    changed_.notify_all();
}

void TaskGroup::pump() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!queue_.empty()) runFront(lock);
    // Nothing of this group is touched once the count is down: its destructor may run.
    --pumps_;
    changed_.notify_all();
}

bool TaskGroup::done(std::size_t ticket) {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_[ticket] != 0;
}

void TaskGroup::waitFor(std::size_t ticket, const std::function<void()>& poll,
                        std::chrono::milliseconds interval) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_[ticket]) {
        if (!queue_.empty()) {
            runFront(lock);
            continue;
        }
        if (!changed_.wait_for(lock, interval, [&] { return done_[ticket] != 0; })) {
            lock.unlock();
            poll();
            lock.lock();
        }
    }
}

}  // namespace quernix::core
