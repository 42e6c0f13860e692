// The canvas redraw, its cached fills, the wheel zoom and scrolling, the grid, the scale bar
// and the status line, on a recording canvas; one test draws through the Qt canvas.
#include "drawing_tools/drawing_canvas_view.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <opencv2/core.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/geometry/fill_composite.h"
#include "ports/canvas_items.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/qt_wait.h"
#include "qt_support/test_app.h"
#include "ports/qt_canvas_surface.h"

namespace quorrin {
namespace {

using testing::CanvasItemKind;
using testing::FakeCanvasSurface;
using testing::RecordedItem;
using testing::TestApp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

ShapeRecord canvas_square(int left, int top, int right, int bottom, const std::string& color) {
    return {Json{{"points", {{left, top}, {right, top}, {right, bottom}, {left, bottom}}},
                 {"color", color},
                 {"name", "S"},
                 {"group", "Default"}},
            nullptr};
}

PointerEvent wheel(double x, double y, int delta, int state = 0) {
    return PointerEvent{.x = x, .y = y, .state = state, .delta = delta};
}

class CanvasViewTest : public ::testing::Test {
protected:
    CanvasViewTest() {
        auto surface = std::make_unique<FakeCanvasSurface>(200, 150);
        canvas = surface.get();
        app.canvas = std::move(surface);
    }

    void load_image(int width, int height) {
        app.set_working_image(cv::Mat(height, width, CV_8UC3, cv::Scalar(90, 90, 90)));
    }

    std::vector<RecordedItem> lines_of(const std::string& color, double width) const {
        std::vector<RecordedItem> found;
        for (const RecordedItem& item : canvas->items()) {
            if (item.kind == CanvasItemKind::line && item.line.color == color &&
                item.line.width == width)
                found.push_back(item);
        }
        return found;
    }

    // The composite the last redraw showed, asked for again: the cached one, not rebuilt.
    cv::Mat shown_composite() {
        const auto count = app.fill_composite_count();
        const cv::Mat composite = app._compose_image_and_polygon_fills(app._iter_polygon_indices_in_draw_order());
        EXPECT_EQ(app.fill_composite_count(), count);
        return composite;
    }

    // The image tile of the last redraw: the first item drawn.
    QImage tile() const {
        const std::vector<RecordedItem> items = canvas->items();
        return !items.empty() && items.front().kind == CanvasItemKind::image ? items.front().image
                                                                             : QImage();
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> found;
        for (const RecordedItem& item : canvas->items())
            if (item.kind == CanvasItemKind::text) found.push_back(item.text);
        return found;
    }

