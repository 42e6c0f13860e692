// Refinement of a rough closed guide shape into the boundary the image shows: a mask-initialised
// GrabCut on a crop around the guide (eroded interior certain foreground, the rest of the guide
// probable foreground, surroundings probable background, guide holes and the crop frame certain
// background), optional hint discs, then the one connected piece holding the seed, traced and
// simplified, with quality measures. Pure: the image and the guide are never changed.
#pragma once

#include <functional>

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

// Hints may widen the guide's crop to this many pixels (or to the guide's own crop when that is
// larger); a hint farther away, making the analysis span most of a large image, is refused.
inline constexpr long long SMART_BOUNDARY_MAX_CROP_PIXELS = 4'000'000;
// GrabCut's colour models start from k-means, which draws from OpenCV's per-thread generator:
// a fixed seed around the call keeps the result a function of the inputs.
inline constexpr unsigned SMART_BOUNDARY_RNG_SEED = 0x5B0A;

struct SmartBoundaryResult {
    Ring points;               // simplified outer ring, image pixels, not closed
    std::vector<Ring> holes;   // simplified holes of the retained piece, each >= 3 points
    cv::Mat mask;              // CV_8UC1 of the image size: 255 on the retained piece
    double confidence = 0.0;   // 0 to 1
    double area_pixels = 0.0;  // enclosed by the unsimplified outer ring, holes not subtracted
    double guide_overlap = 0.0;
    double color_separation = 0.0;
    double constraint_satisfaction = 1.0;
    long long foreground_hint_count = 0;
    long long background_hint_count = 0;
    std::string method = "grabcut";

    // Every field but the mask, as plain JSON values, for reports.
    Json to_mapping() const;
};

struct SmartBoundaryParameters {
    double iterations = 5;          // truncated to a whole number; 1 to 10
    double simplification = 0.002;  // fraction of a ring's perimeter; 0.0001 to 0.05
    // Lists of [x, y] image points (0 <= x < width, 0 <= y < height); null or empty: none.
    Json foreground_points = nullptr;
    Json background_points = nullptr;
};

// The sizes the engine derives from the upright box of the clipped whole-pixel guide and hint
// points (both end pixels counted): the crop grown by max(4, 15 % of the box's longer side) and
// clipped to the image, and, from m = max(3, shorter side), the odd erosion size of the seed and
// the radius of the hint discs. Whole pixels are rounded half to even.
struct SmartBoundaryLayout {
    cv::Rect crop;
    int margin = 0;
    int erosion_size = 0;
    int hint_radius = 0;
};
SmartBoundaryLayout smart_boundary_layout(cv::Rect box, cv::Size image_size);

// `image` is CV_8UC3 RGB; of `guide_shape` the type and `points` are read (as 32-bit reals) and
// its mask (polygon_mask, holes and analytic cutters cleared) is the guide; all but the result
// mask stays in the crop, GrabCut on a reduced copy of a large one. Throws ValueError with the
// user's sentence on every refusal, including a GrabCut failure (too little colour variation).
// GrabCut runs one iteration at a time; `checkpoint` is called before each, and what it throws
// (a superseded or closed analysis) ends the extraction there with its buffers freed.
SmartBoundaryResult extract_smart_boundary(const cv::Mat& image, const Json& guide_shape,
                                           const SmartBoundaryParameters& parameters = {},
                                           const std::function<void()>& checkpoint = {});

}  // namespace quorrin
