// Waits on a condition while the event loop runs, with a bound instead of a sleep.
#pragma once

#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace quorrin::testing {

inline bool process_events_until(const std::function<bool()>& done, int timeout_ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace quorrin::testing
