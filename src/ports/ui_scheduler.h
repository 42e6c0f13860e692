// Port for the user-interface thread's timers: delayed callbacks and idle callbacks (run
// first-in first-out once pending events are handled). Controllers get it through their
// constructor so tests can run callbacks on demand with a fake.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>

class QObject;
class QTimer;

namespace quorrin {

using CallbackId = long long;

class UiScheduler {
public:
    virtual ~UiScheduler() = default;
    // Runs `fn` once, `ms` milliseconds from now (0 or less: as soon as possible).
    virtual CallbackId after(int ms, std::function<void()> fn) = 0;
    // Runs `fn` once when the event loop is idle, after the idle callbacks queued before it.
    virtual CallbackId after_idle(std::function<void()> fn) = 0;
    // Drops a pending callback; false when it already ran or was cancelled.
    virtual bool cancel(CallbackId id) = 0;
    // Drops every pending callback (shutdown).
    virtual void cancel_all() = 0;
};

// Single-shot QTimers for delays and one zero-interval timer draining the idle queue. Every
// callback runs through guarded(), so no exception reaches the event loop.
class QtUiScheduler final : public UiScheduler {
public:
    QtUiScheduler();
    ~QtUiScheduler() override;
    QtUiScheduler(const QtUiScheduler&) = delete;
    QtUiScheduler& operator=(const QtUiScheduler&) = delete;

    CallbackId after(int ms, std::function<void()> fn) override;
    CallbackId after_idle(std::function<void()> fn) override;
    bool cancel(CallbackId id) override;
    void cancel_all() override;

private:
    void run_idle_batch();

    std::unique_ptr<QObject> context_;
    QTimer* idle_timer_ = nullptr;
    std::map<CallbackId, QTimer*> timers_;
    std::deque<std::pair<CallbackId, std::function<void()>>> idle_queue_;
    std::deque<std::pair<CallbackId, std::function<void()>>> running_batch_;
    CallbackId next_id_ = 1;
};

}  // namespace quorrin
