#include "controllers/background_task_controller.h"

#include <utility>

#include "runtime/exception_hooks.h"
#include "app/ostreal_app.h"
#include "ports/prompts.h"

namespace quorrin {

BackgroundTaskController::BackgroundTaskController(OstrealApp& application,
                                                   TaskProgressOpener open_progress)
    : app_(application),
      scheduler_(application.scheduler()),
      open_progress_(std::move(open_progress)),
      owned_runner_(std::make_unique<BackgroundTaskRunner>()),
      runner_(*owned_runner_) {}

BackgroundTaskController::BackgroundTaskController(OstrealApp& application,
                                                   BackgroundTaskRunner& runner,
                                                   TaskProgressOpener open_progress)
    : app_(application),
      scheduler_(application.scheduler()),
      open_progress_(std::move(open_progress)),
      runner_(runner) {}

BackgroundTaskController::~BackgroundTaskController() {
    cancel_all();
    abandon_active_tasks();
    // An owned runner is shut down and joined by its own destructor, after this.
}

BackgroundTaskHandle BackgroundTaskController::start(const std::string& title,
                                                     BackgroundWorker worker,
                                                     BackgroundTaskOptions options) {
    QWidget* main_window = app_.root();
    QWidget* parent = options.parent ? options.parent : PromptOwnerScope::current();
    if (!parent) parent = working_window(main_window);
    BackgroundTaskHandle handle = runner_.submit(std::move(worker));

    ActiveTask task;
    task.handle = handle;
    if (options.show_progress)
        task.view = open_progress_(parent, title, [handle] { handle.cancel(); });
    task.options = std::move(options);
    task.had_main_window = main_window != nullptr;
    task.main_window = main_window;
    task.owner = parent;

    const TaskKey key = handle.future.get();
    auto [it, inserted] = active_.emplace(key, std::move(task));
    schedule_poll(key, it->second);
    return handle;
}

std::unique_ptr<TaskProgressPort> BackgroundTaskController::open_progress(
    QWidget* parent, const std::string& title, std::function<void()> on_cancel) const {
    return open_progress_(parent, title, std::move(on_cancel));
}

void BackgroundTaskController::release_in_background(std::shared_ptr<const void> garbage) {
    release_on(runner_, std::move(garbage));
}

void BackgroundTaskController::release_after_redraw(std::shared_ptr<const void> garbage) {
    if (!garbage) return;
    scheduler_.after(RELEASE_AFTER_REDRAW_MS, [this, alive = std::weak_ptr<int>(alive_), garbage = std::move(garbage)]() mutable {
        if (alive.lock()) release_in_background(std::move(garbage));
    });
}

void BackgroundTaskController::cancel_all() {
    for (auto& [key, task] : active_) task.handle.cancel();
}

void BackgroundTaskController::shutdown() {
    cancel_all();
    runner_.shutdown(ShutdownOptions{.wait = false, .cancel_pending = true});
    // The application is going away: its callbacks must not run against a closing window.
    abandon_active_tasks();
}

void BackgroundTaskController::abandon_active_tasks() {
    std::map<TaskKey, ActiveTask> abandoned;
    abandoned.swap(active_);
    for (auto& [key, task] : abandoned) {
        if (task.poll_id) scheduler_.cancel(*task.poll_id);
        if (task.view) task.view->close();
    }
}

void BackgroundTaskController::schedule_poll(TaskKey key, ActiveTask& task) {
    task.poll_id.reset();
    if (task.had_main_window && !task.main_window) {
        // Nothing is left to show the outcome in; stop the work instead of polling on.
        task.handle.cancel();
        return;
    }
    task.poll_id = scheduler_.after(POLL_INTERVAL_MS, guarded([this, key] { poll(key); }));
}

void BackgroundTaskController::poll(TaskKey key) {
    auto it = active_.find(key);
    if (it == active_.end()) return;
    ActiveTask& task = it->second;
    task.poll_id.reset();

    // Reports are drained even without a window, so the queue never grows.
    for (const TaskProgress& report : task.handle.progress_events->drain())
        if (task.view) task.view->apply(report);
    if (!task.handle.done()) {
        schedule_poll(key, task);
        return;
    }

    ActiveTask ended = std::move(task);
    active_.erase(it);
    // The window goes first, so a dialog that held the grab before is modal again when the
    // callback shows its messages.
    if (ended.view) ended.view->close();
    deliver_outcome(ended);
}

void BackgroundTaskController::deliver_outcome(const ActiveTask& task) {
    const BackgroundTaskOptions& options = task.options;
    const TaskFuture& future = *task.handle.future;
    // What the outcome asks or tells goes over the window the task ran for.
    const PromptOwnerScope over_owner(task.had_main_window ? task.owner.data() : nullptr);
    // A callback's own error is not caught here: the poll's guard hands it to the callback hook.
    switch (future.outcome()) {
    case TaskOutcome::cancelled:
        if (options.on_cancelled) options.on_cancelled();
        break;
    case TaskOutcome::failed:
        if (options.on_error) options.on_error(future.exception());
        break;
    case TaskOutcome::succeeded:
        if (options.on_success) options.on_success(future.result());
        break;
    case TaskOutcome::unfinished:
        break;  // a poll only delivers ended tasks
    }
}

}  // namespace quorrin
