// Layer ordering and group operations: the order computations as tables, drags through the
// tree, the group dialogs, deletion and the step moves.
#include <functional>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "annotation_core/document/layer_ordering.h"
#include "app/application_controllers.h"
#include "interactions/drawing_events.h"
#include "qt_support/side_panel_fixture.h"

namespace quorrin {
namespace {

using Order = std::vector<ShapeIndex>;
using Names = std::vector<std::string>;

TEST(TreeRowIds, SplitOnTheFirstSeparator) {
    EXPECT_EQ(parse_tree_row("g::a::b")->group, "a::b");
    EXPECT_TRUE(parse_tree_row("g::a::b")->is_group);
    EXPECT_EQ(parse_tree_row("p::12")->index, 12);
    EXPECT_FALSE(parse_tree_row("p::x"));
    EXPECT_FALSE(parse_tree_row("q::1"));
    EXPECT_EQ(group_row_id("a::b"), "g::a::b");
    EXPECT_EQ(shape_row_id(7), "p::7");
}

TEST(LayerOrdering, ShapeDroppedOnAGroupJoinsAfterItsFirstRun) {
    struct Case {
        Names groups;
        ShapeIndex index;
        std::string group;
        Order expected;
    };
    const std::vector<Case> cases = {
        // After B's first run (1, 2), not after its later member 4.
        {{"A", "B", "B", "A", "B"}, 0, "B", {1, 2, 0, 3, 4}},
        // Own group with other members: to the top of the group's first run.
        {{"A", "A", "A", "B"}, 0, "A", {1, 2, 0, 3}},
        // A group without other members: the end.
        {{"A", "B", "A"}, 0, "C", {1, 2, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(order_after_group_drop(c.groups, c.index, c.group), c.expected) << c.group;
    }
}

TEST(LayerOrdering, ShapeDropsAndGroupDropsAndSteps) {
    EXPECT_EQ(order_after_shape_drop(4, 0, 3, true), (Order{1, 2, 3, 0}));
    EXPECT_EQ(order_after_shape_drop(4, 3, 0, false), (Order{3, 0, 1, 2}));
    EXPECT_EQ(order_after_shape_drop(4, 1, 2, false), (Order{0, 1, 2, 3}));

    const Names visual{"C", "B", "A", "Default"};
    EXPECT_EQ(visual_after_group_drop(visual, "C", "B", true), (Names{"B", "C", "A", "Default"}));
    EXPECT_EQ(visual_after_group_drop(visual, "C", "Default", true),
              (Names{"B", "A", "Default", "C"}));
    EXPECT_EQ(visual_after_group_drop(visual, "A", "C", false), (Names{"A", "C", "B", "Default"}));
    // Normalisation brings "Default" back to the bottom.
    EXPECT_EQ(default_first({"C", "Default", "A", "B"}), (Names{"Default", "C", "A", "B"}));

    struct Step {
        std::set<std::string> selected;
        bool up;
        Names expected;
    };
    const Names five{"E", "D", "C", "B", "A"};
    for (const Step& step : std::vector<Step>{
             {{"E", "D"}, true, five},                         // a run at the top stays
             {{"E", "D", "B"}, true, {"E", "D", "B", "C", "A"}},  // only the free run moves
             {{"C"}, false, {"E", "D", "B", "C", "A"}},
             {{"B", "A"}, false, five},
             {{"D", "B"}, false, {"E", "C", "D", "A", "B"}},
         }) {
        EXPECT_EQ(visual_after_group_step(five, step.selected, step.up), step.expected);
    }
}

TEST(LayerOrdering, ShapeStepsStayInsideTheirGroupsAndKeepThePattern) {
    struct Case {
        Names groups;
        std::set<ShapeIndex> selected;
        bool up;
        Order expected;
    };
    const std::vector<Case> cases = {
        // Up the tree is towards higher indices within the group; B's positions stay.
        {{"A", "B", "A", "A"}, {0}, true, {2, 1, 0, 3}},
        {{"A", "B", "A", "A"}, {3}, true, {0, 1, 2, 3}},       // already on top of its group
        {{"A", "B", "A", "A"}, {2, 3}, false, {2, 1, 3, 0}},   // a run moves down together
        {{"A", "A", "B", "B"}, {1, 2}, true, {0, 1, 3, 2}},    // 1 is A's top, 2 steps up in B
    };
    for (const Case& c : cases) {
        EXPECT_EQ(order_after_shape_step(c.groups, c.selected, c.up), c.expected);
    }
}

class LayerOperations : public testing::SidePanelTest {
protected:
    // Answers the next modal dialog: types `text` into its entry (when given) and presses the
    // button labelled `button`, then, when it is still open, presses `then` ("Cancel").
    void answer_dialog(std::optional<QString> text, const QString& button,
                       std::optional<QString> then = std::nullopt) {
        QTimer::singleShot(0, [=] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog_title = dialog->windowTitle().toStdString();
            if (text) {
                if (auto* entry = dialog->findChild<QLineEdit*>()) entry->setText(*text);
                if (auto* combo = dialog->findChild<QComboBox*>()) combo->setCurrentText(*text);
            }
            press(dialog, button);
            if (then && dialog->isVisible()) press(dialog, *then);
        });
    }
    static void press(QDialog* dialog, const QString& label) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == label) button->click();
        }
    }
    void drag(const std::string& from, const std::string& to, int dy_in_target) {
        QWidget* viewport = tree().viewport();
        const QPoint start = cell_point(from, 3);
        const QPoint end = cell_point(to, 3, dy_in_target);
        QTest::mousePress(viewport, Qt::LeftButton, {}, start);
        QMouseEvent move(QEvent::MouseMove, QPointF(end), viewport->mapToGlobal(QPointF(end)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
    }
    QPushButton* panel_button(const QString& text) {
        for (QPushButton* button : app->side_panel()->findChildren<QPushButton*>()) {
            if (button->text() == text) return button;
        }
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    std::string dialog_title;
};

TEST_F(LayerOperations, DraggingShapesReordersAndRegroupsThem) {
    add_group("A");
    for (const char* name : {"s0", "s1", "s2", "s3"}) add_shape("Default", name);
    add_shape("A", "a4");
    app->update_polygon_listbox();
    const std::size_t entries = app->history.history().size();

    // Shape 0 onto the upper half of shape 3's row: it now lies directly above that row.
    drag("p::0", "p::3", -3);
    EXPECT_EQ(shape_names(), (std::vector<std::string>{"s1", "s2", "s3", "s0", "a4"}));
    EXPECT_EQ(history_descriptions().back(), "Reordered layers or objects");
    EXPECT_EQ(app->history.history().size(), entries + 1);
    EXPECT_FALSE(app->side_panel()->drag_indicator()->isVisible());

    // A shape dropped on another group's row joins it.
    drag("p::0", "g::A", 0);
    EXPECT_EQ(shape_names(), (std::vector<std::string>{"s2", "s3", "s0", "a4", "s1"}));
    EXPECT_EQ(shape_group(app->polygons()[4].data), "A");

    // A press and release 4 pixels apart is a click and changes nothing.
    const QPoint start = cell_point("p::1", 3);
    QTest::mousePress(tree().viewport(), Qt::LeftButton, {}, start);
    QTest::mouseRelease(tree().viewport(), Qt::LeftButton, {}, start + QPoint(0, 4));
    EXPECT_EQ(app->history.history().size(), entries + 2);
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"p::1"});

    // The only shape of its group dropped on its own row: nothing to record.
    add_group("B");
    add_shape("B", "b5");
    app->update_polygon_listbox();
    drag("p::5", "g::B", 0);
    EXPECT_EQ(app->history.history().size(), entries + 2);
}

TEST_F(LayerOperations, ADragThatLeavesTheRowsDropsOnTheLastRowItPassed) {
    for (const char* name : {"s0", "s1", "s2"}) add_shape("Default", name);
    app->update_polygon_listbox();
    QWidget* viewport = tree().viewport();
    const QPoint over = cell_point("p::0", 3, 3);  // lower half of the bottom row
    const QPoint below = cell_point("p::0", 3) + QPoint(0, 200);
    QTest::mousePress(viewport, Qt::LeftButton, {}, cell_point("p::2", 3));
    for (const QPoint point : {over, below}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(point), viewport->mapToGlobal(QPointF(point)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    }
    EXPECT_FALSE(app->side_panel()->drag_indicator()->isVisible());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, below);
    // Below shape 0's row is before it in the document.
    EXPECT_EQ(shape_names(), (std::vector<std::string>{"s2", "s0", "s1"}));
}

TEST_F(LayerOperations, DraggingGroupsKeepsDefaultAtTheBottomAndRecordsOnlyRealChanges) {
    for (const char* group : {"A", "B", "C"}) add_group(group);
    app->update_polygon_listbox();
    drag("g::C", "g::B", 5);  // lower half of B
    EXPECT_EQ(app->layer_order(), (Names{"Default", "A", "C", "B"}));
    EXPECT_EQ(history_descriptions().back(), "Reordered layers or objects");

    drag("g::B", "g::Default", 5);
    EXPECT_EQ(app->layer_order(), (Names{"Default", "B", "A", "C"}));

    // Dragging "Default" upwards is undone by normalisation: no entry, no dirty flag.
    app->set_unsaved_changes(false);
    const std::size_t entries = app->history.history().size();
    drag("g::Default", "g::C", -5);
    EXPECT_EQ(app->layer_order(), (Names{"Default", "B", "A", "C"}));
    EXPECT_EQ(app->history.history().size(), entries);
    EXPECT_FALSE(app->unsaved_changes());
}

TEST_F(LayerOperations, DeleteAfterDraggingAShapeOntoANewGroupRemovesTheDraggedShape) {
    // Four rectangles drawn on the canvas are P1 to P4 (shapes 0 to 3).
    DrawingEvents& canvas = testing::drawing_events(*app);
    app->set_tool("rectangle");
    for (int i = 0; i < 4; ++i) {
        const double x = 2.0 + 9.0 * i;
        canvas.on_draw_start({x, 5});
        canvas.on_draw_motion({x + 6, 20});
        canvas.on_draw_end({x + 6, 20});
    }
    ASSERT_EQ(shape_names(), (Names{"P1", "P2", "P3", "P4"}));
    answer_dialog(std::nullopt, "Create");
    panel_button("New Group")->click();
    ASSERT_EQ(app->layer_order(), (Names{"Default", "Group"}));

    drag("p::2", "g::Group", 0);
    ASSERT_EQ(shape_names(), (Names{"P1", "P2", "P4", "P3"}));
    // The tree, the selection and the inspector all name P3.
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"p::3"});
    EXPECT_EQ(app->selected_polygon_index(), 3);
    EXPECT_EQ(widget<QLineEdit>("inspector_name_entry")->text(), "P3");
    scheduler.run_idle();  // the refresh after the document events rebuilds the tree again
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"p::3"});

    panel_button("Delete")->click();
    EXPECT_EQ(shape_names(), (Names{"P1", "P2", "P4"}));
    EXPECT_EQ(history_descriptions().back(), "Deleted polygon");
}

