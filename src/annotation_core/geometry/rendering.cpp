/*
 * Turns the annotation state into an ordered list of path, ellipse, handle and text commands.
 * Building a scene resolves the selection and the Boolean picks once, then walks the draw order
 * and appends the commands of one shape at a time. For each shape, visibility, zoom, anchors and
 * style are settled first and passed on as one ShapeDraw to the branch for open curves, angles or
 * closed shapes. The branches append to one shared scene, so the order of their add calls is the
 * stacking order. An analytic shape with subtractions gets its outline from sampled ellipse arcs
 * instead of an ellipse command.
 */
#include "annotation_core/geometry/rendering.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <numbers>

#include <fmt/format.h>

#include "annotation_core/document/tool.h"
#include "annotation_core/geometry/palette.h"
#include "annotation_core/geometry/vertex_handles.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

constexpr double MIN_ZOOM = 1e-9;
const Dash PICK_DASH = {2, 2};
const Dash HIGHLIGHT_DASH = {3, 1};
constexpr const char* DEGREE = "\xc2\xb0";

// The Boolean-tool colour of the pick at 1-based `position`, or nothing when the tool does
// not show picks.
std::optional<std::string> pick_color(const std::string& tool, long long position) {
    // Position 0 means the shape is not picked.
    if (position <= 0) return std::nullopt;
    const std::optional<Tool> active = tool_from_name(tool);
    // An unknown tool name leaves `active` empty; an empty optional equals no tool, so such a name
    // falls through to no colour.
    if (active == Tool::merge_tool) return "yellow";
    if (active == Tool::subtract_tool) return position == 1 ? "#00FF00" : "#FF0000";
    return std::nullopt;
}

// `position` is the 1-based place of the shape in the Boolean selection, 0 when absent.
ShapeStyle style_of(const AnnotationRenderState& state, ShapeIndex index, const Json& shape,
                    bool selected, long long position) {
    // A pick counts only while the merge or subtract tool is active; under another tool the same
    // shape falls through to the highlight and selection tests.
    if (auto color = pick_color(state.tool, position)) return {*color, 3, PICK_DASH};
    if (state.highlighted_index == index) return {"yellow", 5, HIGHLIGHT_DASH};
    if (selected) return {"orange", 3, PICK_DASH};
    return {hex_rgb(shape_display_color(shape)), 2, {}};
}

// The first place wins for an index listed twice: in {4, 7, 4} the index 4 gives 1, and 9 gives 0.
// ScenePicks follows the same rule, so both ways of finding a style agree.
long long position_in(const std::vector<ShapeIndex>& order, ShapeIndex index) {
    auto found = std::find(order.begin(), order.end(), index);
    return found == order.end() ? 0 : static_cast<long long>(found - order.begin()) + 1;
}

double render_truncated(double value) { return std::trunc(value) + 0.0; }  // + 0.0 drops a -0

// Scales before truncating, so detail finer than an image pixel survives zooming in: 10.6 at zoom
// 2 gives 21, while truncating first would give 20.
cv::Point2d render_truncated(cv::Point2d point, double zoom) {
    return {render_truncated(point.x * zoom), render_truncated(point.y * zoom)};
}

// Neighbours that truncate to the same pixel are both kept, so the path has as many points as the
// ring and the same indices.
ScenePath truncated_path(const Ring& ring, double zoom) {
    ScenePath path;
    path.reserve(ring.size());
    for (const cv::Point2d& point : ring) path.push_back(render_truncated(point, zoom));
    return path;
}

bool render_group_visible(const Json& groups, const Json& shape) {
    const Json& entry = member(groups, shape_group(shape));
    // An entry that is not an object, or has no `visible` key, hides nothing; hiding takes a
    // present value that is not truthy.
    if (!entry.is_object() || !entry.contains("visible")) return true;
    return truthy(entry["visible"]);
}

std::string render_name_or(const Json& shape, std::string_view prefix, ShapeIndex index) {
    const Json& name = member(shape, "name");
    // Null alone brings in the numbered fallback, counted from 1: index 0 with prefix "Poly" reads
    // "Poly1". Other values, an empty string included, go through str_of.
    if (name.is_null()) return fmt::format("{}{}", prefix, index + 1);
    return str_of(name);
}

