// Port for the drawing surface of the canvas: retained items (image, line, polygon, oval,
// rectangle, text) found and removed by tag, window-to-canvas coordinates, the scroll region,
// view fractions, scan-drag and the cursor. Coordinates are canvas pixels unless named
// "window".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QImage>

namespace quorrin {

using CanvasItemId = int;
using CanvasTags = std::vector<std::string>;

struct CanvasPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const CanvasPoint&, const CanvasPoint&) = default;
};

enum class CapStyle { butt, round, projecting };
enum class JoinStyle { miter, round, bevel };
// Fill patterns "gray50", "gray25" and "gray12".
enum class Stipple { none, gray50, gray25, gray12 };
enum class Anchor { nw, n, ne, w, center, e, sw, s, se };

struct LineStyle {
    std::string color = "black";
    double width = 1;
    std::vector<int> dash;  // on/off lengths in pixels; empty for a solid line
    // The canvas's own defaults: butt caps, round joins.
    CapStyle cap = CapStyle::butt;
    JoinStyle join = JoinStyle::round;
};

// Outline and fill of polygons, ovals and rectangles; an empty colour draws nothing.
struct AreaStyle {
    std::string outline = "black";
    double width = 1;
    std::vector<int> dash;
    std::string fill;
    Stipple stipple = Stipple::none;
};

struct CanvasFont {
    std::string family = "Segoe UI";
    int size = 10;
    bool bold = false;
};

struct TextStyle {
    std::string color = "black";
    CanvasFont font;
    Anchor anchor = Anchor::center;
};

class CanvasSurface {
public:
    virtual ~CanvasSurface() = default;

    virtual CanvasItemId create_image(CanvasPoint at, const QImage& image, Anchor anchor,
                                      const CanvasTags& tags = {}) = 0;
    virtual CanvasItemId create_line(const std::vector<CanvasPoint>& points, const LineStyle& style,
                                     const CanvasTags& tags = {}) = 0;
    virtual CanvasItemId create_polygon(const std::vector<CanvasPoint>& points,
                                        const AreaStyle& style, const CanvasTags& tags = {}) = 0;
    virtual CanvasItemId create_oval(CanvasPoint top_left, CanvasPoint bottom_right,
                                     const AreaStyle& style, const CanvasTags& tags = {}) = 0;
    virtual CanvasItemId create_rectangle(CanvasPoint top_left, CanvasPoint bottom_right,
                                          const AreaStyle& style, const CanvasTags& tags = {}) = 0;
    virtual CanvasItemId create_text(CanvasPoint at, const std::string& text,
                                     const TextStyle& style, const CanvasTags& tags = {}) = 0;

    virtual void delete_all() = 0;
    virtual void delete_tag(const std::string& tag) = 0;

    // Window pixel to canvas pixel, following the current scroll position.
    virtual CanvasPoint canvas_point(CanvasPoint window) const = 0;
    virtual void set_scroll_region(CanvasPoint top_left, CanvasPoint bottom_right) = 0;
    // First and last visible fraction of the scroll region, horizontally and vertically.
    virtual std::pair<double, double> x_view() const = 0;
    virtual std::pair<double, double> y_view() const = 0;
    // Scrolls so that the visible part starts at `fraction` of the scroll region.
    virtual void x_view_moveto(double fraction) = 0;
    virtual void y_view_moveto(double fraction) = 0;
    // Scan-drag: remember a window point, then scroll by the pointer's travel times `gain`.
    virtual void scan_mark(CanvasPoint window) = 0;
    virtual void scan_dragto(CanvasPoint window, double gain = 1.0) = 0;

    // Cursor by name ("arrow", "crosshair", "fleur", "hand2", ...).
    virtual void set_cursor(const std::string& cursor) = 0;
    // Size of the visible window in pixels.
    virtual int width() const = 0;
    virtual int height() const = 0;
};

}  // namespace quorrin
