/*
 * Refines a rough closed guide into an object's outline: GrabCut labels the pixels of a crop
 * around the guide, one connected piece is kept, and its edge is traced into a ring with holes and
 * scored. extract_smart_boundary runs the stages in a fixed order: checked_inputs, crop_masks,
 * segment, trace_piece, boundary_measure. CropMasks carries the guide mask, labels and seed
 * between them, all in crop coordinates, and trace_piece adds the crop's origin back to its
 * points. Input that cannot be used, and a segmentation that leaves no usable outline, end in a
 * ValueError.
 */
#include "annotation_core/assist/smart_boundary.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/assist/colour_space.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/geometry/geometry.h"

namespace quorrin {

namespace {

// GrabCut's cost grows with the pixels it labels (about ten seconds a megapixel at five
// passes): a crop larger than GRABCUT_PIXELS is segmented on a copy reduced to at most
// REDUCED_PIXELS, its labels scaled back to the crop, where the certain labels are restored
// and the outline is traced at full resolution.
constexpr long long GRABCUT_PIXELS = 4'000'000;
constexpr long long REDUCED_PIXELS = 1'000'000;

// Whole pixels throughout are rounded half to even.
int round_pixel(double value) { return static_cast<int>(std::nearbyint(value)); }

using PointsF = std::vector<cv::Point2f>;

// The guide's points as the n x 2 table of 32-bit reals the engine works on; an unreadable or
// ragged list reads as empty. A coordinate too large for 32 bits becomes infinite, so it is
// refused as degenerate, as any non-finite one is.
PointsF read_guide_points(const Json& value) {
    PointsF points;
    if (!value.is_array()) return points;
    points.reserve(value.size());
    for (const Json& row : value) {
        if (!row.is_array() || row.size() != 2 || !row[0].is_number() || !row[1].is_number()) {
            // One bad row discards the whole list, so the caller's test for at least three points
            // refuses the guide instead of working on part of it.
            return {};
        }
        points.emplace_back(static_cast<float>(row[0].get<double>()),
                            static_cast<float>(row[1].get<double>()));
    }
    return points;
}

// Lets one reader serve both hint lists while each refusal names the list it came from.
struct HintMessages {
    const char* unreadable;
    const char* not_finite;
    const char* outside;
};
constexpr HintMessages FOREGROUND_MESSAGES{
    "Foreground hints must be image-coordinate points.",
    "Foreground hints must be finite image-coordinate points.",
    "Foreground hints must be inside the image."};
constexpr HintMessages BACKGROUND_MESSAGES{
    "Background hints must be image-coordinate points.",
    "Background hints must be finite image-coordinate points.",
    "Background hints must be inside the image."};

// A list of equal-length lists of numbers is readable; it must then be pairs of finite values
// inside the image.
std::vector<cv::Point2d> read_hints(const Json& value, cv::Size size, const HintMessages& text) {
    std::vector<cv::Point2d> hints;
    // Null and an empty list both mean no hints, which is valid.
    if (value.is_null() || (value.is_array() && value.empty())) return hints;
    if (!value.is_array()) throw ValueError(text.unreadable);
    const bool flat = std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_number(); });
    if (flat) throw ValueError(text.not_finite);  // one row of numbers: not pairs
    // The first row sets the width the others must share. [[1, 2], [3]] is refused as unreadable,
    // while [[1, 2, 3], [4, 5, 6]] passes this loop and is refused after it for not being pairs. A
    // first row that is no list gives width 0 and fails on the loop's first test.
    const std::size_t width = value.front().is_array() ? value.front().size() : 0;
    for (const Json& row : value) {
        if (!row.is_array() || row.size() != width) throw ValueError(text.unreadable);
        for (const Json& v : row) {
            if (!v.is_number()) throw ValueError(text.unreadable);
        }
    }
    if (width != 2) throw ValueError(text.not_finite);
    // Values are checked in a second pass, so a malformed row anywhere is reported before an
    // out-of-range value in an earlier row.
    for (const Json& row : value) {
        const double x = row[0].get<double>();
        const double y = row[1].get<double>();
        if (!std::isfinite(x) || !std::isfinite(y)) throw ValueError(text.not_finite);
        // The upper limits are exclusive but fractions pass: on an image 100 wide, x = 99.9 is
        // accepted although it rounds to 100. boundary_measure clamps it when it looks the pixel
        // up.
        if (x < 0 || y < 0 || x >= size.width || y >= size.height) throw ValueError(text.outside);
        hints.emplace_back(x, y);
    }
    return hints;
}