EllipseCommand ellipse_command(const EllipseGeometry& g, double zoom, const ShapeStyle& style) {
    EllipseCommand command;
    // The bounds are scaled but not truncated, unlike polygon points. Centre 10 and radius 4 at
    // zoom 2 span 12 to 28.
    command.bounds = {(g.center_x - g.radius_x) * zoom, (g.center_y - g.radius_y) * zoom,
                      (g.center_x + g.radius_x) * zoom, (g.center_y + g.radius_y) * zoom};
    command.stroke = style.outline;
    command.width = style.width;
    command.dash = style.dash;
    return command;
}

// `closed`, `fill` and `rounded` keep their defaults, so the result is an open, unfilled line
// until the caller changes it.
PathCommand path_command(ScenePath points, const ShapeStyle& style) {
    PathCommand command;
    command.points = std::move(points);
    command.stroke = style.outline;
    command.width = style.width;
    command.dash = style.dash;
    return command;
}

PathCommand closed_path(ScenePath points, const ShapeStyle& style) {
    PathCommand command = path_command(std::move(points), style);
    command.closed = true;
    return command;
}

HandleCommand handle_at(cv::Point2d center) {
    HandleCommand command;
    command.center = center;
    return command;
}

TextCommand label_at(cv::Point2d position, std::string text) {
    TextCommand command;
    command.position = position;
    command.text = std::move(text);
    return command;
}

// Context of one shape while its commands are built.
struct ShapeDraw {
    // The reference members point at arguments and locals of add_shape_commands, so a ShapeDraw
    // must not outlive that call.
    RenderScene& scene;
    const AnnotationRenderState& state;
    ShapeIndex index;
    const Json& shape;
    double zoom;
    const ScenePath& anchors;
    const ShapeStyle& style;
};

void add_open_curve(const ShapeDraw& d) {
    PathCommand curve = path_command(d.anchors, d.style);
    curve.rounded = true;
    d.scene.add(std::move(curve));
    if (d.state.highlighted_index == d.index) {
        // Control points appear for the highlighted curve alone, scaled but not truncated; being
        // added after the curve, they lie on top of it.
        for (const cv::Point2d& point : shape_control_points(d.shape)) {
            HandleCommand handle = handle_at(point * d.zoom);
            handle.shape = "square";
            handle.stroke = d.style.outline;
            d.scene.add(std::move(handle));
        }
    }
    // The middle is taken by index, not by length along the curve: 4 and 5 anchors both give index
    // 2.
    d.scene.add(label_at(d.anchors[d.anchors.size() / 2], render_name_or(d.shape, "Curve", d.index)));
}

// The two arms and the measured angle; the selection plays no part.
void add_angle(const ShapeDraw& d) {
    // Three points are needed: an arm end, the apex and the other arm end. With fewer, not even
    // the label is drawn.
    if (d.anchors.size() < 3) return;
    const ShapeStyle arm_style{"orange", 2, {}};
    // The arms are the segments 0-1 and 1-2, which share the apex at index 1; further points are
    // ignored.
    for (std::size_t arm = 0; arm < 2; ++arm) {
        d.scene.add(path_command({d.anchors[arm], d.anchors[arm + 1]}, arm_style));
    }
    // The angle is measured on the shape itself, not on the truncated anchors, so the text does
    // not change with the zoom. Without a value the label reads 0.0.
    const double value = shape_angle_value(d.shape).value_or(0.0);
    TextCommand label = label_at(d.anchors[1] + cv::Point2d(10, 10),
                                 fmt::format("{:.1f}{}", value, DEGREE));
    label.color = "orange";
    d.scene.add(std::move(label));
}

