// The modal progress window of one background task: a message, a bar that stays animated until
// the first report with a known total, and a Cancel button. It holds the input grab while open
// and hands it back to whichever window held it before.
#pragma once

#include <functional>
#include <string>

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "ports/view_ports.h"
#include "runtime/background_tasks.h"

namespace quorrin {

inline constexpr const char* TASK_PREPARING_TEXT = "Preparing operation...";
inline constexpr const char* TASK_CANCELLING_TEXT = "Cancelling safely...";

class TaskProgressView : public TaskProgressPort {
public:
    // Opens the window centred over `parent` and kept above it (null: a window of its own)
    // titled `title` and takes the input grab. `on_cancel` runs when Cancel or the window's
    // close button is pressed; without one the window has no Cancel and ignores its close
    // button. The window stays open until close().
    TaskProgressView(QWidget* parent, const std::string& title, std::function<void()> on_cancel);
    ~TaskProgressView() override;
    TaskProgressView(const TaskProgressView&) = delete;
    TaskProgressView& operator=(const TaskProgressView&) = delete;

    // A non-empty message replaces the label; a positive total makes the bar determinate for
    // good and shows `completed` limited to 0..total. Other reports leave the bar as it is.
    void apply(const TaskProgress& report) override;
    // What Cancel and the close button do: runs `on_cancel`, disables Cancel, says so (nothing
    // when the work cannot be cancelled).
    void request_cancel();
    // Stops the bar, releases the grab and destroys the window, then gives the grab back to the
    // window that held it before, if that still exists. Safe to repeat.
    void close() override;

    QWidget* window() const { return window_; }
    QLabel* message_label() const { return message_; }
    QProgressBar* progress_bar() const { return bar_; }
    QPushButton* cancel_button() const { return cancel_; }
    bool determinate() const { return determinate_; }

private:
    std::function<void()> on_cancel_;
    QPointer<QWidget> previous_grab_;
    QPointer<QWidget> opened_over_;
    QPointer<QWidget> window_;
    QPointer<QLabel> message_;
    QPointer<QProgressBar> bar_;
    QPointer<QPushButton> cancel_;
    bool determinate_ = false;
};

// The opener the background task controller is given: a TaskProgressView per task.
TaskProgressOpener task_progress_windows();

}  // namespace quorrin