TEST_F(LayerOperations, DeleteAfterEachKindOfDropRemovesTheDraggedShape) {
    struct Case {
        const char* title;
        std::string source;  // row dragged
        std::string target;  // row dropped on
        int dy;              // from the target row's centre
        Names after_drop;
        Names after_delete;
    };
    // Shapes s0, s1 in Default and a2, a3 in A; B has b4. Rows (top first): B b4, A a3 a2,
    // Default s1 s0. Dropping a group removes the group's first shape row.
    const std::vector<Case> cases = {
        {"shape on a group", "p::0", "g::A", 0,
         {"s1", "a2", "a3", "s0", "b4"}, {"s1", "a2", "a3", "b4"}},
        {"shape before a shape of another group", "p::1", "p::2", -3,
         {"s0", "a2", "s1", "a3", "b4"}, {"s0", "a2", "a3", "b4"}},
        {"shape after a shape of another group", "p::0", "p::3", 3,
         {"s1", "a2", "s0", "a3", "b4"}, {"s1", "a2", "a3", "b4"}},
        {"shape of the top group below a shape of Default", "p::4", "p::1", 3,
         {"s0", "b4", "s1", "a2", "a3"}, {"s0", "s1", "a2", "a3"}},
    };
    for (const Case& c : cases) {
        fresh_document();
        add_group("A");
        add_group("B");
        for (const auto& [group, name] : std::vector<std::pair<std::string, std::string>>{
                 {"Default", "s0"}, {"Default", "s1"}, {"A", "a2"}, {"A", "a3"}, {"B", "b4"}}) {
            add_shape(group, name);
        }
        app->update_polygon_listbox();
        drag(c.source, c.target, c.dy);
        EXPECT_EQ(shape_names(), c.after_drop) << c.title;
        scheduler.run_idle();
        EXPECT_TRUE(app->delete_selected_group_or_poly()) << c.title;
        EXPECT_EQ(shape_names(), c.after_delete) << c.title;
    }

    // Group before group: the groups change places and the selected group row stays on its
    // group, so Delete asks about that group.
    fresh_document();
    add_group("A");
    add_group("B");
    add_shape("A", "a0");
    add_shape("B", "b1");
    app->update_polygon_listbox();
    drag("g::A", "g::B", -5);
    ASSERT_EQ(app->layer_order(), (Names{"Default", "B", "A"}));
    scheduler.run_idle();
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"g::A"});
    prompts.script(YesNoCancel::no);
    EXPECT_TRUE(app->delete_selected_group_or_poly());
    EXPECT_EQ(prompts.calls().back().text.substr(0, 24), "'A' contains 1 object(s)");
    EXPECT_EQ(shape_names(), Names{"b1"});
}

