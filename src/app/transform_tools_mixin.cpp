/*
 * Runs two pointer tools on the document's shapes: one moves, scales and rotates whole selected
 * shapes through a box with handles, the other selects, drags, inserts and deletes single nodes. A
 * press records a drag with press-time copies, each motion rebuilds the shapes from those copies
 * as a preview, and the release passes the result to _finish_geometry_edit. Edits made without a
 * drag end in that same step. A drag also holds the shape list revision of its press, and is given
 * up when the list has changed since.
 */
#include "app/transform_tools_mixin.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "annotation_core/base/parallel.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/selection_service.h"
#include "annotation_core/document/tool.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/json/value_semantics.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"

namespace quorrin {
namespace {

constexpr const char* BOX_COLOR = "#00BFFF";
constexpr const char* ROTATE_FILL = "#FFD54F";
constexpr const char* ROTATE_OUTLINE = "#333333";
constexpr const char* CONTROL_CHAIN_COLOR = "#7E57C2";
constexpr const char* SELECTED_NODE_FILL = "#FFD54F";
constexpr const char* CONTROL_NODE_FILL = "#B388FF";
// Edge insertion takes projections strictly inside this part of the edge.
constexpr double INSERT_MIN_T = 0.05;
constexpr double INSERT_MAX_T = 0.95;
// Shapes per chunk of a drag motion's parallel work. Every chunk past the first starts a
// thread, which costs more than rewriting a few hundred polygons in place; a busy machine
// may take milliseconds to run it.
constexpr std::size_t TRANSFORM_SHAPES_PER_CHUNK = 256;

bool node_editor_active(OstrealApp& app) {
    return tool_from_name(app.current_tool()) == Tool::node_editor;
}

// A curve stored without control points does not count, so its outline points are offered as nodes
// instead.
bool is_curve_with_controls(const Json& shape) {
    const std::string type = shape_type(shape);
    return (type == "bspline" || type == "three_point_curve") &&
           !shape_control_points(shape).empty();
}

// A group whose entry is missing or not an object counts as unlocked.
bool group_locked(const Json& groups, const Json& shape) {
    const Json& entry = member(groups, shape_group(shape));
    return entry.is_object() && truthy(member(entry, "locked"));
}

// The stored list a node of `kind` and `ring` lives in; null when the shape has none.
Json* collection_value(Json& shape, NodeKind kind, long long ring) {
    // The ring number matters for holes alone; outer and control nodes carry -1 there.
    const char* key = kind == NodeKind::outer ? "points" : kind == NodeKind::hole ? "holes" : "control_points";
    auto it = shape.find(key);
    if (it == shape.end() || !it->is_array()) return nullptr;
    if (kind != NodeKind::hole) return &*it;
    if (ring < 0 || static_cast<std::size_t>(ring) >= it->size()) return nullptr;
    Json& hole = (*it)[static_cast<std::size_t>(ring)];
    return hole.is_array() ? &hole : nullptr;
}

const Json* collection_value(const Json& shape, NodeKind kind, long long ring) {
    // The other overload only looks up. It checks the ring before indexing the array, so no
    // element is added and the shape stays unchanged.
    return collection_value(const_cast<Json&>(shape), kind, ring);
}

// The node's position, when the reference names a readable node of the shape.
std::optional<cv::Point2d> node_position(const Json& shape, const NodeRef& ref) {
    const Json* list = collection_value(shape, ref.kind, ref.ring);
    // References can outlive their nodes, for instance after an undo, so a stale one gives no
    // position instead of reading past the list.
    if (!list || ref.index < 0 || static_cast<std::size_t>(ref.index) >= list->size()) {
        return std::nullopt;
    }
    return read_point((*list)[static_cast<std::size_t>(ref.index)]);
}

// A reference that names no element is ignored; the list never grows here.
void set_node(Json& shape, const NodeRef& ref, cv::Point2d position) {
    Json* list = collection_value(shape, ref.kind, ref.ring);
    if (!list || ref.index < 0 || static_cast<std::size_t>(ref.index) >= list->size()) return;
    (*list)[static_cast<std::size_t>(ref.index)] = Json::array({position.x, position.y});
}

// An outline or a hole needs three nodes to enclose an area. A three-point curve needs all three
// of its controls, while other control chains may go down to two.
std::size_t minimum_nodes(const Json& shape, NodeKind kind) {
    if (kind != NodeKind::control) return 3;
    return shape_type(shape) == "three_point_curve" ? 3 : 2;
}

Json points_json(const PointList& points) {
    Json out = Json::array();
    // The JSON value has no reserve of its own, so the room is taken on the array inside it.
    out.get_ref<Json::array_t&>().reserve(points.size());
    for (const cv::Point2d& p : points) out.push_back(Json::array({p.x, p.y}));
    return out;
}

// Only the zoom is applied, with no scroll offset: at zoom 2 the image point (10, 5) lands on (20,
// 10).
CanvasPoint on_canvas(cv::Point2d point, double zoom) { return {point.x * zoom, point.y * zoom}; }

}  // namespace

// Resets the tool state once, on first use. The entry points call it first, and because later
// calls stop at the flag, a motion or release does not wipe the drag that its press began.
void TransformToolsMixin::_ensure_transform_runtime() {
    if (_transform_runtime_ready) return;
    _node_selection.clear();
    node_selection_owner_.reset();
    _transform_drag.reset();
    _node_drag.reset();
    _transform_runtime_ready = true;
}

bool TransformToolsMixin::can_edit() { return self().allows(AccessRule::editing); }

// Drags refer to shapes by index, and an index is taken to name the same shape only while the
// revision equals the one noted at the press.
bool TransformToolsMixin::same_shape_list(std::uint64_t revision) {
    return self()._shape_list_revision() == revision;
}

void TransformToolsMixin::refresh_node_panel() {
    self()._ensure_controllers().transform.refresh_node_panel();
}

// With snapping on, the movement is snapped on each axis, not the resulting positions. All shapes
// or nodes of one drag therefore shift by the same amount and keep their places relative to each
// other.
cv::Point2d TransformToolsMixin::drag_offset(cv::Point2d start, cv::Point2d pointer) {
    OstrealApp& app = self();
    cv::Point2d offset = pointer - start;
    if (app.snap_to_grid.get()) {
        offset = {snap_offset(offset.x, app.grid_density.get()),
                  snap_offset(offset.y, app.grid_density.get())};
    }
    return offset;
}

// --- Transform tool ----------------------------------------------------------------------

std::vector<ShapeIndex> TransformToolsMixin::_transform_selected_indices() {
    // The primary shape stands in only when the multiple selection is empty. Locked shapes, shapes
    // in locked groups and indices outside the list are left out. The result is sorted and free of
    // duplicates, so {4, 1, 4} gives {1, 4}; the press relies on the order for its binary search,
    // and the motion on each index coming once.
    OstrealApp& app = self();
    std::vector<ShapeIndex> candidates = app.selected_polygon_indices();
    if (candidates.empty() && app.selected_polygon_index()) {
        candidates.push_back(*app.selected_polygon_index());
    }
    const std::vector<ShapeRecord>& shapes = app.polygons();
    const Json& groups = app.group_meta();
    std::vector<ShapeIndex> kept;
    for (ShapeIndex index : candidates) {
        if (index < 0 || static_cast<std::size_t>(index) >= shapes.size()) continue;
        const Json& shape = shapes[static_cast<std::size_t>(index)].data;
        if (shape_locked(shape) || group_locked(groups, shape)) continue;
        kept.push_back(index);
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

// Indices outside the list are skipped, so a list recorded earlier may be passed. The pointers
// lead into the live records and are used only during this call.
std::optional<SelectionBounds> TransformToolsMixin::_selection_bounds(
    const std::vector<ShapeIndex>& indices) {
    const std::vector<ShapeRecord>& shapes = self().polygons();
    std::vector<const Json*> chosen;
    for (ShapeIndex index : indices) {
        if (index >= 0 && static_cast<std::size_t>(index) < shapes.size()) {
            chosen.push_back(&shapes[static_cast<std::size_t>(index)].data);
        }
    }
    return selection_bounds(chosen);
}

std::array<TransformHandle, 9> TransformToolsMixin::_transform_handles(
    const SelectionBounds& bounds) const {
    return transform_handles(bounds, self().canvas_zoom());
}

// The box is worked out anew from the current selection on each call, so without an editable
// selected shape no handle can be hit.
std::optional<TransformHandle> TransformToolsMixin::_hit_transform_handle(cv::Point2d point) {
    const std::optional<SelectionBounds> bounds = _selection_bounds(_transform_selected_indices());
    if (!bounds) return std::nullopt;
    return hit_transform_handle(*bounds, point, self().canvas_zoom());
}

// A plain press on empty canvas clears the selection, while one with Ctrl leaves it alone, so a
// slip while gathering several shapes does not lose them.
void TransformToolsMixin::_select_shape_for_transform(std::optional<ShapeIndex> hit, bool control) {
    OstrealApp& app = self();
    SelectionService& selection = app._ensure_selection_service();
    if (!hit) {
        if (!control) selection.clear();
    } else {
        selection.select(hit, control, false);
    }
    // The inspector is refreshed only if a primary shape remains; after clearing there is none to
    // show.
    if (selection.primary) app._update_inspector_for_polygon(*selection.primary);
}

// Checks everything before the document is touched, so a false result means that no shape was
// changed and no history entry made.
bool TransformToolsMixin::apply_transform_to_selection(double dx, double dy, double scale_x,
                                                       double scale_y, double angle,
                                                       std::optional<cv::Point2d> pivot,
                                                       const std::string& description) {
    _ensure_transform_runtime();
    if (!can_edit()) return false;
    for (double value : {dx, dy, scale_x, scale_y, angle}) {
        if (!std::isfinite(value)) return false;
    }
    if (pivot && (!std::isfinite(pivot->x) || !std::isfinite(pivot->y))) return false;
    // A scale close to zero would flatten the shapes beyond recovery. The test is on the absolute
    // value because negative scales are valid: the flips depend on them.
    if (std::fabs(scale_x) < MIN_APPLY_SCALE || std::fabs(scale_y) < MIN_APPLY_SCALE) return false;
    const std::vector<ShapeIndex> indices = _transform_selected_indices();
    if (indices.empty()) return false;
    const std::optional<SelectionBounds> bounds = _selection_bounds(indices);
    if (!bounds) return false;
    // Without a given pivot, scaling and rotation work about the centre of the box round the whole
    // selection, so several shapes turn as one group and not each about itself.
    const AffineMatrix matrix = affine_matrix(
        {dx, dy, scale_x, scale_y, angle, pivot.value_or(bounds->center())});
    OstrealApp& app = self();
    // Only the outline data changes here. The pixel lists are out of date until the finishing step
    // below rasterises them.
    app._ensure_document_commands().update_shapes(
        indices, nullptr, [&matrix](ShapeRecord& shape, ShapeIndex) { transform_shape(shape.data, matrix); });
    _finish_geometry_edit(indices, description);
    return true;
}

// A scale of -1 about the centre mirrors the selection in place: with a box from x 10 to 30 the
// centre is 20, so a point at 12 goes to 28.
bool TransformToolsMixin::flip_selected_horizontal() {
    return apply_transform_to_selection(0.0, 0.0, -1.0, 1.0, 0.0, std::nullopt,
                                        "Flip shapes horizontally");
}

bool TransformToolsMixin::flip_selected_vertical() {
    return apply_transform_to_selection(0.0, 0.0, 1.0, -1.0, 0.0, std::nullopt,
                                        "Flip shapes vertically");
}

bool TransformToolsMixin::rotate_selected_90(bool clockwise) {
    return apply_transform_to_selection(0.0, 0.0, 1.0, 1.0, clockwise ? 90.0 : -90.0,
                                        std::nullopt, "Rotate shapes 90 degrees");
}

// A handle takes precedence over any shape beneath it and gives the drag its mode. Away from the
// handles, a plain press on a selected shape starts a move. Any other press changes only the
// selection, so moving a shape that was not selected takes a second press.
bool TransformToolsMixin::_transform_on_start(const PointerEvent& event) {
    _ensure_transform_runtime();
    if (!can_edit()) return false;
    OstrealApp& app = self();
    const cv::Point2d point = event.image_position();
    std::vector<ShapeIndex> indices = _transform_selected_indices();
    std::optional<TransformHandle> handle;
    if (!indices.empty()) handle = _hit_transform_handle(point);
    std::string mode;
    if (handle) {
        mode = std::string(handle->name);
    } else {
        const std::optional<ShapeIndex> hit = app._polygon_index_at_event(event);
        // The list holds editable shapes only, so a locked shape counts as not selected here and a
        // press on it cannot start a move.
        const bool selected = hit && std::binary_search(indices.begin(), indices.end(), *hit);
        if (!selected || event.control()) {
            _select_shape_for_transform(hit, event.control());
            app.draw_overlay();
            return true;
        }
        mode = "move";
    }
    indices = _transform_selected_indices();
    const std::optional<SelectionBounds> bounds = _selection_bounds(indices);
    // With nothing to drag the press still counts as handled; the motions that follow find no drag
    // and return false.
    if (indices.empty() || !bounds) return true;
    // The box is kept as it was at the press. Later motions measure against it, so the pivot does
    // not wander as the shapes change under the pointer.
    TransformDrag drag{mode, point, *bounds, indices, {}, false, app._shape_list_revision()};
    const std::vector<ShapeRecord>& shapes = app.polygons();
    drag.snapshot.reserve(indices.size());
    // Copies of the records: the outlines are deep copies, the pixel lists shared buffers.
    for (ShapeIndex index : indices) drag.snapshot.push_back(shapes[static_cast<std::size_t>(index)]);
    _transform_drag = std::move(drag);
    return true;
}

bool TransformToolsMixin::_transform_on_motion(const PointerEvent& event) {
    _ensure_transform_runtime();
    if (!can_edit()) return false;
    if (!_transform_drag) return false;
    OstrealApp& app = self();
    TransformDrag& drag = *_transform_drag;
    // An undo or another image mid-drag: the recorded indices no longer name these shapes.
    const std::size_t count = app.polygons().size();
    const bool indices_exist = std::all_of(drag.indices.begin(), drag.indices.end(), [count](ShapeIndex i) {
        return i >= 0 && static_cast<std::size_t>(i) < count;
    });
    // The reset destroys the object that `drag` refers to, so the method must return without
    // touching it again.
    if (!same_shape_list(drag.shape_list_revision) || !indices_exist) {
        _transform_drag.reset();
        return false;
    }
    const cv::Point2d pointer = event.image_position();
    const cv::Point2d center = drag.bounds.center();
    AffineParameters parameters;
    // The parameters that a mode does not set keep their defaults, so a move neither scales nor
    // turns.
    if (drag.mode == "move") {
        const cv::Point2d offset = drag_offset(drag.start, pointer);
        parameters.dx = offset.x;
        parameters.dy = offset.y;
    } else if (drag.mode == "rotate") {
        parameters.angle = drag_rotation_angle(center, drag.start, pointer, event.control());
        parameters.pivot = center;
    } else {
        // The handles are rebuilt from the press-time box, not from the shapes as they look now.
        // The grabbed handle is found by its name, and its own pivot is the point the scaling
        // works about.
        for (const TransformHandle& handle : transform_handles(drag.bounds, app.canvas_zoom())) {
            if (handle.name != drag.mode) continue;
            const cv::Point2d factors = drag_scale_factors(handle, pointer, event.shift());
            parameters.scale_x = factors.x;
            parameters.scale_y = factors.y;
            parameters.pivot = handle.pivot;
        }
    }
    const AffineMatrix matrix = affine_matrix(parameters);
    // Each motion starts again from the press-time shapes, so no error accumulates. The
    // previous motion's copy of a plain polygon takes the new coordinates in place (equal to
    // a fresh copy, without allocating); others are made anew, already transformed. Either
    // way the copy shares the press-time pixel list.
    // Moved out and stored back by command, which stamps them afresh.
    std::vector<ShapeRecord>& shapes = app._ensure_document_service().shapes;
    std::vector<ShapeRecord> moved(drag.snapshot.size());
    // From here until the commands below have run, the live slots hold moved-from records, so
    // nothing may read these shapes in between. Each index must come once, or its second turn
    // would take an emptied record.
    for (std::size_t k = 0; k < moved.size(); ++k) {
        moved[k] = std::move(shapes[static_cast<std::size_t>(drag.indices[k])]);
    }
    // Workers share only the matrix and the press-time copies, which they read, and each writes
    // its own range of `moved`, so no lock is needed.
    parallel_for(moved.size(), TRANSFORM_SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const ShapeRecord& pressed = drag.snapshot[k];
            if (retransform_shape(moved[k].data, pressed.data, matrix)) {
                moved[k].pixels = pressed.pixels;
            } else {
                moved[k] = ShapeRecord{transformed_shape(pressed.data, matrix), pressed.pixels};
            }
        }
    });
    DocumentCommandService& commands = app._ensure_document_commands();
    // The commands run one after another on the calling thread, after the parallel part has
    // finished, and fill every slot that was emptied above.
    for (std::size_t k = 0; k < moved.size(); ++k) {
        commands.preview_replace_shape(drag.indices[k], std::move(moved[k]));
    }
    // Set by any motion, even one that brings the pointer back to its start, so such a drag still
    // gets a history entry.
    drag.changed = true;
    app.draw_overlay();
    return true;
}

bool TransformToolsMixin::_transform_on_end(const PointerEvent*) {
    _ensure_transform_runtime();
    if (!can_edit()) {
        _transform_drag.reset();
        return false;
    }
    if (!_transform_drag) return true;
    // The drag is taken out of the member before the edit is finished, so code called from there
    // finds no drag in progress.
    const TransformDrag drag = std::move(*_transform_drag);
    _transform_drag.reset();
    // A press without motion leaves no history entry, and neither does a drag whose indices may by
    // now name other shapes.
    if (drag.changed && same_shape_list(drag.shape_list_revision)) {
        _finish_geometry_edit(drag.indices, "Interactive transform");
    }
    return true;
}

// The common last step of the edits here. The new pixel lists are stored first, so that the mask,
// the history entry, the shape list and the overlay are all brought up to date from finished
// shapes. If no index is valid the pixel step is skipped, but the rest still runs and logs the
// description.
void TransformToolsMixin::_finish_geometry_edit(const std::vector<ShapeIndex>& indices,
                                                const std::string& description) {
    OstrealApp& app = self();
    const std::vector<ShapeRecord>& shapes = app.polygons();
    std::vector<ShapeIndex> valid;
    for (ShapeIndex index : indices) {
        if (index >= 0 && static_cast<std::size_t>(index) < shapes.size()) valid.push_back(index);
    }
    std::sort(valid.begin(), valid.end());
    valid.erase(std::unique(valid.begin(), valid.end()), valid.end());
    // The pixel lists are rasterised on every core, then stored with the shapes in one command.
    const std::optional<cv::Size> size = app.image_size();
    std::vector<PixelList> pixels(valid.size());
    // One shape makes a chunk. Workers read the live shapes and write only their own places in
    // `pixels`, so the shapes must not be edited until this returns.
    parallel_for(valid.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            pixels[k] = std::make_shared<const PixelBuffer>(
                polygon_pixels(shapes[static_cast<std::size_t>(valid[k])].data, size));
        }
    });
    // The command hands its callback a shape index, not a place in `valid`, so the lists are
    // looked up by index. Both are built from `valid`, so the lookup finds an entry for each
    // shape.
    std::map<ShapeIndex, PixelList> by_index;
    for (std::size_t k = 0; k < valid.size(); ++k) by_index.emplace(valid[k], std::move(pixels[k]));
    if (!valid.empty()) {
        app._ensure_document_commands().update_shapes(
            valid, nullptr,
            [&by_index](ShapeRecord& shape, ShapeIndex index) { shape.pixels = by_index.at(index); });
    }
    app.rebuild_used_mask();
    app.set_unsaved_changes(true);
    app.history.log_action(description, app.polygons());
    app.update_polygon_listbox();
    app.draw_overlay();
}

