/*
 * Turns clicks and sampled curves into stored polygons and serves the popups that act on selected
 * shapes. Clicks gather in the app's current points; curve tools instead commit sampled runs to an
 * open contour, which becomes the current points once it closes. Both ways end in close_polygon,
 * which fits the outline to the unoccupied area, names and colours it, stores it and marks its
 * pixels as used. The popup actions delete or merge shapes in the document, then log the history
 * entry, rebuild the occupancy where shapes changed and refresh the list and canvas. That order
 * matters, because areas and colours are read through indices that a removal makes stale.
 */
#include "drawing_tools/curve_tools.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>

#include <QGraphicsView>
#include <opencv2/core.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/document/tool_state_service.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/mask_operation_service.h"
#include "annotation_core/geometry/occupancy.h"
#include "annotation_core/geometry/palette.h"
#include "annotation_core/json/value_semantics.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "drawing_tools/gesture_history.h"
#include "drawing_tools/shape_popups.h"
#include "ports/menu_labels.h"
#include "ports/prompts.h"
#include "runtime/history.h"

namespace quorrin {
namespace {

// A run that ends this close to the contour's start always closes it, whatever the setting.
constexpr long long MINIMUM_CONTOUR_CLOSE_DISTANCE = 2;
// Douglas-Peucker tolerance of a committed outline, in image pixels.
constexpr double OUTLINE_SIMPLIFY_TOLERANCE = 1.0;

// The first stored vertex, over all shapes in list order and each shape's points in order,
// within `reach` of `point` on both axes (a square box, edges included).
std::optional<cv::Point2d> first_vertex_within(const std::vector<ShapeRecord>& shapes,
                                               cv::Point2d point, double reach) {
    // The search stops at the first match, which need not be the nearest vertex. With a reach of
    // 5, a vertex at (14, 15) matches the point (10, 10) although it is more than 5 away in a
    // straight line.
    for (const ShapeRecord& shape : shapes) {
        for (const cv::Point2d& vertex : shape_points(shape.data)) {
            if (std::fabs(vertex.x - point.x) <= reach && std::fabs(vertex.y - point.y) <= reach) {
                return vertex;
            }
        }
    }
    return std::nullopt;
}

// A popup opens this far right of and below the point it is for, clear of the pointer.
constexpr int POPUP_OFFSET = 30;
// The merged outline may leave the raster boundary by this much.
constexpr double MERGED_OUTLINE_TOLERANCE = 1.5;

}  // namespace

// --- gesture undo, redo, step back and cancel ---------------------------------------------

namespace {

// A refused command claims its key; any other outcome passes it on.
EventResult key_result(std::optional<bool> outcome) {
    // Only the presence of a value counts: false passes the key on just as true does.
    return outcome ? EventResult::pass : EventResult::claim;
}

}  // namespace

void CurveToolsMixin::cancel_current_polygon(const PointerEvent* event) {
    self()._ensure_controllers().tool.cancel();
}

bool CurveToolsMixin::undo_last_polygon() {
    // This form folds a refusal and a false outcome into one false; the event forms below keep
    // them apart.
    return move_through_journal(self(), JournalStep::undo).value_or(false);
}

bool CurveToolsMixin::redo_polygon() {
    return move_through_journal(self(), JournalStep::redo).value_or(false);
}

EventResult CurveToolsMixin::undo_last_polygon(const PointerEvent& event) {
    return key_result(move_through_journal(self(), JournalStep::undo));
}

EventResult CurveToolsMixin::redo_polygon(const PointerEvent& event) {
    return key_result(move_through_journal(self(), JournalStep::redo));
}

void CurveToolsMixin::_apply_command_state(HistoryState state) {
    apply_journal_state(self(), std::move(state));
}

void CurveToolsMixin::step_back_polygon_point(const PointerEvent* event) {
    step_back_unfinished_input(self());
}

// --- point placement -----------------------------------------------------------------------

cv::Point2d CurveToolsMixin::_raw_event_image_point(const PointerEvent& event) {
    return event.image_pixel();
}

cv::Point2d CurveToolsMixin::_snap_point_to_grid(cv::Point2d point) {
    OstrealApp& app = self();
    if (!app.snap_to_grid.get()) return point;
    // A density below 1 counts as 1, which also rules out a division by zero.
    const double step = static_cast<double>(std::max<long long>(1, app.grid_density.get()));
    // Ties go to the even multiple: with a step of 10, 25 becomes 20 and 35 becomes 40. Adding 0.0
    // turns a negative zero into a plain zero.
    return {round_half_even(point.x / step) * step + 0.0, round_half_even(point.y / step) * step + 0.0};
}

std::optional<cv::Point2d> CurveToolsMixin::_event_image_point(const PointerEvent& event) {
    OstrealApp& app = self();
    if (app.cv_image.empty()) return std::nullopt;
    // The bounds are tested after snapping, as snapping can move a point off the image. In an
    // image 100 wide with a step of 10, x = 97 snaps to 100 and gives no point.
    const cv::Point2d point = _snap_point_to_grid(_raw_event_image_point(event));
    const bool inside = point.x >= 0 && point.x < app.cv_image.cols && point.y >= 0 &&
                        point.y < app.cv_image.rows;
    return inside ? std::optional<cv::Point2d>(point) : std::nullopt;
}

void CurveToolsMixin::add_point(const PointerEvent& event) {
    OstrealApp& app = self();
    const std::optional<cv::Point2d> clicked = _event_image_point(event);
    if (!clicked) return;
    // A stored vertex within the threshold wins over the clicked position and over the grid, so
    // neighbouring outlines can share exact corners.
    const cv::Point2d point =
        first_vertex_within(app.polygons(), *clicked, static_cast<double>(app.snap_threshold.get()))
            .value_or(*clicked);
    PointList& points = app.current_points();
    // The closing click is not added as a vertex, since it only says that the outline is complete.
    // The distance is measured from the snapped point and must be strictly below the threshold;
    // other tools simply append.
    if (app._ensure_tool_state_service().tool() == Tool::polygon && points.size() >= 3 &&
        BaseApp::_calc_dist(points.front(), point) <
            static_cast<double>(app.auto_close_threshold.get())) {
        close_polygon();
        return;
    }
    points.push_back(point);
    app.draw_overlay();
}

// --- curve samplers ------------------------------------------------------------------------

PointList CurveToolsMixin::_sample_bspline(const PointList& control_points,
                                           int samples_per_segment) {
    const int n = static_cast<int>(control_points.size());
    if (n < 2) return control_points;
    // Cubic where the points allow it: two points give degree 1, a straight line, and three give
    // degree 2.
    const int degree = std::min(3, n - 1);

    // Clamped and uniform: the curve starts and ends on the end control points.
    std::vector<double> knots(static_cast<std::size_t>(degree + 1), 0.0);
    // The knot list always ends up with n + degree + 1 entries. For five points the degree is 3
    // and there is one interior knot, giving 0, 0, 0, 0, 0.5, 1, 1, 1, 1.
    const int interior = n - degree - 1;
    for (int i = 1; i <= interior; ++i) knots.push_back(static_cast<double>(i) / (interior + 1));
    knots.insert(knots.end(), static_cast<std::size_t>(degree + 1), 1.0);

    // At least 24 steps, so that short curves stay smooth; five points at 10 samples per segment
    // give 40 steps and 41 points.
    const long long samples =
        std::max<long long>(24, static_cast<long long>(n - 1) * samples_per_segment);
    PointList curve;
    curve.reserve(static_cast<std::size_t>(samples + 1));
    std::vector<cv::Point2d> d(static_cast<std::size_t>(degree + 1));
    for (long long s = 0; s <= samples; ++s) {
        const double t = static_cast<double>(s) / static_cast<double>(samples);
        // At t = 1 the search would run past the last knot, so the last span is set directly.
        // Below that, the span is the last knot not greater than t: with the five-point knots
        // above, t = 0.5 gives 4 and t = 0.2 gives 3.
        int span = n - 1;
        if (t < 1.0) {
            const auto after = std::upper_bound(knots.begin(), knots.end(), t);
            span = std::clamp(static_cast<int>(after - knots.begin()) - 1, degree, n - 1);
        }
        // de Boor's recursion over the degree + 1 control points of the span.
        for (int j = 0; j <= degree; ++j) d[j] = control_points[span - degree + j];
        for (int r = 1; r <= degree; ++r) {
            // `j` runs downwards because d[j - 1] must still hold the value of the previous round
            // when d[j] is computed from it.
            for (int j = degree; j >= r; --j) {
                const int i = span - degree + j;
                const double denominator = knots[i + degree - r + 1] - knots[i];
                // Repeated knots can make the denominator zero; alpha is then 0 instead of the
                // result of a division by zero.
                const double alpha = denominator == 0.0 ? 0.0 : (t - knots[i]) / denominator;
                d[j] = (1.0 - alpha) * d[j - 1] + alpha * d[j];
            }
        }
        curve.push_back(d[degree]);
    }
    return curve;
}

CurveToolsMixin::ThreePointCurve CurveToolsMixin::_sample_three_point_curve(
    cv::Point2d start, cv::Point2d end, cv::Point2d curve_point, int sample_count) {
    // A count below 1 becomes 1, which keeps the division below defined and still yields both
    // ends.
    const int count = std::max(1, sample_count);
    // Puts curve_point on the curve at t = 0.5.
    const cv::Point2d control = 2.0 * curve_point - (start + end) / 2.0;
    ThreePointCurve result{{}, control};
    result.points.reserve(static_cast<std::size_t>(count) + 1);
    for (int i = 0; i <= count; ++i) {
        const double t = static_cast<double>(i) / count;
        const double u = 1.0 - t;
        result.points.push_back(u * u * start + 2.0 * u * t * control + t * t * end);
    }
    return result;
}

// --- the open contour ----------------------------------------------------------------------

void CurveToolsMixin::_adopt_polygon_points_as_contour(const PointList& points) {
    // No points leave the present contour as it is. A single point sets both start and end but
    // adds no run, so the next curve can go on from it.
    if (points.empty()) return;
    OstrealApp& app = self();
    app.set_contour_start(points.front());
    app.set_contour_end(points.back());
    std::vector<PointList> runs;
    if (points.size() >= 2) runs.push_back(points);
    app.set_contour_segments(std::move(runs));
}

void CurveToolsMixin::_adopt_polygon_points_as_contour() {
    const PointList points = self().current_points();
    _adopt_polygon_points_as_contour(points);
}

PointList CurveToolsMixin::_combined_contour_points() {
    PointList joined;
    bool first = true;
    // Runs A, B, C and C, D join to A, B, C, D. The minimum keeps the skip within an empty run.
    for (const PointList& run : self().contour_segments()) {
        // Every later run begins on the joint it shares with the run before it.
        const std::size_t skip = first ? 0 : std::min<std::size_t>(1, run.size());
        joined.insert(joined.end(), run.begin() + static_cast<std::ptrdiff_t>(skip), run.end());
        first = false;
    }
    return joined;
}

bool CurveToolsMixin::_commit_contour_segment(const PointList& sampled_points) {
    if (sampled_points.size() < 2) return false;
    OstrealApp& app = self();
    PointList run = sampled_points;
    // The run is moved onto the contour's end exactly, because joining the runs drops this first
    // point as a duplicate. Without it a slightly different start would be lost and the joint
    // would shift.
    if (app.contour_end()) run.front() = *app.contour_end();
    if (!app.contour_start()) app.set_contour_start(run.front());
    app.set_contour_end(run.back());
    app.contour_segments().push_back(std::move(run));
    // The input now lives in the contour, so the tool's points and stage are reset for the next
    // run.
    app.set_current_points({});
    app.set_three_point_stage(0);

    // Copied, since closing the contour clears the stored start.
    const cv::Point2d start = *app.contour_start();
    // With a threshold of 0 an end 2 pixels from the start still closes; with 10 the limit is 10,
    // edge included.
    const double close_distance = static_cast<double>(
        std::max(MINIMUM_CONTOUR_CLOSE_DISTANCE, app.auto_close_threshold.get()));
    // Three joined points are the least that _finalize_active_contour accepts, so a shorter
    // contour stays open however near its ends are.
    if (_combined_contour_points().size() >= 3 &&
        BaseApp::_calc_dist(*app.contour_end(), start) <= close_distance) {
        // The last point is replaced by the start itself, so the ring closes exactly and needs no
        // extra short edge. The true returned below says that the run closed the contour, not that
        // a polygon was stored.
        app.contour_segments().back().back() = start;
        app.set_contour_end(start);
        _finalize_active_contour();
        return true;
    }
    app.draw_overlay();
    return false;
}

void CurveToolsMixin::_close_active_contour_with_line() {
    OstrealApp& app = self();
    if (app.contour_segments().empty() || !app.contour_start() || !app.contour_end()) return;
    const cv::Point2d start = *app.contour_start();
    const cv::Point2d end = *app.contour_end();
    // When the ends already coincide, a closing line would have no length and is left out.
    if (end != start) {
        app.contour_segments().push_back({end, start});
        app.set_contour_end(start);
    }
    _finalize_active_contour();
}

void CurveToolsMixin::_finalize_active_contour() {
    OstrealApp& app = self();
    PointList joined = _combined_contour_points();
    // Too few points leave the contour untouched, so drawing can go on.
    if (joined.size() < 3) return;
    // The ring's last point repeats its first; the test avoids adding it twice when the last run
    // already ended on the start.
    if (joined.back() != joined.front()) joined.push_back(joined.front());
    // The contour is emptied before close_polygon runs, so a refused outline leaves no open
    // contour behind. The joined points travel on as the current points, which is where
    // close_polygon reads them.
    app.set_contour_segments({});
    app.set_contour_start(std::nullopt);
    app.set_contour_end(std::nullopt);
    app.set_current_points(std::move(joined));
    app.set_three_point_stage(0);
    close_polygon();
}

void CurveToolsMixin::finish_bspline() {
    const PointList& control_points = self().current_points();
    if (control_points.size() < 2) return;
    // The sampled curve is a list of its own, so the commit can clear the current points that
    // `control_points` refers to.
    _commit_contour_segment(_sample_bspline(control_points));
}

void CurveToolsMixin::finish_three_point_curve(cv::Point2d curve_point) {
    const PointList& points = self().current_points();
    // Needs exactly the start and the end; with any other count the curve has no defined control
    // point.
    if (points.size() != 2) return;
    _commit_contour_segment(_sample_three_point_curve(points[0], points[1], curve_point).points);
}

// --- polygon commit and new-shape attributes -----------------------------------------------

void CurveToolsMixin::close_polygon(const PointerEvent* /*event*/) {
    OstrealApp& app = self();
    const std::optional<Tool> tool = app._ensure_tool_state_service().tool();
    // Points drawn for a subtraction or a split are a cutter or a line, not the outline of a new
    // shape.
    if (tool == Tool::merge_tool || tool == Tool::subtract_tool || tool == Tool::split_tool) return;
    // Here the points are kept, so the user can add more; an outline refused further down is
    // cleared.
    if (app.current_points().size() < 3) {
        app.prompts().show_error("Error", "Need at least 3 points to form a polygon.");
        return;
    }
    const std::optional<cv::Size> size = app.image_size();
    if (!size) return;  // nothing to rasterise against

    // Taken before the checks, so a refused outline still uses up its palette colour.
    NewShapeAttributes attributes = _determine_new_polygon_attributes();

    // The fit compares against the occupancy pixel by pixel, so the mask must have the image's
    // size first.
    if (!app.used_mask.matches(*size)) app.rebuild_used_mask();
    FreeOutline free =
        fit_to_free_area(app.current_points(), app.used_mask, *size, OUTLINE_SIMPLIFY_TOLERANCE);
    // Covered and too small outlines are reported; any other failed fit is dropped without a
    // message. All of them clear the input and store nothing.
    if (free.fit != FreeOutline::Fit::fitted) {
        if (free.fit == FreeOutline::Fit::covered) {
            app.prompts().show_info("Skipped", "Polygon overlaps entirely with existing polygons.");
        } else if (free.fit == FreeOutline::Fit::too_small) {
            app.prompts().show_warning("Invalid", "Resulting polygon is too small.");
        }
        app.set_current_points({});
        app.draw_overlay();
        return;
    }

    // The outline's points are moved into the record, while its pixels are used twice: once for
    // the record and once for the occupancy below.
    ShapeRecord shape{_new_shape_data(std::move(attributes), std::move(free.points)),
                      std::make_shared<const PixelBuffer>(mask_patch_pixels(free.pixels))};
    app._ensure_document_commands().add_shape(std::move(shape));
    // Adding just the new pixels keeps the occupancy current without a rebuild over all shapes.
    app.used_mask.add(free.pixels);
    app.set_current_points({});
    try {
        app._apply_menu_access(MenuId::File, menu_labels::EXPORT_CSV);
    } catch (const std::exception&) {
        // The menu entry only mirrors the document; the polygon is stored either way.
    }
    app.finish_edit({.history = "Added polygon"});
}

Json CurveToolsMixin::_new_shape_data(NewShapeAttributes attributes, Json points) {
    Json data = Json::object();
    data["points"] = std::move(points);
    data["color"] = std::move(attributes.color);
    data["name"] = std::move(attributes.name);
    data["group"] = std::move(attributes.group);
    data["locked"] = false;
    data["class_id"] = attributes.class_index;
    return data;
}

CurveToolsMixin::NewShapeAttributes CurveToolsMixin::_determine_new_polygon_attributes() {
    return _determine_new_polygon_attributes({});
}

CurveToolsMixin::NewShapeAttributes CurveToolsMixin::_determine_new_polygon_attributes(
    const std::vector<std::string>& reserved_names) {
    OstrealApp& app = self();
    NewShapeAttributes attributes;
    attributes.group = _group_for_tree_row(app._first_selected_tree_row());

    std::vector<std::string> names;
    names.reserve(app.polygons().size() + reserved_names.size());
    // The names in use, together with the reserved ones, decide the next number. A caller that
    // makes several shapes at once can reserve names it has not stored yet.
    for (const ShapeRecord& shape : app.polygons()) names.push_back(shape_name(shape.data));
    names.insert(names.end(), reserved_names.begin(), reserved_names.end());

    const Json& classes = app.label_classes();
    const std::optional<long long> active = app.active_class_index();
    // An index outside the class list is treated like no active class and goes on to the palette.
    if (active && *active >= 0 && classes.is_array() &&
        *active < static_cast<long long>(classes.size())) {
        const Json& label_class = classes[static_cast<std::size_t>(*active)];
        // A class without a pattern uses its name: "cell" gives the pattern "cell_#". Numbering
        // starts from 1, and neither the palette position nor the polygon counter moves on this
        // path.
        const std::string pattern = label_class.is_object() && label_class.contains("pattern")
                                        ? str_of(label_class["pattern"])
                                        : str_of(member(label_class, "name")) + "_#";
        attributes.color = str_of(member(label_class, "color"));
        attributes.name =
            app.apply_naming_pattern(pattern, app._next_counter_from_existing(pattern, names, 1));
        attributes.class_index = *active;
        return attributes;
    }

    const std::vector<std::string> fallback(PALETTE_COLOR_NAMES.begin(), PALETTE_COLOR_NAMES.end());
    const std::vector<std::string>& palette =
        app.available_colors.empty() ? fallback : app.available_colors;
    // The index wraps in both directions: with five colours, 7 picks entry 2 and -1 picks the last
    // one.
    attributes.color =
        palette[static_cast<std::size_t>(floor_mod(app.color_index, static_cast<long long>(palette.size())))];
    ++app.color_index;
    const std::string pattern = app.naming_pattern.get();
    const long long number = app._next_counter_from_existing(pattern, names, app.polygon_counter);
    // The counter goes to one past the number just used and stops at the largest value, where
    // adding one would overflow.
    app.polygon_counter = number < LLONG_MAX ? number + 1 : number;
    attributes.name = app.apply_naming_pattern(pattern, number);
    attributes.class_index = -1;
    return attributes;
}

std::string CurveToolsMixin::_group_for_tree_row(const std::optional<std::string>& row_id) {
    const std::string fallback(DEFAULT_GROUP);
    if (!row_id) return fallback;
    const std::string_view row = *row_id;
    // Row ids carry a three-character prefix: "g::Cells" is the group "Cells", and "p::3" is the
    // shape at index 3, whose group is taken. Text that is no number, an index out of range or
    // another prefix gives the default group.
    if (row.starts_with("g::")) return std::string(row.substr(3));
    if (row.starts_with("p::")) {
        const std::vector<ShapeRecord>& shapes = self().polygons();
        const std::optional<long long> index = parse_int_text(row.substr(3));
        if (index && *index >= 0 && *index < static_cast<long long>(shapes.size())) {
            return shape_group(shapes[static_cast<std::size_t>(*index)].data);
        }
    }
    return fallback;
}

// --- the shape popups ------------------------------------------------------------------------

QPoint CurveToolsMixin::_popup_screen_position(double x, double y) {
    OstrealApp& app = self();
    const double zoom = app.canvas_zoom();
    // Image coordinates are scaled and cut to whole canvas units: x = 10.7 at zoom 2 gives 21.
    const QPointF on_canvas(std::trunc(x * zoom), std::trunc(y * zoom));
    QPoint at = on_canvas.toPoint();
    // The canvas scrolls, and the view sits somewhere on the screen.
    if (QGraphicsView* view = app.canvas_view()) {
        at = view->viewport()->mapToGlobal(view->mapFromScene(on_canvas));
    }
    return at + QPoint(POPUP_OFFSET, POPUP_OFFSET);
}

void CurveToolsMixin::_destroy_toggle_window() {
    if (!toggle_window) return;
    // Later, as the popup's own button may be what asked.
    toggle_window->hide();
    toggle_window->deleteLater();
    // Cleared at once, so a new popup can take its place while the old one still waits for its
    // deletion.
    toggle_window = nullptr;
}

void CurveToolsMixin::show_mode_toggle_button(double x, double y) {
    OstrealApp& app = self();
    _destroy_toggle_window();
    if (!app.root()) return;
    // The buttons hold a reference to the app, which therefore has to outlive the popup.
    auto* popup = new ShapePopup(app.root(),
                                 {{"Merge", [&app] { app.set_mode("merge"); }},
                                  {"Subtract", [&app] { app.set_mode("subtract"); }},
                                  {"Delete", [&app] { app.delete_polygon(); }}},
                                 ShapePopup::ButtonWidth::ten_characters);
    popup->move(_popup_screen_position(x, y));
    popup->show();
    toggle_window = popup;
}

void CurveToolsMixin::show_multi_selection_popup(double x, double y) {
    OstrealApp& app = self();
    // Without a selection this returns before the old popup is removed, so one that is already
    // open stays.
    if (app.selected_polygon_indices().empty()) return;
    _destroy_toggle_window();
    if (!app.root()) return;
    auto* popup = new ShapePopup(app.root(),
                                 {{"Delete All", [&app] { app.delete_all(); }},
                                  {"Merge Adjacent", [&app] { app.merge_if_adjacent(); }}},
                                 ShapePopup::ButtonWidth::stretched);
    popup->move(_popup_screen_position(x, y));
    popup->show();
    toggle_window = popup;
}

// --- their actions ---------------------------------------------------------------------

void CurveToolsMixin::set_mode(const std::string& mode) {
    OstrealApp& app = self();
    edit_mode = mode;
    app.set_is_editing_polygon(true);
    // Only hidden: the pointer stays set, and the next _destroy_toggle_window call disposes of the
    // popup.
    if (toggle_window) toggle_window->hide();
    app.set_tool("polygon");
}

void CurveToolsMixin::delete_polygon() {
    OstrealApp& app = self();
    app.mark_unsaved();
    if (!app.image_size()) return;
    const std::optional<ShapeIndex> primary = app.selected_polygon_index();
    if (!primary || *primary < 0 || *primary >= static_cast<ShapeIndex>(app.polygons().size())) {
        return;
    }
    // Measured before the removal, while the index still leads to this shape; the occupancy is
    // rebuilt only inside this area afterwards.
    const cv::Rect area =
        polygon_mask_bounds(app.polygons()[static_cast<std::size_t>(*primary)].data, *app.image_size());
    app._remove_document_shapes({*primary});
    // Logged after the removal, so the entry receives the list without the deleted shape.
    app.history.log_action("Deleted polygon", app.polygons());
    app._rebuild_used_mask_within(area);
    app.update_polygon_listbox();
    app.draw_overlay();
    _destroy_toggle_window();
}

void CurveToolsMixin::delete_all() {
    OstrealApp& app = self();
    app.mark_unsaved();
    if (!app.image_size()) return;
    // Covers the selected shapes, not the whole document.
    const std::vector<ShapeIndex> selected = app.selected_polygon_indices();
    cv::Rect area;
    const auto count = static_cast<ShapeIndex>(app.polygons().size());
    for (ShapeIndex index : selected) {
        if (index < 0 || index >= count) continue;
        const cv::Rect bounds =
            polygon_mask_bounds(app.polygons()[static_cast<std::size_t>(index)].data, *app.image_size());
        // Collects one rectangle around all the removed shapes, starting from the first that is
        // not empty. Bounds covering x from 10 to 20 and from 40 to 60 give an area from 10 to 60.
        if (!bounds.empty()) area = area.empty() ? bounds : (area | bounds);
    }
    app._remove_document_shapes(selected);
    app.history.log_action("Deleted multiple polygons", app.polygons());
    app._rebuild_used_mask_within(area);
    app.update_polygon_listbox();
    app.draw_overlay();
    _destroy_toggle_window();
}

void CurveToolsMixin::merge_if_adjacent() {
    OstrealApp& app = self();
    app.mark_unsaved();
    if (!app.image_size()) return;
    std::vector<ShapeIndex> selected = app.selected_polygon_indices();
    const auto count = static_cast<ShapeIndex>(app.polygons().size());
    // Stale indices, order and repeats are cleaned up before counting: with six shapes, a
    // selection of 4, 1, 4, 9 becomes 1, 4. Otherwise one shape selected twice would pass as two.
    std::erase_if(selected, [count](ShapeIndex index) { return index < 0 || index >= count; });
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    if (selected.size() < 2) return;

    std::vector<const Json*> shapes;
    // These pointers lead into the document's list and hold only as long as it does not change, so
    // the masks are made before anything is added or removed.
    for (ShapeIndex index : selected) shapes.push_back(&app.polygons()[static_cast<std::size_t>(index)].data);
    const CroppedMasks crop = polygon_masks_in_crop(shapes, *app.image_size());
    std::vector<std::pair<long long, cv::Mat>> indexed;
    // Masks come in the order of `shapes`, so position i pairs each mask with its document index.
    for (std::size_t i = 0; i < selected.size(); ++i) indexed.emplace_back(selected[i], crop.masks[i]);
    const MaskGroup merged = GeometryOperationService::adjacent_in_one_pass(indexed);
    // Only the shapes in `merged.indices` are joined and later removed; selected ones that were
    // not adjacent stay as they are.
    if (merged.indices.size() < 2) {
        app.prompts().show_info("Merge Skipped", "At least two adjacent polygons required.");
        return;
    }
    // Outer ring and holes traced together, so the outline keeps the holes its pixels have.
    const std::vector<MaskRegion> regions = GeometryOperationService::mask_regions(
        merged.mask, RegionOptions{.minimum_area = 10.0,
                                   .epsilon = MERGED_OUTLINE_TOLERANCE,
                                   .origin = crop.area.tl()});
    if (regions.empty()) return;
    const MaskRegion& region = regions.front();

    const std::string name = app.apply_naming_pattern(app.naming_pattern.get(), app.polygon_counter);
    ++app.polygon_counter;
    Json data = Json::object();
    data["points"] = int_ring(region.points);
    Json holes = Json::array();
    for (const std::vector<cv::Point>& hole : region.holes) holes.push_back(int_ring(hole));
    data["holes"] = std::move(holes);
    // The colour comes from the first merged shape and is copied now, as adding and removing
    // shapes can invalidate both the reference and the index. A null colour leaves the key out.
    const Json& color = member(app.polygons()[static_cast<std::size_t>(merged.indices.front())].data, "color");
    if (!color.is_null()) data["color"] = color;
    data["name"] = name;
    app._ensure_document_commands().add_shape(ShapeRecord{std::move(data), region.pixels});
    app._remove_document_shapes(merged.indices);
    // One entry after both the addition and the removal, so the history receives only the finished
    // merge and no state in between.
    app.history.log_action("Merged adjacent polygons", app.polygons());
    // The sources lie inside the crop and so does their union, which makes a rebuild there enough.
    app._rebuild_used_mask_within(crop.area);
    app.update_polygon_listbox();
    app.draw_overlay();
    _destroy_toggle_window();
}

}  // namespace quorrin
