/*
 * Lays items out left to right at their size hints and starts a new row when the next one doesn't
 * fit. One routine, arrange(), serves both the height query and the real placement, so the height
 * promised for a width matches the rows later drawn. Changes to the item list invalidate the
 * layout.
 */
#include "platform/flow_layout.h"

#include <algorithm>

#include <QStyle>
#include <QWidget>

namespace quorrin {

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) {}

// The layout owns its items; takeAt() gives each one up undeleted and returns null once the list
// is empty, which ends the loop.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// Room for the widest and the tallest single item is enough, because the rest can wrap; the height
// of further rows comes from heightForWidth().
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty()) size = size.expandedTo(item->sizeHint().expandedTo(item->minimumSize()));
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

// The preferred size is a single row holding every item that isn't empty.
QSize FlowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        if (width > 0) width += gap(QStyle::PM_LayoutHorizontalSpacing);
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QMargins margins = contentsMargins();
    const QRect area = rect.marginsRemoved(margins);
    const int across = gap(QStyle::PM_LayoutHorizontalSpacing);
    const int down = gap(QStyle::PM_LayoutVerticalSpacing);
    int x = area.x();
    int y = area.y();
    int row_height = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;  // hidden controls take no place
        const QSize size = item->sizeHint();
        // The first test keeps an item wider than the area at the start of its row instead of
        // leaving a blank row above it. With a width of 200, gaps of 6 and items 90 wide, items
        // start at 0 and 96; a third would end at 282, so it wraps.
        if (x > area.x() && x + size.width() > area.x() + area.width()) {
            x = area.x();
            y += row_height + down;
            row_height = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + across;
        row_height = std::max(row_height, size.height());
    }
    // Taking off rect.y() gives a height, not a position; the top margin is already in y. Without
    // items, only the two margins remain.
    return y + row_height - rect.y() + margins.bottom();
}

// The spacing set on this layout, else the style's for the widget it lays out.
int FlowLayout::gap(QStyle::PixelMetric metric) const {
    if (spacing() >= 0) return spacing();
    const QWidget* widget = parentWidget();
    if (!widget) return 6;
    const int spacing = widget->style()->pixelMetric(metric, nullptr, widget);
    // A style may answer with a negative value, which would make neighbours overlap.
    return spacing >= 0 ? spacing : 6;
}

}  // namespace quorrin
