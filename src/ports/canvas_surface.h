// Port for the drawing surface of the canvas: retained items (image, line, polygon, oval,
// rectangle, text) found and removed by tag, window-to-canvas coordinates, the scroll region,
// view fractions, scan-drag and the cursor. Coordinates are canvas pixels unless named
// "window".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <QImage>

namespace quorrin {

using CanvasItemId = int;
using CanvasLayerId = std::uint64_t;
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

// Where the outline copies of outlined text go, in canvas pixels from the text's point.
inline constexpr std::array<std::pair<int, int>, 8> STROKED_TEXT_OFFSETS = {
    {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}, {0, 1}, {0, -1}, {1, 0}, {-1, 0}}};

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
    // Outlined text: a copy in `stroke_color` at each of STROKED_TEXT_OFFSETS from `at`, in
    // that order, then the text in the style's colour at `at`; all with the style's font and
    // anchor and the tags. A surface may hold the nine as one item; this default makes nine.
    // Returns the first item's id.
    virtual CanvasItemId create_stroked_text(CanvasPoint at, const std::string& text,
                                             const TextStyle& style,
                                             const std::string& stroke_color,
                                             const CanvasTags& tags = {}) {
        TextStyle stroke = style;
        stroke.color = stroke_color;
        CanvasItemId first = 0;
        for (const auto& [dx, dy] : STROKED_TEXT_OFFSETS) {
            const CanvasItemId id = create_text({at.x + dx, at.y + dy}, text, stroke, tags);
            if (first == 0) first = id;
        }
        create_text(at, text, style, tags);
        return first;
    }
    // Vertex markers of one look, in order: around each centre an oval (with `square`, a
    // rectangle) from centre − radius to centre + radius. A surface may hold them as one item
    // (a shape's hundreds of handles are otherwise hundreds of items); this default makes one
    // item each. Returns the first item's id, 0 for no centres.
    virtual CanvasItemId create_handles(const std::vector<CanvasPoint>& centers, double radius,
                                        bool square, const AreaStyle& style,
                                        const CanvasTags& tags = {}) {
        CanvasItemId first = 0;
        for (const CanvasPoint& center : centers) {
            const CanvasPoint top_left{center.x - radius, center.y - radius};
            const CanvasPoint bottom_right{center.x + radius, center.y + radius};
            const CanvasItemId id = square ? create_rectangle(top_left, bottom_right, style, tags)
                                           : create_oval(top_left, bottom_right, style, tags);
            if (first == 0) first = id;
        }
        return first;
    }

    virtual void delete_all() = 0;
    virtual void delete_tag(const std::string& tag) = 0;

    // A kept layer: the items made between begin_kept_layer() and end_kept_layer(), named by
    // the id the first returns. delete_all_but_layers() sets every layer of the redraw aside,
    // and the next redraw puts back each one it would make again (one shape's outline, handles
    // and label after a pan or a change of another shape) with restore_kept_layer(id), at that
    // point of the stacking; drop_waiting_layers() then deletes those it did not restore.
    // delete_all() deletes the layers with everything else. A surface without layers returns
    // id 0 and never restores.
    virtual CanvasLayerId begin_kept_layer() { return 0; }
    virtual void end_kept_layer() {}
    // Whether layer `id`, set aside by the last delete_all_but_layers(), came back as it was;
    // false when it is not waiting (restored already, dropped, never made) or when an item of
    // it was deleted by tag before it was set aside.
    virtual bool restore_kept_layer(CanvasLayerId id) {
        (void)id;
        return false;
    }
    // Reopens layer `id` of this redraw, made with no items to hold its place in the stacking,
    // so that the items made until end_kept_layer() join it there; a redraw with more shapes
    // to build than a frame allows builds the rest so, between events. False where it is not
    // such a layer or the surface cannot (refills_layers()).
    virtual bool refill_kept_layer(CanvasLayerId id) {
        (void)id;
        return false;
    }
    // Begins a new layer of this redraw right above its last layer (below what the redraw
    // drew outside layers after it), so that shapes left to build after every other layer
    // need no empty layer each to hold their place; 0, beginning nothing, where the surface
    // cannot (refills_layers()) or this redraw has no layer.
    virtual CanvasLayerId append_kept_layer() { return 0; }
    virtual bool refills_layers() const { return false; }
    // While held, what refilled layers show is repainted only once released (or at the next
    // redraw): shapes built a slice at a time over the whole window would otherwise repaint
    // it once a slice.
    virtual void hold_refill_repaints(bool hold) { (void)hold; }
    // The area, in canvas pixels, of the bounding rectangle of what is held.
    virtual double held_refill_area() const { return 0.0; }
    // delete_all() but for the layers, which wait (a surface may leave them where they are,
    // which spares taking them off the canvas and back) until restored or dropped. A surface
    // may also keep items outside layers waiting and give one back where the next redraw
    // creates an item that paints the same, so that an unchanged image is not repainted.
    virtual void delete_all_but_layers() { delete_all(); }
    // Deletes what delete_all_but_layers() set aside and the redraw did not take back.
    virtual void drop_waiting_layers() {}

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
