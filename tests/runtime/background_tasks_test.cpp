/*
 * Exercises the background task runner on real threads: its thread limit, queue order, outcomes,
 * cancellation, progress reports and shutdown. Most tests first bring the workers to a known point
 * with Signal objects, a worker announcing its start and then blocking until it is released, and
 * check the runner's state in between. This replaces guessed sleeps; only checks that something
 * does not happen wait for a fixed short time. Waits on signals and futures are bounded, so a
 * runner that hangs shows up as a failed check.
 */
#include "runtime/background_tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "annotation_core/base/errors.h"
#include "runtime/diagnostics.h"
#include "runtime/exception_hooks.h"

namespace quorrin {

// GoogleTest finds this by the argument's namespace, so it has to stay in quorrin, outside the
// unnamed namespace, to be used in failure messages.
void PrintTo(const TaskProgress& p, std::ostream* os) {
    *os << "{" << p.completed << ", " << (p.total ? std::to_string(*p.total) : "nothing") << ", \""
        << p.message << "\"}";
}

void PrintTo(TaskOutcome outcome, std::ostream* os) {
    // Indexed by the enumerator's numeric value, so the names must keep the order of TaskOutcome
    // and grow with it.
    constexpr const char* names[] = {"unfinished", "succeeded", "failed", "cancelled"};
    *os << names[static_cast<int>(outcome)];
}

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Long enough that only a broken runner reaches it; short enough that such a test still ends.
constexpr auto kBound = 10s;
// How long a thing that must not happen is given to happen anyway.
constexpr auto kBrief = 100ms;

// Counts arrivals; waiters block, with a bound, until a given count is reached.
class Signal {
public:
    // The count never goes down, so one arrival satisfies every present and later wait for a count
    // of one. Several blocked workers can therefore share one release signal.
    void arrive() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        // All waiters are woken because they may be waiting for different counts, and each checks
        // its own.
        changed_.notify_all();
    }
    bool wait_for(int count = 1, std::chrono::milliseconds bound = kBound) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before blocking, so an arrival that came before the wait is not
        // lost, and spurious wakeups do not end it. The answer is false when the bound passes
        // first.
        return changed_.wait_for(lock, bound, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// A worker that says it has started, holds its thread until released and returns `value`.
BackgroundWorker blocker(Signal& started, Signal& release, int value = 0) {
    // Both signals are captured by reference and must outlive the task. The result of the release
    // wait is ignored, so a worker nobody releases still returns once the bound has passed.
    return [&started, &release, value](const CancellationToken&, const ReportProgress&) {
        started.arrive();
        release.wait_for();
        return value;
    };
}

// Rethrowing is the portable way to look inside an exception pointer. The last branch serves
// workers that throw something else, such as the plain int in the outcome cases.
std::string task_message(const std::exception_ptr& error) {
    if (!error) return "<no error>";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "<not a std::exception>";
    }
}

TEST(BackgroundTaskRunner, RunsAtMostMaxWorkersTasksAtOnce) {
    struct Case {
        int max_workers;
        int expected_threads;
    };
    // Zero and negative limits both come down to one thread; larger values are kept as given.
    for (const Case& c : {Case{-3, 1}, Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 3}}) {
        SCOPED_TRACE(c.max_workers);
        // Declared before the runner: its workers may still be returning from them at the end.
        Signal started, release, extra_started, extra_release;
        BackgroundTaskRunner runner(c.max_workers);
        EXPECT_EQ(runner.max_workers(), c.expected_threads);
        std::vector<BackgroundTaskHandle> busy;
        for (int i = 0; i < c.expected_threads; ++i) busy.push_back(runner.submit(blocker(started, release)));
        // Every thread must be known to be busy before the extra task goes in, or that task could
        // rightly start at once.
        ASSERT_TRUE(started.wait_for(c.expected_threads));
        // The extra task has signals of its own, so its start cannot be mistaken for one of the
        // busy workers' starts.
        const BackgroundTaskHandle extra = runner.submit(blocker(extra_started, extra_release));
        EXPECT_FALSE(extra_started.wait_for(1, kBrief)) << "a task started with every thread busy";
        EXPECT_FALSE(extra.future->running());
        // This one arrival frees all the busy workers, up to three of them.
        release.arrive();
        EXPECT_TRUE(extra_started.wait_for()) << "the queued task starts once a thread is free";
        extra_release.arrive();
        EXPECT_TRUE(extra.future->wait_for(kBound));
    }
}

