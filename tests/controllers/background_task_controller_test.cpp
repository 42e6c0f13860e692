// The background task controller: outcomes delivered once on the user-interface thread, the
// modal progress window fed by the poll, cancellation, and shutdown.
#include "controllers/background_task_controller.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"
#include "app/application_controllers.h"
#include "qt_support/test_app.h"
#include "runtime/exception_hooks.h"
#include "views/task_progress_view.h"

namespace quorrin {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Exercises the task controller with workers that the tests hold and release, and with a scheduler
// whose clock moves when a test advances it. A Gate ties the two threads together: the worker
// arrives, the test acts, and then either the gate opens or the worker's token ends the wait.
// Ended tasks are seen in two steps, first the future on the worker's side and then one poll,
// because the poll delivers the outcome. Recorder notes each callback together with the modal
// window of that moment, which shows whether the progress window had closed by then. The last test
// builds its own runner and controller under a real main window.
constexpr auto BOUND = 10s;

// Lets a test hold a worker inside its work: the worker says it has arrived, then waits until
// the test opens the gate or (where asked) its token is set; every wait is bounded.
class Gate {
public:
    // Counts arrivals instead of setting a flag, so a test can wait until several workers share
    // the gate, as the ones that fill both threads do.
    void arrive() {
        std::lock_guard lock(mutex_);
        ++arrived_;
        changed_.notify_all();
    }
    // An arrival before the call is not lost, since the count is checked before waiting. False
    // means that the time ran out.
    bool wait_arrived(int count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, BOUND, [&] { return arrived_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // The token has no notification, so the worker looks at it every millisecond.
    void wait_open_or_cancelled(const CancellationToken& token, bool heed_token = true) {
        std::unique_lock lock(mutex_);
        // One fixed deadline for the whole loop, so the many short waits cannot add up beyond it.
        // Each wait releases the mutex, which lets open() in. Running out of time is not reported:
        // the worker simply goes on, so it cannot hang the test run.
        const auto deadline = std::chrono::steady_clock::now() + BOUND;
        while (!open_ && !(heed_token && token.cancelled()) &&
               std::chrono::steady_clock::now() < deadline)
            changed_.wait_for(lock, 1ms);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

// Arrives at the gate and waits there; a worker that heeds its token then ends cancelled when
// it was set, one that does not returns `value` whatever happened meanwhile.
BackgroundWorker held_at(std::shared_ptr<Gate> gate, bool heed_token = true, int value = 0) {
    // Captures the gate by value, so a worker that outlasts the test body still has one.
    return [gate, heed_token, value](const CancellationToken& token, const ReportProgress&) -> std::any {
        gate->arrive();
        gate->wait_open_or_cancelled(token, heed_token);
        if (heed_token) token.raise_if_cancelled();
        return value;
    };
}

// Notes that it ran: for tasks that must end without their worker running.
BackgroundWorker marks_ran(std::shared_ptr<std::atomic<bool>> ran) {
    return [ran](const CancellationToken&, const ReportProgress&) -> std::any {
        *ran = true;
        return 0;
    };
}

// Null when nothing is modal, so it serves both to find a progress window and to show that none is
// left.
QWidget* modal_window() { return QApplication::activeModalWidget(); }

// Callbacks that write what they received, and which window held the grab when they ran.
struct Recorder {
    std::vector<std::string> calls;
    // Entry i belongs to calls[i]. It is taken inside the callback, because later the question of
    // whether the progress window closed first can no longer be answered.
    std::vector<QWidget*> modal_at_call;

    // The callbacks keep a pointer to this Recorder, so it must stay in place and outlive the
    // delivery of the outcome.
    BackgroundTaskOptions options(bool show_progress = true, QWidget* parent = nullptr) {
        BackgroundTaskOptions options;
        options.parent = parent;
        options.show_progress = show_progress;
        // Workers paired with a Recorder must return an int or an empty any: any_cast throws on
        // another type.
        options.on_success = [this](const std::any& result) {
            record("success:" + (result.has_value() ? std::to_string(std::any_cast<int>(result))
                                                    : std::string("none")));
        };
        options.on_error = [this](const std::exception_ptr& error) {
            // An exception_ptr can only be inspected by throwing it again. ValueError keeps its
            // text; others are reduced to one word.
            try {
                std::rethrow_exception(error);
            } catch (const ValueError& value_error) {
                record(std::string("error:") + value_error.what());
            } catch (...) {
                record("error:other");
            }
        };
        options.on_cancelled = [this] { record("cancelled"); };
        return options;
    }
    void record(std::string call) {
        calls.push_back(std::move(call));
        modal_at_call.push_back(modal_window());
    }
};

// The children are found by object name, so renaming them in the progress view breaks these three
// lookups.
QString label_text(QWidget* window) { return window->findChild<QLabel*>("message")->text(); }
QProgressBar* bar_of(QWidget* window) { return window->findChild<QProgressBar*>("progress"); }
QPushButton* cancel_of(QWidget* window) { return window->findChild<QPushButton*>("cancel"); }

class BackgroundTaskControllerTest : public ::testing::Test {
protected:
    BackgroundTaskController& tasks() { return fixture_.app._ensure_controllers().tasks; }
    testing::FakeUiScheduler& scheduler() { return fixture_.scheduler; }
    // Waits for the task's end, then lets the next poll see it.
    void finish(const BackgroundTaskHandle& handle) {
        // ASSERT leaves only this helper when the wait times out; the calling test goes on.
        ASSERT_TRUE(handle.future->wait_for(BOUND));
        scheduler().advance(BackgroundTaskController::POLL_INTERVAL_MS);
    }

    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();  // workers share it
    testing::TestApp fixture_;
};

enum class UserAction { none, press_cancel, close_window };

struct OutcomeCase {
    const char* name;
    BackgroundWorker work;
    std::shared_ptr<Gate> gate;  // where the worker waits for the user's action
    UserAction action;
    const char* expected;
};

TEST_F(BackgroundTaskControllerTest, EachEndingReachesExactlyOneCallbackAfterTheWindowCloses) {
    auto returning = [](std::any value) {
        return [value](const CancellationToken&, const ReportProgress&) { return value; };
    };
    // Each user action needs its own gate, since the arrival from one case would satisfy the wait
    // of the other.
    auto pressed = std::make_shared<Gate>(), closed = std::make_shared<Gate>();
    const std::vector<OutcomeCase> cases = {
        {"result", returning(42), nullptr, UserAction::none, "success:42"},
        {"error",
         [](const CancellationToken&, const ReportProgress&) -> std::any { throw ValueError("Bad input."); },
         nullptr, UserAction::none, "error:Bad input."},
        {"worker cancels itself",
         [](const CancellationToken&, const ReportProgress&) -> std::any { throw TaskCancelled(); },
         nullptr, UserAction::none, "cancelled"},
        {"Cancel button, worker checks its token", held_at(pressed), pressed,
         UserAction::press_cancel, "cancelled"},
        {"close button acts as Cancel", held_at(closed), closed, UserAction::close_window,
         "cancelled"},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        const BackgroundTaskHandle handle = tasks().start("Batch Export", c.work, recorder.options());
        // QPointer turns null once the window is destroyed, which the check after the end relies
        // on.
        QPointer<QWidget> window = modal_window();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->windowTitle(), "Batch Export");
        EXPECT_EQ(window->parentWidget(), nullptr);  // no main window in tests
        // Holds even for workers that have already ended: outcomes and reports are shown by the
        // poll, and the fake clock has not moved yet.
        EXPECT_EQ(label_text(window), "Preparing operation...");

        if (c.action != UserAction::none) {
            ASSERT_TRUE(c.gate->wait_arrived());
            if (c.action == UserAction::press_cancel)
                QTest::mouseClick(cancel_of(window), Qt::LeftButton);
            else
                window->close();
            EXPECT_TRUE(window && window->isVisible());  // open until the task has ended
            EXPECT_EQ(label_text(window), "Cancelling safely...");
            EXPECT_FALSE(cancel_of(window)->isEnabled());
            EXPECT_TRUE(handle.token.cancelled());
        }
        finish(handle);
        EXPECT_THAT(recorder.calls, ElementsAre(c.expected));
        EXPECT_THAT(recorder.modal_at_call, ElementsAre(nullptr));  // the window closed first
        EXPECT_FALSE(window);
        scheduler().advance(10 * BackgroundTaskController::POLL_INTERVAL_MS);
        EXPECT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(tasks().active_count(), 0u);
    }
}

TEST_F(BackgroundTaskControllerTest, CancelIsARequestAWorkerThatIgnoresItSucceeds) {
    Recorder recorder;
    const BackgroundTaskHandle handle =
        tasks().start("COCO Import", held_at(gate_, /*heed_token=*/false, 7), recorder.options());
    QPointer<QWidget> window = modal_window();
    ASSERT_TRUE(gate_->wait_arrived());
    QTest::mouseClick(cancel_of(window), Qt::LeftButton);
    // Five polls with the token set but the worker still held: asking for cancellation alone must
    // neither close the window nor run a callback.
    scheduler().advance(5 * BackgroundTaskController::POLL_INTERVAL_MS);
    EXPECT_TRUE(window);  // still running: the window waits for the end
    EXPECT_THAT(recorder.calls, IsEmpty());
    gate_->open();
    finish(handle);
    // The way the worker ended decides the outcome, not the request, so its value 7 arrives as a
    // success.
    EXPECT_THAT(recorder.calls, ElementsAre("success:7"));
    EXPECT_FALSE(window);
}

struct ProgressStep {
    std::vector<TaskProgress> reports;  // put before one poll
    const char* label;
    int maximum;  // 0: the animated indeterminate bar
    int value;
};

TEST_F(BackgroundTaskControllerTest, ThePollFeedsReportsIntoTheLabelAndTheBar) {
    Recorder recorder;
    const BackgroundTaskHandle handle = tasks().start(
        "YOLO Import",
        [gate = gate_](const CancellationToken& token, const ReportProgress&) -> std::any {
            gate->wait_open_or_cancelled(token);
            return {};
        },
        recorder.options());
    // The poll beside the autosave's first tick.
    EXPECT_EQ(scheduler().pending_delays(),
              (std::vector<long long>{40, RecoveryController::INITIAL_DELAY_MS}));
    QPointer<QWidget> window = modal_window();
    ASSERT_TRUE(window);
    // The same progress function the worker got, called from here to control the timing.
    const ReportProgress report(handle.progress_events);
    // The steps build on one another in the same window. A total of 0 leaves the bar indeterminate
    // and an empty message keeps the last label. With a total of 10, 12 is cut to 10 and -1 raised
    // to 0. Without a total, the count 4 is ignored and the bar stays at 0 of 10. In the last step
    // both reports count: the label comes from the first, the value 2 from the second.
    const std::vector<ProgressStep> steps = {
        {{}, "Preparing operation...", 0, 0},
        {{{5, std::nullopt, "Reading files"}}, "Reading files", 0, 0},
        {{{2, 0, ""}}, "Reading files", 0, 0},
        {{{3, 10, "Copying"}}, "Copying", 10, 3},
        {{{12, 10, ""}}, "Copying", 10, 10},
        {{{-1, 10, ""}}, "Copying", 10, 0},
        {{{4, std::nullopt, "Almost"}}, "Almost", 10, 0},  // stays determinate
        {{{1, 4, "First"}, {2, 4, ""}}, "First", 4, 2},     // in order, in one poll
    };
    for (const ProgressStep& step : steps) {
        SCOPED_TRACE(step.label);
        for (const TaskProgress& r : step.reports) report(r.completed, r.total, r.message);
        scheduler().advance(BackgroundTaskController::POLL_INTERVAL_MS);
        ASSERT_TRUE(window);
        EXPECT_EQ(label_text(window), step.label);
        EXPECT_EQ(bar_of(window)->minimum(), 0);
        EXPECT_EQ(bar_of(window)->maximum(), step.maximum);
        // An indeterminate bar has no meaningful value, so it is compared only with a real
        // maximum.
        if (step.maximum > 0) {
            EXPECT_EQ(bar_of(window)->value(), step.value);
        }
    }
    gate_->open();
    finish(handle);
    EXPECT_THAT(recorder.calls, ElementsAre("success:none"));
}

TEST_F(BackgroundTaskControllerTest, WithoutProgressThereIsNoWindowAndReportsAreDropped) {
    // Counted as well, because a window that is not modal would escape the check on
    // modal_window().
    const int windows_before = QApplication::topLevelWidgets().size();
    Recorder recorder;
    const BackgroundTaskHandle handle = tasks().start(
        "Autosave",
        [gate = gate_](const CancellationToken& token, const ReportProgress& progress) -> std::any {
            progress(1, 2, "Writing snapshot");
            gate->arrive();
            gate->wait_open_or_cancelled(token);
            return 3;
        },
        recorder.options(/*show_progress=*/false));
    EXPECT_EQ(modal_window(), nullptr);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows_before);
    ReportProgress(handle.progress_events)(2, 2, "Done");
    // The worker reports before it arrives, so after this wait its report has been made and the
    // empty queue below is no matter of timing.
    ASSERT_TRUE(gate_->wait_arrived());
    scheduler().advance(BackgroundTaskController::POLL_INTERVAL_MS);
    EXPECT_FALSE(handle.progress_events->try_get());
    gate_->open();
    finish(handle);
    EXPECT_THAT(recorder.calls, ElementsAre("success:3"));
}

TEST_F(BackgroundTaskControllerTest, ATaskCancelledWhileBothThreadsAreBusyEndsWithoutRunning) {
    Recorder busy, queued_recorder;
    const BackgroundWorker blocking = held_at(gate_, /*heed_token=*/false);
    const BackgroundTaskHandle first = tasks().start("Batch Export", blocking, busy.options());
    const BackgroundTaskHandle second = tasks().start("Batch Export", blocking, busy.options());
    // Both arrivals prove that both threads are taken, so the next task has to queue.
    ASSERT_TRUE(gate_->wait_arrived(2));
    auto ran = std::make_shared<std::atomic<bool>>(false);
    const BackgroundTaskHandle queued =
        tasks().start("COCO Import", marks_ran(ran), queued_recorder.options());
    QPointer<QWidget> queued_window = modal_window();
    ASSERT_EQ(queued_window->windowTitle(), "COCO Import");
    QTest::mouseClick(cancel_of(queued_window), Qt::LeftButton);
    // The blocking workers are still held here: the queued task must end without waiting for a
    // free thread.
    finish(queued);
    EXPECT_THAT(queued_recorder.calls, ElementsAre("cancelled"));
    EXPECT_FALSE(queued_window);

    gate_->open();
    // Both must have ended before the single poll inside finish, which then delivers both results.
    ASSERT_TRUE(first.future->wait_for(BOUND));
    finish(second);
    EXPECT_THAT(busy.calls, ElementsAre("success:0", "success:0"));
    EXPECT_FALSE(*ran);
    EXPECT_EQ(modal_window(), nullptr);
}

TEST_F(BackgroundTaskControllerTest, TheGrabReturnsToTheDialogThatHeldItBeforeTheCallbackRuns) {
    QDialog dialog;
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    ASSERT_EQ(modal_window(), &dialog);
    Recorder recorder;
    const BackgroundTaskHandle handle =
        tasks().start("Batch Export", held_at(gate_), recorder.options(true, &dialog));
    QWidget* window = modal_window();
    ASSERT_NE(window, &dialog);
    EXPECT_EQ(window->parentWidget(), &dialog);
    gate_->open();
    finish(handle);
    EXPECT_THAT(recorder.calls, ElementsAre("success:0"));
    // Null here would mean that the dialog had lost the grab, and the progress window that it had
    // not closed in time.
    EXPECT_THAT(recorder.modal_at_call, ElementsAre(&dialog));
    EXPECT_EQ(modal_window(), &dialog);
    dialog.hide();
}

TEST_F(BackgroundTaskControllerTest, ShutdownCancelsEveryTaskAndNoCallbackRunsAfterIt) {
    Recorder recorder;
    // This gate is not opened in the test, so only the token can end these workers in time.
    const BackgroundWorker until_cancelled = held_at(gate_);
    const BackgroundTaskHandle first = tasks().start("Batch Export", until_cancelled, recorder.options());
    // One task with a window, one without and, below, one still queued: shutdown has to reach all
    // three kinds.
    const BackgroundTaskHandle second =
        tasks().start("YOLO Import", until_cancelled, recorder.options(false));
    ASSERT_TRUE(gate_->wait_arrived(2));
    auto ran = std::make_shared<std::atomic<bool>>(false);
    const BackgroundTaskHandle queued = tasks().start("Autosave", marks_ran(ran), recorder.options());

    tasks().shutdown();
    EXPECT_EQ(modal_window(), nullptr);  // every progress window closed
    EXPECT_EQ(tasks().active_count(), 0u);
    for (const BackgroundTaskHandle* handle : {&first, &second, &queued}) {
        ASSERT_TRUE(handle->future->wait_for(BOUND));
        EXPECT_EQ(handle->future->outcome(), TaskOutcome::cancelled);
    }
    scheduler().advance(10 * BackgroundTaskController::POLL_INTERVAL_MS);
    EXPECT_THAT(recorder.calls, IsEmpty());
    EXPECT_FALSE(*ran);

    try {
        tasks().start("Batch Export", until_cancelled, recorder.options());
        FAIL() << "a closed runner accepted work";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The background task runner is closed.");
    }
    // The refused start must leave neither a window nor a counted task behind.
    EXPECT_EQ(modal_window(), nullptr);
    EXPECT_EQ(tasks().active_count(), 0u);
    tasks().shutdown();  // a second call changes nothing
}

TEST_F(BackgroundTaskControllerTest, AnErrorInsideACallbackReachesTheCallbackHook) {
    std::vector<std::string> reported;
    auto previous = set_callback_exception_handler(std::make_shared<const ExceptionHook>(
        [&](const std::exception_ptr& error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                reported.push_back(e.what());
            }
        }));
    BackgroundTaskOptions options;
    options.on_success = [](const std::any&) { throw std::runtime_error("from the callback"); };
    const BackgroundTaskHandle handle = tasks().start(
        "Autosave", [](const CancellationToken&, const ReportProgress&) -> std::any { return {}; },
        options);
    finish(handle);
    // The handler is shared state and refers to the local `reported`, so the previous one is put
    // back before the test ends.
    set_callback_exception_handler(previous);
    EXPECT_THAT(reported, ElementsAre("from the callback"));
    EXPECT_EQ(tasks().active_count(), 0u);
    EXPECT_EQ(modal_window(), nullptr);
}

// What a replaced document held is dropped on a worker only once the redraw after it has had
// its turn; with the controller gone by then, it is dropped on this thread.
TEST_F(BackgroundTaskControllerTest, AReleaseAfterTheRedrawWaitsItsTurnThenFreesOnAWorker) {
    struct Freed {
        explicit Freed(std::shared_ptr<std::atomic<std::thread::id>> where) : on(std::move(where)) {}
        std::shared_ptr<std::atomic<std::thread::id>> on;
        // Runs on whichever thread drops the last reference, so the stored id tells where the
        // object was freed.
        ~Freed() { on->store(std::this_thread::get_id()); }
    };
    const auto freed_on = std::make_shared<std::atomic<std::thread::id>>();
    auto garbage = std::make_shared<const Freed>(freed_on);
    const std::weak_ptr<const Freed> watch = garbage;
    // Moved in, so the test keeps no strong reference of its own; `watch` does not keep the object
    // alive.
    tasks().release_after_redraw(std::move(garbage));
    scheduler().advance(BackgroundTaskController::RELEASE_AFTER_REDRAW_MS - 1);
    std::this_thread::sleep_for(50ms);  // time enough for a worker to have freed it
    EXPECT_FALSE(watch.expired());
    scheduler().advance(1);
    // Real time from here: advancing the fake clock starts the release, but the worker runs on a
    // thread of its own.
    const auto deadline = std::chrono::steady_clock::now() + BOUND;
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(watch.expired());
    EXPECT_NE(freed_on->load(), std::this_thread::get_id());

    // Declared outside the block so that it outlives the app: the pending release must still find
    // a scheduler to run it once the controller is gone.
    testing::FakeUiScheduler later;
    testing::FakePrompts prompts;
    std::weak_ptr<const Freed> left;
    {
        OstrealApp app(nullptr, ApplicationPorts{later, prompts});
        auto held = std::make_shared<const Freed>(freed_on);
        left = held;
        app._ensure_controllers().tasks.release_after_redraw(std::move(held));
    }
    later.advance(BackgroundTaskController::RELEASE_AFTER_REDRAW_MS);
    EXPECT_TRUE(left.expired());
    // freed_on still held the worker's id from the first half, so equality shows that it was
    // stored anew.
    EXPECT_EQ(freed_on->load(), std::this_thread::get_id());
}

TEST(BackgroundTaskControllerMainWindow, OpensOverTheMainWindowAndStopsWhenItIsGone) {
    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    QPointer<QMainWindow> root = new QMainWindow;
    auto gate = std::make_shared<Gate>();
    {
        OstrealApp app(root, ApplicationPorts{scheduler, prompts});
        BackgroundTaskRunner runner(1);
        BackgroundTaskController tasks(app, runner, task_progress_windows());
        Recorder recorder;
        const BackgroundTaskHandle handle =
            tasks.start("COCO Import", held_at(gate), recorder.options());
        QPointer<QWidget> window = modal_window();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->parentWidget(), root.data());
        ASSERT_TRUE(gate->wait_arrived());

        // Deleting a Qt parent deletes its children, so the progress window goes without having
        // been closed or cancelled by the user.
        delete root.data();
        EXPECT_FALSE(window);
        // By the end of this poll the token must be set; the gate stays shut, so nothing else ends
        // the worker before its time limit.
        scheduler.advance(BackgroundTaskController::POLL_INTERVAL_MS);
        EXPECT_TRUE(handle.token.cancelled());
        ASSERT_TRUE(handle.future->wait_for(BOUND));
        scheduler.advance(10 * BackgroundTaskController::POLL_INTERVAL_MS);
        EXPECT_THAT(recorder.calls, IsEmpty());  // nothing is left to show an outcome in
    }
}

}  // namespace
}  // namespace quorrin
