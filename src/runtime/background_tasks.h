// Long work away from the user-interface thread: a small pool of named worker threads, a
// cancellation token per task that the work checks at its own safe points, and a queue through
// which the work reports progress. Toolkit-free; the background task controller owns the
// application's only runner and polls its handles from the user-interface thread.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorrin {

// Worker threads are named "quorrin-task_<n>" (log entries, crash reports, the OS thread name).
inline constexpr std::string_view TASK_THREAD_PREFIX = "quorrin-task";
inline constexpr std::string_view TASK_CANCELLED_MESSAGE = "The operation was cancelled.";
inline constexpr std::string_view RUNNER_CLOSED_MESSAGE = "The background task runner is closed.";

// Raised when work stops because its cancellation was requested.
class TaskCancelled : public std::runtime_error {
public:
    TaskCancelled();
};

// A flag that any thread may set and read; unset at first, set for good once cancelled.
// Copies share the one flag, so the worker and the handle see the same state.
class CancellationToken {
public:
    CancellationToken();
    bool cancelled() const noexcept { return flag_->load(std::memory_order_acquire); }
    // Sets the flag; repeated calls change nothing. Const like the flag's other readers: the
    // flag is shared state, not part of this handle's value.
    void cancel() const noexcept { flag_->store(true, std::memory_order_release); }
    // Throws TaskCancelled when the flag is set, else returns. Called by workers at safe points.
    void raise_if_cancelled() const;

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// One progress report. A `total` of nothing or 0 leaves the progress indeterminate.
struct TaskProgress {
    long long completed = 0;
    std::optional<long long> total;
    std::string message;

    friend bool operator==(const TaskProgress&, const TaskProgress&) = default;
};

// Unbounded first-in first-out queue of progress reports, safe between threads: the worker
// puts, the polling thread takes without waiting.
class TaskProgressQueue {
public:
    void put(TaskProgress report);
    // The oldest report, or nothing when the queue is empty. Never blocks on the worker.
    std::optional<TaskProgress> try_get();
    // Every queued report, oldest first, taken at once; empty when there is none.
    std::vector<TaskProgress> drain();

private:
    std::mutex mutex_;
    std::deque<TaskProgress> reports_;
};

// The progress function a worker receives; called on the worker's thread, it puts one report
// on the task's queue per call and returns at once.
class ReportProgress {
public:
    explicit ReportProgress(std::shared_ptr<TaskProgressQueue> queue) : queue_(std::move(queue)) {}
    void operator()(long long completed = 0, std::optional<long long> total = std::nullopt,
                    std::string_view message = {}) const;

private:
    std::shared_ptr<TaskProgressQueue> queue_;
};

// How a task ended, as its caller reads it: cancelled covers both a task cancelled before it
// started and one whose worker raised TaskCancelled.
enum class TaskOutcome { unfinished, succeeded, failed, cancelled };

// The completion object of one task: pending, then running, then ended exactly once with a
// result, an error, or cancelled before it started. Made by the runner only; safe from any thread.
class TaskFuture {
public:
    TaskFuture(const TaskFuture&) = delete;
    TaskFuture& operator=(const TaskFuture&) = delete;

    // Cancels the task while it has not started (its worker never runs and the captured work is
    // released at once); true then or when already cancelled, false once it runs or has ended.
    bool cancel();
    bool cancelled() const;  // ended by cancel before it started
    bool running() const;
    bool done() const;  // ended with a result, an error, or cancelled
    // Waits at most `timeout` for the task to end; true when it has ended.
    bool wait_for(std::chrono::milliseconds timeout) const;
    // Blocks until the task has ended. The worker's result (an empty std::any for a worker with
    // none); rethrows the task's error; throws TaskCancelled when cancelled before it started.
    const std::any& result() const;
    // Blocks until the task has ended. The error that ended it; null for a result or a task
    // cancelled before it started.
    std::exception_ptr exception() const;
    // Never blocks: unfinished until the task has ended, then how it ended.
    TaskOutcome outcome() const;

private:
    friend class BackgroundTaskRunner;
    enum class State { pending, running, finished, cancelled };

    explicit TaskFuture(std::function<std::any()> work) : work_(std::move(work)) {}
    // Moves the task to running and hands over its work; empty when it was cancelled first.
    std::function<std::any()> start();
    void finish(std::any result, std::exception_ptr error);
    void wait() const;

    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    State state_ = State::pending;
    std::function<std::any()> work_;
    std::any result_;
    std::exception_ptr error_;
    bool ended_by_cancellation_ = false;
};

// The caller's view of one submitted task. Copies refer to the same task; `future` identifies it.
struct BackgroundTaskHandle {
    CancellationToken token;
    std::shared_ptr<TaskFuture> future;
    std::shared_ptr<TaskProgressQueue> progress_events;

    // Sets the token and cancels the future if the task has not started; true in every case.
    // A running worker stops at its next token check, or ends normally when none follows.
    bool cancel() const;
    bool done() const { return future->done(); }
};

// A worker gets the task's token first and its progress function second, runs on a pool thread
// and returns the task's result; what it throws is the task's error.
using BackgroundWorker = std::function<std::any(const CancellationToken&, const ReportProgress&)>;

struct ShutdownOptions {
    bool wait = false;           // wait for running (and, without cancel_pending, queued) work
    bool cancel_pending = true;  // tasks that have not started end cancelled, unrun
};

// A pool of `max_workers` threads; queued tasks start in submission order. submit, shutdown and
// handle cancellation are meant for one controlling thread but are safe from any.
class BackgroundTaskRunner {
public:
    // Starts max(1, max_workers) threads named "quorrin-task_0", "quorrin-task_1", ...
    // Throws std::system_error when a thread cannot be started (none is left running).
    explicit BackgroundTaskRunner(int max_workers = 2);
    // Shuts down (pending tasks cancelled) and joins every thread, so it waits for running
    // workers to return. Must not run on one of the runner's own threads.
    ~BackgroundTaskRunner();
    BackgroundTaskRunner(const BackgroundTaskRunner&) = delete;
    BackgroundTaskRunner& operator=(const BackgroundTaskRunner&) = delete;

    int max_workers() const noexcept { return static_cast<int>(threads_.size()); }

    // Queues `worker` and returns its handle at once. Throws std::runtime_error
    // RUNNER_CLOSED_MESSAGE after shutdown. A task whose token is set before a thread takes it
    // up ends with TaskCancelled without calling the worker.
    BackgroundTaskHandle submit(BackgroundWorker worker);

    // Closes the runner for good; a second call returns at once. Running workers are never
    // interrupted. With `wait`, returns when the threads have ended (not from a worker thread).
    void shutdown(ShutdownOptions options = {});

private:
    void worker_loop(std::size_t index);
    // Takes the next queued task and runs it; false once the runner is closed and drained.
    bool run_next_task();
    void join_threads();

    std::mutex mutex_;  // guards closed_ and queue_
    std::condition_variable work_available_;
    bool closed_ = false;
    std::deque<std::shared_ptr<TaskFuture>> queue_;
    std::vector<std::thread> threads_;
};

// Drops this reference to `garbage` in a task of its own on `runner`, so that freeing a large
// object (when that reference is the last) holds up neither the calling thread nor, when
// called from a worker, the end of that worker's task. Dropped here once the runner is closed.
// Safe from any thread.
void release_on(BackgroundTaskRunner& runner, std::shared_ptr<const void> garbage);

}  // namespace quorrin
