/*
 * Turns image regions and detected outlines into document shapes, and removes shapes or vertices
 * by click. Detections are first stored as ordinary shapes in a temporary preview group, which is
 * later either emptied or moved into the permanent group. The wand turns a click into a mask and
 * the mask into shapes, while the eraser picks a target first and edits it afterwards. They share
 * the shape list, the group metadata and the occupancy mask, so an edit changes the shapes first
 * and refreshes the layers tree and canvas last. Adding or clearing a preview logs no history
 * here; keeping it does.
 */
#include "drawing_tools/detection_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <unordered_map>

#include <opencv2/imgproc.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/image_processing_service.h"
#include "annotation_core/json/value_semantics.h"
#include "app/application_services.h"
#include "app/ostreal_app.h"
#include "drawing_tools/tool_handler.h"
#include "app/application_controllers.h"
#include "ports/menu_labels.h"
#include "ports/menu_registry.h"
#include "ports/prompts.h"

namespace quorrin {
namespace {

constexpr const char* PREVIEW_GROUP_BASE = "Auto-Detect Preview";
constexpr const char* AUTO_DETECTED_GROUP = "Auto Detected";
constexpr const char* DETECTION_WAND_PREVIEW_TAG = "wand_preview";

// Looks at the group metadata only: a group that shapes name but that has no entry there counts as
// absent. Metadata that is not an object counts as having no groups.
bool group_exists(OstrealApp& app, const std::string& name) {
    const Json& groups = app.group_meta();
    return groups.is_object() && groups.contains(name);
}

// The result is ascending and holds positions in the shape list, so it is valid only until shapes
// are inserted or removed.
std::vector<ShapeIndex> shapes_in_group(OstrealApp& app, const std::string& group) {
    std::vector<ShapeIndex> indices;
    const std::vector<ShapeRecord>& shapes = app.polygons();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (shape_group(shapes[i].data) == group) indices.push_back(static_cast<ShapeIndex>(i));
    }
    return indices;
}

// The occupancy, the layers tree and the canvas after preview shapes came or went. Thousands
// of them change the fills of the whole image: the outlines show at once and the fills follow
// from a worker.
void refresh_after_shape_change(OstrealApp& app) {
    if (app.image_size()) app.rebuild_used_mask();
    app.update_polygon_listbox();
    // Asked for before draw_overlay because it concerns the draw that comes next.
    app.compose_next_fills_in_background();
    app.draw_overlay();
}

// The bounds of a shape's mask on the image, empty when it has none.
cv::Rect shape_area(const Json& shape, cv::Size image_size) {
    const std::optional<MaskPatch> patch = polygon_mask_patch(shape, image_size);
    return patch ? patch->bounds : cv::Rect();
}

}  // namespace

std::vector<VertexHandle> DetectionToolsMixin::_editable_vertex_handles(const Json& poly) const {
    return editable_vertex_handles(poly);
}

std::optional<VertexHit> DetectionToolsMixin::_nearest_editable_vertex(double image_x,
                                                                       double image_y,
                                                                       double radius_px) {
    OstrealApp& app = self();
    // A radius of exactly zero selects the default. The radius is in screen pixels, while the
    // shape search below works in image pixels: with a search zoom of 2, a radius of 8 becomes 8 /
    // 2 + 1 = 5.
    const double radius = radius_px != 0.0 ? radius_px : DrawingMixin::VERTEX_HIT_RADIUS_PX;
    // Only shapes near the pointer can hold a handle within the radius; in their own draw
    // order they rank among themselves as in the whole order. One pixel more allows for rounding.
    const std::vector<std::size_t> order = app._polygon_indices_near_in_draw_order(
        {image_x, image_y}, radius / vertex_search_zoom(app.zoom) + 1.0);
    const VertexSearchScope scope{app.polygons(), app.polygon_visibility(), app.group_meta(),
                                  order, app.selected_polygon_index()};
    // The radius goes in undivided, with the zoom beside it; only the choice of candidate shapes
    // uses the converted value.
    return nearest_editable_vertex(scope, {image_x, image_y}, app.zoom, radius);
}

