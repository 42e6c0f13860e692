// The layers tree: rows in layer order, eye and lock cells, show/hide and collapse/expand all,
// in-place rename and the selection kept across rebuilds.
#include <cstdlib>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "app/application_controllers.h"
#include "qt_support/side_panel_fixture.h"
#include "ui_components/side_panel_widgets.h"

namespace quorrin {
namespace {

constexpr int EYE = 1;
constexpr int LOCK = 2;
constexpr int LABEL = 3;
const std::string VISIBLE = "👁️";
const std::string HIDDEN = "🚫";
const std::string OPEN = "🔓";
const std::string CLOSED = "🔒";

class LayersPanel : public testing::SidePanelTest {
protected:
    // Layers "Default", A, B (bottom to top); shapes 0..4 in Default, A, Default, B, A.
    void two_groups_five_shapes() {
        add_group("A");
        add_group("B");
        for (const char* group : {"Default", "A", "Default", "B", "A"}) add_shape(group);
        app->update_polygon_listbox();
    }
};

TEST_F(LayersPanel, PanelHasBothTabsAndAnEmptyDocumentShowsTheDefaultLayer) {
    auto* notebook = app->side_panel()->findChild<QTabWidget*>();
    ASSERT_NE(notebook, nullptr);
    EXPECT_EQ(notebook->tabText(0), "Layers");
    EXPECT_EQ(notebook->tabText(1), "Classes");
    EXPECT_EQ(rows(), std::vector<std::string>{"g::Default"});
    EXPECT_TRUE(item("g::Default")->isExpanded());
    EXPECT_EQ(text("g::Default", EYE), VISIBLE);
    EXPECT_EQ(text("g::Default", LOCK), OPEN);
    EXPECT_EQ(text("g::Default", LABEL), "Default");
    EXPECT_EQ(app->side_panel()->showhide_all_btn()->text(), "Hide all");
}

TEST_F(LayersPanel, RowsListTheTopLayerFirstAndTheLastDrawnShapeFirst) {
    two_groups_five_shapes();
    EXPECT_EQ(rows(), (std::vector<std::string>{"g::B", "p::3", "g::A", "p::4", "p::1",
                                                "g::Default", "p::2", "p::0"}));
    EXPECT_EQ(text("p::4", LABEL), "Poly5");  // no name: "Poly" and index + 1
    EXPECT_FALSE(item("p::4")->icon(0).isNull());

    // A group's flags show on its row; a shape's eye shows only its own flag, its lock either.
    commands().update_group("A", Json{{"visible", false}, {"locked", true}});
    commands().set_visibility(3, false);
    commands().update_shape(2, Json{{"locked", true}});
    app->update_polygon_listbox();
    EXPECT_EQ(text("g::A", EYE), HIDDEN);
    EXPECT_EQ(text("g::A", LOCK), CLOSED);
    EXPECT_EQ(text("p::1", EYE), VISIBLE);
    EXPECT_EQ(text("p::1", LOCK), CLOSED);
    EXPECT_EQ(text("p::3", EYE), HIDDEN);
    EXPECT_EQ(text("p::2", LOCK), CLOSED);
    EXPECT_EQ(text("p::0", LOCK), OPEN);
    EXPECT_EQ(app->side_panel()->showhide_all_btn()->text(), "Show all");

    // Group names may hold "::"; a shape whose group has no metadata gets no row.
    add_group("x::y");
    add_shape("x::y");
    add_shape("Nowhere");
    app->update_polygon_listbox();
    EXPECT_EQ(rows().front(), "g::x::y");
    EXPECT_EQ(rows()[1], "p::5");
    EXPECT_EQ(item("p::6"), nullptr);
    tree().clearSelection();
    item("p::5")->setSelected(true);
    EXPECT_EQ(app->_selected_group_name(), "x::y");
}

TEST_F(LayersPanel, SwatchAndInspectorShowTheColourTheCanvasDraws) {
    // Shape 1 would take the palette's green if the swatch had a rule of its own.
    struct Case {
        Json color;
        QColor shown;
    };
    for (const Case& c : {Case{12345, QColor(255, 0, 0)}, Case{nullptr, QColor(255, 0, 0)},
                          Case{"rgb(0, 0, 255)", QColor(0, 0, 255)},
                          Case{"no such colour", QColor(0, 0, 0)}}) {
        fresh_document();
        add_shape("Default", "first");
        const ShapeIndex shape = add_shape("Default", "second");
        commands().update_shape(shape, Json{{"color", c.color}});
        app->update_polygon_listbox();
        const QImage swatch = item("p::1")->icon(0).pixmap(14, 14).toImage();
        EXPECT_EQ(swatch.pixelColor(7, 7), c.shown) << c.color.dump();
        click_cell("p::1", LABEL);
        EXPECT_EQ(widget("inspector_color_swatch")->property("swatch_color").toString(), c.shown.name())
            << c.color.dump();
    }
}

TEST_F(LayersPanel, EyeAndLockCellsToggleThroughCommandsWithoutChangingTheSelection) {
    two_groups_five_shapes();
    click_cell("p::4", LABEL);
    ASSERT_EQ(app->selected_polygon_index(), 4);
    app->set_unsaved_changes(false);

    click_cell("p::1", EYE);
    EXPECT_FALSE(app->polygon_visibility()[1]);
    EXPECT_EQ(text("p::1", EYE), HIDDEN);
    EXPECT_EQ(history_descriptions().back(), "Changed layer visibility");
    EXPECT_TRUE(app->unsaved_changes());
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"p::4"});
    EXPECT_EQ(app->selected_polygon_index(), 4);

