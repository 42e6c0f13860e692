// Rectangle, circle, ellipse, ruler, angle, perspective and pan gestures.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "app/app_facet.h"
#include "ports/pointer_event.h"

namespace quorrin {

// Which step of a left-button gesture a handler is given.
enum class PointerPhase { press, drag, release };

class MeasurementToolsMixin : public AppFacet<MeasurementToolsMixin> {
public:
    // Forgets the pending rectangle: stage 0, no start, no base end, not rotated, no clicked
    // points.
    void _clear_rectangle_draft();
    // Stores a "rectangle" from four corners (image pixels, rounded to 6 decimals) when they
    // form a proper rectangle with both sides at least 2.0 long, with the new-shape attributes
    // and the history entry "Added rectangle"; false, changing nothing, otherwise.
    bool _commit_rectangle(const std::vector<cv::Point2d>& points);

    // One step of each tool's gesture; the pointer handlers call them at their place in the
    // order of rules. Image points are grid-snapped whole pixels inside the image.
    // Rectangle: drag the diagonal, or with Ctrl at the press the base edge, then press at the
    // depth.
    void _rectangle_gesture(PointerPhase phase, const PointerEvent& event);
    // Circle and ellipse (by the active tool) dragged from the centre; stored on release.
    void _round_shape_gesture(PointerPhase phase, const PointerEvent& event);
    // Ruler: the two calibration points; a release beyond 5 pixels opens the calibration dialog,
    // a shorter one puts the earlier calibration back.
    void _ruler_gesture(PointerPhase phase, const PointerEvent& event);
    // Pan: scrolls the canvas by the pointer's travel since the press.
    void _pan_gesture(PointerPhase phase, const PointerEvent& event);
    // Press only: the angle's vertex and arm ends; the perspective tool's four corners.
    void _angle_press(const PointerEvent& event);
    void _perspective_press(const PointerEvent& event);

    // Angle measurement and perspective flattening are not part of the program yet: three angle
    // points store nothing, four corners flatten nothing and no guide grid is drawn.
    std::optional<bool> calculate_and_save_angle() { return std::nullopt; }
    void apply_perspective_warp() {}
    void _draw_perspective_grid(cv::Point2d p1, cv::Point2d p2, cv::Point2d p3, cv::Point2d p4,
                                const std::string& color) {}
};

}  // namespace quorrin
