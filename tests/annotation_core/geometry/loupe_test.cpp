#include "annotation_core/geometry/loupe.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorrin {
namespace {

using ::testing::ElementsAre;

const cv::Vec3b kLoupeGrey(100, 100, 100);
// Red at alpha 100 of 255 over the grey.
const cv::Vec3b kRedFill(161, 61, 61);
const cv::Vec3b kRedLine(255, 0, 0);

Json rect(double x0, double y0, double x1, double y1) {
    return Json::array({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

Json loupe_shape(Json points, const char* name, Json extra = Json::object()) {
    Json result{{"name", name}, {"color", "#ff0000"}, {"points", std::move(points)}};
    result.update(extra);
    return result;
}

struct Scene {
    std::vector<ShapeRecord> shapes;
    std::vector<bool> visibility;
    Json groups = Json::object();
    PointList current;
    bool angle_tool = false;
    PointList angle;
    std::vector<LoupeLabel> labels;

    // The 80 x 80 region around (40, 40) of a 200 x 100 grey image, at image scale.
    cv::Mat render(cv::Point pointer = {40, 40}) {
        const cv::Mat image(100, 200, CV_8UC3, cv::Scalar::all(100));
        const LoupeRegion region = loupe_region(pointer.x, pointer.y, {320, 320}, 4, image.size());
        const LoupeOverlay overlay{shapes, visibility, groups, current, angle_tool, angle};
        labels.clear();
        return render_loupe_region(image, region, overlay, labels);
    }
};

TEST(LoupeRegion, RegionFollowsCanvasZoomAndPointerAndIsClippedToTheImage) {
    struct Case {
        cv::Point pointer;
        cv::Size canvas;
        int zoom;
        int width, height, x1, y1;
        cv::Rect inside;
    };
    const cv::Size image(100, 80);
    const Case cases[] = {
        // The pointer on the top-left pixel: the image fills the lower-right part.
        {{0, 0}, {250, 250}, 4, 62, 62, -31, -31, {0, 0, 31, 31}},
        {{50, 40}, {250, 250}, 4, 62, 62, 19, 9, {19, 9, 62, 62}},
        {{99, 79}, {250, 120}, 2, 125, 60, 37, 49, {37, 49, 63, 31}},
        // A canvas not yet laid out counts as 250 pixels on that side.
        {{50, 40}, {1, 9}, 5, 50, 50, 25, 15, {25, 15, 50, 50}},
        {{50, 40}, {250, 250}, 400, 1, 1, 50, 40, {50, 40, 1, 1}},
        // Wholly outside: nothing to copy.
        {{-200, 40}, {250, 250}, 4, 62, 62, -231, 9, {}},
        {{50, 200}, {250, 250}, 4, 62, 62, 19, 169, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pointer.x << ", " << c.pointer.y << " on "
                                          << c.canvas.width << " x " << c.canvas.height << " at "
                                          << c.zoom << "x");
        const LoupeRegion region = loupe_region(c.pointer.x, c.pointer.y, c.canvas, c.zoom, image);
        EXPECT_EQ(region.width, c.width);
        EXPECT_EQ(region.height, c.height);
        EXPECT_EQ(region.x1, c.x1);
        EXPECT_EQ(region.y1, c.y1);
        EXPECT_EQ(region.inside, c.inside);
    }
    EXPECT_EQ(loupe_region(5, 5, {1, 9}, 4, image).canvas, cv::Size(250, 250));
}

TEST(LoupeRegion, PartsOutsideTheImageStayBlack) {
    cv::Mat image(80, 100, CV_8UC3);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x), static_cast<uchar>(y), 7);
        }
    }
    const LoupeRegion region = loupe_region(0, 0, {250, 250}, 4, image.size());
    std::vector<ShapeRecord> shapes;
    std::vector<bool> visibility;
    const Json groups = Json::object();
    const PointList none;
    std::vector<LoupeLabel> labels;
    const cv::Mat picture =
        render_loupe_region(image, region, {shapes, visibility, groups, none, false, none}, labels);
    ASSERT_EQ(picture.size(), cv::Size(62, 62));
    EXPECT_EQ(picture.at<cv::Vec3b>(30, 30), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(picture.at<cv::Vec3b>(31, 30), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(picture.at<cv::Vec3b>(31, 31), cv::Vec3b(0, 0, 7));     // image pixel (0, 0)
    EXPECT_EQ(picture.at<cv::Vec3b>(61, 40), cv::Vec3b(9, 30, 7));    // image pixel (9, 30)
    EXPECT_TRUE(labels.empty());
}

TEST(LoupeZoom, StoredValueAndWheelNotches) {
    // Shown: at least 2, no upper bound (a loaded setting may hold 32).
    EXPECT_EQ(loupe_zoom_level(1), 2);
    EXPECT_EQ(loupe_zoom_level(-7), 2);
    EXPECT_EQ(loupe_zoom_level(4), 4);
    EXPECT_EQ(loupe_zoom_level(32), 32);
    struct Case {
        long long stored;
        int delta;
        long long after;
    };
    const Case cases[] = {
        {4, 120, 5}, {4, -120, 3}, {16, 120, 16}, {2, -120, 2}, {2, 1, 3},
        {32, 120, 16}, {32, -120, 16}, {1, 120, 2}, {1, -120, 2}, {-40, 120, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loupe_wheel_zoom(c.stored, c.delta), c.after) << c.stored << " " << c.delta;
    }
}

TEST(LoupeDrawing, HiddenShapesAndHiddenGroupsAreLeftOutAndLockedOnesDrawn) {
    Scene scene;
    scene.shapes = {
        {loupe_shape(rect(5, 5, 15, 15), "Shown"), {}},
        {loupe_shape(rect(20, 5, 30, 15), "Hidden"), {}},
        {loupe_shape(rect(35, 5, 45, 15), "InHiddenGroup", {{"group", "Off"}}), {}},
        {loupe_shape(rect(50, 5, 60, 15), "Locked", {{"locked", true}}), {}},
        {loupe_shape(rect(65, 5, 75, 15), "InLockedGroup", {{"group", "Fixed"}}), {}},
    };
    scene.visibility = {true, false, true, true, true};
    scene.groups = {{"Off", {{"visible", false}, {"locked", false}}},
                    {"Fixed", {{"visible", true}, {"locked", true}}}};
    const cv::Mat picture = scene.render();  // the region's top-left is image pixel (0, 0)
    EXPECT_EQ(picture.at<cv::Vec3b>(10, 10), kRedFill);
    EXPECT_EQ(picture.at<cv::Vec3b>(5, 10), kRedLine);  // the opaque outline
    EXPECT_EQ(picture.at<cv::Vec3b>(10, 25), kLoupeGrey);
    EXPECT_EQ(picture.at<cv::Vec3b>(10, 40), kLoupeGrey);
    EXPECT_EQ(picture.at<cv::Vec3b>(10, 55), kRedFill);
    EXPECT_EQ(picture.at<cv::Vec3b>(10, 70), kRedFill);
}

TEST(LoupeDrawing, KindsOfShapeAtRegionScale) {
    Scene scene;
    Json ring = loupe_shape(rect(2, 20, 38, 56), "WithHole");
    ring["holes"] = Json::array({rect(10, 30, 30, 46)});
    scene.shapes = {
        {ring, {}},
        // A circle known by its analytic geometry only, reaching into the region from the right.
        {loupe_shape(Json::array(), "Circle",
               {{"shape_type", "circle"}, {"center", {95, 40}}, {"radius", 20.0}}), {}},
        {loupe_shape(Json::array({{45, 70}, {60, 70}, {75, 70}}), "Curve", {{"shape_type", "bspline"}}), {}},
        {loupe_shape(Json::array({{45, 75}, {75, 75}}), "Line"), {}},
        // Wholly outside the region: culled, and would draw nothing in it anyway.
        {loupe_shape(rect(150, 5, 190, 90), "Far"), {}},
    };
    const cv::Mat picture = scene.render();
    EXPECT_EQ(picture.at<cv::Vec3b>(40, 20), kRedFill);  // holes are not cut out
    EXPECT_EQ(picture.at<cv::Vec3b>(40, 78), kRedFill);  // the circle, 3 px inside the region
    EXPECT_EQ(picture.at<cv::Vec3b>(40, 75), kRedLine);  // its left edge
    EXPECT_EQ(picture.at<cv::Vec3b>(70, 60), kRedLine);  // open curves: outline only
    EXPECT_EQ(picture.at<cv::Vec3b>(72, 60), kLoupeGrey);
    EXPECT_EQ(picture.at<cv::Vec3b>(75, 60), kRedLine);
}

TEST(LoupeDrawing, AnglesTheOutlineBeingDrawnAndTheLiveAngle) {
    Scene scene;
    scene.shapes = {{loupe_shape(Json::array({{10, 20}, {10, 10}, {20, 10}}), "A",
                           {{"shape_type", "angle"}, {"angle_value", 90}}), {}},
                    {loupe_shape(Json::array({{60, 20}, {60, 10}}), "Short", {{"shape_type", "angle"}}), {}}};
    cv::Mat picture = scene.render();
    ASSERT_EQ(scene.labels.size(), 1u);
    EXPECT_EQ(scene.labels[0].position, cv::Point(13, 13));
    EXPECT_EQ(scene.labels[0].text, "90.0\u00b0");
    EXPECT_EQ(picture.at<cv::Vec3b>(15, 10), cv::Vec3b(255, 165, 0));  // orange arm

    // Placed points, joined on to the pointer at the region's centre (40, 40).
    scene.shapes.clear();
    scene.current = {{10, 40}, {20, 40}};
    picture = scene.render();
    EXPECT_EQ(picture.at<cv::Vec3b>(40, 30), kRedLine);
    EXPECT_EQ(picture.at<cv::Vec3b>(41, 10), kRedLine);  // the dot on a placed point

    // The angle tool with its vertex and first arm: the angle to the pointer, at the vertex.
    scene.current.clear();
    scene.angle_tool = true;
    scene.angle = {{40, 20}, {60, 20}};
    scene.render();
    ASSERT_EQ(scene.labels.size(), 1u);
    EXPECT_EQ(scene.labels[0].position, cv::Point(43, 23));
    EXPECT_EQ(scene.labels[0].text, "90.0\u00b0");
    scene.angle_tool = false;
    scene.render();
    EXPECT_TRUE(scene.labels.empty());
}

TEST(LoupeGeometry, TextRoundTripsAndUnreadableTextFallsBack) {
    EXPECT_EQ(format_window_geometry(*parse_window_geometry("320x240+-5+20")), "320x240+-5+20");
    EXPECT_EQ(format_window_geometry(*parse_window_geometry("300x200")), "300x200");
    for (const char* text : {"", "x", "0x10", "10x", "10x10+", "10x10+5", "10x10-5-5", "abc",
                             "10x10+5+5junk", "99999999999x10"}) {
        EXPECT_FALSE(parse_window_geometry(text)) << text;
    }
}

TEST(LoupeGeometry, RestoredWindowIsKeptOnTheScreens) {
    const std::vector<cv::Rect> screens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        const char* stored;
        const char* fitted;
    };
    const Case cases[] = {
        {"320x240+10+20", "320x240+10+20"},
        {"320x240+2000+100", "320x240+2000+100"},   // on the second screen
        {"320x240+-100+-50", "320x240+-100+-50"},   // partly off, still on a screen
        {"300x300", "300x300"},
        // Larger than its screen (a hand-edited file): limited to it and placed inside.
        {"99999x99999", "1920x1080"},
        {"99999x99999+2100+10", "1280x1024+1920+0"},
        // Off every screen: moved onto the nearest edge of the first.
        {"300x200+5000+5000", "300x200+1620+880"},
        {"garbage", "250x250"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_window_geometry(fit_window_geometry(c.stored, screens)), c.fitted) << c.stored;
    }
    EXPECT_EQ(format_window_geometry(fit_window_geometry("320x240+10+20", {})), "250x250");
}

}  // namespace
}  // namespace quorrin
