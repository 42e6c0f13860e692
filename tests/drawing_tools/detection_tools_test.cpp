// The detection facet on a window-less application: the adjustment preview, the preview group
// of automatic detection and its keeping, the magic wand (against python3-opencv's flood fill)
// with its hover preview, and the eraser's reach, order and cases.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/occupancy.h"
#include "core_support/chart_image.h"
#include "core_support/raster_oracle.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/test_app.h"

namespace quorrin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeCanvasSurface;
using testing::TestApp;

using chart_image::chart;
using chart_image::HEIGHT;
using chart_image::WIDTH;
using chart_image::white_run;

// Corners run from (x0, y0) along the top edge and round to (x0, y1), and the first is not
// repeated at the end, so (22, 22, 68, 58) gives [22,22], [68,22], [68,58], [22,58].
Json detection_rect(int x0, int y0, int x1, int y1) {
    return Json::array({Json::array({x0, y0}), Json::array({x1, y0}), Json::array({x1, y1}),
                        Json::array({x0, y1})});
}

// Entries of extra are written last and so replace a "points" or "name" given before them. The
// pixels stay null here; load() has them computed before the document receives the shape.
ShapeRecord detection_shape(Json points, const std::string& name, Json extra = Json::object()) {
    Json data{{"points", std::move(points)}, {"name", name}};
    for (auto it = extra.begin(); it != extra.end(); ++it) data[it.key()] = it.value();
    return ShapeRecord{std::move(data), nullptr};
}


// Each test gets its own application with the chart as working image and no shapes. The usual
// order is load(), then entries() for a base count, then the action, then checks on the
// difference: load() clears the unsaved flag but leaves the history as it is.
class DetectionTools : public ::testing::Test {
protected:
    DetectionTools() {
        // canvas() casts app.canvas to this type without a check, so the two must change together.
        app.canvas = std::make_unique<FakeCanvasSurface>(400, 300);
        app.set_working_image(chart());
    }
    // Replaces the document's shapes, so a test may call it repeatedly. Pixels come first because
    // the shapes are built with null ones, then the occupancy mask is rebuilt from the new list.
    // The unsaved flag is cleared last, so that a later true value comes from the action under
    // test.
    void load(std::vector<ShapeRecord> shapes) {
        for (ShapeRecord& s : shapes) app._refresh_polygon_pixels(s);
        // Sized before the shapes are moved away in the next statement; every loaded shape starts
        // out visible.
        const std::vector<bool> shown(shapes.size(), true);
        app._ensure_document_commands().set_shapes(std::move(shapes), shown);
        app.rebuild_used_mask();
        app.set_unsaved_changes(false);
    }
    // Handlers are given the event that locate_pointer returns, not the bare coordinates.
    PointerEvent at(double x, double y) { return app.locate_pointer(PointerEvent{x, y}); }
    std::size_t entries() { return app.history.history().size(); }
    // Needs at least one history entry, since back() on an empty container is undefined.
    std::string last_entry() { return app.history.history().back().description; }
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const ShapeRecord& s : app.polygons()) result.push_back(shape_name(s.data));
        return result;
    }
    FakeCanvasSurface& canvas() { return static_cast<FakeCanvasSurface&>(*app.canvas); }
    // Compares the mask the application keeps with one built afresh from the current shapes. The
    // comparison marks each differing pixel, so a count of zero means that adding, removing or
    // editing left no stale or missing pixels.
    void expect_consistent_occupancy() {
        EXPECT_EQ(cv::countNonZero(app.used_mask.mask() !=
                                   build_used_mask(app.polygons(), {WIDTH, HEIGHT})),
                  0);
    }
    // Two detections in the fixture's rectangles, as detect_polygons hands them over.
    std::vector<DetectedPolygon> detections() {
        std::vector<DetectedPolygon> found;
        for (const Json& points : {detection_rect(22, 22, 68, 58), detection_rect(92, 32, 148, 78)}) {
            DetectedPolygon polygon;
            polygon.points = as_xy_tuples(points);
            // The pixels are derived from the same points, so outline and pixels agree. They are
            // held through a shared pointer to const, and copies of the detection share one
            // buffer.
            polygon.pixels = std::make_shared<const PixelBuffer>(
                polygon_pixels(Json{{"points", points}}, cv::Size(WIDTH, HEIGHT)));
            found.push_back(std::move(polygon));
        }
        return found;
    }

    // Must stay above app, which is bound to a member of it: members are initialised in the order
    // of declaration.
    TestApp fixture;
    OstrealApp& app = fixture.app;
};