void TransformToolsMixin::draw_transform_overlay() {
    OstrealApp& app = self();
    // Both drawing methods below use the canvas without a test of their own and depend on this
    // one.
    if (!app.canvas) return;
    const std::optional<Tool> tool = tool_from_name(app.current_tool());
    if (tool == Tool::transform) draw_transform_box();
    else if (tool == Tool::node_editor) draw_nodes();
}

void TransformToolsMixin::draw_transform_box() {
    OstrealApp& app = self();
    const std::optional<SelectionBounds> bounds = _selection_bounds(_transform_selected_indices());
    if (!bounds) return;
    CanvasSurface& canvas = *app.canvas;
    const double zoom = app.canvas_zoom();
    canvas.create_rectangle(on_canvas({bounds->x0, bounds->y0}, zoom),
                            on_canvas({bounds->x1, bounds->y1}, zoom),
                            AreaStyle{.outline = BOX_COLOR, .width = 2, .dash = {4, 2}, .fill = ""});
    const std::array<TransformHandle, 9> handles = _transform_handles(*bounds);
    // The order of the handles matters: 1 is the top one, 8 the rotation handle, and 0 to 7 are
    // drawn as squares below. A change of order in transform_handles would have to be followed
    // here.
    const TransformHandle& top = handles[1];
    const TransformHandle& rotate = handles[8];
    canvas.create_line({on_canvas(top.position, zoom), on_canvas(rotate.position, zoom)},
                       LineStyle{.color = BOX_COLOR, .width = 1});
    canvas.create_handles({on_canvas(rotate.position, zoom)}, 6.0, false,
                          AreaStyle{.outline = ROTATE_OUTLINE, .width = 1, .fill = ROTATE_FILL});
    std::vector<CanvasPoint> squares;
    for (std::size_t k = 0; k < 8; ++k) squares.push_back(on_canvas(handles[k].position, zoom));
    canvas.create_handles(squares, 5.0, true,
                          AreaStyle{.outline = BOX_COLOR, .width = 2, .fill = "white"});
}

