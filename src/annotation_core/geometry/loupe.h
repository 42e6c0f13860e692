// The loupe's picture, toolkit-free: which image region a canvas of W x H pixels shows at a
// zoom level, the region drawn at image scale with the document's visible shapes, the outline
// being drawn and the live angle, the zoom rules of the stored setting and the wheel, and the
// window geometry text the loupe keeps between sessions.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr std::string_view LOUPE_DEFAULT_GEOMETRY = "250x250";
inline constexpr int LOUPE_MIN_ZOOM = 2;
inline constexpr int LOUPE_MAX_ZOOM = 16;
// A canvas side below this has not been laid out yet and counts as LOUPE_UNLAID_SIDE.
inline constexpr int LOUPE_SMALLEST_SIDE = 10;
inline constexpr int LOUPE_UNLAID_SIDE = 250;

// The zoom shown for a stored value: at least 2, no upper bound (the settings file allows 32).
int loupe_zoom_level(long long stored);
// One wheel notch: +1 away from the user (delta > 0), -1 otherwise, within 2 to 16.
long long loupe_wheel_zoom(long long stored, int delta);

// The image region shown: rw x rh image pixels from (x1, y1), and its part inside the image
// (empty when the region lies wholly outside).
struct LoupeRegion {
    int width = 1;   // rw = max(1, int(W / zoom))
    int height = 1;  // rh = max(1, int(H / zoom))
    int x1 = 0;      // mouse_x - int(rw / 2)
    int y1 = 0;
    cv::Rect inside;  // in image coordinates
    cv::Size canvas;  // W x H after the unlaid-out rule
};
LoupeRegion loupe_region(int mouse_x, int mouse_y, cv::Size canvas, int zoom, cv::Size image);

// The image area a shape can draw over in the loupe (its outline's points and its analytic
// ellipse), for culling; a shape with neither meets nothing.
struct LoupeBounds {
    double x0 = std::numeric_limits<double>::infinity();
    double y0 = std::numeric_limits<double>::infinity();
    double x1 = -std::numeric_limits<double>::infinity();
    double y1 = -std::numeric_limits<double>::infinity();
    void add(double x, double y);
    bool meets(const cv::Rect2d& area) const;
};
LoupeBounds loupe_shape_bounds(const Json& shape);

// What is drawn over the region besides the image.
struct LoupeOverlay {
    const std::vector<ShapeRecord>& shapes;
    const std::vector<bool>& visibility;  // entries past its end count as visible
    const Json& groups;                   // name -> {visible, locked}; absent counts visible
    const PointList& current_points;      // the outline being drawn (image coordinates)
    bool angle_tool = false;              // the angle tool is the current tool
    const PointList& angle_points;        // vertex, then the first arm's end
    // The shapes' bounds taken earlier (one per shape), or computed here when absent.
    const std::vector<LoupeBounds>* bounds = nullptr;
};

// Text the caller draws on the region picture (it has the glyphs, "°" included): yellow with a
// 1-pixel black outline, its top-left at `position` (region pixels).
struct LoupeLabel {
    cv::Point position;
    std::string text;
};

// The region picture, rw x rh RGB (CV_8UC3) at image scale: black outside the image, the
// pixels of `image` (RGB) inside, then the overlay blended on with its alpha: shapes in index
// order (hidden shapes and shapes of hidden groups left out, locked ones drawn; fills at alpha
// 100 of 255, holes not cut; shapes wholly outside the region culled by their bounds), then
// the outline being drawn to the region's centre, then the live angle. The labels to write
// are added to `labels`.
cv::Mat render_loupe_region(const cv::Mat& image, const LoupeRegion& region,
                            const LoupeOverlay& overlay, std::vector<LoupeLabel>& labels);

// A window geometry "WxH+X+Y" (position optional; X and Y may be negative, written "+-5").
struct WindowGeometry {
    int width = 0;
    int height = 0;
    std::optional<cv::Point> position;
};
// Nothing for text of another form or a side below 1.
std::optional<WindowGeometry> parse_window_geometry(std::string_view text);
std::string format_window_geometry(const WindowGeometry& geometry);
// A restored geometry on the screens there are (their available areas): a window larger than
// its screen is limited to it and one off every screen is moved onto the first, both placed
// inside; any other is kept as it is. Without screens, or for unreadable text, the default
// 250 x 250 without a position.
WindowGeometry fit_window_geometry(std::string_view text, const std::vector<cv::Rect>& screens);

}  // namespace quorrin