    TestApp fixture;
    OstrealApp& app = fixture.app;
    FakeCanvasSurface* canvas = nullptr;
};

TEST_F(CanvasViewTest, FillsAreRecompositedOnlyWhenWhatTheyShowChanges) {
    load_image(400, 300);
    app.set_polygons({canvas_square(5, 5, 60, 60, "red"), canvas_square(40, 40, 90, 90, "blue")});
    app.draw_overlay();
    ASSERT_EQ(app.fill_composite_count(), 1u);

    struct Step {
        const char* change;
        std::function<void()> apply;
        bool recomposes;
    };
    const std::vector<Step> steps = {
        {"rename in place", [&] { app.edit_polygon(0).data["name"] = "Renamed"; }, false},
        {"selection and highlight", [&] {
             app.set_selected_polygon_indices({0, 1});
             app.set_highlight_only_index(1);
         }, false},
        {"zoom", [&] { app.zoom = 2.0; }, false},
        {"scroll", [&] { canvas->x_view_moveto(0.3); }, false},
        {"vertex moved in place", [&] { app.edit_polygon(1).data["points"][2] = {95, 91}; }, true},
        {"recoloured in place", [&] { app.edit_polygon(0).data["color"] = "green"; }, true},
        {"shape hidden", [&] { app.set_polygon_visibility({true, false}); }, true},
        {"new image with equal pixels", [&] { app.set_working_image(app.cv_image.clone()); }, true},
        {"adjusted image shown", [&] { app.set_display_image(app.cv_image.clone()); }, true},
    };
    for (const Step& step : steps) {
        const auto before = app.fill_composite_count();
        step.apply();
        app.draw_overlay();
        EXPECT_EQ(app.fill_composite_count() - before, step.recomposes ? 1u : 0u) << step.change;
    }
}

// The fills a background composite must show: the synchronous composite of the same document.
cv::Mat composed_now(OstrealApp& app) {
    cv::Mat expected;
    const std::vector<std::size_t> order = app._iter_polygon_indices_in_draw_order();
    compose_polygon_fills(app.image, {app.image_generation, app.polygons(), app.polygon_visibility(),
                                      app.group_meta(), order},
                          expected);
    return expected;
}

TEST_F(CanvasViewTest, AfterALoadTheImageAndOutlinesShowFirstAndTheFillsFollow) {
    load_image(400, 300);
    app.set_polygons({canvas_square(5, 5, 60, 60, "red"), canvas_square(40, 40, 90, 90, "blue")});
    app.compose_next_fills_in_background();
    app.draw_overlay();
    EXPECT_EQ(app.fill_composite_count(), 0u);
    EXPECT_EQ(tile().pixelColor(20, 20), QColor(90, 90, 90));  // no fill yet
    const auto outlines = [&] {
        const std::vector<RecordedItem> items = canvas->items();
        return std::count_if(items.begin(), items.end(), [](const RecordedItem& item) {
            return item.kind == CanvasItemKind::polygon;
        });
    };
    EXPECT_EQ(outlines(), 2);
    // Redraws meanwhile (here for the selection) do not compose on this thread either.
    app.set_selected_polygon_indices({0});
    app.draw_overlay();
    EXPECT_EQ(app.fill_composite_count(), 0u);
    // The composing starts on the idle pass after the redraw has been painted.
    for (int i = 0; i < 10; ++i) {
        fixture.scheduler.advance(20);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(app.fill_composite_count(), 0u);

    ASSERT_TRUE(testing::process_events_until([&] {
        fixture.scheduler.run_idle();
        fixture.scheduler.advance(20);
        return app.fill_composite_count() == 1u;
    }));
    EXPECT_EQ(cv::norm(shown_composite(), composed_now(app), cv::NORM_INF), 0);
    EXPECT_NE(tile().pixelColor(20, 20), QColor(90, 90, 90));  // redrawn with the fills
    EXPECT_EQ(outlines(), 2);
}

TEST_F(CanvasViewTest, BackgroundFillsOfAnEarlierDocumentAreNeverShown) {
    load_image(400, 300);
    app.set_polygons({canvas_square(5, 5, 60, 60, "red")});
    app.compose_next_fills_in_background();
    app.draw_overlay();
    // Edited before the fills came: the window does not compose them meanwhile, and the
    // composite that comes shows the document as it now stands.
    app.edit_polygon(0).data["color"] = "blue";
    app.draw_overlay();
    app.edit_polygon(0).data["points"] = Json::array({{100, 100}, {200, 100}, {200, 200}});
    app.draw_overlay();
    EXPECT_EQ(app.fill_composite_count(), 0u);
    ASSERT_TRUE(testing::process_events_until([&] {
        fixture.scheduler.run_idle();
        fixture.scheduler.advance(20);
        return app.fill_composite_count() == 1u;
    }));
    EXPECT_EQ(cv::norm(shown_composite(), composed_now(app), cv::NORM_INF), 0);
}

// The composite used to run on a detached thread that could outlive the application object:
// closing the window while the fills were composed left it running over freed state at exit.
TEST(CanvasJobs, ClosingWhileTheFillsAreComposedWaitsForTheJob) {
    cv::Mat held;
    {
        auto fixture = std::make_unique<TestApp>();
        OstrealApp& app = fixture->app;
        app.canvas = std::make_unique<FakeCanvasSurface>(200, 150);
        app.set_working_image(cv::Mat(3000, 4000, CV_8UC3, cv::Scalar(90, 90, 90)));
        app.set_polygons({canvas_square(5, 5, 3900, 2900, "red"), canvas_square(40, 40, 3990, 2990, "blue")});
        app.compose_next_fills_in_background();
        app.draw_overlay();
        fixture->scheduler.run_idle();  // the job starts
        held = app.image;
        fixture.reset();  // the window closes at once
    }
    ASSERT_NE(held.u, nullptr);
    EXPECT_EQ(held.u->refcount, 1) << "no job holds the image once the application object is gone";
}

TEST_F(CanvasViewTest, WheelZoomSteps) {
    load_image(40, 30);
    struct Case {
        double start;
        std::vector<int> notches;
        double expected;
    };
    const std::vector<Case> cases = {
        {1.0, {120}, 1.1},  {1.0, {120, 120}, 1.21}, {1.0, {-120}, 0.9},
        {1.0, {120, -1}, 0.99}, {5.9, {120}, 6.0},  {0.11, {-120}, 0.1},
    };
    for (const Case& c : cases) {
        app.zoom = c.start;
        for (int delta : c.notches) app.zoom_image(wheel(10, 10, delta));
        EXPECT_DOUBLE_EQ(app.zoom, c.expected) << c.start << " " << c.notches.size();
    }

    // At a limit nothing changes and nothing is redrawn.
    for (const auto& [limit, delta] : {std::pair{6.0, 120}, std::pair{0.1, -120}}) {
        app.zoom = limit;
        canvas->delete_all();
        app.zoom_image(wheel(10, 10, delta));
        EXPECT_EQ(app.zoom, limit);
        EXPECT_THAT(canvas->items(), IsEmpty()) << limit;
    }
}

TEST_F(CanvasViewTest, WheelZoomKeepsTheImagePointUnderThePointer) {
    load_image(400, 300);
    app.draw_overlay();
    canvas->x_view_moveto(0.1);  // window x 0 shows canvas x 40
    const CanvasPoint before = canvas->canvas_point({100, 75});
    app.zoom_image(wheel(100, 75, 120));
    const CanvasPoint after = canvas->canvas_point({100, 75});
    EXPECT_NEAR(after.x / app.zoom, before.x, 1e-9);
    EXPECT_NEAR(after.y / app.zoom, before.y, 1e-9);
    EXPECT_EQ(canvas->items().front().kind, CanvasItemKind::image);  // redrawn at the new zoom
}

// Every handler reads the pointer through this one conversion; a wrong scroll offset, a
// rounded instead of cut pixel or a -0 would move every click.
TEST_F(CanvasViewTest, LocatedPointerCarriesItsCanvasAndImagePositions) {
    struct Case {
        double zoom;
        double scroll_x, scroll_y;  // canvas position of the window's top left
        double x, y;                // window position
        cv::Point2d canvas, image, pixel;
    };
    const Case cases[] = {
        {1.0, 0, 0, 12.7, 3.2, {12.7, 3.2}, {12.7, 3.2}, {12, 3}},
        {2.0, 0, 0, 25, 27, {25, 27}, {12.5, 13.5}, {12, 13}},
        {0.5, 0, 0, 29.8, 19.9, {29.8, 19.9}, {59.6, 39.8}, {59, 39}},
        {4.0, 100, 50, 19, 7.9, {119, 57.9}, {29.75, 14.475}, {29, 14}},
        // Left of and above the image: cut towards zero, and never a -0.
        {2.0, 0, 0, -1, -3, {-1, -3}, {-0.5, -1.5}, {0, -1}},
    };
    canvas->set_scroll_region({0, 0}, {1000, 1000});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "zoom " << c.zoom << " at " << c.x << ", " << c.y);
        app.zoom = c.zoom;
        canvas->x_view_moveto(c.scroll_x / 1000.0);
        canvas->y_view_moveto(c.scroll_y / 1000.0);
        const PointerEvent event = app.locate_pointer(PointerEvent{c.x, c.y, CONTROL_MASK});
        EXPECT_EQ(event.x, c.x);
        EXPECT_EQ(event.state, CONTROL_MASK);
        EXPECT_EQ(event.canvas_position(), c.canvas);
        EXPECT_NEAR(event.image_position().x, c.image.x, 1e-12);
        EXPECT_NEAR(event.image_position().y, c.image.y, 1e-12);
        EXPECT_EQ(event.image_pixel(), c.pixel);
        EXPECT_FALSE(std::signbit(event.image_pixel().x));
    }