TEST(BackgroundTaskRunner, QueuedTasksStartInSubmissionOrder) {
    Signal started, release_first, release_second;
    // A runner made without an argument has two threads, and the two blockers below occupy both.
    // Separate release signals let the test free just one of them.
    BackgroundTaskRunner runner;
    const BackgroundTaskHandle first = runner.submit(blocker(started, release_first));
    const BackgroundTaskHandle second = runner.submit(blocker(started, release_second));
    ASSERT_TRUE(started.wait_for(2));

    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<BackgroundTaskHandle> queued;
    for (int index = 0; index < 5; ++index)
        queued.push_back(runner.submit([&, index](const CancellationToken&, const ReportProgress&) {
            // The lock keeps the record sound even if a faulty runner ran these tasks side by
            // side, so the mistake shows as a wrong order and not as a data race.
            std::lock_guard lock(order_mutex);
            order.push_back(index);
            return index;
        }));
    // One thread stays busy, so the queue drains through the other one, one task at a time.
    release_first.arrive();
    for (const auto& handle : queued) ASSERT_TRUE(handle.future->wait_for(kBound));
    EXPECT_THAT(order, ElementsAre(0, 1, 2, 3, 4));
    // The second blocker still holding its thread proves that the five tasks went through a single
    // thread, where start order and recorded order are the same.
    EXPECT_FALSE(second.done());
    release_second.arrive();
    EXPECT_TRUE(second.future->wait_for(kBound));
}

TEST(BackgroundTaskRunner, WorkerThreadsCarryTheTaskPrefix) {
    Signal started, release;
    BackgroundTaskRunner runner;
    std::mutex names_mutex;
    std::set<std::string> diagnostics_names, os_names;
    auto record_names = [&](const CancellationToken&, const ReportProgress&) -> std::any {
        // Linux limits a thread name to 15 characters and a terminator and wants a buffer of at
        // least 16 bytes. "quorrin-task_0" has 14 characters, so it arrives uncut.
        char os_name[16] = {};
        pthread_getname_np(pthread_self(), os_name, sizeof os_name);
        {
            std::lock_guard lock(names_mutex);
            diagnostics_names.insert(current_thread_name());
            os_names.insert(os_name);
        }
        // Holding the thread makes the second task run on the other one.
        started.arrive();
        release.wait_for();
        return {};
    };
    const auto a = runner.submit(record_names);
    const auto b = runner.submit(record_names);
    ASSERT_TRUE(started.wait_for(2));
    release.arrive();
    ASSERT_TRUE(a.future->wait_for(kBound) && b.future->wait_for(kBound));
    // The sets are sorted and drop duplicates, so it does not matter which task ran on which
    // thread, but both threads must have been used.
    EXPECT_THAT(diagnostics_names, ElementsAre("quorrin-task_0", "quorrin-task_1"));
    EXPECT_EQ(os_names, diagnostics_names);
}