// --- adjustment preview --------------------------------------------------------------------

TEST_F(DetectionTools, AdjustmentIsANewImageFromTheRawOneEvenAtIdentity) {
    // A cv::Mat copy shares its pixels, so raw.data is the raw image's own buffer. That lets the
    // pointer comparison below tell a new image from a mere alias, which equal pixel values could
    // not show.
    const cv::Mat raw = app.cv_image_raw;
    std::uint64_t generation = app.image_generation;
    app.apply_image_adjustments();  // contrast 1.0, brightness 0.0
    EXPECT_GT(app.image_generation, generation);
    EXPECT_NE(app.image.data, raw.data);
    EXPECT_EQ(cv::norm(app.image, raw, cv::NORM_INF), 0.0);
    EXPECT_FALSE(canvas().items().empty());  // redrawn

    // Successive moves start from the raw image, so they never compound.
    app.img_contrast.set(0.5);
    app.img_brightness.set(10.0);
    app.apply_image_adjustments();
    app.apply_image_adjustments();
    // 255 * 0.5 + 10 = 137.5, rounded to 138. Had the second call started from the result of the
    // first, the pixel would be 138 * 0.5 + 10 = 79.
    EXPECT_EQ(app.cv_image.at<cv::Vec3b>(0, 0), cv::Vec3b(138, 138, 138));
    EXPECT_EQ(app.cv_image_raw.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(app.history.history().size(), entries());
    EXPECT_FALSE(app.unsaved_changes());

    // Read again because the calls above have moved it on.
    generation = app.image_generation;
    app.cv_image_raw.release();
    app.apply_image_adjustments();  // without a raw image: nothing
    EXPECT_EQ(app.image_generation, generation);
}

// --- preview group -------------------------------------------------------------------------

TEST_F(DetectionTools, PreviewGroupTakesTheFirstFreeSuffix) {
    // The plain name is offered while no group has it; creating that group is what makes the next
    // answer carry a suffix.
    EXPECT_EQ(app._preview_group_name(), "Auto-Detect Preview");
    DocumentCommandService& commands = app._ensure_document_commands();
    commands.update_group("Auto-Detect Preview");
    EXPECT_EQ(app._preview_group_name(), "Auto-Detect Preview (2)");
    commands.update_group("Auto-Detect Preview (2)");
    // Leaves a gap at (3), to show that the first free number is taken and not the one after the
    // highest.
    commands.update_group("Auto-Detect Preview (4)");
    EXPECT_EQ(app._preview_group_name(), "Auto-Detect Preview (3)");
}

TEST_F(DetectionTools, PreviewShapesAreAddedCleanAndClearedWithTheirGroup) {
    load({detection_shape(detection_rect(40, 95, 120, 135), "Mine")});
    const std::string group = "Auto-Detect Preview";
    app._ensure_document_commands().update_group(group);
    const std::size_t history = entries();
    const long long palette = static_cast<long long>(app.available_colors.size());
    // Starting at the last palette position puts the wrap between the two shapes: the first takes
    // position palette - 1, the second position palette, which is 0 again.
    EXPECT_EQ(app._add_detection_preview(group, detections(), palette - 1), 2u);
    EXPECT_THAT(names(), ElementsAre("Mine", "Preview_0", "Preview_1"));
    // Colours run on from the start position and wrap round the palette.
    EXPECT_EQ(app.polygons()[1].data["color"], app.available_colors.back());
    EXPECT_EQ(app.polygons()[2].data["color"], app.available_colors.front());
    EXPECT_EQ(shape_group(app.polygons()[2].data), group);
    EXPECT_EQ(app.polygons()[2].data["locked"], false);
    EXPECT_FALSE(app.unsaved_changes());
    // A preview is provisional: adding it, and clearing it below, writes no history entry and does
    // not mark the document as changed.
    EXPECT_EQ(entries(), history);
    expect_consistent_occupancy();

    // Attached after the preview was added, so the events counted below come from the clearing.
    testing::EventRecorder events(app._ensure_event_bus());
    app._clear_preview_group(group);
    EXPECT_THAT(names(), ElementsAre("Mine"));
    EXPECT_FALSE(app.group_meta().contains(group));
    EXPECT_FALSE(app.unsaved_changes());
    EXPECT_EQ(entries(), history);
    expect_consistent_occupancy();
    // One removal command for the whole preview.
    const std::vector<std::string> seen = events.names();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "document.shapes_removed"), 1);
}

