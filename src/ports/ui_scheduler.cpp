/*
 * Runs callbacks on Qt's event loop, either after a delay or in batches when a zero-interval timer
 * fires. Delayed callbacks each get a single-shot timer, while idle ones share one timer and a
 * queue. Both kinds draw ids from one counter, so cancel() can look an id up in either place.
 */
#include "ports/ui_scheduler.h"

#include <algorithm>

#include <QObject>
#include <QTimer>

#include "runtime/exception_hooks.h"

namespace quorrin {

QtUiScheduler::QtUiScheduler() : context_(std::make_unique<QObject>()) {
    idle_timer_ = new QTimer(context_.get());
    idle_timer_->setSingleShot(true);
    idle_timer_->setInterval(0);
    QObject::connect(idle_timer_, &QTimer::timeout, context_.get(),
                     guarded([this] { run_idle_batch(); }));
}

QtUiScheduler::~QtUiScheduler() = default;

CallbackId QtUiScheduler::after(int ms, std::function<void()> fn) {
    const CallbackId id = next_id_++;
    auto* timer = new QTimer(context_.get());
    timer->setSingleShot(true);
    // The id goes before the callback runs, so cancelling itself from inside returns false. The
    // timer is still emitting its signal here, hence deleteLater() rather than delete.
    QObject::connect(timer, &QTimer::timeout, context_.get(),
                     [this, id, timer, fn = std::move(fn)]() mutable {
                         timers_.erase(id);
                         timer->deleteLater();
                         guarded(std::move(fn))();
                     });
    timers_[id] = timer;
    timer->start(std::max(ms, 0));
    return id;
}

CallbackId QtUiScheduler::after_idle(std::function<void()> fn) {
    const CallbackId id = next_id_++;
    idle_queue_.emplace_back(id, std::move(fn));
    if (!idle_timer_->isActive()) idle_timer_->start();
    return id;
}

bool QtUiScheduler::cancel(CallbackId id) {
    if (auto it = timers_.find(id); it != timers_.end()) {
        it->second->stop();
        it->second->deleteLater();
        timers_.erase(it);
        return true;
    }
    // The running batch is searched too: if 1, 2 and 3 are running and 1 cancels 3, only 2
    // follows.
    for (auto* queue : {&idle_queue_, &running_batch_}) {
        auto it = std::find_if(queue->begin(), queue->end(),
                               [id](const auto& entry) { return entry.first == id; });
        if (it != queue->end()) {
            queue->erase(it);
            return true;
        }
    }
    return false;
}

void QtUiScheduler::cancel_all() {
    for (auto& [id, timer] : timers_) {
        timer->stop();
        timer->deleteLater();
    }
    timers_.clear();
    idle_queue_.clear();
    running_batch_.clear();
    idle_timer_->stop();
}

void QtUiScheduler::run_idle_batch() {
    // Callbacks queued while this batch runs wait for the next idle pass; a nested event loop
    // inside a callback appends to the batch still running, which keeps the order.
    for (auto& entry : idle_queue_) running_batch_.push_back(std::move(entry));
    idle_queue_.clear();
    while (!running_batch_.empty()) {
        // Moved out and popped before the call, because the callback may cancel entries or run a
        // nested batch that changes this queue.
        auto fn = std::move(running_batch_.front().second);
        running_batch_.pop_front();
        guarded(std::move(fn))();
    }
    if (!idle_queue_.empty() && !idle_timer_->isActive()) idle_timer_->start();
}

}  // namespace quorrin