void add_holes(const ShapeDraw& d) {
    const Json& analytic_holes = member(d.shape, "analytic_holes");
    for (const Json* hole : shape_analytic_cutters(d.shape, "analytic_holes")) {
        if (auto geometry = analytic_ellipse_geometry(*hole)) {
            d.scene.add(ellipse_command(*geometry, d.zoom, d.style));
        }
    }
    // The first rings stand for the analytic holes just drawn.
    const std::size_t skipped = analytic_holes.is_array() ? analytic_holes.size() : 0;
    const std::vector<Ring> holes = shape_holes(d.shape);
    // Rings pair with analytic entries by place: 2 entries and 5 rings leave rings 2, 3 and 4 to
    // be drawn as polygons. When there are at least as many entries as rings, the loop does not
    // run.
    for (std::size_t ring = skipped; ring < holes.size(); ++ring) {
        if (holes[ring].size() < 3) continue;
        d.scene.add(closed_path(truncated_path(holes[ring], d.zoom), d.style));
    }
}

void add_handles(const ShapeDraw& d, const std::optional<EllipseGeometry>& geometry) {
    if (geometry) {
        // The handles vertex dragging grabs, so no drawn handle is one that cannot be moved.
        for (const VertexHandle& handle : editable_vertex_handles(d.shape)) {
            // These handles come in image pixels and are scaled here; the anchors used below are
            // already in canvas pixels.
            d.scene.add(handle_at(cv::Point2d(handle.x, handle.y) * d.zoom));
        }
        return;
    }
    for (const cv::Point2d& point : d.anchors) d.scene.add(handle_at(point));
}

// Places the label at the mean of the anchors. An analytic shape has its centre as sole anchor, so
// its label sits there.
void add_label(const ShapeDraw& d, long long boolean_position) {
    cv::Point2d sum(0, 0);
    for (const cv::Point2d& point : d.anchors) sum += point;
    const auto count = static_cast<double>(d.anchors.size());
    TextCommand label = label_at({floor_div(sum.x, count), floor_div(sum.y, count)},
                                 render_name_or(d.shape, "Poly", d.index));
    // While a Boolean tool shows picks, the pick number replaces the name and takes the colour of
    // the shape's outline.
    if (auto color = pick_color(d.state.tool, boolean_position)) {
        label.text = std::to_string(boolean_position);
        label.color = *color;
    }
    d.scene.add(std::move(label));
}

void add_closed_shape(const ShapeDraw& d, const std::optional<EllipseGeometry>& geometry,
                      long long boolean_position) {
    std::vector<PathCommand> cut_outline = _analytic_subtraction_commands(
        d.shape, d.zoom, d.style.outline, d.style.width, d.style.dash);
    // Arcs, when there are some, stand in for the outline and the holes together, so add_holes
    // runs only in the other branch.
    if (!cut_outline.empty()) {
        for (PathCommand& arc : cut_outline) d.scene.add(std::move(arc));
    } else {
        if (geometry) {
            d.scene.add(ellipse_command(*geometry, d.zoom, d.style));
        } else if (d.anchors.size() >= 3) {
            // One or two points make no polygon, but the holes, handles and label are still added,
            // which keeps such a shape visible.
            d.scene.add(closed_path(d.anchors, d.style));
        }
        add_holes(d);
    }
    add_handles(d, geometry);
    add_label(d, boolean_position);
}

}  // namespace

// Searches both pick lists for a single shape, so the cost grows with their length; a whole scene
// goes through ScenePicks instead.
ShapeStyle _shape_style(const AnnotationRenderState& state, ShapeIndex index, const Json& shape) {
    const bool selected = std::find(state.selected_indices.begin(), state.selected_indices.end(),
                                    index) != state.selected_indices.end();
    return style_of(state, index, shape, selected, position_in(state.boolean_selection, index));
}

RenderScene build_annotation_scene(const AnnotationRenderState& state) {
    RenderScene scene;
    build_annotation_scene(state, scene);
    return scene;
}

void build_annotation_scene(const AnnotationRenderState& state, RenderScene& scene) {
    const ScenePicks picks(state);
    scene.commands.clear();
    // An index repeated in the draw order is drawn again at each of its places.
    for (ShapeIndex index : state.draw_order) add_shape_commands(state, index, picks.of(index), scene);
}