TEST(BackgroundTaskRunner, EveryTaskEndsWithExactlyOneOutcome) {
    // A task's own exception is its result, never a crash report.
    std::atomic<int> crash_reports{0};
    // The hook is shared beyond this test, so the earlier one is kept and put back at the end. The
    // counter it captures lives only as long as this test body.
    auto previous = set_thread_exception_hook(std::make_shared<const ThreadExceptionHook>(
        [&](const ThreadExceptionArgs&) { ++crash_reports; }));

    struct Case {
        const char* name;
        BackgroundWorker worker;
        TaskOutcome outcome;
        std::string error_message;  // empty: no error
    };
    const std::vector<Case> cases = {
        {"result", [](auto&, auto&) { return 42; }, TaskOutcome::succeeded, ""},
        {"no result", [](auto&, auto&) { return std::any(); }, TaskOutcome::succeeded, ""},
        {"error",
         [](auto&, auto&) -> std::any { throw ValueError("The file could not be read."); },
         TaskOutcome::failed, "The file could not be read."},
        {"foreign error", [](auto&, auto&) -> std::any { throw 7; }, TaskOutcome::failed,
         "<not a std::exception>"},
        {"own cancellation", [](auto&, auto&) -> std::any { throw TaskCancelled(); },
         TaskOutcome::cancelled, "The operation was cancelled."},
    };
    BackgroundTaskRunner runner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BackgroundTaskHandle handle = runner.submit(c.worker);
        ASSERT_TRUE(handle.future->wait_for(kBound));
        EXPECT_TRUE(handle.done());
        EXPECT_FALSE(handle.future->running());
        // The future's cancelled() means that the task never started. A worker that throws
        // TaskCancelled itself has the cancelled outcome, yet this stays false.
        EXPECT_FALSE(handle.future->cancelled()) << "it started, so it was not cancelled unrun";
        EXPECT_EQ(handle.future->outcome(), c.outcome);
        const std::exception_ptr error = handle.future->exception();
        if (c.error_message.empty()) {
            EXPECT_FALSE(error);
            // Success without a value is still success: result() then returns an empty std::any
            // and does not throw.
            EXPECT_NO_THROW(handle.future->result());
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(task_message(error), c.error_message);
            EXPECT_ANY_THROW(handle.future->result());
        }
        // A cancel request after the end changes nothing.
        EXPECT_TRUE(handle.cancel());
        // cancel() answers true even for a finished task, so its answer alone does not tell
        // whether the task was stopped; the outcome does.
        EXPECT_EQ(handle.future->outcome(), c.outcome);
        EXPECT_FALSE(handle.future->cancelled());
    }
    const auto first = runner.submit(cases[0].worker);
    // No wait comes before these result() calls, so they also depend on result() blocking until
    // the task has ended.
    EXPECT_EQ(std::any_cast<int>(first.future->result()), 42);
    EXPECT_FALSE(runner.submit(cases[1].worker).future->result().has_value());
    // The exception keeps its own type on the way from the worker thread to the caller; it is not
    // wrapped in a general one.
    EXPECT_THROW(runner.submit(cases[2].worker).future->result(), ValueError);

    // Waiting for the threads before the hook is put back ensures that a late crash report would
    // still reach the counter.
    runner.shutdown({.wait = true});
    set_thread_exception_hook(previous);
    EXPECT_EQ(crash_reports.load(), 0);
}

