// Gesture undo and redo through the journal, step back and cancel of unfinished input, and the
// keys and Edit menu entries that reach them.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/occupancy.h"
#include "app/application_controllers.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/test_app.h"
#include "qt_support/window_app.h"
#include "views/history_viewer.h"
#include "ui_components/key_router.h"
#include "ports/menu_labels.h"

namespace quorrin {
namespace {

using ::testing::Contains;
using testing::EventRecorder;
using testing::FakeCanvasSurface;
using testing::TestApp;

Json calibration(double ratio, const char* unit) {
    return {{"points", Json::array()}, {"ratio", ratio}, {"unit", unit}};
}

bool same_image(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

class GestureHistory : public ::testing::Test {
protected:
    GestureHistory() { app.canvas = std::make_unique<FakeCanvasSurface>(); }

    DocumentCommandService& commands() { return app._ensure_document_commands(); }

    // What a load does: the image in place, a fresh journal and its baseline with the image.
    void load(const cv::Mat& rgb, bool with_document = true) {
        app.set_working_image(rgb.clone());
        app.history = with_document
                          ? HistoryManager(100, [this] { return app._history_document_state(); })
                          : HistoryManager(100);
        record("Loaded image", true);
        app.set_unsaved_changes(false);
    }
    void record(const std::string& description, bool with_image = false) {
        if (with_image) {
            app.history.log_action(description, app.polygons(),
                                   std::make_shared<const cv::Mat>(app.cv_image_raw.clone()),
                                   app.measurement_calibration());
        } else {
            app.history.log_action(description, app.polygons());
        }
    }
    // A 6 x 6 square drawn as the polygon tool would, without recording it.
    void add_square(double x, double y, bool with_pixels = true) {
        ShapeRecord shape{
            Json{{"points", {{x, y}, {x + 6, y}, {x + 6, y + 6}, {x, y + 6}}}, {"name", "S"}},
            nullptr};
        if (with_pixels) app._refresh_polygon_pixels(shape);
        commands().add_shape(std::move(shape), true, std::nullopt, true);
        app.rebuild_used_mask();
        ++app.color_index;
    }
    EventResult press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const KeyRouter router(nullptr, app.key_bindings());
        const KeyBinding* binding = router.match(key, modifiers, false, false);
        EXPECT_NE(binding, nullptr) << key;
        if (!binding) return EventResult::pass;
        PointerEvent event;
        if (modifiers & Qt::ControlModifier) event.state = CONTROL_MASK;
        return binding->handler(event);
    }
    bool occupied(int x, int y) const { return app.used_mask.mask().at<std::uint8_t>(y, x) == 255; }
    // Each live shape carries the pixel list of its geometry on the current image.
    void expect_current_pixel_lists() {
        for (const ShapeRecord& shape : app.polygons()) {
            ASSERT_NE(shape.pixels, nullptr);
            EXPECT_EQ(*shape.pixels, polygon_pixels(shape.data, app.image_size()));
        }
    }

    TestApp fixture;
    OstrealApp& app = fixture.app;
    const cv::Mat image_a{30, 40, CV_8UC3, cv::Scalar(10, 20, 30)};
};

TEST_F(GestureHistory, AJournalWithOnlyItsBaselineGivesNothingAndChangesNothing) {
    load(image_a);
    add_square(2, 2);  // unrecorded, so nothing may take it away
    const std::uint64_t generation = app.image_generation;
    app.set_unsaved_changes(false);
    EventRecorder recorder(app._ensure_event_bus());
    EXPECT_FALSE(app.undo_last_polygon());
    EXPECT_FALSE(app.redo_polygon());
    EXPECT_EQ(press(Qt::Key_Z, Qt::ControlModifier), EventResult::pass);
    EXPECT_EQ(app.polygons().size(), 1u);
    EXPECT_FALSE(app.unsaved_changes());
    EXPECT_EQ(app.image_generation, generation);
    EXPECT_TRUE(recorder.events().empty());
}

TEST_F(GestureHistory, RefusedWithoutAnImageOrOnAReadOnlyDocumentAndTheKeyIsClaimed) {
    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "read-only" : "no image");
        TestApp other;
        OstrealApp& a = other.app;
        if (read_only) {
            a.set_working_image(image_a.clone());
            a.set_document_read_only(true);
        }
        a.history.log_action("Edited", a.polygons());
        a.history.log_action("Edited again", a.polygons());
        a.history.undo();  // so that redo has something it must not bring back
        EXPECT_FALSE(a.undo_last_polygon());
        EXPECT_FALSE(a.redo_polygon());
        EXPECT_EQ(a.undo_last_polygon(PointerEvent{}), EventResult::claim);
        EXPECT_EQ(a.redo_polygon(PointerEvent{}), EventResult::claim);
        EXPECT_EQ(a.history.history().size(), 2u);
        EXPECT_EQ(a.history.redo_entries().size(), 1u);
    }
}

