/*
 * Measures how well a circle, an axis-aligned ellipse and a rotated rectangle each match a closed
 * contour, and returns the best match as a replacement shape. The outline is resampled at equal
 * arc steps, and all three candidates are judged at those same samples, with errors divided by the
 * contour's larger extent so that they compare across sizes. The candidate with the lowest rms
 * plus penalty wins, and its geometry is written over a copy of the source shape. The returned
 * record keeps the raw errors and works out acceptance and confidence from them on demand.
 */
#include "annotation_core/assist/primitive_fitting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/geometry/geometry.h"

namespace quorrin {

namespace {

constexpr double TWO_PI = 6.283185307179586476925286766559;

// One fitted primitive: its normalised errors and the geometry its proposal takes.
struct FitCandidate {
    std::string type;
    // Added to the rms only while candidates are ranked; the errors handed back to the caller
    // leave it out.
    double penalty = 0.0;
    double rms = 0.0;
    double max_error = 0.0;
    cv::Point2d center;
    // Both components are equal for a circle; a rectangle leaves them at zero and uses the corners
    // instead.
    cv::Point2d radii;
    std::array<cv::Point2d, 4> corners{};
};

// Needs at least one error, because the mean divides by their count. Signed errors are fine, as
// they are squared or made absolute: errors 3 and -4 at scale 100 give an rms of sqrt(12.5) / 100
// = 0.035 and a maximum of 0.04.
void normalise_errors(FitCandidate& candidate, const std::vector<double>& errors, double scale) {
    double squares = 0.0, largest = 0.0;
    for (double error : errors) {
        squares += error * error;
        largest = std::max(largest, std::abs(error));
    }
    const double divisor = std::max(scale, 1e-9);
    candidate.rms = std::sqrt(squares / static_cast<double>(errors.size())) / divisor;
    candidate.max_error = largest / divisor;
}

// Starts at (cx + rx, cy) and stops one step short of a full turn, so the ring does not repeat its
// first point.
Json ellipse_samples(double cx, double cy, double rx, double ry) {
    Json points = Json::array();
    for (int i = 0; i < PRIMITIVE_SAMPLE_COUNT; ++i) {
        const double angle = TWO_PI * i / PRIMITIVE_SAMPLE_COUNT;
        points.push_back(Json::array({cx + rx * std::cos(angle), cy + ry * std::sin(angle)}));
    }
    return points;
}

// The source shape without the keys a new primitive replaces, and with the winner's
// geometry. The source points are not copied: they are replaced in their place.
Json build_proposal(const Json& shape, const FitCandidate& fit) {
    Json proposed = reserved_object(shape.is_object() ? shape.size() + 4 : 5);
    if (shape.is_object()) {
        for (const auto& [key, value] : shape.items()) {
            // These keys describe the old geometry; copied along, they would contradict the new
            // points, for instance a leftover radius on a rectangle.
            if (key == "center" || key == "radius" || key == "radii" || key == "angle_value" ||
                key == "control_points" || key == "bezier_control") {
                continue;
            }
            proposed[key] = key == "points" ? Json() : value;
        }
    }
    // Set after the copy loop, so that it overrides the type carried over from the source shape.
    proposed["shape_type"] = fit.type;
    if (fit.type == "rectangle") {
        Json points = Json::array();
        for (const cv::Point2d& corner : fit.corners) {
            points.push_back(Json::array({corner.x, corner.y}));
        }
        proposed["points"] = std::move(points);
        return proposed;
    }
    proposed["points"] = ellipse_samples(fit.center.x, fit.center.y, fit.radii.x, fit.radii.y);
    proposed["center"] = Json::array({fit.center.x, fit.center.y});
    if (fit.type == "circle") proposed["radius"] = fit.radii.x;
    proposed["radii"] = Json::array({fit.radii.x, fit.radii.y});
    return proposed;
}

// Depth in pixels of the deepest concavity: how far a sample lies inside the convex hull of all
// samples. The polygon test is positive inside and zero on the hull, so a convex outline gives
// about 0, while a sample on the floor of a 5 pixel notch gives up to 5.
double feature_depth(const std::vector<cv::Point2f>& samples) {
    if (samples.size() < 4) return 0.0;
    std::vector<cv::Point2f> hull;
    cv::convexHull(samples, hull);
    if (hull.size() < 3) return 0.0;
    double deepest = 0.0;
    for (const cv::Point2f& sample : samples) {
        deepest = std::max(deepest, cv::pointPolygonTest(hull, sample, true));
    }
    return deepest;
}

// Linear least squares on x² + y² = 2·cx·x + 2·cy·y + c, where c = r² - cx² - cy². Each source
// vertex is one equation, so densely traced stretches weigh more in the fit; the errors are then
// taken at the evenly spaced samples. The points (1,0), (0,1) and (-1,0) solve to centre (0,0) and
// c = 1, hence radius 1.
std::optional<FitCandidate> fit_circle(const Ring& source, const Ring& samples, double scale) {
    const int n = static_cast<int>(source.size());
    cv::Mat a(n, 3, CV_64F), b(n, 1, CV_64F), solution;
    for (int i = 0; i < n; ++i) {
        const double x = source[i].x, y = source[i].y;
        a.at<double>(i, 0) = 2.0 * x;
        a.at<double>(i, 1) = 2.0 * y;
        a.at<double>(i, 2) = 1.0;
        b.at<double>(i, 0) = x * x + y * y;
    }
    // SVD accepts more equations than unknowns, and still returns an answer when collinear points
    // leave the system short of rank.
    cv::solve(a, b, solution, cv::DECOMP_SVD);
    const double cx = solution.at<double>(0), cy = solution.at<double>(1);
    const double r2 = solution.at<double>(2) + cx * cx + cy * cy;
    // Written as a negated comparison so that NaN is refused too; the second test catches
    // infinity.
    if (!(r2 > 1e-9) || !std::isfinite(r2)) return std::nullopt;
    const double r = std::sqrt(r2);
    std::vector<double> errors;
    errors.reserve(samples.size());
    for (const cv::Point2d& p : samples) errors.push_back(std::hypot(p.x - cx, p.y - cy) - r);
    FitCandidate candidate{"circle", CIRCLE_PENALTY, 0, 0, {cx, cy}, {r, r}};
    normalise_errors(candidate, errors, scale);
    return candidate;
}

// Takes centre and radii from the bounding box of the vertices, not from a least-squares fit, so
// one stray vertex shifts the result. The axes stay parallel to the image, and a tilted ellipse
// shows up as larger errors.
std::optional<FitCandidate> fit_ellipse(const Ring& source, const Ring& samples, double scale) {
    double min_x = source[0].x, max_x = min_x, min_y = source[0].y, max_y = min_y;
    for (const cv::Point2d& p : source) {
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    const double cx = (min_x + max_x) / 2.0, cy = (min_y + max_y) / 2.0;
    const double rx = (max_x - min_x) / 2.0, ry = (max_y - min_y) / 2.0;
    if (std::min(rx, ry) <= 1e-9) return std::nullopt;
    const double smaller = std::min(rx, ry);
    std::vector<double> errors;
    errors.reserve(samples.size());
    for (const cv::Point2d& p : samples) {
        const double u = (p.x - cx) / rx, v = (p.y - cy) / ry;
        // Dividing by the radii maps the ellipse to the unit circle, and the smaller radius turns
        // the deviation back into approximate pixels. With radii 50 and 20, a sample 5 pixels
        // inside the end of the long axis has u = 0.9 and counts as 0.1 · 20 = 2.
        errors.push_back(std::abs(std::sqrt(u * u + v * v) - 1.0) * smaller);
    }
    FitCandidate candidate{"ellipse", ELLIPSE_PENALTY, 0, 0, {cx, cy}, {rx, ry}};
    normalise_errors(candidate, errors, scale);
    return candidate;
}

double segment_distance(cv::Point2d p, cv::Point2d start, cv::Point2d end) {
    const cv::Point2d d = end - start;
    const double length2 = d.dot(d);
    // A segment this short has no usable direction, and the projection below would divide by
    // almost zero.
    if (length2 <= 1e-18) return std::hypot(p.x - start.x, p.y - start.y);
    // Clamping keeps the nearest point on the segment; beyond an end, the distance is to that end
    // point.
    const double t = std::clamp((p - start).dot(d) / length2, 0.0, 1.0);
    const cv::Point2d q = start + t * d;
    return std::hypot(p.x - q.x, p.y - q.y);
}

std::optional<FitCandidate> fit_rectangle(const std::vector<cv::Point2f>& samples32,
                                       const Ring& samples, double scale) {
    const cv::RotatedRect box = cv::minAreaRect(samples32);
    // Samples on one straight line give a box without width, which is no rectangle.
    if (std::min(box.size.width, box.size.height) <= 1e-9) return std::nullopt;
    cv::Mat corners32;
    cv::boxPoints(box, corners32);
    std::array<cv::Point2d, 4> corners;
    for (int i = 0; i < 4; ++i) {
        corners[i] = {corners32.at<float>(i, 0), corners32.at<float>(i, 1)};
    }
    std::vector<double> errors;
    errors.reserve(samples.size());
    for (const cv::Point2d& p : samples) {
        double nearest = std::numeric_limits<double>::infinity();
        for (int i = 0; i < 4; ++i) {
            // The box corners come in order around the rectangle, so neighbouring indices span an
            // edge and the modulo closes the last one.
            nearest = std::min(nearest, segment_distance(p, corners[i], corners[(i + 1) % 4]));
        }
        errors.push_back(nearest);
    }
    FitCandidate candidate{"rectangle", RECTANGLE_PENALTY, 0, 0, {}, {}, corners};
    normalise_errors(candidate, errors, scale);
    return candidate;
}

}  // namespace

// A threshold of 0.005 gives 0.005, but 0.025 gives 0.01: a loose threshold never loosens the
// limit on concavities.
double PrimitiveFit::feature_limit() const {
    return std::min(threshold, MAX_STRUCTURAL_FEATURE_ERROR);
}

// All three limits must hold. At threshold 0.02 that is an rms up to 0.02, a maximum error up to
// 0.05 and a concavity up to 0.01.
bool PrimitiveFit::accepted() const {
    return normalized_rms <= threshold && normalized_max_error <= 2.5 * threshold &&
           normalized_feature_error <= feature_limit();
}

// The weaker of two margins. At threshold 0.02, an rms of 0.005 gives 0.75 and a concavity of
// 0.004 against the limit of 0.01 gives 0.6, so the result is 0.6. A fit exactly at a limit can be
// accepted with confidence 0.
double PrimitiveFit::confidence() const {
    // The feature limit is then no greater than zero either, so both divisions below depend on
    // this exit.
    if (threshold <= 0.0) return 0.0;
    const double value = std::min(1.0 - normalized_rms / threshold,
                                  1.0 - normalized_feature_error / feature_limit());
    return std::clamp(value, 0.0, 1.0);
}

Json PrimitiveFit::to_mapping() const {
    Json mapping = reserved_object(8);
    mapping["shape_type"] = shape_type;
    mapping["normalized_rms"] = normalized_rms;
    mapping["normalized_max_error"] = normalized_max_error;
    mapping["normalized_feature_error"] = normalized_feature_error;
    mapping["threshold"] = threshold;
    mapping["accepted"] = accepted();
    mapping["confidence"] = confidence();
    mapping["proposed_shape"] = proposed_shape;
    return mapping;
}

Ring resample_closed_ring(const Ring& ring, int count) {
    const std::size_t n = ring.size();
    if (n == 0 || count <= 0) return {};
    // cumulative[i] is the distance along the ring to vertex i; segment i runs from vertex i
    // to vertex i + 1, the last one closing the ring.
    std::vector<double> cumulative(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const cv::Point2d& a = ring[i];
        const cv::Point2d& b = ring[(i + 1) % n];
        cumulative[i + 1] = cumulative[i] + std::hypot(b.x - a.x, b.y - a.y);
    }
    const double total = cumulative[n];
    if (!(total > 1e-9)) return {};
    Ring samples;
    samples.reserve(static_cast<std::size_t>(count));
    std::size_t segment = 0;
    for (int k = 0; k < count; ++k) {
        // Stays below the total length, so the start is not sampled twice. A unit square with a
        // count of 8 steps by 0.5: k = 3 lies at 1.5, halfway along the second side.
        const double distance = k * total / count;
        while (segment + 1 < n && cumulative[segment + 1] <= distance) ++segment;
        const cv::Point2d& a = ring[segment];
        const cv::Point2d& b = ring[(segment + 1) % n];
        const double length = cumulative[segment + 1] - cumulative[segment];
        if (length <= 1e-12) {
            samples.push_back(a);
            continue;
        }
        const double t = (distance - cumulative[segment]) / length;
        samples.emplace_back(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
    }
    return samples;
}

PrimitiveFit fit_shape_to_primitive(const Json& shape, double threshold) {
    const std::string type = shape_type(shape);
    if (type_in(OPEN_SHAPE_TYPES, type) || type_in(MEASUREMENT_SHAPE_TYPES, type)) {
        throw ValueError("Only closed contours can be recognized as engineering primitives.");
    }
    // A malformed or non-finite coordinate makes the whole outline unreadable.
    const Ring source = shape_points(shape);
    if (source.size() < 3) {
        throw ValueError("At least three contour points are required for geometry recognition.");
    }
    // The finite test is needed because NaN would pass both range comparisons.
    if (!std::isfinite(threshold) || threshold < 0.001 || threshold > 0.25) {
        throw ValueError("Recognition threshold must be between 0.1% and 25%.");
    }
    const Ring samples = resample_closed_ring(source, PRIMITIVE_SAMPLE_COUNT);
    if (samples.empty()) throw ValueError("The selected contour is degenerate.");
    double min_x = samples[0].x, max_x = min_x, min_y = samples[0].y, max_y = min_y;
    for (const cv::Point2d& p : samples) {
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    // The larger side of the samples' bounding box is the unit of every error, which makes the
    // threshold a fraction of the part's size.
    const double scale = std::max(max_x - min_x, max_y - min_y);
    if (!(scale > 1e-9)) throw ValueError("The selected contour is degenerate.");

    std::vector<cv::Point2f> samples32;
    samples32.reserve(samples.size());
    for (const cv::Point2d& p : samples) {
        samples32.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    }
    // Depends on the contour alone, so it is the same whichever primitive wins. A 3 pixel notch in
    // a part 200 pixels across gives 0.015 and prevents acceptance at any threshold.
    const double feature = std::max(0.0, feature_depth(samples32)) / scale;

    std::optional<FitCandidate> best;
    // Taken by value because the elements of an initializer list are const and could not be moved
    // from.
    for (std::optional<FitCandidate> candidate :
         {fit_circle(source, samples, scale), fit_ellipse(source, samples, scale),
          fit_rectangle(samples32, samples, scale)}) {
        if (!candidate) continue;
        // The strict comparison lets the earlier candidate win a tie. A circle with rms 0.0102
        // stays ahead of an ellipse with 0.0100, which ranks at 0.0103 with its penalty.
        if (!best || candidate->rms + candidate->penalty < best->rms + best->penalty) {
            best = std::move(candidate);
        }
    }
    if (!best) throw ValueError("No supported primitive could be fitted to the selected contour.");
    return PrimitiveFit{best->type, best->rms, best->max_error, threshold,
                        build_proposal(shape, *best), feature};
}

}  // namespace quorrin
