// The measurement table under the canvas, through its widget.
#include <QApplication>
#include <QFontMetrics>
#include <functional>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QSplitter>
#include <QTableView>

#include "app/application_controllers.h"
#include "qt_support/side_panel_fixture.h"

namespace quorrin {
namespace {

class DataTable : public testing::SidePanelTest {
protected:
    QTableView& table() { return *widget<QTableView>("data_tree"); }
    int row_count() { return table().model()->rowCount(); }
    QModelIndex cell(int at, int column = 0) { return table().model()->index(at, column); }
    // The whole row, every column.
    QRect row_rect(int at) { return table().visualRect(cell(at, 0)) | table().visualRect(cell(at, 5)); }
    std::vector<std::string> row(int at) {
        std::vector<std::string> cells;
        if (at >= row_count()) return {"<missing>"};
        for (int column = 0; column < table().model()->columnCount(); ++column) {
            cells.push_back(cell(at, column).data().toString().toStdString());
        }
        return cells;
    }
    void double_click_row(int at) {
        // Tall enough for the tool column and the table's fifth of the window.
        root->resize(1200, 1400);
        app->_set_initial_metrology_layout();
        const QPoint point = row_rect(at).center();
        QTest::mouseClick(table().viewport(), Qt::LeftButton, {}, point);
        QTest::mouseDClick(table().viewport(), Qt::LeftButton, {}, point);
    }
};

TEST_F(DataTable, ListsEveryShapeHiddenOrLockedAndFollowsTheCalibration) {
    EXPECT_EQ(widget<QLabel>("data_table_title")->text().toStdString(),
              " Session Measurements (Metrology Log)");
    ASSERT_EQ(table().model()->columnCount(), 6);
    std::vector<std::string> headings;
    for (int column = 0; column < 6; ++column) {
        headings.push_back(table().model()->headerData(column, Qt::Horizontal).toString().toStdString());
    }
    EXPECT_EQ(headings, (std::vector<std::string>{"ID", "Label/Name", "Category", "Area", "Perimeter",
                                                  "Centroid (X,Y)"}));
    add_group("Hidden");
    commands().update_group("Hidden", Json{{"visible", false}, {"locked", true}});
    add_shape("Default", "a");
    add_shape("Hidden", "b");
    commands().update_shape(1, Json{{"locked", true}});
    commands().set_visibility(0, false);
    app->update_polygon_listbox();

    ASSERT_EQ(row_count(), 2);
    // Rows as high as the other tables' and selected whole.
    EXPECT_EQ(table().visualRect(cell(1)).height(), 26);
    EXPECT_EQ(table().selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(row(0), (std::vector<std::string>{"0", "a", "Polygon", "9.00 px²", "P: 12.00 px", "1, 2"}));
    EXPECT_EQ(row(1), (std::vector<std::string>{"1", "b", "Polygon", "9.00 px²", "P: 12.00 px", "5, 2"}));

    commands().set_calibration(Json{{"points", Json::array()}, {"ratio", 2.0}, {"unit", "mm"}});
    app->update_polygon_listbox();
    EXPECT_EQ(row(1)[3], "2.25 mm²");
    EXPECT_EQ(row(1)[4], "P: 6.00 mm");

    commands().remove_shapes({0});
    app->update_polygon_listbox();
    ASSERT_EQ(row_count(), 1);
    EXPECT_EQ(row(0)[0], "0");
}

// A refresh after an edit of one shape updates that shape's row where it stands; it must
// still see a change that compares equal as a number but shows differently (1 and 1.0), and
// re-measure every row when the calibration or the image changes.
TEST_F(DataTable, ARefreshMeasuresTheRowsWhoseShapeOrScaleChanged) {
    for (const char* name : {"a", "b", "c"}) add_shape("Default", name);
    app->update_polygon_listbox();
    ASSERT_EQ(row_count(), 3);
    // Rows written where they stand keep their place; rows made anew would not.
    const QPersistentModelIndex first(cell(0));
    const QPersistentModelIndex last(cell(2));

    Json& points = app->edit_polygon(1).data["points"];
    points[1] = {9.0, 1.0};
    points[2] = {9.0, 4.0};
    app->edit_polygon(2).data["name"] = 1;
    app->update_polygon_listbox();
    EXPECT_TRUE(first.isValid() && first.row() == 0);
    EXPECT_EQ(row(1), (std::vector<std::string>{"1", "b", "Polygon", "15.00 px²", "P: 16.00 px", "6, 2"}));
    EXPECT_EQ(row(2)[1], "1");
    app->edit_polygon(2).data["name"] = 1.0;
    app->update_polygon_listbox();
    EXPECT_TRUE(last.isValid() && last.row() == 2);
    EXPECT_EQ(row(2)[1], "1.0");

    commands().set_calibration(Json{{"points", Json::array()}, {"ratio", 2.0}, {"unit", "mm"}});
    app->update_polygon_listbox();
    EXPECT_EQ(row(0)[3], "2.25 mm²");
    EXPECT_EQ(row(2)[3], "2.25 mm²");

    commands().add_shape(ShapeRecord{app->polygons()[0].data, nullptr});
    app->update_polygon_listbox();
    ASSERT_EQ(row_count(), 4);
    EXPECT_EQ(row(3)[0], "3");
    EXPECT_EQ(row(3)[1], "a");
}

// The tool column is taller than the canvas area of many windows; it used to hold that area
// to its own height, leaving the table room for one row or none.
TEST_F(DataTable, AWindowShorterThanTheToolColumnStillShowsTheTableRows) {
    add_shape("Default", "a");
    add_shape("Default", "b");
    app->update_polygon_listbox();
    root->resize(1200, 900);
    QApplication::processEvents();
    app->_set_initial_metrology_layout();
    QApplication::processEvents();
    const QRect shown = table().viewport()->rect();
    for (int at = 0; at < 2; ++at) {
        EXPECT_TRUE(shown.contains(row_rect(at))) << at;
    }
    const QList<int> sizes = app->vertical_pane()->sizes();
    EXPECT_GE(sizes[1], root->height() / 10);
}

// Regression: at the fitted window's width a rectangle's summary read "W:10.0 | H:5.0 m…"
// while the ID column, holding one digit, was as wide as the others.
TEST_F(DataTable, TheNarrowIdColumnGivesItsSpareWidthToTheSummary) {
    commands().add_shape(ShapeRecord{Json{{"shape_type", "rectangle"},
                                          {"points", Json::array({{0, 0}, {100, 0}, {100, 50}, {0, 50}})},
                                          {"group", "Default"}},
                                     nullptr});
    commands().set_calibration(Json{{"points", Json::array()}, {"ratio", 10.0}, {"unit", "mm"}});
    app->update_polygon_listbox();
    QHeaderView* header = table().horizontalHeader();
    for (const int width : {700, 900, 1400}) {
        SCOPED_TRACE(width);
        root->resize(width, 800);
        QApplication::processEvents();
        const QString summary = cell(0, 4).data().toString();
        ASSERT_TRUE(summary.startsWith("W:10.0 | H:5.0 mm")) << summary.toStdString();
        EXPECT_GE(header->sectionSize(4), table().fontMetrics().horizontalAdvance(summary) + 8);
        EXPECT_LT(header->sectionSize(0), 100);
        EXPECT_GE(header->sectionSize(0), header->fontMetrics().horizontalAdvance("ID") + 8);
        // The other columns keep at least their width; together they fill the table.
        int total = 0;
        for (int c = 0; c < table().model()->columnCount(); ++c) {
            if (c != 0) EXPECT_GE(header->sectionSize(c), 100) << c;
            total += header->sectionSize(c);
        }
        if (table().viewport()->width() >= 600) EXPECT_EQ(total, table().viewport()->width());
    }
}

// The ID column is sized from the widest ID without measuring every row: it must still fit
// every ID as the count gains and loses a digit through edits in place, and be as wide as a
// refresh of every row makes it.
TEST_F(DataTable, TheIdColumnFitsEveryIdAsEditsChangeTheirDigits) {
    root->resize(1400, 800);
    std::vector<ShapeRecord> many;
    for (int i = 0; i < 9999; ++i) {
        const double x = i % 10;
        many.push_back(ShapeRecord{Json{{"points", Json::array({{x, 1.0}, {x + 2, 1.0}, {x + 2, 3.0}})},
                                        {"group", "Default"}},
                                   nullptr});
    }
    commands().set_shapes(std::move(many));
    QHeaderView* header = table().horizontalHeader();
    const auto widths = [&] {
        std::vector<int> sizes;
        for (int c = 0; c < 6; ++c) sizes.push_back(header->sectionSize(c));
        return sizes;
    };
    const auto widest_id = [&] {
        int widest = 0;
        for (int at = 0; at < row_count(); ++at) {
            widest = std::max(widest, table().fontMetrics().horizontalAdvance(cell(at).data().toString()));
        }
        return widest;
    };
    const auto refresh_every_row = [&] {
        commands().set_calibration(Json{{"points", Json::array()}, {"ratio", 2.0}, {"unit", "mm"}});
        app->update_polygon_listbox();
        commands().set_calibration(Json{{"points", Json::array()}, {"ratio", 1.0}, {"unit", "px"}});
        app->update_polygon_listbox();
    };
    const Json shape = app->polygons()[0].data;
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"9,999 rows made anew", [] {}},
        {"a row added: 10,000", [&] { commands().add_shape(ShapeRecord{shape, nullptr}); }},
        {"another: the last ID has five digits", [&] { commands().add_shape(ShapeRecord{shape, nullptr}); }},
        {"the first removed: four again", [&] { commands().remove_shapes({0}); }},
    };
    for (const auto& [what, edit] : steps) {
        SCOPED_TRACE(what);
        edit();
        app->update_polygon_listbox();
        QApplication::processEvents();
        EXPECT_GE(header->sectionSize(0), widest_id() + 8);
        EXPECT_LT(header->sectionSize(0), 100);
        const std::vector<int> shown = widths();
        refresh_every_row();
        EXPECT_EQ(shown, widths());
    }
}

TEST_F(DataTable, DoubleClickFocusesTheShapeWithoutTouchingTheLayersTree) {
    add_shape("Default", "first");
    add_shape("Default", "second");
    app->update_polygon_listbox();
    click_cell("p::0", 3);
    ASSERT_EQ(selected_rows(), std::vector<std::string>{"p::0"});

    double_click_row(1);
    EXPECT_EQ(app->selected_polygon_index(), std::optional<ShapeIndex>(1));
    EXPECT_EQ(app->selected_polygon_indices(), std::vector<ShapeIndex>{1});
    EXPECT_EQ(app->highlight_only_index(), std::optional<ShapeIndex>(1));
    EXPECT_EQ(widget<QLineEdit>("inspector_name_entry")->text().toStdString(), "second");
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"p::0"});
}

}  // namespace
}  // namespace quorrin