TEST_F(LayerOperations, DeletingAGroupAsksWhatToDoWithItsShapes) {
    struct Case {
        YesNoCancel answer;
        std::vector<std::string> names;
        bool group_left;
    };
    for (const Case& c : {Case{YesNoCancel::yes, {"d0", "a1", "a2", "a3"}, false},
                          Case{YesNoCancel::no, {"d0"}, false},
                          Case{YesNoCancel::cancel, {"d0", "a1", "a2", "a3"}, true}}) {
        fresh_document();
        add_group("A");
        add_shape("Default", "d0");
        for (const char* name : {"a1", "a2", "a3"}) add_shape("A", name);
        app->update_polygon_listbox();
        click_cell("g::A", 3);
        prompts.script(c.answer);
        EXPECT_EQ(app->delete_selected_group_or_poly(), c.answer != YesNoCancel::cancel);
        EXPECT_EQ(prompts.calls().back().title, "Delete Layer");
        EXPECT_EQ(prompts.calls().back().text,
                  "'A' contains 3 object(s).\n\nYes: move them to Default and delete the layer.\n"
                  "No: delete the objects and the layer.\nCancel: keep everything unchanged.");
        EXPECT_EQ(shape_names(), c.names);
        EXPECT_EQ(app->group_meta().contains("A"), c.group_left);
        for (const ShapeRecord& shape : app->polygons()) {
            EXPECT_EQ(shape_group(shape.data), c.group_left ? shape_group(shape.data) : "Default");
        }
        if (!c.group_left) EXPECT_EQ(history_descriptions().back(), "Deleted layer A");
    }

    click_cell("g::Default", 3);
    EXPECT_FALSE(app->delete_selected_group_or_poly());
    EXPECT_EQ(prompts.calls().back().text, "The Default layer cannot be deleted.");
    // A shape row is deleted without a question.
    const std::size_t asked = prompts.calls().size();
    click_cell("p::0", 3);
    EXPECT_TRUE(app->delete_selected_group_or_poly());
    EXPECT_EQ(shape_names(), (std::vector<std::string>{"a1", "a2", "a3"}));
    EXPECT_EQ(prompts.calls().size(), asked);
    EXPECT_EQ(history_descriptions().back(), "Deleted polygon");
}

