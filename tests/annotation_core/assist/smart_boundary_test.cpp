/*
 * Checks extract_smart_boundary and smart_boundary_layout on synthetic pictures whose true outline
 * is known because the tests paint it. Guides and hints go in as Json, and results are judged by
 * the exact refusal sentence, by the painted geometry, or by a Python script that repeats the
 * computation with cv2 on the same bytes. That script also spells out the formulas for margin,
 * erosion, hint radius and confidence behind the numbers in the other tests, so a change to a
 * formula has to reach both. GrabCut draws random numbers, which is why the script is given
 * SMART_BOUNDARY_RNG_SEED.
 */
#include "annotation_core/assist/smart_boundary.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/geometry/geometry.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

// Comparisons with NaN are false, so a range check written as "below the minimum or above the
// maximum" lets it through. The refusal cases below put it into a guide point, into hints and into
// both numeric parameters for that reason.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Each point becomes a two-number array [x, y]. The ring is left open: the first point is not
// repeated at the end.
Json ring_json(const std::vector<cv::Point2d>& points) {
    Json out = Json::array();
    for (const cv::Point2d& p : points) out.push_back(Json::array({p.x, p.y}));
    return out;
}

// Takes two opposite corners, not a corner and a size, and the sides may differ: (10, 10, 14, 12)
// is a 4 x 2 rectangle of area 8. Corners may lie outside the image, which the clipping and
// "outside the image" cases use.
Json square_guide(double x0, double y0, double x1, double y1) {
    return Json{{"shape_type", "polygon"},
                {"points", ring_json({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}})}};
}

