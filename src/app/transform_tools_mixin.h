// The transform facet: the Transform tool (move, scale, rotate and mirror the selected shapes
// by dragging or by numbers) and the Node Editor (pick, drag, nudge, delete and insert the
// nodes of one shape), with their runtime state, the one finishing step of an edit and the
// canvas overlay of both.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>
#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/geometry/shape_transforms.h"
#include "annotation_core/geometry/transform_gestures.h"
#include "annotation_core/json/json_types.h"
#include "app/app_facet.h"
#include "ports/pointer_event.h"

namespace quorrin {

// Which list of a shape a node belongs to; the order is the pick order of equal distances.
enum class NodeKind { control, hole, outer };

// A node of the primary shape: the outer ring and the control points have ring -1, a hole
// its position among the holes.
struct NodeRef {
    NodeKind kind = NodeKind::outer;
    long long ring = -1;
    long long index = 0;
    friend auto operator<=>(const NodeRef&, const NodeRef&) = default;
};

// One list of nodes of a shape and how many it holds.
struct NodeCollection {
    NodeKind kind = NodeKind::outer;
    long long ring = -1;
    std::size_t count = 0;
};

// A transform drag from press to release.
struct TransformDrag {
    std::string mode;  // a handle name or "move"
    cv::Point2d start;
    SelectionBounds bounds;
    std::vector<ShapeIndex> indices;     // ascending
    std::vector<ShapeRecord> snapshot;   // the shapes of `indices` at the press
    bool changed = false;
    std::uint64_t shape_list_revision = 0;
};

// A node drag from press to release.
struct NodeDrag {
    ShapeIndex polygon = 0;
    cv::Point2d start;
    ShapeRecord snapshot;
    std::set<NodeRef> references;
    bool changed = false;
    std::uint64_t shape_list_revision = 0;
};

class TransformToolsMixin : public AppFacet<TransformToolsMixin> {
public:
    static constexpr double NODE_HANDLE_RADIUS_PX = 8.0;
    // Apply refuses scale factors closer to zero than this.
    static constexpr double MIN_APPLY_SCALE = 1e-9;

    // Creates the runtime state once: an empty node selection, no drags, no panels.
    void _ensure_transform_runtime();

    // --- Transform tool ---
    // The selected (else the primary) shapes that exist and are not locked, nor in a locked
    // group; ascending without repeats.
    std::vector<ShapeIndex> _transform_selected_indices();
    std::optional<SelectionBounds> _selection_bounds(const std::vector<ShapeIndex>& indices);
    std::array<TransformHandle, 9> _transform_handles(const SelectionBounds& bounds) const;
    // The handle of the current selection under the image point, if any.
    std::optional<TransformHandle> _hit_transform_handle(cv::Point2d point);
    // A press that only changes the selection: the shape alone, or toggled with Ctrl; no shape
    // clears (without Ctrl).
    void _select_shape_for_transform(std::optional<ShapeIndex> hit, bool control);

    // Scale, then rotate (degrees, clockwise on screen), both about the pivot (the selection's
    // centre when absent), then move; true when the transformable selection changed.
    bool apply_transform_to_selection(double dx = 0.0, double dy = 0.0, double scale_x = 1.0,
                                      double scale_y = 1.0, double angle = 0.0,
                                      std::optional<cv::Point2d> pivot = std::nullopt,
                                      const std::string& description = "Transform shapes");
    bool flip_selected_horizontal();
    bool flip_selected_vertical();
    bool rotate_selected_90(bool clockwise = true);

    bool _transform_on_start(const PointerEvent& event);
    bool _transform_on_motion(const PointerEvent& event);
    bool _transform_on_end(const PointerEvent* event = nullptr);

    // The overlay of the active tool: the selection box and handles, or the nodes.
    void draw_transform_overlay();

    // Ends an edit: the shapes' pixel lists anew, the occupancy, the dirty flag, one undo
    // entry, the layers tree and the canvas.
    void _finish_geometry_edit(const std::vector<ShapeIndex>& indices,
                               const std::string& description);

    static AffineMatrix _affine_matrix(const AffineParameters& parameters) {
        return affine_matrix(parameters);
    }
    static Ring _transform_xy(const Ring& points, const AffineMatrix& matrix) {
        return transform_xy(points, matrix);
    }
    static Json& _transform_polygon_geometry(Json& shape, const AffineMatrix& matrix) {
        return transform_shape(shape, matrix);
    }

    // --- Node Editor ---
    // The control points of a curve that has them, else the outer ring and each hole.
    static std::vector<NodeCollection> _node_collections(const Json& shape);
    // The nodes picking and drawing use: all of them, but only the four axis nodes of a circle
    // or ellipse's outline.
    std::vector<NodeRef> _shown_nodes(const Json& shape) const;
    std::optional<NodeRef> _nearest_node(ShapeIndex index, double x, double y);
    static void _resample_edited_curve(Json& shape);

    bool _node_on_start(const PointerEvent& event);
    bool _node_on_motion(const PointerEvent& event);
    bool _node_on_end(const PointerEvent* event = nullptr);
    bool select_all_nodes();
    bool delete_selected_nodes(const PointerEvent* event = nullptr);
    bool nudge_selected_nodes(double dx, double dy);
    bool insert_node_at_event(const PointerEvent& event);

    // The node selection of the current primary shape: emptied first when the primary shape
    // changed or the document was replaced since it was made, so no stale reference survives.
    std::set<NodeRef>& node_selection();
    // The node selection as it stands (tests and the panel summary).
    void clear_node_selection();

    // The open panels (null when closed) and the Node Editor's summary text, absent until its
    // first panel is built.
    QPointer<QWidget> _transform_panel;
    QPointer<QWidget> _node_panel;
    std::optional<std::string> _node_panel_summary;

    std::optional<TransformDrag> _transform_drag;
    std::optional<NodeDrag> _node_drag;

private:
    bool can_edit();
    // The primary shape when it exists; with `editable`, only when neither it nor its group
    // is locked.
    std::optional<ShapeIndex> node_primary(bool editable);
    void refresh_node_panel();
    // Whether a drag's shapes are still the ones it pressed on.
    bool same_shape_list(std::uint64_t revision);
    cv::Point2d drag_offset(cv::Point2d start, cv::Point2d pointer);
    void draw_transform_box();
    void draw_nodes();

    bool _transform_runtime_ready = false;
    std::set<NodeRef> _node_selection;
    std::optional<ShapeIndex> node_selection_owner_;
    std::uint64_t node_selection_replacements_ = 0;
};

}  // namespace quorrin
