#include "annotation_core/geometry/image_processing_service.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/geometry/mask_pixels.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

// Seed checks shared by the wand and its preview, so both refuse the same clicks.
void check_seed(const cv::Mat& image, cv::Point2d seed) {
    if (!std::isfinite(seed.x) || !std::isfinite(seed.y)) {
        throw ValueError("Magic Wand seed must be a finite 2D point.");
    }
    if (!(seed.x >= 0.0 && seed.x < image.cols && seed.y >= 0.0 && seed.y < image.rows)) {
        throw ValueError("Magic Wand seed is outside the image.");
    }
}

int wand_tolerance(double tolerance) {
    if (!(tolerance > 0.0)) return 0;  // NaN and negatives
    return static_cast<int>(std::min(std::trunc(tolerance), 255.0));
}

// An 8-bit single-channel mask of `size`, or nothing when `mask` cannot be one.
bool as_mask_of_size(const cv::Mat& mask, cv::Size size, cv::Mat& out) {
    if (mask.dims != 2 || mask.channels() != 1 || mask.size() != size) return false;
    if (mask.depth() == CV_8U) {
        out = mask;
    } else {
        mask.convertTo(out, CV_8U);  // saturating: large values stay non-zero
    }
    return true;
}

// A float32 coordinate, as reading the points into a float32 table gives it: values beyond
// the float range become infinite and are refused with the non-finite ones.
bool to_float_coordinate(double value, float& out) {
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) return false;
    out = static_cast<float>(value);
    return true;
}

