// Boolean and split operations of the drawing tools on raster masks: overlap, subtraction of
// cutters, grouping of touching shapes, splitting along a line, and tracing a mask back into
// outlines with holes. Stateless; nothing is changed in place.
#pragma once

#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "annotation_core/document/document_records.h"

namespace quorrin {

// One outer region of a mask: the simplified outer ring, its simplified holes (integer
// [x, y] vertices) and the (row, column) pixels of the simplified region in row-major order.
struct MaskRegion {
    std::vector<cv::Point> points;
    std::vector<std::vector<cv::Point>> holes;
    PixelList pixels;
};

// A group of touching shapes: their indices in joining order and the union of their masks.
struct MaskGroup {
    std::vector<long long> indices;
    cv::Mat mask;
};

struct SubtractOptions {
    // Keep each cutter's one-pixel boundary ring in the base, so the two touch afterwards.
    bool preserve_cutter_boundary = false;
};

struct RegionOptions {
    double minimum_area = 10.0;  // outer contours of a smaller area are dropped, pixels²
    double epsilon = 1.0;        // Douglas-Peucker tolerance, pixels
    // The image pixel of the mask's pixel (0, 0), for a mask cut from the image: outlines,
    // holes and pixels come in image coordinates.
    cv::Point origin{};
};

// Masks are single-channel images (any depth, converted to 8 bits with saturation), 0 outside
// and non-zero inside. A mask with more channels or not two-dimensional raises ValueError
// "Geometry masks must be two-dimensional."; masks that must pair up but differ in size raise
// ValueError "Geometry masks must have the same dimensions.".
class GeometryOperationService {
public:
    // Whether the two masks share at least one non-zero pixel.
    static bool overlap(const cv::Mat& first, const cv::Mat& second);

    // A new mask: the base with each cutter subtracted in turn (saturating at 0). With
    // preserve_cutter_boundary a cutter is first eroded by a 3 x 3 cross, unless that
    // leaves nothing (a cutter at most two pixels thick is then removed whole).
    static cv::Mat subtract(const cv::Mat& base, const std::vector<cv::Mat>& cutters,
                            SubtractOptions options = {});

    // Groups of (index, mask) pairs whose masks touch by an edge or a corner, transitively.
    // Groups come in the order of their first member; each lists its indices in joining
    // order and holds the union of its members' masks.
    static std::vector<MaskGroup> adjacent_groups(
        const std::vector<std::pair<long long, cv::Mat>>& indexed_masks);

    // One ascending pass of joining: the first pair seeds the union, and each later pair in
    // the given order joins when its mask shares a pixel with the union so far dilated by a
    // 3 x 3 square, widening the union at once. The pass is not repeated, so a mask that
    // touches only masks after it stays out. The joined indices in order and their union; an
    // empty input gives an empty group.
    static MaskGroup adjacent_in_one_pass(
        const std::vector<std::pair<long long, cv::Mat>>& indexed_masks);

    // The source split by the infinite line through two points (x, y in pixels): the first
    // part is the side right of the direction first -> second as seen with y down, pixels on
    // the line included; the second part the rest. Raises ValueError "Split line endpoints
    // must be finite 2D points." (non-finite or |v| >= 2^30) or "Split line endpoints must be
    // different.".
    static std::pair<cv::Mat, cv::Mat> split_by_line(const cv::Mat& source,
                                                     cv::Point2d first_point,
                                                     cv::Point2d second_point);

    // Outer regions of the mask in tracing order, each with its holes; an island inside a
    // hole is a region of its own. Regions below minimum_area and rings simplified to fewer
    // than three vertices are dropped.
    static std::vector<MaskRegion> mask_regions(const cv::Mat& mask, RegionOptions options = {});

private:
    // The mask as an 8-bit single-channel array (a shared header when it already is one).
    static cv::Mat _mask(const cv::Mat& mask);
};

}  // namespace quorrin