// Restores the calling thread's generator however GrabCut ends.
class SeededRng {
public:
    // The state is saved by the initialiser before the body overwrites it. GrabCut's clustering
    // draws from this generator, so a fixed seed makes equal input give an equal outline.
    explicit SeededRng(unsigned seed) : saved_(cv::theRNG()) { cv::theRNG() = cv::RNG(seed); }
    ~SeededRng() { cv::theRNG() = saved_; }
    // A copy would write the saved state back a second time, at a moment of its own.
    SeededRng(const SeededRng&) = delete;
    SeededRng& operator=(const SeededRng&) = delete;

private:
    cv::RNG saved_;
};

// Widened before multiplying, so a large rectangle does not overflow 32 bits.
long long pixels(cv::Rect rect) { return static_cast<long long>(rect.width) * rect.height; }

cv::Mat square(int size) { return cv::getStructuringElement(cv::MORPH_RECT, cv::Size(size, size)); }

// Keeps the 8-connected component of `local` with the most pixels in `seed`, then the most
// pixels, then the higher label; an empty mask stays empty.
void keep_seeded_piece(cv::Mat& local, const cv::Mat& seed) {
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(local, labels, stats, centroids, 8, CV_32S);
    // Label 0 is the background, so a count of 1 means that no pixel is set.
    if (count <= 1) return;
    std::vector<long long> overlap(static_cast<std::size_t>(count), 0);
    for (int row = 0; row < local.rows; ++row) {
        const int* label_row = labels.ptr<int>(row);
        const uchar* seed_row = seed.ptr<uchar>(row);
        for (int col = 0; col < local.cols; ++col) {
            if (seed_row[col] != 0) ++overlap[static_cast<std::size_t>(label_row[col])];
        }
    }
    // Tuples compare from left to right, so seed overlap decides first. A piece with 40 seed
    // pixels and area 900 beats one with none and area 5000; area matters only when the overlaps
    // are equal, as when no piece meets the seed. The starting -1 values lose to any real piece.
    std::tuple<long long, int, int> best{-1, -1, -1};
    for (int label = 1; label < count; ++label) {
        best = std::max(best, std::tuple<long long, int, int>{
                                  overlap[static_cast<std::size_t>(label)],
                                  stats.at<int>(label, cv::CC_STAT_AREA), label});
    }
    // Rewrites `local` in place as 255 on the chosen label and 0 elsewhere.
    cv::compare(labels, std::get<2>(best), local, cv::CMP_EQ);
}

Ring simplified_ring(const std::vector<cv::Point>& contour, double simplification, cv::Point offset) {
    // The tolerance follows the perimeter but never drops below a quarter pixel. With a perimeter
    // of 400, a simplification of 0.002 gives 0.8 pixels, while 0.0005 would give 0.2 and is
    // raised to 0.25.
    const double tolerance = std::max(0.25, simplification * cv::arcLength(contour, true));
    std::vector<cv::Point> approx;
    cv::approxPolyDP(contour, approx, tolerance, true);
    Ring ring;
    ring.reserve(approx.size());
    for (const cv::Point& p : approx) ring.emplace_back(p.x + offset.x, p.y + offset.y);
    return ring;
}

// Rings are in image coordinates and simplified. The area is that of the outer contour before
// simplification, with holes not subtracted.
struct Trace {
    Ring points;
    std::vector<Ring> holes;
    double area = 0.0;
};

