// The windows the controllers open, as the controllers see them. Each port is implemented by
// its view and handed to its controller by the composition root, so no controller includes a
// view.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace quorrin {

struct ExceptionReport;
struct RecoveryRecord;
struct TaskProgress;
class ObjectProposalController;
class SmartBoundaryController;

// The one "Unexpected Error" window.
class ErrorReportPort {
public:
    virtual ~ErrorReportPort() = default;
    // Shows `report` in the open window or a new one; std::runtime_error when the root window
    // is gone.
    virtual QWidget* show(const ExceptionReport& report) = 0;
};

// The "Recover Unsaved Work" window.
class RecoveryPort {
public:
    using Callback = std::function<void(const std::string& recovery_id)>;

    virtual ~RecoveryPort() = default;
    // Shows the records (newest first) with the three buttons' callbacks; returns the window.
    virtual QWidget* show(const std::vector<RecoveryRecord>& records, Callback on_recover,
                          Callback on_open_copy, Callback on_discard) = 0;
    virtual void set_records(const std::vector<RecoveryRecord>& records) = 0;
    // "Recovery Complete", naming the copy's path when the snapshot was opened as a copy.
    virtual void notify_recovered(const std::optional<std::string>& copy_path = std::nullopt) = 0;
    // "Recovery Failed" with `detail`.
    virtual void show_error(const std::string& detail) = 0;
    virtual void close() = 0;
    // The open window, or null.
    virtual QWidget* window() const = 0;
};

// The workspace manager window.
class WorkspaceManagerPort {
public:
    virtual ~WorkspaceManagerPort() = default;
    // Opens the manager or raises the open one; without a workspace it says so.
    virtual void show_workspace_manager() = 0;
    // Rebuilds the list and the summary; nothing without a workspace or an open window.
    virtual void _refresh_workspace_manager() = 0;
    // The "Batch Export Workspace" window, built or raised; without a workspace it says so.
    virtual void show_workspace_batch_export_dialog() = 0;
};

// The modal progress window of one background task, open until close().
class TaskProgressPort {
public:
    virtual ~TaskProgressPort() = default;
    // Shows the report's message and, once a total is known, its progress.
    virtual void apply(const TaskProgress& report) = 0;
    // Closes the window and gives the input grab back. Safe to repeat.
    virtual void close() = 0;
};

// Opens a task's progress window over `parent` (null: a window of its own) titled `title`;
// `on_cancel` runs when Cancel or the window's close button is pressed.
using TaskProgressOpener = std::function<std::unique_ptr<TaskProgressPort>(
    QWidget* parent, const std::string& title, std::function<void()> on_cancel)>;

// The smart boundary dialog.
class SmartBoundaryPort {
public:
    virtual ~SmartBoundaryPort() = default;
    // Opens the dialog and analyses at once, or raises the open one; returns it.
    virtual QWidget* show(SmartBoundaryController& controller) = 0;
};

// The "Discover Multiple Objects" window.
class ObjectProposalPort {
public:
    virtual ~ObjectProposalPort() = default;
    // Raises and focuses the open window, or builds it and analyses once; returns it.
    virtual QWidget* show(ObjectProposalController& controller) = 0;
};

// The "Production Workflow Profiles" window.
class WorkflowProfilePort {
public:
    virtual ~WorkflowProfilePort() = default;
    // Raises the open window, or builds it; without an open workspace an error box and null.
    virtual QWidget* show(ObjectProposalController& controller) = 0;
};

// The "Auto-Annotation Change Center" window.
class AutoAnnotationChangePort {
public:
    virtual ~AutoAnnotationChangePort() = default;
    // Builds the window, or raises the open one, and refreshes it from the controller's
    // journal; returns it.
    virtual QWidget* show(ObjectProposalController& controller) = 0;
};

// The "Workspace Auto-Annotation" window.
class WorkspaceProposalBatchPort {
public:
    virtual ~WorkspaceProposalBatchPort() = default;
    // Opens the window (resuming a saved review) or raises the open one; returns it.
    virtual QWidget* show(ObjectProposalController& controller) = 0;
};

}  // namespace quorrin