TEST_F(DetectionTools, KeepingNamesByTheGlobalCounterAndResumesThePalette) {
    // Existing names do not matter: P7 is taken, and still given again.
    load({detection_shape(detection_rect(40, 95, 120, 135), "P7")});
    app.naming_pattern.set("P#");
    // The "#" in the pattern stands for this counter, so three kept shapes become P7, P8 and P9
    // and leave it at 10.
    app.polygon_counter = 7;
    const std::string group = "Auto-Detect Preview";
    app._ensure_document_commands().update_group(group);
    std::vector<DetectedPolygon> three = detections();
    // The third detection has the same outline as the first; it is still kept as a shape of its
    // own.
    three.push_back(detections().front());
    app._add_detection_preview(group, std::move(three), 3);
    const std::size_t history = entries();

    // The second argument is the palette position the preview started from. Three shapes from
    // position 3 use 3, 4 and 5, so color_index ends at 6.
    EXPECT_EQ(app._move_preview_to_permanent(group, 3), 3u);
    EXPECT_THAT(names(), ElementsAre("P7", "P7", "P8", "P9"));
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(shape_group(app.polygons()[i].data), "Auto Detected");
    }
    EXPECT_EQ(app.polygon_counter, 10);
    EXPECT_EQ(app.color_index, 6);
    EXPECT_FALSE(app.group_meta().contains(group));
    EXPECT_TRUE(app.group_meta().contains("Auto Detected"));
    // Keeping the whole preview is one history entry, however many shapes it holds.
    EXPECT_EQ(entries(), history + 1);
    EXPECT_EQ(last_entry(), "Kept 3 auto-detected polygons");
    EXPECT_TRUE(app.unsaved_changes());
    expect_consistent_occupancy();

    // An empty preview: its group goes, nothing else happens.
    app.set_unsaved_changes(false);
    app._ensure_document_commands().update_group(group);
    EXPECT_EQ(app._move_preview_to_permanent(group, 0), 0u);
    EXPECT_FALSE(app.group_meta().contains(group));
    EXPECT_EQ(entries(), history + 1);
    // The start position 0 passed with the empty preview is not taken over; the palette stays
    // where the last keeping left it.
    EXPECT_EQ(app.color_index, 6);
    EXPECT_FALSE(app.unsaved_changes());
}

// --- magic wand ----------------------------------------------------------------------------