TEST_F(LayerOperations, NewGroupDialogRefusesATakenName) {
    answer_dialog(QString("  "), "Create");
    EXPECT_TRUE(app->create_group_dialog());
    EXPECT_EQ(dialog_title, "New Group");
    EXPECT_EQ(app->layer_order(), (Names{"Default", "Group"}));
    EXPECT_EQ(history_descriptions().back(), "Created layer Group");
    EXPECT_EQ(rows().front(), "g::Group");

    const std::size_t entries = app->history.history().size();
    answer_dialog(std::nullopt, "Create", QString("Cancel"));
    EXPECT_FALSE(app->create_group_dialog());
    EXPECT_EQ(prompts.calls().back().title, "Exists");
    EXPECT_EQ(prompts.calls().back().text, "A group with this name already exists.");
    EXPECT_EQ(app->history.history().size(), entries);
}

// Regression: the dialog opened with "Group" selected, so the first key typed replaced it.
TEST_F(LayerOperations, NewGroupEntryOpensWithTheCursorAfterItsText) {
    QString selected = "unread";
    int cursor = -1;
    QTimer::singleShot(0, [&] {
        // After the dialog's own start-up work, which runs at the same moment.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            auto* entry = dialog->findChild<QLineEdit*>();
            ASSERT_NE(entry, nullptr);
            selected = entry->selectedText();
            cursor = entry->cursorPosition();
            press(dialog, "Cancel");
        });
    });
    EXPECT_FALSE(app->create_group_dialog());
    EXPECT_EQ(selected, "");
    EXPECT_EQ(cursor, 5);
}

