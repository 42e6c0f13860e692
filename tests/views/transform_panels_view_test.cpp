// The Transform and Node Editor panels in a shown main window: the fields and their messages,
// repeated applies, one panel of each raised with the values it holds, and the summary.
#include <string>

#include <QApplication>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_payloads.h"
#include "app/application_controllers.h"
#include "qt_support/qt_wait.h"
#include "qt_support/side_panel_fixture.h"
#include "views/transform_panels_view.h"

namespace quorrin {
namespace {

// Exercises the two panels through their buttons, fields and keys, and judges the result by the
// document, the history and the recorded prompts. The transform controller opens a panel or raises
// the open one, and opening also switches the current tool, which later decides whether node edits
// are accepted. Panel edits act on the current selection and log history entries, so most tests
// focus a shape first and compare the top entry or the history's length. The node summary exists
// twice, as the label's text and as a string held by the app, and both are checked. A closed panel
// disappears only when Qt's deferred deletion runs, so tests that reopen one flush that queue
// first.
class TransformPanels : public testing::SidePanelTest {
protected:
    TransformController& transform() { return app->_ensure_controllers().transform; }
    // Null when the controller refuses to open a panel, and also if it returned some other widget
    // type, so callers assert the result before using it.
    TransformPanel* transform_panel() {
        return dynamic_cast<TransformPanel*>(transform().activate_transform());
    }
    NodeEditorPanel* node_panel() {
        return dynamic_cast<NodeEditorPanel*>(transform().activate_node_editor());
    }
    // Fills the fields by position: 0 is the horizontal move, 2 and 3 are the width and height
    // scales, where 100 keeps the size.
    void fill(TransformPanel& panel, std::array<const char*, 5> texts) {
        for (std::size_t i = 0; i < texts.size(); ++i) panel.field(i)->set_text_value(texts[i]);
    }
    std::string history_top() { return app->history.history().back().description; }
    std::size_t history_size() { return app->history.history().size(); }
    // Needs a valid index and a shape with at least one point.
    cv::Point2d first_point(ShapeIndex index) {
        return shape_points(app->polygons()[static_cast<std::size_t>(index)].data).front();
    }
};

TEST_F(TransformPanels, ApplyReportsBadFieldsAndEmptySelectionsAndKeepsTheText) {
    add_shape("Default", "P01");
    TransformPanel* panel = transform_panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), "Transform");
    EXPECT_GE(panel->width(), 360);
    EXPECT_GE(panel->height(), 380);
    // Equal minimum and maximum sizes mean that the user can't resize the panel.
    EXPECT_EQ(panel->minimumSize(), panel->maximumSize());
    for (std::size_t i = 0; i < 5; ++i) {
        // The defaults leave a shape as it is: scales of 100 and zero elsewhere.
        EXPECT_EQ(panel->field(i)->text_value(), i == 2 || i == 3 ? "100.0" : "0.0");
    }
    struct Case {
        std::array<const char*, 5> fields;
        const char* kind;
        const char* text;
    };
    // Nothing is selected in any of these cases, yet the first six report their fields, so the
    // fields are checked before the selection. A scale of -0.00000001 counts as zero, and "inf"
    // and "nan" are refused although they can be read as floating-point values.
    const Case cases[] = {
        {{"0", "0", "0", "100", "0"}, "error", "Width and height scale cannot be zero."},
        {{"0", "0", "100", "-0.00000001", "0"}, "error", "Width and height scale cannot be zero."},
        {{"abc", "0", "100", "100", "0"}, "error", "Enter valid numeric values in every field."},
        {{"0", "", "100", "100", "0"}, "error", "Enter valid numeric values in every field."},
        {{"inf", "0", "100", "100", "0"}, "error", "Enter valid numeric values in every field."},
        {{"0", "0", "100", "100", "nan"}, "error", "Enter valid numeric values in every field."},
        // Nothing selected.
        {{"5", "0", "100", "100", "0"}, "info", "Select one or more unlocked shapes first."},
    };
    // Taken before the first attempt and compared after the last, so a single refused apply that
    // changed the shape or logged an entry would show up.
    const Json before = app->polygons()[0].data;
    const std::size_t entries = history_size();
    for (const Case& c : cases) {
        const std::size_t shown = prompts.calls().size();
        fill(*panel, c.fields);
        panel->button("Apply")->click();
        // One new prompt for each refused apply, no more. Counting from the size taken just before
        // keeps the cases independent of each other.
        ASSERT_EQ(prompts.calls().size(), shown + 1) << c.text;
        EXPECT_EQ(prompts.calls().back().kind, c.kind);
        EXPECT_EQ(prompts.calls().back().title, "Transform");
        EXPECT_EQ(prompts.calls().back().text, c.text);
        EXPECT_EQ(panel->field(0)->text_value(), c.fields[0]);  // kept for correction
        EXPECT_EQ(panel->field(4)->text_value(), c.fields[4]);
    }
    EXPECT_EQ(app->polygons()[0].data, before);
    EXPECT_EQ(history_size(), entries);
    // A refused flip shows nothing.
    const std::size_t shown = prompts.calls().size();
    panel->button("Flip Horizontal")->click();
    EXPECT_EQ(prompts.calls().size(), shown);
    EXPECT_EQ(history_size(), entries);
}