ScenePicks::ScenePicks(const AnnotationRenderState& state) : selected_(state.shapes.size(), 0) {
    const auto count = static_cast<ShapeIndex>(state.shapes.size());
    for (ShapeIndex index : state.selected_indices) {
        // Stale or negative indices are dropped here, before they can address the table.
        if (index >= 0 && index < count) selected_[static_cast<std::size_t>(index)] = 1;
    }
    // Mostly empty: then no table at all.
    if (!state.boolean_selection.empty()) boolean_position_.assign(state.shapes.size(), 0);
    long long position = 0;
    for (ShapeIndex index : state.boolean_selection) {
        // Counted before the range and duplicate tests, so skipped entries still use up a number:
        // {5, 99, 5, 2} with 10 shapes gives shape 5 place 1 and shape 2 place 4.
        ++position;
        if (index < 0 || index >= count) continue;
        long long& stored = boolean_position_[static_cast<std::size_t>(index)];
        if (stored == 0) stored = position;
    }
}

ShapePicks ScenePicks::of(ShapeIndex index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= selected_.size()) return {};
    const auto at = static_cast<std::size_t>(index);
    // The position table is empty when nothing is picked, hence the separate bound check that
    // yields 0.
    return {selected_[at] != 0, at < boolean_position_.size() ? boolean_position_[at] : 0};
}

bool scene_shape_shown(const AnnotationRenderState& state, ShapeIndex index) {
    if (index < 0 || index >= static_cast<ShapeIndex>(state.shapes.size())) return false;
    const auto at = static_cast<std::size_t>(index);
    if (at < state.visibility.size() && !state.visibility[at]) return false;
    return render_group_visible(state.groups, state.shapes[at].data);
}

void add_shape_commands(const AnnotationRenderState& state, ShapeIndex index,
                        const ShapePicks& picks, RenderScene& scene) {
    // This test also checks the index against the shape list, so it must stay ahead of the element
    // access below.
    if (!scene_shape_shown(state, index)) return;
    // Also catches a NaN zoom.
    const double zoom = state.zoom >= MIN_ZOOM ? state.zoom : MIN_ZOOM;
    const Json& shape = state.shapes[static_cast<std::size_t>(index)].data;
    const std::optional<EllipseGeometry> geometry = analytic_ellipse_geometry(shape);
    const ScenePath anchors =
        geometry ? ScenePath{render_truncated({geometry->center_x, geometry->center_y}, zoom)}
                 : truncated_path(shape_points(shape), zoom);
    // The branches below rely on at least one anchor: the curve label indexes the middle one and
    // the closed-shape label divides by their count.
    if (anchors.empty()) return;

    const ShapeStyle style = style_of(state, index, shape, picks.selected, picks.boolean_position);
    const ShapeDraw draw{scene, state, index, shape, zoom, anchors, style};
    const std::string type = shape_type(shape);
    // The type is tested before the geometry, so an open curve or an angle is never drawn as an
    // ellipse.
    if (type_in(OPEN_SHAPE_TYPES, type)) {
        add_open_curve(draw);
    } else if (type == "angle") {
        add_angle(draw);
    } else {
        add_closed_shape(draw, geometry, picks.boolean_position);
    }
}

bool _inside_ellipse(double x, double y, const EllipseGeometry& geometry) {
    // Written as negated comparisons so that a NaN radius is rejected too, and the divisions below
    // never see zero.
    if (!(geometry.radius_x > 0.0) || !(geometry.radius_y > 0.0)) return false;
    const double dx = (x - geometry.center_x) / geometry.radius_x;
    const double dy = (y - geometry.center_y) / geometry.radius_y;
    // With centre (10, 10) and radii 4 and 2, the point (12, 11) gives 0.25 + 0.25 = 0.5 and is
    // inside; (14, 10) gives exactly 1 and still counts.
    return dx * dx + dy * dy <= 1.0;
}