Trace trace_piece(const cv::Mat& local, double simplification, cv::Point offset) {
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    // This mode yields two levels, outer contours and their holes. Each hierarchy entry holds
    // next, previous, first child and parent, with -1 for none. Every edge pixel is kept, so the
    // simplification works from the full outline.
    cv::findContours(local, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
    if (contours.empty()) throw ValueError("No object boundary was found inside the selected guide.");
    int taken = -1;
    double taken_area = -1.0;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        // A contour with a parent is a hole and cannot be the object's outline.
        if (hierarchy[i][3] >= 0) continue;
        const double area = cv::contourArea(contours[i]);
        // Several outer contours are possible even though one piece was kept, because segment
        // erases the background hint discs afterwards and may cut that piece apart. The strict
        // comparison keeps the first of equal areas.
        if (area > taken_area) {
            taken_area = area;
            taken = static_cast<int>(i);
        }
    }
    // Contour area runs through pixel centres, so a solid 4 x 4 block measures 3 x 3 = 9 and just
    // passes, while a 3 x 3 block measures 4 and is refused.
    if (taken_area < 9.0) throw ValueError("The detected object boundary is too small.");
    Trace trace;
    trace.area = taken_area;
    trace.points = simplified_ring(contours[static_cast<std::size_t>(taken)], simplification, offset);
    if (trace.points.size() < 3) throw ValueError("The detected boundary is degenerate.");
    // Starts at the first child of the chosen contour and follows the sibling links, so holes of
    // other pieces are not collected.
    for (int child = hierarchy[static_cast<std::size_t>(taken)][2]; child >= 0;
         child = hierarchy[static_cast<std::size_t>(child)][0]) {
        const auto& hole = contours[static_cast<std::size_t>(child)];
        // A tiny hole, or one that simplifies to fewer than three points, is left out without
        // refusing the outline.
        if (cv::contourArea(hole) < 2.0) continue;
        Ring ring = simplified_ring(hole, simplification, offset);
        if (ring.size() >= 3) trace.holes.push_back(std::move(ring));
    }
    return trace;
}

// Lab distance between the piece and a ring about 6 pixels wide around it, on the crop grown by
// that width: the same pixels as the image-size computation.
double colour_separation(const cv::Mat& image, const cv::Mat& local, cv::Rect crop) {
    constexpr int GROWTH = 6;  // three passes of a 5 x 5 square
    // Each pass of the square reaches 2 pixels further, hence 6 for three. At an image border the
    // region is clipped, and the ring covers only the sides that exist.
    const cv::Rect region = cv::Rect(crop.x - GROWTH, crop.y - GROWTH, crop.width + 2 * GROWTH,
                                     crop.height + 2 * GROWTH) &
                            cv::Rect(0, 0, image.cols, image.rows);
    cv::Mat piece = cv::Mat::zeros(region.size(), CV_8UC1);
    local.copyTo(piece(cv::Rect(crop.tl() - region.tl(), crop.size())));
    cv::Mat ring;
    cv::dilate(piece, ring, square(5), cv::Point(-1, -1), 3);
    // Dilation includes the piece itself; clearing it leaves only the surrounding band.
    ring.setTo(0, piece);
    // A piece that fills the whole region has no surroundings to compare with and scores 0.
    if (cv::countNonZero(piece) == 0 || cv::countNonZero(ring) == 0) return 0.0;
    cv::Mat lab;
    rgb_to_lab(image(region), lab);
    const cv::Scalar inside = cv::mean(lab, piece);
    const cv::Scalar outside = cv::mean(lab, ring);
    const double distance = std::sqrt(std::pow(inside[0] - outside[0], 2) +
                                      std::pow(inside[1] - outside[1], 2) +
                                      std::pow(inside[2] - outside[2], 2));
    // A Lab distance of 80 or more counts as full separation; a distance of 40 gives 0.5.
    return std::min(1.0, distance / 80.0);
}

bool touches_frame(const cv::Mat& local) {
    const int last_row = local.rows - 1;
    const int last_col = local.cols - 1;
    return cv::countNonZero(local.row(0)) > 0 || cv::countNonZero(local.row(last_row)) > 0 ||
           cv::countNonZero(local.col(0)) > 0 || cv::countNonZero(local.col(last_col)) > 0;
}

cv::Point hint_centre(cv::Point2d hint, cv::Point origin) {
    return {round_pixel(hint.x - origin.x), round_pixel(hint.y - origin.y)};
}

}  // namespace

