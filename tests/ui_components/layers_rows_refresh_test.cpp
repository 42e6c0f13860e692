// The layers tree and the measurement table follow each edit by writing only the rows that
// changed; after every edit of a table of them they must show exactly what rows made anew show.
#include <functional>
#include <string>
#include <vector>

#include <QHeaderView>
#include <QTreeView>
#include <QTreeWidget>

#include "annotation_core/document/layer_ordering.h"
#include "annotation_core/document/selection_service.h"
#include "annotation_core/geometry/measurement_table.h"
#include "annotation_core/json/value_semantics.h"
#include "app/application_controllers.h"
#include "platform/ui_helpers.h"
#include "qt_support/side_panel_fixture.h"
#include "ui_components/layers_tree_rows.h"
#include "ui_components/side_rows_ahead.h"
#include "ui_components/side_panel_widgets.h"

namespace quorrin {
namespace {

// What the user sees of a tree: each row in tree order as one line, and the current row.
struct TreeFace {
    std::vector<std::string> rows;
    std::string current;
};

std::string swatch_of(const QTreeWidgetItem* row) {
    const QIcon icon = row->icon(0);
    if (icon.isNull()) return "-";
    const QImage image = icon.pixmap(14, 14).toImage();
    return image.pixelColor(7, 7).name().toStdString() + "/" + image.pixelColor(0, 0).name().toStdString();
}

TreeFace face_of(const QTreeWidget& tree) {
    TreeFace face;
    const auto line = [](const QTreeWidgetItem* row) {
        std::string text = tree_row_id(row);
        for (int column = 0; column < 4; ++column) text += " | " + row->text(column).toStdString();
        text += " | " + swatch_of(row);
        if (row->childCount() > 0 || !row->parent()) text += row->isExpanded() ? " | open" : " | closed";
        if (row->isSelected()) text += " | selected";
        return text;
    };
    for (int g = 0; g < tree.topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = tree.topLevelItem(g);
        face.rows.push_back(line(group));
        for (int c = 0; c < group->childCount(); ++c) face.rows.push_back(line(group->child(c)));
    }
    face.current = tree_row_id(tree.currentItem());
    return face;
}

class LayersRowsRefresh : public testing::SidePanelTest {
protected:
    // The tree's selection and current row as a refresh finds them.
    struct TreeSelection {
        std::vector<std::string> selected;
        std::string current;
    };
    TreeSelection tree_selection() {
        return {app->_selected_tree_rows(), tree_row_id(tree().currentItem())};
    }

    // The rows made anew from the document for a tree whose selection was `before`.
    TreeFace rows_made_anew(const TreeSelection& before) {
        QTreeWidget reference;
        reference.setColumnCount(4);
        reference.setSelectionMode(QAbstractItemView::ExtendedSelection);
        LayerTreeRows rows(&reference);
        rows.refresh(LayerRowsSource{app->polygons(), app->polygon_visibility(), app->group_meta(),
                                     app->layer_order(), app->side_panel()->collapsed_groups(),
                                     is_windows_dark_mode()});
        restore_rows(&reference, rows,
                     rows_to_keep(app->_ensure_selection_service(), before.selected, before.current));
        return face_of(reference);
    }

    // The measurement table's rows, and those a refresh of every row gives.
    std::vector<std::vector<std::string>> table_rows() {
        std::vector<std::vector<std::string>> rows;
        const QAbstractItemModel* table = app->data_tree()->model();
        for (int r = 0; r < table->rowCount(); ++r) {
            std::vector<std::string>& cells = rows.emplace_back();
            for (int column = 0; column < 6; ++column) {
                cells.push_back(table->index(r, column).data().toString().toStdString());
            }
        }
        return rows;
    }
    std::vector<std::vector<std::string>> table_rows_measured_anew() {
        const Json& calibration = app->measurement_calibration();
        const double ratio = read_number(member(calibration, "ratio")).value_or(1.0);
        const std::string unit = str_of(member(calibration, "unit"));
        std::vector<std::vector<std::string>> rows;
        for (std::size_t i = 0; i < app->polygons().size(); ++i) {
            const MeasurementRow row =
                measurement_row(app->polygons()[i].data, i, ratio, unit, app->image_size());
            rows.push_back({row.id, row.name, row.category, row.area, row.dimensions, row.centroid});
        }
        return rows;
    }

