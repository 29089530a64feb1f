#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quernix::core {

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned availableCpus();

// Threads that run tasks handed to them, started as they are first needed. One pool serves the
// whole process, so that calls made at once from several threads share the CPUs instead of each
// starting threads of its own.
class ThreadPool {
public:
    explicit ThreadPool(unsigned size);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The process's pool, of availableCpus() threads. It is never destroyed: its threads wait
    // until the process ends. A child made by fork() gets a pool of its own.
    static ThreadPool& shared();

    // Runs `task` on a pool thread once one is free; the task must not throw. False when no
    // thread runs or could be started: the caller then does without.
    bool submit(std::function<void()> task);

private:
    void work();

    const unsigned size_;
    std::mutex mutex_;
    std::condition_variable waiting_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    std::size_t busy_ = 0;
    bool closing_ = false;
};

// The tasks of one call, run by at most `helpers` pool threads at once and by the calling thread
// whenever it waits: so a call never waits for threads busy with other calls, and never uses more
// threads than it was given.
class TaskGroup {
public:
    TaskGroup(ThreadPool& pool, unsigned helpers);
    // Drops the tasks not started and waits for those running. It does not wait for pool threads
    // to become free: a helper still waiting in the pool finds nothing to do once it starts.
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Queues `task`, which must not throw; returns its ticket.
    std::size_t add(std::function<void()> task);
    // Whether the task of `ticket` has run.
    bool done(std::size_t ticket);
    // Returns once the task of `ticket` has run, running queued tasks on this thread meanwhile.
    // `poll` is called about every `interval` while waiting; what it throws propagates.
    void waitFor(std::size_t ticket, const std::function<void()>& poll,
                 std::chrono::milliseconds interval);

private:
    struct State;

public:
    // Lets a thread outside the group run its queued tasks while it waits for what they make.
    // Safe to keep past the group's end: it then finds nothing to run.
    class Outsider {
    public:
        // Runs the first queued task, if there is one; false when there is none.
        bool runOne();

    private:
        friend class TaskGroup;
        explicit Outsider(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };
    Outsider outsider() const { return Outsider(state_); }

private:
    // What the group's helpers share with it, kept by a helper that has yet to start.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::pair<std::size_t, std::function<void()>>> queue;
        std::vector<uint8_t> done;  // by ticket
        unsigned helpers = 0;       // handed to the pool and not yet finished
        unsigned running = 0;       // tasks running, on helpers and outsiders
        bool closed = false;
    };

    // What a pool thread the group asked for does: runs queued tasks while there are any.
    static void help(const std::shared_ptr<State>& state);
    // Runs the first queued task; `lock` is released while it runs.
    static void runFront(State& state, std::unique_lock<std::mutex>& lock);

    ThreadPool& pool_;
    const unsigned helpers_;
    std::shared_ptr<State> state_;
};

}  // namespace quernix::core