    click_cell("g::A", LOCK);
    EXPECT_TRUE(app->group_meta()["A"]["locked"].get<bool>());
    EXPECT_EQ(history_descriptions().back(), "Changed layer lock");
    // An unlocked shape in a locked group: the click locks the shape itself, the icon stays.
    EXPECT_EQ(text("p::1", LOCK), CLOSED);
    click_cell("p::1", LOCK);
    EXPECT_TRUE(shape_locked(app->polygons()[1].data));
    EXPECT_EQ(text("p::1", LOCK), CLOSED);
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"p::4"});

    // A read-only document: the click does nothing at all.
    app->set_document_read_only(true);
    const std::size_t entries = app->history.history().size();
    click_cell("p::0", EYE);
    EXPECT_TRUE(app->polygon_visibility()[0]);
    EXPECT_EQ(app->history.history().size(), entries);
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"p::4"});
    EXPECT_FALSE(app->_toggle_layer_lock("p::0"));
}

// Regression: rows were 30 px high (the style's padding came on top of its height), and at that
// size the open and the closed padlock differed by a pixel or two of shackle.
TEST_F(LayersPanel, RowsAre26PixelsAndALockedRowStandsOutFromAnOpenOne) {
    two_groups_five_shapes();
    click_cell("g::A", LOCK);
    ASSERT_EQ(text("g::A", LOCK), CLOSED);
    ASSERT_EQ(text("g::B", LOCK), OPEN);
    for (const char* row : {"g::B", "g::A", "p::1"}) {
        EXPECT_EQ(tree().visualItemRect(item(row)).height(), 26) << row;
    }
    // How far the drawn lock cell departs from its empty background.
    const auto ink = [&](const std::string& row) {
        const QRect line = tree().visualItemRect(item(row));
        const QRect cell(tree().header()->sectionViewportPosition(LOCK), line.y(), tree().header()->sectionSize(LOCK),
                         line.height());
        const QImage image = tree().viewport()->grab(cell).toImage().convertToFormat(QImage::Format_RGB32);
        const QColor ground = image.pixelColor(1, 1);
        long long sum = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                sum += std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
                       std::abs(c.blue() - ground.blue());
            }
        }
        return sum;
    };
    const long long open = ink("g::B");
    const long long locked = ink("g::A");
    EXPECT_GT(open, 0);
    EXPECT_GT(locked, 2 * open) << "locked " << locked << ", open " << open;
}