// --- Node Editor -------------------------------------------------------------------------

std::vector<NodeCollection> TransformToolsMixin::_node_collections(const Json& shape) {
    // The outline of such a curve is sampled from its control points, and a change to an outline
    // point would be lost at the next sampling. Only the controls are therefore offered as nodes.
    if (is_curve_with_controls(shape)) {
        return {{NodeKind::control, -1, shape_control_points(shape).size()}};
    }
    std::vector<NodeCollection> collections{{NodeKind::outer, -1, shape_points(shape).size()}};
    const std::vector<Ring> holes = shape_holes(shape);
    for (std::size_t h = 0; h < holes.size(); ++h) {
        collections.push_back({NodeKind::hole, static_cast<long long>(h), holes[h].size()});
    }
    return collections;
}

// Circles and ellipses show only the outline nodes that have a vertex handle, not the whole
// sampled outline; the set drops repeats and puts them in order. Other shapes show every node.
std::vector<NodeRef> TransformToolsMixin::_shown_nodes(const Json& shape) const {
    std::vector<NodeRef> nodes;
    const std::string type = shape_type(shape);
    for (const NodeCollection& collection : _node_collections(shape)) {
        if (collection.kind == NodeKind::outer && (type == "circle" || type == "ellipse")) {
            std::set<std::size_t> axis_nodes;
            for (const VertexHandle& handle : self()._editable_vertex_handles(shape)) {
                if (handle.index < collection.count) axis_nodes.insert(handle.index);
            }
            for (std::size_t index : axis_nodes) {
                nodes.push_back({NodeKind::outer, -1, static_cast<long long>(index)});
            }
            continue;
        }
        for (std::size_t index = 0; index < collection.count; ++index) {
            nodes.push_back({collection.kind, collection.ring, static_cast<long long>(index)});
        }
    }
    return nodes;
}

