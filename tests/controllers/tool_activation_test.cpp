// Tool activation, cancelling, pointer routing and the idle-time canvas refresh.
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "annotation_core/document/tool_state_service.h"
#include "app/application_controllers.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/test_app.h"

namespace quorrin {
namespace {

using testing::EventRecorder;
using testing::FakeCanvasSurface;
using testing::TestApp;

// The square is 4 units wide with its left edge at x and y running from 0 to 4, so tool_square(0)
// covers x 0 to 4 and tool_square(10) covers x 10 to 14. The two shapes of the fixture therefore
// have a gap between them.
ShapeRecord tool_square(double x) {
    return ShapeRecord{Json{{"points", Json::array({{x, 0}, {x + 4, 0}, {x + 4, 4}, {x, 4}})}},
                       nullptr};
}

// Puts a fake canvas and two square shapes into a test application, but no image. Tests that need
// tools to respond call load_image first, and the first test depends on its absence.
class ToolActivation : public ::testing::Test {
protected:
    ToolActivation() {
        app.canvas = std::make_unique<FakeCanvasSurface>();
        app.set_polygons({tool_square(0), tool_square(10)});
    }
    // cv::Mat takes rows before columns, so this black picture is 40 wide and 30 high.
    void load_image() {
        app.cv_image = cv::Mat(30, 40, CV_8UC3, cv::Scalar(0, 0, 0));
        app.image = app.cv_image;
    }
    // The cast holds only while app.canvas is the FakeCanvasSurface installed by the constructor.
    // A test that puts another kind of surface there must not use this helper.
    FakeCanvasSurface& canvas() { return static_cast<FakeCanvasSurface&>(*app.canvas); }