// Places count vertices at equal angles, starting at (cx + r, cy). They lie on the circle, so the
// polygon is slightly smaller than the disc: with 32 vertices it has about 99.4% of the disc's
// area.
Json circle_ring(double cx, double cy, double r, int count = 32) {
    std::vector<cv::Point2d> points;
    // Stopping before i == count keeps the angle below a full turn, so the last vertex does not
    // repeat the first.
    for (int i = 0; i < count; ++i) {
        const double a = 2 * M_PI * i / count;
        points.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    return ring_json(points);
}

// 160 x 120, light grey with a dark disc of radius 30 at (80, 60) that has a light hole of
// radius 9 at its centre, and a small dark blob at (140, 20).
struct DiscScene {
    // Mat takes rows before columns, so 120 is the height and 160 the width, while the points
    // given to cv::circle below are (x, y).
    cv::Mat image{120, 160, CV_8UC3, cv::Scalar(205, 200, 190)};
    cv::Mat object{120, 160, CV_8UC1, cv::Scalar(0)};  // disc minus hole
    DiscScene() {
        // The order of painting matters: the light disc has to come after the dark one to cut the
        // hole. The same pair of circles is drawn into object, so picture and truth share one
        // rasterisation; the blob is left out of object because it is not part of the disc.
        cv::circle(image, {80, 60}, 30, cv::Scalar(40, 45, 70), cv::FILLED);
        cv::circle(image, {80, 60}, 9, cv::Scalar(205, 200, 190), cv::FILLED);
        cv::circle(object, {80, 60}, 30, cv::Scalar(255), cv::FILLED);
        cv::circle(object, {80, 60}, 9, cv::Scalar(0), cv::FILLED);
        cv::circle(image, {140, 20}, 5, cv::Scalar(40, 45, 70), cv::FILLED);
    }
    // A square guide around the disc with a hole smaller than the disc's own.
    Json guide() const {
        // The sides run at 28 pixels from the centre, 2 inside the disc's radius of 30, while the
        // corners lie about 39.6 away on the light ground. A correct result therefore has to grow
        // past the guide at the sides and shrink from it at the corners.
        Json shape = square_guide(52, 32, 108, 88);
        shape["holes"] = Json::array({circle_ring(80, 60, 6)});
        return shape;
    }
};

// Intersection over union of two masks of equal size, where non-zero means inside. The cast keeps
// the division from being an integer one. At least one mask must be non-empty: two empty ones give
// 0 / 0, a NaN that fails a comparison such as EXPECT_GE.
double iou(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat both, either;
    cv::bitwise_and(a, b, both);
    cv::bitwise_or(a, b, either);
    return static_cast<double>(cv::countNonZero(both)) / cv::countNonZero(either);
}

// Turns the outcome into a string, so that a case which is wrongly accepted shows up as a plain
// text difference. Only ValueError is caught; another kind of exception leaves the function and
// fails the test instead of passing for a refusal.
std::string boundary_refusal(const cv::Mat& image, const Json& guide, const SmartBoundaryParameters& parameters) {
    try {
        extract_smart_boundary(image, guide, parameters);
    } catch (const ValueError& error) {
        return error.what();
    }
    return "(accepted)";
}

// Several rows break two rules at once to pin the order of the checks. A NaN guide point with bad
// hints must report the guide, bad foreground and background hints must report the foreground, and
// NaN for both iterations and simplification must report the iterations.
TEST(SmartBoundary, RefusesBadInputWithTheSentenceOfTheFirstFailingCheck) {
    const DiscScene scene;
    const Json guide = scene.guide();
    // Builds parameters with hints and numbers in one expression. A null Json stands for "no hints
    // of this kind", so a row can give background hints alone by passing nullptr first.
    const auto with = [](Json fg, Json bg = nullptr, double iterations = 5, double simplification = 0.002) {
        SmartBoundaryParameters p;
        p.foreground_points = std::move(fg);
        p.background_points = std::move(bg);
        p.iterations = iterations;
        p.simplification = simplification;
        return p;
    };
    Json angle = guide;
    angle["shape_type"] = "angle";
    Json not_pairs = guide;
    // Each row has three numbers, so the array is regular but does not hold coordinate pairs. The
    // expected sentence is the one for a guide that has not been drawn, not the one for a
    // degenerate shape.
    not_pairs["points"] = Json::array({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    Json two_points = square_guide(1, 1, 30, 30);
    two_points["points"] = Json::array({{1, 1}, {30, 30}});
    Json non_finite = guide;
    non_finite["points"][1][0] = NaN;  // a reader that empties such a ring says the wrong thing
    Json huge = guide;
    huge["points"][1][0] = 1e300;  // infinite as a 32-bit real
    // This image has one channel and is paired with the angle guide, so the row shows that the
    // image is checked before the guide.
    cv::Mat grey(120, 160, CV_8UC1, cv::Scalar(0));
    cv::Mat tiny(3, 3, CV_8UC3, cv::Scalar(9, 9, 9));
    cv::Mat narrow(40, 2, CV_8UC3, cv::Scalar(9, 9, 9));
    // The crop has to hold the hints as well as the guide. With a guide from 100 to 400 and a hint
    // at 2050 the box is 1951 wide and its margin 293, so after clipping the crop is the whole
    // 2100 x 2100 image, about 4.4 million pixels.
    cv::Mat big(2100, 2100, CV_8UC3, cv::Scalar(9, 9, 9));

    struct Case {
        const char* what;
        cv::Mat image;
        Json guide;
        SmartBoundaryParameters parameters;
        std::string message;
    };
    // The iteration rows show truncation before the range check: 0.9 becomes 0 and is refused,
    // while 10.9 becomes 10 and passes, so that row gets as far as the simplification message.
    // Hint limits are half open: x = 160 in an image 160 wide is already outside, and so is -0.1.
    const Case cases[] = {
        {"grey image, angle guide", grey, angle, {}, "Smart Boundary requires an 8-bit RGB image."},
        {"angle", scene.image, angle, {}, "Smart Boundary requires a closed guide shape."},
        {"two points", scene.image, two_points, {}, "Draw and select a closed guide shape around the object first."},
        {"triples", scene.image, not_pairs, {}, "Draw and select a closed guide shape around the object first."},
        {"NaN point", scene.image, non_finite, with("bad"), "The selected guide shape is too small or degenerate."},
        {"overflowing point", scene.image, huge, {}, "The selected guide shape is too small or degenerate."},
        {"area 8", scene.image, square_guide(10, 10, 14, 12), {}, "The selected guide shape is too small or degenerate."},
        {"fg not a list", scene.image, guide, with("bad", "bad"), "Foreground hints must be image-coordinate points."},
        {"fg ragged", scene.image, guide, with(Json::array({{1, 2}, {3}})), "Foreground hints must be image-coordinate points."},
        {"fg text", scene.image, guide, with(Json::array({{1, "2"}})), "Foreground hints must be image-coordinate points."},
        {"fg triple", scene.image, guide, with(Json::array({{1, 2, 3}})), "Foreground hints must be finite image-coordinate points."},
        {"fg flat", scene.image, guide, with(Json::array({1, 2})), "Foreground hints must be finite image-coordinate points."},
        {"fg NaN", scene.image, guide, with(Json::array({{NaN, 2}})), "Foreground hints must be finite image-coordinate points."},
        {"fg at x = width", scene.image, guide, with(Json::array({{160, 2}}), "bad"), "Foreground hints must be inside the image."},
        {"fg below 0", scene.image, guide, with(Json::array({{5, -0.1}})), "Foreground hints must be inside the image."},
        {"bg not a list", scene.image, guide, with(nullptr, 7), "Background hints must be image-coordinate points."},
        {"bg NaN", scene.image, guide, with(nullptr, Json::array({{2, NaN}})), "Background hints must be finite image-coordinate points."},
        {"bg at y = height", scene.image, guide, with(nullptr, Json::array({{2, 120}})), "Background hints must be inside the image."},
        {"guide right of the image", scene.image, square_guide(160, 10, 190, 40), with({}, {}, 0), "The selected guide shape is outside the image."},
        {"guide above the image", scene.image, square_guide(10, -40, 40, -0.5), {}, "The selected guide shape is outside the image."},
        {"iterations 0", scene.image, guide, with(nullptr, nullptr, 0.9), "GrabCut iterations must be between 1 and 10."},
        {"iterations 11", scene.image, guide, with(nullptr, nullptr, 11), "GrabCut iterations must be between 1 and 10."},
        {"iterations NaN", scene.image, guide, with(nullptr, nullptr, NaN, NaN), "GrabCut iterations must be between 1 and 10."},
        {"simplification 0.00005", scene.image, guide, with(nullptr, nullptr, 10.9, 0.00005), "Boundary simplification must be between 0.01% and 5%."},
        {"simplification NaN", scene.image, guide, with(nullptr, nullptr, 1, NaN), "Boundary simplification must be between 0.01% and 5%."},
        {"crop 2 wide", narrow, square_guide(-10, 5, 10, 30), {}, "The selected guide area is too small."},
        {"far hint on a large image", big, square_guide(100, 100, 400, 400), with(Json::array({{2050.0, 2050.0}})),
         "The guide and hints cover too large an area; draw a tighter guide or place hints nearer the object."},
        // The hint's disc covers the whole 3 x 3 crop: no background left to learn.
        {"nothing to learn", tiny, square_guide(0, 0, 3, 3), with(Json::array({{1.0, 1.0}})),
         "The image does not contain enough variation to refine this boundary."},
    };
    // The label is printed with a mismatch, since many rows share the same expected sentence and
    // could not be told apart by it.
    for (const Case& c : cases) {
        EXPECT_EQ(boundary_refusal(c.image, c.guide, c.parameters), c.message) << c.what;
    }
    // The last column is inside: x = width - 0.2 is accepted and tested at column width - 1.
    const SmartBoundaryResult edge = extract_smart_boundary(scene.image, guide, with(Json::array({{159.8, 60.0}})));
    // Rounding 159.8 gives 160, one past the last column, hence the clamp. The count of 1 shows
    // that the hint was kept and not dropped as outside.
    EXPECT_EQ(edge.foreground_hint_count, 1);
}

// The margin is 0.15 of the longer side, at least 4. Erosion is 0.12 and hint radius 0.025 of the
// shorter side m, with minimums of 3 and 2. For the 12 x 200 box that gives 30, then 1.44 raised
// to 3, then 0.3 raised to 2. An odd kernel has a centre pixel, so erosion takes the same amount
// from opposite sides.
TEST(SmartBoundary, LayoutRoundsHalfToEvenAndKeepsTheErosionOdd) {
    struct Case {
        cv::Rect box;
        int margin, erosion, radius;
    };
    const Case cases[] = {
        {{40, 40, 30, 30}, 4, 5, 2},     // 4.5 -> 4; 3.6 -> 4, made 5
        {{40, 40, 50, 50}, 8, 7, 2},     // 7.5 -> 8; 6.0 -> 6, made 7
        {{40, 40, 12, 200}, 30, 3, 2},   // a thin guide: m = 12
        {{40, 40, 100, 100}, 15, 13, 2}, // hint radius 2.5 -> 2
        {{40, 40, 140, 140}, 21, 17, 4}, // hint radius 3.5 -> 4
        {{40, 40, 70, 2}, 10, 3, 2},     // 10.5 -> 10; m at least 3
    };
    for (const Case& c : cases) {
        // The image is large enough that no crop is clipped: the boxes start at 40 and the widest
        // margin is 30. The crop can then be compared with the box grown by its margin on each
        // side.
        const SmartBoundaryLayout layout = smart_boundary_layout(c.box, {1000, 1000});
        EXPECT_EQ(layout.margin, c.margin) << c.box;
        EXPECT_EQ(layout.erosion_size, c.erosion) << c.box;
        EXPECT_EQ(layout.hint_radius, c.radius) << c.box;
        EXPECT_EQ(layout.crop, cv::Rect(c.box.x - c.margin, c.box.y - c.margin, c.box.width + 2 * c.margin,
                                        c.box.height + 2 * c.margin));
    }
    // Clipped to the image on every side.
    EXPECT_EQ(smart_boundary_layout({2, 3, 30, 30}, {34, 35}).crop, cv::Rect(0, 0, 34, 35));
}

TEST(SmartBoundary, FindsADiscWithItsHoleAndMeasuresIt) {
    const DiscScene scene;
    const SmartBoundaryResult result = extract_smart_boundary(scene.image, scene.guide());
    EXPECT_GE(iou(result.mask, scene.object), 0.9);
    // This stops the test when the count is wrong, because holes[0] is read next. The guide's hole
    // of radius 6 has an area of about 112, well short of the limit of about 204, so copying it
    // into the result cannot pass.
    ASSERT_EQ(result.holes.size(), 1U);
    // The hole follows the image's light hole, not the smaller hole of the guide.
    EXPECT_GT(polygon_area(result.holes[0]), 0.8 * M_PI * 81);
    // The work is done on a crop, but the mask handed back covers the whole image.
    EXPECT_EQ(result.mask.size(), scene.image.size());
    EXPECT_EQ(result.method, "grabcut");
    // With no hints given there is nothing to violate, so the satisfaction is 1.0 and not 0 / 0.
    EXPECT_EQ(result.constraint_satisfaction, 1.0);
    EXPECT_GT(result.color_separation, 0.5);
    // Without hints the confidence has two terms, whose weights add up to 1. Equality also shows
    // that the crop-edge penalty was not applied: the guide's box is 57 wide, its margin 9, so the
    // crop spans x from 43 to 118 and the disc, from 50 to 110, stays clear of it.
    EXPECT_NEAR(result.confidence, 0.55 * result.guide_overlap + 0.45 * result.color_separation, 1e-12);
    const Json mapping = result.to_mapping();
    // The mapping leaves out the mask but keeps the outline and the holes.
    EXPECT_FALSE(mapping.contains("mask"));
    EXPECT_EQ(mapping["holes"].size(), 1U);
}

TEST(SmartBoundary, HintsClearDiscsAndChooseThePiece) {
    const DiscScene scene;
    SmartBoundaryParameters background;
    // The hint lies 14 pixels left of the centre, between the hole's radius of 9 and the disc's
    // 30. Its cleared disc of radius 2 covers distances from 12 to 16 and so stays apart from the
    // hole.
    background.background_points = Json::array({{66.0, 60.0}});
    const SmartBoundaryResult cleared = extract_smart_boundary(scene.image, scene.guide(), background);
    // Radius 2 around the hint, inside the object GrabCut keeps: a second hole.
    cv::Mat disc(120, 160, CV_8UC1, cv::Scalar(0));
    cv::circle(disc, {66, 60}, 2, cv::Scalar(255), cv::FILLED);
    cv::Mat covered;
    cv::bitwise_and(cleared.mask, disc, covered);
    EXPECT_EQ(cv::countNonZero(covered), 0);
    // Mat::at takes the row first, so this is x = 70, y = 60. That pixel lies in the narrow strip
    // between the cleared disc and the hole; if the strip were lost, the two holes would merge and
    // the count below would be 1.
    EXPECT_EQ(cleared.mask.at<uchar>(60, 70), 255);
    EXPECT_EQ(cleared.holes.size(), 2U);
    EXPECT_EQ(cleared.background_hint_count, 1);
    EXPECT_EQ(cleared.constraint_satisfaction, 1.0);
    // Once there are hints a third term joins in and the weights become 0.45, 0.35 and 0.2. The
    // last addend is 0.2 times the satisfaction of 1.0 checked just above.
    EXPECT_NEAR(cleared.confidence,
                0.45 * cleared.guide_overlap + 0.35 * cleared.color_separation + 0.2, 1e-12);

    // A tiny guide on the disc seeds its 16 pixels; two foreground discs on the far blob seed
    // about 25, so the blob is the piece kept.
    SmartBoundaryParameters far;
    far.foreground_points = Json::array({{138.0, 20.0}, {142.0, 20.0}});
    const SmartBoundaryResult chosen = extract_smart_boundary(scene.image, square_guide(64, 58, 68, 62), far);
    // The first pixel is the centre of the far blob, the second lies on the large disc inside the
    // tiny guide. The limit of 200 separates the two pieces by size: the blob has about 80 pixels,
    // the disc without its hole about 2570.
    EXPECT_EQ(chosen.mask.at<uchar>(20, 140), 255);
    EXPECT_EQ(chosen.mask.at<uchar>(60, 66), 0);
    EXPECT_LT(cv::countNonZero(chosen.mask), 200);
}

TEST(SmartBoundary, AResultReachingTheCropEdgeLosesConfidence) {
    // The dark band runs past the guide's box and its margin on both sides.
    cv::Mat image(120, 160, CV_8UC3, cv::Scalar(205, 200, 190));
    cv::rectangle(image, cv::Rect(0, 40, 160, 40), cv::Scalar(40, 45, 70), cv::FILLED);
    // The guide's box is 41 x 49 and its margin 7, so the crop spans x from 53 to 108 while the
    // band crosses the whole image. An object cut off by the crop is probably incomplete, which is
    // what the factor 0.65 below stands for.
    const SmartBoundaryResult result = extract_smart_boundary(image, square_guide(60, 36, 100, 84));
    EXPECT_NEAR(result.confidence, 0.65 * (0.55 * result.guide_overlap + 0.45 * result.color_separation), 1e-12);
}

// A guide far larger than GrabCut's budget (1800 x 1800 on a 40-megapixel image, a crop of
// 5.5 megapixels) used to be refused; it is segmented on a reduced copy and traced at full
// size, so the outline follows the object to about a pixel and the certain labels hold pixel
// for pixel. A hint far outside the guide's own crop is still refused.
TEST(SmartBoundary, ALargeGuideIsRefinedAtFullResolution) {
    const cv::Size size(7300, 5500);
    const cv::Point centre(3650, 2750);
    constexpr int RADIUS = 820, HOLE = 150;
    cv::Mat image(size, CV_8UC3);
    // The noise ranges of ground and object do not overlap in any channel: the ground starts at
    // 170, 165, 150 and the object stays below 70, 75, 95. Colour alone can thus tell them apart
    // although neither is uniform.
    cv::randu(image, cv::Scalar(170, 165, 150), cv::Scalar(215, 210, 200));
    cv::Mat object = cv::Mat::zeros(size, CV_8UC1);
    cv::circle(object, centre, RADIUS, cv::Scalar(255), cv::FILLED);
    cv::circle(object, centre, HOLE, cv::Scalar(0), cv::FILLED);
    cv::Mat dark(size, CV_8UC3);
    cv::randu(dark, cv::Scalar(30, 35, 50), cv::Scalar(70, 75, 95));
    // The object mask limits the copy to its non-zero pixels, so the ring of dark noise lands
    // exactly on the pixels that serve as truth below.
    dark.copyTo(image, object);
    // The outer ring lies 80 pixels outside the object and the guide's hole 50 pixels inside the
    // object's own hole. Neither true edge coincides with the guide, so both have to be found in
    // the picture.
    const Json guide{{"shape_type", "polygon"},
                     {"points", circle_ring(centre.x, centre.y, 900, 64)},
                     {"holes", Json::array({circle_ring(centre.x, centre.y, 100)})}};

    SmartBoundaryParameters hinted;
    // The guide's box is 1801 wide and 0.025 of that rounds to 45. The cleared disc covers
    // distances from 455 to 545, well between the hole at 150 and the rim at 820, so it forms a
    // hole of its own.
    const cv::Point2d hint(centre.x + 500.0, centre.y);  // on the object: a disc of radius 45 cleared
    hinted.background_points = Json::array({{hint.x, hint.y}});
    const SmartBoundaryResult result = extract_smart_boundary(image, guide, hinted);

    cv::Mat expected = object.clone();
    cv::circle(expected, cv::Point(hint), 45, cv::Scalar(0), cv::FILLED);
    cv::Mat differ;
    cv::bitwise_xor(result.mask, expected, differ);
    // About one pixel wrong per pixel of true boundary (outer ring, hole and hint disc), where
    // a reduced pixel spans 2.3 full ones, and no shift or change of scale.
    const double boundary = 2 * M_PI * (RADIUS + HOLE + 45);
    // The boundary is about 6377 pixels long, so roughly 9570 wrong pixels are allowed in an
    // object of about 2.04 million.
    EXPECT_LT(cv::countNonZero(differ) / boundary, 1.5);
    // The flag true counts non-zero pixels as 1, so m00 is the area in pixels and m10 / m00 and
    // m01 / m00 are the centroid. A half-pixel offset from scaling back up would exceed the 0.1
    // allowed here, even if the pixel count above still passed.
    const cv::Moments found = cv::moments(result.mask, true), truth = cv::moments(expected, true);
    EXPECT_NEAR(found.m10 / found.m00, truth.m10 / truth.m00, 0.1);
    EXPECT_NEAR(found.m01 / found.m00, truth.m01 / truth.m00, 0.1);
    EXPECT_NEAR(found.m00 / truth.m00, 1.0, 0.005);
    double worst = 0.0;
    for (const cv::Point2d& p : result.points) {
        // Measures how far each outline vertex lies from the true circle. Vertices are taken from
        // the traced contour, whereas the simplified edges between them may cut inside the circle,
        // so the edges are not measured.
        worst = std::max(worst, std::abs(std::hypot(p.x - centre.x, p.y - centre.y) - RADIUS));
    }
    EXPECT_LT(worst, 3.0);
    ASSERT_EQ(result.holes.size(), 2U);  // the object's own hole and the hint's disc
    cv::Mat disc = cv::Mat::zeros(size, CV_8UC1), covered;
    cv::circle(disc, cv::Point(hint), 45, cv::Scalar(255), cv::FILLED);
    cv::bitwise_and(result.mask, disc, covered);
    EXPECT_EQ(cv::countNonZero(covered), 0);
    EXPECT_EQ(result.constraint_satisfaction, 1.0);
    EXPECT_GT(result.confidence, 0.8);

    SmartBoundaryParameters far;
    // Including this hint stretches the box to 4451 x 3551, and with its margin of 668 the crop
    // reaches about 22.5 million pixels, against 5.5 million for the guide alone. A reduced copy
    // helps with a large guide but does not lift this limit.
    far.foreground_points = Json::array({{100.0, 100.0}});
    EXPECT_EQ(boundary_refusal(image, guide, far),
              "The guide and hints cover too large an area; draw a tighter guide or place hints nearer the object.");
}

// Steps 6 to 18 on the full-size image, written from the description alone.
constexpr const char* BOUNDARY_ORACLE = R"PY(
import json, numpy as np, cv2
def rnd(v):
    return int(np.rint(v))
out = []
for case in CASES:
    h, w = case['size']
    img = np.frombuffer(bytes.fromhex(case['image']), np.uint8).reshape(h, w, 3)
    guide = (np.frombuffer(bytes.fromhex(case['guide_mask']), np.uint8).reshape(h, w) > 0).astype(np.uint8) * 255
    g = np.asarray(case['points'], dtype=np.float32)
    fg = np.asarray(case['fg'], dtype=np.float64).reshape(-1, 2)
    bg = np.asarray(case['bg'], dtype=np.float64).reshape(-1, 2)
    c = g.copy()
    c[:, 0] = np.clip(c[:, 0], 0, w - 1)
    c[:, 1] = np.clip(c[:, 1], 0, h - 1)
    ci = np.rint(c).astype(np.int32)
    outer = np.zeros((h, w), np.uint8)
    cv2.fillPoly(outer, [ci], 255)
    explicit = ((outer > 0) & (guide == 0))
    pts = np.vstack([ci] + [np.rint(a).astype(np.int32) for a in (fg, bg) if len(a)])
    x, y, bw, bh = cv2.boundingRect(pts)
    margin = max(4, rnd(0.15 * max(bw, bh)))
    l, t = max(0, x - margin), max(0, y - margin)
    r, b = min(w, x + bw + margin), min(h, y + bh + margin)
    m = max(3, min(bw, bh))
    e = max(3, rnd(0.12 * m))
    e += 1 if e % 2 == 0 else 0
    cg = guide[t:b, l:r]
    seed = cv2.erode(cg, np.ones((e, e), np.uint8))
    if cv2.countNonZero(seed) < 9:
        seed = cg.copy()
    lab = np.full(cg.shape, cv2.GC_PR_BGD, np.uint8)
    lab[outer[t:b, l:r] > 0] = cv2.GC_PR_FGD
    lab[seed > 0] = cv2.GC_FGD
    ex = explicit[t:b, l:r]
    lab[ex] = cv2.GC_BGD
    lab[0, :] = lab[-1, :] = cv2.GC_BGD
    lab[:, 0] = lab[:, -1] = cv2.GC_BGD
    rad = max(2, rnd(0.025 * m))
    sel = seed.copy()
    for px, py in fg:
        cv2.circle(lab, (rnd(px - l), rnd(py - t)), rad, int(cv2.GC_FGD), -1)
        cv2.circle(sel, (rnd(px - l), rnd(py - t)), rad, 255, -1)
    for px, py in bg:
        cv2.circle(lab, (rnd(px - l), rnd(py - t)), rad, int(cv2.GC_BGD), -1)
        cv2.circle(sel, (rnd(px - l), rnd(py - t)), rad, 0, -1)
    cv2.setRNGSeed(SEED)
    crop = np.ascontiguousarray(img[t:b, l:r])
    cv2.grabCut(crop, lab, None, np.zeros((1, 65)), np.zeros((1, 65)), case['iterations'], cv2.GC_INIT_WITH_MASK)
    loc = np.where((lab == cv2.GC_FGD) | (lab == cv2.GC_PR_FGD), 255, 0).astype(np.uint8)
    loc = cv2.morphologyEx(loc, cv2.MORPH_CLOSE, np.ones((3, 3), np.uint8))
    loc[ex] = 0
    n, labels, stats, _ = cv2.connectedComponentsWithStats(loc, connectivity=8)
    if n > 1:
        best = max(range(1, n), key=lambda k: (int(np.count_nonzero((labels == k) & (sel > 0))), int(stats[k, cv2.CC_STAT_AREA]), k))
        loc = np.where(labels == best, 255, 0).astype(np.uint8)
    for px, py in bg:
        cv2.circle(loc, (rnd(px - l), rnd(py - t)), rad, 0, -1)
    loc[ex] = 0
    contours, hier = cv2.findContours(loc, cv2.RETR_CCOMP, cv2.CHAIN_APPROX_NONE)
    hier = hier[0]
    areas = [cv2.contourArea(cc) if hier[i][3] < 0 else -1 for i, cc in enumerate(contours)]
    k = int(np.argmax(areas))
    def simp(cc):
        a = cv2.approxPolyDP(cc, max(0.25, case['simplification'] * cv2.arcLength(cc, True)), True).reshape(-1, 2)
        return (a + [l, t]).astype(float).tolist()
    holes = []
    child = hier[k][2]
    while child >= 0:
        if cv2.contourArea(contours[child]) >= 2:
            ring = simp(contours[child])
            if len(ring) >= 3:
                holes.append(ring)
        child = hier[child][0]
    full = np.zeros((h, w), np.uint8)
    full[t:b, l:r] = loc
    both = np.count_nonzero((full > 0) & (guide > 0))
    either = np.count_nonzero((full > 0) | (guide > 0))
    overlap = both / either if either else 0.0
    ring = cv2.dilate(full, np.ones((5, 5), np.uint8), iterations=3)
    ring[full > 0] = 0
    sep = 0.0
    if cv2.countNonZero(full) and cv2.countNonZero(ring):
        labimg = cv2.cvtColor(img, cv2.COLOR_RGB2Lab)
        a = np.array(cv2.mean(labimg, full)[:3]); z = np.array(cv2.mean(labimg, ring)[:3])
        sep = min(1.0, float(np.linalg.norm(a - z)) / 80.0)
    hits = [full[min(rnd(py), h - 1), min(rnd(px), w - 1)] > 0 for px, py in fg]
    hits += [full[min(rnd(py), h - 1), min(rnd(px), w - 1)] == 0 for px, py in bg]
    sat = sum(hits) / len(hits) if hits else 1.0
    conf = 0.45 * overlap + 0.35 * sep + 0.2 * sat if hits else 0.55 * overlap + 0.45 * sep
    if loc[0, :].any() or loc[-1, :].any() or loc[:, 0].any() or loc[:, -1].any():
        conf *= 0.65
    out.append({'mask': full.tobytes().hex(), 'points': simp(contours[k]), 'holes': holes,
                'area': cv2.contourArea(contours[k]), 'overlap': overlap, 'separation': sep,
                'satisfaction': sat, 'confidence': min(1.0, max(0.0, conf))})
print(json.dumps(out))
)PY";

std::string boundary_hex(const cv::Mat& mat) {
    static const char* digits = "0123456789abcdef";
    // A matrix with padding between its rows cannot be walked with one pointer; cloning packs the
    // rows together first.
    const cv::Mat flat = mat.isContinuous() ? mat : mat.clone();
    std::string out;
    out.reserve(flat.total() * flat.elemSize() * 2);
    for (const uchar* p = flat.data; p != flat.dataend; ++p) {
        out.push_back(digits[*p >> 4]);
        out.push_back(digits[*p & 15]);
    }
    return out;
}

// GrabCut used to run all its iterations in one call, so a superseded analysis kept a worker
// and its buffers busy to the end; the iterations one by one give the same labels (the oracle
// below runs them in one call).
TEST(SmartBoundary, RunsGrabCutOneIterationAtATimeAndStopsBetweenTwo) {
    const DiscScene scene;
    SmartBoundaryParameters parameters;
    parameters.iterations = 4;
    int checks = 0;
    // The callback runs once per iteration, so four iterations give four calls.
    extract_smart_boundary(scene.image, scene.guide(), parameters, [&] { ++checks; });
    EXPECT_EQ(checks, 4);
    checks = 0;
    // An exception thrown by the callback is the way to stop, and it reaches the caller unchanged.
    // The count stays at 2, so nothing was asked, and no later iteration begun, after the throw.
    EXPECT_THROW(extract_smart_boundary(scene.image, scene.guide(), parameters, [&] {
                     if (++checks == 2) throw std::runtime_error("superseded");
                 }),
                 std::runtime_error);
    EXPECT_EQ(checks, 2);
}

// Compares complete results with the script on three guides: plain, hinted, and partly outside the
// image. Masks and vertices must be identical, which also guards the rounding and the order of the
// steps.
TEST(SmartBoundary, AgreesWithAFullSizeComputationInPython) {
    const DiscScene scene;
    struct Case {
        Json guide;
        SmartBoundaryParameters parameters;
    };
    // The values sit on rounding edges. 60.5 and 50.5 are exact halves, which go to the even 60
    // and 50, and (159.8, 119.8) rounds to (160, 120) and has to be clamped to the last column and
    // row when the hint is tested.
    SmartBoundaryParameters hinted;
    hinted.iterations = 3;
    hinted.simplification = 0.01;
    hinted.foreground_points = Json::array({{60.5, 50.5}, {159.8, 119.8}});
    hinted.background_points = Json::array({{70.0, 60.0}, {100.0, 100.0}});
    // A guide reaching past the image's left and top edges, cut to it.
    const Case cases[] = {{scene.guide(), {}},
                          {scene.guide(), hinted},
                          {square_guide(-20.4, -15.6, 96.5, 80.5), {}}};
    Json input = Json::array();
    for (const Case& c : cases) {
        // The guide mask comes from polygon_mask, so the script does not check how a guide is
        // rasterised, only what follows from it. Absent hints are sent as empty lists because the
        // script reshapes them into rows of two.
        input.push_back({{"size", {scene.image.rows, scene.image.cols}},
                         {"image", boundary_hex(scene.image)},
                         {"guide_mask", boundary_hex(*polygon_mask(c.guide, scene.image.size()))},
                         {"points", c.guide["points"]},
                         {"fg", c.parameters.foreground_points.is_null() ? Json::array() : c.parameters.foreground_points},
                         {"bg", c.parameters.background_points.is_null() ? Json::array() : c.parameters.background_points},
                         {"iterations", static_cast<int>(c.parameters.iterations)},
                         {"simplification", c.parameters.simplification}});
    }
    // The script is passed as an argument and not as part of the format string, so fmt does not
    // interpret its braces. The cases and the seed are written in front of it as Python
    // assignments.
    const Json expected = Json::parse(oracle::run_python(fmt::format(
        "import json\nCASES = json.loads({})\nSEED = {}\n{}", oracle::python_literal(input.dump()),
        SMART_BOUNDARY_RNG_SEED, BOUNDARY_ORACLE)));
    ASSERT_EQ(expected.size(), std::size(cases));
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(k);
        const SmartBoundaryResult result = extract_smart_boundary(scene.image, cases[k].guide, cases[k].parameters);
        const Json& want = expected[k];
        // The hex text makes this a byte-for-byte comparison over the whole image, including the
        // zeros outside the crop.
        EXPECT_EQ(boundary_hex(result.mask), want["mask"].get<std::string>());
        const Json mapping = result.to_mapping();
        EXPECT_EQ(mapping["points"], want["points"]);
        EXPECT_EQ(mapping["holes"], want["holes"]);
        EXPECT_DOUBLE_EQ(result.area_pixels, want["area"].get<double>());
        EXPECT_NEAR(result.guide_overlap, want["overlap"].get<double>(), 1e-12);
        // The separation goes through colour means and a norm, where the order of the
        // floating-point steps can differ, so it and the confidence built on it get 1e-9. The
        // overlap and the satisfaction are ratios of counts and get 1e-12.
        EXPECT_NEAR(result.color_separation, want["separation"].get<double>(), 1e-9);
        EXPECT_NEAR(result.constraint_satisfaction, want["satisfaction"].get<double>(), 1e-12);
        EXPECT_NEAR(result.confidence, want["confidence"].get<double>(), 1e-9);
    }
}

}  // namespace
}  // namespace quorrin