TEST_F(GestureHistory, UndoPutsBackTheDocumentBeforeTheGestureAndRedoTheOneAfter) {
    load(image_a);
    commands().set_label_classes(Json::array({{{"name", "A"}}}), 0);
    add_square(2, 2, false);  // recorded without a pixel list: undo computes it
    record("Added polygon");
    // The gesture: a new class made active, a new calibration and a second polygon.
    commands().add_label_class({{"name", "B"}}, true, true);
    commands().set_calibration(calibration(2.0, "mm"), true);
    add_square(20, 10);
    record("Added polygon");
    app.set_current_points({{1, 1}, {3, 1}});
    app.set_unsaved_changes(false);

    EventRecorder recorder(app._ensure_event_bus());
    EXPECT_EQ(press(Qt::Key_Z, Qt::ControlModifier), EventResult::pass);
    ASSERT_EQ(app.polygons().size(), 1u);
    EXPECT_EQ(app.polygons()[0].data["points"][0], Json({2, 2}));
    ASSERT_EQ(app.label_classes().size(), 1u);
    EXPECT_EQ(app.label_classes()[0]["name"], "A");
    EXPECT_EQ(app.active_class_index(), 0);
    EXPECT_EQ(app.measurement_calibration()["ratio"], 1.0);
    EXPECT_TRUE(app.unsaved_changes());
    EXPECT_EQ(app.color_index, 1);
    EXPECT_TRUE(occupied(4, 4));
    EXPECT_FALSE(occupied(23, 13));  // the freed pixels can be drawn on again
    expect_current_pixel_lists();
    EXPECT_EQ(app.current_points(), (PointList{{1, 1}, {3, 1}}));  // unfinished input stays
    EXPECT_THAT(recorder.names(), Contains("document.replaced"));
    EXPECT_THAT(recorder.names(), Contains("document.changed"));

    EXPECT_EQ(press(Qt::Key_Y, Qt::ControlModifier), EventResult::pass);
    ASSERT_EQ(app.polygons().size(), 2u);
    EXPECT_EQ(app.label_classes().size(), 2u);
    EXPECT_EQ(app.active_class_index(), 1);
    EXPECT_EQ(app.measurement_calibration()["unit"], "mm");
    EXPECT_EQ(app.color_index, 2);
    EXPECT_TRUE(occupied(23, 13));
    expect_current_pixel_lists();

    // A new gesture after an undo drops the undone branch.
    EXPECT_TRUE(app.undo_last_polygon());
    add_square(30, 20);
    record("Added polygon");
    EXPECT_FALSE(app.redo_polygon());
    EXPECT_EQ(app.polygons().size(), 2u);
}

// Undo of a vertex drag brings back exactly the old vertex, and every other shape's geometry
// as it was, pixel list included (not rasterised again); redo brings the moved vertex back.
TEST_F(GestureHistory, UndoOfAVertexDragRestoresThatShapeAndLeavesTheOthersAlone) {
    load(image_a);
    for (int k = 0; k < 4; ++k) add_square(2 + 8 * k, 2 + 5 * k);
    record("Added polygons");
    const std::vector<ShapeRecord> before = app.polygons();
    commands().update_shape(2, nullptr, [](ShapeRecord& shape) {
        shape.data["points"][1] = Json({25.5, 13.0});
        shape.pixels = nullptr;
    }, true);
    app._refresh_polygon_pixels(app.edit_polygon(2));
    record("Moved vertex");
    const std::vector<ShapeRecord> after = app.polygons();

    ASSERT_TRUE(app.undo_last_polygon());
    ASSERT_EQ(app.polygons().size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(app.polygons()[i].data["points"].dump(), before[i].data["points"].dump());
        if (i != 2) EXPECT_EQ(app.polygons()[i].pixels, before[i].pixels);
    }
    expect_current_pixel_lists();
    ASSERT_TRUE(app.redo_polygon());
    EXPECT_EQ(app.polygons()[2].data["points"][1], Json({25.5, 13.0}));
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(app.polygons()[i].data["points"].dump(), after[i].data["points"].dump()) << i;
    }
    expect_current_pixel_lists();
}