// Sizes follow the box. For one of 200 x 120 the margin is 0.15 * 200 = 30, the erosion 0.12 * 120
// = 14.4, rounded to 14 and raised to 15, and the hint radius 0.025 * 120 = 3. The lower limits
// keep small boxes workable.
SmartBoundaryLayout smart_boundary_layout(cv::Rect box, cv::Size image_size) {
    SmartBoundaryLayout layout;
    layout.margin = std::max(4, round_pixel(0.15 * std::max(box.width, box.height)));
    const int left = std::max(0, box.x - layout.margin);
    const int top = std::max(0, box.y - layout.margin);
    const int right = std::min(image_size.width, box.x + box.width + layout.margin);
    const int bottom = std::min(image_size.height, box.y + box.height + layout.margin);
    // A box lying wholly outside the image gives a zero size here instead of a negative one, and
    // crop_masks refuses it as too small.
    layout.crop = cv::Rect(left, top, std::max(0, right - left), std::max(0, bottom - top));
    const int m = std::max(3, std::min(box.width, box.height));
    layout.erosion_size = std::max(3, round_pixel(0.12 * m));
    // An odd size gives the square a centre pixel, so erosion takes the same width from every
    // side.
    if (layout.erosion_size % 2 == 0) ++layout.erosion_size;
    layout.hint_radius = std::max(2, round_pixel(0.025 * m));
    return layout;
}

// The mask is not part of the stored form, so a reader of it has the outline and holes but not the
// pixels.
Json SmartBoundaryResult::to_mapping() const {
    const auto ring_json = [](const Ring& ring) {
        Json out = Json::array();
        for (const cv::Point2d& p : ring) out.push_back(Json::array({p.x, p.y}));
        return out;
    };
    Json hole_list = Json::array();
    for (const Ring& hole : holes) hole_list.push_back(ring_json(hole));
    Json out = Json::object();
    out["points"] = ring_json(points);
    out["holes"] = std::move(hole_list);
    out["confidence"] = confidence;
    out["area_pixels"] = area_pixels;
    out["guide_overlap"] = guide_overlap;
    out["color_separation"] = color_separation;
    out["constraint_satisfaction"] = constraint_satisfaction;
    out["foreground_hint_count"] = foreground_hint_count;
    out["background_hint_count"] = background_hint_count;
    out["method"] = method;
    return out;
}