    // Located again after the zoom changed, an event follows the new zoom.
    app.zoom = 1.0;
    canvas->x_view_moveto(0);
    canvas->y_view_moveto(0);
    PointerEvent event = app.locate_pointer(PointerEvent{40, 20});
    app.zoom = 4.0;
    event = app.locate_pointer(event);
    EXPECT_EQ(event.image_position(), cv::Point2d(10, 5));

    // A zoom of 0 divides by the smallest zoom instead: far away, but finite.
    app.zoom = 0.0;
    event = app.locate_pointer(PointerEvent{3, 1});
    EXPECT_EQ(event.image_position(),
              cv::Point2d(3 / DrawingCanvasViewMixin::SMALLEST_ZOOM,
                          1 / DrawingCanvasViewMixin::SMALLEST_ZOOM));

    // An event nobody located has no position to read.
    EXPECT_THROW(PointerEvent{}.image_position(), std::bad_optional_access);
}

TEST(CanvasViewWithoutCanvas, TheWindowPositionIsTheCanvasPosition) {
    TestApp fixture;
    fixture.app.zoom = 2.0;
    const PointerEvent event = fixture.app.locate_pointer(PointerEvent{7, 9});
    EXPECT_EQ(event.canvas_position(), cv::Point2d(7, 9));
    EXPECT_EQ(event.image_position(), cv::Point2d(3.5, 4.5));
}

TEST_F(CanvasViewTest, ZoomPercentInTheStatusLineTruncates) {
    QLabel label;
    app._set_status_label(&label);
    const std::vector<std::pair<double, std::string>> cases = {
        {1.0, "Zoom: 100%"}, {1.1, "Zoom: 110%"}, {0.29, "Zoom: 28%"}, {1.21, "Zoom: 121%"}};
    for (const auto& [zoom, prefix] : cases) {
        app.zoom = zoom;
        app.update_status_bar();
        EXPECT_TRUE(label.text().startsWith(QString::fromStdString(prefix + " |")))
            << label.text().toStdString();
    }
}

TEST_F(CanvasViewTest, StatusLineTexts) {
    QLabel label;
    app._set_status_label(&label);
    app.update_status_bar();
    EXPECT_EQ(label.text(), "Zoom: 100% | X: -, Y: - | Grid: 1px | Snap: Off");

    app._last_hover_xy = cv::Point2d(12, 7);
    app.update_status_bar();
    EXPECT_EQ(label.text(), "Zoom: 100% | X: -, Y: - | Grid: 1px | Snap: Off") << "no image";

    load_image(40, 30);
    app.grid_density.set(5);
    app.snap_to_grid.set(true);
    app.update_status_bar();
    EXPECT_EQ(label.text(), "Zoom: 100% | X: 12, Y: 7 | Grid: 5px | Snap: On");
    app.zoom = 2.0;
    app.draw_overlay();  // every redraw rewrites the line
    EXPECT_TRUE(label.text().startsWith("Zoom: 200% |"));
    app.zoom = 1.0;

    app._last_hover_xy.reset();
    app.update_status_bar();
    EXPECT_EQ(label.text(), "Zoom: 100% | X: -, Y: - | Grid: 5px | Snap: On");

    app.set_workspace_data(Json{{"items", Json::array({{{"status", "Approved"}}, {{"status", "New"}}})}});
    app.set_workspace_current_index(1);
    app.update_status_bar();
    EXPECT_EQ(label.text(), "Zoom: 100% | X: -, Y: - | Grid: 5px | Snap: On") << "path not set";
    app.set_workspace_path(std::filesystem::path("/tmp/w.quorworkspace"));
    app.update_status_bar();
    EXPECT_EQ(label.text(),
              "Zoom: 100% | X: -, Y: - | Grid: 5px | Snap: On | Image 2/2 | Approved 1/2");
}

TEST_F(CanvasViewTest, WithoutAnImageTheCanvasIsOnlyCleared) {
    QLabel label("untouched");
    app._set_status_label(&label);
    canvas->create_line({{0, 0}, {5, 5}}, LineStyle{});
    app.draw_overlay();
    EXPECT_THAT(canvas->items(), IsEmpty());
    EXPECT_EQ(label.text(), "untouched");
    EXPECT_EQ(app.fill_composite_count(), 0u);
}

TEST(CanvasViewWithoutCanvas, OperationsDoNothing) {
    TestApp fixture;
    OstrealApp& app = fixture.app;
    app.set_working_image(cv::Mat(30, 40, CV_8UC3, cv::Scalar::all(0)));
    app.draw_overlay();
    app.zoom_image(wheel(5, 5, 120));
    app.scroll_canvas(wheel(5, 5, 120, SHIFT_MASK));
    EXPECT_EQ(app.zoom, 1.0);
    EXPECT_EQ(app.fill_composite_count(), 0u);
    app.toggle_grid_hotkey();
    EXPECT_TRUE(app.show_grid.get());
}

TEST_F(CanvasViewTest, TileCoversTheVisiblePartWithAMargin) {
    load_image(2000, 1500);
    app.draw_overlay();
    canvas->x_view_moveto(0.5);  // canvas (1000, 500) at the window's top left
    canvas->y_view_moveto(500.0 / 1500.0);
    app.draw_overlay();
    // The 200 x 150 view, 3 pixels for resampling, and 256 for scrolls to come on each side.
    RecordedItem tile = canvas->items().front();
    ASSERT_EQ(tile.kind, CanvasItemKind::image);
    EXPECT_EQ(tile.points.front(), (CanvasPoint{1000 - 259, 500 - 259}));
    EXPECT_EQ(tile.image_size, QSize(200 + 2 * 259, 150 + 2 * 259));
    EXPECT_EQ(tile.anchor, Anchor::nw);
    // At a zoom of 2 the reach is half as many image pixels.
    app.zoom = 2.0;
    app.draw_overlay();
    canvas->x_view_moveto(0.5);  // canvas (2000, 1000)
    canvas->y_view_moveto(1000.0 / 3000.0);
    app.draw_overlay();
    tile = canvas->items().front();
    EXPECT_EQ(tile.points.front(), (CanvasPoint{2 * (1000 - 131), 2 * (500 - 131)}));
    EXPECT_EQ(tile.image_size, QSize(2 * (100 + 2 * 131), 2 * (75 + 2 * 131)));
    app.zoom = 1.0;
    app.draw_overlay();

    // Scrolled beyond the image: the whole image is the tile.
    canvas->set_scroll_region({0, 0}, {50000, 50000});
    canvas->x_view_moveto(0.9);
    app.draw_overlay();
    tile = canvas->items().front();
    EXPECT_EQ(tile.points.front(), (CanvasPoint{0, 0}));
    EXPECT_EQ(tile.image_size, QSize(2000, 1500));
}

// A redraw reuses the tile while it would resample the same pixels; a stale tile would show
// fills or a part of the image that are no longer there.
TEST_F(CanvasViewTest, TileIsResampledOnlyWhenItsPixelsChange) {
    load_image(2000, 300);
    app.set_polygons({canvas_square(5, 5, 60, 60, "red")});
    app.draw_overlay();
    struct Step {
        const char* change;
        std::function<void()> apply;
        bool resamples;
    };
    const std::vector<Step> steps = {
        {"selection", [&] { app.set_selected_polygon_indices({0}); }, false},
        {"scroll inside the tile", [&] { canvas->x_view_moveto(0.05); }, false},
        {"scroll past it", [&] { canvas->x_view_moveto(0.5); }, true},
        {"zoom", [&] { app.zoom = 1.5; }, true},
        {"recoloured in place", [&] { app.edit_polygon(0).data["color"] = "blue"; }, true},
        {"nothing", [] {}, false},
        {"new image", [&] { load_image(400, 300); }, true},
    };
    for (const Step& step : steps) {
        const qint64 before = tile().cacheKey();
        step.apply();
        app.draw_overlay();
        EXPECT_EQ(tile().cacheKey() != before, step.resamples) << step.change;
    }
    // The recoloured fill shows: blue over the grey image at the shape's top left.
    app.zoom = 1.0;
    canvas->x_view_moveto(0.0);
    app.draw_overlay();
    EXPECT_GT(qBlue(tile().pixel(20, 20)), qRed(tile().pixel(20, 20)));
}

TEST_F(CanvasViewTest, EnlargedPixelsStaySharpFromZoomThree) {
    cv::Mat image(10, 10, CV_8UC3, cv::Scalar::all(0));
    image.colRange(5, 10).setTo(cv::Scalar::all(255));
    app.set_working_image(image);
    auto grey_levels = [&] {
        int between = 0;
        const QImage tile = this->tile();
        for (int x = 0; x < tile.width(); ++x) {
            const int level = qRed(tile.pixel(x, tile.height() / 2));
            between += level != 0 && level != 255;
        }
        return between;
    };
    app.zoom = 3.0;
    app.draw_overlay();
    EXPECT_EQ(tile().size(), QSize(30, 30));
    EXPECT_EQ(grey_levels(), 0);
    app.zoom = 2.99;
    app.draw_overlay();
    EXPECT_GT(grey_levels(), 0);
}

TEST_F(CanvasViewTest, GridFromTheMinimumZoomOverTheVisibleImage) {
    load_image(40, 30);
    app.grid_density.set(10);
    app.toggle_grid_hotkey();
    EXPECT_TRUE(app.show_grid.get());
    app.zoom = 3.0;
    app.draw_overlay();
    const std::vector<RecordedItem> grid = lines_of("#ededed", 1);
    std::vector<std::vector<CanvasPoint>> ends;
    for (const RecordedItem& line : grid) ends.push_back(line.points);
    EXPECT_THAT(ends, ElementsAre(ElementsAre(CanvasPoint{0, 0}, CanvasPoint{0, 90}),
                                  ElementsAre(CanvasPoint{30, 0}, CanvasPoint{30, 90}),
                                  ElementsAre(CanvasPoint{60, 0}, CanvasPoint{60, 90}),
                                  ElementsAre(CanvasPoint{90, 0}, CanvasPoint{90, 90}),
                                  ElementsAre(CanvasPoint{120, 0}, CanvasPoint{120, 90}),
                                  ElementsAre(CanvasPoint{0, 0}, CanvasPoint{120, 0}),
                                  ElementsAre(CanvasPoint{0, 30}, CanvasPoint{120, 30}),
                                  ElementsAre(CanvasPoint{0, 60}, CanvasPoint{120, 60}),
                                  ElementsAre(CanvasPoint{0, 90}, CanvasPoint{120, 90})));

    app.zoom = 2.99;
    app.draw_overlay();
    EXPECT_THAT(lines_of("#ededed", 1), IsEmpty());

    app.zoom = 3.0;
    app.toggle_grid_hotkey();  // hides the grid and redraws
    EXPECT_FALSE(app.show_grid.get());
    EXPECT_THAT(lines_of("#ededed", 1), IsEmpty());
    EXPECT_FALSE(canvas->items().empty());
}

TEST_F(CanvasViewTest, ScaleBarLengthAndLabel) {
    load_image(400, 300);
    struct Case {
        double ratio;
        const char* unit;
        double zoom;
        double length;
        const char* label;
    };
    const std::vector<Case> cases = {{1.0, "px", 1.5, 150, "100 px"},
                                     {1.0, "px", 0.5, 50, "100 px"},
                                     {4.0, "mm", 1.0, 40, "10 mm"},
                                     {4.0, "mm", 2.0, 8, "1 mm"}};
    for (const Case& c : cases) {
        app.set_measurement_calibration(
            Json{{"points", Json::array()}, {"ratio", c.ratio}, {"unit", c.unit}});
        app.zoom = c.zoom;
        app.draw_overlay();
        const std::vector<RecordedItem> bar = lines_of("white", 6);
        ASSERT_EQ(bar.size(), 1u) << c.label;
        // Fixed to the window: 20 from its left, 40 above its bottom.
        const CanvasPoint start = canvas->canvas_point({20, 110});
        EXPECT_THAT(bar[0].points, ElementsAre(start, CanvasPoint{start.x + c.length, start.y}));
        EXPECT_EQ(lines_of("black", 2).size(), 3u);  // the bar and its two ticks
        EXPECT_EQ(texts().back(), c.label);
        EXPECT_EQ(canvas->items().back().points.front(), (CanvasPoint{start.x, start.y - 20}));
    }
}

TEST_F(CanvasViewTest, RulerBetweenTheCalibrationPoints) {
    load_image(400, 300);
    app.ruler_color.set("#00FF00");
    app.set_measurement_calibration(
        Json{{"points", {{10.0, 20.0}, {40.0, 60.0}}}, {"ratio", 2.0}, {"unit", "mm"}});
    app.draw_overlay();
    const std::vector<RecordedItem> ruler = lines_of("#00FF00", 2);
    ASSERT_EQ(ruler.size(), 1u);
    EXPECT_THAT(ruler[0].points, ElementsAre(CanvasPoint{10, 20}, CanvasPoint{40, 60}));
    EXPECT_EQ(ruler[0].line.dash, (std::vector<int>{4, 2}));
    EXPECT_THAT(texts(), ::testing::Contains("25.00 mm"));

    app.show_ruler.set(false);
    app.draw_overlay();
    EXPECT_THAT(lines_of("#00FF00", 2), IsEmpty());
}

TEST_F(CanvasViewTest, UnfinishedInputIsBlueUnderTheSplitToolAndRedOtherwise) {
    load_image(400, 300);
    app.set_current_points({{10, 10}, {50, 10}, {50, 40}});
    for (const auto& [tool, color] : std::vector<std::pair<std::string, std::string>>{
             {"polygon", "red"}, {"split_tool", "blue"}}) {
        app.set_current_tool(tool);
        app.draw_overlay();
        const std::vector<RecordedItem> line = lines_of(color, 2);
        ASSERT_EQ(line.size(), 1u) << tool;
        EXPECT_EQ(line[0].points.size(), 3u);
    }
    // A freehand stroke's preview runs from the first clicked point through the stroke.
    app.set_current_tool("polygon");
    app.set_freehand_points({{60, 40}, {70, 45}});
    app.draw_overlay();
    const std::vector<RecordedItem> segments = lines_of("red", 2);
    ASSERT_EQ(segments.size(), 5u);  // the clicked points' line, then four segments
    EXPECT_THAT(segments[1].points, ElementsAre(CanvasPoint{10, 10}, CanvasPoint{50, 10}));
    EXPECT_THAT(segments[4].points, ElementsAre(CanvasPoint{60, 40}, CanvasPoint{70, 45}));
}

TEST_F(CanvasViewTest, WheelScrollingByOneTenthOfTheWindow) {
    load_image(400, 300);
    app.draw_overlay();
    canvas->y_view_moveto(50.0 / 300.0);
    const std::vector<std::pair<PointerEvent, CanvasPoint>> cases = {
        {wheel(0, 0, -120, SHIFT_MASK), {20, 50}},
        {wheel(0, 0, 120, SHIFT_MASK), {0, 50}},
        {wheel(0, 0, 120, CONTROL_MASK), {0, 35}},
        {wheel(0, 0, -120, CONTROL_MASK), {0, 50}},
        {wheel(0, 0, -120, SHIFT_MASK | CONTROL_MASK), {20, 50}},
    };
    for (const auto& [event, origin] : cases) {
        canvas->delete_all();
        app.scroll_canvas(event);
        EXPECT_NEAR(canvas->origin().x, origin.x, 1e-9) << event.state << " " << event.delta;
        EXPECT_NEAR(canvas->origin().y, origin.y, 1e-9) << event.state << " " << event.delta;
        EXPECT_FALSE(canvas->items().empty());  // redrawn
    }
}

TEST_F(CanvasViewTest, ResetZoomRedrawsEvenAtOne) {
    load_image(40, 30);
    canvas->delete_all();
    app.reset_zoom();
    EXPECT_FALSE(canvas->items().empty());
    app.zoom = 4.2;
    app.reset_zoom();
    EXPECT_EQ(app.zoom, 1.0);
    EXPECT_EQ(canvas->items()[1].points.back(), (CanvasPoint{40, 30}));  // the image border
}

// A real canvas of 200 x 150 on screen, without scroll bars, so its pixels can be read.
std::unique_ptr<QtCanvasSurface> shown_canvas_surface() {
    auto surface = std::make_unique<QtCanvasSurface>();
    QGraphicsView* view = surface->view();
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->resize(200, 150);
    view->show();
    EXPECT_TRUE(testing::process_events_until([&] { return surface->width() == 200; }));
    return surface;
}

// Through the real canvas: the image, a translucent fill over it and the shape's outline.
TEST(CanvasViewOnScreen, DrawsImageFillAndOutline) {
    TestApp fixture;
    OstrealApp& app = fixture.app;
    auto surface = shown_canvas_surface();
    QGraphicsView* view = surface->view();
    app.canvas = std::move(surface);

    app.set_working_image(cv::Mat(100, 160, CV_8UC3, cv::Scalar(50, 100, 150)));
    app.set_polygons({canvas_square(20, 20, 80, 60, "#FF0000")});
    app.draw_overlay();
    const QImage shown = view->viewport()->grab().toImage();

    EXPECT_EQ(shown.pixelColor(120, 30), QColor(50, 100, 150));  // the image
    // Red at alpha 100 over the image.
    EXPECT_EQ(shown.pixelColor(30, 50), QColor((50 * 155 + 255 * 100 + 127) / 255,
                                               (100 * 155 + 127) / 255, (150 * 155 + 127) / 255));
    EXPECT_EQ(shown.pixelColor(50, 20), QColor(255, 0, 0));  // the outline, width 2
}

// A new tile repaints the whole window: one reaching past the view is shown again through
// scrolls that stay inside it, at the same pixels as a tile made for the view.
TEST(CanvasViewOnScreen, AScrollShowsTheTileAgainWhileItCoversTheView) {
    cv::Mat noise(3000, 3000, CV_8UC3);
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 256);
    struct Shown {
        TestApp fixture;
        QtCanvasSurface* surface = nullptr;
        explicit Shown(const cv::Mat& image) {
            auto owned = shown_canvas_surface();
            surface = owned.get();
            fixture.app.canvas = std::move(owned);
            fixture.app.set_working_image(image.clone());
        }
        // The tile shown after a scroll to `fraction` of the scroll region at the zoom.
        qint64 scroll_to(double fraction) {
            fixture.app.draw_overlay();
            surface->x_view_moveto(fraction);
            surface->y_view_moveto(fraction);
            fixture.app.draw_overlay();
            for (QGraphicsItem* item : surface->scene()->items()) {
                if (auto* image = dynamic_cast<CanvasImageItem*>(item); image && !item->parentItem())
                    return image->image().cacheKey();
            }
            return 0;
        }
        QImage pixels() { return surface->view()->viewport()->grab().toImage(); }
    };
    Shown canvas(noise);
    for (const double zoom : {1.0, 0.5, 2.0}) {
        SCOPED_TRACE(::testing::Message() << "zoom " << zoom);
        canvas.fixture.app.zoom = zoom;
        const qint64 first = canvas.scroll_to(0.3);
        ASSERT_NE(first, 0);
        const double step = 40.0 / (3000 * zoom);  // 40 window pixels
        EXPECT_EQ(canvas.scroll_to(0.3 + step), first);
        EXPECT_EQ(canvas.scroll_to(0.3 - step), first);
        // The same view from a tile made for it. Shrunk tiles are averaged over their own
        // extent, so only enlargements and 1:1 match pixel for pixel.
        if (zoom >= 1.0) {
            Shown fresh(noise);
            fresh.fixture.app.zoom = zoom;
            fresh.scroll_to(0.3 - step);
            EXPECT_EQ(canvas.pixels(), fresh.pixels());
        }
        EXPECT_NE(canvas.scroll_to(0.5), first);
    }
}