void DetectionToolsMixin::apply_image_adjustments() {
    OstrealApp& app = self();
    if (app.cv_image_raw.empty()) return;
    // Always from the raw image, so slider moves never compound. The previous step's pixels
    // are written over only while the working and the displayed image are all that hold them
    // (a fresh 40-megapixel buffer costs as much in page faults as the arithmetic); the raw
    // image, a history entry, the adjustment window's copies or a worker's input keep theirs.
    cv::Mat working;
    // The expected reference count when nobody else holds the pixels: one for the working image,
    // one more if the displayed image shares its buffer. With both sharing, a count of 2 allows
    // reuse and a count of 3 means another holder exists, so `working` stays empty and the old
    // pixels are kept.
    const int holders = 1 + (app.image.u == app.cv_image.u ? 1 : 0);
    if (app.cv_image.u != nullptr && app.cv_image.u != app.cv_image_raw.u &&
        app.cv_image.u->refcount == holders) {
        // The move and the release leave `working` as the sole owner of the old buffer. Both
        // members are empty until they are set again below.
        working = std::move(app.cv_image);
        app.image.release();
    }
    ImageProcessingService::adjust_into(app.cv_image_raw, app.img_contrast.get(),
                                        app.img_brightness.get(), working);
    // Copying a cv::Mat copies the header only, so the working image shares the adjusted pixels
    // with the one handed on for display.
    app.cv_image = working;
    app.set_display_image(std::move(working));
    app.draw_overlay();
}

// --- automatic polygon detection -----------------------------------------------------

void DetectionToolsMixin::auto_detect_polygons() {
    OstrealApp& app = self();
    if (app.image.empty() || app.cv_image.empty()) {
        app.prompts().show_error("Error", "No image loaded. Load an image first.");
        return;
    }
    // Refused without a message, and before the question, so a read-only document never prompts
    // for consent.
    if (app.document_read_only()) return;
    if (!app.prompts().ask_yes_no(
            "Auto Detect Polygons",
            "This feature uses edge detection to automatically outline shapes.\n"
            "It works best for charts and diagrams with clear lines.\n"
            "It may not work well for colorful photos.\n\nProceed?")) {
        return;
    }
    app._ensure_controllers().dialogs.auto_detect();
}

// Gives the first free name and creates nothing. With the base name and "(2)" taken, the loop ends
// at "(3)".
std::string DetectionToolsMixin::_preview_group_name() {
    OstrealApp& app = self();
    std::string name = PREVIEW_GROUP_BASE;
    for (long long suffix = 2; group_exists(app, name); ++suffix) {
        name = std::string(PREVIEW_GROUP_BASE) + " (" + std::to_string(suffix) + ")";
    }
    return name;
}

void DetectionToolsMixin::_clear_preview_group(const std::string& preview_group) {
    OstrealApp& app = self();
    DocumentCommandService& commands = app._ensure_document_commands();
    // The indices are gathered in full and removed in one call, since removing shapes singly would
    // shift the later positions. The group goes after its shapes, so none is left naming a removed
    // group.
    commands.remove_shapes(shapes_in_group(app, preview_group));
    if (group_exists(app, preview_group)) commands.remove_group(preview_group);
    refresh_after_shape_change(app);
}

// Returns the number of shapes the command reports as added. An empty run returns 0 without any
// refresh.
std::size_t DetectionToolsMixin::_add_detection_preview(const std::string& preview_group,
                                                        std::vector<DetectedPolygon> detections,
                                                        long long color_start) {
    OstrealApp& app = self();
    if (detections.empty()) return 0;
    const std::vector<std::string>& colors = app.available_colors;
    const long long palette = static_cast<long long>(colors.size());
    std::vector<ShapeRecord> shapes;
    shapes.reserve(detections.size());
    for (std::size_t k = 0; k < detections.size(); ++k) {
        Json data = Json::object();
        data["points"] = int_ring(detections[k].points);
        // An empty palette leaves the colour unset, which also keeps the remainder below from
        // dividing by zero.
        if (palette > 0) {
            const long long position = static_cast<long long>(k) + color_start;
            // Wraps into the palette even for a negative start, because the C++ remainder keeps
            // the sign. With 5 colours and position -2: -2 % 5 is -2, plus 5 is 3, so colour 3 is
            // used.
            data["color"] = colors[static_cast<std::size_t>(((position % palette) + palette) % palette)];
        }
        // The numbering restarts at 0 on each call; these names are replaced when the preview is
        // kept.
        data["name"] = "Preview_" + std::to_string(k);
        data["group"] = preview_group;
        data["locked"] = false;
        data["class_id"] = -1;
        shapes.push_back(ShapeRecord{std::move(data), std::move(detections[k].pixels)});
    }
    // One command for the whole run: thousands of outlines are normalised once, not per shape.
    const std::size_t added = app._ensure_document_commands().add_shapes(std::move(shapes)).size();
    refresh_after_shape_change(app);
    return added;
}

