// Raster operations the tools run on the working image: brightness and contrast, the occupancy
// mask, the magic wand's region and preview outline, polygon detection and perspective
// flattening. Images are CV_8UC3 in RGB order, masks CV_8UC1 (0 / 255) of the image's size.
// Stateless; inputs are never changed and every result is a new array.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "annotation_core/document/document_records.h"

namespace quorrin {

// One detected outline: its integer [x, y] vertices and the (row, column) pixels inside it
// (filled outline, edges included) in row-major order.
struct DetectedPolygon {
    std::vector<cv::Point> points;
    PixelList pixels;
};

// How a quadrilateral is flattened: the matrix mapping the source corners onto a rectangle of
// `size`, and the source corners in the order top-left, top-right, bottom-right, bottom-left.
struct PerspectivePlan {
    cv::Matx33d matrix;
    std::array<cv::Point2f, 4> ordered_points;
    cv::Size size;
};

// A flattened quadrilateral: the new image, the matrix mapping the source corners onto it,
// and the source corners in the order top-left, top-right, bottom-right, bottom-left.
struct PerspectiveResult {
    cv::Mat image;
    cv::Matx33d matrix;
    std::array<cv::Point2f, 4> ordered_points;
};

// The odd Gaussian kernel a detection blur slider at `position` stands for: the whole part
// rounded to an odd number as floor(floor(position) / 2) * 2 + 1, so positions 2 to 3.99
// give 3 and 8 and above give 9 on a 1-9 slider.
int odd_blur_kernel(double position);

struct DetectionOptions {
    double canny_low = 50;           // hysteresis thresholds, truncated
    double canny_high = 150;
    double blur_kernel = 3;          // Gaussian kernel size, truncated, at least 1, made odd
    double minimum_area = 100.0;     // smaller contours are dropped, pixels²
    double epsilon_multiplier = 0.01;  // simplification tolerance per pixel of perimeter
};

class ImageProcessingService {
public:
    // Every channel value v becomes |contrast * v + brightness|, rounded and clamped to 0-255
    // (convertScaleAbs): a value pushed below zero comes back as its magnitude. Contrast 1 and
    // brightness 0 give an unchanged copy.
    static cv::Mat adjust(const cv::Mat& image, double contrast = 1.0, double brightness = 0.0);
    // The same into `result`, whose pixels are written over when it already has the image's
    // size and type and does not share the image's pixels (else it gets a new buffer). The
    // caller makes sure nothing else reads result's pixels.
    static void adjust_into(const cv::Mat& image, double contrast, double brightness,
                            cv::Mat& result);

    // The bitwise OR of the masks (converted to 8 bits) over an all-zero mask of image_size.
    // A mask of another size or with more than one channel raises ValueError "Occupancy
    // masks must match the image dimensions.".
    static cv::Mat combine_masks(const std::vector<cv::Mat>& masks, cv::Size image_size);

    // The 4-connected region around the seed (x, y in pixels, truncated) whose every channel
    // lies within the seed colour ± tolerance (truncated, clamped to 0-255), as a 0 / 255
    // mask of the image's size, less the non-zero pixels of excluded_mask when one is given.
    // Raises ValueError "Magic Wand seed must be a finite 2D point.", "Magic Wand seed is
    // outside the image." or "Excluded mask must match the image dimensions.".
    static cv::Mat magic_wand_mask(const cv::Mat& image, cv::Point2d seed, double tolerance,
                                   const cv::Mat& excluded_mask = cv::Mat());

    // The simplified outline, in image pixels, of the largest outer contour of the wand region
    // computed on a copy shrunk to at most maximum_width pixels wide; empty when that contour
    // is smaller than 10 pixels². Seed errors as magic_wand_mask.
    static std::vector<cv::Point2d> magic_wand_outline(const cv::Mat& image, cv::Point2d seed,
                                                       double tolerance, int maximum_width = 500);

    // Closed outlines of dark strokes on a light ground, in tracing order. OpenCV errors for
    // images that are not three-channel pass through.
    static std::vector<DetectedPolygon> detect_polygons(const cv::Mat& image,
                                                        DetectionOptions options = {});

    // The quadrilateral with the four given corners (any order) resampled into a rectangle as
    // wide as its longer horizontal edge and as tall as its longer vertical edge. Raises
    // ValueError "Perspective correction requires exactly four points.", "... requires four
    // finite 2D points.", "Perspective correction points must form a convex quadrilateral.",
    // "The selected perspective area is too small." (a side at most minimum_size) or "The
    // selected perspective area is too large." (a side beyond what an image can hold).
    static PerspectiveResult perspective_warp(const cv::Mat& image,
                                              const std::vector<cv::Point2d>& points,
                                              int minimum_size = 5);
    // perspective_warp in two steps: the checks and the mapping, which need no pixels and raise
    // the same errors, then the resampling of `image` (any type OpenCV warps) by a plan.
    static PerspectivePlan plan_perspective_warp(const std::vector<cv::Point2d>& points,
                                                 int minimum_size = 5);
    static cv::Mat warp_perspective(const cv::Mat& image, const PerspectivePlan& plan);
};

}  // namespace quorrin
