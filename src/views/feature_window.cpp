#include "views/feature_window.h"

#include <algorithm>

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QStyle>
#include <QSignalBlocker>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/ui_helpers.h"
#include "platform/window_placement.h"
#include "runtime/exception_hooks.h"

namespace quorrin {

namespace {

// Sizes a window by what its layout needs in the font and style it is shown with: a fixed size
// alone lets a larger font cut texts and buttons, and squeezes previews and tables below the
// sizes they ask for. The minimum follows the layout at every change; the opening size once,
// at the first show.
class SizeFollowsLayout : public QObject {
public:
    SizeFollowsLayout(QWidget* window, QSize size, QSize floor)
        : QObject(window), window_(window), size_(size), floor_(floor) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        switch (event->type()) {
            case QEvent::Show:
                fit();
                if (!opened_) {
                    opened_ = true;
                    guarded([this] { open(); })();
                }
                break;
            case QEvent::LayoutRequest:
            case QEvent::FontChange:
            case QEvent::StyleChange:
                fit();
                break;
            default:
                break;
        }
        return false;
    }

private:
    // What the layout asks for: its preferred size, or its least.
    QSize needed(bool preferred, int width) const {
        QLayout* layout = window_->layout();
        QSize size = preferred ? layout->totalSizeHint() : layout->totalMinimumSize();
        if (layout->hasHeightForWidth()) {
            const int w = std::max(width, size.width());
            size.setHeight(std::max(size.height(), preferred ? layout->totalHeightForWidth(w)
                                                             : layout->totalMinimumHeightForWidth(w)));
        }
        return size;
    }

    void fit() {
        if (!window_->layout() || fitting_) return;
        fitting_ = true;
        QSize least = floor_.expandedTo(needed(false, floor_.width()));
        // On a screen smaller than the layout the window stays on the screen.
        if (room_.isValid()) least = least.boundedTo(room_);
        // A window fixed in one direction stays fixed at what its layout needs there.
        if (window_->maximumHeight() < least.height()) window_->setMaximumHeight(least.height());
        if (window_->maximumWidth() < least.width()) window_->setMaximumWidth(least.width());
        if (window_->minimumSize() != least) window_->setMinimumSize(least);
        fitting_ = false;
    }

    void open() {
        if (!window_->layout()) return;
        QWidget* owner = window_->parentWidget() ? window_->parentWidget()->window() : nullptr;
        const QScreen* screen = screen_of(owner ? *owner : *window_);
        if (!screen) return;
        const QRect available = screen->availableGeometry();
        // Before its first show a window has no frame yet: its owner's is the best guess.
        const QSize frame = owner && owner->isVisible() ? owner->frameGeometry().size() - owner->size() : QSize(0, 0);
        room_ = (available.size() - frame).expandedTo(QSize(1, 1));
        // A table's rows are measured in the style it was polished with since it was built:
        // the layouts' remembered hints of it and of the frames round it are stale.
        for (QWidget* part : window_->findChildren<QWidget*>()) {
            if (!part->property(OPENS_AT_HINT).toBool()) continue;
            for (QWidget* up = part; up && up != window_; up = up->parentWidget()) up->updateGeometry();
        }
        fit();
        QSize wanted = size_.expandedTo(needed(true, size_.width()));
        wanted = wanted.boundedTo(window_->maximumSize());
        QSize size = opening_size(wanted, window_->minimumSize(), frame, available.size());
        window_->resize(size);
        // Wrapped texts can take more height at the window's width than their size hints say,
        // which the layout then takes from the previews and tables: give it back.
        for (int pass = 0; pass < 2; ++pass) {
            window_->layout()->invalidate();
            window_->layout()->activate();
            int missing = 0;
            for (const QWidget* part : window_->findChildren<QWidget*>()) {
                if (part->property(OPENS_AT_HINT).toBool() && part->isVisibleTo(window_)) {
                    missing += std::max(0, part->sizeHint().height() - part->height());
                }
            }
            const QSize taller = opening_size(size + QSize(0, missing), window_->minimumSize(), frame, available.size());
            if (missing == 0 || taller == size) break;
            size = taller;
            window_->resize(size);
        }
        QRect placed(window_->pos(), size + frame);
        if (owner && !window_->testAttribute(Qt::WA_Moved)) {
            placed = centred_over(placed.size(), owner->frameGeometry(), available);
        } else {
            placed = moved_inside(placed, available);
        }
        // The frame is placed: the window's own rectangle lies inside it as in its owner's.
        const QPoint inset = owner ? owner->geometry().topLeft() - owner->frameGeometry().topLeft() : QPoint();
        window_->setGeometry(QRect(placed.topLeft() + inset, size));
    }

