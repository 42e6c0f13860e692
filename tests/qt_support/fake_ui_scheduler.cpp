/*
 * Holds callbacks until a test drains them: run_idle for the idle queue, advance for the timers.
 * Both kinds draw ids from one counter, so cancel can look in either place without ambiguity.
 */
#include "qt_support/fake_ui_scheduler.h"

#include <algorithm>

namespace quorrin::testing {

CallbackId FakeUiScheduler::after(int ms, std::function<void()> fn) {
    const CallbackId id = next_id_++;
    timers_[id] = Timer{now_ + std::max(ms, 0), std::move(fn)};
    return id;
}

CallbackId FakeUiScheduler::after_idle(std::function<void()> fn) {
    const CallbackId id = next_id_++;
    idle_.emplace_back(id, std::move(fn));
    return id;
}

bool FakeUiScheduler::cancel(CallbackId id) {
    if (timers_.erase(id)) return true;
    auto it = std::find_if(idle_.begin(), idle_.end(), [id](const auto& e) { return e.first == id; });
    if (it == idle_.end()) return false;
    idle_.erase(it);
    return true;
}

void FakeUiScheduler::cancel_all() {
    timers_.clear();
    idle_.clear();
}

int FakeUiScheduler::run_idle() {
    int ran = 0;
    while (!idle_.empty()) {
        // Taken off the queue before it runs, so the callback can queue or cancel others.
        auto fn = std::move(idle_.front().second);
        idle_.pop_front();
        fn();
        ++ran;
    }
    return ran;
}

int FakeUiScheduler::advance(int ms) {
    const long long target = now_ + ms;
    int ran = 0;
    while (true) {
        // Searched afresh on each pass because callbacks may add or cancel timers; equal due times
        // go by lower id, the order of scheduling.
        auto next = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
            return a.second.due != b.second.due ? a.second.due < b.second.due : a.first < b.first;
        });
        if (next == timers_.end() || next->second.due > target) break;
        // The clock stops at each due time: in advance(100) from 0, a timer due at 30 that
        // schedules another 50 later has it run at 80.
        now_ = next->second.due;
        auto fn = std::move(next->second.fn);
        timers_.erase(next);
        fn();
        ++ran;
    }
    now_ = target;
    return ran;
}

std::vector<long long> FakeUiScheduler::pending_delays() const {
    std::vector<long long> delays;
    for (const auto& [id, timer] : timers_) delays.push_back(timer.due - now_);
    std::sort(delays.begin(), delays.end());
    return delays;
}

}  // namespace quorrin::testing