TEST_F(TransformPanels, MoveXAppliedTwiceMovesTwiceAndTheReopenedPanelKeepsItsValues) {
    add_shape("Default", "P01");
    app->_ensure_selection_service().focus(0);
    TransformPanel* panel = transform_panel();
    ASSERT_NE(panel, nullptr);
    const std::size_t entries = history_size();
    fill(*panel, {"10", "0.0", "100.0", "100.0", "0.0"});
    panel->button("Apply")->click();
    panel->button("Apply")->click();
    EXPECT_TRUE(prompts.calls().empty());
    // The first point starts at (0, 1), so two moves by 10 take it to (10, 1) and then (20, 1).
    // The fields hold the amount to apply, not a position, and applying doesn't reset them.
    EXPECT_EQ(first_point(0), cv::Point2d(20, 1));
    ASSERT_EQ(history_size(), entries + 2);
    // The old history length is the index of the first new entry, so this line and the next cover
    // both applies.
    EXPECT_EQ(app->history.history()[entries].description, "Numeric transform");
    EXPECT_EQ(history_top(), "Numeric transform");

    // The stepping arrows step real numbers.
    panel->field(0)->stepBy(1);
    EXPECT_EQ(panel->field(0)->text_value(), "11.0");
    EXPECT_EQ(transform_panel(), panel);  // the same window, raised, with its values
    EXPECT_EQ(panel->field(0)->text_value(), "11.0");
    // Closing drops it; the next one starts from the defaults. The tool stays.
    panel->close();
    QApplication::processEvents();
    // Processing events doesn't run deferred deletions here, so they are sent explicitly. Without
    // this the closed panel would still exist and the pointer below would not be null.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(app->_transform_panel);
    EXPECT_EQ(app->current_tool(), "transform");
    TransformPanel* again = transform_panel();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->field(0)->text_value(), "0.0");

    // A read-only document opens nothing.
    app->set_document_read_only(true);
    // A refused panel must also leave the current tool alone, hence the second check.
    EXPECT_EQ(transform().activate_node_editor(), nullptr);
    EXPECT_EQ(app->current_tool(), "transform");
}

