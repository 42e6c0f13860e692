/*
 * Turns clicks into a choice of shapes and then merges, cuts or splits those shapes through pixel
 * masks. The click handlers fill the app's selection, its Boolean order or its list of drawn
 * points, and the execute methods read that state back, checking it again because shapes may have
 * gone or been locked in between. An operation rasterises the shapes it needs into one shared
 * crop, computes the result there, and replaces the source shapes with new ones through the
 * document command service. It ends in _finish_boolean_change, which brings the used mask up to
 * date before the edit is closed. Refusals come before any shape is added or removed, so a refused
 * operation leaves the shapes as they were.
 */
#include "drawing_tools/boolean_tools.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/document/selection_service.h"
#include "annotation_core/document/tool_state_service.h"
#include "annotation_core/geometry/shape_subtraction.h"
#include "annotation_core/json/value_semantics.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "drawing_tools/gesture_history.h"
#include "drawing_tools/mask_shape_records.h"
#include "ports/prompts.h"

namespace quorrin {
namespace {

// Three points are the fewest that can enclose an area.
constexpr std::size_t DRAWN_CUTTER_POINTS = 3;
// Two points fix the line; the split reads the first two and ignores later ones.
constexpr std::size_t SPLIT_LINE_POINTS = 2;

using GOS = GeometryOperationService;

// The drawn points as a polygon to fill.
Json drawn_outline(const PointList& points) {
    // Only "points" is set, which is enough for the outline to be rasterised beside real shapes;
    // it never enters the document.
    Json outline = Json::array();
    for (const cv::Point2d& point : points) outline.push_back(Json::array({point.x, point.y}));
    return Json{{"points", std::move(outline)}};
}

// What a result takes over from the shape that gives it.
MaskShapeProperties properties_of(const Json& shape, std::string name) {
    // The name comes from the caller because it differs by operation, while colour, group and
    // class follow the source shape.
    MaskShapeProperties props;
    props.color = member(shape, "color");
    props.name = std::move(name);
    props.group = shape_group(shape);
    props.class_id = shape_class_id(shape);
    return props;
}

// Keeps messages, history texts and split names readable when a shape has no name.
std::string name_or(const Json& shape, const std::string& fallback) {
    std::string name = shape_name(shape);
    return name.empty() ? fallback : name;
}

// The size is cast to the signed index type, so a negative index is compared as negative instead
// of wrapping to a huge unsigned value.
bool valid_index(OstrealApp& app, ShapeIndex index) {
    return index >= 0 && index < static_cast<ShapeIndex>(app.polygons().size());
}

// The Boolean order without indices that no longer name a shape.
std::vector<ShapeIndex> boolean_order(OstrealApp& app) {
    // Works on a copy, so the app's stored order keeps its stale entries. With 5 shapes, an order
    // of 4, 7, 1 comes back as 4, 1, still in picking order.
    std::vector<ShapeIndex> order = app.boolean_selection();
    std::erase_if(order, [&](ShapeIndex index) { return !valid_index(app, index); });
    return order;
}

// The index must already be valid, as it is used unchecked here. A shape counts as locked through
// its own flag or through the "locked" entry of its group.
bool locked(OstrealApp& app, ShapeIndex index) {
    const Json& shape = app.polygons()[static_cast<std::size_t>(index)].data;
    return shape_locked(shape) || truthy(member(member(app.group_meta(), shape_group(shape)), "locked"));
}

// The order an operation works on: a shape or layer locked since it was picked takes no part,
// as picking it now would be refused. Without an unlocked base there is nothing to cut.
std::vector<ShapeIndex> operation_order(OstrealApp& app, bool first_is_base) {
    // Stale indices go first, because locked() reads the shape at each index.
    std::vector<ShapeIndex> order = boolean_order(app);
    // This test must precede the erase below. With order 2, 5, 7 and shape 2 locked, erasing first
    // would move 5 to the front and cut the wrong shape.
    if (first_is_base && !order.empty() && locked(app, order.front())) return {};
    std::erase_if(order, [&](ShapeIndex index) { return locked(app, index); });
    return order;
}

// The pointers lead into the app's own shape list and follow the order of `indices`. They hold
// only until a shape is added or removed, so callers copy what they need beyond that.
std::vector<const Json*> shape_data(OstrealApp& app, const std::vector<ShapeIndex>& indices) {
    std::vector<const Json*> data;
    data.reserve(indices.size());
    for (ShapeIndex index : indices) {
        data.push_back(&app.polygons()[static_cast<std::size_t>(index)].data);
    }
    return data;
}

// Primary, selected list, highlight and Boolean order emptied, as the redraw then shows.
void clear_selection_fields(OstrealApp& app) {
    // All four hold shape indices, which may name another shape or none once the base has been
    // removed.
    app.set_selected_polygon_index(std::nullopt);
    app.set_selected_polygon_indices({});
    app.set_highlight_only_index(std::nullopt);
    app.set_boolean_selection({});
}

// The select tool's class step: the clicked shape's class becomes the active one and its row
// in the Classes list is selected; no shape, or one without a class, leaves no class active.
void activate_class_of(OstrealApp& app, std::optional<ShapeIndex> index) {
    std::optional<long long> class_index;
    if (index) {
        // The class id is used as a position in the class list: with 4 classes, 0 to 3 are
        // accepted, while -1 or 4 leaves no class active.
        const long long id = shape_class_id(app.polygons()[static_cast<std::size_t>(*index)].data);
        const Json& classes = app.label_classes();
        if (id >= 0 && classes.is_array() && id < static_cast<long long>(classes.size())) {
            class_index = id;
        }
    }
    // The same class again is no change: nothing to publish, save or refresh.
    if (class_index != app.active_class_index()) {
        app._ensure_document_commands().set_active_class(class_index ? Json(*class_index) : Json());
        app.sync_workspace_class_catalog();
    }
    // The list selects the active class's row.
    app.refresh_classes_list();
}

}  // namespace

// --- picking and presses ---------------------------------------------------------------

std::optional<ShapeIndex> BooleanToolsMixin::_polygon_index_at_event(
    const PointerEvent& event, const std::vector<ShapeIndex>& excluded_indices) {
    // Finds the topmost pickable shape under the pointer, passing over the excluded ones. Having
    // no hit is an ordinary result that callers use to tell empty canvas from a shape.
    OstrealApp& app = self();
    const cv::Point2d pixel = event.image_pixel();
    const std::vector<ShapeRecord>& shapes = app.polygons();
    const std::vector<std::size_t> order =
        app._polygon_indices_near_in_draw_order(pixel, MASK_REACH_PX);
    // The list is in draw order, so walking it backwards tests the shape drawn last, the one on
    // top, first.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const auto index = static_cast<ShapeIndex>(*it);
        if (std::find(excluded_indices.begin(), excluded_indices.end(), index) !=
            excluded_indices.end()) {
            continue;
        }
        if (!SelectionService::is_selectable(index, shapes, app.polygon_visibility(),
                                             app.group_meta(), false)) {
            continue;
        }
        // The indices only name shapes near the pixel; this test decides whether the pixel really
        // hits one.
        if (app._point_in_polygon(shapes[*it].data, pixel)) return index;
    }
    return std::nullopt;
}