    // Members are initialised in declaration order, and app and tool are references reached
    // through fixture, so it has to stay first. They are bound before the constructor body
    // installs the canvas and the shapes.
    TestApp fixture;
    OstrealApp& app = fixture.app;
    ToolController& tool = app._ensure_controllers().tool;
};

TEST_F(ToolActivation, WithoutAnImageNothingChanges) {
    app.set_selected_polygon_index(1);
    // Recording starts after the selection is set, so anything published by that setup cannot
    // disturb the expected empty list.
    EventRecorder recorder(app._ensure_event_bus());
    // activate returns the tool that was current before the call. A refusal therefore cannot be
    // told from the return value alone, which is why current_tool is checked as well.
    EXPECT_EQ(tool.activate("pan"), "polygon");
    EXPECT_EQ(app.current_tool(), "polygon");
    EXPECT_EQ(app.selected_polygon_index(), 1);
    EXPECT_EQ(canvas().cursor(), "");
    EXPECT_TRUE(recorder.events().empty());
}

TEST_F(ToolActivation, ReadOnlyDocumentsAllowOnlyPanAndSelect) {
    load_image();
    app.set_document_read_only(true);
    EXPECT_EQ(tool.activate("polygon"), "polygon");
    EXPECT_EQ(tool.activate("circle"), "polygon");
    EXPECT_EQ(app.current_tool(), "polygon");
    // Two refused tools give two warnings, one per attempt, and the tool stays on polygon.
    ASSERT_EQ(fixture.prompts.calls().size(), 2u);
    EXPECT_EQ(fixture.prompts.calls()[0].kind, "warning");
    EXPECT_EQ(fixture.prompts.calls()[0].title, "Read-Only Document");
    EXPECT_EQ(fixture.prompts.calls()[0].text,
              "Editing tools are disabled because this file contains unsupported fields.");
    EXPECT_EQ(tool.activate("pan"), "polygon");
    // The result lags one step behind: choosing select returns pan, the tool it replaces, while
    // current_tool already says select. The prompt count still being 2 shows that the permitted
    // tools raise no warning.
    EXPECT_EQ(tool.activate("select"), "pan");
    EXPECT_EQ(app.current_tool(), "select");
    EXPECT_EQ(fixture.prompts.calls().size(), 2u);
}

TEST_F(ToolActivation, CursorsAndSelectionFollowTheTool) {
    load_image();
    struct Case {
        const char* tool;
        const char* cursor;
        // Tells whether the primary shape stays selected. The boolean selection is emptied in
        // either case.
        bool keeps_selection;
    };
    const Case cases[] = {
        {"pan", "fleur", false},          {"magic_wand", "crosshair", false},
        {"rectangle", "crosshair", false}, {"circle", "arrow", false},
        {"transform", "fleur", true},      {"node_editor", "crosshair", true},
        {"select", "arrow", false},
    };
    for (const Case& c : cases) {
        // The selections are set up again in each round because the activation in the previous
        // round may have cleared them.
        app._ensure_selection_service().focus(1);
        app.set_boolean_selection({0, 1});
        app.node_selection() = {{NodeKind::outer, -1, 0}};
        // A fresh recorder per case, made after the setup, holds only what this activation
        // publishes.
        EventRecorder recorder(app._ensure_event_bus());
        tool.activate(c.tool);
        EXPECT_EQ(app.current_tool(), c.tool);
        EXPECT_EQ(canvas().cursor(), c.cursor) << c.tool;
        EXPECT_TRUE(app.boolean_selection().empty()) << c.tool;
        EXPECT_EQ(app.selected_polygon_index().has_value(), c.keeps_selection) << c.tool;
        const auto names = recorder.names();
        // The tool change is announced before the selection change, so a subscriber to the first
        // event sees it ahead of the second.
        EXPECT_EQ(names.front(), "tool.changed") << c.tool;
        // Dropping the primary shape and the boolean selection together gives a single event. The
        // two tools that keep the primary shape publish no selection event, although they empty
        // the boolean selection too.
        EXPECT_EQ(std::count(names.begin(), names.end(), "selection.changed"),
                  c.keeps_selection ? 0 : 1)
            << c.tool;
        // The transform tool empties the node selection; the tools that clear the shape
        // selection leave no primary shape for it to belong to.
        EXPECT_EQ(app.node_selection().empty(), std::string(c.tool) != "node_editor") << c.tool;
    }
}

TEST_F(ToolActivation, OpenContourSurvivesOnlyAmongContourTools) {
    load_image();
    tool.activate("bspline");
    ToolStateService& tools = app._ensure_tool_state_service();
    tools.contour_start = cv::Point2d(1, 1);
    tools.contour_end = cv::Point2d(5, 1);
    tools.contour_segments = {{{1, 1}, {5, 1}}};
    // The loose point is dropped even when moving from bspline to polygon, while the finished
    // segment is kept. Only leaving for select, which is not a contour tool, clears the segment
    // and the start point.
    tools.points = {{6, 6}};
    tool.activate("polygon");
    EXPECT_EQ(tools.contour_segments.size(), 1u);
    EXPECT_TRUE(tools.points.empty());
    tool.activate("select");
    EXPECT_TRUE(tools.contour_segments.empty());
    EXPECT_FALSE(tools.contour_start);
}

TEST_F(ToolActivation, CancelKeepsTheToolAndDropsInputAndSelection) {
    load_image();
    tool.activate("polygon");
    app.set_current_points({{1, 1}, {2, 2}});
    app.set_freehand_points({{3, 3}});
    app.set_drawing_freehand(true);
    app._ensure_selection_service().focus(0);
    app.set_boolean_selection({0});
    // The recorder is created after the focus and the boolean selection are set, so the exact list
    // below contains only the events of cancel.
    EventRecorder recorder(app._ensure_event_bus());
    tool.cancel();
    EXPECT_EQ(app.current_tool(), "polygon");
    EXPECT_TRUE(app.current_points().empty());
    EXPECT_TRUE(app.freehand_points().empty());
    EXPECT_FALSE(app.drawing_freehand());
    EXPECT_FALSE(app.selected_polygon_index());
    EXPECT_TRUE(app.boolean_selection().empty());
    // The comparison fixes order and number: the cancel event comes first, and clearing both kinds
    // of selection adds one event, not two.
    EXPECT_EQ(recorder.names(),
              (std::vector<std::string>{"tool.cancelled", "selection.changed"}));
}

// A canvas item as text, to compare whole canvases.
std::string describe(const testing::RecordedItem& item) {
    // Only the fields put into this text take part in the comparison. A new item property that
    // matters for previews has to be added here, or a leftover that differs only in it goes
    // unnoticed.
    std::string text = std::to_string(static_cast<int>(item.kind)) + " " + item.line.color + " " +
                       item.area.outline + " '" + item.text + "'";
    for (const CanvasPoint& point : item.points)
        text += " " + std::to_string(point.x) + "," + std::to_string(point.y);
    for (const std::string& tag : item.tags) text += " #" + tag;
    return text;
}

// The previews of unfinished input (the angle's arms and "54.5°", the ruler's line, rubber
// bands, guides) stayed on the canvas after another tool was chosen.
TEST_F(ToolActivation, ChoosingAnotherToolTakesTheUnfinishedInputAndItsPreviewsOffTheCanvas) {
    // Rows come first, so the picture is 100 wide and 80 high and the pointer positions used
    // below, up to (60, 60), fall inside it.
    app.set_working_image(cv::Mat(80, 100, CV_8UC3, cv::Scalar::all(0)));
    app.rebuild_used_mask();
    DrawingInteractionController& pointer = app._ensure_controllers().drawing;
    auto down = [&](double x, double y, int state = 0) { pointer.on_pointer_down({x, y, state}); };
    auto drag = [&](double x, double y) { pointer.on_pointer_drag({x, y}); };
    auto up = [&](double x, double y) { pointer.on_pointer_up({x, y}); };
    auto click = [&](double x, double y) { down(x, y); up(x, y); };
    auto canvas_text = [&] {
        std::vector<std::string> lines;
        for (const auto& item : canvas().items()) lines.push_back(describe(item));
        return lines;
    };
    // The ruler preview is recognised by its colour, so the count is right only while no other
    // line item is drawn in ruler_color.
    auto ruler_lines = [&] {
        std::size_t count = 0;
        for (const auto& item : canvas().items())
            count += item.kind == testing::CanvasItemKind::line && item.line.color == app.ruler_color.get();
        return count;
    };

    struct Case {
        const char* tool;
        std::function<void()> unfinished;
        const char* preview_tag;  // nothing: the preview is the ruler's line
    };
    // The inputs stop short of a finished shape. Note that the ruler case ends with a release and
    // still counts as unfinished, because the line waits for confirmation.
    const std::vector<Case> cases = {
        {"angle", [&] { click(20, 20); click(50, 20); }, "live_measure_text"},
        {"angle", [&] { click(20, 20); }, "rubber_band_line"},
        {"ruler", [&] { down(10, 60); drag(40, 60); drag(60, 60); up(60, 60); }, nullptr},
        {"polygon", [&] { click(10, 10); click(30, 10); }, "live_measure_text"},
        {"three_point_curve", [&] { down(10, 10); drag(50, 10); up(50, 10); }, "rubber_band_line"},
        {"rectangle", [&] { down(10, 10, CONTROL_MASK); drag(40, 10); up(40, 10); }, "rubber_band_line"},
        {"perspective", [&] { click(10, 10); }, "rubber_band_line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        tool.activate(c.tool);
        // Pending redraws run before the snapshot is taken; otherwise a late refresh could make
        // the canvas differ for reasons unrelated to the preview.
        fixture.scheduler.run_idle();
        const std::vector<std::string> before = canvas_text();
        // The calibration is remembered next to the canvas because dropping an unconfirmed ruler
        // line must also leave the measurement scale as it was.
        const Json calibration = app.measurement_calibration();

        c.unfinished();
        pointer.on_pointer_motion({40, 50});
        // Proves that a preview was there at all. Without this check the later comparison with the
        // snapshot would also pass if the input had drawn nothing.
        if (c.preview_tag) {
            ASSERT_FALSE(canvas().items_with_tag(c.preview_tag).empty());
        } else {
            ASSERT_EQ(ruler_lines(), 1u);
        }

        tool.activate("select");
        fixture.scheduler.run_idle();
        // Another pointer move after the change would redraw a rubber band if any of the old input
        // were still held.
        pointer.on_pointer_motion({40, 50});
        EXPECT_EQ(canvas_text(), before);
        EXPECT_EQ(ruler_lines(), 0u);
        EXPECT_EQ(app.measurement_calibration(), calibration);

        // Back at the tool, nothing of the dropped input comes back.
        tool.activate(c.tool);
        fixture.scheduler.run_idle();
        pointer.on_pointer_motion({40, 50});
        EXPECT_TRUE(canvas().items_with_tag("rubber_band_line").empty());
        EXPECT_TRUE(canvas().items_with_tag("live_measure_text").empty());
        EXPECT_EQ(ruler_lines(), 0u);
    }

    // Escape drops an unconfirmed ruler line as well.
    tool.activate("ruler");
    down(10, 60);
    drag(60, 60);
    up(60, 60);
    ASSERT_EQ(ruler_lines(), 1u);
    tool.cancel();
    // No idle run comes between cancel and this check, so the line has to leave the canvas within
    // the call itself.
    EXPECT_EQ(ruler_lines(), 0u);
    // An empty value means no earlier calibration is still held back for a later restore.
    EXPECT_FALSE(app._ruler_previous_calibration);
}

// A recording stand-in for the drawing handlers, to see which handler each event reaches.
class RecordingEvents : public DrawingEvents {
public:
    using DrawingEvents::DrawingEvents;
    // calls and states grow together in record, so the same index in both belongs to the same
    // event.
    std::vector<std::string> calls;
    std::vector<int> states;
    // A null event is a valid call and is recorded as state -1, which the cursor refresh at the
    // end of the routing test looks for.
    EventResult update_cursor_coordinates(const PointerEvent* event) override {
        return record("motion", event ? event->state : -1);
    }
    EventResult on_draw_start(const PointerEvent& event) override { return record("down", event.state); }
    EventResult on_draw_motion(const PointerEvent& event) override { return record("drag", event.state); }
    EventResult on_draw_end(const PointerEvent& event) override { return record("up", event.state); }
    EventResult handle_double_click(const PointerEvent& event) override {
        return record("double", event.state);
    }
    EventResult handle_right_click_dispatch(const PointerEvent& event) override {
        return record("context", event.state);
    }

private:
    EventResult record(const char* name, int state) {
        calls.emplace_back(name);
        states.push_back(state);
        return EventResult::claim;
    }
};

TEST(PointerRouting, CanvasEventsReachOneHandlerEachWithTheDoubleClickOrder) {
    TestApp fixture;
    auto events = std::make_unique<RecordingEvents>(fixture.app);
    // The reference is taken before ownership moves into the port. Moving a unique_ptr leaves the
    // object where it is, so the recorded calls can still be read afterwards.
    RecordingEvents& recorded = *events;
    DrawingInteractionController controller(
        std::make_unique<DrawingEventsPort>(fixture.app, std::move(events)));
    QGraphicsView view;
    view.resize(200, 150);
    view.show();
    QWidget* canvas = view.viewport();
    EXPECT_TRUE(controller.bind_canvas(canvas));
    // Binding the same widget again is refused. A second binding that took effect would show up
    // below as doubled calls.
    EXPECT_FALSE(controller.bind_canvas(canvas));

    // A hover as the window system delivers it; moving the shared cursor would give no event
    // when an earlier test left it at that place.
    QMouseEvent hover(QEvent::MouseMove, QPointF(10, 10), canvas->mapToGlobal(QPointF(10, 10)),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &hover);
    QTest::mousePress(canvas, Qt::LeftButton, Qt::ControlModifier, QPoint(10, 10));
    // The left button is still down from the press above, so this move has to arrive as a drag and
    // not as a motion.
    QTest::mouseMove(canvas, QPoint(20, 20));
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    // The window system delivers a double click as press, release, double click, release.
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QMouseEvent double_click(QEvent::MouseButtonDblClick, QPointF(20, 20), canvas->mapToGlobal(QPointF(20, 20)),
                             Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &double_click);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QTest::mousePress(canvas, Qt::RightButton, Qt::ShiftModifier, QPoint(30, 30));
    QTest::mouseRelease(canvas, Qt::RightButton, Qt::NoModifier, QPoint(30, 30));

    // Ten events are sent but nine calls are expected, since the release of the right button
    // reaches no handler. The second press of the double click arrives as "double" and adds no
    // further "down".
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"motion", "down", "drag", "up", "down",
                                                        "up", "double", "up", "context"}));
    // Index 1 is the first press, sent with the control key held; index 0 is the hover.
    EXPECT_EQ(recorded.states[1], CONTROL_MASK);
    EXPECT_EQ(recorded.states.back(), SHIFT_MASK);
    EXPECT_EQ(controller.refresh_cursor(), EventResult::claim);
    EXPECT_EQ(recorded.states.back(), -1);  // no event: the handler reads the pointer itself
}