// Undo and redo restore in place, keeping the live records that still hold their stored shape.
// After every step of a chain of gestures undone and redone, the document must be the one a
// restore from copies of the entry gives (data and stamps), with current pixel lists and the
// occupancy a rebuild gives, and the journal must be as it was.
TEST_F(GestureHistory, EveryUndoAndRedoGivesTheDocumentOfARestoreFromCopies) {
    load(image_a);
    for (int k = 0; k < 4; ++k) add_square(2 + 8 * k, 2 + 5 * k);
    record("Added polygons");
    struct Gesture {
        const char* name;
        std::function<void()> edit;
    };
    const Gesture gestures[] = {
        {"vertex moved", [&] {
             commands().update_shape(1, nullptr, [](ShapeRecord& shape) {
                 shape.data["points"][2] = Json({17, 13});
                 shape.pixels = nullptr;
             }, true);
         }},
        {"first removed", [&] { commands().remove_shapes({0}, true); }},
        {"one added", [&] { add_square(30, 1); }},
        {"two swapped", [&] { commands().move_shape(0, 2, std::nullopt, true); }},
        {"renamed", [&] { commands().update_shape(2, Json{{"name", "Renamed"}}, {}, true); }},
    };
    for (const Gesture& gesture : gestures) {
        gesture.edit();
        for (ShapeRecord& shape : app._ensure_document_service().shapes) {
            if (!shape.pixels) app._refresh_polygon_pixels(shape);
        }
        app.rebuild_used_mask();
        record(gesture.name);
    }
    const std::vector<std::string> log = app.history.get_log_strings();
    const auto expect_entry = [&](std::size_t index) {
        SCOPED_TRACE(log[index]);
        std::optional<HistoryState> state = app.history.state_at(static_cast<long long>(index));
        ASSERT_TRUE(state && state->document_snapshot);
        DocumentService reference;
        reference.replace(state->document_snapshot->to_replacement(state->shared_snapshot, true));
        const std::vector<ShapeRecord>& live = app.polygons();
        ASSERT_EQ(live.size(), reference.shapes.size());
        for (std::size_t i = 0; i < live.size(); ++i) {
            EXPECT_TRUE(identical_json(live[i].data, reference.shapes[i].data)) << i;
            EXPECT_EQ(live[i].revision, reference.shapes[i].revision) << i;
        }
        expect_current_pixel_lists();
        EXPECT_EQ(cv::norm(app.used_mask.mask(), build_used_mask(live, *app.image_size()),
                           cv::NORM_INF), 0);
    };
    for (std::size_t index = log.size() - 1; index-- > 0;) {
        ASSERT_TRUE(app.undo_last_polygon());
        expect_entry(index);
    }
    for (std::size_t index = 1; index < log.size(); ++index) {
        ASSERT_TRUE(app.redo_polygon());
        expect_entry(index);
    }
    EXPECT_EQ(app.history.get_log_strings(), log);
}

TEST_F(GestureHistory, UndoBringsBackTheImageOfTheNearestEntryThatCarriesOne) {
    load(image_a);
    add_square(2, 2);
    record("Added polygon");
    // A perspective warp: every shape removed, a new image of another size, the calibration
    // reset, all in one entry.
    const cv::Mat image_b(20, 25, CV_8UC3, cv::Scalar(200, 100, 50));
    commands().set_shapes({}, std::nullopt, true);
    app.set_working_image(image_b.clone());
    commands().set_calibration(calibration(1.0, "px"), true);
    app.rebuild_used_mask();
    record("Applied Perspective Warp", true);
    add_square(10, 10);
    record("Added polygon");

    const std::uint64_t generation = app.image_generation;
    EXPECT_TRUE(app.undo_last_polygon());  // the step after the warp: still the warped image
    EXPECT_TRUE(same_image(app.cv_image, image_b));
    EXPECT_TRUE(app.polygons().empty());
    EXPECT_GT(app.image_generation, generation);

    EXPECT_TRUE(app.undo_last_polygon());  // the warp itself
    EXPECT_TRUE(same_image(app.cv_image, image_a));
    EXPECT_TRUE(same_image(app.cv_image_raw, image_a));
    EXPECT_TRUE(same_image(app.image, image_a));
    ASSERT_EQ(app.polygons().size(), 1u);
    EXPECT_EQ(app.used_mask.mask().size(), image_a.size());
    EXPECT_TRUE(occupied(4, 4));
    expect_current_pixel_lists();

    // The application's images are its own: changing them does not reach the journal.
    app.cv_image.setTo(cv::Scalar(0, 0, 0));
    app.cv_image_raw.setTo(cv::Scalar(0, 0, 0));
    EXPECT_TRUE(app.redo_polygon());
    EXPECT_TRUE(same_image(app.cv_image, image_b));
    EXPECT_TRUE(app.undo_last_polygon());
    EXPECT_TRUE(same_image(app.cv_image, image_a));
}

