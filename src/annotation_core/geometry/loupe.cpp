/*
 * Works out the image region under a magnifying window, draws it with its overlays, and reads,
 * writes and fits the window's geometry text. The region from loupe_region sets the size and
 * origin of render_loupe_region's picture, where shapes, active points and the live angle are
 * drawn on a transparent RGBA layer that is blended over the image pixels once. Drawing goes
 * through OverlayPainter, which turns image coordinates into region pixels, while label texts are
 * collected for the caller. Shape bounds may be computed ahead with loupe_shape_bounds and passed
 * in. The geometry functions share no state with the drawing.
 */
#include "annotation_core/geometry/loupe.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/palette.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {
namespace {

constexpr int LOUPE_FILL_ALPHA = 100;
// Channel order is red, green, blue, alpha, matching the layer that blend reads; OpenCV's drawing
// calls store the four values as given.
const cv::Scalar ORANGE(255, 165, 0, 255);
const cv::Scalar RED(255, 0, 0, 255);
const cv::Scalar BLACK(0, 0, 0, 255);
// Beyond the region by more than this, nothing a shape draws can reach it (2-pixel lines).
constexpr double CULL_MARGIN = 3.0;
// Region coordinates are small; anything beyond stays far outside without overflowing.
constexpr double LOUPE_COORDINATE_LIMIT = 1.0e6;

int to_pixel(double value) {
    return static_cast<int>(std::lround(std::clamp(value, -LOUPE_COORDINATE_LIMIT, LOUPE_COORDINATE_LIMIT)));
}

// Stored coordinates are reals, read through a pointer; other numbers take the slow road.
bool coordinate(const Json& value, double& out) {
    // get_ptr gives null when the value holds another type, so integers fall through to the
    // converting read below. For a value that is no number, `out` is left as it was.
    if (const auto* real = value.get_ptr<const Json::number_float_t*>()) {
        out = *real;
        return true;
    }
    if (!value.is_number()) return false;
    out = value.get<double>();
    return true;
}

// As the canvas reads it: a group without an entry, or an entry without "visible", shows.
bool group_hidden(const Json& groups, const Json& shape) {
    // Groups that are not an object hide nothing, in line with the rule that only an explicit
    // falsy "visible" hides a shape.
    if (!groups.is_object()) return false;
    const auto entry = groups.find(shape_group(shape));
    if (entry == groups.end() || !entry->is_object()) return false;
    const auto visible = entry->find("visible");
    return visible != entry->end() && !truthy(*visible);
}

// Drawing on the RGBA overlay in region pixels; later drawing replaces earlier pixels, so
// fills do not stack, and the overlay is blended on once.
class OverlayPainter {
public:
    OverlayPainter(cv::Mat& overlay, cv::Point2d origin) : overlay_(overlay), origin_(origin) {}