TEST_F(TransformPanels, NodeEditorSummaryAndButtons) {
    Json ring = Json::array();
    // Twelve points in a zigzag, with x from 2 to 13 and y switching between 2 and 20. The first
    // is (2, 2), where the nudges below start from.
    for (int k = 0; k < 12; ++k) ring.push_back({2.0 + k, k % 2 == 0 ? 2.0 : 20.0});
    commands().add_shape(ShapeRecord{Json{{"name", "P01"}, {"points", ring}}, nullptr});
    // This shape has no name; the summary falls back to "Shape" for it further down.
    commands().add_shape(ShapeRecord{Json{{"points", Json::array({{30, 2}, {38, 2}, {38, 9}})}}, nullptr});
    EXPECT_FALSE(app->_node_panel_summary);
    // Refreshing with no panel open must be harmless and leave the stored summary unset.
    transform().refresh_node_panel();  // nothing before the first panel
    EXPECT_FALSE(app->_node_panel_summary);

    NodeEditorPanel* panel = node_panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), "Node Editor");
    EXPECT_EQ(panel->size(), QSize(320, 225));
    EXPECT_EQ(panel->summary()->text(), "No shape selected");
    app->_ensure_selection_service().focus(0);
    // Buttons are looked up by their whole text, including the four spaces before the shortcut.
    panel->button("Select All Nodes    Ctrl+A")->click();
    EXPECT_EQ(panel->summary()->text().toStdString(), "P01  •  12 node(s) selected");
    EXPECT_EQ(*app->_node_panel_summary, "P01  •  12 node(s) selected");

    // An arrow button moves the selected nodes by 1: right takes (2, 2) to (3, 2), and up takes it
    // to (3, 1) because y grows downwards.
    panel->button("→")->click();
    EXPECT_EQ(first_point(0), cv::Point2d(3, 2));
    EXPECT_EQ(history_top(), "Nudge nodes");
    panel->button("↑")->click();
    EXPECT_EQ(first_point(0), cv::Point2d(3, 1));
    panel->button("Delete Selected Nodes    Delete")->click();
    // With all twelve nodes selected, deletion still leaves three, the fewest that make a polygon.
    // The selection is empty afterwards.
    EXPECT_EQ(shape_points(app->polygons()[0].data).size(), 3u);
    EXPECT_EQ(panel->summary()->text().toStdString(), "P01  •  0 node(s) selected");

    app->_ensure_controllers().inspector.focus(1);
    ASSERT_TRUE(transform().select_all_nodes());
    EXPECT_EQ(panel->summary()->text().toStdString(), "Shape  •  3 node(s) selected");
    // Under another tool the panel's delete and nudge refuse; select-all still acts.
    app->set_tool("select");
    app->_ensure_selection_service().focus(1);
    panel->button("→")->click();
    // The point stays at (30, 2), as the nudge is ignored while the select tool is active. Raising
    // the panel below must not create a second one.
    EXPECT_EQ(shape_points(app->polygons()[1].data).front(), cv::Point2d(30, 2));
    EXPECT_EQ(node_panel(), panel);  // raised, not built again
}

// Regression: a name over about 18 characters pushed the node count out of the fixed-width panel.
TEST_F(TransformPanels, NodeEditorSummaryShortensALongNameAndKeepsTheCount) {
    // Forty characters, far more than fit beside the count in a panel of fixed width.
    const std::string name = "Inspection bore, left flange, second row";
    Json ring = Json::array({{2, 2}, {20, 2}, {20, 20}, {2, 20}});
    commands().add_shape(ShapeRecord{Json{{"name", name}, {"points", ring}}, nullptr});
    NodeEditorPanel* panel = node_panel();
    ASSERT_NE(panel, nullptr);
    app->_ensure_selection_service().focus(0);
    panel->button("Select All Nodes    Ctrl+A")->click();
    QLabel* summary = panel->summary();
    const QString shown = summary->text();
    // The cut falls in the name, with the ellipsis right before the separator, so the count stays
    // whole. The width check below measures the shortened text with the label's own font.
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8("…  •  4 node(s) selected"))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("Inspection bore")) << shown.toStdString();
    EXPECT_LE(summary->fontMetrics().horizontalAdvance(shown), summary->contentsRect().width());
    // The full text stays the summary of record.
    EXPECT_EQ(*app->_node_panel_summary, name + "  •  4 node(s) selected");
}

