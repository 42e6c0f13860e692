// Where every exception that no handler caught ends: logged as a crash report and shown in
// the one "Unexpected Error" window. Worker-thread reports are queued and shown from a poll
// on the user-interface thread, which alone touches windows.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "ports/ui_scheduler.h"
#include "ports/view_ports.h"
#include "runtime/diagnostics.h"
#include "runtime/exception_hooks.h"

namespace quorrin {

class ErrorController {
public:
    static constexpr int POLL_INTERVAL_MS = 250;

    ErrorController(QWidget* root, DiagnosticsService& diagnostics, ErrorReportPort& view,
                    UiScheduler& scheduler);
    // The same, owning its view (the composition root builds it so).
    ErrorController(QWidget* root, DiagnosticsService& diagnostics,
                    std::unique_ptr<ErrorReportPort> view, UiScheduler& scheduler);
    ~ErrorController();
    ErrorController(const ErrorController&) = delete;
    ErrorController& operator=(const ErrorController&) = delete;

    // Takes over the main-thread, other-thread and callback hooks and starts the poll. False
    // when already installed or when there is no root window.
    bool install();
    // Puts back the hooks it replaced (unless someone replaced them since) and stops the
    // poll. False when not installed.
    bool uninstall();
    bool installed() const { return installed_; }

    void handle_tk_exception(const std::exception_ptr& error);
    void handle_unhandled_exception(const std::exception_ptr& error);
    // Runs on the failing thread: logs there, queues the report for the poll.
    void handle_thread_exception(const ThreadExceptionArgs& args);

private:
    void _poll_pending();
    void _show(const ExceptionReport& report);
    void schedule_poll();

    QPointer<QWidget> root_;
    std::unique_ptr<ErrorReportPort> owned_view_;
    DiagnosticsService& diagnostics_;
    ErrorReportPort& view_;
    UiScheduler& scheduler_;

    std::mutex pending_mutex_;
    std::deque<ExceptionReport> pending_;
    bool installed_ = false;
    std::optional<CallbackId> poll_id_;

    ExceptionHookPtr own_main_hook_;
    ThreadExceptionHookPtr own_thread_hook_;
    ExceptionHookPtr own_callback_handler_;
    ExceptionHookPtr previous_main_hook_;
    ThreadExceptionHookPtr previous_thread_hook_;
    ExceptionHookPtr previous_callback_handler_;
};

}  // namespace quorrin
