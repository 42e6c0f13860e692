// The order in which shapes are drawn (group by group, bottom to top) and the occupancy of all
// closed shapes, which the drawing tools subtract from new shapes and add new shapes to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "annotation_core/document/document_records.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/shape_bounds_grid.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

// Shape indices in drawing order: group by group in `layer_order` (a list of group names,
// bottom first; entries that are not text or repeat an earlier one are skipped), then the
// groups the list lacks in the order the shapes first name them; within a group by increasing
// index. A shape without a group is in "Default". Every index appears exactly once. With
// `groups`, each shape's group name (as shape_group gives it) is put there, by index.
std::vector<std::size_t> draw_order_indices(const std::vector<ShapeRecord>& shapes,
                                            const Json& layer_order,
                                            std::vector<std::string>* groups = nullptr);

// A draw order with what it was worked out from: the layer order, and each shape's stamp and
// group by index. It holds while the layer order does and every shape keeps its group.
struct DrawOrder {
    std::vector<std::uint64_t> revisions;
    std::vector<std::string> layer_order;
    std::vector<std::string> groups;
    std::vector<std::size_t> order;
};

// The draw_order_indices of `shapes` under `layer_order`, with what it came from. Reads
// nothing else, so it runs on any thread.
DrawOrder make_draw_order(const std::vector<ShapeRecord>& shapes,
                          const std::vector<std::string>& layer_order);

// Whether `drawn` still gives the draw order of `shapes` under `layer_order`. Only the groups
// of shapes whose stamps changed are read, and their new stamps are kept in `drawn`.
bool draw_order_fits(DrawOrder& drawn, const std::vector<ShapeRecord>& shapes,
                     const std::vector<std::string>& layer_order);

// The CV_8UC1 occupancy mask of `image_size` (width, height): the bitwise or of the masks of
// every shape other than the open "bspline" and "three_point_curve" paths, so 255 inside closed
// shapes and an angle's anti-aliased stroke values where nothing else covers them; all zero
// without shapes. Computed inside each shape's clipped bounds, with the same pixels as or-ing
// the image-size masks. Throws ValueError for a negative size.
cv::Mat build_used_mask(const std::vector<ShapeRecord>& shapes, cv::Size image_size);

// The occupancy mask of a document on its image (see build_used_mask), or none before it is
// first built. Patches given to it are in image coordinates and must lie inside the mask.
class Occupancy {
public:
    Occupancy() = default;
    // All free at `image_size` (width, height). Throws ValueError for a negative size.
    explicit Occupancy(cv::Size image_size);
    // The occupancy of `shapes` at `image_size`, as rebuild() gives it.
    Occupancy(const std::vector<ShapeRecord>& shapes, cv::Size image_size);

    // Recomputes the mask from every closed shape (build_used_mask).
    void rebuild(const std::vector<ShapeRecord>& shapes, cv::Size image_size);
    // The same pixels as rebuild() inside `area` (an image rectangle, clipped to the mask),
    // the rest left as it is: enough after a change whose removed and added shapes all lie
    // inside `area`. Only the shapes whose bounds meet the area are rasterised; with `bounds`
    // (synced with `shapes`) only those it finds near the area are even looked at. Needs a mask.
    void rebuild_within(const std::vector<ShapeRecord>& shapes, cv::Rect area,
                        const ShapeBoundsGrid* bounds = nullptr);
    // After the shapes `before` became `shapes` on an image of the mask's size: recomputes only
    // where the shapes that went and came lie, or rebuilds the whole mask when more than a
    // quarter of them changed; the same pixels as rebuild() either way. Records are paired by
    // stamp, else by pixel list and equal data. A record of `before` marked in `handed_on`
    // gave its data to the record of `shapes` at its position and lies where that one does.
    // `bounds`, synced with `shapes`, as for rebuild_within. Needs a mask.
    void update(const std::vector<ShapeRecord>& before, const std::vector<ShapeRecord>& shapes,
                const std::vector<char>& handed_on = {}, const ShapeBoundsGrid* bounds = nullptr);
    // The same after a list of `former_size` records was edited in place into `shapes`:
    // `replaced` holds the records that stood at `positions` (ascending, in that order), those
    // at or past the end of `shapes` removed, and the records from `former_size` on were
    // added. Every other record is unchanged where it stands and is not looked at.
    void update_replaced(const std::vector<ShapeRecord>& shapes,
                         const std::vector<std::size_t>& positions,
                         const std::vector<ShapeRecord>& replaced, std::size_t former_size,
                         const ShapeBoundsGrid* bounds = nullptr);
    // Back to no mask, as before an image is loaded.
    void clear() { mask_.release(); }

    bool empty() const { return mask_.empty(); }
    // Whether a mask of exactly this size exists; when not, callers rebuild before using it.
    bool matches(cv::Size image_size) const {
        return !mask_.empty() && mask_.size() == image_size;
    }
    // CV_8UC1 of the image size (empty when there is none); read-only for callers.
    const cv::Mat& mask() const { return mask_; }

    // Patch update: ors a new shape's patch into the mask, giving the pixels a rebuild would
    // without rasterising the other shapes again. Throws ValueError when the patch's bounds
    // leave the mask.
    void add(const MaskPatch& patch);
    // Clip to the free area: the patch with every occupied pixel cleared. A patch with empty
    // bounds comes back as it is; one whose bounds leave the mask throws ValueError.
    MaskPatch free_part(MaskPatch patch) const;

private:
    cv::Mat mask_;
};

// What is left of a drawn outline once the occupied pixels are taken out of it.
struct FreeOutline {
    enum class Fit {
        covered,    // no free pixel is left
        untraced,   // free pixels, but no boundary could be traced round them
        too_small,  // the largest free piece simplifies to fewer than three points
        fitted,     // `points` and `pixels` hold the new shape
    };
    Fit fit = Fit::covered;
    Json points = Json::array();  // the simplified outline, [x, y] whole pixels, not closed
    MaskPatch pixels;             // the free pixels inside `points`
};

// Fits `outline` (image pixels, each coordinate cut to its whole part; a repeated first point
// is harmless) into the free area of `occupancy`, which must match `image_size`: rasterises
// it with its boundary, clears the occupied pixels, traces the outer boundaries of what is
// left, keeps the one of largest area (the first traced among equals), simplifies it by
// Douglas-Peucker with `tolerance` pixels as a closed curve, and rasterises and clips that.
FreeOutline fit_to_free_area(const Ring& outline, const Occupancy& occupancy,
                             cv::Size image_size, double tolerance = 1.0);

// Gives every shape its pixel list at `image_size` and returns their occupancy, from one
// rasterisation per shape (what a load does with the shapes it brings).
Occupancy rasterize_shapes(std::vector<ShapeRecord>& shapes, cv::Size image_size);

}  // namespace quorrin
