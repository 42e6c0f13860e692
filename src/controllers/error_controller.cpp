/*
 * Collects uncaught exceptions from three hooks, records them through the diagnostics service and
 * shows them in the error view. The main-thread and callback handlers show their report at once.
 * The thread handler only queues it under a mutex, and a repeating poll empties the queue on the
 * scheduler's side. install and uninstall are a pair: the first keeps the hooks it displaces, the
 * second restores them and cancels the poll.
 */
#include "controllers/error_controller.h"

namespace quorrin {

ErrorController::ErrorController(QWidget* root, DiagnosticsService& diagnostics,
                                 ErrorReportPort& view, UiScheduler& scheduler)
    : root_(root), diagnostics_(diagnostics), view_(view), scheduler_(scheduler) {
    // The three hooks are kept as shared pointers so that uninstall can tell by identity whether
    // they are still the ones in place. They capture this, so they must not stay installed beyond
    // the controller's life.
    own_main_hook_ = std::make_shared<const ExceptionHook>(
        [this](const std::exception_ptr& error) { handle_unhandled_exception(error); });
    own_thread_hook_ = std::make_shared<const ThreadExceptionHook>(
        [this](const ThreadExceptionArgs& args) { handle_thread_exception(args); });
    own_callback_handler_ = std::make_shared<const ExceptionHook>(
        [this](const std::exception_ptr& error) { handle_tk_exception(error); });
}

// The delegated constructor binds view_ to the object itself. Moving the unique_ptr afterwards
// changes only the owner, so the reference stays valid. The pointer must not be null.
ErrorController::ErrorController(QWidget* root, DiagnosticsService& diagnostics,
                                 std::unique_ptr<ErrorReportPort> view, UiScheduler& scheduler)
    : ErrorController(root, diagnostics, *view, scheduler) {
    owned_view_ = std::move(view);
}

ErrorController::~ErrorController() { uninstall(); }

bool ErrorController::install() {
    if (installed_ || !root_) return false;
    installed_ = true;
    previous_main_hook_ = set_main_thread_exception_hook(own_main_hook_);
    previous_thread_hook_ = set_thread_exception_hook(own_thread_hook_);
    previous_callback_handler_ = set_callback_exception_handler(own_callback_handler_);
    schedule_poll();
    return true;
}

bool ErrorController::uninstall() {
    if (!installed_) return false;
    // If someone has set another hook since, putting the previous one back would throw theirs
    // away.
    if (main_thread_exception_hook() == own_main_hook_)
        set_main_thread_exception_hook(previous_main_hook_);
    if (thread_exception_hook() == own_thread_hook_) set_thread_exception_hook(previous_thread_hook_);
    // Unlike a toolkit root that dies with the window, this controller may go first; a handler
    // left behind would point at it.
    if (callback_exception_handler() == own_callback_handler_)
        set_callback_exception_handler(previous_callback_handler_);
    if (poll_id_) scheduler_.cancel(*poll_id_);
    poll_id_.reset();
    installed_ = false;
    return true;
}

void ErrorController::handle_tk_exception(const std::exception_ptr& error) {
    _show(diagnostics_.report_exception(error, "Tk callback"));
}

void ErrorController::handle_unhandled_exception(const std::exception_ptr& error) {
    _show(diagnostics_.report_exception(error, "Main thread"));
}

void ErrorController::handle_thread_exception(const ThreadExceptionArgs& args) {
    // A missing or empty name gives the source "Thread: unknown".
    const std::string name =
        args.thread_name && !args.thread_name->empty() ? *args.thread_name : "unknown";
    // The report is made before the lock is taken, so the mutex covers only the push.
    ExceptionReport report = diagnostics_.report_exception(args.error, "Thread: " + name);
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_.push_back(std::move(report));
}

void ErrorController::schedule_poll() {
    if (!root_) return;  // the window is gone: the poll ends
    poll_id_ = scheduler_.after(POLL_INTERVAL_MS, [this] { _poll_pending(); });
}

void ErrorController::_poll_pending() {
    poll_id_.reset();
    while (true) {
        std::optional<ExceptionReport> report;
        {
            std::lock_guard<std::mutex> lock(pending_mutex_);
            if (pending_.empty()) break;
            report = std::move(pending_.front());
            pending_.pop_front();
        }
        // Shown outside the lock, so threads can queue more reports meanwhile; the loop picks
        // those up before it ends.
        _show(*report);
    }
    schedule_poll();
}

void ErrorController::_show(const ExceptionReport& report) {
    try {
        // An exception let out of here would skip the rescheduling in _poll_pending and end the
        // poll, so a failing view is only logged.
        view_.show(report);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        diagnostics_.error("Unable to display error report: %s\n%s", exception_message(error),
                           exception_text(error));
    }
}

}  // namespace quorrin
