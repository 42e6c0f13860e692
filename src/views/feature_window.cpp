#include "views/feature_window.h"

#include <algorithm>

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/ui_helpers.h"

namespace quorrin {

namespace {

// Keeps a window's minimum size at least what its layout needs in the font and style it is
// shown with: a fixed minimum alone lets a larger font cut texts and buttons.
class MinimumFollowsLayout : public QObject {
public:
    MinimumFollowsLayout(QWidget* window, QSize floor) : QObject(window), window_(window), floor_(floor) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::LayoutRequest:
            case QEvent::FontChange:
            case QEvent::StyleChange:
                if (watched == window_) fit();
                break;
            default:
                break;
        }
        return false;
    }

private:
    void fit() {
        QLayout* layout = window_->layout();
        if (!layout || fitting_) return;
        fitting_ = true;
        QSize needed = floor_.expandedTo(layout->totalMinimumSize());
        if (layout->hasHeightForWidth()) {
            needed.setHeight(std::max(needed.height(), layout->totalMinimumHeightForWidth(needed.width())));
        }
        if (window_->minimumSize() != needed) window_->setMinimumSize(needed);
        fitting_ = false;
    }

    QWidget* window_;
    QSize floor_;
    bool fitting_ = false;
};

}  // namespace

void set_up_feature_window(QWidget* window, const char* object_name, const QString& title, QSize size,
                           QSize minimum) {
    window->setObjectName(object_name);
    window->setWindowTitle(title);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(size);
    window->setMinimumSize(minimum);
    new MinimumFollowsLayout(window, minimum);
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

QTreeWidget* make_table(QWidget* parent, const char* object_name, std::span<const TableColumn> columns,
                        QAbstractItemView::SelectionMode selection) {
    auto* table = new QTreeWidget(parent);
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
    for (int c = 0; c < count; ++c) {
        const TableColumn& column = columns[static_cast<std::size_t>(c)];
        header->setSectionResizeMode(c, column.stretches ? QHeaderView::Stretch : QHeaderView::Fixed);
        table->setColumnWidth(c, column.width);
    }
    return table;
}

int table_height(const QTreeWidget* table, int rows) {
    const int row_height = QFontMetrics(table->font()).height() + 6;
    return table->header()->sizeHint().height() + rows * row_height + 2 * table->frameWidth();
}

void centre_cells(QTreeWidgetItem* row, int columns) {
    for (int c = 0; c < columns; ++c) row->setTextAlignment(c, Qt::AlignCenter);
}

}  // namespace quorrin
