// Runs long work off the user-interface thread with progress, cancellation and outcomes
// delivered back on the user-interface thread. Everything here runs on that thread; only the
// worker runs on a pool thread and reaches back through its progress queue and its future.
#pragma once

#include <any>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "ports/ui_scheduler.h"
#include "ports/view_ports.h"
#include "runtime/background_tasks.h"

namespace quorrin {

class OstrealApp;

struct BackgroundTaskOptions {
    // Of the progress window and of the outcome's messages; nothing: the window the user works
    // in when the task starts (the main window when no other window of the program is active).
    QWidget* parent = nullptr;
    std::function<void(const std::any& result)> on_success;
    std::function<void(const std::exception_ptr& error)> on_error;
    std::function<void()> on_cancelled;
    bool show_progress = true;
};

class BackgroundTaskController {
public:
    static constexpr int POLL_INTERVAL_MS = 40;

    // Owns a runner of its own with the default two threads; `open_progress` opens the
    // progress windows.
    BackgroundTaskController(OstrealApp& application, TaskProgressOpener open_progress);
    // Works over `runner`, which must outlive the controller.
    BackgroundTaskController(OstrealApp& application, BackgroundTaskRunner& runner,
                             TaskProgressOpener open_progress);
    // Cancels the active tasks and closes their windows; no callback runs afterwards.
    ~BackgroundTaskController();
    BackgroundTaskController(const BackgroundTaskController&) = delete;
    BackgroundTaskController& operator=(const BackgroundTaskController&) = delete;

    // Submits `worker` and returns its handle at once. Exactly one of the options' callbacks
    // (when given) runs later from a poll, after the progress window has closed. Throws the
    // runner's std::runtime_error RUNNER_CLOSED_MESSAGE after shutdown.
    BackgroundTaskHandle start(const std::string& title, BackgroundWorker worker,
                               BackgroundTaskOptions options = {});
    // Opens a progress window as start() does, for work the caller waits on itself (a modal
    // task): over `parent`, titled `title`, without Cancel when `on_cancel` is empty.
    std::unique_ptr<TaskProgressPort> open_progress(QWidget* parent, const std::string& title,
                                                    std::function<void()> on_cancel) const;
    // Drops the caller's reference to `garbage` on a pool thread, so freeing a large result
    // (when that reference is the last) does not hold the user-interface thread. Whoever still
    // holds a reference keeps the object whole; after shutdown it is dropped here.
    void release_in_background(std::shared_ptr<const void> garbage);
    // As release_in_background, once the redraw that follows has run: for what a document
    // replaces (its shapes, rows and images), whose frees on a worker would hold the
    // allocator's locks the redraw takes thousands of times; at 100,000 shapes the interface
    // thread waited on them 20-40 ms. Dropped here if the controller has gone by then.
    void release_after_redraw(std::shared_ptr<const void> garbage);
    static constexpr int RELEASE_AFTER_REDRAW_MS = 250;
    // Requests cancellation of every active task.
    void cancel_all();
    // Cancels every active task, closes the runner without waiting (unstarted tasks end
    // unrun), stops polling and closes the progress windows: no callback runs after it.
    void shutdown();

    BackgroundTaskRunner& runner() const { return runner_; }
    std::size_t active_count() const { return active_.size(); }

private:
    struct ActiveTask {
        BackgroundTaskHandle handle;
        std::unique_ptr<TaskProgressPort> view;  // null without a progress window
        BackgroundTaskOptions options;
        std::optional<CallbackId> poll_id;
        // A poll cannot outlive the main window it started under.
        bool had_main_window = false;
        QPointer<QWidget> main_window;
        QPointer<QWidget> owner;  // the window the task runs for
    };
    using TaskKey = const TaskFuture*;

    void schedule_poll(TaskKey key, ActiveTask& task);
    void poll(TaskKey key);
    static void deliver_outcome(const ActiveTask& task);
    // Stops the polls and closes the windows of every active task, forgetting them.
    void abandon_active_tasks();

    OstrealApp& app_;
    UiScheduler& scheduler_;
    TaskProgressOpener open_progress_;
    std::unique_ptr<BackgroundTaskRunner> owned_runner_;
    BackgroundTaskRunner& runner_;
    std::map<TaskKey, ActiveTask> active_;
    // Held while the controller lives: a delayed release finds it gone once the controller is.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorrin
