// What the feature windows build alike: a top-level window that deletes itself when closed,
// the heading and introduction above its content, the rule above its button row, and tables
// of fixed-width centred columns.
#pragma once

#include <span>

#include <QAbstractItemView>
#include <QTreeWidget>
#include <QSize>
#include <QString>

class QLabel;
class QTreeWidgetItem;
class QVBoxLayout;
class QWidget;

namespace quorrin {

// Names, titles and sizes `window`, not modal, deleted when closed, with the title bar of the
// desktop's current mode; its size and minimum follow its layout (below).
void set_up_feature_window(QWidget* window, const char* object_name, const QString& title, QSize size,
                           QSize minimum);

// Makes `window` open at the larger of `size` and what its layout needs in the font and style
// it is shown with (previews and tables at their opening sizes), inside the available area of
// its owner's screen and, unless it was moved before, centred over its owner; and keeps its
// minimum at least `minimum` and what its layout needs. A fixed height or width stays fixed at
// what the layout needs.
void size_by_layout(QWidget* window, QSize size, QSize minimum);

// The property that marks a preview or table whose size hint is the size it opens at: a window
// that has the room opens tall enough to give it that height.
inline constexpr const char* OPENS_AT_HINT = "opens_at_hint";

// The size a window of `wanted` size (its frame adding `frame`) opens at on a screen whose
// available area is `available`: never above the available area, never below `minimum` unless
// the available area is smaller still.
QSize opening_size(QSize wanted, QSize minimum, QSize frame, QSize available);

// Shows an open window again in front of the others, with the keyboard.
void bring_to_front(QWidget* window);

// Adds to `layout` the heading in "Segoe UI Semibold" at `points` and below it the
// introduction, wrapped at `introduction_width`; both belong to `window`. Returns the heading.
QLabel* add_heading(QWidget* window, QVBoxLayout* layout, const QString& heading,
                    const QString& introduction, int introduction_width, int points = 15);

// Adds a horizontal rule across `layout`, sunken or plain.
void add_rule(QWidget* window, QVBoxLayout* layout, bool sunken = true);

struct TableColumn {
    const char* heading;  // UTF-8
    int width;
    bool stretches = false;  // takes the spare width; the other columns keep theirs
};

// A table that asks, as its window opens, for the height of its header and a number of rows
// and for the width of its columns, and shrinks to fewer rows in a smaller window.
class FeatureTable : public QTreeWidget {
public:
    explicit FeatureTable(QWidget* parent);
    // Opens `rows` rows high; never shows fewer than `smallest_rows`.
    void set_rows(int rows, int smallest_rows);
    // The columns' width it asks for, besides its frame and vertical scroll bar.
    void set_columns_width(int width) { columns_width_ = width; updateGeometry(); }
    QSize sizeHint() const override;

protected:
    // The first row tells the row height as drawn: the layouts ask again.
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

private:
    int rows_ = 0;
    int columns_width_ = 0;
};

// A flat table of one-line rows named `object_name` under centred headings of `columns`, as
// wide as its columns.
FeatureTable* make_table(QWidget* parent, const char* object_name, std::span<const TableColumn> columns,
                        QAbstractItemView::SelectionMode selection);
// The height of one row of `table` as its style draws it, also while it has no rows.
int table_row_height(const QTreeWidget* table);
// The height that shows the header and `rows` rows of `table` without scrolling.
int table_height(const QTreeWidget* table, int rows);
// Centres the text of the first `columns` cells of `row`.
void centre_cells(QTreeWidgetItem* row, int columns);

}  // namespace quorrin
