#pragma once

#include <chrono>
#include <functional>

namespace quernix::core {

// A caller's way to stop a long operation from the thread that started it: in Python, the only
// thread where signals (Ctrl-C) arrive. While an object of this type lives on a thread,
// pollInterrupt() on that thread calls `check` at most once per interval; `check` throws
// to stop the operation. Threads an operation starts have no scope, and stop when the caller's
// thread tells them to.
class InterruptScope {
public:
    static constexpr std::chrono::milliseconds kPollInterval{50};

    // `interval`: how often `check` may run; tests make it run at every poll.
    explicit InterruptScope(std::function<void()> check,
                            std::chrono::milliseconds interval = kPollInterval);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    // Calls the check when the interval has passed since the last call (or the start).
    void poll();
    // Whether the check has thrown.
    bool raised() const { return raised_; }

private:
    std::function<void()> check_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point last_;
    bool raised_ = false;
    InterruptScope* outer_;
};

// Polls this thread's innermost scope; nothing without a scope.
void pollInterrupt();

// Whether the check of this thread's innermost scope has thrown: what an operation catches is
// then the caller's stop, not a failure of its own.
bool interruptRaised();

}  // namespace quernix::core