std::vector<ScenePath> _visible_ellipse_paths(
    const EllipseGeometry& geometry, const std::function<bool(double x, double y)>& is_visible,
    double zoom, int steps) {
    std::vector<ScenePath> runs;
    // Fewer than one step would divide by zero below.
    if (steps < 1) return runs;
    const EllipseGeometry& g = geometry;
    auto image_point = [&](double fraction) {
        const double angle = 2.0 * std::numbers::pi * fraction;
        return cv::Point2d(g.center_x + g.radius_x * std::cos(angle),
                           g.center_y + g.radius_y * std::sin(angle));
    };
    ScenePath ring(static_cast<std::size_t>(steps) + 1);
    // The ring is stored in canvas pixels, while the midpoints tested below stay in image pixels,
    // which is what `is_visible` receives.
    for (int i = 0; i < steps; ++i) ring[i] = image_point(static_cast<double>(i) / steps) * zoom;
    ring[steps] = ring[0];  // closes exactly, whatever sin(2π) rounds to

    ScenePath run;
    auto flush = [&] {
        // A run starts with two points, so it is either empty or long enough. Clearing after the
        // move makes the vector reusable for the next run.
        if (run.size() >= 2) runs.push_back(std::move(run));
        run.clear();
    };
    // Consecutive visible segments grow one run and a hidden one ends it. With 4 steps and only
    // segment 2 hidden, the runs are points 0, 1, 2 and points 3, 4, where point 4 equals point 0.
    for (int i = 0; i < steps; ++i) {
        const cv::Point2d middle = image_point((i + 0.5) / steps);
        if (!is_visible(middle.x, middle.y)) {
            flush();
            continue;
        }
        // Only the first segment of a run adds its start; later ones begin where the previous one
        // ended.
        if (run.empty()) run.push_back(ring[i]);
        run.push_back(ring[i + 1]);
    }
    // A run that reaches the last segment is still open here and would be lost without this call.
    flush();
    return runs;
}

std::vector<PathCommand> _analytic_subtraction_commands(const Json& shape, double zoom,
                                                        const std::string& outline, int width,
                                                        const Dash& dash) {
    std::vector<PathCommand> commands;
    const std::optional<EllipseGeometry> base = analytic_ellipse_geometry(shape);
    if (!base) return commands;
    std::vector<EllipseGeometry> cutters;
    for (const Json* cutter : shape_analytic_cutters(shape, "analytic_subtractions")) {
        // Cutters without readable ellipse geometry are left out and have no effect on the arcs.
        if (auto geometry = analytic_ellipse_geometry(*cutter)) cutters.push_back(*geometry);
    }
    if (cutters.empty()) return commands;

    // Inside a cutter other than `skip` (none when skip is past the end).
    auto in_cutter = [&](double x, double y, std::size_t skip) {
        for (std::size_t i = 0; i < cutters.size(); ++i) {
            if (i != skip && _inside_ellipse(x, y, cutters[i])) return true;
        }
        return false;
    };
    // Passing the cutter count as `skip` exempts no cutter, so the base outline survives only
    // outside all of them.
    std::vector<ScenePath> arcs = _visible_ellipse_paths(
        *base, [&](double x, double y) { return !in_cutter(x, y, cutters.size()); }, zoom);
    // Each cutter adds the part of its own edge that lies inside the base and outside the other
    // cutters. It must skip itself, since its edge counts as inside it. For a base of radius 10 at
    // (0, 0) and a cutter of radius 4 at (10, 0), the base loses the stretch around (10, 0) and
    // the cutter adds the one around (6, 0).
    for (std::size_t i = 0; i < cutters.size(); ++i) {
        std::vector<ScenePath> cut = _visible_ellipse_paths(
            cutters[i],
            [&](double x, double y) { return _inside_ellipse(x, y, *base) && !in_cutter(x, y, i); },
            zoom);
        std::move(cut.begin(), cut.end(), std::back_inserter(arcs));
    }
    const ShapeStyle style{outline, width, dash};
    commands.reserve(arcs.size());
    for (ScenePath& arc : arcs) commands.push_back(path_command(std::move(arc), style));
    return commands;
}

}  // namespace quorrin