double edge_length(cv::Point2f from, cv::Point2f to) {
    const double dx = static_cast<double>(to.x) - from.x;
    const double dy = static_cast<double>(to.y) - from.y;
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

int odd_blur_kernel(double position) {
    const double whole = std::floor(position);
    return static_cast<int>(std::floor(whole / 2.0) * 2.0 + 1.0);
}

cv::Mat ImageProcessingService::adjust(const cv::Mat& image, double contrast, double brightness) {
    if (contrast == 1.0 && brightness == 0.0) return image.clone();
    cv::Mat adjusted;
    cv::convertScaleAbs(image, adjusted, contrast, brightness);
    return adjusted;
}

void ImageProcessingService::adjust_into(const cv::Mat& image, double contrast, double brightness,
                                         cv::Mat& result) {
    if (result.u != nullptr && result.u == image.u) result.release();
    if (contrast == 1.0 && brightness == 0.0) {
        image.copyTo(result);
    } else {
        cv::convertScaleAbs(image, result, contrast, brightness);
    }
}

cv::Mat ImageProcessingService::combine_masks(const std::vector<cv::Mat>& masks,
                                              cv::Size image_size) {
    cv::Mat combined = cv::Mat::zeros(image_size, CV_8UC1);
    for (const cv::Mat& given : masks) {
        cv::Mat mask;
        if (!as_mask_of_size(given, image_size, mask)) {
            throw ValueError("Occupancy masks must match the image dimensions.");
        }
        cv::bitwise_or(combined, mask, combined);
    }
    return combined;
}

cv::Mat ImageProcessingService::magic_wand_mask(const cv::Mat& image, cv::Point2d seed,
                                                double tolerance, const cv::Mat& excluded_mask) {
    check_seed(image, seed);
    // In range after check_seed, so the truncating casts are defined.
    const cv::Point pixel(static_cast<int>(seed.x), static_cast<int>(seed.y));
    const int t = wand_tolerance(tolerance);
    cv::Mat excluded;
    if (!excluded_mask.empty() && !as_mask_of_size(excluded_mask, image.size(), excluded)) {
        throw ValueError("Excluded mask must match the image dimensions.");
    }

    cv::Mat fill = cv::Mat::zeros(image.rows + 2, image.cols + 2, CV_8UC1);
    // A shallow header suffices: with FLOODFILL_MASK_ONLY the image is only read.
    cv::Mat source = image;
    const int flags = 4 | (255 << 8) | cv::FLOODFILL_MASK_ONLY | cv::FLOODFILL_FIXED_RANGE;
    cv::floodFill(source, fill, pixel, cv::Scalar(), nullptr, cv::Scalar(t, t, t),
                  cv::Scalar(t, t, t), flags);
    // The region is the fill mask without its border. Its rows are moved to the front of the
    // fill mask's own buffer (each row lands before where it is read from), so the result is
    // contiguous without a second image-size allocation. A header over a single row cannot
    // hold more than INT_MAX pixels; such images take a copy instead.
    const int width = image.cols;
    const int height = image.rows;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const bool in_place = fill.total() <= static_cast<std::size_t>(INT_MAX);
    cv::Mat region = in_place ? cv::Mat() : cv::Mat(height, width, CV_8UC1);
    for (int r = 0; r < height; ++r) {
        const std::uint8_t* in = fill.ptr<std::uint8_t>(r + 1) + 1;
        std::uint8_t* out = in_place ? fill.data + static_cast<std::size_t>(r) * width
                                     : region.ptr<std::uint8_t>(r);
        if (excluded.empty()) {
            std::memmove(out, in, static_cast<std::size_t>(width));
        } else {
            const std::uint8_t* off = excluded.ptr<std::uint8_t>(r);
            for (int c = 0; c < width; ++c) out[c] = off[c] ? 0 : in[c];
        }
    }
    if (!in_place) return region;
    return fill.reshape(1, 1).colRange(0, static_cast<int>(count)).reshape(1, height);
}

std::vector<cv::Point2d> ImageProcessingService::magic_wand_outline(const cv::Mat& image,
                                                                    cv::Point2d seed,
                                                                    double tolerance,
                                                                    int maximum_width) {
    // Checked at full size first: a click the wand refuses shows no preview, and the clamp
    // below cannot pull an outside seed into the image.
    check_seed(image, seed);
    const double scale =
        std::min(1.0, static_cast<double>(maximum_width) / std::max(1, image.cols));
    cv::Mat work = image;
    cv::Point2d work_seed = seed;
    const bool shrunk = scale < 1.0;
    if (shrunk) {
        const int width =
            std::max(1, static_cast<int>(round_half_even(image.cols * scale)));
        const int height =
            std::max(1, static_cast<int>(round_half_even(image.rows * scale)));
        cv::resize(image, work, cv::Size(width, height), 0, 0, cv::INTER_NEAREST);
        // Rounding the size down can leave the truncated seed one past the last column or
        // row; it is kept on the shrunk image so the preview does not vanish near an edge.
        work_seed.x = std::clamp(std::trunc(seed.x * scale), 0.0, width - 1.0);
        work_seed.y = std::clamp(std::trunc(seed.y * scale), 0.0, height - 1.0);
    }
    const cv::Mat region = magic_wand_mask(work, work_seed, tolerance);

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(region, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    const std::vector<cv::Point>* largest = nullptr;
    double largest_area = 0.0;
    for (const auto& contour : contours) {
        const double area = cv::contourArea(contour);
        if (largest == nullptr || area > largest_area) {
            largest = &contour;
            largest_area = area;
        }
    }
    std::vector<cv::Point2d> outline;
    if (largest == nullptr || largest_area < 10.0) return outline;
    std::vector<cv::Point> simplified;
    cv::approxPolyDP(*largest, simplified, 0.002 * cv::arcLength(*largest, true), true);
    outline.reserve(simplified.size());
    for (const cv::Point& p : simplified) {
        if (shrunk) {
            outline.emplace_back(p.x / scale, p.y / scale);
        } else {
            outline.emplace_back(p.x, p.y);
        }
    }
    return outline;
}

std::vector<DetectedPolygon> ImageProcessingService::detect_polygons(const cv::Mat& image,
                                                                     DetectionOptions options) {
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);
    // NaN and values below 1 give 1; the cap only keeps the cast defined.
    int kernel = 1;
    if (options.blur_kernel >= 1.0) {
        kernel = static_cast<int>(std::min(std::trunc(options.blur_kernel), 1073741823.0));
    }
    if (kernel % 2 == 0) ++kernel;
    // Each stage writes into a buffer an earlier stage no longer needs: at 40 megapixels every
    // fresh image-size buffer costs more to fault in than the stage costs to compute.
    cv::GaussianBlur(grey, grey, cv::Size(kernel, kernel), 0);
    cv::Mat strokes;
    cv::adaptiveThreshold(grey, strokes, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                          cv::THRESH_BINARY_INV, 11, 2);
    cv::Mat& edges = grey;
    cv::Canny(strokes, edges, std::trunc(options.canny_low), std::trunc(options.canny_high));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);

    // Outlines are independent: they are simplified and filled on several cores, then kept
    // in tracing order.
    std::vector<DetectedPolygon> candidates(contours.size());
    parallel_for(contours.size(), 8, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const auto& contour = contours[i];
            if (cv::contourArea(contour) < options.minimum_area) continue;
            DetectedPolygon& polygon = candidates[i];
            cv::approxPolyDP(contour, polygon.points,
                             options.epsilon_multiplier * cv::arcLength(contour, true), true);
            if (polygon.points.size() < 3) continue;
            polygon.pixels = filled_polygon_pixels(polygon.points, {}, image.size());
        }
    });
    std::vector<DetectedPolygon> detected;
    for (DetectedPolygon& polygon : candidates) {
        if (polygon.pixels) detected.push_back(std::move(polygon));
    }
    return detected;
}