// At 313 % the tile's rounded size and truncated position showed a pixel one off from the one
// the status bar reports and a click picks. Every enlarged pixel must cover exactly the
// screen pixels whose pointer position reports it, at every zoom and scroll position.
TEST(CanvasViewOnScreen, EachEnlargedPixelCoversTheScreenPixelsThatReportIt) {
    TestApp fixture;
    OstrealApp& app = fixture.app;
    auto owned = shown_canvas_surface();
    QtCanvasSurface* surface = owned.get();
    QGraphicsView* view = surface->view();
    app.canvas = std::move(owned);

    // Noise, so that any pixel shown in another's place differs; and isolated dots, whose
    // brightest screen pixel must report the dot where the enlargement is smooth.
    cv::Mat noise(120, 160, CV_8UC3);
    cv::RNG(31).fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat dots(120, 160, CV_8UC3, cv::Scalar::all(0));
    for (int y = 2; y < dots.rows; y += 6) {
        for (int x = 2; x < dots.cols; x += 6) dots.at<cv::Vec3b>(y, x) = {255, 255, 255};
    }
    const auto reported = [&](int px, int py) {
        return app.locate_pointer(PointerEvent{double(px), double(py)}).image_pixel();
    };
    for (const double zoom : {1.0, 1.5, 2.2, 3.13, 8.0, 16.0}) {
        for (const double scroll : {0.0, 0.37, 0.71}) {
            const bool smooth = zoom > 1.0 && zoom < 3.0;
            app.set_working_image(smooth ? dots.clone() : noise.clone());
            app.zoom = zoom;
            app.draw_overlay();
            surface->x_view_moveto(scroll);
            surface->y_view_moveto(scroll);
            app.draw_overlay();
            // The image alone: the border, the scale bar and the rest stay out of the probe.
            for (QGraphicsItem* item : view->scene()->items()) {
                if (!dynamic_cast<CanvasImageItem*>(item)) item->hide();
            }
            const QImage shown = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB888);
            SCOPED_TRACE(::testing::Message() << "zoom " << zoom << ", scroll " << scroll);
            int compared = 0, misplaced = 0;
            if (!smooth) {
                for (int py = 0; py < shown.height(); ++py) {
                    for (int px = 0; px < shown.width(); ++px) {
                        const cv::Point2d pixel = reported(px, py);
                        if (pixel.x < 0 || pixel.y < 0 || pixel.x >= noise.cols || pixel.y >= noise.rows) continue;
                        const cv::Vec3b want = noise.at<cv::Vec3b>(int(pixel.y), int(pixel.x));
                        ++compared;
                        if (shown.pixelColor(px, py) != QColor(want[0], want[1], want[2])) ++misplaced;
                    }
                }
            } else {
                // Each dot's brightest screen pixel, away from the view's edges.
                for (int y = 2; y < dots.rows; y += 6) {
                    for (int x = 2; x < dots.cols; x += 6) {
                        const QPoint corner = view->mapFromScene(QPointF(x * zoom, y * zoom));
                        const QRect around(corner - QPoint(3, 3), QSize(8, 8) + QSize(int(zoom), int(zoom)));
                        if (!QRect(4, 4, shown.width() - 8, shown.height() - 8).contains(around)) continue;
                        QPoint brightest;
                        int best = -1;
                        for (int py = around.top(); py <= around.bottom(); ++py) {
                            for (int px = around.left(); px <= around.right(); ++px) {
                                const QColor c = shown.pixelColor(px, py);
                                if (c.red() + c.green() + c.blue() > best) {
                                    best = c.red() + c.green() + c.blue();
                                    brightest = {px, py};
                                }
                            }
                        }
                        ++compared;
                        if (reported(brightest.x(), brightest.y()) != cv::Point2d(x, y)) ++misplaced;
                    }
                }
            }
            EXPECT_GT(compared, 0);
            EXPECT_EQ(misplaced, 0) << "of " << compared;
        }
    }
}

