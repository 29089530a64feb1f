#include "core/util/interruption.h"

#include <utility>

namespace quernix::core {
namespace {

struct PollState {
    const InterruptScope* scope = nullptr;
    const std::function<void()>* check = nullptr;
    std::chrono::milliseconds interval{0};
    std::chrono::steady_clock::time_point last;
    bool raised = false;
};

thread_local PollState t_poll;

}  // namespace

InterruptScope::InterruptScope(std::function<void()> check, std::chrono::milliseconds interval)
    : check_(std::move(check)), interval_(interval), outer_(t_poll.scope) {
    t_poll.scope = this;
    t_poll.check = &check_;
    t_poll.interval = interval;
    t_poll.last = std::chrono::steady_clock::now();
    t_poll.raised = false;
}

InterruptScope::~InterruptScope() {
    t_poll.scope = outer_;
    t_poll.check = outer_ != nullptr ? &outer_->check_ : nullptr;
    t_poll.interval = outer_ != nullptr ? outer_->interval_ : std::chrono::milliseconds{0};
}

void pollInterrupt() {
    if (t_poll.check == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - t_poll.last < t_poll.interval) return;
    t_poll.last = now;
    try {
        (*t_poll.check)();
    } catch (...) {
        t_poll.raised = true;
        throw;
    }
}

bool interruptRaised() {
    return t_poll.check != nullptr && t_poll.raised;
}

}  // namespace quernix::core