namespace {

// Steps 1 to 5: every input checked once, in the order of the refusals.
struct Inputs {
    PointsF guide;
    std::vector<cv::Point2d> foreground;
    std::vector<cv::Point2d> background;
    int iterations = 0;
    double simplification = 0.0;
};

// The order of the tests decides which refusal is reported when several inputs are wrong. All of
// them run before any mask is allocated.
Inputs checked_inputs(const cv::Mat& image, const Json& guide_shape, const SmartBoundaryParameters& parameters) {
    if (image.dims != 2 || image.type() != CV_8UC3) {
        throw ValueError("Smart Boundary requires an 8-bit RGB image.");
    }
    const std::string type = shape_type(guide_shape);
    if (type == "bspline" || type == "three_point_curve" || type == "angle") {
        throw ValueError("Smart Boundary requires a closed guide shape.");
    }
    Inputs in;
    in.guide = read_guide_points(shape_points_value(guide_shape));
    // An unreadable point list arrives here as an empty one, so it gets this message too.
    if (in.guide.size() < 3) throw ValueError("Draw and select a closed guide shape around the object first.");
    const bool finite = std::all_of(in.guide.begin(), in.guide.end(), [](const cv::Point2f& p) {
        return std::isfinite(p.x) && std::isfinite(p.y);
    });
    // Finiteness is tested first, so the area is not computed from infinite or NaN coordinates.
    if (!finite || std::abs(cv::contourArea(in.guide)) < 9.0) {
        throw ValueError("The selected guide shape is too small or degenerate.");
    }
    const cv::Size size = image.size();
    in.foreground = read_hints(parameters.foreground_points, size, FOREGROUND_MESSAGES);
    in.background = read_hints(parameters.background_points, size, BACKGROUND_MESSAGES);
    // Only a guide whose bounding box misses the image entirely is refused. One that is partly
    // outside passes and is clamped to the border in crop_masks.
    float max_x = in.guide[0].x, max_y = in.guide[0].y, min_x = max_x, min_y = max_y;
    for (const cv::Point2f& p : in.guide) {
        min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
    }
    if (max_x < 0 || max_y < 0 || min_x >= size.width || min_y >= size.height) {
        throw ValueError("The selected guide shape is outside the image.");
    }
    // The count arrives as a real number and is truncated: 5.9 runs 5 passes, while 0.9 becomes 0
    // and is refused. NaN and infinity also become 0, so the later cast to int stays in range.
    const double iterations = std::isfinite(parameters.iterations) ? std::trunc(parameters.iterations) : 0.0;
    if (iterations < 1 || iterations > 10) throw ValueError("GrabCut iterations must be between 1 and 10.");
    in.iterations = static_cast<int>(iterations);
    in.simplification = parameters.simplification;
    if (!std::isfinite(in.simplification) || in.simplification < 0.0001 || in.simplification > 0.05) {
        throw ValueError("Boundary simplification must be between 0.01% and 5%.");
    }
    return in;
}

// Steps 6 to 10, inside the crop: the guide masks, the seed and GrabCut's label mask.
struct CropMasks {
    cv::Rect crop;
    int hint_radius = 0;
    cv::Mat guide;                // the shape's own mask
    long long guide_total = 0;    // its pixels on the whole image
    cv::Mat explicit_background;  // inside the clipped outline, outside the shape's mask
    // Holds GrabCut's four label values. At full size segment lets GrabCut update it in place; on
    // the reduced path it keeps the initial labels, which are needed again afterwards.
    cv::Mat labels;
    // Chooses which piece survives in keep_seeded_piece; GrabCut itself does not see it.
    cv::Mat selection_seed;
};

CropMasks crop_masks(const Inputs& in, const Json& guide_shape, cv::Size size) {
    std::vector<cv::Point> clipped;
    clipped.reserve(in.guide.size());
    for (const cv::Point2f& p : in.guide) {
        // Points beyond the image move to its last pixel row or column, so a guide that overshoots
        // runs along the border.
        clipped.emplace_back(round_pixel(std::clamp<float>(p.x, 0.0F, static_cast<float>(size.width - 1))),
                             round_pixel(std::clamp<float>(p.y, 0.0F, static_cast<float>(size.height - 1))));
    }
    // The crop is built around hints as well as the guide, so every hint's pixel lies inside it
    // and boundary_measure can look it up in the crop-size mask.
    std::vector<cv::Point> extent = clipped;
    for (const auto* hints : {&in.foreground, &in.background}) {
        for (const cv::Point2d& h : *hints) extent.emplace_back(round_pixel(h.x), round_pixel(h.y));
    }
    // Because the box includes the hints, a distant hint enlarges the margin and can also raise
    // the erosion size and hint radius.
    const SmartBoundaryLayout layout = smart_boundary_layout(cv::boundingRect(extent), size);
    CropMasks masks;
    masks.crop = layout.crop;
    masks.hint_radius = layout.hint_radius;
    const cv::Rect crop = layout.crop;
    if (crop.width < 3 || crop.height < 3) throw ValueError("The selected guide area is too small.");
    // However large the guide, its own crop is analysed; hints may only widen it so far.
    const cv::Rect guide_crop = smart_boundary_layout(cv::boundingRect(clipped), size).crop;
    if (pixels(crop) > std::max(SMART_BOUNDARY_MAX_CROP_PIXELS, pixels(guide_crop))) {
        throw ValueError("The guide and hints cover too large an area; draw a tighter guide or place "
                         "hints nearer the object.");
    }
    const cv::Point origin = crop.tl();

    cv::Mat outer = cv::Mat::zeros(crop.size(), CV_8UC1);
    // From here `clipped` is in crop coordinates; the extent and the guide's own crop had to be
    // computed before this shift.
    for (cv::Point& p : clipped) p -= origin;
    cv::fillPoly(outer, std::vector<std::vector<cv::Point>>{clipped}, cv::Scalar(255));
    masks.guide = cv::Mat::zeros(crop.size(), CV_8UC1);
    if (const std::optional<MaskPatch> patch = polygon_mask_patch(guide_shape, size)) {
        // Counted on the whole patch before it is cut to the crop, so the overlap score measures
        // against the complete guide.
        masks.guide_total = cv::countNonZero(patch->mask);
        const cv::Rect shared = patch->bounds & crop;
        if (!shared.empty()) {
            // The patch and the crop each have their own origin, so the shared rectangle is
            // shifted once for the source and once for the target. Without a patch the guide mask
            // stays empty and its total 0.
            patch->mask(cv::Rect(shared.tl() - patch->bounds.tl(), shared.size()))
                .copyTo(masks.guide(cv::Rect(shared.tl() - origin, shared.size())));
        }
    }
    cv::bitwise_and(outer, ~masks.guide, masks.explicit_background);

    // Seed: the guide's eroded interior, or the whole guide when erosion leaves almost nothing.
    cv::Mat seed;
    cv::erode(masks.guide, seed, square(layout.erosion_size));
    // The clone matters: the hint discs are painted into the seed below, and sharing pixels with
    // masks.guide would alter the mask that the overlap score uses.
    if (cv::countNonZero(seed) < 9) seed = masks.guide.clone();

    cv::Mat& labels = masks.labels;
    // Later paint wins. Everything starts as probable background, the outline's inside becomes
    // probable foreground, then the seed is certain foreground and the excluded parts certain
    // background.
    labels = cv::Mat(crop.size(), CV_8UC1, cv::Scalar(cv::GC_PR_BGD));
    labels.setTo(cv::GC_PR_FGD, outer);
    labels.setTo(cv::GC_FGD, seed);
    labels.setTo(cv::GC_BGD, masks.explicit_background);
    // The one-pixel frame is certain background, which gives the background model samples even
    // when the guide fills the whole crop.
    labels.row(0).setTo(cv::GC_BGD);
    labels.row(labels.rows - 1).setTo(cv::GC_BGD);
    labels.col(0).setTo(cv::GC_BGD);
    labels.col(labels.cols - 1).setTo(cv::GC_BGD);

    const int radius = layout.hint_radius;
    // Copying a Mat header shares its pixels, so the discs drawn below change `seed` too. The
    // labels have already been taken from it and are painted separately.
    masks.selection_seed = seed;
    // Hints are painted after the frame, so a foreground hint at the crop's edge overrides it.
    // Background hints come last and win where two discs overlap.
    for (const cv::Point2d& h : in.foreground) {
        cv::circle(labels, hint_centre(h, origin), radius, cv::Scalar(cv::GC_FGD), cv::FILLED);
        cv::circle(masks.selection_seed, hint_centre(h, origin), radius, cv::Scalar(255), cv::FILLED);
    }
    for (const cv::Point2d& h : in.background) {
        cv::circle(labels, hint_centre(h, origin), radius, cv::Scalar(cv::GC_BGD), cv::FILLED);
        cv::circle(masks.selection_seed, hint_centre(h, origin), radius, cv::Scalar(0), cv::FILLED);
    }
    return masks;
}

// One iteration per call, the models carried from each to the next, gives the labels of one
// call with all iterations; between two the caller's checkpoint may stop the run.
void run_grabcut(const cv::Mat& crop_image, cv::Mat& labels, int iterations,
                 const std::function<void()>& checkpoint) {
    try {
        // Seeded once for the whole run and not per pass. If the checkpoint throws, the generator
        // is still restored on the way out.
        const SeededRng seeded(SMART_BOUNDARY_RNG_SEED);
        cv::Mat background_model, foreground_model;
        for (int i = 0; i < iterations; ++i) {
            if (checkpoint) checkpoint();
            // The first pass builds the colour models from the mask and later ones continue from
            // the labels and models left by the pass before. The empty rectangle is not used in
            // either mode.
            cv::grabCut(crop_image, labels, cv::Rect(), background_model, foreground_model, 1,
                        i == 0 ? cv::GC_INIT_WITH_MASK : cv::GC_EVAL);
        }
    } catch (const cv::Exception&) {
        throw ValueError("The image does not contain enough variation to refine this boundary.");
    }
}

// Foreground and probable foreground carry the low bit.
cv::Mat foreground_of(const cv::Mat& labels) {
    cv::Mat local;
    // The values are 0 and 1 for certain background and foreground, 2 and 3 for the probable ones,
    // so the low bit is set for 1 and 3 only. Multiplying by 255 then gives a normal mask.
    cv::bitwise_and(labels, cv::Scalar(1), local);
    local *= 255;
    return local;
}

// GrabCut on a copy of the crop reduced to at most REDUCED_PIXELS, its
// foreground scaled back to the crop (smoothly, so the outline is not a staircase of reduced
// pixels); the certain labels of the full-size mask (seed, hint discs, guide holes, the frame)
// then hold pixel for pixel, as they would without the reduction.
cv::Mat reduced_foreground(const cv::Mat& image, const CropMasks& masks, int iterations,
                           const std::function<void()>& checkpoint) {
    const cv::Rect crop = masks.crop;
    // The square root spreads the reduction over both sides. A crop of 4000 x 2000 has scale
    // 0.3536 and becomes 1414 x 707, or 999,698 pixels; truncating keeps it under the limit. The
    // minimum of 3 guards very thin crops.
    const double scale = std::sqrt(static_cast<double>(REDUCED_PIXELS) /
                                   static_cast<double>(pixels(crop)));
    const cv::Size reduced(std::max(3, static_cast<int>(crop.width * scale)),
                           std::max(3, static_cast<int>(crop.height * scale)));
    cv::Mat small_image, small_labels;
    cv::resize(image(crop), small_image, reduced, 0, 0, cv::INTER_AREA);
    // Labels must be picked, not averaged: the mean of certain background (0) and probable
    // background (2) would be 1, certain foreground.
    cv::resize(masks.labels, small_labels, reduced, 0, 0, cv::INTER_NEAREST);
    // Nearest sampling can skip the one-pixel frame, so it is drawn again at the reduced size.
    cv::rectangle(small_labels, cv::Rect(cv::Point(0, 0), reduced), cv::Scalar(cv::GC_BGD), 1);
    run_grabcut(small_image, small_labels, iterations, checkpoint);
    cv::Mat local;
    cv::resize(foreground_of(small_labels), local, crop.size(), 0, 0, cv::INTER_LINEAR);
    // Linear scaling leaves grey values along the edge; the threshold brings the mask back to 0
    // and 255.
    cv::threshold(local, local, 127, 255, cv::THRESH_BINARY);
    cv::Mat certain;
    // masks.labels still holds the initial labels here, since GrabCut worked on the small copy.
    cv::compare(masks.labels, cv::GC_FGD, certain, cv::CMP_EQ);
    local.setTo(255, certain);
    cv::compare(masks.labels, cv::GC_BGD, certain, cv::CMP_EQ);
    local.setTo(0, certain);
    return local;
}

// Steps 11 to 13: GrabCut, the closing and the one piece kept, as a crop-size 0/255 mask.
cv::Mat segment(const cv::Mat& image, CropMasks& masks, const Inputs& in,
                const std::function<void()>& checkpoint) {
    cv::Mat local;
    if (pixels(masks.crop) > GRABCUT_PIXELS) {
        local = reduced_foreground(image, masks, in.iterations, checkpoint);
    } else {
        run_grabcut(image(masks.crop).clone(), masks.labels, in.iterations, checkpoint);
        local = foreground_of(masks.labels);
    }
    // Closing fills one-pixel gaps but can also spread into narrow excluded parts of the guide, so
    // those are cleared right after it and before the connected pieces are measured.
    cv::morphologyEx(local, local, cv::MORPH_CLOSE, square(3));
    local.setTo(0, masks.explicit_background);
    keep_seeded_piece(local, masks.selection_seed);
    // Closing can grow back into a background disc, so the discs are erased once more from the
    // piece that was kept.
    for (const cv::Point2d& h : in.background) {
        cv::circle(local, hint_centre(h, masks.crop.tl()), masks.hint_radius, cv::Scalar(0), cv::FILLED);
    }
    local.setTo(0, masks.explicit_background);
    return local;
}

// Steps 17 and 18.
void boundary_measure(SmartBoundaryResult& result, const cv::Mat& image, const cv::Mat& local, const CropMasks& masks,
             const Inputs& in) {
    const long long piece_total = cv::countNonZero(local);
    cv::Mat both;
    cv::bitwise_and(local, masks.guide, both);
    const long long shared = cv::countNonZero(both);
    // The union is both counts less the shared pixels. With a piece of 900, a guide of 1000 and
    // 800 shared it is 1100, and the overlap is 800 / 1100 = 0.73.
    const long long either = piece_total + masks.guide_total - shared;
    result.guide_overlap = either > 0 ? static_cast<double>(shared) / static_cast<double>(either) : 0.0;
    result.color_separation = colour_separation(image, local, masks.crop);

    long long satisfied = 0;
    const auto set_at = [&](cv::Point2d h) {
        // A hint at 99.9 on an image 100 wide rounds to 100 and is brought back to column 99
        // before the crop's origin is subtracted.
        const int row = std::min(round_pixel(h.y), image.rows - 1);
        const int col = std::min(round_pixel(h.x), image.cols - 1);
        return local.at<uchar>(row - masks.crop.y, col - masks.crop.x) != 0;
    };
    // A foreground hint is met when its pixel is in the piece, a background hint when its pixel is
    // not.
    for (const cv::Point2d& h : in.foreground) satisfied += set_at(h) ? 1 : 0;
    for (const cv::Point2d& h : in.background) satisfied += set_at(h) ? 0 : 1;
    const auto hint_count = static_cast<long long>(in.foreground.size() + in.background.size());
    // Without hints the result reports 1.0, and the confidence below uses weights that leave this
    // term out.
    result.constraint_satisfaction =
        hint_count > 0 ? static_cast<double>(satisfied) / static_cast<double>(hint_count) : 1.0;
    result.foreground_hint_count = static_cast<long long>(in.foreground.size());
    result.background_hint_count = static_cast<long long>(in.background.size());

    // Both sets of weights sum to 1. With overlap 0.8, separation 0.5 and all hints met the sum is
    // 0.36 + 0.175 + 0.2 = 0.735; without hints it is 0.44 + 0.225 = 0.665.
    double confidence = hint_count > 0
                            ? 0.45 * result.guide_overlap + 0.35 * result.color_separation +
                                  0.2 * result.constraint_satisfaction
                            : 0.55 * result.guide_overlap + 0.45 * result.color_separation;
    // A piece that reaches the crop's edge may continue beyond it, so its score is cut: 0.735
    // becomes about 0.48.
    if (touches_frame(local)) confidence *= 0.65;
    result.confidence = std::clamp(confidence, 0.0, 1.0);
}

}  // namespace

SmartBoundaryResult extract_smart_boundary(const cv::Mat& image, const Json& guide_shape,
                                           const SmartBoundaryParameters& parameters,
                                           const std::function<void()>& checkpoint) {
    const Inputs in = checked_inputs(image, guide_shape, parameters);
    CropMasks masks = crop_masks(in, guide_shape, image.size());
    const cv::Mat local = segment(image, masks, in, checkpoint);
    // Tracing comes before the image-size mask is allocated and the scores are computed, so a
    // piece that is missing or too small is refused first.
    Trace trace = trace_piece(local, in.simplification, masks.crop.tl());
    SmartBoundaryResult result;
    result.points = std::move(trace.points);
    result.holes = std::move(trace.holes);
    result.area_pixels = trace.area;
    // Only the result leaves the crop: the one image-size buffer of the analysis.
    result.mask = cv::Mat::zeros(image.size(), CV_8UC1);
    // The sub-rectangle is a view of result.mask with the size and type of `local`, so the copy
    // writes into the mask itself instead of allocating a new buffer.
    local.copyTo(result.mask(masks.crop));
    boundary_measure(result, image, local, masks, in);
    return result;
}

}  // namespace quorrin
