/*
 * Turns a mask into shape records by splitting it into regions and storing each one's outline,
 * holes and pixel list with the properties they all share.
 */
#include "drawing_tools/mask_shape_records.h"

#include <string>
#include <utility>

namespace quorrin {

std::vector<ShapeRecord> region_shape_records(const std::vector<MaskRegion>& regions,
                                              const MaskShapeProperties& props) {
    std::vector<ShapeRecord> records;
    records.reserve(regions.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const MaskRegion& region = regions[i];
        Json data = Json::object();
        data["points"] = int_ring(region.points);
        Json holes = Json::array();
        for (const std::vector<cv::Point>& hole : region.holes) holes.push_back(int_ring(hole));
        data["holes"] = std::move(holes);
        // A null color leaves the key out of the record instead of storing a null.
        if (!props.color.is_null()) data["color"] = props.color;
        data["group"] = props.group;
        // The first region keeps the plain name and later ones add their index: three regions
        // named "wall" become "wall", "wall_1" and "wall_2".
        data["name"] = i == 0 ? props.name : props.name + "_" + std::to_string(i);
        data["class_id"] = props.class_id;
        data["locked"] = false;
        records.push_back(ShapeRecord{std::move(data), region.pixels});
    }
    return records;
}

std::vector<ShapeRecord> mask_shape_records(const MaskPatch& mask, const MaskShapeProperties& props) {
    if (mask.mask.empty()) return {};
    // The mask is a patch, so the top-left corner of its bounds goes along as the origin for the
    // regions' coordinates.
    return region_shape_records(
        GeometryOperationService::mask_regions(
            mask.mask, RegionOptions{.minimum_area = 10.0, .epsilon = 1.0, .origin = mask.bounds.tl()}),
        props);
}

}  // namespace quorrin
