#include "views/task_progress_view.h"

#include <algorithm>
#include <climits>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "runtime/exception_hooks.h"
#include "platform/ui_helpers.h"
#include "platform/window_placement.h"

namespace quorrin {
namespace {

// The window manager's close button asks for cancellation instead of closing; the controller
// destroys the window once the task has ended.
class ProgressWindow final : public QWidget {
public:
    ProgressWindow(QWidget* parent, std::function<void()> on_close_request)
        : QWidget(parent, transient_window_flags()), on_close_request_(std::move(on_close_request)) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        guarded(on_close_request_)();
    }

private:
    std::function<void()> on_close_request_;
};

// QProgressBar counts in int; larger totals are scaled down to fit.
std::pair<int, int> bar_range_and_value(long long completed, long long total) {
    const long long value = std::clamp(completed, 0LL, total);
    if (total <= INT_MAX) return {static_cast<int>(total), static_cast<int>(value)};
    const double scale = static_cast<double>(INT_MAX) / static_cast<double>(total);
    return {INT_MAX, static_cast<int>(static_cast<double>(value) * scale)};
}

}  // namespace

TaskProgressView::TaskProgressView(QWidget* parent, const std::string& title,
                                   std::function<void()> on_cancel)
    : on_cancel_(std::move(on_cancel)),
      previous_grab_(QApplication::activeModalWidget()),
      opened_over_(parent ? parent->window() : nullptr) {
    auto* window = new ProgressWindow(parent, [this] { request_cancel(); });
    window_ = window;
    window->setWindowTitle(QString::fromStdString(title));
    window->resize(440, 150);
    window->setMinimumSize(380, 145);
    window->setMaximumHeight(150);  // resizable in width only
    set_dark_titlebar(window, is_windows_dark_mode());

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(0);
    message_ = new QLabel(TASK_PREPARING_TEXT, window);
    message_->setObjectName("message");
    message_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(message_);
    layout->addSpacing(12);
    bar_ = new QProgressBar(window);
    bar_->setObjectName("progress");
    bar_->setTextVisible(false);
    bar_->setRange(0, 0);  // indeterminate: the style animates it until a total is known
    layout->addWidget(bar_);
    layout->addSpacing(10);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_ = new QPushButton("Cancel", window);
    cancel_->setObjectName("cancel");
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    QObject::connect(cancel_, &QPushButton::clicked, window, guarded([this] { request_cancel(); }));
    // Work that must not stop halfway offers no Cancel.
    cancel_->setVisible(static_cast<bool>(on_cancel_));

    window->setWindowModality(Qt::ApplicationModal);
    if (parent) place_over(*window, *parent);
    window->show();
}

TaskProgressView::~TaskProgressView() { close(); }

void TaskProgressView::apply(const TaskProgress& report) {
    if (!window_) return;
    if (!report.message.empty()) message_->setText(QString::fromStdString(report.message));
    if (!report.total || *report.total <= 0) return;
    determinate_ = true;
    const auto [maximum, value] = bar_range_and_value(report.completed, *report.total);
    bar_->setRange(0, maximum);
    bar_->setValue(value);
}

void TaskProgressView::request_cancel() {
    if (!on_cancel_) return;  // not cancellable: the window stays as it is
    on_cancel_();
    if (cancel_) cancel_->setEnabled(false);
    if (message_) message_->setText(TASK_CANCELLING_TEXT);
}

void TaskProgressView::close() {
    if (window_) {
        if (!determinate_ && bar_) bar_->setRange(0, 1);  // stops the busy animation
        window_->hide();  // hiding ends its modality
        delete window_.data();
    }
    // The keyboard goes back to the dialog that held the grab, else to the window the task
    // was started from.
    QWidget* back = previous_grab_ ? previous_grab_.data() : opened_over_.data();
    if (back && back->isVisible()) {
        back->raise();
        back->activateWindow();
    }
    previous_grab_ = nullptr;
    opened_over_ = nullptr;
}

TaskProgressOpener task_progress_windows() {
    return [](QWidget* parent, const std::string& title, std::function<void()> on_cancel) {
        return std::make_unique<TaskProgressView>(parent, title, std::move(on_cancel));
    };
}

}  // namespace quorrin