std::optional<NodeRef> TransformToolsMixin::_nearest_node(ShapeIndex index, double x, double y) {
    OstrealApp& app = self();
    const std::vector<ShapeRecord>& shapes = app.polygons();
    if (index < 0 || static_cast<std::size_t>(index) >= shapes.size()) return std::nullopt;
    const Json& shape = shapes[static_cast<std::size_t>(index)].data;
    std::vector<NodeRef> nodes = _shown_nodes(shape);
    // Sorted so that ties are settled the same way each time: the search below replaces its best
    // only for a strictly smaller distance, so of two nodes equally far the first in order wins.
    std::sort(nodes.begin(), nodes.end());
    // The reach is fixed on screen and converted to image pixels, so at zoom 2 it covers half as
    // many image pixels as at zoom 1.
    const double radius = NODE_HANDLE_RADIUS_PX / app.canvas_zoom();
    std::optional<NodeRef> best;
    double best_distance = std::numeric_limits<double>::infinity();
    for (const NodeRef& ref : nodes) {
        const std::optional<cv::Point2d> at = node_position(shape, ref);
        if (!at) continue;
        const double distance = std::hypot(x - at->x, y - at->y);
        if (distance <= radius && distance < best_distance) {
            best = ref;
            best_distance = distance;
        }
    }
    return best;
}