TEST_F(LayersPanel, ShowAllMakesEverythingVisibleInOneHistoryEntry) {
    two_groups_five_shapes();
    app->_toggle_layer_visibility("p::2");
    app->_toggle_layer_visibility("g::B");
    ASSERT_EQ(app->side_panel()->showhide_all_btn()->text(), "Show all");
    const std::size_t entries = app->history.history().size();
    QTest::mouseClick(app->side_panel()->showhide_all_btn(), Qt::LeftButton);
    EXPECT_EQ(app->history.history().size(), entries + 1);
    EXPECT_EQ(history_descriptions().back(), "Changed visibility for all layers");
    EXPECT_EQ(app->polygon_visibility(), std::vector<bool>(5, true));
    EXPECT_TRUE(app->group_meta()["B"]["visible"].get<bool>());
    EXPECT_EQ(app->side_panel()->showhide_all_btn()->text(), "Hide all");
    QTest::mouseClick(app->side_panel()->showhide_all_btn(), Qt::LeftButton);
    EXPECT_EQ(app->polygon_visibility(), std::vector<bool>(5, false));
    EXPECT_FALSE(app->group_meta()["Default"]["visible"].get<bool>());
    EXPECT_EQ(app->side_panel()->showhide_all_btn()->text(), "Show all");
}

TEST_F(LayersPanel, CollapseAllHoldsAcrossRebuildsButTheExpanderDoesNot) {
    two_groups_five_shapes();
    EXPECT_EQ(app->side_panel()->collapse_expand_btn()->text(), "Collapse All");
    item("g::A")->setExpanded(false);  // the tree's own expander
    app->update_polygon_listbox();
    EXPECT_TRUE(item("g::A")->isExpanded());

    QTest::mouseClick(app->side_panel()->collapse_expand_btn(), Qt::LeftButton);
    EXPECT_EQ(app->side_panel()->collapse_expand_btn()->text(), "Expand all");
    app->update_polygon_listbox();
    for (const char* group : {"g::A", "g::B", "g::Default"}) EXPECT_FALSE(item(group)->isExpanded());
    QTest::mouseClick(app->side_panel()->collapse_expand_btn(), Qt::LeftButton);
    EXPECT_EQ(app->side_panel()->collapse_expand_btn()->text(), "Collapse all");
    app->update_polygon_listbox();
    for (const char* group : {"g::A", "g::B", "g::Default"}) EXPECT_TRUE(item(group)->isExpanded());
}