    // The origin is subtracted before rounding, so one image point always lands on the same region
    // pixel whichever shape it belongs to.
    cv::Point at(cv::Point2d image_point) const {
        return {to_pixel(image_point.x - origin_.x), to_pixel(image_point.y - origin_.y)};
    }
    std::vector<cv::Point> at(const Ring& ring) const {
        std::vector<cv::Point> out;
        out.reserve(ring.size());
        for (const cv::Point2d& p : ring) out.push_back(at(p));
        return out;
    }
    void line(cv::Point a, cv::Point b, const cv::Scalar& color, int width) {
        cv::line(overlay_, a, b, color, width, cv::LINE_8);
    }
    void polyline(const std::vector<cv::Point>& points, bool closed, const cv::Scalar& color) {
        const cv::Point* data = points.data();
        const int count = static_cast<int>(points.size());
        cv::polylines(overlay_, &data, &count, 1, closed, color, 1, cv::LINE_8);
    }
    void fill(const std::vector<cv::Point>& points, const cv::Scalar& color) {
        const cv::Point* data = points.data();
        const int count = static_cast<int>(points.size());
        cv::fillPoly(overlay_, &data, &count, 1, color, cv::LINE_8);
    }
    // The outline is drawn after the fill and replaces the fill's rim pixels, so the edge keeps
    // its own alpha instead of mixing with the fill's.
    void ellipse(cv::Point2d centre, double rx, double ry, const cv::Scalar& fill,
                 const cv::Scalar& outline) {
        const cv::Point c = at(centre);
        const cv::Size axes(to_pixel(rx), to_pixel(ry));
        cv::ellipse(overlay_, c, axes, 0, 0, 360, fill, cv::FILLED, cv::LINE_8);
        cv::ellipse(overlay_, c, axes, 0, 0, 360, outline, 1, cv::LINE_8);
    }
    void dot(cv::Point centre, int radius, const cv::Scalar& fill, const cv::Scalar* outline) {
        cv::circle(overlay_, centre, radius, fill, cv::FILLED, cv::LINE_8);
        if (outline) cv::circle(overlay_, centre, radius, *outline, 1, cv::LINE_8);
    }

private:
    // Held by reference, so the layer must outlive the painter and keep its pixels while drawing
    // goes on.
    cv::Mat& overlay_;
    cv::Point2d origin_;
};

cv::Scalar rgba(const RgbaColor& color, int alpha) {
    return cv::Scalar(color.red, color.green, color.blue, alpha);
}

std::string degrees_text(double degrees) { return fmt::format("{:.1f}°", degrees); }

// The middle point is the vertex and both arms run to it. The label shows what shape_angle_value
// gives for the shape, or 0.0 when it gives nothing, and is not measured from the rounded pixels.
// With fewer than three points neither lines nor label appear.
void draw_saved_angle(OverlayPainter& paint, const Json& shape, std::vector<LoupeLabel>& labels) {
    const Ring points = shape_points(shape);
    if (points.size() < 3) return;
    const cv::Point first = paint.at(points[0]);
    const cv::Point vertex = paint.at(points[1]);
    const cv::Point second = paint.at(points[2]);
    paint.line(first, vertex, ORANGE, 2);
    paint.line(vertex, second, ORANGE, 2);
    labels.push_back({vertex + cv::Point(3, 3), degrees_text(shape_angle_value(shape).value_or(0.0))});
}

// The order of the tests decides the look: angles first, then anything with an analytic ellipse,
// which ignores the stored points, then open curves without a fill, and last closed outlines. Two
// points of a closed type become a plain line, and a single point draws nothing.
void draw_shape(OverlayPainter& paint, const Json& shape, std::vector<LoupeLabel>& labels) {
    const std::string type = shape_type(shape);
    if (type == "angle") {
        draw_saved_angle(paint, shape, labels);
        return;
    }
    const RgbaColor color = shape_display_color(shape);
    const cv::Scalar fill = rgba(color, LOUPE_FILL_ALPHA);
    const cv::Scalar outline = rgba(color, 255);
    if (const auto ellipse = analytic_ellipse_geometry(shape)) {
        paint.ellipse({ellipse->center_x, ellipse->center_y}, ellipse->radius_x, ellipse->radius_y,
                      fill, outline);
        return;
    }
    const std::vector<cv::Point> points = paint.at(shape_points(shape));
    if (type == "bspline" || type == "three_point_curve") {
        if (points.size() >= 2) paint.polyline(points, false, outline);
    } else if (points.size() > 2) {
        paint.fill(points, fill);
        paint.polyline(points, true, outline);
    } else if (points.size() == 2) {
        paint.line(points[0], points[1], outline, 1);
    }
}

void draw_active_points(OverlayPainter& paint, const PointList& points, cv::Point pointer) {
    if (points.empty()) return;
    std::vector<cv::Point> path = paint.at(points);
    // The pointer joins the path only for the connecting line, so the last segment follows the
    // mouse. It is taken off again before the dots, which mark placed points only.
    path.push_back(pointer);
    paint.polyline(path, false, RED);
    path.pop_back();
    for (const cv::Point& p : path) paint.dot(p, 1, RED, nullptr);
}

// Dashes of 4 and gaps of 2 region pixels from `from`, the last dash cut at `to`.
void dashed_line(OverlayPainter& paint, cv::Point from, cv::Point to) {
    const cv::Point2d delta = cv::Point2d(to - from);
    const double length = std::hypot(delta.x, delta.y);
    // Equal end points have no direction, and the division below would otherwise be by zero.
    if (length <= 0.0) return;
    const cv::Point2d unit = delta / length;
    // Each step is one dash plus one gap. For a length of 15 the dashes run 0 to 4, 6 to 10 and 12
    // to 15, the last one shortened by the min.
    for (double start = 0.0; start < length; start += 6.0) {
        const double end = std::min(start + 4.0, length);
        const cv::Point2d a = cv::Point2d(from) + unit * start;
        const cv::Point2d b = cv::Point2d(from) + unit * end;
        paint.line({to_pixel(a.x), to_pixel(a.y)}, {to_pixel(b.x), to_pixel(b.y)}, ORANGE, 2);
    }
}

// With one point only the dashed line to the pointer is drawn; the second point adds the solid arm
// and the label. The angle is measured between region pixels, so it is as coarse as their
// rounding.
void draw_live_angle(OverlayPainter& paint, const PointList& angle_points, cv::Point pointer,
                     std::vector<LoupeLabel>& labels) {
    if (angle_points.empty()) return;
    const cv::Point vertex = paint.at(angle_points[0]);
    dashed_line(paint, vertex, pointer);
    if (angle_points.size() >= 2) {
        const cv::Point arm = paint.at(angle_points[1]);
        paint.line(vertex, arm, ORANGE, 2);
        const cv::Point2d to_pointer = cv::Point2d(pointer - vertex);
        const cv::Point2d to_arm = cv::Point2d(arm - vertex);
        double degrees = std::abs((std::atan2(to_pointer.y, to_pointer.x) -
                                   std::atan2(to_arm.y, to_arm.x)) * 180.0 / M_PI);
        // The difference of two atan2 values can reach 360, so the smaller angle is taken:
        // directions of 170 and -170 degrees differ by 340, which becomes 20.
        if (degrees > 180.0) degrees = 360.0 - degrees;
        labels.push_back({vertex + cv::Point(3, 3), degrees_text(degrees)});
    }
    // The dots come last so that they cover the line ends.
    paint.dot(vertex, 2, ORANGE, &BLACK);
    paint.dot(pointer, 2, ORANGE, &BLACK);
}

// Source-over of the RGBA overlay onto the RGB picture.
void blend(cv::Mat& picture, const cv::Mat& overlay) {
    for (int row = 0; row < picture.rows; ++row) {
        auto* out = picture.ptr<cv::Vec3b>(row);
        const auto* over = overlay.ptr<cv::Vec4b>(row);
        for (int col = 0; col < picture.cols; ++col) {
            const int alpha = over[col][3];
            if (alpha == 0) continue;
            for (int c = 0; c < 3; ++c) {
                // Adding 127 rounds to nearest instead of down: 200 at alpha 100 over 50 gives
                // (20000 + 7750 + 127) / 255 = 109, where plain division would give 108. At alpha
                // 255 the overlay value comes out unchanged.
                out[col][c] = static_cast<uchar>((over[col][c] * alpha + out[col][c] * (255 - alpha) + 127) / 255);
            }
        }
    }
}

}  // namespace