// Makes the clicked shape the single selection, or clears the selection on a miss. It has its own
// search loop because, unlike _polygon_index_at_event, it can pass over open shapes and asks
// is_selectable with a different last argument.
void BooleanToolsMixin::handle_single_selection_click(const PointerEvent& event) {
    OstrealApp& app = self();
    const std::optional<Tool> tool = app._ensure_tool_state_service().tool();
    // Subtract and split work on filled areas, so under these tools a click goes through an open
    // shape to whatever lies below it.
    const bool skip_curves = tool == Tool::subtract_tool || tool == Tool::split_tool;
    const cv::Point2d pixel = event.image_pixel();
    const std::vector<ShapeRecord>& shapes = app.polygons();
    const std::vector<std::size_t> order =
        app._polygon_indices_near_in_draw_order(pixel, MASK_REACH_PX);
    std::optional<ShapeIndex> hit;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const auto index = static_cast<ShapeIndex>(*it);
        if (!SelectionService::is_selectable(index, shapes, app.polygon_visibility(),
                                             app.group_meta(), true)) {
            continue;
        }
        if (skip_curves && type_in(OPEN_SHAPE_TYPES, shape_type(shapes[*it].data))) continue;
        if (app._point_in_polygon(shapes[*it].data, pixel)) {
            hit = index;
            break;
        }
    }
    // The layers tree follows, so that its Delete acts on the shape the user clicked rather
    // than on a row chosen earlier.
    InspectorController& inspector = app._ensure_controllers().inspector;
    if (hit) {
        inspector.focus(hit, true);
    } else {
        // A miss also empties the tree rows; otherwise a row chosen earlier would stay the target
        // of the tree's Delete.
        inspector.clear();
        app.select_tree_rows({});
    }
    // Activating a class changes document state, so it is left out for a read-only document and
    // for tools other than select.
    if (tool == Tool::select && !app.document_read_only()) activate_class_of(app, hit);
    // Once, now, with the refresh the new selection asked for.
    refresh_now(app, CanvasController::RefreshKind::selection);
}

