// Point placement, snapping and the curve runs of the open contour.
#pragma once

#include <vector>

#include <opencv2/core/types.hpp>

#include "app_facet.h"
#include "interactions/pointer_event.h"

namespace quorrin {

using PointList = std::vector<cv::Point2d>;
struct HistoryState;

class CurveToolsMixin : public AppFacet<CurveToolsMixin> {
public:
    // --- gesture undo, redo, step back and cancel ---
    // Escape: drops every tool's unfinished input and the selection; the tool stays.
    void cancel_current_polygon(const PointerEvent* event = nullptr);
    // Puts the journal's previous (undo) or next (redo) state in place: true when one was
    // applied, false when the journal had none or when no image is loaded or the document is
    // read-only. Unfinished input is left as it is.
    bool undo_last_polygon();
    bool redo_polygon();
    // The same from a key: a refused command claims the key, any other outcome passes it on.
    EventResult undo_last_polygon(const PointerEvent& event);
    EventResult redo_polygon(const PointerEvent& event);
    // Applies one journal state: the whole document (or only the shapes, then the calibration,
    // when the state has no document), the image it resolved to, the palette position, the
    // shapes' pixel lists and the occupancy; then the layers tree and the canvas. Marks the
    // document unsaved. What the document commands raise is not caught.
    void _apply_command_state(HistoryState state);
    // Removes the last piece of unfinished input: a perspective corner, else a clicked point,
    // else the last run of the open contour. Records no history.
    void step_back_polygon_point(const PointerEvent* event = nullptr);

    // Turns the polygon tool's clicked points into the open contour when a curve tool takes
    // over. The contour gestures are not part of the program yet, so there are no points.
    void _adopt_polygon_points_as_contour() {}
    // The B-spline through the control points; the sampler is not part of the program yet,
    // so the redraw shows no curve preview.
    PointList _sample_bspline(const PointList& control_points) const { return {}; }
};

}  // namespace quorrin