// The bounds start inverted at infinity, so the first point sets all four sides without a special
// case.
void LoupeBounds::add(double x, double y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
}

// Touching edges count as meeting. Bounds that never got a point fail the first comparison,
// because their x1 is still minus infinity.
bool LoupeBounds::meets(const cv::Rect2d& area) const {
    return x1 >= area.x && y1 >= area.y && x0 <= area.x + area.width && y0 <= area.y + area.height;
}

// Entries that are not arrays starting with two numbers are skipped. The ellipse's box is added to
// the points' box because draw_shape draws the ellipse, which may reach beyond the stored points.
LoupeBounds loupe_shape_bounds(const Json& shape) {
    LoupeBounds bounds;
    if (const auto* list = member(shape, "points").get_ptr<const Json::array_t*>()) {
        for (const Json& point : *list) {
            const auto* pair = point.get_ptr<const Json::array_t*>();
            double x = 0.0;
            double y = 0.0;
            if (pair && pair->size() >= 2 && coordinate((*pair)[0], x) && coordinate((*pair)[1], y)) {
                bounds.add(x, y);
            }
        }
    }
    if (const auto ellipse = analytic_ellipse_geometry(shape)) {
        bounds.add(ellipse->center_x - ellipse->radius_x, ellipse->center_y - ellipse->radius_y);
        bounds.add(ellipse->center_x + ellipse->radius_x, ellipse->center_y + ellipse->radius_y);
    }
    return bounds;
}

