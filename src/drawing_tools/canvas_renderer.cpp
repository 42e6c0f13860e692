/*
 * Turns the commands of a scene into canvas calls, in list order, so that a later command lies
 * over an earlier one. A loop steps through the variants: neighbouring handles of one look are
 * gathered into a single call, and the other kinds go through a visitor that picks the drawing
 * routine by type. Labels end in the free text function, which other code can call with its own
 * font, anchor and tags. Small converters turn scene values into the canvas's types, and nothing
 * is kept between two renders.
 */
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

// The dash is handed on as given; the handles pass an empty one and so get a solid outline.
AreaStyle area_style(const std::string& outline, int width, const Dash& dash,
                     const std::string& fill) {
    AreaStyle style;
    style.outline = outline;
    style.width = width;
    style.dash = dash;
    style.fill = fill;
    return style;
}

// Compares every value that a run shares in create_handles; a new handle field that affects
// drawing must be added here, or handles would take over the look of the first one in their run.
// Shapes count as equal when both or neither are "square", as the canvas is told nothing finer.
bool same_look(const HandleCommand& a, const HandleCommand& b) {
    return a.radius == b.radius && (a.shape == "square") == (b.shape == "square") &&
           a.fill == b.fill && a.stroke == b.stroke && a.width == b.width && a.tag == b.tag;
}

// The run of handles of one look that starts at `first`, drawn in one call; returns the
// command after the run.
std::size_t draw_handle_run(CanvasSurface& canvas, const std::vector<RenderCommand>& commands,
                            std::size_t first) {
    // `first` must be the index of a handle command, since std::get throws on any other kind. With
    // handles at 4 and 5 and a path at 6, both centres are collected and 6 is returned.
    const HandleCommand& look = std::get<HandleCommand>(commands[first]);
    std::vector<CanvasPoint> centers;
    std::size_t end = first;
    for (; end < commands.size(); ++end) {
        const auto* handle = std::get_if<HandleCommand>(&commands[end]);
        if (!handle || !same_look(*handle, look)) break;
        centers.push_back({handle->center.x, handle->center.y});
    }
    CanvasTags tags;
    // An untagged handle gets an empty tag list, not a list holding an empty tag.
    if (!look.tag.empty()) tags.push_back(look.tag);
    canvas.create_handles(centers, look.radius, look.shape == "square",
                          area_style(look.stroke, look.width, {}, look.fill), tags);
    return end;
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

    // A lone handle; render() hands on whole runs instead.
    void operator()(const HandleCommand& handle) const {
        // std::visit needs an overload for each kind of command, so this one has to exist even
        // though render() takes handles another way.
        draw_handle_run(renderer.canvas, {RenderCommand(handle)}, 0);
    }

    void operator()(const TextCommand& text) const { renderer._draw_stroked_text(text); }
};

}  // namespace

void TkCanvasRenderer::render(const RenderScene& scene) const {
    const CommandDrawer drawer{*this};
    const std::vector<RenderCommand>& commands = scene.commands;
    // The header has no increment because each branch moves `i` itself. For a path, three handles
    // and a text, `i` goes 0, 1, 4, 5.
    for (std::size_t i = 0; i < commands.size();) {
        if (std::holds_alternative<HandleCommand>(commands[i])) {
            i = draw_handle_run(canvas, commands, i);
        } else {
            std::visit(drawer, commands[i++]);
        }
    }
}

void TkCanvasRenderer::_draw_stroked_text(const TextCommand& command) const {
    draw_stroked_text(canvas, {command.position.x, command.position.y}, command.text,
                      canvas_font(command.font), command.color, command.stroke,
                      anchor_from_name(command.anchor));
}

void draw_stroked_text(CanvasSurface& canvas, CanvasPoint at, const std::string& text,
                       const CanvasFont& font, const std::string& text_color,
                       const std::string& stroke_color, Anchor anchor, const CanvasTags& tags) {
    TextStyle style;
    style.font = font;
    style.anchor = anchor;
    style.color = text_color;
    canvas.create_stroked_text(at, text, style, stroke_color, tags);
}

CanvasFont canvas_font(const SceneFont& font) {
    CanvasFont canvas;
    canvas.family = font.family;
    canvas.size = font.size;
    // The comparison is exact, so "Bold" gives the normal weight.
    canvas.bold = font.weight == "bold";
    return canvas;
}

Anchor anchor_from_name(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, Anchor>, 9> ANCHORS = {{
        {"nw", Anchor::nw}, {"n", Anchor::n}, {"ne", Anchor::ne},
        {"w", Anchor::w}, {"center", Anchor::center}, {"e", Anchor::e},
        {"sw", Anchor::sw}, {"s", Anchor::s}, {"se", Anchor::se},
    }};
    // Names match by exact spelling, so "NW" falls through to the centre.
    for (const auto& [text, anchor] : ANCHORS) {
        if (text == name) return anchor;
    }
    return Anchor::center;
}

}  // namespace quorrin
