/*
 * Checks the text that measurement_rows produces for the table of measured shapes. The first test
 * sends one shape at a time through it, together with a calibration, and compares the six text
 * columns with values worked out by hand. The second sends a thousand shapes in one call and looks
 * at whether row i still belongs to shape i. The small builders at the top supply the calibrations
 * and a rotated rectangle whose sides and angle are known in advance.
 */
#include "annotation_core/geometry/measurement_table.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorrin {
namespace {

Json measured_pixels() { return Json{{"points", Json::array()}, {"ratio", 1.0}, {"unit", "px"}}; }
// The ratio is pixels per unit, so a length is divided by 10 and an area by 10 squared. The
// rectangle of 40 x 20 pixels therefore reads 4.0 by 2.0 mm and 800 / 100 = 8.00 mm².
Json millimetres() { return Json{{"points", Json::array()}, {"ratio", 10.0}, {"unit", "mm"}}; }

// A rectangle 40 x 20 whose first edge runs `degrees` clockwise from the x axis (y down).
Json turned_rectangle(double degrees) {
    const double t = degrees * M_PI / 180.0;
    const cv::Point2d u(std::cos(t), std::sin(t));
    // A quarter turn of u that keeps the corner order a, b, c, d going round the outline. At 0
    // degrees u is (1, 0) and v is (0, 1), which gives (100,100), (140,100), (140,120), (100,120).
    const cv::Point2d v(-u.y, u.x);
    const cv::Point2d a(100, 100);
    const cv::Point2d b = a + 40 * u;
    const cv::Point2d c = b + 20 * v;
    const cv::Point2d d = a + 20 * v;
    return Json{{"shape_type", "rectangle"},
                {"name", "R"},
                {"points", Json::array({{a.x, a.y}, {b.x, b.y}, {c.x, c.y}, {d.x, d.y}})}};
}

TEST(MeasurementRows, EachKindShowsItsSummaryInCalibratedUnits) {
    struct Case {
        const char* what;
        Json shape;
        Json calibration;
        MeasurementRow row;
    };
    const Json square = Json::array({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    // Centroids are the mean of the points with the fraction cut off: the angle's (20/3, 10/3)
    // reads "6, 3". The circle's area comes from its radius, pi * 25² / 100 = 19.63, and not from
    // its four points. The broken rectangle has sides 10, 10.20, 12 and 10, hence P: 42.20, and
    // falls back to the perimeter text because width, height and angle would mean nothing for it.
    const std::vector<Case> cases = {
        {"uncalibrated square", Json{{"name", "Sq"}, {"points", square}}, measured_pixels(),
         {"0", "Sq", "Polygon", "100.00 px²", "P: 40.00 px", "5, 5"}},
        {"circle at 10 px per mm",
         Json{{"shape_type", "circle"}, {"name", "C"}, {"center", {50, 50}}, {"radius", 25.0},
              {"points", Json::array({{25, 50}, {75, 50}, {50, 25}, {50, 75}})}},
         millimetres(), {"0", "C", "Circle", "19.63 mm²", "R:2.50 | D:5.00 mm", "50, 50"}},
        {"angle of 45 degrees",
         Json{{"shape_type", "angle"}, {"angle_value", 45.0},
              {"points", Json::array({{10, 0}, {0, 0}, {10, 10}})}},
         millimetres(), {"0", "", "Angle", "0.00 mm²", "Angle: 45.0°", "6, 3"}},
        {"rectangle turned 30 degrees", turned_rectangle(30.0), millimetres(),
         {"0", "R", "Rectangle", "8.00 mm²", "W:4.0 | H:2.0 mm | θ:30.0°", "112, 118"}},
        {"rectangle running the other way", turned_rectangle(-150.0), measured_pixels(),
         {"0", "R", "Rectangle", "800.00 px²", "W:40.0 | H:20.0 px | θ:-150.0°", "87, 81"}},
        {"rectangle whose points no longer form one",
         Json{{"shape_type", "rectangle"}, {"points", Json::array({{0, 0}, {10, 0}, {12, 10}, {0, 10}})}},
         measured_pixels(), {"0", "", "Rectangle", "110.00 px²", "P: 42.20 px", "5, 5"}},
        {"ellipse",
         Json{{"shape_type", "ellipse"}, {"center", {20, 10}}, {"radii", {10, 5}},
              {"points", Json::array({{10, 10}, {20, 5}, {30, 10}, {20, 15}})}},
         measured_pixels(), {"0", "", "Ellipse", "157.08 px²", "W:20.0 | H:10.0 | P:48.4 px", "20, 10"}},
        {"three-point curve", Json{{"shape_type", "three_point_curve"}, {"points", Json::array({{0, 0}, {3, 4}})}},
         measured_pixels(), {"0", "", "Three_point_curve", "0.00 px²", "P: 5.00 px", "1, 2"}},
        {"centroid cut toward zero",
         Json{{"points", Json::array({{-1, -1}, {-2, -1}, {-4.5, -5.5}})}}, measured_pixels(),
         {"0", "", "Polygon", "2.25 px²", "P: 11.85 px", "-2, -2"}},
        {"shape without points", Json{{"shape_type", "ellipse"}, {"center", {5, 5}}, {"radii", {2, 1}}},
         measured_pixels(), {"0", "", "Ellipse", "6.28 px²", "", ""}},
        {"polygon without points", Json{{"name", 7}}, measured_pixels(), {"0", "7", "Polygon", "0.00 px²", "P: 0.00 px", ""}},
    };
    for (const Case& c : cases) {
        const std::vector<MeasurementRow> rows =
            measurement_rows({ShapeRecord{c.shape, nullptr}}, c.calibration, cv::Size(200, 200));
        // A fatal check, since rows[0] is read next and must exist.
        ASSERT_EQ(rows.size(), 1u) << c.what;
        const MeasurementRow& row = rows[0];
        EXPECT_EQ(row.id, c.row.id) << c.what;
        EXPECT_EQ(row.name, c.row.name) << c.what;
        EXPECT_EQ(row.category, c.row.category) << c.what;
        EXPECT_EQ(row.area, c.row.area) << c.what;
        EXPECT_EQ(row.dimensions, c.row.dimensions) << c.what;
        EXPECT_EQ(row.centroid, c.row.centroid) << c.what;
    }
}

TEST(MeasurementRows, EveryShapeInIndexOrderAcrossParallelChunks) {
    std::vector<ShapeRecord> shapes;
    for (int i = 0; i < 1000; ++i) {
        const double x = i;
        shapes.push_back(ShapeRecord{
            Json{{"name", "P" + std::to_string(i)},
                 {"points", Json::array({{x, 0}, {x + 2, 0}, {x + 2, 2}, {x, 2}})}},
            nullptr});
    }
    const std::vector<MeasurementRow> rows = measurement_rows(shapes, measured_pixels(), std::nullopt);
    ASSERT_EQ(rows.size(), shapes.size());
    // The step of 137 samples eight rows from 0 to 959, spread over the list, so a block of rows
    // put back in the wrong place is likely to show. Square i spans x from i to i + 2 and y from 0
    // to 2, which puts its centroid at i + 1, 1.
    for (int i = 0; i < 1000; i += 137) {
        EXPECT_EQ(rows[i].id, std::to_string(i));
        EXPECT_EQ(rows[i].name, "P" + std::to_string(i));
        EXPECT_EQ(rows[i].centroid, std::to_string(i + 1) + ", 1");
    }
}

}  // namespace
}  // namespace quorrin
