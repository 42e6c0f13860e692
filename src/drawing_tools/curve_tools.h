// Point placement, snapping and the curve runs of the open contour; the polygon commit and the
// attributes of new shapes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"
#include "app/app_facet.h"
#include "ports/pointer_event.h"

namespace quorrin {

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

    // --- point placement ---
    // A polygon click (also the split line and a drawn cutter): grid snap, then the first
    // stored vertex of any shape within snap_threshold on both axes, then auto-close of the
    // polygon tool (distance to the first point below auto_close_threshold, three points
    // clicked); otherwise appends the point and redraws. Clicks outside the image do nothing.
    void add_point(const PointerEvent& event);
    // The whole image pixel under the pointer, grid-snapped when snap_to_grid is on; nothing
    // without a working image or outside it. Events are located by the canvas (locate_pointer).
    std::optional<cv::Point2d> _event_image_point(const PointerEvent& event);
    // The event's image pixel: no snapping and no bounds check.
    cv::Point2d _raw_event_image_point(const PointerEvent& event);
    // Each coordinate to the nearest multiple of the grid step (ties to the even multiple)
    // when snap_to_grid is on; unchanged otherwise.
    cv::Point2d _snap_point_to_grid(cv::Point2d point);

    // --- curve samplers (no application state) ---
    // S + 1 points of the clamped uniform B-spline of degree min(3, n - 1), S = max(24,
    // (n - 1) * samples_per_segment), from the first to the last control point. Fewer than two
    // control points come back as given.
    static PointList _sample_bspline(const PointList& control_points, int samples_per_segment = 24);
    struct ThreePointCurve {
        PointList points;     // sample_count + 1 points from start to end
        cv::Point2d control;  // the quadratic Bezier control point
    };
    // The quadratic Bezier curve from start to end that passes through curve_point at t = 0.5;
    // a sample_count below 1 counts as 1.
    static ThreePointCurve _sample_three_point_curve(cv::Point2d start, cv::Point2d end,
                                                     cv::Point2d curve_point,
                                                     int sample_count = 72);

    // --- the open contour ---
    // Makes clicked polygon points the open contour: start the first, end the last, one run of
    // all of them when there are two or more. Nothing for no points. The no-argument form
    // adopts the clicked points (tool activation).
    void _adopt_polygon_points_as_contour(const PointList& points);
    void _adopt_polygon_points_as_contour();
    // The runs joined, each run after the first without its first point.
    PointList _combined_contour_points();
    // Appends a run (its first point moved onto the contour's end), clears the clicked points
    // and the three-point stage; closes and commits the contour when the joined contour has
    // three points and the run ends within max(2, auto_close_threshold) of the start. True when
    // it committed; false otherwise, also for a refused run of fewer than two points.
    bool _commit_contour_segment(const PointList& sampled_points);
    // With a run, a start and an end: a straight run back to the start, then finalise.
    void _close_active_contour_with_line();
    // A joined contour of three or more points, closed by repeating its first point, becomes
    // the clicked points and is committed by close_polygon; the contour is cleared first.
    void _finalize_active_contour();
    // The clicked control points (two or more) as a sampled B-spline run.
    void finish_bspline();
    // With exactly the start and end clicked: the curve through curve_point as a run.
    void finish_three_point_curve(cv::Point2d curve_point);

    // --- polygon commit and new-shape attributes ---
    // Commits the clicked points as a polygon clipped against the occupancy mask (the largest
    // free piece, simplified), with the new-shape attributes, its pixel list and the history
    // entry "Added polygon"; refusals are told in message boxes. Nothing under the Boolean
    // tools or without a working image. The event is not used.
    void close_polygon(const PointerEvent* event = nullptr);
    struct NewShapeAttributes {
        std::string name;
        std::string color;
        long long class_index = -1;  // into label_classes; -1 for no class
        std::string group;
    };
    // Name, colour, class and group of a new shape from a drawing tool. Without an active class
    // the palette position and the global counter move on.
    NewShapeAttributes _determine_new_polygon_attributes();
    // The same, with `reserved_names` counted among the existing names, so that several
    // shapes made in one step get distinct numbers.
    NewShapeAttributes _determine_new_polygon_attributes(const std::vector<std::string>& reserved_names);
    // A new shape's stored mapping: points, colour, name, group, unlocked, class, in that order.
    static Json _new_shape_data(NewShapeAttributes attributes, Json points);
    // --- shape popups ---
    // The popup of the primary shape at image point (x, y): "Merge", "Subtract", "Delete".
    // Any open popup goes first.
    void show_mode_toggle_button(double x, double y);
    // The popup of the selected shapes at image point (x, y): "Delete All", "Merge Adjacent";
    // nothing without a selection. Any open popup goes first.
    void show_multi_selection_popup(double x, double y);
    // Where a popup for image point (x, y) opens on the screen: 30 pixels right of and below
    // the point as the canvas shows it.
    QPoint _popup_screen_position(double x, double y);
    // The popups' actions. set_mode: "merge" or "subtract" into edit_mode, outline editing on,
    // the popup hidden, the polygon tool. delete_polygon: the primary shape. delete_all: the
    // selected shapes. merge_if_adjacent: the selected shapes that touch the lowest-index one
    // or a shape joined before them, in one ascending pass, as one new shape in "Default".
    void set_mode(const std::string& mode);
    void delete_polygon();
    void delete_all();
    void merge_if_adjacent();
    // Closes the open popup, if any, and forgets it.
    void _destroy_toggle_window();
    // A new image's counters restart: the open popup is forgotten, not closed.
    void _forget_toggle_window() { toggle_window = nullptr; }
    // The mode the last Merge or Subtract chose, which outline editing follows.
    std::string edit_mode = "merge";
    // The state reset: "merge" again.
    void _reset_edit_mode() { edit_mode = "merge"; }

    // The group a new shape joins for a selected layers-tree row ("g::<group>" or
    // "p::<shape index>"); "Default" for no row and for anything else.
    std::string _group_for_tree_row(const std::optional<std::string>& row_id);

private:
    QPointer<QWidget> toggle_window;  // the open shape popup
};

}  // namespace quorrin