    QWidget* window_;
    QSize size_;
    QSize floor_;
    QSize room_;  // the screen's available area less the frame, once known
    bool opened_ = false;
    bool fitting_ = false;
};

}  // namespace

QSize opening_size(QSize wanted, QSize minimum, QSize frame, QSize available) {
    const QSize room = (available - frame).expandedTo(QSize(1, 1));
    return wanted.expandedTo(minimum).boundedTo(room);
}

void size_by_layout(QWidget* window, QSize size, QSize minimum) {
    window->resize(size);
    window->setMinimumSize(minimum);
    new SizeFollowsLayout(window, size, minimum);
}

void set_up_feature_window(QWidget* window, const char* object_name, const QString& title, QSize size,
                           QSize minimum) {
    window->setObjectName(object_name);
    window->setWindowTitle(title);
    window->setAttribute(Qt::WA_DeleteOnClose);
    size_by_layout(window, size, minimum);
    set_dark_titlebar(window, is_windows_dark_mode());
}

void bring_to_front(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

QLabel* add_heading(QWidget* window, QVBoxLayout* layout, const QString& heading,
                    const QString& introduction, int introduction_width, int points) {
    auto* title = new QLabel(heading, window);
    title->setFont(QFont("Segoe UI Semibold", points));
    layout->addWidget(title);
    auto* text = new QLabel(introduction, window);
    text->setWordWrap(true);
    text->setMaximumWidth(introduction_width);
    layout->addWidget(text);
    return title;
}

void add_rule(QWidget* window, QVBoxLayout* layout, bool sunken) {
    auto* rule = new QFrame(window);
    rule->setFrameShape(QFrame::HLine);
    if (sunken) rule->setFrameShadow(QFrame::Sunken);
    layout->addWidget(rule);
}

FeatureTable* make_table(QWidget* parent, const char* object_name, std::span<const TableColumn> columns,
                         QAbstractItemView::SelectionMode selection) {
    auto* table = new FeatureTable(parent);
    table->setObjectName(object_name);
    table->setRootIsDecorated(false);
    table->setUniformRowHeights(true);
    table->setSelectionMode(selection);
    const int count = static_cast<int>(columns.size());
    table->setColumnCount(count);
    QStringList headings;
    for (const TableColumn& column : columns) headings << QString::fromUtf8(column.heading);
    table->setHeaderLabels(headings);
    QHeaderView* header = table->header();
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignCenter);
    int width = 0;
    for (int c = 0; c < count; ++c) {
        const TableColumn& column = columns[static_cast<std::size_t>(c)];
        header->setSectionResizeMode(c, column.stretches ? QHeaderView::Stretch : QHeaderView::Fixed);
        table->setColumnWidth(c, column.width);
        width += column.width;
    }
    table->set_columns_width(width);
    // Its columns stay whole in the smallest window.
    table->setMinimumWidth(table->sizeHint().width());
    return table;
}

FeatureTable::FeatureTable(QWidget* parent) : QTreeWidget(parent) { setProperty(OPENS_AT_HINT, true); }

void FeatureTable::set_rows(int rows, int smallest_rows) {
    rows_ = rows;
    setMinimumHeight(table_height(this, smallest_rows));
    updateGeometry();
}

void FeatureTable::rowsInserted(const QModelIndex& parent, int start, int end) {
    QTreeWidget::rowsInserted(parent, start, end);
    if (rows_ > 0 && start == 0) updateGeometry();
}

QSize FeatureTable::sizeHint() const {
    QSize hint = QTreeWidget::sizeHint();
    if (rows_ > 0) hint.setHeight(table_height(this, rows_));
    if (columns_width_ > 0) {
        hint.setWidth(columns_width_ + 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
    }
    return hint;
}

int table_row_height(const QTreeWidget* table) {
    // Rows take their height from the application's style sheet once the table is polished.
    table->ensurePolished();
    if (table->topLevelItemCount() > 0) return table->sizeHintForRow(0);
    // Measured on a stand-in row: the delegate, the style and its sheet all add to the text.
    auto* probe = const_cast<QTreeWidget*>(table);
    const QSignalBlocker quiet(probe);
    auto* row = new QTreeWidgetItem(probe, QStringList(QStringLiteral("Xg")));
    const int height = probe->sizeHintForRow(0);
    delete row;
    return height;
}

int table_height(const QTreeWidget* table, int rows) {
    const int header = table->header()->isHidden() ? 0 : table->header()->sizeHint().height();
    return header + rows * table_row_height(table) + 2 * table->frameWidth();
}

void centre_cells(QTreeWidgetItem* row, int columns) {
    for (int c = 0; c < columns; ++c) row->setTextAlignment(c, Qt::AlignCenter);
}

}  // namespace quorrin