int loupe_zoom_level(long long stored) {
    // The upper clamp only keeps the narrowing to int in range. The lower one also keeps
    // loupe_region from dividing by zero.
    return static_cast<int>(std::clamp<long long>(stored, LOUPE_MIN_ZOOM, std::numeric_limits<int>::max()));
}

long long loupe_wheel_zoom(long long stored, int delta) {
    // Bringing the base to 1 through 17 first keeps the step from overflowing on extreme stored
    // values. A stored 32 becomes 17, and a notch down then gives 16 rather than 31.
    const long long base = std::clamp<long long>(stored, LOUPE_MIN_ZOOM - 1, LOUPE_MAX_ZOOM + 1);
    return std::clamp<long long>(base + (delta > 0 ? 1 : -1), LOUPE_MIN_ZOOM, LOUPE_MAX_ZOOM);
}

// `zoom` must not be zero. A 250-pixel canvas at zoom 4 shows 250 / 4 = 62 image pixels; with the
// mouse at x = 100 the region starts at 100 - 31 = 69.
LoupeRegion loupe_region(int mouse_x, int mouse_y, cv::Size canvas, int zoom, cv::Size image) {
    LoupeRegion region;
    const int width = canvas.width < LOUPE_SMALLEST_SIDE ? LOUPE_UNLAID_SIDE : canvas.width;
    const int height = canvas.height < LOUPE_SMALLEST_SIDE ? LOUPE_UNLAID_SIDE : canvas.height;
    region.canvas = cv::Size(width, height);
    region.width = std::max(1, width / zoom);
    region.height = std::max(1, height / zoom);
    region.x1 = mouse_x - region.width / 2;
    region.y1 = mouse_y - region.height / 2;
    const int left = std::max(0, region.x1);
    const int top = std::max(0, region.y1);
    const int right = std::min(image.width, region.x1 + region.width);
    const int bottom = std::min(image.height, region.y1 + region.height);
    // A region wholly off the image would give a negative or zero side here, so it becomes an
    // empty rectangle that callers can test with empty().
    region.inside = right > left && bottom > top ? cv::Rect(left, top, right - left, bottom - top)
                                                 : cv::Rect();
    return region;
}

cv::Mat render_loupe_region(const cv::Mat& image, const LoupeRegion& region,
                            const LoupeOverlay& overlay, std::vector<LoupeLabel>& labels) {
    cv::Mat picture(region.height, region.width, CV_8UC3, cv::Scalar::all(0));
    if (!region.inside.empty()) {
        // Shifting by the region's origin turns image coordinates into picture coordinates. With
        // x1 = -5 the inside part starts at image column 0 and is copied to picture column 5,
        // leaving five black columns.
        image(region.inside).copyTo(picture(region.inside - cv::Point(region.x1, region.y1)));
    }
    cv::Mat layer(region.height, region.width, CV_8UC4, cv::Scalar::all(0));
    OverlayPainter paint(layer, cv::Point2d(region.x1, region.y1));
    const cv::Rect2d reach(region.x1 - CULL_MARGIN, region.y1 - CULL_MARGIN,
                           region.width + 2 * CULL_MARGIN, region.height + 2 * CULL_MARGIN);
    // A bounds list whose length differs from the shapes' cannot be matched by index, so it is
    // ignored and each shape is measured afresh.
    const bool known_bounds = overlay.bounds && overlay.bounds->size() == overlay.shapes.size();
    for (std::size_t i = 0; i < overlay.shapes.size(); ++i) {
        if (i < overlay.visibility.size() && !overlay.visibility[i]) continue;
        const Json& shape = overlay.shapes[i].data;
        const bool near = known_bounds ? (*overlay.bounds)[i].meets(reach)
                                       : loupe_shape_bounds(shape).meets(reach);
        if (!near || group_hidden(overlay.groups, shape)) continue;
        draw_shape(paint, shape, labels);
    }
    // loupe_region placed the origin at the mouse minus these same halves, so this is the pixel
    // under the mouse. Both places must round alike.
    const cv::Point pointer(region.width / 2, region.height / 2);
    draw_active_points(paint, overlay.current_points, pointer);
    if (overlay.angle_tool) draw_live_angle(paint, overlay.angle_points, pointer, labels);
    blend(picture, layer);
    return picture;
}