// A redraw that shows the same shapes keeps their canvas items and pixels; one that changes
// how a shape looks makes its items anew.
TEST(CanvasViewOnScreen, ARedrawKeepsTheItemsOfUnchangedShapes) {
    TestApp fixture;
    OstrealApp& app = fixture.app;
    auto owned = shown_canvas_surface();
    QtCanvasSurface* surface = owned.get();
    QGraphicsView* view = surface->view();
    app.canvas = std::move(owned);

    app.set_working_image(cv::Mat(100, 160, CV_8UC3, cv::Scalar(50, 100, 150)));
    app.set_polygons({canvas_square(20, 20, 80, 60, "#FF0000"), canvas_square(60, 40, 120, 90, "#0000FF")});
    app.draw_overlay();
    const std::vector<CanvasItemId> handles = surface->find_withtag("vertex");
    ASSERT_EQ(handles.size(), 2u);
    const QImage first = view->viewport()->grab().toImage();

    app.draw_overlay();
    EXPECT_EQ(surface->find_withtag("vertex"), handles);  // ids are never reused
    EXPECT_EQ(view->viewport()->grab().toImage(), first);

    app.edit_polygon(0).data["color"] = "#00FF00";
    app.draw_overlay();
    const std::vector<CanvasItemId> remade = surface->find_withtag("vertex");
    ASSERT_EQ(remade.size(), 2u);
    EXPECT_EQ(remade[0], handles[1]);  // the other shape's
    EXPECT_GT(remade[1], handles[1]);
    EXPECT_EQ(view->viewport()->grab().toImage().pixelColor(50, 20), QColor(0, 255, 0));
}