TEST(BackgroundTaskRunner, CancelWhileQueuedNeverCallsTheWorker) {
    Signal started, release;
    BackgroundTaskRunner runner;
    const auto a = runner.submit(blocker(started, release));
    const auto b = runner.submit(blocker(started, release));
    // With both threads held, the two tasks submitted next are sure to stay queued while they are
    // cancelled.
    ASSERT_TRUE(started.wait_for(2));

    std::atomic<int> calls{0};
    // Each task holds a large detached input, as the real workers do.
    std::weak_ptr<std::vector<int>> handle_inputs, token_inputs;
    auto counting = [&calls](std::weak_ptr<std::vector<int>>& watch) -> BackgroundWorker {
        // Once this function returns, only the worker's copies own the vector, so the weak pointer
        // expires exactly when the last copy of the worker is destroyed.
        auto inputs = std::make_shared<std::vector<int>>(1000);
        watch = inputs;
        return [&calls, inputs](auto&, auto&) {
            ++calls;
            return static_cast<int>(inputs->size());
        };
    };
    const BackgroundTaskHandle by_handle = runner.submit(counting(handle_inputs));
    const BackgroundTaskHandle by_token = runner.submit(counting(token_inputs));

    EXPECT_TRUE(by_handle.cancel());
    EXPECT_TRUE(by_handle.done()) << "a queued task ends at once when cancelled";
    EXPECT_TRUE(by_handle.future->cancelled());
    EXPECT_EQ(by_handle.future->outcome(), TaskOutcome::cancelled);
    EXPECT_TRUE(handle_inputs.expired()) << "cancelling a queued task releases its inputs at once";
    // Asking for the result throws TaskCancelled although exception() below is null: a task
    // cancelled unrun stores no exception. The token path further down does store one.
    EXPECT_THAT([&] { by_handle.future->result(); },
                ThrowsMessage<TaskCancelled>(StrEq("The operation was cancelled.")));
    EXPECT_FALSE(by_handle.future->exception());
    EXPECT_TRUE(by_handle.cancel()) << "a repeated cancel still answers true";

    // Only the token is set: the task is taken up, sees it, and ends without the worker.
    by_token.token.cancel();
    release.arrive();
    ASSERT_TRUE(by_token.future->wait_for(kBound));
    EXPECT_FALSE(by_token.future->cancelled());
    EXPECT_EQ(by_token.future->outcome(), TaskOutcome::cancelled);
    EXPECT_EQ(task_message(by_token.future->exception()), "The operation was cancelled.");

    // A future may report its end while the thread still holds the worker, so the threads are
    // waited for before the inputs are checked.
    runner.shutdown({.wait = true, .cancel_pending = false});
    EXPECT_EQ(calls.load(), 0);
    EXPECT_TRUE(token_inputs.expired()) << "a task's inputs are released once it has ended";
    EXPECT_EQ(a.future->outcome(), TaskOutcome::succeeded);
}

TEST(BackgroundTaskRunner, CancelWhileRunningIsCooperative) {
    struct Case {
        bool checks_token;
        TaskOutcome outcome;
    };
    BackgroundTaskRunner runner;
    // Both cases receive the same cancel request while running; only the worker that looks at its
    // token ends as cancelled, the other returns 5.
    for (const Case& c : {Case{true, TaskOutcome::cancelled}, Case{false, TaskOutcome::succeeded}}) {
        SCOPED_TRACE(c.checks_token);
        Signal started, cancel_sent;
        const BackgroundTaskHandle handle =
            runner.submit([&, checks = c.checks_token](const CancellationToken& token, auto&) {
                started.arrive();
                // Holding the worker here until the request has been made ensures that the token
                // check below sees it.
                cancel_sent.wait_for();
                if (checks) token.raise_if_cancelled();
                return 5;
            });
        ASSERT_TRUE(started.wait_for());
        // True here means that the request was taken, not that the task has stopped, as the next
        // checks show.
        EXPECT_TRUE(handle.cancel());
        EXPECT_TRUE(handle.token.cancelled());
        EXPECT_FALSE(handle.future->cancelled()) << "a running task cannot be cancelled unrun";
        EXPECT_FALSE(handle.done()) << "the worker is never interrupted";
        cancel_sent.arrive();
        ASSERT_TRUE(handle.future->wait_for(kBound));
        EXPECT_EQ(handle.future->outcome(), c.outcome);
        if (c.checks_token)
            EXPECT_THAT([&] { handle.future->result(); },
                        ThrowsMessage<TaskCancelled>(StrEq("The operation was cancelled.")));
        else
            EXPECT_EQ(std::any_cast<int>(handle.future->result()), 5);
    }
}