// Undo set the entry's image again even when it was the image shown: the image then counted
// as new, and every cache built on it (the fills composited over the whole image, the shown
// tile) was thrown away and built again.
TEST_F(GestureHistory, UndoKeepsTheShownImageWhenItIsTheOneTheEntryRecorded) {
    app.set_working_image(image_a.clone());
    app.history = HistoryManager(100, [this] { return app._history_document_state(); });
    // As a load records it: the shown image itself, shared.
    app.history.log_action("Loaded image", app.polygons(),
                           std::make_shared<const cv::Mat>(app.cv_image_raw),
                           app.measurement_calibration());
    add_square(2, 2);
    record("Added polygon");
    const std::uint64_t generation = app.image_generation;
    const uchar* pixels = app.cv_image.data;

    EXPECT_TRUE(app.undo_last_polygon());
    EXPECT_TRUE(app.polygons().empty());
    EXPECT_FALSE(occupied(4, 4));
    EXPECT_TRUE(app.redo_polygon());
    EXPECT_EQ(app.polygons().size(), 1u);
    EXPECT_EQ(app.image_generation, generation);
    EXPECT_EQ(app.cv_image.data, pixels);

    // Under a preview adjustment the recorded image is shown again.
    app.set_display_image(cv::Mat(image_a.size(), CV_8UC3, cv::Scalar(0, 0, 0)));
    EXPECT_TRUE(app.undo_last_polygon());
    EXPECT_GT(app.image_generation, generation + 1);
    EXPECT_TRUE(same_image(app.image, image_a));
}

TEST_F(GestureHistory, InAWorkspaceTheClassCatalogueFollowsTheRestoredDocument) {
    load(image_a);
    commands().set_label_classes(Json::array({{{"name", "A"}}, {{"name", "B"}}}), 1);
    record("Edited classes");
    commands().add_label_class({{"name", "C"}}, true, true);
    record("Added class");
    app.set_workspace_data(Json::object());

    EXPECT_TRUE(app.undo_last_polygon());
    const Json& manifest = *app.workspace_data();
    EXPECT_EQ(manifest["label_classes"], app.label_classes());
    EXPECT_EQ(manifest["label_classes"].size(), 2u);
    EXPECT_EQ(manifest["active_class_index"], 1);
}

TEST_F(GestureHistory, WithoutADocumentSnapshotTheShapesAndTheRecordedCalibrationReturn) {
    load(image_a, false);
    commands().set_calibration(calibration(4.0, "cm"), true);
    add_square(2, 2);
    record("Added polygon");

    EXPECT_TRUE(app.undo_last_polygon());
    EXPECT_TRUE(app.polygons().empty());
    EXPECT_EQ(app.measurement_calibration()["unit"], "px");  // the baseline's calibration
    EXPECT_FALSE(occupied(4, 4));
    EXPECT_TRUE(app.redo_polygon());
    ASSERT_EQ(app.polygons().size(), 1u);
    expect_current_pixel_lists();
    // Only an entry with an image carries a calibration: the baseline's still applies.
    EXPECT_EQ(app.measurement_calibration()["unit"], "px");
}