// 150 small squares on a grid, each overlapping its neighbours, so that a shape drawn out of
// its place in the stacking would show; every `blue_every`-th one blue, the others red.
std::vector<ShapeRecord> overlapping_squares(int blue_every) {
    std::vector<ShapeRecord> shapes;
    for (int i = 0; i < 150; ++i) {
        const int x = 5 + (i % 15) * 10, y = 5 + (i / 15) * 9;
        shapes.push_back(canvas_square(x, y, x + 14, y + 12, i % blue_every ? "#FF0000" : "#0000FF"));
    }
    return shapes;
}

// The application over a shown canvas with an image and overlapping_squares(blue_every).
struct SquaresOnScreen {
    explicit SquaresOnScreen(int blue_every) {
        auto owned = shown_canvas_surface();
        surface = owned.get();
        fixture.app.canvas = std::move(owned);
        fixture.app.set_working_image(cv::Mat(100, 160, CV_8UC3, cv::Scalar(50, 100, 150)));
        fixture.app.set_polygons(overlapping_squares(blue_every));
    }
    TestApp fixture;
    QtCanvasSurface* surface = nullptr;
};

// A redraw with more shapes to build than it allows builds the rest between events, each in
// its place in the stacking; a change before they are all built, or a zoom, leaves none
// stale: in the end the canvas shows what a fresh drawing shows.
TEST(CanvasViewOnScreen, ShapesBuiltBetweenEventsTakeTheirPlaceInTheStacking) {
    SquaresOnScreen on(3);
    TestApp& fixture = on.fixture;
    OstrealApp& app = fixture.app;
    QtCanvasSurface* surface = on.surface;
    const auto fresh_drawing = [&app] {
        auto fresh = shown_canvas_surface();
        QtCanvasSurface* shown = fresh.get();
        std::unique_ptr<CanvasSurface> kept = std::exchange(app.canvas, std::move(fresh));
        const std::optional<std::size_t> limit = std::exchange(app._shape_build_limit, std::nullopt);
        app.draw_overlay();
        const QImage image = shown->view()->viewport()->grab().toImage();
        app._shape_build_limit = limit;
        app.canvas = std::move(kept);
        return image;
    };
    const auto shown = [&] { return surface->view()->viewport()->grab().toImage(); };
    const auto handles = [&] { return surface->find_withtag("vertex").size(); };
    app._shape_build_limit = 40;

    const auto build_the_rest = [&] {
        while (fixture.scheduler.advance(0) > 0) {
        }
    };

    app.draw_overlay();
    EXPECT_EQ(handles(), 40u);
    build_the_rest();
    EXPECT_EQ(handles(), 150u);
    EXPECT_EQ(shown(), fresh_drawing());

    // Another zoom builds anew; a shape recoloured and one selected before the rest is built
    // are left to the redraw that follows.
    app.zoom = 1.5;
    app.draw_overlay();
    EXPECT_EQ(handles(), 40u);
    app.edit_polygon(120).data["color"] = "#00FF00";
    app.set_selected_polygon_indices({130});
    build_the_rest();
    const std::size_t left_two = handles();
    app.draw_overlay();
    EXPECT_EQ(left_two + 2, handles());  // of those in the view at this zoom
    EXPECT_EQ(shown(), fresh_drawing());

    // A redraw before the rest is built keeps what was built and builds on.
    app.zoom = 1.0;
    app.draw_overlay();
    app.draw_overlay();
    EXPECT_EQ(handles(), 80u);
    build_the_rest();
    EXPECT_EQ(handles(), 150u);
    EXPECT_EQ(shown(), fresh_drawing());

    // Shapes left to build below shapes taken back stay below them: the middle ones
    // recoloured, the last ten kept (after a whole drawing here: the fresh one above drew
    // on a canvas of its own).
    app._shape_build_limit = std::nullopt;
    app.draw_overlay();
    app._shape_build_limit = 40;
    for (std::size_t i = 10; i < 140; ++i) app.edit_polygon(i).data["color"] = "#0000FF";
    app.draw_overlay();
    EXPECT_EQ(handles(), 10u + 40u + 10u);
    build_the_rest();
    EXPECT_EQ(handles(), 150u);
    EXPECT_EQ(shown(), fresh_drawing());
}