std::optional<WindowGeometry> parse_window_geometry(std::string_view text) {
    // Reads one run of digits at `at` and moves `at` past it, so the caller checks the separator
    // next. It fails when there is no digit.
    auto number = [&](std::size_t& at, bool allow_sign) -> std::optional<long long> {
        bool negative = false;
        if (allow_sign && at < text.size() && text[at] == '-') {
            negative = true;
            ++at;
        }
        const std::size_t start = at;
        long long value = 0;
        // Nine digits at most keep each number, and the sum of a position and a side, within an
        // int. The check after the loop rejects a tenth digit instead of leaving it as trailing
        // text.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 9) {
            value = value * 10 + (text[at] - '0');
            ++at;
        }
        if (at == start || (at < text.size() && text[at] >= '0' && text[at] <= '9')) return std::nullopt;
        return negative ? -value : value;
    };
    std::size_t at = 0;
    const auto width = number(at, false);
    if (!width || at >= text.size() || text[at] != 'x') return std::nullopt;
    ++at;
    const auto height = number(at, false);
    if (!height || *width < 1 || *height < 1) return std::nullopt;
    WindowGeometry geometry{static_cast<int>(*width), static_cast<int>(*height), std::nullopt};
    if (at == text.size()) return geometry;
    // The plus is a separator and not a sign, so a negative position needs both: "250x250+-5+10"
    // gives x = -5, while "250x250-5+10" is rejected.
    if (text[at] != '+') return std::nullopt;
    ++at;
    const auto x = number(at, true);
    if (!x || at >= text.size() || text[at] != '+') return std::nullopt;
    ++at;
    const auto y = number(at, true);
    if (!y || at != text.size()) return std::nullopt;
    geometry.position = cv::Point(static_cast<int>(*x), static_cast<int>(*y));
    return geometry;
}

std::string format_window_geometry(const WindowGeometry& geometry) {
    std::string text = fmt::format("{}x{}", geometry.width, geometry.height);
    if (geometry.position) text += fmt::format("+{}+{}", geometry.position->x, geometry.position->y);
    return text;
}

WindowGeometry fit_window_geometry(std::string_view text, const std::vector<cv::Rect>& screens) {
    // Dereferenced without a check, so LOUPE_DEFAULT_GEOMETRY must stay parseable.
    const WindowGeometry fallback = *parse_window_geometry(LOUPE_DEFAULT_GEOMETRY);
    std::optional<WindowGeometry> parsed = parse_window_geometry(text);
    if (!parsed || screens.empty()) return fallback;
    WindowGeometry geometry = *parsed;
    // The screen holding most of the window, else the first.
    const cv::Rect window(geometry.position.value_or(screens.front().tl()),
                          cv::Size(geometry.width, geometry.height));
    const cv::Rect* screen = &screens.front();
    int best = 0;
    for (const cv::Rect& candidate : screens) {
        const int area = (candidate & window).area();
        // Strictly greater, so the earlier screen wins a tie, and the first one stays chosen when
        // no screen overlaps the window.
        if (area > best) {
            best = area;
            screen = &candidate;
        }
    }
    // A geometry without a position is never off the screens; it can only be too large.
    const bool off_screens = geometry.position && best == 0;
    const bool too_large = geometry.width > screen->width || geometry.height > screen->height;
    if (!off_screens && !too_large) return geometry;
    // The sides are limited before the position, since std::clamp needs its upper bound not to be
    // below its lower one. On a 1920-wide screen starting at 0, a 250-wide window at x = 5000
    // moves to 1670.
    geometry.width = std::min(geometry.width, screen->width);
    geometry.height = std::min(geometry.height, screen->height);
    if (geometry.position) {
        geometry.position->x = std::clamp(geometry.position->x, screen->x,
                                          screen->x + screen->width - geometry.width);
        geometry.position->y = std::clamp(geometry.position->y, screen->y,
                                          screen->y + screen->height - geometry.height);
    }
    return geometry;
}

}  // namespace quorrin