PerspectivePlan ImageProcessingService::plan_perspective_warp(const std::vector<cv::Point2d>& points,
                                                             int minimum_size) {
    if (points.size() != 4) {
        throw ValueError("Perspective correction requires exactly four points.");
    }
    std::array<cv::Point2f, 4> corners;
    for (std::size_t i = 0; i < 4; ++i) {
        if (!to_float_coordinate(points[i].x, corners[i].x) ||
            !to_float_coordinate(points[i].y, corners[i].y)) {
            throw ValueError("Perspective correction requires four finite 2D points.");
        }
    }
    std::vector<cv::Point2f> hull;
    cv::convexHull(std::vector<cv::Point2f>(corners.begin(), corners.end()), hull);
    if (hull.size() != 4 || !(cv::contourArea(hull) > 1e-6)) {
        throw ValueError("Perspective correction points must form a convex quadrilateral.");
    }

    // Clockwise on screen (y down) by the angle around the mean, starting at the top-left.
    double cx = 0.0;
    double cy = 0.0;
    for (const cv::Point2f& p : corners) {
        cx += p.x;
        cy += p.y;
    }
    cx /= 4.0;
    cy /= 4.0;
    std::array<double, 4> angle;
    for (std::size_t i = 0; i < 4; ++i) angle[i] = std::atan2(corners[i].y - cy, corners[i].x - cx);
    std::array<std::size_t, 4> cycle;
    std::iota(cycle.begin(), cycle.end(), std::size_t{0});
    std::stable_sort(cycle.begin(), cycle.end(),
                     [&](std::size_t a, std::size_t b) { return angle[a] < angle[b]; });
    auto before = [&](std::size_t a, std::size_t b) {  // nearer the top-left corner
        const cv::Point2f& p = corners[a];
        const cv::Point2f& q = corners[b];
        const double ps = static_cast<double>(p.x) + p.y;
        const double qs = static_cast<double>(q.x) + q.y;
        if (ps != qs) return ps < qs;
        if (p.y != q.y) return p.y < q.y;
        return p.x < q.x;
    };
    std::size_t start = 0;
    for (std::size_t i = 1; i < 4; ++i) {
        if (before(cycle[i], cycle[start])) start = i;
    }
    const cv::Point2f top_left = corners[cycle[start]];
    const cv::Point2f next = corners[cycle[(start + 1) % 4]];
    const cv::Point2f opposite = corners[cycle[(start + 2) % 4]];
    const cv::Point2f previous = corners[cycle[(start + 3) % 4]];
    const bool next_is_right = next.x >= previous.x;
    const cv::Point2f top_right = next_is_right ? next : previous;
    const cv::Point2f bottom_left = next_is_right ? previous : next;
    const cv::Point2f bottom_right = opposite;

    const double width = std::max(std::trunc(edge_length(bottom_left, bottom_right)),
                                  std::trunc(edge_length(top_left, top_right)));
    const double height = std::max(std::trunc(edge_length(top_right, bottom_right)),
                                   std::trunc(edge_length(top_left, bottom_left)));
    if (width <= minimum_size || height <= minimum_size) {
        throw ValueError("The selected perspective area is too small.");
    }
    if (width > INT_MAX || height > INT_MAX) {
        throw ValueError("The selected perspective area is too large.");
    }
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);

    PerspectivePlan plan;
    plan.ordered_points = {top_left, top_right, bottom_right, bottom_left};
    plan.size = cv::Size(w, h);
    const std::array<cv::Point2f, 4> target = {
        cv::Point2f(0.0f, 0.0f), cv::Point2f(static_cast<float>(w - 1), 0.0f),
        cv::Point2f(static_cast<float>(w - 1), static_cast<float>(h - 1)),
        cv::Point2f(0.0f, static_cast<float>(h - 1))};
    plan.matrix = static_cast<cv::Matx33d>(
        cv::getPerspectiveTransform(plan.ordered_points.data(), target.data()));
    return plan;
}

cv::Mat ImageProcessingService::warp_perspective(const cv::Mat& image, const PerspectivePlan& plan) {
    cv::Mat flattened;
    cv::warpPerspective(image, flattened, cv::Mat(plan.matrix), plan.size);
    return flattened;
}

PerspectiveResult ImageProcessingService::perspective_warp(const cv::Mat& image,
                                                           const std::vector<cv::Point2d>& points,
                                                           int minimum_size) {
    const PerspectivePlan plan = plan_perspective_warp(points, minimum_size);
    return PerspectiveResult{warp_perspective(image, plan), plan.matrix, plan.ordered_points};
}

}  // namespace quorrin
