/*
 * Turns shape records into the display texts of the measurement table. The calibration is read
 * once for the whole table, then the rows are built in parallel, each from its own shape alone.
 * For a row, the outline and the pixel measures are computed once and handed to the helpers that
 * need them. Measures stay in image pixels until they are formatted, and only there are they
 * divided by the ratio.
 */
#include "annotation_core/geometry/measurement_table.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "annotation_core/base/parallel.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {
namespace {

// Rows are independent; below this many a refresh stays on the calling thread.
constexpr std::size_t TABLE_ROWS_PER_CHUNK = 128;

// A name that is not a string, such as a number, is converted by str_of, because get<std::string>
// would throw on it.
std::string name_text(const Json& shape) {
    const Json& name = member(shape, "name");
    if (name.is_null()) return {};
    return name.is_string() ? name.get<std::string>() : str_of(name);
}

// A mean cut toward zero; nothing when it has no integer value.
std::optional<long long> truncated(double value) {
    // 9.0e18 lies just below 2^63 (about 9.22e18), so the cast cannot overflow; NaN fails every
    // comparison and needs the isfinite test.
    if (!std::isfinite(value) || std::abs(value) >= 9.0e18) return std::nullopt;
    return static_cast<long long>(std::trunc(value));
}

// The mean of the vertices, not of the area, so extra vertices along one side pull it that way.
// (0,0), (10,0), (10,5) average to 6.67 and 1.67 and give "6, 1". If either part has no integer
// value the whole text is empty.
std::string centroid_text(const Ring& points) {
    if (points.empty()) return {};
    double sum_x = 0.0;
    double sum_y = 0.0;
    for (const cv::Point2d& p : points) {
        sum_x += p.x;
        sum_y += p.y;
    }
    const double count = static_cast<double>(points.size());
    const std::optional<long long> x = truncated(sum_x / count);
    const std::optional<long long> y = truncated(sum_y / count);
    if (!x || !y) return {};
    return fmt::format("{}, {}", *x, *y);
}

std::string dimension_summary(const Json& shape, const Ring& points, double ratio,
                              const std::string& unit, double perimeter_px) {
    const std::string type = shape_type(shape);
    if (type == "angle") {
        return fmt::format("Angle: {:.1f}°", shape_angle_value(shape).value_or(0.0));
    }
    if (type == "circle") {
        const double radius = shape_radius(shape).value_or(0.0) / ratio;
        return fmt::format("R:{:.2f} | D:{:.2f} {}", radius, radius * 2.0, unit);
    }
    if (type == "ellipse") {
        // On an empty range minmax_element returns the end iterator, which must not be
        // dereferenced below.
        if (points.empty()) return {};
        const auto [min_x, max_x] = std::minmax_element(
            points.begin(), points.end(), [](auto& a, auto& b) { return a.x < b.x; });
        const auto [min_y, max_y] = std::minmax_element(
            points.begin(), points.end(), [](auto& a, auto& b) { return a.y < b.y; });
        // Width and height are the extent of the points along the image axes, so a tilted ellipse
        // shows its upright box, not its own axes.
        return fmt::format("W:{:.1f} | H:{:.1f} | P:{:.1f} {}", (max_x->x - min_x->x) / ratio,
                           (max_y->y - min_y->y) / ratio, perimeter_px / ratio, unit);
    }
    if (type == "rectangle") {
        if (const auto box = rectangle_dimensions(points)) {
            // The direction is the edge's own, in image pixels: calibration scales no angle.
            return fmt::format("W:{:.1f} | H:{:.1f} {} | θ:{:.1f}°", box->width / ratio,
                               box->height / ratio, unit, box->angle);
        }
    }
    // Also reached by a rectangle whose points yield no box.
    return fmt::format("P: {:.2f} {}", perimeter_px / ratio, unit);
}

}  // namespace

MeasurementRow measurement_row(const Json& shape, std::size_t index, double ratio,
                               const std::string& unit, std::optional<cv::Size> image_size) {
    const Ring points = shape_points(shape);
    const auto [area_px, perimeter_px] = shape_measures(shape, points, image_size);
    MeasurementRow row;
    row.id = std::to_string(index);
    row.name = name_text(shape);
    row.category = capitalize(shape_type(shape));
    // With a ratio of 2 pixels per mm, 400 square pixels become 100.00 mm².
    row.area = fmt::format("{:.2f} {}²", area_px / (ratio * ratio), unit);
    row.dimensions = dimension_summary(shape, points, ratio, unit, perimeter_px);
    row.centroid = centroid_text(points);
    return row;
}

std::vector<MeasurementRow> measurement_rows(const std::vector<ShapeRecord>& shapes,
                                             const Json& calibration,
                                             std::optional<cv::Size> image_size) {
    const double ratio = read_number(member(calibration, "ratio")).value_or(1.0);
    const std::string unit = str_of(member(calibration, "unit"));
    // Sized beforehand so that each thread assigns only its own elements: no lock is needed and
    // rows keep the index order whichever chunk ends first.
    std::vector<MeasurementRow> rows(shapes.size());
    parallel_for(shapes.size(), TABLE_ROWS_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            rows[i] = measurement_row(shapes[i].data, i, ratio, unit, image_size);
        }
    });
    return rows;
}

}  // namespace quorrin