// The summary follows the primary shape and the document, not only the node gestures: after a
// layers-tree click or a project load it kept the count of the shape shown before.
TEST_F(TransformPanels, NodeEditorSummaryFollowsTheSelectionAndTheDocument) {
    Json ring = Json::array();
    for (int k = 0; k < 12; ++k) ring.push_back({2.0 + k, k % 2 == 0 ? 2.0 : 20.0});
    commands().add_shape(ShapeRecord{Json{{"name", "P01"}, {"points", ring}}, nullptr});
    add_shape("Default", "P02");
    NodeEditorPanel* panel = node_panel();
    ASSERT_NE(panel, nullptr);
    app->_ensure_selection_service().focus(0);
    panel->button("Select All Nodes    Ctrl+A")->click();
    ASSERT_EQ(panel->summary()->text().toStdString(), "P01  •  12 node(s) selected");

    // Rebuilds the layers tree so that the second shape has a row to click.
    app->update_polygon_listbox();
    click_cell("p::1", 3);
    // The summary is refreshed from idle work, so the scheduler has to run before the label is
    // read. The same goes for the project load below.
    scheduler.run_idle();
    ASSERT_EQ(app->selected_polygon_index(), 1);
    EXPECT_EQ(panel->summary()->text().toStdString(), "P02  •  0 node(s) selected");

    const cv::Mat image(30, 40, CV_8UC3, cv::Scalar(1, 2, 3));
    // The payload holds an empty annotation state, so the loaded project has no shape and the
    // summary must drop the earlier one. The size arguments, 40 by 30, match the picture's columns
    // and rows.
    ASSERT_TRUE(app->_ensure_controllers().project.load_project_payload(
        build_project_payload(AnnotationState(), encode_png_rgb(image), "plain.png", 40, 30, 0)));
    scheduler.run_idle();
    EXPECT_EQ(panel->summary()->text(), "No shape selected");
    EXPECT_EQ(*app->_node_panel_summary, "No shape selected");
}