TEST_F(DetectionTools, WandAddsTheFreeRegionAsFloodFillInPythonGivesIt) {
    // A smooth gradient inside the outlines, so the tolerance decides where the region ends.
    cv::Mat image = chart();
    // Pixels with a zero first channel are the outlines and stay as they are. Elsewhere the first
    // channel rises by one every two columns and the third by one every row. At the seed (60, 50)
    // they are 170 and 150, so a tolerance of 12 admits columns 36 to 85 and rows 38 to 62, as far
    // as the outlines let the fill spread.
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            cv::Vec3b& p = image.at<cv::Vec3b>(y, x);
            if (p[0] != 0) p = cv::Vec3b(static_cast<uchar>(140 + x / 2), 180, static_cast<uchar>(100 + y));
        }
    }
    app.set_working_image(image);
    load({detection_shape(detection_rect(30, 30, 50, 45), "Taken")});
    // A clone, because the click adds shapes to the mask and the oracle needs the occupancy from
    // before it.
    const cv::Mat occupied = app.used_mask.mask().clone();
    app.magic_wand_tolerance.set(12);
    const std::size_t history = entries();

    // The fractional position belongs to pixel (60, 50), the seed written into the script below;
    // the two must change together.
    app.handle_magic_wand_click(at(60.7, 50.2));
    // More than one shape may be added if taking out the occupied pixels splits the region, so the
    // count is a lower bound.
    ASSERT_GE(app.polygons().size(), 2u);
    EXPECT_EQ(entries(), history + 1);
    EXPECT_EQ(last_entry(), "Magic Wand add");
    EXPECT_TRUE(app.unsaved_changes());
    expect_consistent_occupancy();

    oracle::PngFolder folder;
    // The script repeats the tolerance of 12 set above. Its flags ask for 4-connected filling, 255
    // as the mask value, an untouched image, and comparison with the seed instead of with
    // neighbours. floodFill wants a mask one pixel larger on every side, hence the + 2 and the
    // slice. The text passes through fmt::format, so any further brace in it would have to be
    // doubled.
    const Json expected = oracle::run_cv2(fmt::format(R"(
img = cv2.imread({}, cv2.IMREAD_UNCHANGED)
taken = cv2.imread({}, cv2.IMREAD_UNCHANGED)
mask = np.zeros((img.shape[0] + 2, img.shape[1] + 2), np.uint8)
flags = 4 | (255 << 8) | cv2.FLOODFILL_MASK_ONLY | cv2.FLOODFILL_FIXED_RANGE
cv2.floodFill(img.copy(), mask, (60, 50), 0, (12, 12, 12), (12, 12, 12), flags)
region = mask[1:-1, 1:-1].copy()
region[taken > 0] = 0
ys, xs = np.nonzero(region)
print(json.dumps([[int(y), int(x)] for y, x in zip(ys, xs)]))
)", folder.write("image", image), folder.write("taken", occupied)));
    cv::Mat oracle_region = cv::Mat::zeros(HEIGHT, WIDTH, CV_8UC1);
    // The script prints row before column, the order that at() takes.
    for (const Json& p : expected) oracle_region.at<uchar>(p[0].get<int>(), p[1].get<int>()) = 255;
    cv::Mat added = cv::Mat::zeros(HEIGHT, WIDTH, CV_8UC1);
    // Index 0 is "Taken"; whatever follows was added by the wand.
    for (std::size_t i = 1; i < app.polygons().size(); ++i) {
        for (const PixelCoord& p : *app.polygons()[i].pixels) added.at<uchar>(p.row, p.column) = 255;
    }
    const double intersection = cv::countNonZero(added & oracle_region);
    const double united = cv::countNonZero(added | oracle_region);
    // Stops the test before the division below if both regions are empty, and rules out agreement
    // on a region too small to mean anything.
    ASSERT_GT(united, 100.0);
    // The shapes' pixels come from a simplified outline, so the overlap is measured as
    // intersection over union instead of being required to be exact.
    EXPECT_GE(intersection / united, 0.98);
    // Only the simplification of the outline may reach into occupied pixels.
    EXPECT_LE(cv::countNonZero(added & occupied), 0.01 * united);
}

TEST_F(DetectionTools, WandRegionCutInTwoGivesTwoShapes) {
    // A band across the first rectangle's inside splits its free area.
    load({detection_shape(detection_rect(40, 15, 48, 65), "Band")});
    // The band is a shape and is not painted into the image, so the fill runs beneath it to both
    // sides. Removing the occupied pixels is what cuts the region in two.
    app.handle_magic_wand_click(at(30, 40));
    ASSERT_EQ(app.polygons().size(), 3u);
    // Both pieces come from one click: the second takes the first one's name with "_1" added, and
    // they share a colour.
    EXPECT_EQ(names()[2], names()[1] + "_1");
    EXPECT_EQ(app.polygons()[1].data["color"], app.polygons()[2].data["color"]);
    expect_consistent_occupancy();
}

TEST_F(DetectionTools, WandOnACoveredRegionAddsNothingButMovesThePalette) {
    load({detection_shape(detection_rect(15, 15, 75, 65), "Cover")});
    const std::size_t history = entries();
    const long long color = app.color_index;
    const long long counter = app.polygon_counter;
    app.handle_magic_wand_click(at(40, 40));
    EXPECT_THAT(names(), ElementsAre("Cover"));
    EXPECT_EQ(entries(), history);
    EXPECT_FALSE(app.unsaved_changes());
    // The click uses up a palette position and a counter value though no shape results, so the
    // next shape does not take over the colour and number this one would have had.
    EXPECT_EQ(app.color_index, color + 1);
    EXPECT_GT(app.polygon_counter, counter);
}