class CanvasRefresh : public ::testing::Test {
protected:
    TestApp fixture;
    OstrealApp& app = fixture.app;
    CanvasController& refresh = app._ensure_controllers().canvas;
};

TEST_F(CanvasRefresh, BurstsOfEventsBecomeOneIdleFlushAndShutdownStopsThem) {
    // Recovery subscribes and offers at start-up; only the refresh is counted here.
    app._ensure_controllers().recovery.shutdown(false);
    // Runs whatever start-up left in the idle queue, so the counts below begin from nothing.
    fixture.scheduler.run_idle();
    const auto tokens = refresh.bind_domain_events();
    EXPECT_EQ(tokens.size(), 10u);
    // A repeated call hands back the same tokens, and the subscriber count of 10 confirms that
    // nothing was subscribed twice.
    EXPECT_EQ(refresh.bind_domain_events(), tokens);
    EXPECT_EQ(app._ensure_event_bus().subscriber_count(), 10);

    app._domain_notify("document.command");
    EXPECT_FALSE(refresh.flush_pending());  // no refresh of its own
    // The flag goes true, false, true, so each step is a real change from the one before. Together
    // with the focus call these changes must still leave just one idle job.
    for (int i = 0; i < 3; ++i) app.set_unsaved_changes(i % 2 == 0);
    app._ensure_selection_service().focus(0);
    EXPECT_TRUE(refresh.flush_pending());
    EXPECT_EQ(fixture.scheduler.pending_idle(), 1u);
    EXPECT_EQ(fixture.scheduler.run_idle(), 1);
    EXPECT_FALSE(refresh.flush_pending());

    // Once the flush has run, a later event schedules a new one; the pending mark is not left set.
    app._domain_notify("workspace.item_changed");
    EXPECT_EQ(fixture.scheduler.run_idle(), 1);

    refresh.shutdown();
    EXPECT_EQ(app._ensure_event_bus().subscriber_count(), 0);
    app.set_unsaved_changes(true);
    EXPECT_FALSE(refresh.flush_pending());
    EXPECT_EQ(fixture.scheduler.run_idle(), 0);
    refresh.shutdown();  // a second time finds nothing to do
}

}  // namespace
}  // namespace quorrin