// The keys the panels' buttons advertise, and the editing keys, pressed right after a click on
// a panel button: they reach the main window's bindings while the panel keeps the keyboard,
// and the panel's own fields keep their typing.
TEST_F(TransformPanels, PanelKeysWorkRightAfterAPanelButton) {
    // Starts each case from a fresh document with one focused shape of six nodes. The logged entry
    // gives undo a state to return to below the edit being tested.
    const auto six_nodes = [this] {
        fresh_document();
        Json ring = Json::array({{2.0, 2.0}, {10.0, 2.0}, {18.0, 2.0}, {18.0, 12.0}, {10.0, 12.0}, {2.0, 12.0}});
        commands().add_shape(ShapeRecord{Json{{"name", "P01"}, {"points", ring}}, nullptr});
        app->history.log_action("Shape added", app->polygons());
        app->_ensure_selection_service().focus(0);
    };
    const auto point_count = [this] { return shape_points(app->polygons()[0].data).size(); };
    const cv::Point2d start(2, 2);
    struct Case {
        const char* name;
        bool node_panel;
        std::function<void()> before;  // after the panel opened, before the click
        const char* button;            // null: the first field takes the click
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<void()> check;
    };
    const char* SELECT_ALL = "Select All Nodes    Ctrl+A";
    // Shared with the check functions, which capture them by reference; the loop sets both anew
    // for each case before the key is pressed.
    std::size_t calls_before = 0;
    std::string top_before;
    const Case cases[] = {
        {"Ctrl+A", true, nullptr, "←", Qt::Key_A, Qt::ControlModifier,
         [&] { EXPECT_EQ(app->node_selection().size(), 6u); }},
        {"Delete", true, nullptr, SELECT_ALL, Qt::Key_Delete, {},
         [&] { EXPECT_EQ(point_count(), 3u); }},
        {"Left", true, nullptr, SELECT_ALL, Qt::Key_Left, {},
         [&] { EXPECT_EQ(first_point(0), start + cv::Point2d(-1, 0)); }},
        {"Right", true, nullptr, SELECT_ALL, Qt::Key_Right, {},
         [&] { EXPECT_EQ(first_point(0), start + cv::Point2d(1, 0)); }},
        {"Up", true, nullptr, SELECT_ALL, Qt::Key_Up, {},
         [&] { EXPECT_EQ(first_point(0), start + cv::Point2d(0, -1)); }},
        {"Shift+Down", true, nullptr, SELECT_ALL, Qt::Key_Down, Qt::ShiftModifier,
         [&] { EXPECT_EQ(first_point(0), start + cv::Point2d(0, 10)); }},
        {"Ctrl+Z", true, [&] { ASSERT_TRUE(transform().select_all_nodes()); }, "→", Qt::Key_Z,
         Qt::ControlModifier,
         [&] {
             // The click on the arrow moved the nodes from (2, 2) to (3, 2), and the key has to
             // bring them back and take the nudge off the top of the history.
             EXPECT_EQ(first_point(0), start);
             EXPECT_NE(history_top(), "Nudge nodes");
         }},
        {"Ctrl+Y", true,
         [&] {
             // Builds a redoable step: nudge, then undo. The click that follows only selects nodes
             // and must not discard it, so that the key can take the point to (3, 2).
             ASSERT_TRUE(transform().select_all_nodes());
             ASSERT_TRUE(transform().nudge_nodes(1, 0));
             ASSERT_TRUE(app->undo_last_polygon());
         },
         SELECT_ALL, Qt::Key_Y, Qt::ControlModifier,
         [&] { EXPECT_EQ(first_point(0), start + cv::Point2d(1, 0)); }},
        {"Ctrl+S", true, [&] { prompts.script(std::optional<std::filesystem::path>()); }, SELECT_ALL,
         Qt::Key_S, Qt::ControlModifier,
         [&] {
             // The scripted answer is an empty path, a cancelled dialog. That the question was
             // asked once is enough to show that the key reached the save command.
             ASSERT_EQ(prompts.calls().size(), calls_before + 1);
             EXPECT_EQ(prompts.calls().back().title, "Save Project As");
         }},
        {"Transform Ctrl+Z", false, nullptr, "Flip Horizontal", Qt::Key_Z, Qt::ControlModifier,
         [&] {
             // The click flips the shape and logs an entry; undoing it restores both the point and
             // the entry that was on top before the click.
             EXPECT_EQ(first_point(0), start);
             EXPECT_EQ(history_top(), top_before);
         }},
        // A field keeps its own keys: the document neither moves nor undoes.
        {"Transform field Ctrl+Z", false, [&] { ASSERT_TRUE(app->flip_selected_horizontal()); },
         nullptr, Qt::Key_Z, Qt::ControlModifier,
         [&] { EXPECT_EQ(history_top(), top_before); }},
        {"Transform field Left", false,
         [&] {
             // Opening the Transform panel chose another tool. Switching back and selecting the
             // nodes means that the arrow key would move the shape if it got past the field.
             app->set_tool("node_editor");
             ASSERT_TRUE(transform().select_all_nodes());
         },
         nullptr, Qt::Key_Left, {}, [&] { EXPECT_EQ(first_point(0), start); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        six_nodes();
        calls_before = prompts.calls().size();
        // Opening the panel also activates its tool, which the node keys depend on. The cast gives
        // both branches the same pointer type.
        QWidget* panel = c.node_panel ? static_cast<QWidget*>(node_panel()) : transform_panel();
        ASSERT_NE(panel, nullptr);
        if (c.before) c.before();
        // Read after the preparation but before the click. In the flip button's case the click's
        // own entry lies above it, while in the field's undo case it is the flip itself, which
        // must stay on top.
        top_before = history_top();
        panel->activateWindow();
        // Keyboard focus is only given within an active window, so the click has to wait for the
        // activation.
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
        QWidget* clicked = nullptr;
        if (c.button) {
            clicked = c.node_panel ? dynamic_cast<NodeEditorPanel*>(panel)->button(QString::fromUtf8(c.button))
                                   : dynamic_cast<TransformPanel*>(panel)->button(c.button);
        } else {
            clicked = dynamic_cast<TransformPanel*>(panel)->field(0);
        }
        ASSERT_NE(clicked, nullptr);
        // Through the window, as the window system hands the click over: it takes the focus.
        QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {},
                          clicked->mapTo(panel, clicked->rect().center()));
        // Proves that the key starts from the clicked control; with the focus elsewhere the case
        // could pass without testing the panel.
        ASSERT_EQ(QApplication::focusWidget(), clicked);
        QTest::keyClick(panel->windowHandle(), c.key, c.modifiers);
        // A key such as Delete must act on nodes and never remove the shape, and the checks below
        // read polygon 0.
        ASSERT_EQ(app->polygons().size(), 1u);
        c.check();
        panel->close();
        // Destroys the closed panel, so that the next case opens a new one with default fields and
        // not the old one.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

class LargeScreenTransformPanels : public TransformPanels {
protected:
    void SetUp() override {
        // Placement depends on the screen's size, so these tests run only with the configured
        // platform. An unset variable reads as empty and skips them too.
        if (!qgetenv("QT_QPA_PLATFORM").contains("configfile=")) {
            GTEST_SKIP() << "needs the screen of qt_support/large_screen.json (run through ctest)";
        }
    }
    // The visible canvas area in global coordinates, to compare with the panels' frames.
    QRect canvas_on_screen() {
        const QWidget* viewport = app->canvas_view()->viewport();
        return QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
    }
    // Closes whichever panels are open and confirms that both are gone. A surviving one would be
    // raised by the next request instead of being placed afresh.
    void close_panels() {
        for (QWidget* panel : {app->_transform_panel.data(), app->_node_panel.data()}) {
            if (panel) panel->close();
        }
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(app->_transform_panel || app->_node_panel);
    }
};

// The panels open beside the main window where the screen has room, else inside the canvas's
// top-right corner, the Node Editor's under the Transform panel; never off the screen.
TEST_F(LargeScreenTransformPanels, PanelsOpenBesideTheMainWindowOrOverItsCanvas) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    root->showNormal();
    root->resize(900, 600);
    root->move(screen.topLeft() + QPoint(20, 20));
    // The window system may apply the move later, so the test waits until the position is reported
    // before it opens a panel beside the window.
    ASSERT_TRUE(testing::process_events_until([&] { return root->pos() == screen.topLeft() + QPoint(20, 20); }));
    QWidget* transform_window = transform_panel();
    ASSERT_NE(transform_window, nullptr);
    // The frame geometry includes the title bar and borders, so these checks cover the whole
    // window and not just its contents.
    const QRect beside = transform_window->frameGeometry();
    EXPECT_GT(beside.left(), root->frameGeometry().right());
    EXPECT_TRUE(screen.contains(beside));
    close_panels();

    // A maximised window leaves no room beside it, which forces the placement over the canvas.
    root->showMaximized();
    ASSERT_TRUE(testing::process_events_until([&] { return root->isMaximized(); }));
    QApplication::processEvents();
    // Measured after the events are handled, so that the canvas already has its maximised size.
    const QRect canvas = canvas_on_screen();
    const QRect over = transform_panel()->frameGeometry();
    // Opened second, with the Transform panel still showing, since its place is worked out below
    // that panel.
    const QRect nodes = node_panel()->frameGeometry();
    for (const QRect& frame : {over, nodes}) {
        EXPECT_TRUE(screen.contains(frame));
        EXPECT_LE(frame.right(), canvas.right());
        EXPECT_GE(frame.top(), canvas.top());
        // Beyond the canvas's centre, so the panels lie wholly in its right half.
        EXPECT_GT(frame.left(), canvas.center().x());
    }
    EXPECT_GT(nodes.top(), over.bottom());
}

}  // namespace
}  // namespace quorrin