// Control points are what the user edits and the outline follows from them, so this must run after
// each change to the controls. Shapes of other types are left as they are.
void TransformToolsMixin::_resample_edited_curve(Json& shape) {
    const std::string type = shape_type(shape);
    const Ring controls = shape_control_points(shape);
    // A curve stored without control points keeps its points: there is nothing to sample.
    if (type == "bspline" && !controls.empty()) {
        shape["points"] = points_json(OstrealApp::_sample_bspline(controls));
    } else if (type == "three_point_curve" && controls.size() >= 3) {
        const auto curve = OstrealApp::_sample_three_point_curve(controls[0], controls[1], controls[2]);
        shape["points"] = points_json(curve.points);
        // The Bézier control comes from the same sampling as the points, and both are stored
        // together so that they describe one curve.
        shape["bezier_control"] = Json::array({curve.control.x, curve.control.y});
    }
}

// Drawing passes false, so the nodes of a locked shape are still shown. Edits pass true and get
// nothing for a locked shape or one in a locked group.
std::optional<ShapeIndex> TransformToolsMixin::node_primary(bool editable) {
    OstrealApp& app = self();
    const std::optional<ShapeIndex> primary = app.selected_polygon_index();
    const std::vector<ShapeRecord>& shapes = app.polygons();
    if (!primary || *primary < 0 || static_cast<std::size_t>(*primary) >= shapes.size()) {
        return std::nullopt;
    }
    const Json& shape = shapes[static_cast<std::size_t>(*primary)].data;
    if (editable && (shape_locked(shape) || group_locked(app.group_meta(), shape))) {
        return std::nullopt;
    }
    return primary;
}