std::size_t DetectionToolsMixin::_move_preview_to_permanent(const std::string& preview_group,
                                                            std::optional<long long> color_start) {
    OstrealApp& app = self();
    DocumentCommandService& commands = app._ensure_document_commands();
    const std::vector<ShapeIndex> indices = shapes_in_group(app, preview_group);
    // With nothing to keep, only the leftover group is dropped: no history entry, no unsaved mark,
    // and the counter and palette position stay.
    if (indices.empty()) {
        if (group_exists(app, preview_group)) commands.remove_group(preview_group);
        refresh_after_shape_change(app);
        return 0;
    }
    // The target group gets its metadata before any shape is assigned to it.
    if (!group_exists(app, AUTO_DETECTED_GROUP)) commands.update_group(AUTO_DETECTED_GROUP);
    // Names from the global pattern and the running counter, in index order.
    std::unordered_map<ShapeIndex, std::string> names;
    // The counter advances once per shape, before the update runs: starting at 7, three shapes use
    // 7, 8 and 9 and leave it at 10.
    for (ShapeIndex index : indices) {
        names[index] = app.apply_naming_pattern(app.naming_pattern.get(), app.polygon_counter);
        ++app.polygon_counter;
    }
    commands.update_shapes(indices, nullptr, [&](ShapeRecord& shape, ShapeIndex index) {
        shape.data["group"] = AUTO_DETECTED_GROUP;
        shape.data["name"] = names.at(index);
    });
    // Removed only now, when the listed shapes already name the permanent group.
    commands.remove_group(preview_group);
    const std::size_t moved = indices.size();
    // Continues the palette after the colours the preview used: a start of 4 with 3 shapes gives
    // 7. The value is not wrapped here, and without a start the position is left alone.
    if (color_start) app.color_index = *color_start + static_cast<long long>(moved);
    app.history.log_action("Kept " + std::to_string(moved) + " auto-detected polygons",
                           app.polygons());
    app.mark_unsaved();
    // The shapes only changed group and name: the occupancy stands unless it is missing.
    if (const auto size = app.image_size(); size && !app.used_mask.matches(*size)) {
        app.rebuild_used_mask();
    }
    app.update_polygon_listbox();
    app.compose_next_fills_in_background();
    app.draw_overlay();
    return moved;
}

// --- magic wand ------------------------------------------------------------------------

void DetectionToolsMixin::handle_magic_wand_click(const PointerEvent& event) {
    OstrealApp& app = self();
    if (app.image.empty() || app.cv_image.empty()) return;
    const cv::Point2d pixel = event.image_pixel();
    // The upper bounds are exclusive: in an image 100 wide, 99.9 passes and 100 does not. The
    // negated form also rejects NaN, for which every comparison is false.
    if (!(pixel.x >= 0 && pixel.x < app.cv_image.cols && pixel.y >= 0 &&
          pixel.y < app.cv_image.rows)) {
        return;
    }
    const cv::Size size = *app.image_size();
    cv::Mat mask;
    try {
        // The occupancy must have the image's size before it is passed along with the image.
        if (!app.used_mask.matches(size)) app.rebuild_used_mask();
        mask = ImageProcessingService::magic_wand_mask(
            app.cv_image, pixel, static_cast<double>(app.magic_wand_tolerance.get()),
            app.used_mask.mask());
    } catch (const std::exception& error) {
        std::cout << "Magic Wand Error: " << error.what() << std::endl;
        app._ensure_application_services().diagnostics.warning("Magic Wand Error: %s",
                                                                 error.what());
        return;
    }
    // Taken only after the mask succeeded, because this call can advance the palette position and
    // the name counter.
    const auto attributes = app._determine_new_polygon_attributes();
    MaskShapeProperties props;
    props.color = attributes.color;
    props.name = attributes.name;
    props.group = attributes.group;
    props.class_id = attributes.class_index;
    // Traced inside the region's bounds only: on a large image the region is usually small.
    const cv::Rect bounds = cv::boundingRect(mask);
    // `mask(bounds)` is a view whose origin is the corner of the bounds; the rectangle travels
    // with it so the traced points can be placed on the full image. One mask may yield several
    // shapes or none.
    const std::vector<ShapeIndex> added =
        app._create_polygons_from_mask(MaskPatch{mask(bounds), bounds}, props);
    if (added.empty()) return;
    // New shapes only add occupancy: their masks are or-ed in, as a rebuild would give.
    for (ShapeIndex index : added) {
        const std::optional<MaskPatch> patch =
            polygon_mask_patch(app.polygons()[static_cast<std::size_t>(index)].data, size);
        if (patch) app.used_mask.add(*patch);
    }
    app.history.log_action("Magic Wand add", app.polygons());
    app.mark_unsaved();
    try {
        app._apply_menu_access(MenuId::File, menu_labels::EXPORT_CSV);
    } catch (const std::exception&) {
        // The menu entry only mirrors the document; the shapes are stored either way.
    }
    app.update_polygon_listbox();
    // The outline shows at once; the fills of the whole image follow from a worker.
    app.compose_next_fills_in_background();
    app.draw_overlay();
}

