// The annotation scene: what the canvas shows of the visible shapes (outlines, holes, vertex
// handles and labels; no fills, no unfinished input, no grid) as an ordered list of small
// drawing commands, built afresh at each redraw and drawn by the canvas renderer. All
// coordinates are canvas pixels: image pixels times the zoom, origin at the image's top-left
// corner; scrolling never enters the scene. Colours are toolkit colour text ("red", "#RRGGBB").
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/document/selection_service.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

using ScenePath = std::vector<cv::Point2d>;
// Dash and gap lengths in canvas pixels, repeating; empty for a solid line.
using Dash = std::vector<int>;

struct SceneFont {
    std::string family = "Segoe UI";
    int size = 10;                // points
    std::string weight = "bold";  // "bold" or "normal"
    friend bool operator==(const SceneFont&, const SceneFont&) = default;
};

// A polyline, or with `closed` a polygon whose last point joins the first.
struct PathCommand {
    ScenePath points{};
    std::string stroke{};
    int width = 2;
    Dash dash{};
    bool closed = false;
    std::string fill{};    // closed paths only; empty for no fill
    bool rounded = false;  // round caps and joins, open paths only
    friend bool operator==(const PathCommand&, const PathCommand&) = default;
};

// An axis-aligned ellipse outline on its bounding box (x1, y1, x2, y2).
struct EllipseCommand {
    std::array<double, 4> bounds{};
    std::string stroke{};
    int width = 2;
    Dash dash{};
    std::string fill{};  // empty for no fill
    friend bool operator==(const EllipseCommand&, const EllipseCommand&) = default;
};

// A vertex marker: a circle or square box of half-side `radius` around `center`.
struct HandleCommand {
    cv::Point2d center{};
    double radius = 3.0;
    std::string shape = "circle";  // "circle" or "square"
    std::string fill = "white";
    std::string stroke = "#333333";
    int width = 1;
    std::string tag = "vertex";  // tag of the canvas item
    friend bool operator==(const HandleCommand&, const HandleCommand&) = default;
};

// A label drawn in `color` over an outline of `stroke`; `anchor` names the point of the text
// that sits at `position` ("w": the middle of its left edge).
struct TextCommand {
    cv::Point2d position{};
    std::string text{};
    std::string color = "white";
    std::string stroke = "black";
    SceneFont font{};
    std::string anchor = "w";
    friend bool operator==(const TextCommand&, const TextCommand&) = default;
};

using RenderCommand = std::variant<PathCommand, EllipseCommand, HandleCommand, TextCommand>;

template <typename Command>
concept SceneCommand =
    std::is_same_v<Command, PathCommand> || std::is_same_v<Command, EllipseCommand> ||
    std::is_same_v<Command, HandleCommand> || std::is_same_v<Command, TextCommand>;

// The commands of one redraw, bottom to top. Built once, drawn, thrown away.
struct RenderScene {
    std::vector<RenderCommand> commands{};

    // Appends the command and returns the stored copy, valid until the next add.
    template <SceneCommand Command>
    const Command& add(Command command) {
        return std::get<Command>(commands.emplace_back(std::move(command)));
    }
};

// Everything that decides how the shapes look, read only. `shapes` is a view of the caller's
// list (the live document's), which must outlive the build; the rest are copies.
struct AnnotationRenderState {
    std::span<const ShapeRecord> shapes{};
    std::vector<bool> visibility{};        // per shape; entries past its end count as visible
    Json groups = Json::object();          // group name -> {visible, locked}; absent: visible
    std::vector<ShapeIndex> draw_order{};  // bottom to top
    double zoom = 1.0;                     // canvas pixels per image pixel
    std::string tool = "polygon";          // the active tool identifier
    std::vector<ShapeIndex> selected_indices{};
    std::optional<ShapeIndex> highlighted_index{};
    std::vector<ShapeIndex> boolean_selection{};  // shapes picked for merge or subtract, in order
};

// Outline colour, width and dash of a shape.
struct ShapeStyle {
    std::string outline{};
    int width = 2;
    Dash dash{};
    friend bool operator==(const ShapeStyle&, const ShapeStyle&) = default;
};

// How one shape is picked: selected or not, and its 1-based place in the Boolean selection
// (0 for none).
struct ShapePicks {
    bool selected = false;
    long long boolean_position = 0;
    friend bool operator==(const ShapePicks&, const ShapePicks&) = default;
};

// The picks of every shape of a state, found once, so that styling stays linear in the
// number of shapes however many are selected. Reads the state's lists, not its shapes.
class ScenePicks {
public:
    explicit ScenePicks(const AnnotationRenderState& state);
    // Nothing picked for an index outside the shape list.
    ShapePicks of(ShapeIndex index) const;

private:
    std::vector<char> selected_;
    std::vector<long long> boolean_position_;
};

// Whether shape `index` is drawn at all: inside the shape list, its group shown and its
// visibility entry, where the list reaches it, true.
bool scene_shape_shown(const AnnotationRenderState& state, ShapeIndex index);

// Appends the commands of shape `index` alone, those build_annotation_scene adds for it where
// it comes in the draw order; nothing for a shape that is not shown. `picks` are its own.
void add_shape_commands(const AnnotationRenderState& state, ShapeIndex index,
                        const ShapePicks& picks, RenderScene& scene);

// The scene of the visible shapes along the draw order: per shape its outline, holes, handles
// and label, in that order. Pure; indices outside the shape list are skipped.
RenderScene build_annotation_scene(const AnnotationRenderState& state);
// The same scene built into `scene`, whose commands it replaces; their memory is kept, so a
// redraw that builds into the previous redraw's scene (a hundred thousand commands for a
// heavily annotated image) touches no fresh pages.
void build_annotation_scene(const AnnotationRenderState& state, RenderScene& scene);

// The style of shape `index` (whose mapping is `shape`): Boolean-tool picks first, then the
// highlight, then the selection, else the shape's own colour ("red" when it has none), width 2.
ShapeStyle _shape_style(const AnnotationRenderState& state, ShapeIndex index, const Json& shape);

// Whether image point (x, y) lies in the ellipse, boundary included; false when a radius is
// not positive.
bool _inside_ellipse(double x, double y, const EllipseGeometry& geometry);

// The arcs of the ellipse (image pixels) whose segments pass `is_visible` at their midpoints,
// as open canvas paths (times `zoom`, not truncated) of at least two points. The outline is
// cut into `steps` segments from angle 0; runs are not joined across angle 0.
std::vector<ScenePath> _visible_ellipse_paths(
    const EllipseGeometry& geometry, const std::function<bool(double x, double y)>& is_visible,
    double zoom, int steps = 256);

// The exact outline of a circle or ellipse minus the union of its analytic subtractions, as
// open paths in the given style. Empty when the shape is not analytic, has no readable
// cutter, or nothing of the outline is left.
std::vector<PathCommand> _analytic_subtraction_commands(const Json& shape, double zoom,
                                                        const std::string& outline, int width,
                                                        const Dash& dash);

}  // namespace quorrin