TEST(BackgroundTaskRunner, ProgressReportsArriveInOrderOnePerCall) {
    BackgroundTaskRunner runner;
    Signal first_reported, release;
    const BackgroundTaskHandle handle =
        runner.submit([&](auto&, const ReportProgress& report_progress) {
            // One report and then a pause: the test can read exactly this one while the worker is
            // provably still running.
            report_progress(1, 4, "Reading annotations");
            first_reported.arrive();
            release.wait_for();
            // A call without arguments still counts as a report, with 0 completed, no total and an
            // empty message.
            report_progress();
            report_progress(3, 10);
            // Odd figures are passed on as they are: 12 of 10 is not clamped, -1 stays negative,
            // and a total of 0 remains distinct from no total.
            report_progress(12, 10, "");
            report_progress(-1, std::nullopt, "Writing");
            report_progress(2, 0, "Still going");
            return 0;
        });
    ASSERT_TRUE(first_reported.wait_for());
    // The polling thread reads while the worker still runs, without waiting on it.
    EXPECT_EQ(handle.progress_events->try_get(), (TaskProgress{1, 4, "Reading annotations"}));
    // An empty queue answers at once with no value, so a polling thread is not held up.
    EXPECT_EQ(handle.progress_events->try_get(), std::nullopt);
    release.arrive();
    ASSERT_TRUE(handle.future->wait_for(kBound));
    // Five entries remain of the six reported, as the first was taken above. None are merged or
    // dropped, though nobody read them meanwhile.
    EXPECT_THAT(handle.progress_events->drain(),
                ElementsAre(TaskProgress{0, std::nullopt, ""}, TaskProgress{3, 10, ""},
                            TaskProgress{12, 10, ""}, TaskProgress{-1, std::nullopt, "Writing"},
                            TaskProgress{2, 0, "Still going"}));
    EXPECT_TRUE(handle.progress_events->drain().empty());
}

TEST(BackgroundTaskRunner, ShutdownCancelsPendingWorkWithoutWaitingForRunningWork) {
    Signal started, release;
    BackgroundTaskRunner runner;
    const auto a = runner.submit(blocker(started, release, 1));
    const auto b = runner.submit(blocker(started, release, 2));
    ASSERT_TRUE(started.wait_for(2));
    std::atomic<int> pending_calls{0};
    // Both threads are held, so this task can only be waiting in the queue when shutdown comes.
    const auto pending = runner.submit([&](auto&, auto&) { return ++pending_calls; });

    Signal returned;
    // Shutdown runs on a thread of its own, so that if it blocks, the test can still release the
    // workers.
    std::thread closer([&] {
        runner.shutdown();
        returned.arrive();
    });
    // The answer is kept and checked only after the join. It has to be taken before the release,
    // since afterwards even a shutdown that waits would return.
    const bool returned_at_once = returned.wait_for();
    release.arrive();  // unblock a runner that wrongly waits, so the test ends
    closer.join();
    EXPECT_TRUE(returned_at_once) << "shutdown without wait must not wait for running workers";

    EXPECT_TRUE(pending.future->cancelled());
    runner.shutdown({.wait = true});  // already closed: returns at once, waits for nothing
    EXPECT_THAT([&] { runner.submit([](auto&, auto&) { return 0; }); },
                ThrowsMessage<std::runtime_error>(StrEq("The background task runner is closed.")));
    ASSERT_TRUE(a.future->wait_for(kBound) && b.future->wait_for(kBound));
    // The sum 1 + 2 shows that both running workers finished with their own results after the
    // runner was closed.
    EXPECT_EQ(std::any_cast<int>(a.future->result()) + std::any_cast<int>(b.future->result()), 3);
    EXPECT_EQ(pending_calls.load(), 0);
}