// A miss returns early and keeps the order picked so far, so a stray click does not lose it.
void BooleanToolsMixin::handle_boolean_selection_click(const PointerEvent& event) {
    OstrealApp& app = self();
    const std::optional<ShapeIndex> hit = _polygon_index_at_event(event);
    if (!hit) return;
    app._ensure_selection_service().toggle_boolean(*hit);
    app.draw_overlay();
}

// What a click means depends on the state: with points drawn it adds another, without a base it
// picks one, and with a base it toggles a cutter or begins a drawn one. Drawing is tested first so
// that a point placed over another shape is not taken as picking that shape.
void BooleanToolsMixin::handle_subtract_click(const PointerEvent& event) {
    OstrealApp& app = self();
    if (!app.current_points().empty()) {
        app.add_point(event);
        return;
    }
    SelectionService& selection = app._ensure_selection_service();
    // Uses the filtered order, so a base that no longer exists counts as no base and the click
    // picks a new one.
    const std::vector<ShapeIndex> order = boolean_order(app);
    if (order.empty()) {
        const std::optional<ShapeIndex> base = _polygon_index_at_event(event);
        if (!base) return;
        selection.start_boolean(*base);
        app._update_inspector_for_polygon(*base);
        app.draw_overlay();
        return;
    }
    const ShapeIndex base = order.front();
    // Leaving the base out lets a cutter lying beneath it be picked, and makes a click on the bare
    // base fall through to drawing.
    if (const std::optional<ShapeIndex> cutter = _polygon_index_at_event(event, {base})) {
        selection.toggle_boolean(*cutter);
        app.draw_overlay();
        return;
    }
    // The base itself or empty canvas: the chosen cutters go and a drawn cutter begins.
    selection.start_boolean(base);
    // Once this point is stored, the first branch takes the following clicks until the points are
    // cleared.
    app.add_point(event);
}

// Gives the shape to split, or nothing when the primary index is stale, not selectable or an open
// shape, which has no area to divide.
std::optional<ShapeIndex> BooleanToolsMixin::_split_primary() {
    OstrealApp& app = self();
    const std::optional<ShapeIndex> primary = app.selected_polygon_index();
    if (!primary || !valid_index(app, *primary)) return std::nullopt;
    const std::vector<ShapeRecord>& shapes = app.polygons();
    if (!SelectionService::is_selectable(*primary, shapes, app.polygon_visibility(),
                                         app.group_meta(), true) ||
        type_in(OPEN_SHAPE_TYPES, shape_type(shapes[static_cast<std::size_t>(*primary)].data))) {
        return std::nullopt;
    }
    return primary;
}

// The base for a drawn cutter is the primary selection, not the front of the Boolean order that
// execute_selected_polygon_subtract uses.
std::optional<ShapeIndex> BooleanToolsMixin::_subtract_base_primary() {
    OstrealApp& app = self();
    const std::optional<ShapeIndex> primary = app.selected_polygon_index();
    if (!primary || !valid_index(app, *primary)) return std::nullopt;
    if (!SelectionService::is_selectable(*primary, app.polygons(), app.polygon_visibility(),
                                         app.group_meta(), false)) {
        return std::nullopt;
    }
    return primary;
}

// --- operations ------------------------------------------------------------------------