TEST_F(DetectionTools, WandOutsideTheImageDoesNothingAndAFailureOnlyPrints) {
    const long long counter = app.polygon_counter;
    // One point beyond each side of the image. Capturing the output tells a silent refusal from a
    // failure that was caught and printed.
    for (const auto& [x, y] : {std::pair{-1.0, 10.0}, {200.0, 10.0}, {10.0, -1.0}, {10.0, 150.0}}) {
        ::testing::internal::CaptureStdout();
        app.handle_magic_wand_click(at(x, y));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << x << ", " << y;
    }
    EXPECT_THAT(app.polygons(), IsEmpty());
    EXPECT_EQ(app.polygon_counter, counter);

    // A working image the flood fill cannot take.
    app.cv_image = cv::Mat(HEIGHT, WIDTH, CV_16UC3, cv::Scalar::all(0));
    ::testing::internal::CaptureStdout();
    // The replaced image keeps its size, so (10, 10) is a valid seed and the failure comes from
    // the 16-bit pixel type, which cv::floodFill does not accept.
    app.handle_magic_wand_click(at(10, 10));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // rfind with position 0 tests for a prefix. The rest of the message is left open.
    EXPECT_EQ(printed.rfind("Magic Wand Error: ", 0), 0u) << printed;
    EXPECT_THAT(app.polygons(), IsEmpty());
    EXPECT_EQ(app.polygon_counter, counter);
    EXPECT_FALSE(app.unsaved_changes());
}

TEST_F(DetectionTools, WandPreviewOutlinesTheRegionAtTheZoom) {
    app.zoom = 1.5;
    app.wand_outline_color.set("#FF00FF");
    // The seed is given in image pixels, while the recorded outline is in canvas coordinates, that
    // is, multiplied by the zoom.
    app._draw_wand_preview(30, 40);
    std::vector<testing::RecordedItem> items = canvas().items_with_tag("wand_preview");
    ASSERT_EQ(items.size(), 1u);
    // Refers into items, so it must not be used after items is assigned again below.
    const testing::RecordedItem& outline = items.front();
    EXPECT_EQ(outline.kind, testing::CanvasItemKind::polygon);
    EXPECT_EQ(outline.area.outline, "#FF00FF");
    EXPECT_EQ(outline.area.width, 2);
    EXPECT_EQ(outline.area.dash, (std::vector<int>{4, 4}));
    EXPECT_EQ(outline.area.fill, "");
    EXPECT_EQ(outline.area.stipple, Stipple::none);
    // The inside of the first rectangle, times 1.5 and not truncated.
    double min_x = 1e9, max_x = 0;
    for (const CanvasPoint& p : outline.points) {
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
    }
    const auto [first, last] = white_run(30, 40);
    // A zoom of 1.5 turns odd columns into halves, for example 21 into 31.5, so truncation to
    // whole canvas pixels would show here.
    EXPECT_DOUBLE_EQ(min_x, first * 1.5);
    EXPECT_DOUBLE_EQ(max_x, last * 1.5);

    // Occupied pixels are not removed from the preview; a fill colour is stippled.
    load({detection_shape(detection_rect(15, 15, 75, 65), "Cover")});
    app.wand_fill_color.set("#123456");
    // Takes the first outline away, so that the count of one below refers to the new drawing.
    canvas().delete_tag("wand_preview");
    app._draw_wand_preview(30, 40);
    items = canvas().items_with_tag("wand_preview");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().area.fill, "#123456");
    EXPECT_EQ(items.front().area.stipple, Stipple::gray25);

    canvas().delete_tag("wand_preview");
    app._draw_wand_preview(-3, 40);  // refused seed: nothing drawn
    EXPECT_THAT(canvas().items_with_tag("wand_preview"), IsEmpty());
}

// --- eraser --------------------------------------------------------------------------------

