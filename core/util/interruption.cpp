/*
 * Keeps a per-thread chain of nested scopes; polling runs the innermost one's check, at most once
 * per interval, and the check interrupts by throwing.
 */
#include "core/util/interruption.h"

#include <utility>

namespace quernix::core {
namespace {

thread_local InterruptScope* t_innermost = nullptr;

}  // namespace

InterruptScope::InterruptScope(std::function<void()> check, std::chrono::milliseconds interval)
    : check_(std::move(check)),
      interval_(interval),
      last_(std::chrono::steady_clock::now()),
      outer_(t_innermost) {
    t_innermost = this;
}

InterruptScope::~InterruptScope() {
    // Scopes must end innermost first, on the thread that made them.
    t_innermost = outer_;
}

void InterruptScope::poll() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < interval_) return;
    // Updated before the check runs, so one that throws also waits out the interval.
    last_ = now;
    try {
        check_();
    } catch (...) {
        raised_ = true;
        throw;
    }
}

void pollInterrupt() {
    if (t_innermost != nullptr) t_innermost->poll();
}

bool interruptRaised() {
    return t_innermost != nullptr && t_innermost->raised();
}

}  // namespace quernix::core
