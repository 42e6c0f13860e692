// The session measurement table under the canvas.
#pragma once

#include <QPointer>
#include <QTableView>

#include "app/app_facet.h"

namespace quorrin {

struct MeasuredRowsAhead;

class DataViewMixin : public AppFacet<DataViewMixin> {
public:
    // Builds the table pane at the bottom of the vertical pane; once, by the shell.
    void create_data_table();
    // One row per shape in index order; nothing before the table exists. A refresh that makes
    // every row takes them from `ahead` when they were measured for these shapes at this scale.
    void refresh_data_table(MeasuredRowsAhead* ahead = nullptr);
    // A double-clicked row focuses its shape (inspector and canvas, not the layers tree).
    void _on_table_row_double_click(const QModelIndex& row);
    // Places the two sashes at 80 % of the window's height and width; errors are ignored.
    void _set_initial_metrology_layout();

    // The table; its model is a MeasurementTableModel. A table view, not a tree: a tree lays
    // out every row at each reset, 15-20 ms at 100,000 shapes, where a table's rows are of
    // one height and it lays out only those it shows.
    QTableView* data_tree() const { return data_tree_; }

private:
    QPointer<QTableView> data_tree_;
};

}  // namespace quorrin