void BooleanToolsMixin::execute_merge_operation() {
    // Merges each group of adjacent picked shapes into new shapes. Picked shapes that touch no
    // other picked one stay in the document untouched.
    OstrealApp& app = self();
    if (!app.image_size()) return;
    // A merge has no base, so locked shapes simply drop out and the others can still be merged.
    const std::vector<ShapeIndex> order = operation_order(app, false);
    if (order.size() < 2) {
        app.prompts().show_info("Merge", "Select at least 2 polygons to merge.");
        return;
    }
    const cv::Size size = *app.image_size();
    // The masks follow `order` and share one crop, so mask i belongs to shape order[i] and they
    // can be compared pixel by pixel.
    const CroppedMasks crop = polygon_masks_in_crop(shape_data(app, order), size);
    // Each mask carries its document index, so a group can name its shapes. If 3 and 5 touch and 9
    // stands apart, the groups are 3, 5 and 9 alone, and only the first is merged.
    std::vector<std::pair<long long, cv::Mat>> indexed;
    for (std::size_t i = 0; i < order.size(); ++i) indexed.emplace_back(order[i], crop.masks[i]);
    const std::vector<MaskGroup> groups = GOS::adjacent_groups(indexed);
    if (std::none_of(groups.begin(), groups.end(),
                     [](const MaskGroup& group) { return group.indices.size() >= 2; })) {
        app.prompts().show_info("Merge",
                                "None of the selected polygons are adjacent. Nothing to merge.");
        app.set_boolean_selection({});
        app.draw_overlay();
        return;
    }
    // Sources are collected and removed after the loop. Removing them inside it would shift the
    // indices that later groups still refer to.
    std::vector<ShapeIndex> merged;
    for (const MaskGroup& group : groups) {
        if (group.indices.size() < 2) continue;
        // The earliest picked member gives the attributes; copied, as adding moves the list.
        const Json giver = app.polygons()[static_cast<std::size_t>(group.indices.front())].data;
        _create_polygons_from_mask(MaskPatch{group.mask, crop.area},
                                   properties_of(giver, shape_name(giver) + "_merged"));
        merged.insert(merged.end(), group.indices.begin(), group.indices.end());
    }
    app._remove_document_shapes(merged);
    app.set_boolean_selection({});
    _finish_boolean_change(crop.area, "Merge adjacent polygons");
}

std::optional<bool> BooleanToolsMixin::execute_subtract_operation() {
    // Returns nothing when the operation could not start, which keeps any drawn points; false when
    // the cutter misses the base, which drops them; true when the base was replaced.
    OstrealApp& app = self();
    if (!app.image_size()) return std::nullopt;
    const std::optional<ShapeIndex> base_index = _subtract_base_primary();
    if (!base_index) {
        app.prompts().show_info("Subtract", "No base polygon selected.");
        return std::nullopt;
    }
    if (app.current_points().size() < DRAWN_CUTTER_POINTS) {
        app.prompts().show_info("Subtract", "Draw a cutter shape first.");
        return std::nullopt;
    }
    // A copy, because the base's name and attributes are still needed after it has been removed
    // from the document.
    const Json base = app.polygons()[static_cast<std::size_t>(*base_index)].data;
    const Json cutter = drawn_outline(app.current_points());
    const CroppedMasks crop = polygon_masks_in_crop({&base, &cutter}, *app.image_size());
    if (!GOS::overlap(crop.masks[0], crop.masks[1])) {
        app.set_current_points({});
        app.draw_overlay();
        app.prompts().show_info("Subtract", "The cutter does not overlap the selected Base polygon.");
        return false;
    }
    // The drawn cutter is removed whole: it is a cut, not a neighbouring shape.
    const cv::Mat result = GOS::subtract(crop.masks[0], {crop.masks[1]});
    app._remove_document_shapes({*base_index});
    _create_polygons_from_mask(MaskPatch{result, crop.area}, properties_of(base, shape_name(base)));
    app.set_current_points({});
    clear_selection_fields(app);
    _finish_boolean_change(crop.area, "Subtract from " + shape_name(base));
    return true;
}