// Read the node selection through this method and not from the field. References are mere
// positions in a shape's lists, so they are dropped when the primary shape changes or the document
// is replaced, and this is found out on the next call. The result is the live set, which callers
// may edit.
std::set<NodeRef>& TransformToolsMixin::node_selection() {
    OstrealApp& app = self();
    const std::optional<ShapeIndex> primary = app.selected_polygon_index();
    const std::uint64_t replacements = app._document_replacement_count();
    if (primary != node_selection_owner_ || replacements != node_selection_replacements_) {
        _node_selection.clear();
        node_selection_owner_ = primary;
        node_selection_replacements_ = replacements;
    }
    // Nodes an undo or a redo took away are forgotten.
    const std::vector<ShapeRecord>& shapes = app.polygons();
    if (primary && *primary >= 0 && static_cast<std::size_t>(*primary) < shapes.size()) {
        const Json& shape = shapes[static_cast<std::size_t>(*primary)].data;
        // If an undo takes a ring from five nodes back to four, a reference to index 4 is removed
        // while 0 to 3 stay selected.
        std::erase_if(_node_selection, [&shape](const NodeRef& ref) { return !node_position(shape, ref); });
    } else {
        _node_selection.clear();
    }
    return _node_selection;
}

void TransformToolsMixin::clear_node_selection() { node_selection().clear(); }

// The nodes of the primary shape are tried before any shape is hit-tested, so a node can be
// grabbed from just outside the outline or where another shape lies over it. Only when none is
// near does the press look for a shape, and then for a node on that one.
bool TransformToolsMixin::_node_on_start(const PointerEvent& event) {
    _ensure_transform_runtime();
    if (!can_edit()) return false;
    OstrealApp& app = self();
    const cv::Point2d point = event.image_position();
    std::optional<NodeRef> found;
    if (const std::optional<ShapeIndex> primary = node_primary(true)) {
        found = _nearest_node(*primary, point.x, point.y);
    }
    if (!found) {
        const std::optional<ShapeIndex> hit = app._polygon_index_at_event(event);
        SelectionService& selection = app._ensure_selection_service();
        if (!hit) {
            // With Ctrl held, a press that misses keeps both the shapes and the nodes selected so
            // far.
            if (!event.control()) {
                // Written directly: the press publishes no selection event.
                selection.primary.reset();
                selection.selected.clear();
                selection.highlighted.reset();
                clear_node_selection();
            }
            app.draw_overlay();
            refresh_node_panel();
            return true;
        }
        // Pressing the shape that is already primary keeps its selected nodes. Another shape
        // becomes the only one selected, and the search that follows lets the same press grab a
        // node on it.
        if (hit != app.selected_polygon_index()) {
            selection.primary = *hit;
            selection.selected = {*hit};
            selection.highlighted = *hit;
            clear_node_selection();
        }
        found = _nearest_node(*hit, point.x, point.y);
    }
    if (!found) {
        app.draw_overlay();
        refresh_node_panel();
        return true;
    }
    // Asked for after the primary may have changed, since the set belongs to the primary shape.
    // Ctrl toggles the node. A plain press on an unselected node selects it alone, while on a
    // selected one it keeps the set, so that several nodes can be dragged together.
    std::set<NodeRef>& nodes = node_selection();
    if (event.control()) {
        if (!nodes.erase(*found)) nodes.insert(*found);
    } else if (!nodes.contains(*found)) {
        nodes = {*found};
    }
    // There is a primary here: the node was found either on it or on a shape that has just been
    // made primary.
    const ShapeIndex primary = *app.selected_polygon_index();
    // The drag takes its own copies of the shape and the node set. If Ctrl has just switched off
    // the only node, that set is empty and motions change nothing.
    _node_drag = NodeDrag{primary, point, app.polygons()[static_cast<std::size_t>(primary)], nodes,
                          false, app._shape_list_revision()};
    app.draw_overlay();
    refresh_node_panel();
    return true;
}

bool TransformToolsMixin::_node_on_motion(const PointerEvent& event) {
    _ensure_transform_runtime();
    if (!can_edit()) return false;
    if (!_node_drag) return false;
    OstrealApp& app = self();
    NodeDrag& drag = *_node_drag;
    if (!same_shape_list(drag.shape_list_revision) ||
        static_cast<std::size_t>(drag.polygon) >= app.polygons().size()) {
        _node_drag.reset();
        return false;
    }
    const cv::Point2d offset = drag_offset(drag.start, event.image_position());
    // Each motion starts from the press-time copy and applies the whole offset since the press.
    // Offsets of 3 and then 5 thus leave the node 5 from its start, not 8.
    ShapeRecord moved = drag.snapshot;
    bool any = false;
    for (const NodeRef& ref : drag.references) {
        const std::optional<cv::Point2d> at = node_position(drag.snapshot.data, ref);
        if (!at) continue;
        set_node(moved.data, ref, *at + offset);
        any = true;
    }
    // Without a node to move (the only one was Ctrl-clicked off) the shape stays as it is.
    if (!any) return true;
    // The conversion comes after the nodes have moved, because the stored points now hold the
    // shape. Sampling comes last, as it needs the controls in their new places.
    convert_primitive_to_polygon(moved.data);
    _resample_edited_curve(moved.data);
    // Only a preview: pixel lists, mask and history wait for the release.
    app._ensure_document_commands().preview_replace_shape(drag.polygon, std::move(moved));
    drag.changed = true;
    app.draw_overlay();
    return true;
}

