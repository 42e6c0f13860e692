/*
 * Lays the actions out from left to right, one button each, in a grid inside a padded frame. The
 * constructor does all the work; the layouts and widgets belong to the popup through Qt's parent
 * chain and go when it is deleted.
 */
#include "drawing_tools/shape_popups.h"

#include <algorithm>

#include <QFrame>
#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "runtime/exception_hooks.h"

namespace quorrin {
namespace {

constexpr int FRAME_PADDING = 5;

}  // namespace

ShapePopup::ShapePopup(QWidget* parent, const std::vector<Action>& actions, ButtonWidth width)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("shape_popup");
    // Without this attribute a QWidget subclass does not paint a style sheet background.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#shape_popup { background: #f0f0f0; }");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    outer->addWidget(frame);
    auto* row = new QGridLayout(frame);
    row->setContentsMargins(FRAME_PADDING, FRAME_PADDING, FRAME_PADDING, FRAME_PADDING);
    const int ten_characters = fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10;
    for (int column = 0; column < static_cast<int>(actions.size()); ++column) {
        const Action& action = actions[static_cast<std::size_t>(column)];
        auto* button = new QPushButton(action.label, frame);
        if (width == ButtonWidth::ten_characters) {
            // Ten digits wide at least; a label needing more gets its size hint, so it is not cut
            // off.
            button->setFixedWidth(std::max(ten_characters, button->sizeHint().width()));
        } else {
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            // Equal stretch factors share the spare width among the columns.
            row->setColumnStretch(column, 1);
        }
        QObject::connect(button, &QPushButton::clicked, button, guarded(action.run));
        row->addWidget(button, 0, column);
    }
}

}  // namespace quorrin
