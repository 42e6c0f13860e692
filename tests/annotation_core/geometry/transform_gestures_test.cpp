// The arithmetic of the transform gestures: offset and angle snapping with ties to even, the
// scale factors of each kind of handle with and without Shift, handle hits and their ties, and
// the selection box over outlines and holes only.
#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/geometry/transform_gestures.h"

namespace quorrin {
namespace {

TEST(TransformGestures, OffsetsSnapToTheNearestGridMultipleWithTiesToEven) {
    struct Case {
        double offset;
        long long density;
        double snapped;
    };
    const Case cases[] = {
        {14, 10, 10}, {15, 10, 20}, {25, 10, 20}, {-15, 10, -20}, {-14, 10, -10},
        {1, 2, 0},    {3, 2, 4},    {7, 5, 5},    {0.4, 0, 0},    {0.6, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(snap_offset(c.offset, c.density), c.snapped)
            << c.offset << " on " << c.density;
    }
}

TEST(TransformGestures, RotationAngleFollowsThePointerAndSnapsToFifteenDegrees) {
    const cv::Point2d center(0, 0);
    const cv::Point2d press(10, 0);
    const auto at = [](double degrees) {
        const double r = degrees * CV_PI / 180.0;
        return cv::Point2d(10 * std::cos(r), 10 * std::sin(r));
    };
    struct Case {
        double degrees;
        bool snap;
        double expected;
    };
    const Case cases[] = {
        {22, true, 15}, {23, true, 30}, {7.5, true, 0}, {22.5, true, 30}, {-22, true, -15},
        {37, false, 37}, {90, false, 90},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(drag_rotation_angle(center, press, at(c.degrees), c.snap), c.expected, 1e-9)
            << c.degrees;
    }
    // Not normalised: across the negative x axis from above to below is about +358°.
    EXPECT_NEAR(drag_rotation_angle(center, {-10, -0.1}, {-10, 0.1}, false),
                360.0 - 2 * std::atan2(0.1, 10) * 180 / CV_PI, 1e-9);
}

const TransformHandle& handle_named(const std::array<TransformHandle, 9>& handles,
                                    std::string_view name) {
    for (const TransformHandle& handle : handles) {
        if (handle.name == name) return handle;
    }
    throw std::logic_error("no handle");
}

TEST(TransformGestures, ScaleFactorsMirrorPastTheOppositeSideAndShiftKeepsTheAspect) {
    const SelectionBounds box{0, 0, 100, 50};  // centre (50, 25)
    const auto handles = transform_handles(box, 1.0);
    struct Case {
        const char* handle;
        cv::Point2d pointer;
        bool shift;
        cv::Point2d factors;
    };
    const Case cases[] = {
        {"e", {150, 10}, false, {1.5, 1}},
        {"e", {-50, 25}, false, {-0.5, 1}},    // past the left edge: mirrored
        {"se", {200, 25}, false, {2, 0.5}},
        {"se", {200, 25}, true, {2, 2}},       // x differs more from 1
        {"se", {110, 100}, true, {2, 2}},      // y differs more
        {"se", {150, 75}, true, {1.5, 1.5}},   // a tie goes to x
        {"n", {50, -50}, true, {2, 2}},        // twice the height doubles the width
        {"n", {50, 100}, true, {1, -1}},       // below the bottom: the height alone mirrors
        {"w", {-100, 25}, true, {2, 2}},
        {"w", {200, 25}, true, {-1, 1}},
        {"nw", {100, 50}, false, {1e-9, 1e-9}},  // onto the pivot: never zero
        {"s", {999, 75}, false, {1, 1.5}},
    };
    for (const Case& c : cases) {
        const cv::Point2d f = drag_scale_factors(handle_named(handles, c.handle), c.pointer, c.shift);
        EXPECT_NEAR(f.x, c.factors.x, 1e-12) << c.handle << " " << c.pointer.x << "," << c.pointer.y;
        EXPECT_NEAR(f.y, c.factors.y, 1e-12) << c.handle << " " << c.pointer.x << "," << c.pointer.y;
    }
    // A selection without width: the divisor becomes 1, so the factor is the pointer's travel.
    const auto flat = transform_handles({10, 0, 10, 40}, 1.0);
    EXPECT_EQ(drag_scale_factors(handle_named(flat, "e"), {13, 20}, false), cv::Point2d(3, 1));
}

TEST(TransformGestures, HandlesAndTheirHits) {
    const SelectionBounds box{10, 20, 110, 70};
    const auto handles = transform_handles(box, 2.0);
    EXPECT_EQ(handle_named(handles, "rotate").position, cv::Point2d(60, 20 - 14));
    EXPECT_EQ(handle_named(handles, "rotate").pivot, cv::Point2d(60, 45));
    EXPECT_EQ(handle_named(handles, "sw").pivot, cv::Point2d(110, 20));
    EXPECT_EQ(handles.front().name, "nw");
    // 7 screen pixels are 3.5 image pixels at zoom 2.
    EXPECT_EQ(hit_transform_handle(box, {113.4, 70}, 2.0)->name, "se");
    EXPECT_FALSE(hit_transform_handle(box, {113.6, 70}, 2.0));
    // Equal distances go to the name that sorts first: "e" before "ne", "n" before "nw".
    const SelectionBounds tiny{0, 0, 2, 2};
    EXPECT_EQ(hit_transform_handle(tiny, {2, 0.5}, 1.0)->name, "e");
    EXPECT_EQ(hit_transform_handle(tiny, {0.5, 0}, 1.0)->name, "n");
    EXPECT_EQ(hit_transform_handle(tiny, {2, 0}, 1.0)->name, "ne");
}

TEST(TransformGestures, BoundsCoverOutlinesAndHolesOnly) {
    const Json a{{"points", {{10, 10}, {20, 10}, {20, 20}}},
                 {"holes", {{{5, 30}, {6, 30}, {6, 31}}}},
                 {"control_points", {{-100, -100}}},
                 {"bezier_control", {500, 500}}};
    const Json b{{"points", {{40, 0}, {41, 1}, {40, 2}}}};
    const Json empty{{"points", Json::array()}};
    EXPECT_EQ(selection_bounds({&a, &b}), (SelectionBounds{5, 0, 41, 31}));
    EXPECT_FALSE(selection_bounds({&empty}));
    EXPECT_FALSE(selection_bounds({}));
}

}  // namespace
}  // namespace quorrin
