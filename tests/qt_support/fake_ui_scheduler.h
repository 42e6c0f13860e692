// A UiScheduler whose callbacks run only when the test says so, against a virtual clock.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "ports/ui_scheduler.h"

namespace quorrin::testing {

class FakeUiScheduler final : public UiScheduler {
public:
    CallbackId after(int ms, std::function<void()> fn) override;
    CallbackId after_idle(std::function<void()> fn) override;
    bool cancel(CallbackId id) override;
    void cancel_all() override;

    // Runs idle callbacks first-in first-out until none is left (also those queued while
    // running); returns how many ran.
    int run_idle();
    // Moves the clock on by `ms` and runs every delayed callback that falls due, in order of
    // due time (also those scheduled while advancing); returns how many ran.
    int advance(int ms);
    // Remaining delays of the pending delayed callbacks, soonest first.
    std::vector<long long> pending_delays() const;
    std::size_t pending_idle() const { return idle_.size(); }
    long long now() const { return now_; }

private:
    struct Timer {
        long long due;
        std::function<void()> fn;
    };
    std::map<CallbackId, Timer> timers_;
    std::deque<std::pair<CallbackId, std::function<void()>>> idle_;
    CallbackId next_id_ = 1;
    long long now_ = 0;
};

}  // namespace quorrin::testing
