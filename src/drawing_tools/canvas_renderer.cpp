#include "drawing_tools/canvas_renderer.h"

#include <array>
#include <utility>
#include <variant>
#include <vector>

namespace quorrin {

namespace {

std::vector<CanvasPoint> canvas_points(const ScenePath& path) {
    std::vector<CanvasPoint> points;
    points.reserve(path.size());
    for (const cv::Point2d& point : path) points.push_back({point.x, point.y});
    return points;
}

AreaStyle area_style(const std::string& outline, int width, const Dash& dash,
                     const std::string& fill) {
    AreaStyle style;
    style.outline = outline;
    style.width = width;
    style.dash = dash;
    style.fill = fill;
    return style;
}

struct CommandDrawer {
    const TkCanvasRenderer& renderer;

    void operator()(const PathCommand& path) const {
        if (path.closed) {
            // Round joins are the canvas's own for polygons; `rounded` only affects lines.
            renderer.canvas.create_polygon(
                canvas_points(path.points),
                area_style(path.stroke, path.width, path.dash, path.fill));
            return;
        }
        if (path.points.size() < 2) return;
        LineStyle style;
        style.color = path.stroke;
        style.width = path.width;
        style.dash = path.dash;
        if (path.rounded) {
            style.cap = CapStyle::round;
            style.join = JoinStyle::round;
        }
        renderer.canvas.create_line(canvas_points(path.points), style);
    }

    void operator()(const EllipseCommand& ellipse) const {
        const auto& [x1, y1, x2, y2] = ellipse.bounds;
        renderer.canvas.create_oval(
            {x1, y1}, {x2, y2},
            area_style(ellipse.stroke, ellipse.width, ellipse.dash, ellipse.fill));
    }

    void operator()(const HandleCommand& handle) const {
        const CanvasPoint top_left{handle.center.x - handle.radius,
                                   handle.center.y - handle.radius};
        const CanvasPoint bottom_right{handle.center.x + handle.radius,
                                       handle.center.y + handle.radius};
        const AreaStyle style = area_style(handle.stroke, handle.width, {}, handle.fill);
        CanvasTags tags;
        if (!handle.tag.empty()) tags.push_back(handle.tag);
        if (handle.shape == "square") {
            renderer.canvas.create_rectangle(top_left, bottom_right, style, tags);
        } else {
            renderer.canvas.create_oval(top_left, bottom_right, style, tags);
        }
    }

    void operator()(const TextCommand& text) const { renderer._draw_stroked_text(text); }
};

}  // namespace

void TkCanvasRenderer::render(const RenderScene& scene) const {
    const CommandDrawer drawer{*this};
    for (const RenderCommand& command : scene.commands) std::visit(drawer, command);
}

void TkCanvasRenderer::_draw_stroked_text(const TextCommand& command) const {
    draw_stroked_text(canvas, {command.position.x, command.position.y}, command.text,
                      canvas_font(command.font), command.color, command.stroke,
                      anchor_from_name(command.anchor));
}

void draw_stroked_text(CanvasSurface& canvas, CanvasPoint at, const std::string& text,
                       const CanvasFont& font, const std::string& text_color,
                       const std::string& stroke_color, Anchor anchor, const CanvasTags& tags) {
    static constexpr std::array<std::pair<int, int>, 8> kOffsets = {
        {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}, {0, 1}, {0, -1}, {1, 0}, {-1, 0}}};
    TextStyle style;
    style.font = font;
    style.anchor = anchor;
    style.color = stroke_color;
    for (const auto& [dx, dy] : kOffsets) {
        canvas.create_text({at.x + dx, at.y + dy}, text, style, tags);
    }
    style.color = text_color;
    canvas.create_text(at, text, style, tags);
}

CanvasFont canvas_font(const SceneFont& font) {
    CanvasFont canvas;
    canvas.family = font.family;
    canvas.size = font.size;
    canvas.bold = font.weight == "bold";
    return canvas;
}

Anchor anchor_from_name(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, Anchor>, 9> kAnchors = {{
        {"nw", Anchor::nw}, {"n", Anchor::n}, {"ne", Anchor::ne},
        {"w", Anchor::w}, {"center", Anchor::center}, {"e", Anchor::e},
        {"sw", Anchor::sw}, {"s", Anchor::s}, {"se", Anchor::se},
    }};
    for (const auto& [text, anchor] : kAnchors) {
        if (text == name) return anchor;
    }
    return Anchor::center;
}

}  // namespace quorrin
