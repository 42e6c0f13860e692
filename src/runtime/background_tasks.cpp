/*
 * Runs submitted work on a fixed set of threads and brings its result, error or cancellation back
 * through a shared future. submit wraps the worker with its token and queues it; a pool thread
 * pops the entry, claims it with start, runs it with no lock held and publishes the end with
 * finish. Cancelling and starting compete under the future's own mutex, so a pending task is
 * either cancelled or run, not both. The runner's mutex covers only the queue and the closed flag,
 * and is released before a future's mutex is taken.
 */
#include "runtime/background_tasks.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "runtime/diagnostics.h"
#include "runtime/exception_hooks.h"

namespace quorrin {

namespace {

// The OS keeps at most 15 bytes of a thread name; a longer one is left to diagnostics alone.
constexpr std::size_t OS_THREAD_NAME_LIMIT = 15;

void name_current_thread(const std::string& name) {
    set_current_thread_name(name);
    // pthread_setname_np refuses a longer name instead of shortening it. Worker 0 gives 14 bytes
    // and worker 10 gives 15, while worker 100 would need 16 and so skips the call.
    if (name.size() <= OS_THREAD_NAME_LIMIT) pthread_setname_np(pthread_self(), name.c_str());
}

// Must get a non-null pointer, since rethrowing a null one is undefined; finish tests that first.
// Rethrowing is how the type held by an exception_ptr is found, and types derived from
// TaskCancelled match too.
bool is_task_cancelled(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

TaskCancelled::TaskCancelled() : std::runtime_error(std::string(TASK_CANCELLED_MESSAGE)) {}

CancellationToken::CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

void CancellationToken::raise_if_cancelled() const {
    if (cancelled()) throw TaskCancelled();
}

void TaskProgressQueue::put(TaskProgress report) {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(report));
}

std::optional<TaskProgress> TaskProgressQueue::try_get() {
    std::lock_guard lock(mutex_);
    if (reports_.empty()) return std::nullopt;
    TaskProgress report = std::move(reports_.front());
    reports_.pop_front();
    return report;
}

std::vector<TaskProgress> TaskProgressQueue::drain() {
    std::deque<TaskProgress> taken;
    {
        std::lock_guard lock(mutex_);
        // Only the swap happens under the lock; building the vector afterwards does not hold up a
        // worker that is reporting.
        taken.swap(reports_);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

void ReportProgress::operator()(long long completed, std::optional<long long> total,
                                std::string_view message) const {
    queue_->put(TaskProgress{completed, total, std::string(message)});
}

bool TaskFuture::cancel() {
    // Declared outside the locked block so that destructors of the captured objects run after the
    // mutex is released; one that asked this future for its state would otherwise deadlock.
    std::function<std::any()> released;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::cancelled) return true;
        if (state_ != State::pending) return false;
        state_ = State::cancelled;
        released.swap(work_);
    }
    ended_.notify_all();
    // `released` goes here, on the cancelling thread, freeing the task's captured inputs now
    // rather than when a worker thread reaches the queue entry.
    return true;
}

bool TaskFuture::cancelled() const {
    std::lock_guard lock(mutex_);
    return state_ == State::cancelled;
}

bool TaskFuture::running() const {
    std::lock_guard lock(mutex_);
    return state_ == State::running;
}

bool TaskFuture::done() const {
    std::lock_guard lock(mutex_);
    return state_ == State::finished || state_ == State::cancelled;
}

bool TaskFuture::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, timeout, [this] {
        return state_ == State::finished || state_ == State::cancelled;
    });
}

void TaskFuture::wait() const {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return state_ == State::finished || state_ == State::cancelled; });
}

const std::any& TaskFuture::result() const {
    wait();
    // Once ended the state never changes again, so reading without the lock is safe.
    if (state_ == State::cancelled) throw TaskCancelled();
    if (error_) std::rethrow_exception(error_);
    return result_;
}

std::exception_ptr TaskFuture::exception() const {
    wait();
    return error_;
}

TaskOutcome TaskFuture::outcome() const {
    std::lock_guard lock(mutex_);
    switch (state_) {
    case State::pending:
    case State::running:
        return TaskOutcome::unfinished;
    case State::cancelled:
        return TaskOutcome::cancelled;
    case State::finished:
        break;
    }
    if (!error_) return TaskOutcome::succeeded;
    // A worker that threw TaskCancelled leaves the state at finished, so cancelled() is false for
    // it although the outcome read here is cancelled.
    return ended_by_cancellation_ ? TaskOutcome::cancelled : TaskOutcome::failed;
}

std::function<std::any()> TaskFuture::start() {
    std::lock_guard lock(mutex_);
    if (state_ != State::pending) return {};
    state_ = State::running;
    std::function<std::any()> work;
    // The swap leaves the future without the captured inputs, so the pool thread holds them alone
    // and decides when they are freed.
    work.swap(work_);
    return work;
}

void TaskFuture::finish(std::any result, std::exception_ptr error) {
    // Classified before the lock is taken, as it rethrows, and before `error` is moved from below.
    const bool by_cancellation = error && is_task_cancelled(error);
    {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
        error_ = std::move(error);
        ended_by_cancellation_ = by_cancellation;
        // Set in the same locked section as the result and error, so a waiter that sees the task
        // ended also sees both.
        state_ = State::finished;
    }
    ended_.notify_all();
}

bool BackgroundTaskHandle::cancel() const {
    // The token goes first: if a pool thread claims the task between these two calls, the check in
    // the queued wrapper still stops it before the worker is called.
    token.cancel();
    future->cancel();
    return true;
}

BackgroundTaskRunner::BackgroundTaskRunner(int max_workers) {
    // Zero or a negative count still gives one thread, without which queued tasks would never run.
    const int count = std::max(1, max_workers);
    threads_.reserve(static_cast<std::size_t>(count));
    try {
        for (int index = 0; index < count; ++index)
            threads_.emplace_back(&BackgroundTaskRunner::worker_loop, this,
                                  static_cast<std::size_t>(index));
    } catch (...) {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread terminates the program, so the threads already started are ended and joined
        // here.
        shutdown();
        join_threads();
        throw;
    }
}

BackgroundTaskRunner::~BackgroundTaskRunner() {
    shutdown();
    // Needed even after an earlier shutdown, which may not have waited. If that one kept the
    // pending tasks, this join also waits for them to run.
    join_threads();
}

BackgroundTaskHandle BackgroundTaskRunner::submit(BackgroundWorker worker) {
    CancellationToken token;
    auto progress_events = std::make_shared<TaskProgressQueue>();
    ReportProgress report_progress(progress_events);
    // Checking the token first lets work cancelled while queued end without calling the worker.
    auto work = [token, report_progress, worker = std::move(worker)]() -> std::any {
        token.raise_if_cancelled();
        return worker(token, report_progress);
    };
    // The constructor is private and open to the runner as a friend, which std::make_shared is
    // not.
    std::shared_ptr<TaskFuture> future(new TaskFuture(std::move(work)));
    {
        std::lock_guard lock(mutex_);
        if (closed_) throw std::runtime_error(std::string(RUNNER_CLOSED_MESSAGE));
        queue_.push_back(future);
    }
    work_available_.notify_one();
    return BackgroundTaskHandle{std::move(token), std::move(future), std::move(progress_events)};
}

void BackgroundTaskRunner::shutdown(ShutdownOptions options) {
    std::deque<std::shared_ptr<TaskFuture>> unstarted;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        // Without cancel_pending the entries stay queued and the threads work through them before
        // ending.
        if (options.cancel_pending) unstarted.swap(queue_);
    }
    work_available_.notify_all();
    for (const auto& future : unstarted) future->cancel();
    unstarted.clear();
    if (options.wait) join_threads();
}

void BackgroundTaskRunner::join_threads() {
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
}

void BackgroundTaskRunner::worker_loop(std::size_t index) {
    name_current_thread(std::string(TASK_THREAD_PREFIX) + "_" + std::to_string(index));
    // A task's own exceptions are its result; whatever escapes besides goes to the thread
    // hook and ends this thread instead of the program.
    bool keep_running = true;
    while (keep_running) {
        // Reset before each task, because an escaping exception skips the assignment below and
        // must leave the loop ending.
        keep_running = false;
        run_reporting_exceptions([&] { keep_running = run_next_task(); });
    }
}

bool BackgroundTaskRunner::run_next_task() {
    std::shared_ptr<TaskFuture> future;
    {
        std::unique_lock lock(mutex_);
        work_available_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        // Tests the queue and not closed_, so a closed runner still hands out the tasks left in
        // it.
        if (queue_.empty()) return false;
        future = std::move(queue_.front());
        queue_.pop_front();
    }
    std::function<std::any()> work = future->start();
    if (!work) return true;  // cancelled while queued
    std::any result;
    std::exception_ptr error;
    try {
        result = work();
    } catch (...) {
        error = std::current_exception();
    }
    // Release the captured inputs before the task counts as ended.
    work = nullptr;
    future->finish(std::move(result), std::move(error));
    return true;
}

void release_on(BackgroundTaskRunner& runner, std::shared_ptr<const void> garbage) {
    if (!garbage) return;
    // When submit throws, `garbage` has already moved into the worker, so unwinding drops the
    // reference on the calling thread.
    try {
        // No handle is kept: nothing waits for the release and nothing polls it.
        runner.submit([garbage = std::move(garbage)](const CancellationToken&, const ReportProgress&) mutable {
            garbage.reset();
            return std::any();
        });
    } catch (const std::runtime_error&) {
        // The runner is closed: the program is going away, so drop it here.
    }
}

}  // namespace quorrin