// Draws on the canvas only and stores no shape. Unlike the click, it passes no occupancy mask, so
// the outline takes no account of existing shapes. Errors end it silently.
void DetectionToolsMixin::_draw_wand_preview(int x, int y) {
    OstrealApp& app = self();
    if (app.cv_image.empty() || !app.canvas) return;
    std::vector<cv::Point2d> outline;
    try {
        outline = ImageProcessingService::magic_wand_outline(
            app.cv_image, cv::Point2d(x, y), static_cast<double>(app.magic_wand_tolerance.get()));
    } catch (const std::exception&) {
        return;
    }
    if (outline.size() < 2) return;
    std::vector<CanvasPoint> points;
    points.reserve(outline.size());
    // Image pixels become canvas units: at zoom 1.5 the point (10, 20) is drawn at (15, 30).
    for (const cv::Point2d& p : outline) points.push_back({p.x * app.zoom, p.y * app.zoom});
    const std::string fill = app.wand_fill_color.get();
    const AreaStyle style{.outline = app.wand_outline_color.get(),
                          .width = 2,
                          .dash = {4, 4},
                          .fill = fill,
                          .stipple = fill.empty() ? Stipple::none : Stipple::gray25};
    app.canvas->create_polygon(points, style, {DETECTION_WAND_PREVIEW_TAG});
}

// --- eraser ----------------------------------------------------------------------------

std::optional<DetectionToolsMixin::EraserTarget> DetectionToolsMixin::_eraser_target(
    cv::Point2d pixel) {
    OstrealApp& app = self();
    // The same threshold serves as the vertex reach below; the candidate search uses at least
    // MASK_REACH_PX, so a small threshold still finds shapes under the pointer.
    const double reach = static_cast<double>(app.snap_threshold.get());
    for (std::size_t index :
         editable_shapes_top_down(app, pixel, std::max(reach, MASK_REACH_PX))) {
        const Json& data = app.polygons()[index].data;
        const Ring points = shape_points(data);
        // The test is a square, not a circle: with a reach of 10, an offset of (9, 9) matches
        // although it is about 12.7 away. The first stored vertex in reach wins, not the nearest.
        const auto vertex = std::find_if(points.begin(), points.end(), [&](cv::Point2d p) {
            return std::abs(p.x - pixel.x) <= reach && std::abs(p.y - pixel.y) <= reach;
        });
        if (vertex != points.end()) {
            return EraserTarget{index, static_cast<std::size_t>(vertex - points.begin())};
        }
        // Tried per shape after its vertices, so the inside of an upper shape wins over a vertex
        // of one below it. No vertex in the target means the whole shape.
        if (app._point_in_polygon(data, pixel)) return EraserTarget{index, std::nullopt};
    }
    return std::nullopt;
}

void DetectionToolsMixin::handle_eraser_click(const PointerEvent& event) {
    OstrealApp& app = self();
    if (app.image.empty() || !app.image_size()) return;
    const std::optional<EraserTarget> target = _eraser_target(event.image_pixel());
    if (!target) return;
    const std::size_t index = target->shape_index;
    const Json& data = app.polygons()[index].data;
    // Name and area are taken before the edit because `data` refers into the shape list that the
    // edit changes.
    const std::string name = shape_name(data);
    // The occupancy changes only where the shape was.
    const cv::Rect area = shape_area(data, *app.image_size());
    std::string description;
    app.mark_unsaved();
    // A vertex is removed only if at least three remain: four points become three, while a vertex
    // click on a triangle deletes the shape.
    if (target->vertex && shape_points_value(data).size() > 3) {
        ShapeRecord& shape = app.edit_polygon(index);
        // Converted before the point list is looked up, so the erase works on the list the polygon
        // keeps.
        convert_primitive_to_polygon(shape.data);
        Json& stored = shape.data["points"];
        stored.erase(stored.begin() + static_cast<std::ptrdiff_t>(*target->vertex));
        // The pixel list follows from the points, so it is refreshed after the erase and before
        // the history entry.
        app._refresh_polygon_pixels(shape);
        description = "Removed point from " + name;
    } else {
        app._remove_document_shapes({static_cast<ShapeIndex>(index)});
        description = target->vertex ? "Deleted " + name + " (points < 3)"
                                     : "Erased whole polygon: " + name;
    }
    app.history.log_action(description, app.polygons());
    app._rebuild_used_mask_within(area);
    app.update_polygon_listbox();
    app.draw_overlay();
}

}  // namespace quorrin