TEST_F(LayerOperations, MoveDialogAndStepMoves) {
    for (const char* group : {"A", "B"}) add_group(group);
    add_shape("Default", "d0");
    add_shape("A", "a1");
    add_shape("Default", "d2");
    app->update_polygon_listbox();

    EXPECT_FALSE(app->move_selected_polygons_to_group());
    EXPECT_EQ(prompts.calls().back().text, "Select polygon rows in the list to move.");
    click_cell("p::0", 3);
    click_cell("p::2", 3, Qt::ControlModifier);
    answer_dialog(QString("B"), "Move");
    EXPECT_TRUE(app->move_selected_polygons_to_group());
    EXPECT_EQ(shape_group(app->polygons()[0].data), "B");
    EXPECT_EQ(shape_group(app->polygons()[2].data), "B");
    EXPECT_EQ(history_descriptions().back(), "Moved objects to layer B");

    // Shape 0 steps up within B past shape 2; the rows follow the shapes.
    tree().clearSelection();
    click_cell("p::0", 3);
    EXPECT_TRUE(app->bump_selection(-1));
    EXPECT_EQ(shape_names(), (std::vector<std::string>{"d2", "a1", "d0"}));
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"p::2"});
    EXPECT_EQ(history_descriptions().back(), "Reordered objects");
    EXPECT_FALSE(app->bump_selection(-1));  // top of its group

    // Group B steps down below A; a step that normalisation undoes records nothing.
    click_cell("g::B", 3);
    EXPECT_TRUE(app->bump_group(1));
    EXPECT_EQ(app->layer_order(), (Names{"Default", "B", "A"}));
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"g::B"});
    EXPECT_EQ(history_descriptions().back(), "Reordered layer B");
    const std::size_t entries = app->history.history().size();
    EXPECT_FALSE(app->bump_group(1));
    EXPECT_EQ(app->history.history().size(), entries);
}

}  // namespace
}  // namespace quorrin
