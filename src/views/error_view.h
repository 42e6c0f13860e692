// The one "Unexpected Error" window: refilled by every later report while it is open.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "ports/view_ports.h"
#include "runtime/diagnostics.h"

class QLabel;
class QPlainTextEdit;

namespace quorrin {

class ErrorReportView : public ErrorReportPort {
public:
    explicit ErrorReportView(QWidget* root);
    ~ErrorReportView() override;
    ErrorReportView(const ErrorReportView&) = delete;
    ErrorReportView& operator=(const ErrorReportView&) = delete;

    // Shows `report` in the open window, or builds a new one transient to the root window.
    // Throws std::runtime_error when the root window is gone.
    QWidget* show(const ExceptionReport& report) override;
    void close();

    QWidget* window() const { return window_; }
    // What "Copy Details" puts on the clipboard.
    const QString& details_to_copy() const { return details_; }

private:
    void build();
    void fill(const ExceptionReport& report);
    void copy_details();

    QPointer<QWidget> root_;
    QPointer<QWidget> window_;
    QPointer<QLabel> summary_label_;
    QPointer<QPlainTextEdit> details_text_;
    QPointer<QLabel> log_label_;
    QString details_;
};

}  // namespace quorrin