TEST(BackgroundTaskRunner, ShutdownCanWaitAndKeepPendingWork) {
    Signal started, release;
    // A single thread ensures that the second task is still queued when shutdown begins.
    BackgroundTaskRunner runner(1);
    const auto running = runner.submit(blocker(started, release, 1));
    ASSERT_TRUE(started.wait_for());
    const auto queued = runner.submit([](auto&, auto&) { return 2; });

    Signal returned;
    std::thread closer([&] {
        runner.shutdown({.wait = true, .cancel_pending = false});
        returned.arrive();
    });
    // This short wait also gives the closing thread time to mark the runner closed, which the
    // refusal checked next depends on.
    EXPECT_FALSE(returned.wait_for(1, kBrief)) << "shutdown with wait returned before the work ended";
    EXPECT_THAT([&] { runner.submit([](auto&, auto&) { return 0; }); },
                ThrowsMessage<std::runtime_error>(StrEq("The background task runner is closed.")));
    release.arrive();
    EXPECT_TRUE(returned.wait_for());
    closer.join();
    // Both ended before shutdown returned: the queued task ran although the runner was closed.
    EXPECT_EQ(running.future->outcome(), TaskOutcome::succeeded);
    // With cancel_pending false, closing refuses new tasks only; those already accepted still run
    // to their ends.
    EXPECT_EQ(queued.future->outcome(), TaskOutcome::succeeded);
    EXPECT_EQ(std::any_cast<int>(queued.future->result()), 2);
}

TEST(BackgroundTaskRunner, DestructorCancelsPendingWorkAndJoinsRunningWork) {
    // Held by pointer so that the test picks the moment of destruction and can run it on another
    // thread while it watches.
    auto runner = std::make_unique<BackgroundTaskRunner>(1);
    Signal started, release;
    const auto running = runner->submit(blocker(started, release, 1));
    ASSERT_TRUE(started.wait_for());
    const auto pending = runner->submit([](auto&, auto&) { return 2; });

    Signal destroyed;
    std::thread destroyer([&] {
        runner.reset();
        destroyed.arrive();
    });
    // The pending task ends while the only thread is still blocked, so the destructor must cancel
    // the queue before it waits for the running worker.
    EXPECT_TRUE(pending.future->wait_for(kBound));
    EXPECT_TRUE(pending.future->cancelled());
    EXPECT_FALSE(running.done());
    release.arrive();
    EXPECT_TRUE(destroyed.wait_for());
    destroyer.join();
    // The handle's future can still be read after the runner is gone.
    EXPECT_EQ(running.future->outcome(), TaskOutcome::succeeded) << "joined after its worker ended";
}

TEST(BackgroundTaskRunner, SubmitRacingShutdownEitherRefusesOrEndsTheTask) {
    BackgroundTaskRunner runner;
    Signal some_submitted;
    std::vector<BackgroundTaskHandle> accepted;
    std::string refusal;
    std::thread submitter([&] {
        try {
            // The loop has no end of its own: it runs until submit() throws because the runner has
            // closed.
            for (int i = 0;; ++i) {
                accepted.push_back(runner.submit([](auto&, auto&) { return 1; }));
                // At index 20 there have been 21 accepted tasks, which is why more than 20 are
                // expected below. Shutdown then meets a submitter in full flow.
                if (i == 20) some_submitted.arrive();
            }
        } catch (const std::runtime_error& e) {
            refusal = e.what();
        }
    });
    EXPECT_TRUE(some_submitted.wait_for());
    runner.shutdown();
    // After the join the list and the refusal text belong to this thread alone, so they are read
    // without a lock.
    submitter.join();
    EXPECT_EQ(refusal, "The background task runner is closed.");
    ASSERT_GT(accepted.size(), 20u);
    for (const auto& handle : accepted) {
        ASSERT_TRUE(handle.future->wait_for(kBound)) << "an accepted task never ended";
        // Which outcome a task gets depends on the race, so either is accepted; what matters is
        // that no accepted task is left unfinished.
        EXPECT_THAT(handle.future->outcome(),
                    ::testing::AnyOf(TaskOutcome::succeeded, TaskOutcome::cancelled));
    }
}

}  // namespace
}  // namespace quorrin
