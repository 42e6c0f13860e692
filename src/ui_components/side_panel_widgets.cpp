/*
 * Backs the side panel with a self-painted label, a tree that passes on its mouse events, and
 * helpers for controls, rows and swatches. A ClickLabel borrows its enabled look from a sibling:
 * an event filter on that sibling asks for a repaint, and the paint reads the sibling's state
 * while the label itself stays clickable. LayersTree offers each mouse event to a handler set from
 * outside, and QTreeWidget handles it before, after or not at all, depending on the event.
 */
#include "ui_components/side_panel_widgets.h"

#include <algorithm>

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QHeaderView>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "annotation_core/geometry/palette.h"
#include "platform/ui_helpers.h"
#include "runtime/exception_hooks.h"

namespace quorrin {

// Raises the width alone; the height stays as the contents ask. Contents that need 90 pixels give
// 120, contents that need 150 give 150.
QSize SidePanelFrame::minimumSizeHint() const {
    QSize size = QWidget::minimumSizeHint();
    size.setWidth(std::max(size.width(), MIN_WIDTH));
    return size;
}

ClickLabel::ClickLabel(const QString& text, QWidget* parent) : QFrame(parent), text_(text) {}

// Moves the event filter from the old source to the new one; null just detaches. The QPointer
// turns null when the source is destroyed, and the label then paints as enabled.
void ClickLabel::set_look_source(QWidget* source) {
    if (look_source_) look_source_->removeEventFilter(this);
    look_source_ = source;
    if (source) source->installEventFilter(this);
    update();
}

// Leaves 8 pixels of width and 4 of height around the text, plus the frame on both sides: a 40 x
// 16 text in a 1-pixel frame gives 50 x 22.
QSize ClickLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int frame = 2 * frameWidth();
    return QSize(metrics.horizontalAdvance(text_) + 8 + frame, metrics.height() + 4 + frame);
}

void ClickLabel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (text_.isEmpty()) return;
    QPainter painter(this);
    const bool looks_enabled = !look_source_ || look_source_->isEnabled();
    style()->drawItemText(&painter, contentsRect(), Qt::AlignCenter, palette(), looks_enabled,
                          text_, QPalette::WindowText);
}

// Accepted, so the release comes back here rather than to the parent.
void ClickLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the label is no click, so a press can be cancelled by dragging off it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        on_click_) {
        guarded(on_click_)();
        event->accept();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

bool ClickLabel::eventFilter(QObject* watched, QEvent* event) {
    // The label's own state does not change with the source's, so Qt would not repaint it by
    // itself.
    if (watched == look_source_ && event->type() == QEvent::EnabledChange) update();
    return QFrame::eventFilter(watched, event);
}

LayersTree::LayersTree(QWidget* parent) : QTreeWidget(parent) {}

void LayersTree::mousePressEvent(QMouseEvent* event) {
    if (on_press && on_press(event)) {
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void LayersTree::mouseMoveEvent(QMouseEvent* event) {
    if (on_motion) on_motion(event);
    // A move event names no button of its own, so the held buttons are tested instead.
    if (event->buttons() & Qt::LeftButton) return;
    QTreeWidget::mouseMoveEvent(event);
}

void LayersTree::mouseReleaseEvent(QMouseEvent* event) {
    // The tree finishes its own release handling first, so the handler meets its final state.
    QTreeWidget::mouseReleaseEvent(event);
    if (on_release) on_release(event);
}

void LayersTree::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double-click selects like a press; the panel then decides.
    if (on_double_click) {
        on_double_click(event);
        event->accept();
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

// Walks the widgets with an explicit stack. `root` counts as a control too and must not be null; a
// widget of another kind is left alone, but its children are still visited.
void set_panel_controls_enabled(QWidget* root, bool enabled) {
    std::vector<QWidget*> pending = {root};
    while (!pending.empty()) {
        QWidget* widget = pending.back();
        pending.pop_back();
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            // Enabled means a choice from the list only.
            if (enabled) combo->setEditable(false);
            combo->setEnabled(enabled);
        } else if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                   qobject_cast<QLabel*>(widget)) {
            widget->setEnabled(enabled);
        }
        // Depth first, parents before children, children in their order.
        const auto children = widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        // Pushed in reverse because the stack pops its last entry first: of children A and B, A
        // comes off next, and its whole subtree is done before B.
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
}

std::string tree_row_id(const QTreeWidgetItem* row) {
    return row ? row->data(0, Qt::UserRole).toString().toStdString() : std::string();
}

QTreeWidgetItem* tree_row_at_height(QTreeWidget* tree, int y) {
    const int last = tree->columnCount() - 1;
    // Probes one pixel inside the last column. When that column is scrolled past the left edge,
    // say to -20, the x of -19 is raised to 0.
    const int x = tree->header()->sectionViewportPosition(last) + 1;
    return tree->itemAt(QPoint(std::max(0, x), y));
}

QImage make_swatch_image(const std::string& color, bool dark_theme) {
    return make_swatch_image(hex_with_alpha(color, 255), dark_theme);
}

QImage make_swatch_image(const RgbaColor& fill, bool dark_theme) {
    const int border = dark_theme ? 80 : 180;
    QImage image(14, 14, QImage::Format_RGB888);
    image.fill(QColor(border, border, border));
    QPainter painter(&image);
    // The fill covers pixels 1 to 12 each way, so the grey below stays visible as the outer ring,
    // rows and columns 0 and 13.
    painter.fillRect(1, 1, 12, 12, QColor(fill.red, fill.green, fill.blue));
    return image;
}

}  // namespace quorrin