TEST_F(DetectionTools, EraserReachIsASquareWindow) {
    // With a reach of 5, (35, 35) hits although it is about 7.1 away in a straight line: each axis
    // is compared by itself and the limit is included. (36, 30) and (30, 36) miss by one pixel on
    // one axis. (25.9, 35.9) counts as (25, 35), five away on both axes, so the fraction is
    // dropped before comparing.
    app.snap_threshold.set(5);
    struct Case {
        double x, y;
        bool hit;
    };
    // The vertex (30, 30) of a five-point shape that lies up and left of it, so no click
    // here is inside the shape.
    for (const Case& c : {Case{35, 35, true}, Case{25, 34, true}, Case{36, 30, false},
                          Case{30, 36, false}, Case{25.9, 35.9, true}}) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
        // Loaded afresh for each case, since a hit removes the vertex. Five points leave four,
        // enough for the shape to survive.
        load({detection_shape(Json::array({{30, 30}, {0, 30}, {0, 0}, {15, 0}, {30, 0}}), "Corner")});
        const std::size_t history = entries();
        app.handle_eraser_click(at(c.x, c.y));
        ASSERT_EQ(app.polygons().size(), 1u);
        const Json& points = app.polygons()[0].data["points"];
        EXPECT_EQ(points.size(), c.hit ? 4u : 5u);
        // The clicked vertex is the first point, so after a hit the list begins with (0, 30)
        // instead.
        EXPECT_EQ(points[0] == Json::array({30, 30}), !c.hit);
        EXPECT_EQ(entries(), history + (c.hit ? 1 : 0));
    }
}

TEST_F(DetectionTools, EraserCasesByShape) {
    const Json circle_points = [] {
        Json points = Json::array();
        for (int k = 0; k < 16; ++k) {
            const double a = 2 * CV_PI * k / 16;
            // k = 0 gives exactly (130, 75), the point the circle case clicks on.
            points.push_back({std::lround(100 + 30 * std::cos(a)), std::lround(75 + 30 * std::sin(a))});
        }
        return points;
    }();
    struct Case {
        const char* label;
        ShapeRecord shape;
        cv::Point2d click;
        std::string entry;
        std::optional<std::size_t> points_left;  // nothing: the shape is gone
    };
    std::vector<Case> cases;
    // The click is one pixel from (50, 50) on both axes. Removing that vertex would leave two
    // points, too few for an outline, so the whole shape goes.
    cases.push_back({"triangle", detection_shape(Json::array({{50, 50}, {90, 50}, {70, 90}}), "Tri"),
                     {51, 49}, "Deleted Tri (points < 3)", std::nullopt});
    // One pixel from (90, 80) and just outside the box, so the vertex is what gets hit.
    cases.push_back({"rectangle",
                     detection_shape(detection_rect(50, 50, 90, 80), "Box", {{"shape_type", "rectangle"}}), {89, 81},
                     "Removed point from Box", 3});
    cases.push_back({"circle",
                     detection_shape(circle_points, "Disc",
                           {{"shape_type", "circle"}, {"center", {100, 75}}, {"radius", 30},
                            {"radii", {30, 30}}}),
                     {130, 75}, "Removed point from Disc", 15});
    // An angle has three points, so losing one deletes it just as it does the triangle.
    cases.push_back({"angle",
                     detection_shape(Json::array({{20, 20}, {60, 20}, {60, 60}}), "Ang", {{"shape_type", "angle"}}),
                     {60, 60}, "Deleted Ang (points < 3)", std::nullopt});
    // The nearest vertices are 20 columns and 15 rows away, far beyond the reach of 3, so the
    // click counts as inside and takes the whole shape.
    cases.push_back({"inside", detection_shape(detection_rect(50, 50, 90, 80), "Box"), {70, 65},
                     "Erased whole polygon: Box", std::nullopt});
    app.snap_threshold.set(3);
    // Not const, because the shape is moved out of the case into the document.
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        load({std::move(c.shape)});
        const std::size_t history = entries();
        app.handle_eraser_click(at(c.click.x, c.click.y));
        EXPECT_EQ(entries(), history + 1);
        EXPECT_EQ(last_entry(), c.entry);
        EXPECT_TRUE(app.unsaved_changes());
        expect_consistent_occupancy();
        if (!c.points_left) {
            EXPECT_THAT(app.polygons(), IsEmpty());
            continue;
        }
        ASSERT_EQ(app.polygons().size(), 1u);
        const ShapeRecord& left = app.polygons()[0];
        EXPECT_EQ(left.data["points"].size(), *c.points_left);
        // A shape that has lost a vertex no longer fits its old type, so it becomes a plain
        // polygon and the circle's parameters go with it.
        EXPECT_EQ(shape_type(left.data), "polygon");
        EXPECT_FALSE(left.data.contains("center"));
        EXPECT_FALSE(left.data.contains("radius"));
        EXPECT_FALSE(left.data.contains("radii"));
        // The stored pixels must be those of the shortened outline, not of the one before the
        // click.
        EXPECT_TRUE(*left.pixels == polygon_pixels(left.data, cv::Size(WIDTH, HEIGHT)));
    }
}

