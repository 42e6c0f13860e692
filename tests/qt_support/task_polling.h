// Driving the background tasks of a test's application through its scripted scheduler.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <QApplication>

#include "controllers/background_task_controller.h"
#include "qt_support/fake_ui_scheduler.h"

namespace quorrin::testing {

// Runs the task polls, letting the windows handle their events in between, until `done`
// holds; false when `bound` passes first.
inline bool poll_tasks_until(FakeUiScheduler& scheduler, const std::function<bool()>& done,
                             std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        scheduler.advance(BackgroundTaskController::POLL_INTERVAL_MS);
        QApplication::processEvents();
        std::this_thread::yield();
    }
    return true;
}

}  // namespace quorrin::testing
