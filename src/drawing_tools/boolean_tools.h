// The Boolean merge, subtract and split tools, the selection click of the canvas and the
// shapes made from a mask. Results are computed on raster masks and come back as polygons
// with holes, except the exact subtraction of one circle or ellipse from another.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/mask_operation_service.h"
#include "annotation_core/json/json_types.h"
#include "app/app_facet.h"
#include "ports/pointer_event.h"

namespace quorrin {

// What shapes made from a mask take over from the shape that gives them.
struct MaskShapeProperties {
    Json color;  // the giver's stored value; null leaves the key out
    std::string name;
    std::string group = "Default";
    long long class_id = -1;
};

class BooleanToolsMixin : public AppFacet<BooleanToolsMixin> {
public:
    // The top-most shape under the event's image pixel that is visible, unlocked, in a visible
    // and unlocked group and closed (no angle or open curve), skipping `excluded_indices`.
    std::optional<ShapeIndex> _polygon_index_at_event(
        const PointerEvent& event, const std::vector<ShapeIndex>& excluded_indices = {});

    // The selection click of the select tool, the split tool and read-only documents: focuses
    // the top-most selectable shape under the pointer or clears the selection, then redraws.
    // On an editable document the select tool also makes the shape's class the active one.
    void handle_single_selection_click(const PointerEvent& event);
    // Merge tool press: toggles the shape under the pointer in the Boolean order.
    void handle_boolean_selection_click(const PointerEvent& event);
    // Subtract tool press: a point of a drawn cutter, else the base, else a cutter toggled,
    // else (no other shape hit) the cutters dropped and a drawn cutter started.
    void handle_subtract_click(const PointerEvent& event);

    // The primary shape the split (angles allowed, open curves not) or the drawn-cutter
    // subtraction (closed shapes only) may cut: one the user could select; none otherwise.
    std::optional<ShapeIndex> _split_primary();
    std::optional<ShapeIndex> _subtract_base_primary();

    // Merges the touching shapes of the Boolean order, group by group.
    void execute_merge_operation();
    // Subtracts the drawn cutter from the primary shape: true after a change, false when they
    // do not overlap, nothing for the other refusals.
    std::optional<bool> execute_subtract_operation();
    // Subtracts the Boolean order's cutters from its base.
    void execute_selected_polygon_subtract();
    // Splits the primary shape along the first two drawn points: true after a change, false
    // when the line is refused or leaves no region on one side, nothing without a primary
    // shape or two points.
    std::optional<bool> execute_split_operation();
    // The merge under the merge tool, the selected-cutter subtraction under the subtract tool.
    void execute_boolean_operation();

    // One appended, visible, unlocked shape per region of the 0/255 mask (regions from 10
    // pixels², outlines within 1 pixel), named N, N_1, N_2...; returns their indices. The
    // image-size form is what the magic wand and dataset import hand in; the patch form takes
    // a mask confined to `bounds`.
    std::vector<ShapeIndex> _create_polygons_from_mask(const cv::Mat& mask,
                                                       const MaskShapeProperties& props);
    std::vector<ShapeIndex> _create_polygons_from_mask(const MaskPatch& mask,
                                                       const MaskShapeProperties& props);

    // The occupancy after a change confined to `area` (the removed and added shapes lie
    // inside it): rebuilt there, or everywhere when the mask is not at the image's size.
    void _rebuild_used_mask_within(cv::Rect area);

protected:
    // Adds the regions (in image coordinates) as shapes.
    std::vector<ShapeIndex> _add_region_shapes(const std::vector<MaskRegion>& regions,
                                               const MaskShapeProperties& props);
    // After an operation: the layers tree, the canvas and the dirty flag.
    void _finish_boolean_change(cv::Rect area, const std::string& description);
};

}  // namespace quorrin
