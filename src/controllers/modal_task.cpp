#include "controllers/modal_task.h"

#include <exception>
#include <functional>
#include <utility>

#include <QEventLoop>
#include <QTimer>

#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "ports/prompts.h"
#include "ports/view_ports.h"
#include "runtime/exception_hooks.h"

namespace quorrin {

namespace {
// How often the local loop passes on progress and looks whether the task has ended.
constexpr int CHECK_INTERVAL_MS = 10;
}  // namespace

std::any run_modal_task(OstrealApp& app, const std::string& title, BackgroundWorker worker,
                        ModalTaskOptions options) {
    QWidget* parent = options.parent ? options.parent : PromptOwnerScope::current();
    if (!parent) parent = working_window(app.root());
    BackgroundTaskController& tasks = app._ensure_controllers().tasks;
    const BackgroundTaskHandle handle = tasks.runner().submit(std::move(worker));
    // While the window blocks the main window, a close of that is kept for afterwards.
    struct Running {
        OstrealApp& app;
        explicit Running(OstrealApp& a) : app(a) { app.enter_modal_task(); }
        ~Running() { app.leave_modal_task(); }
    } running(app);
    std::function<void()> on_cancel;
    if (options.cancellable) on_cancel = [handle] { handle.cancel(); };
    // The composition root decides what the window is, as for the controller's own tasks.
    const std::unique_ptr<TaskProgressPort> view =
        tasks.open_progress(parent, title, std::move(on_cancel));
    if (!handle.done()) {
        // Its own timer rather than the scheduler's: the wait must also end where the
        // scheduler runs its callbacks only on demand.
        QEventLoop loop;
        QTimer check;
        check.setInterval(CHECK_INTERVAL_MS);
        QObject::connect(&check, &QTimer::timeout, &loop, guarded([&] {
            // Done first: every report the task made before it finished is shown then.
            const bool finished = handle.done();
            for (const TaskProgress& report : handle.progress_events->drain()) view->apply(report);
            if (finished) loop.quit();
        }));
        check.start();
        loop.exec();
    }
    // The window goes first, so what the caller shows next is not held behind it.
    view->close();
    const TaskFuture& future = *handle.future;
    switch (future.outcome()) {
    case TaskOutcome::succeeded:
        return future.result();
    case TaskOutcome::failed:
        std::rethrow_exception(future.exception());
    case TaskOutcome::cancelled:
    case TaskOutcome::unfinished:
        break;
    }
    throw TaskCancelled();
}

}  // namespace quorrin
