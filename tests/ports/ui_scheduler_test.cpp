/*
 * Checks the scheduler contract twice: on the Qt scheduler with real events, and on the fake one
 * with a clock the test moves by hand. The Qt tests queue callbacks that record into local
 * variables, pump events until an expected state is reached, then compare the record. Callbacks
 * capture those locals by reference, so the scheduler and the waiting stay inside one test body.
 */
#include "ports/ui_scheduler.h"

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qt_support/fake_ui_scheduler.h"
#include "qt_support/qt_wait.h"
#include "runtime/exception_hooks.h"

namespace quorrin {
namespace {

using ::testing::ElementsAre;

TEST(QtUiScheduler, IdleCallbacksRunFirstInFirstOutAndCancelledOnesNot) {
    QtUiScheduler scheduler;
    std::vector<int> order;
    scheduler.after_idle([&] { order.push_back(1); });
    const auto dropped = scheduler.after_idle([&] { order.push_back(99); });
    scheduler.after_idle([&] {
        order.push_back(2);
        scheduler.after_idle([&] { order.push_back(4); });  // queued while running: next pass
    });
    scheduler.after_idle([&] { order.push_back(3); });
    EXPECT_TRUE(scheduler.cancel(dropped));
    // The handle is spent after the first cancel, so a second attempt reports that nothing was
    // pending.
    EXPECT_FALSE(scheduler.cancel(dropped));
    ASSERT_TRUE(testing::process_events_until([&] { return order.size() == 4; }));
    EXPECT_THAT(order, ElementsAre(1, 2, 3, 4));
}

TEST(QtUiScheduler, DelaysFireOnceAndCanBeCancelled) {
    QtUiScheduler scheduler;
    std::vector<int> fired;
    scheduler.after(30, [&] { fired.push_back(30); });
    scheduler.after(1, [&] { fired.push_back(1); });
    const auto cancelled = scheduler.after(5, [&] { fired.push_back(5); });
    EXPECT_TRUE(scheduler.cancel(cancelled));
    // Were the cancelled 5 delay still alive, it would fire before 30, and the list would reach
    // two entries as 1, 5 and fail the comparison.
    ASSERT_TRUE(testing::process_events_until([&] { return fired.size() == 2; }));
    EXPECT_THAT(fired, ElementsAre(1, 30));
}

TEST(QtUiScheduler, EscapedExceptionsGoToTheCallbackHandler) {
    std::vector<std::string> caught;
    auto previous = set_callback_exception_handler(std::make_shared<const ExceptionHook>(
        [&](const std::exception_ptr& error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                caught.push_back(e.what());
            }
        }));
    QtUiScheduler scheduler;
    bool later_ran = false;
    scheduler.after_idle([] { throw std::runtime_error("idle"); });
    scheduler.after(0, [] { throw std::runtime_error("timer"); });
    // Due after the throwing timer, so its run ends the wait and also shows that scheduling
    // continues past both exceptions.
    scheduler.after(2, [&] { later_ran = true; });
    const bool done = testing::process_events_until([&] { return later_ran; });
    // Restored before the assertion, because a failing ASSERT_TRUE leaves the test at once and the
    // installed hook refers to the local `caught`.
    set_callback_exception_handler(previous);
    ASSERT_TRUE(done);
    EXPECT_THAT(caught, ElementsAre("idle", "timer"));
}

TEST(QtUiScheduler, CancelAllDropsEverything) {
    QtUiScheduler scheduler;
    int ran = 0;
    scheduler.after_idle([&] { ++ran; });
    scheduler.after(0, [&] { ++ran; });
    scheduler.cancel_all();
    bool marker = false;
    QtUiScheduler other;
    // A second scheduler supplies the end of the wait; its delay of 5 leaves time for a surviving
    // idle or 0 callback to show up in `ran`.
    other.after(5, [&] { marker = true; });
    ASSERT_TRUE(testing::process_events_until([&] { return marker; }));
    EXPECT_EQ(ran, 0);
}

TEST(FakeUiScheduler, RunsDueCallbacksInTimeOrderAgainstAVirtualClock) {
    testing::FakeUiScheduler scheduler;
    std::vector<std::string> order;
    scheduler.after(250, [&] {
        order.push_back("poll");
        scheduler.after(250, [&] { order.push_back("poll again"); });
    });
    scheduler.after(40, [&] { order.push_back("task poll"); });
    scheduler.after_idle([&] { order.push_back("idle"); });
    // Stops at 249: the callback due at 40 counts, the one due at 250 is still 1 away, and the
    // idle one waits for run_idle.
    EXPECT_EQ(scheduler.advance(249), 1);
    EXPECT_EQ(scheduler.advance(1), 1);
    EXPECT_EQ(scheduler.run_idle(), 1);
    // "poll" ran at 250 and queued its successor from there, so the full 250 remains.
    EXPECT_THAT(scheduler.pending_delays(), ElementsAre(250));
    EXPECT_THAT(order, ElementsAre("task poll", "poll", "idle"));
}

}  // namespace
}  // namespace quorrin