bool TransformToolsMixin::_node_on_end(const PointerEvent*) {
    _ensure_transform_runtime();
    if (!can_edit()) {
        // Without the right to edit, the drag is dropped and nothing is logged.
        _node_drag.reset();
        return false;
    }
    if (_node_drag) {
        const NodeDrag drag = std::move(*_node_drag);
        _node_drag.reset();
        // A press that only selected nodes ends here without an edit, so choosing nodes adds
        // nothing to the history.
        if (drag.changed && same_shape_list(drag.shape_list_revision)) {
            _finish_geometry_edit({drag.polygon}, "Move nodes");
        }
    }
    refresh_node_panel();
    return true;
}

// Takes every node of the collections, not only the shown ones: on a circle the whole outline is
// selected although only the nodes with handles are drawn.
bool TransformToolsMixin::select_all_nodes() {
    _ensure_transform_runtime();
    if (!can_edit()) return false;
    const std::optional<ShapeIndex> primary = node_primary(true);
    if (!primary) return false;
    OstrealApp& app = self();
    const Json& shape = app.polygons()[static_cast<std::size_t>(*primary)].data;
    // Asking for the set first ties it to the current primary shape, so the references added below
    // are kept by later calls.
    std::set<NodeRef>& nodes = node_selection();
    nodes.clear();
    for (const NodeCollection& collection : _node_collections(shape)) {
        for (std::size_t index = 0; index < collection.count; ++index) {
            nodes.insert({collection.kind, collection.ring, static_cast<long long>(index)});
        }
    }
    app.draw_overlay();
    refresh_node_panel();
    return true;
}

// Each ring or control chain is thinned on its own and never below its minimum, so a selection may
// be deleted only in part.
bool TransformToolsMixin::delete_selected_nodes(const PointerEvent*) {
    _ensure_transform_runtime();
    OstrealApp& app = self();
    if (!can_edit() || !node_editor_active(app)) return false;
    const std::optional<ShapeIndex> primary = node_primary(true);
    if (!primary) return false;
    ShapeRecord& record = app.edit_polygon(static_cast<std::size_t>(*primary));
    Json& shape = record.data;
    // The selected nodes that still exist, by collection.
    std::map<std::pair<NodeKind, long long>, std::vector<long long>> by_collection;
    bool outer_selected = false;
    for (const NodeRef& ref : node_selection()) {
        if (!node_position(shape, ref)) continue;
        by_collection[{ref.kind, ref.ring}].push_back(ref.index);
        outer_selected = outer_selected || ref.kind == NodeKind::outer;
    }
    if (by_collection.empty()) return false;
    bool deleted = false;
    for (auto& [collection, indices] : by_collection) {
        // Not null here, because the grouping above kept only references whose node was found in
        // this list.
        Json* list = collection_value(shape, collection.first, collection.second);
        const std::size_t count = list->size();
        const std::size_t minimum = minimum_nodes(shape, collection.first);
        // The comparison keeps the unsigned subtraction from wrapping when a list is already below
        // its minimum; nothing may then be removed from it.
        std::size_t allowed = count > minimum ? count - minimum : 0;
        // Highest index first, so that an erase does not shift the nodes still to go. With five
        // outer nodes, a minimum of three and 0, 2 and 4 selected, two may go: 4 and then 2 are
        // erased and 0 stays.
        std::sort(indices.rbegin(), indices.rend());
        for (long long index : indices) {
            if (allowed == 0) break;
            list->erase(list->begin() + static_cast<std::ptrdiff_t>(index));
            --allowed;
            deleted = true;
        }
    }
    if (!deleted) return false;
    // Taking nodes from a hole alone leaves the type of the outer shape as it is.
    if (outer_selected) convert_primitive_to_polygon(shape);
    // Holes with fewer than three readable points are dropped. This waits until all nodes are
    // erased, because removing a hole earlier would shift the ring numbers that the loop above
    // uses.
    if (auto holes = shape.find("holes"); holes != shape.end() && holes->is_array()) {
        Json kept = Json::array();
        for (Json& hole : *holes) {
            if (read_ring(hole).size() >= 3) kept.push_back(std::move(hole));
        }
        *holes = std::move(kept);
    }
    _resample_edited_curve(shape);
    // The references left over would now name neighbours that moved up into the freed places.
    clear_node_selection();
    _finish_geometry_edit({*primary}, "Delete nodes");
    refresh_node_panel();
    return true;
}

// Moves the nodes by exactly the given amount, without grid snapping, and each call that moves a
// node makes its own history entry.
bool TransformToolsMixin::nudge_selected_nodes(double dx, double dy) {
    _ensure_transform_runtime();
    OstrealApp& app = self();
    if (!can_edit() || !node_editor_active(app)) return false;
    if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
    const std::optional<ShapeIndex> primary = node_primary(true);
    if (!primary) return false;
    Json& shape = app.edit_polygon(static_cast<std::size_t>(*primary)).data;
    bool moved = false;
    // The live shape is read and written in turn, which adds the offset once per node because the
    // set holds no reference twice.
    for (const NodeRef& ref : node_selection()) {
        const std::optional<cv::Point2d> at = node_position(shape, ref);
        if (!at) continue;
        set_node(shape, ref, {at->x + dx, at->y + dy});
        moved = true;
    }
    if (!moved) return false;
    convert_primitive_to_polygon(shape);
    _resample_edited_curve(shape);
    _finish_geometry_edit({*primary}, "Nudge nodes");
    refresh_node_panel();
    return true;
}