void BooleanToolsMixin::execute_selected_polygon_subtract() {
    OstrealApp& app = self();
    if (!app.image_size()) return;
    // True makes a locked base yield an empty order, so the message below appears instead of a
    // cutter being promoted to base.
    const std::vector<ShapeIndex> order = operation_order(app, true);
    if (order.size() < 2) {
        app.prompts().show_info(
            "Subtract", "Select the Base polygon first, then select at least one Cutter polygon.");
        return;
    }
    // From here order[i], involved[i] and crop.masks[i] describe the same shape, with the base at
    // 0 and cutters from 1. The pointers must not be followed once the base is removed.
    const std::vector<const Json*> involved = shape_data(app, order);
    // Copies: removing the base moves the shapes.
    const Json base = *involved.front();
    const CroppedMasks crop = polygon_masks_in_crop(involved, *app.image_size());
    const cv::Mat& base_mask = crop.masks.front();
    // Copying a cv::Mat copies only its header, so these share their pixels with the crop's masks.
    const std::vector<cv::Mat> cutter_masks(crop.masks.begin() + 1, crop.masks.end());

    // One cutter that misses the base stops the whole operation, and all such cutters are named
    // together. An unnamed one is shown by its index plus one, so index 4 reads "Polygon 5".
    std::string apart;
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (GOS::overlap(base_mask, crop.masks[i])) continue;
        if (!apart.empty()) apart += ", ";
        apart += name_or(*involved[i], "Polygon " + std::to_string(order[i] + 1));
    }
    if (!apart.empty()) {
        app.prompts().show_info("Subtract",
                                "Every Cutter polygon must overlap the Base polygon. These Cutters "
                                "do not overlap: " + apart);
        return;
    }

    const ShapeIndex base_index = order.front();
    const std::vector<bool>& visibility = app.polygon_visibility();
    // Read before the removal, after which the index no longer stands for the base. A base beyond
    // the end of the visibility list counts as visible.
    const bool visible =
        static_cast<std::size_t>(base_index) >= visibility.size() || visibility[base_index];
    const std::size_t cutter_count = order.size() - 1;
    // With a single suitable cutter the result is built from the shapes' own data as well as their
    // masks. It is computed before the base is removed, because involved[1] still points into the
    // shape list.
    if (cutter_count == 1 && exact_subtraction_applies(base, *involved[1])) {
        ShapeRecord exact{exact_subtraction(base, *involved[1], base_mask, cutter_masks.front(),
                                            crop.area.tl()),
                          nullptr};
        // The record's pixels are refreshed while it is still local, before it is moved into the
        // document.
        app._refresh_polygon_pixels(exact);
        app._remove_document_shapes({base_index});
        app._ensure_document_commands().add_shape(std::move(exact), visible);
    } else {
        // Each cutter keeps its boundary ring in the base, so the two still touch afterwards.
        const cv::Mat result =
            GOS::subtract(base_mask, cutter_masks, SubtractOptions{.preserve_cutter_boundary = true});
        app._remove_document_shapes({base_index});
        _create_polygons_from_mask(MaskPatch{result, crop.area}, properties_of(base, shape_name(base)));
    }
    app.set_current_points({});
    clear_selection_fields(app);
    // Only the base was replaced; the cutters stay in the document. Two cutters and an unnamed
    // base give "Subtract 2 polygon(s) from Base".
    _finish_boolean_change(crop.area, "Subtract " + std::to_string(cutter_count) +
                                          " polygon(s) from " + name_or(base, "Base"));
}