TEST_F(DetectionTools, EraserWorksDownFromTheTopPassingOverWhatCannotBeEdited) {
    app.snap_threshold.set(5);
    // "Upper" is later in the draw order; the click is inside it and within reach of a vertex
    // of "Lower".
    load({detection_shape(detection_rect(10, 10, 60, 60), "Lower"),
          detection_shape(detection_rect(12, 12, 80, 80), "Upper")});
    // (13, 61) is 3 and 1 pixels from the vertex (10, 60) of "Lower", while the nearest vertex of
    // "Upper" is 19 rows away. That "Upper" goes shows that a shape is tried for both vertex and
    // inside before the one below it is looked at.
    app.handle_eraser_click(at(13, 61));
    EXPECT_THAT(names(), ElementsAre("Lower"));
    EXPECT_EQ(last_entry(), "Erased whole polygon: Upper");

    struct Case {
        const char* label;
        Json top_extra;
        std::string group_flag;  // a flag set on the top shape's group
        bool hide_top = false;
    };
    for (const Case& c : {Case{"locked", {{"locked", true}}, ""},
                          Case{"hidden", Json::object(), "", true},
                          Case{"locked group", {{"group", "Top"}}, "locked"},
                          Case{"hidden group", {{"group", "Top"}}, "visible"}}) {
        SCOPED_TRACE(c.label);
        load({detection_shape(detection_rect(10, 10, 60, 60), "Lower"),
              detection_shape(detection_rect(20, 20, 50, 50), "Top", c.top_extra)});
        if (!c.group_flag.empty()) {
            // The flag is set to whichever value blocks editing: true for "locked", false for
            // "visible".
            app._ensure_document_commands().update_group(
                "Top", {{c.group_flag, c.group_flag == "locked"}});
        }
        // Index 1 is "Top", the second shape loaded.
        if (c.hide_top) app._ensure_document_commands().set_visibility(1, false);
        // Inside both shapes and at least 15 pixels from their vertices, so "Top" would be erased
        // if it could be edited.
        app.handle_eraser_click(at(35, 35));
        EXPECT_THAT(names(), ElementsAre("Top"));
        EXPECT_EQ(last_entry(), "Erased whole polygon: Lower");
    }

    // Nothing under the pointer: nothing happens.
    load({detection_shape(detection_rect(10, 10, 60, 60), "Lower")});
    const std::size_t history = entries();
    app.handle_eraser_click(at(150, 120));
    EXPECT_THAT(names(), ElementsAre("Lower"));
    EXPECT_EQ(entries(), history);
    EXPECT_FALSE(app.unsaved_changes());
}

TEST_F(DetectionTools, EraserVertexRemovalReachesTheCachedFills) {
    // The edit is in place: the next redraw must not reuse the fills of the old outline.
    load({detection_shape(Json::array({{10, 10}, {90, 10}, {90, 90}, {10, 90}, {10, 50}}), "Five")});
    // Composes the picture anew at each call and copies out one pixel, so a value taken before the
    // edit stays valid for comparison.
    const auto fills = [&] {
        return app._compose_image_and_polygon_fills(app._iter_polygon_indices_in_draw_order())
            .at<cv::Vec3b>(85, 85);
    };
    const cv::Vec3b before = fills();
    // The fill must be visible at this pixel to begin with, otherwise the last check would pass
    // without proving anything.
    ASSERT_NE(before, app.image.at<cv::Vec3b>(85, 85));
    // Without (90, 90) the outline's edge runs from (90, 10) to (10, 90), along x + y = 100. The
    // sampled pixel has a sum of 170, so it now lies outside and must show the bare image.
    app.handle_eraser_click(at(90, 90));
    ASSERT_EQ(app.polygons()[0].data["points"].size(), 4u);
    EXPECT_EQ(fills(), app.image.at<cv::Vec3b>(85, 85));
}

}  // namespace
}  // namespace quorrin