// An edit of one shape among many makes anew only that shape's items, and so does a removal,
// which moves the shapes after it to other indices; the rest keep theirs, stacked as before,
// and the canvas shows what a fresh drawing shows.
TEST(CanvasViewOnScreen, AnEditMakesAnewOnlyTheItemsOfItsShape) {
    SquaresOnScreen on(2);
    TestApp& fixture = on.fixture;
    OstrealApp& app = fixture.app;
    QtCanvasSurface* surface = on.surface;
    app.draw_overlay();
    const std::vector<CanvasItemId> handles = surface->find_withtag("vertex");
    ASSERT_EQ(handles.size(), 150u);
    const auto fresh_drawing = [&app] {
        auto fresh = shown_canvas_surface();
        QtCanvasSurface* shown = fresh.get();
        std::unique_ptr<CanvasSurface> kept = std::exchange(app.canvas, std::move(fresh));
        app.draw_overlay();
        const QImage image = shown->view()->viewport()->grab().toImage();
        app.canvas = std::move(kept);
        app.draw_overlay();
        return image;
    };

    app.edit_polygon(70).data["color"] = "#00FF00";
    app.draw_overlay();
    std::vector<CanvasItemId> kept = handles;
    kept.erase(kept.begin() + 70);
    std::vector<CanvasItemId> now = surface->find_withtag("vertex");
    ASSERT_EQ(now.size(), 150u);
    EXPECT_EQ(std::vector<CanvasItemId>(now.begin(), now.end() - 1), kept);
    EXPECT_GT(now.back(), handles.back());
    EXPECT_EQ(surface->view()->viewport()->grab().toImage(), fresh_drawing());

    const std::vector<CanvasItemId> before_removal = surface->find_withtag("vertex");
    app._ensure_document_commands().remove_shapes({3});
    app.draw_overlay();
    kept = before_removal;
    kept.erase(kept.begin() + 3);
    EXPECT_EQ(surface->find_withtag("vertex"), kept);
    EXPECT_EQ(surface->view()->viewport()->grab().toImage(), fresh_drawing());
}

}  // namespace
}  // namespace quorrin