std::optional<bool> BooleanToolsMixin::execute_split_operation() {
    // Returns nothing, without a message, while the shape or line is incomplete; false when the
    // line is refused, which also clears it; true after a split.
    OstrealApp& app = self();
    const std::optional<ShapeIndex> index = _split_primary();
    if (!index || app.current_points().size() < SPLIT_LINE_POINTS || !app.image_size()) {
        return std::nullopt;
    }
    const Json shape = app.polygons()[static_cast<std::size_t>(*index)].data;
    const CroppedMasks crop = polygon_masks_in_crop({&shape}, *app.image_size());
    // The line's points in the crop's pixels: the side of a pixel does not change.
    const cv::Point2d origin(crop.area.x, crop.area.y);
    // With the crop at (100, 40), a drawn point (130, 55) becomes (30, 15).
    const cv::Point2d first = app.current_points()[0] - origin;
    const cv::Point2d second = app.current_points()[1] - origin;
    std::pair<cv::Mat, cv::Mat> parts;
    try {
        // A ValueError here is a refusal of the line, not a failure: its text is shown to the user
        // and the shape stays whole.
        parts = GOS::split_by_line(crop.masks.front(), first, second);
    } catch (const ValueError& refusal) {
        app.set_current_points({});
        app.draw_overlay();
        app.prompts().show_info("Split", refusal.what());
        return false;
    }
    // The reverse of the shift above: the crop's corner is passed as origin so that the regions
    // come out in image pixels.
    const RegionOptions in_image{.origin = crop.area.tl()};
    const std::vector<MaskRegion> first_regions = GOS::mask_regions(parts.first, in_image);
    const std::vector<MaskRegion> second_regions = GOS::mask_regions(parts.second, in_image);
    // Both sides are checked before the shape is removed, so a line that leaves one side empty
    // changes nothing in the document.
    if (first_regions.empty() || second_regions.empty()) {
        app.set_current_points({});
        app.draw_overlay();
        app.prompts().show_info("Split", "The line must cross the polygon and create two valid regions.");
        return false;
    }
    // An unnamed shape splits into "Poly_1" and "Poly_2".
    const std::string name = name_or(shape, "Poly");
    app._remove_document_shapes({*index});
    _add_region_shapes(first_regions, properties_of(shape, name + "_1"));
    _add_region_shapes(second_regions, properties_of(shape, name + "_2"));
    app.set_current_points({});
    app.set_selected_polygon_index(std::nullopt);
    _finish_boolean_change(crop.area, "Surgical split of " + name);
    return true;
}

void BooleanToolsMixin::execute_boolean_operation() {
    // Handles the tools that work on the Boolean order; under any other tool, split included, it
    // does nothing.
    const std::optional<Tool> tool = self()._ensure_tool_state_service().tool();
    if (tool == Tool::merge_tool) {
        execute_merge_operation();
    } else if (tool == Tool::subtract_tool) {
        execute_selected_polygon_subtract();
    }
}

// --- shapes from a mask ----------------------------------------------------------------

std::vector<ShapeIndex> BooleanToolsMixin::_create_polygons_from_mask(
    const cv::Mat& mask, const MaskShapeProperties& props) {
    // The patch is placed at (0, 0), so this form suits a mask already in image coordinates. A
    // cropped mask needs the MaskPatch form, or its shapes would land offset.
    return _create_polygons_from_mask(MaskPatch{mask, cv::Rect(cv::Point(), mask.size())}, props);
}

std::vector<ShapeIndex> BooleanToolsMixin::_create_polygons_from_mask(
    const MaskPatch& mask, const MaskShapeProperties& props) {
    // One mask can give several shapes, hence a list. The returned indices hold only until a shape
    // is removed.
    DocumentCommandService& commands = self()._ensure_document_commands();
    std::vector<ShapeIndex> added;
    for (ShapeRecord& record : mask_shape_records(mask, props)) {
        added.push_back(commands.add_shape(std::move(record)));
    }
    return added;
}

std::vector<ShapeIndex> BooleanToolsMixin::_add_region_shapes(
    const std::vector<MaskRegion>& regions, const MaskShapeProperties& props) {
    // Takes regions already extracted, so the split can check them first and then add exactly
    // those.
    DocumentCommandService& commands = self()._ensure_document_commands();
    std::vector<ShapeIndex> added;
    for (ShapeRecord& record : region_shape_records(regions, props)) {
        added.push_back(commands.add_shape(std::move(record)));
    }
    return added;
}

void BooleanToolsMixin::_rebuild_used_mask_within(cv::Rect area) {
    OstrealApp& app = self();
    // Dereferenced without a test: callers must have returned already when no image is loaded.
    const cv::Size size = *app.image_size();
    // A partial rebuild works only on a mask of the image's size; otherwise the whole mask is
    // rebuilt. `area` must cover every pixel that changed, which the crop does because it was made
    // from the shapes involved.
    if (app.used_mask.matches(size)) {
        app.used_mask.rebuild_within(app.polygons(), area, &app.shape_bounds());
    } else {
        app.rebuild_used_mask();
    }
}

void BooleanToolsMixin::_finish_boolean_change(cv::Rect area, const std::string& description) {
    OstrealApp& app = self();
    // Must follow the shape changes, since the mask is rebuilt from the current shapes, and
    // precede finish_edit, so that the edit closes with a mask that matches them.
    _rebuild_used_mask_within(area);
    app.finish_edit({.history = description});
}

}  // namespace quorrin
