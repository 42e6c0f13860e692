// A window showing one product document's Markdown as plain text: read-only, selectable and
// copyable, closed by "Close" or Escape. Each document opened gets a window of its own.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QPlainTextEdit>
#include <QPushButton>

namespace quorrin {

class ProductDocumentViewer : public QWidget {
public:
    // A window of `parent` titled `title`, holding `text` unchanged. Deleted on close.
    ProductDocumentViewer(QWidget* parent, const QString& title, const QString& text);

    QPlainTextEdit* text_area() const { return text_; }
    QPushButton* close_button() const { return close_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QPlainTextEdit> text_;
    QPointer<QPushButton> close_;
};

}  // namespace quorrin