bool TransformToolsMixin::insert_node_at_event(const PointerEvent& event) {
    _ensure_transform_runtime();
    OstrealApp& app = self();
    if (!can_edit() || !node_editor_active(app)) return false;
    // With no shape selected the event counts as handled, while a locked shape gives false.
    if (!node_primary(false)) return true;
    const std::optional<ShapeIndex> primary = node_primary(true);
    if (!primary) return false;
    Json& shape = app.edit_polygon(static_cast<std::size_t>(*primary)).data;
    const cv::Point2d point = event.image_position();
    const double tolerance = NODE_HANDLE_RADIUS_PX / app.canvas_zoom();
    // The nearest edge found so far: its list, the node it starts from, and the point on it
    // closest to the pointer.
    struct Best {
        NodeCollection collection;
        std::size_t after = 0;
        cv::Point2d at;
        double distance = std::numeric_limits<double>::infinity();
    };
    std::optional<Best> best;
    for (const NodeCollection& collection : _node_collections(shape)) {
        const Json* list = collection_value(shape, collection.kind, collection.ring);
        if (!list || collection.count < 2) continue;
        const Ring nodes = read_ring(*list);
        // Outlines and holes have an edge from the last node back to the first, a control chain
        // does not: four nodes make four edges in a ring but three in a chain.
        const bool closed = collection.kind != NodeKind::control;
        const std::size_t edges = closed ? nodes.size() : nodes.size() - 1;
        for (std::size_t i = 0; i < edges; ++i) {
            const cv::Point2d a = nodes[i];
            const cv::Point2d b = nodes[(i + 1) % nodes.size()];
            const PointSegmentDistance hit =
                point_segment_distance(point.x, point.y, a.x, a.y, b.x, b.y);
            // The projection must fall well inside the edge, so that no node is put almost on top
            // of another. On an edge 100 pixels long it must lie more than 5 and less than 95
            // pixels from the start.
            if (hit.distance > tolerance || hit.t <= INSERT_MIN_T || hit.t >= INSERT_MAX_T) continue;
            if (!best || hit.distance < best->distance) {
                // The projection on the edge is kept, not the pointer position, so a new node on a
                // straight-sided outline does not change its form.
                best = Best{collection, i, {hit.x, hit.y}, hit.distance};
            }
        }
    }
    if (!best) return true;
    if (best->collection.kind == NodeKind::outer) convert_primitive_to_polygon(shape);
    // Looked up only after the conversion, which works on the whole shape, so that the pointer
    // leads into the list as it now stands.
    Json* list = collection_value(shape, best->collection.kind, best->collection.ring);
    // For the closing edge of a ring of four, the start is node 3 and the new node goes in at 4,
    // the end of the list.
    const std::size_t position = best->after + 1;
    list->insert(list->begin() + static_cast<std::ptrdiff_t>(position),
                 Json::array({best->at.x, best->at.y}));
    _resample_edited_curve(shape);
    // The new node becomes the whole selection, since older references behind the insertion point
    // would each be one place off.
    node_selection() = {{best->collection.kind, best->collection.ring, static_cast<long long>(position)}};
    _finish_geometry_edit({*primary}, "Insert node");
    refresh_node_panel();
    return true;
}

void TransformToolsMixin::draw_nodes() {
    OstrealApp& app = self();
    const std::optional<ShapeIndex> primary = node_primary(false);
    if (!primary) return;
    const Json& shape = app.polygons()[static_cast<std::size_t>(*primary)].data;
    CanvasSurface& canvas = *app.canvas;
    const double zoom = app.canvas_zoom();
    for (const NodeCollection& collection : _node_collections(shape)) {
        // Only control points get a dashed chain, because they lie off the curve and their order
        // would not show otherwise. A chain needs at least two.
        if (collection.kind != NodeKind::control || collection.count < 2) continue;
        std::vector<CanvasPoint> chain;
        for (const cv::Point2d& p : shape_control_points(shape)) chain.push_back(on_canvas(p, zoom));
        canvas.create_line(chain, LineStyle{.color = CONTROL_CHAIN_COLOR, .width = 1, .dash = {3, 3}});
    }
    const std::set<NodeRef>& selected = node_selection();
    // The nodes are sorted into three groups, each drawn by one call, with the chosen ones last
    // and slightly larger. Being chosen outranks the kind, so a chosen control point takes the
    // selection colour.
    std::vector<CanvasPoint> plain, controls, chosen;
    for (const NodeRef& ref : _shown_nodes(shape)) {
        const std::optional<cv::Point2d> at = node_position(shape, ref);
        if (!at) continue;
        const CanvasPoint c = on_canvas(*at, zoom);
        if (selected.contains(ref)) chosen.push_back(c);
        else if (ref.kind == NodeKind::control) controls.push_back(c);
        else plain.push_back(c);
    }
    const auto look = [](const char* fill) {
        return AreaStyle{.outline = BOX_COLOR, .width = 2, .fill = fill};
    };
    if (!plain.empty()) canvas.create_handles(plain, 4.0, true, look("white"));
    if (!controls.empty()) canvas.create_handles(controls, 4.0, true, look(CONTROL_NODE_FILL));
    if (!chosen.empty()) canvas.create_handles(chosen, 5.0, true, look(SELECTED_NODE_FILL));
}

}  // namespace quorrin