TEST_F(LayersPanel, InPlaceRenameOfShapesAndGroups) {
    add_group("A");
    add_shape("Default", "road");
    add_shape("A", "river");
    app->update_polygon_listbox();
    const auto rename_in_place = [&](const std::string& id, const QString& typed) {
        QTest::mouseDClick(tree().viewport(), Qt::LeftButton, {}, cell_point(id, LABEL));
        auto* entry = tree().viewport()->findChild<QLineEdit*>();
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->selectedText() == entry->text());
        entry->setText(typed);
        QTest::keyClick(entry, Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    const std::size_t entries = app->history.history().size();

    rename_in_place("p::1", "road");
    ASSERT_EQ(prompts.calls().size(), 1u);
    EXPECT_EQ(prompts.calls()[0].title, "Error");
    EXPECT_EQ(prompts.calls()[0].text, "Name already used.");
    rename_in_place("p::1", "river");
    rename_in_place("p::1", "   ");
    EXPECT_EQ(shape_names(), (std::vector<std::string>{"road", "river"}));
    EXPECT_EQ(app->history.history().size(), entries);

    rename_in_place("p::1", "  lake ");
    EXPECT_EQ(shape_names(), (std::vector<std::string>{"road", "lake"}));
    EXPECT_EQ(history_descriptions().back(), "Renamed polygon");
    EXPECT_EQ(text("p::1", LABEL), "lake");

    rename_in_place("g::A", "Default");
    EXPECT_EQ(prompts.calls().back().text, "Group name already exists.");
    rename_in_place("g::A", "Water");
    EXPECT_EQ(shape_group(app->polygons()[1].data), "Water");
    EXPECT_EQ(app->layer_order(), (std::vector<std::string>{"Default", "Water"}));
    EXPECT_EQ(history_descriptions().back(), "Renamed layer A to Water");

    // Escape drops the entry without committing.
    QTest::mouseDClick(tree().viewport(), Qt::LeftButton, {}, cell_point("p::0", LABEL));
    auto* entry = tree().viewport()->findChild<QLineEdit*>();
    ASSERT_NE(entry, nullptr);
    entry->setText("street");
    QTest::keyClick(entry, Qt::Key_Escape);
    EXPECT_EQ(shape_names()[0], "road");
}

TEST_F(LayersPanel, RebuildSelectsTheServicesShapesAndKeepsGroupRowsWithoutCallingTheHandler) {
    two_groups_five_shapes();
    click_cell("p::1", LABEL);
    click_cell("g::B", LABEL, Qt::ControlModifier);
    ASSERT_EQ(selected_rows(), (std::vector<std::string>{"g::B", "p::1"}));
    // Tree order decides which row is first, not the order of the clicks.
    EXPECT_EQ(app->_first_selected_tree_row(), "g::B");
    EXPECT_EQ(app->_selected_group_name(), "B");
    EXPECT_EQ(app->selected_polygon_index(), std::nullopt);  // a group row first clears

    // A group row keeps its identifier; no shape is selected, so no shape row stays.
    commands().reorder_shapes({4, 3, 2, 1, 0});
    app->update_polygon_listbox();
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"g::B"});
    EXPECT_EQ(app->selected_polygon_index(), std::nullopt);

    // Shape rows selected with Ctrl follow their shapes through a reorder, and a rebuild that
    // finds them moved selects them under their new identifiers without running the handler.
    tree().clearSelection();
    click_cell("p::3", LABEL);
    click_cell("p::0", LABEL, Qt::ControlModifier);
    ASSERT_EQ(app->selected_polygon_index(), 3);
    ASSERT_EQ(app->selected_polygon_indices(), (std::vector<ShapeIndex>{3, 0}));
    commands().reorder_shapes({3, 4, 0, 1, 2});  // shape 3 goes to 0, shape 0 to 2
    app->set_highlight_only_index(std::nullopt);  // a handler run would highlight again
    app->update_polygon_listbox();
    EXPECT_EQ(selected_rows(), (std::vector<std::string>{"p::2", "p::0"}));
    EXPECT_EQ(tree_row_id(tree().currentItem()), "p::0");
    EXPECT_EQ(app->highlight_only_index(), std::nullopt);

    // The removed shape's selection goes with it; the other one moves with its shape.
    commands().remove_shapes({0});
    app->update_polygon_listbox();
    EXPECT_EQ(item("p::4"), nullptr);
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"p::1"});
}

// An edit that leaves every row in its place (a rename, a colour, a flag) updates the rows
// where they stand, with the texts, swatch, selection and current row a rebuild would give.
TEST_F(LayersPanel, AnEditThatKeepsTheRowsInPlaceUpdatesThemWhereTheyStand) {
    two_groups_five_shapes();
    click_cell("p::1", LABEL);
    click_cell("p::3", LABEL, Qt::ControlModifier);
    ASSERT_EQ(app->selected_polygon_indices(), (std::vector<ShapeIndex>{3, 1}));
    QTreeWidgetItem* renamed = item("p::4");
    const QImage green = item("p::0")->icon(0).pixmap(14, 14).toImage();

    commands().update_shape(4, Json{{"name", "Leaf"}, {"color", "#0000ff"}});
    commands().update_group("B", Json{{"visible", false}});
    app->update_polygon_listbox();
    EXPECT_EQ(item("p::4"), renamed);
    EXPECT_EQ(text("p::4", LABEL), "Leaf");
    EXPECT_EQ(item("p::4")->icon(0).pixmap(14, 14).toImage().pixelColor(7, 7), QColor(0, 0, 255));
    EXPECT_EQ(item("p::0")->icon(0).pixmap(14, 14).toImage(), green);
    EXPECT_EQ(text("g::B", EYE), HIDDEN);
    EXPECT_EQ(app->side_panel()->showhide_all_btn()->text(), "Show all");
    EXPECT_EQ(selected_rows(), (std::vector<std::string>{"p::3", "p::1"}));
    EXPECT_EQ(tree_row_id(tree().currentItem()), "p::3");

    // Rows the service no longer selects lose their selection; without a primary shape no
    // row is current, as after a rebuild.
    app->_ensure_selection_service().clear();
    commands().update_shape(4, Json{{"name", "Leaf 2"}});
    app->update_polygon_listbox();
    EXPECT_EQ(item("p::4"), renamed);
    EXPECT_EQ(text("p::4", LABEL), "Leaf 2");
    EXPECT_EQ(selected_rows(), std::vector<std::string>{});
    EXPECT_EQ(tree().currentItem(), nullptr);
}

TEST_F(LayersPanel, PressBelowTheLastRowClearsTheSelectionAndTheInspector) {
    two_groups_five_shapes();
    click_cell("p::2", LABEL);
    ASSERT_EQ(app->selected_polygon_index(), 2);
    ASSERT_TRUE(widget<QLineEdit>("inspector_name_entry")->isEnabled());
    const QRect last = tree().visualItemRect(item("p::0"));
    QTest::mouseClick(tree().viewport(), Qt::LeftButton, {}, QPoint(100, last.bottom() + 30));
    EXPECT_TRUE(selected_rows().empty());
    EXPECT_EQ(app->selected_polygon_index(), std::nullopt);
    EXPECT_FALSE(widget<QLineEdit>("inspector_name_entry")->isEnabled());
    EXPECT_EQ(widget<QLineEdit>("inspector_name_entry")->text(), "");
}

// A shape picked on the canvas used to leave the tree on the row chosen before, so the panel's
// Delete removed that other shape.
TEST_F(LayersPanel, ACanvasClickSelectsTheShapesRowSoDeleteRemovesTheClickedShape) {
    add_shape("Default", "a");
    add_shape("Default", "b");
    add_shape("Default", "c");
    app->update_polygon_listbox();
    click_cell("p::0", LABEL);
    ASSERT_EQ(selected_rows(), std::vector<std::string>{"p::0"});
    app->set_tool("select");
    const auto click_canvas = [this](double x, double y) {
        const QPoint at = app->canvas_view()->mapFromScene(QPointF(x, y) * app->canvas_zoom());
        QTest::mouseClick(app->canvas_view()->viewport(), Qt::LeftButton, {}, at);
    };
    click_canvas(5.5, 2.5);
    EXPECT_EQ(app->selected_polygon_index(), 1);
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"p::1"});
    QPushButton* remove = nullptr;
    for (QPushButton* button : app->side_panel()->findChildren<QPushButton*>()) {
        if (button->text() == "Delete") remove = button;
    }
    ASSERT_NE(remove, nullptr);
    remove->click();
    EXPECT_EQ(shape_names(), (std::vector<std::string>{"a", "c"}));

    // A click on no shape leaves no row selected, and Delete removes nothing.
    click_cell("p::0", LABEL);
    click_canvas(30.5, 20.5);
    EXPECT_EQ(app->selected_polygon_index(), std::nullopt);
    EXPECT_TRUE(selected_rows().empty());
    remove->click();
    EXPECT_EQ(shape_names(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(LayersPanel, PanelTogglesKeepTheirClicksWhileThePanelIsDisabled) {
    app->toggle_side_panel_state(false);
    ASSERT_FALSE(app->side_panel()->showhide_all_btn()->isEnabled());
    auto* hide_label = app->side_panel()->findChild<QWidget*>("hide_side_panel");
    ASSERT_NE(hide_label, nullptr);
    // Both stay in the main area, which owns them; the one not in use is hidden.
    const auto in_main_area = [&](QWidget* widget) {
        return widget->parentWidget() == app->main_area() && app->main_area()->indexOf(widget) != -1;
    };
    QTest::mouseClick(hide_label, Qt::LeftButton);
    EXPECT_FALSE(app->list_panel_visible());
    EXPECT_TRUE(in_main_area(app->side_panel()));
    EXPECT_FALSE(app->side_panel()->isVisible());
    ASSERT_TRUE(in_main_area(app->restore_handle()));
    EXPECT_TRUE(app->restore_handle()->isVisible());
    QTest::mouseClick(app->restore_handle()->findChild<QLabel*>(), Qt::LeftButton);
    EXPECT_TRUE(app->list_panel_visible());
    EXPECT_TRUE(app->side_panel()->isVisible());
    EXPECT_GT(app->side_panel()->width(), 0);
    EXPECT_FALSE(app->restore_handle()->isVisible());
    EXPECT_TRUE(in_main_area(app->restore_handle()));
}

}  // namespace
}  // namespace quorrin