TEST_F(GestureHistory, StepBackRemovesTheLastPieceOfUnfinishedInput) {
    load(image_a);
    const PointList run_1 = {{0, 0}, {5, 0}};
    const PointList run_2 = {{5, 0}, {5, 5}, {0, 5}};
    struct Case {
        const char* what;
        const char* tool;
        PointList points;
        PointList corners;
        std::vector<PointList> runs;
        PointList expected_points;
        PointList expected_corners;
        std::vector<PointList> expected_runs;
        std::optional<cv::Point2d> expected_start;
        std::optional<cv::Point2d> expected_end;
    };
    const Case cases[] = {
        {"three polygon points", "polygon", {{1, 1}, {2, 2}, {3, 3}}, {}, {},
         {{1, 1}, {2, 2}}, {}, {}, std::nullopt, std::nullopt},
        {"three perspective corners before any point", "perspective", {{9, 9}},
         {{1, 1}, {2, 1}, {2, 2}}, {}, {{9, 9}}, {{1, 1}, {2, 1}}, {}, std::nullopt, std::nullopt},
        {"corners count only under the perspective tool", "polygon", {{9, 9}}, {{1, 1}}, {},
         {}, {{1, 1}}, {}, std::nullopt, std::nullopt},
        {"control points before contour runs", "bspline", {{7, 7}}, {}, {run_1},
         {}, {}, {run_1}, cv::Point2d(0, 0), cv::Point2d(5, 0)},
        {"a contour of two runs keeps the first", "polygon", {}, {}, {run_1, run_2},
         {}, {}, {run_1}, cv::Point2d(0, 0), cv::Point2d(5, 0)},
        {"a contour of one run ends", "three_point_curve", {}, {}, {run_1},
         {}, {}, {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.set_current_tool(c.tool);
        app.set_current_points(c.points);
        app.set_perspective_pts(c.corners);
        app.set_contour_segments(c.runs);
        app.set_contour_start(c.runs.empty() ? std::nullopt
                                             : std::optional(c.runs.front().front()));
        app.set_contour_end(c.runs.empty() ? std::nullopt : std::optional(c.runs.back().back()));
        EXPECT_EQ(press(Qt::Key_Backspace), EventResult::pass);
        EXPECT_EQ(app.current_points(), c.expected_points);
        EXPECT_EQ(app.perspective_pts(), c.expected_corners);
        EXPECT_EQ(app.contour_segments(), c.expected_runs);
        EXPECT_EQ(app.contour_start(), c.expected_start);
        EXPECT_EQ(app.contour_end(), c.expected_end);
    }

    // Angle points and a freehand stroke are not stepped back; nothing is ever recorded.
    app.set_current_points({});
    app.set_perspective_pts({});
    app.set_contour_segments({});
    app.set_angle_pts({{1, 1}, {4, 4}});
    app.set_freehand_points({{0, 0}, {1, 1}});
    app.set_drawing_freehand(true);
    app.step_back_polygon_point();
    EXPECT_EQ(app.angle_pts().size(), 2u);
    EXPECT_EQ(app.freehand_points().size(), 2u);
    EXPECT_EQ(app.history.history().size(), 1u);
}

TEST_F(GestureHistory, EscapeDropsUnfinishedInputAndSelectionButKeepsTheTool) {
    load(image_a);
    add_square(2, 2);
    add_square(20, 2);
    app.set_current_tool("bspline");
    app.set_current_points({{1, 1}});
    app.set_contour_segments(std::vector<PointList>{PointList{{0, 0}, {5, 0}}});
    app.set_contour_start(cv::Point2d(0, 0));
    app.set_freehand_points({{3, 3}});
    app.set_selected_polygon_index(1);
    app.set_boolean_selection({0, 1});

    EXPECT_EQ(press(Qt::Key_Escape), EventResult::pass);
    EXPECT_EQ(app.current_tool(), "bspline");
    EXPECT_TRUE(app.current_points().empty());
    EXPECT_TRUE(app.contour_segments().empty());
    EXPECT_EQ(app.contour_start(), std::nullopt);
    EXPECT_TRUE(app.freehand_points().empty());
    EXPECT_EQ(app.selected_polygon_index(), std::nullopt);
    EXPECT_TRUE(app.boolean_selection().empty());
    EXPECT_EQ(app.polygons().size(), 2u);
    EXPECT_EQ(app.history.history().size(), 1u);
}

TEST_F(GestureHistory, TheEditMenuEntriesCallTheSameOperations) {
    load(image_a);
    add_square(2, 2);
    record("Added polygon");
    app.create_menu();
    app._apply_document_access_mode();  // an editable document enables the Edit menu
    MenuRegistry& menus = app.menu_registry();
    for (std::string_view label :
         {menu_labels::STEP_BACK, menu_labels::REDO, menu_labels::UNDO}) {
        EXPECT_TRUE(menus.entry_enabled(MenuId::Edit, label)) << label;
    }

    menus.action(MenuId::Edit, menu_labels::UNDO)->trigger();
    EXPECT_TRUE(app.polygons().empty());
    menus.action(MenuId::Edit, menu_labels::REDO)->trigger();
    EXPECT_EQ(app.polygons().size(), 1u);
    app.set_current_points({{1, 1}, {2, 2}});
    menus.action(MenuId::Edit, menu_labels::STEP_BACK)->trigger();
    EXPECT_EQ(app.current_points(), (PointList{{1, 1}}));

    app.set_document_read_only(true);
    app._apply_document_access_mode();
    EXPECT_FALSE(menus.entry_enabled(MenuId::Edit, menu_labels::UNDO));
}

// Undo, redo and a History Viewer revert put back the active class the entry recorded; the
// Classes list kept highlighting the class picked since, so the next shape took the other one.
class GestureHistoryWindow : public testing::WindowAppTest {
protected:
    GestureHistoryWindow() {
        app->_ensure_document_commands().set_label_classes(
            Json::array({{{"name", "Plate"}}, {{"name", "Disc"}}}), 0);
        app->refresh_classes_list();
        app->history.log_action("Added classes", app->polygons());
        // The Classes tab in front, as the user clicks it.
        for (QWidget* w = classes(); w; w = w->parentWidget()) {
            if (auto* tabs = qobject_cast<QTabWidget*>(w)) tabs->setCurrentWidget(classes()->parentWidget());
        }
        QApplication::processEvents();
    }
    QTreeWidget* classes() { return root->findChild<QTreeWidget*>("classes_tree"); }
    QComboBox* inspector_class() { return root->findChild<QComboBox*>("inspector_class_combo"); }
    void click_class_row(int row) {
        QTreeWidget* tree = classes();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(tree->topLevelItem(row)).center());
    }
    // The row identifiers the Classes list shows selected.
    std::vector<std::string> selected_class_rows() {
        std::vector<std::string> rows;
        for (QTreeWidgetItem* row : classes()->selectedItems()) {
            rows.push_back(row->data(0, Qt::UserRole).toString().toStdString());
        }
        return rows;
    }
    // What the user sees once the key's event has been handled and the idle refresh has run.
    void press_and_settle(Qt::Key k) {
        key(k);
        scheduler.run_idle();
        QApplication::processEvents();
    }
};

TEST_F(GestureHistoryWindow, TheClassesListAndTheInspectorShowTheRestoredActiveClass) {
    click_class_row(1);
    ASSERT_EQ(app->active_class_index(), 1);
    drag_rectangle(10, 10, 30, 30);
    ASSERT_EQ(app->polygons().size(), 1u);
    ASSERT_EQ(shape_class_id(app->polygons()[0].data), 1);

    press_and_settle(Qt::Key_Z);
    EXPECT_TRUE(app->polygons().empty());
    EXPECT_EQ(app->active_class_index(), 0);
    EXPECT_EQ(selected_class_rows(), std::vector<std::string>{"0"});

    press_and_settle(Qt::Key_Y);
    ASSERT_EQ(app->polygons().size(), 1u);
    EXPECT_EQ(app->active_class_index(), 1);
    EXPECT_EQ(selected_class_rows(), std::vector<std::string>{"1"});

    // The next shape takes the class the list shows.
    press_and_settle(Qt::Key_Z);
    drag_rectangle(50, 10, 70, 30);
    ASSERT_EQ(app->polygons().size(), 1u);
    EXPECT_EQ(shape_class_id(app->polygons()[0].data), 0);

    // A shape reassigned in the inspector: undo shows its restored class there too.
    ASSERT_TRUE(app->_ensure_controllers().inspector.focus(0));
    const int disc = inspector_class()->findText("Disc");
    ASSERT_GE(disc, 0);
    inspector_class()->setCurrentIndex(disc);
    Q_EMIT inspector_class()->activated(disc);
    ASSERT_EQ(shape_class_id(app->polygons()[0].data), 1);
    press_and_settle(Qt::Key_Z);
    EXPECT_EQ(shape_class_id(app->polygons()[0].data), 0);
    EXPECT_EQ(inspector_class()->currentText(), "Plate");

    // Reverting in the History Viewer to the entry before any shape, with "Disc" picked now.
    click_class_row(1);
    ASSERT_EQ(app->active_class_index(), 1);
    ASSERT_TRUE(choose(MenuId::Edit, menu_labels::HISTORY_VIEWER));
    auto* viewer = dynamic_cast<HistoryViewerWindow*>(app->history_window.data());
    ASSERT_NE(viewer, nullptr);
    app->history_tree->topLevelItem(1)->setSelected(true);
    QTest::mouseClick(viewer->revert_button(), Qt::LeftButton);
    scheduler.run_idle();
    QApplication::processEvents();
    EXPECT_TRUE(app->polygons().empty());
    EXPECT_EQ(app->active_class_index(), 0);
    EXPECT_EQ(selected_class_rows(), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace quorrin