    // The row of the shape named `name`, which no edit below touches.
    QTreeWidgetItem* row_named(const std::string& name) {
        for (std::size_t i = 0; i < app->polygons().size(); ++i) {
            if (shape_name(app->polygons()[i].data) == name) {
                return item(shape_row_id(static_cast<ShapeIndex>(i)));
            }
        }
        return nullptr;
    }
    ShapeRecord square(const std::string& group, const std::string& name, double x) {
        Json data{{"points", Json::array({{x, 10.0}, {x + 2, 10.0}, {x + 2, 13.0}, {x, 13.0}})},
                  {"group", group},
                  {"class_id", -1}};
        if (!name.empty()) data["name"] = name;
        return ShapeRecord{std::move(data), nullptr};
    }
};

TEST_F(LayersRowsRefresh, EveryEditShowsWhatRowsMadeAnewShow) {
    add_group("A");
    add_group("B");
    // Unnamed shapes show "Poly" and their index + 1, which follows every renumbering.
    add_shape("Default", "anchor");
    add_shape("A", "", "#ff0000");
    add_shape("Default", "b", "blue");
    add_shape("B", "c");
    add_shape("A", "");
    add_shape("Default", "d", "#123456");
    add_shape("B", "");
    app->update_polygon_listbox();
    app->history.log_action("Shapes", app->polygons());

    struct Step {
        const char* what;
        std::function<void()> edit;
        bool rows_kept = true;     // the untouched rows are the same rows after the edit
        bool through_tree = false;  // the edit is a click on the tree, which the refresh sees
    };
    const auto shape_count = [this] { return static_cast<ShapeIndex>(app->polygons().size()); };
    const std::vector<Step> steps = {
        {"add a shape on top", [&] { commands().add_shape(square("A", "top", 30)); }},
        {"insert a shape low in the list", [&] { commands().add_shape(square("B", "", 2), true, 1); }},
        {"remove a shape in the middle", [&] { commands().remove_shapes({3}); }},
        {"remove two shapes below unnamed ones", [&] { commands().remove_shapes({1, 4}); }},
        {"rename", [&] { commands().update_shape(2, Json{{"name", "renamed"}}); }},
        {"recolour", [&] { commands().update_shape(1, Json{{"color", "#00ffff"}}); }},
        {"hide a shape", [&] { commands().set_visibility(2, false); }},
        {"lock a shape", [&] { commands().update_shape(3, Json{{"locked", true}}); }},
        {"lock a group", [&] { commands().update_group("A", Json{{"locked", true}}); }},
        {"hide a group", [&] { commands().update_group("B", Json{{"visible", false}}); }},
        {"unlock the group", [&] { commands().update_group("A", Json{{"locked", false}}); }},
        {"move a shape to another group", [&] { commands().update_shape(1, Json{{"group", "B"}}); }},
        {"move a shape to a group without a row", [&] { commands().update_shape(2, Json{{"group", "Nowhere"}}); }},
        {"and back", [&] { commands().update_shape(2, Json{{"group", "A"}}); }},
        {"select a shape", [&] { app->_ensure_controllers().inspector.focus(2); }},
        {"select two rows in the tree", [&] {
             click_cell("p::4", LAYER_LABEL_COLUMN);
             click_cell("p::3", LAYER_LABEL_COLUMN, Qt::ControlModifier);
         }, true, true},
        {"remove a shape below the selected ones", [&] { commands().remove_shapes({2}); }},
        {"add a shape below the selected ones", [&] { commands().add_shape(square("Default", "", 40), true, 0); }},
        {"swap two shapes", [&] {
             std::vector<ShapeIndex> order;
             for (ShapeIndex i = 0; i < shape_count(); ++i) order.push_back(i);
             std::swap(order[1], order[3]);
             commands().reorder_shapes(order);
         }, false},
        {"select a group row", [&] {
             tree().clearSelection();
             click_cell("g::A", LAYER_LABEL_COLUMN);
         }, true, true},
        {"remove a shape and add another at once", [&] {
             commands().remove_shapes({1});
             commands().add_shape(square("A", "", 50));
         }},
        {"close a group with its expander", [&] { item("g::B")->setExpanded(false); }, true, true},
        {"collapse all", [&] { app->toggle_expand_collapse_all(); }},
        {"expand all", [&] { app->toggle_expand_collapse_all(); }},
        {"reorder the groups", [&] { commands().set_layer_order({"Default", "B", "A"}); }, false},
        {"add a group", [&] { add_group("C"); }, false},
        {"undo", [&] { app->undo_last_polygon(); }, false},
        {"undo again", [&] { app->undo_last_polygon(); }, false},
        {"redo", [&] { app->redo_polygon(); }, false},
        {"add more shapes than rows", [&] {
             std::vector<ShapeRecord> many;
             for (int k = 0; k < 40; ++k) many.push_back(square(k % 2 ? "A" : "C", "", k));
             commands().add_shapes(std::move(many));
         }, false},
        {"remove the last of them", [&] { commands().remove_shapes({shape_count() - 1}); }},
    };

    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const QTreeWidgetItem* anchor = row_named("anchor");
        ASSERT_NE(anchor, nullptr);
        TreeSelection before = tree_selection();
        step.edit();
        if (step.through_tree) before = tree_selection();
        app->update_polygon_listbox();
        app->history.log_action(step.what, app->polygons());

        const TreeFace shown = face_of(tree());
        const TreeFace expected = rows_made_anew(before);
        EXPECT_EQ(shown.rows, expected.rows);
        EXPECT_EQ(shown.current, expected.current);
        EXPECT_EQ(table_rows(), table_rows_measured_anew());
        if (step.rows_kept) EXPECT_EQ(row_named("anchor"), anchor);
    }
}

// The rows of a document large enough for their looks to be made on several threads show each
// shape as the document has it, read here from the document rather than from the rows' writer:
// its group, label, eye, lock (its own or its group's), swatch, centred toggles and four cells.
TEST_F(LayersRowsRefresh, ALargeDocumentShowsEachShapeInItsRow) {
    add_group("A");
    commands().update_group("A", Json{{"locked", true}});
    constexpr int SHAPES = 5000;
    std::vector<ShapeRecord> many;
    for (int i = 0; i < SHAPES; ++i) {
        ShapeRecord shape = square(i % 3 == 0 ? "A" : "Default", i % 5 == 0 ? "" : "s" + std::to_string(i), i % 30);
        shape.data["color"] = i % 2 ? "#ff0000" : "blue";
        shape.data["locked"] = i % 7 == 0;
        many.push_back(std::move(shape));
    }
    commands().set_shapes(std::move(many));
    for (const ShapeIndex hidden : {4, 999, 4001}) commands().set_visibility(hidden, false);
    app->update_polygon_listbox();

    std::vector<std::string> mismatches;
    int rows_seen = 0;
    for (int g = 0; g < tree().topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = tree().topLevelItem(g);
        const std::string group_name = tree_row_id(group).substr(3);
        long long previous = SHAPES;
        for (int c = 0; c < group->childCount(); ++c, ++rows_seen) {
            const QTreeWidgetItem* row = group->child(c);
            const std::optional<TreeRowId> id = parse_tree_row(tree_row_id(row));
            if (!id || id->is_group || id->index >= previous) {
                mismatches.push_back("out of order: " + tree_row_id(row));
                continue;
            }
            previous = id->index;
            const Json& shape = app->polygons()[static_cast<std::size_t>(id->index)].data;
            const bool locked = shape_locked(shape) || group_name == "A";
            const bool visible = app->polygon_visibility()[static_cast<std::size_t>(id->index)];
            const std::string label =
                shape.contains("name") ? shape_name(shape) : "Poly" + std::to_string(id->index + 1);
            const QColor swatch = row->icon(0).pixmap(14, 14).toImage().pixelColor(7, 7);
            const bool as_stored =
                shape_group(shape) == group_name && row->columnCount() == 4 &&
                row->text(LAYER_LABEL_COLUMN).toStdString() == label &&
                row->text(LAYER_EYE_COLUMN).toStdString() == (visible ? LAYER_EYE_VISIBLE : LAYER_EYE_HIDDEN) &&
                row->text(LAYER_LOCK_COLUMN).toStdString() == (locked ? LAYER_LOCK_CLOSED : LAYER_LOCK_OPEN) &&
                row->textAlignment(LAYER_EYE_COLUMN) == Qt::AlignCenter &&
                row->textAlignment(LAYER_LOCK_COLUMN) == Qt::AlignCenter &&
                swatch == (shape_color(shape) == "blue" ? QColor(0, 0, 255) : QColor(255, 0, 0));
            if (!as_stored) mismatches.push_back(tree_row_id(row));
        }
    }
    EXPECT_EQ(rows_seen, SHAPES);
    EXPECT_EQ(mismatches, std::vector<std::string>{});
}

// A document opened with the side views' rows made ahead on its worker: where nothing changed
// since, the rows made ahead are shown and are what rows made anew show; a change they were not
// made for (a shape, its visibility, a group's flag, the scale) has the rows made anew.
TEST_F(LayersRowsRefresh, RowsMadeAheadAreShownOnlyForTheDocumentTheyWereMadeFor) {
    // More shapes than a refresh inserts one by one, so that every row is made anew.
    const auto document = [this] {
        DocumentReplacement replacement;
        for (int i = 0; i < 200; ++i) {
            ShapeRecord shape = square(i % 3 == 0 ? "A" : i % 3 == 1 ? "B" : "Default",
                                       i % 5 == 0 ? "" : "s" + std::to_string(i), i % 30);
            shape.data["color"] = i % 2 ? "#ff0000" : "blue";
            shape.data["locked"] = i % 7 == 0;
            replacement.shapes.push_back(std::move(shape));
        }
        replacement.visibility = Json::array();
        for (int i = 0; i < 150; ++i) replacement.visibility.push_back(i % 11 != 0);  // the rest visible
        replacement.groups = Json{{"A", {{"locked", true}}}, {"B", {{"visible", false}}}};
        replacement.layer_order = {"Default", "B", "A"};
        replacement.calibration = Json{{"ratio", 0.5}, {"unit", "mm"}};
        return replacement;
    };
    // As the project's worker hands the document over: normalised, with the rows made for it.
    const auto open = [&] {
        DocumentService staging;
        staging.replace(document());
        DocumentReplacement ready = staging.take_replacement();
        std::shared_ptr<SideRowsAhead> ahead = OstrealApp::side_rows_ahead(ready, app->image_size());
        commands().replace_document(std::move(ready));
        return ahead;
    };
    const auto id_width = [this] { return app->data_tree()->horizontalHeader()->sectionSize(0); };

    std::shared_ptr<SideRowsAhead> ahead = open();
    app->update_polygon_listbox(ahead.get());
    EXPECT_EQ(face_of(tree()).rows, rows_made_anew(tree_selection()).rows);
    EXPECT_EQ(table_rows(), table_rows_measured_anew());
    const int width = id_width();
    fresh_document();
    open();
    app->update_polygon_listbox();
    EXPECT_EQ(id_width(), width);

    struct Case {
        const char* change;
        std::function<void()> apply;
        bool tree_rows_taken;
        bool table_rows_taken;
    };
    const std::vector<Case> cases = {
        {"nothing", [] {}, true, true},
        {"a shape renamed", [&] { commands().update_shape(40, Json{{"name", "renamed"}}); }, false, false},
        {"a shape hidden", [&] { commands().set_visibility(160, false); }, false, true},
        {"a group unlocked", [&] { commands().update_group("A", Json{{"locked", false}}); }, false, true},
        {"the layer order", [&] {
             commands().set_groups(app->group_meta(), std::vector<std::string>{"Default", "A", "B"});
         }, false, true},
        {"the calibration", [&] {
             commands().set_calibration(Json{{"points", Json::array()}, {"ratio", 2.0}, {"unit", "mm"}});
         }, true, false},
        {"the image size", [&] { app->set_working_image(cv::Mat(60, 80, CV_8UC3, cv::Scalar(1, 2, 3))); }, true, false},
    };
    const QString planted = QStringLiteral("made ahead");
    constexpr std::size_t PLANTED = 8;  // a shape no change touches
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        fresh_document();
        ahead = open();
        // Tree rows taken from `ahead` are the rows made there; table rows show what was
        // planted there instead of what the shape gives.
        const void* made = ahead->layers.shape_rows.at(PLANTED);  // the row as a whole object
        ahead->table.cells[PLANTED][1] = planted;
        c.apply();
        app->update_polygon_listbox(ahead.get());
        QTreeWidgetItem* row = item(shape_row_id(static_cast<ShapeIndex>(PLANTED)));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(dynamic_cast<const void*>(row) == made, c.tree_rows_taken);
        EXPECT_EQ(app->data_tree()->model()->index(static_cast<int>(PLANTED), 1).data().toString() == planted,
                  c.table_rows_taken);
        if (!c.tree_rows_taken) EXPECT_EQ(face_of(tree()).rows, rows_made_anew(tree_selection()).rows);
        if (!c.table_rows_taken) EXPECT_EQ(table_rows(), table_rows_measured_anew());
    }

    // Opened over a document of as many shapes, whose rows a match would keep and write anew
    // one by one, the rows made ahead are taken too.
    ahead = open();
    const void* made = ahead->layers.shape_rows.at(PLANTED);
    ahead->table.cells[PLANTED][1] = planted;
    app->update_polygon_listbox(ahead.get());
    EXPECT_EQ(dynamic_cast<const void*>(item(shape_row_id(static_cast<ShapeIndex>(PLANTED)))), made);
    EXPECT_EQ(app->data_tree()->model()->index(static_cast<int>(PLANTED), 1).data().toString(), planted);
}

}  // namespace
}  // namespace quorrin
