// What the feature windows build alike: a top-level window that deletes itself when closed,
// the heading and introduction above its content, the rule above its button row, and tables
// of fixed-width centred columns.
#pragma once

#include <span>

#include <QAbstractItemView>
#include <QSize>
#include <QString>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class QWidget;

namespace quorrin {

// Names, titles and sizes `window`, not modal, deleted when closed, with the title bar of the
// desktop's current mode.
void set_up_feature_window(QWidget* window, const char* object_name, const QString& title, QSize size,
                           QSize minimum);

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

// A flat table of one-line rows named `object_name` under centred headings of `columns`.
QTreeWidget* make_table(QWidget* parent, const char* object_name, std::span<const TableColumn> columns,
                        QAbstractItemView::SelectionMode selection);
// The height that shows the header and `rows` rows of `table` without scrolling.
int table_height(const QTreeWidget* table, int rows);
// Centres the text of the first `columns` cells of `row`.
void centre_cells(QTreeWidgetItem* row, int columns);

}  // namespace quorrin
