/*
 * Builds a window that shows a given text in a padded, read-only text area above a Close button.
 * The constructor does all the assembly and nothing is changed afterwards. Closing, by the button
 * or through keyPressEvent, deletes the window with its child widgets, so a raw pointer to it goes
 * stale at that moment.
 */
#include "views/product_document_view.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/ui_helpers.h"
#include "platform/window_placement.h"
#include "views/feature_window.h"

namespace quorrin {
namespace {

// Inner margins around the text, painted with the text area's own background.
class PaddedTextArea final : public QPlainTextEdit {
public:
    PaddedTextArea(QWidget* parent, int horizontal, int vertical) : QPlainTextEdit(parent) {
        // The margins lie outside the viewport, on the widget itself, so the widget has to fill
        // them with the Base colour or they would show as a differently coloured border.
        setViewportMargins(horizontal, vertical, horizontal, vertical);
        setBackgroundRole(QPalette::Base);
        setAutoFillBackground(true);
    }
};

}  // namespace

ProductDocumentViewer::ProductDocumentViewer(QWidget* parent, const QString& title,
                                             const QString& text)
    : QWidget(parent, transient_window_flags()) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    size_by_layout(this, {860, 640}, {620, 420});
    set_dark_titlebar(this, is_windows_dark_mode());

    text_ = new PaddedTextArea(this, 18, 16);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Breaks inside a word when it is wider than the window, so a long path or address needs no
    // horizontal scrolling.
    text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setFont(QFont(QStringLiteral("Segoe UI"), 10));
    text_->setPlainText(text);
    text_->setReadOnly(true);
    // Must follow setReadOnly(true), which resets these flags to mouse selection alone; in the
    // other order keyboard selection would be lost.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    close_ = new QPushButton(QStringLiteral("Close"), this);
    QObject::connect(close_, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 10, 12, 10);
    buttons->addStretch(1);
    buttons->addWidget(close_);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(text_, 0, 0);
    layout->addLayout(buttons, 1, 0);
    layout->setRowStretch(0, 1);
    layout->setColumnStretch(0, 1);
}

// Escape reaches this window from whichever of its widgets has the focus, and closes this viewer
// only.
void ProductDocumentViewer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace quorrin
