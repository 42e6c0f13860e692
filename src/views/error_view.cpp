/*
 * Presents exception reports in a single window that is reused while it stays visible. show()
 * either refills that window or has build() create the widgets, and then fill() writes the report
 * into them, so build() must come before fill(). The window deletes itself when closed, which is
 * why the view holds it and its labels through QPointers. The report's details are also kept as a
 * string, which is what the copy button uses.
 */
#include "views/error_view.h"

#include <stdexcept>

#include <QClipboard>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "runtime/exception_hooks.h"
#include "platform/ui_helpers.h"
#include "platform/window_placement.h"
#include "platform/qt_text.h"
#include "views/feature_window.h"

namespace quorrin {
namespace {


QLabel* wrapped_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setMaximumWidth(700);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Lets the user select and copy the reference or the log path straight from the label.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

ErrorReportView::ErrorReportView(QWidget* root) : root_(root) {}

// The button handlers capture this view, so its window is closed before the view goes away.
ErrorReportView::~ErrorReportView() { close(); }

QWidget* ErrorReportView::show(const ExceptionReport& report) {
    // Visibility is tested as well as the pointer: a closed window is deleted only later by the
    // event loop, so until then the pointer can still lead to a hidden one. A minimized window
    // counts as visible and is restored below.
    if (window_ && window_->isVisible()) {
        fill(report);
        if (window_->isMinimized()) window_->showNormal();
        window_->raise();
        window_->activateWindow();
        return window_;
    }
    // Only building needs the root window as parent, so a report for a window already open does
    // not get this far.
    if (!root_) throw std::runtime_error("the main window no longer exists");
    build();
    fill(report);
    window_->show();
    return window_;
}

void ErrorReportView::build() {
    // Lets go of a hidden window that is still awaiting deletion, so its label pointers are not
    // mixed with the new ones.
    close();
    auto* window = new QWidget(root_, transient_window_flags());
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle("Unexpected Error");
    size_by_layout(window, {760, 520}, {600, 390});
    set_dark_titlebar(window, is_windows_dark_mode());

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(0);

    auto* heading = new QLabel(
        qt_text(std::string(APP_NAME)) + " encountered an unexpected error.", window);
    QFont heading_font = heading->font();
    heading_font.setPointSize(11);
    heading_font.setBold(true);
    heading->setFont(heading_font);
    layout->addWidget(heading, 0, Qt::AlignLeft);
    layout->addSpacing(6);
    // The wrapped lines take the window's width: left-aligned in the layout, they would be
    // given one line at the width of their first words.
    layout->addWidget(wrapped_label("If possible, save the current work under a new name. You can "
                                    "copy the technical details for support.",
                                    window));
    layout->addSpacing(10);

    // Left empty here, like the details and the log line, because fill() supplies the text for
    // first and later reports alike.
    summary_label_ = wrapped_label(QString(), window);
    summary_label_->setObjectName("summary");
    layout->addWidget(summary_label_);
    layout->addSpacing(8);

    details_text_ = new QPlainTextEdit(window);
    details_text_->setObjectName("details");
    // Long lines of the report keep their shape and scroll sideways instead of being broken.
    details_text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    details_text_->setReadOnly(true);
    details_text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // It takes the height the wrapped lines leave, down to a few lines of the report.
    details_text_->setMinimumHeight(QFontMetrics(details_text_->font()).lineSpacing() * 5);
    layout->addWidget(details_text_, 1);

    layout->addSpacing(8);
    log_label_ = wrapped_label(QString(), window);
    log_label_->setObjectName("log");
    layout->addWidget(log_label_);
    layout->addSpacing(6);

    auto* buttons = new QHBoxLayout();
    auto* copy = new QPushButton("Copy Details", window);
    copy->setObjectName("copy_details");
    auto* close_button = new QPushButton("Close", window);
    close_button->setObjectName("close");
    buttons->addWidget(copy);
    buttons->addStretch(1);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);

    // Using the window as context object ends these connections together with it.
    QObject::connect(copy, &QPushButton::clicked, window, guarded([this] { copy_details(); }));
    QObject::connect(close_button, &QPushButton::clicked, window, guarded([this] { close(); }));
    // The title bar's close button deletes the window (WA_DeleteOnClose), which the QPointers see.
    window_ = window;
}

// Requires the widgets made by build(), since the label pointers are used without a check. Each
// call replaces the whole of the previous report.
void ErrorReportView::fill(const ExceptionReport& report) {
    details_ = qt_text(report.details);
    summary_label_->setText("Reference: " + qt_text(report.report_id) + QString::fromUtf8(" \u2014 ") +
                            qt_text(report.summary));
    log_label_->setText("Log file: " + qt_text(report.log_path));
    details_text_->setReadOnly(false);
    details_text_->setPlainText(details_);
    details_text_->setReadOnly(true);
}

void ErrorReportView::copy_details() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Copies the stored text rather than the widget's, so a selection in the text box makes no
    // difference.
    clipboard->setText(details_);
}

// Can be called repeatedly or with nothing open: it then only clears pointers that are already
// null.
void ErrorReportView::close() {
    if (window_) {
        QWidget* window = window_;
        // Cleared before closing, so that a nested call to close() during the close event finds no
        // window and does not close it twice.
        window_ = nullptr;
        window->close();
    }
    // The widgets live on until the deferred deletion of the window, so their QPointers would not
    // be null yet by themselves.
    summary_label_ = nullptr;
    details_text_ = nullptr;
    log_label_ = nullptr;
}

}  // namespace quorrin
