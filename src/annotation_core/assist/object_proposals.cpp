/*
 * Finds separate objects in an RGB image and returns them as scored outlines in full-image pixels.
 * discover_object_proposals checks its options, shrinks a wide image and builds two binary masks,
 * one from colour distance to the border and one from edges. CandidateSearch::trace turns the
 * outlines of each mask into candidates and appends those that pass its tests to one shared list.
 * That list is sorted, thinned of duplicates and scaled back. Between the resize and the final
 * loop, lengths and areas are in working pixels.
 */
#include "annotation_core/assist/object_proposals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <cstdint>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "annotation_core/assist/colour_space.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {
namespace {

constexpr double MAXIMUM_CANDIDATE_SHARE = 0.85;  // of the working area
// A candidate is dropped once this share of its own pixels lies under the excluded mask.
constexpr double EXCLUDED_SHARE_LIMIT = 0.35;
constexpr double MINIMUM_SCORE = 0.2;
// From this overlap on, two candidates count as the same object and only the better ranked one
// stays.
constexpr double DUPLICATE_IOU = 0.65;
// Taken of the shorter side: a 1000 x 600 working image gets bands 15 pixels wide.
constexpr double BORDER_BAND_SHARE = 0.025;
constexpr double BORDER_PENALTY = 0.55;
// The ring round a candidate: a 5 x 5 dilation twice reaches 4 pixels out, so per-candidate
// work inside the outline's rectangle grown by this margin sees every pixel it would see at
// full size.
constexpr int RING_MARGIN = 4;

void check_range(double value, double low, double high, const char* message) {
    // Written so that NaN fails as well.
    if (!(value >= low && value <= high)) throw ValueError(message);
}

// The contour, bounds and window are in working-image coordinates, while the mask starts at the
// window's corner: mask pixel (r, c) is working pixel (window.y + r, window.x + c). Code that
// combines two masks, or a mask with the image, has to shift between the two.
struct ProposalCandidate {
    double score = 0.0;
    double area = 0.0;
    std::vector<cv::Point> contour;
    cv::Rect bounds;  // the outline's upright rectangle, working pixels
    cv::Rect window;  // bounds grown by RING_MARGIN, clipped to the working image
    cv::Mat mask;     // CV_8UC1 of window's size: the filled outline
    // Counts filled pixels, whereas `area` is the polygon through the border pixels' centres and
    // so comes out smaller: a filled 10 x 10 square has 100 pixels but an area of 81.
    int pixel_count = 0;
    // Not owned; the text handed to trace must outlive the candidate.
    const char* method = "";
};

// Per-channel median of the pixels in the four border bands (corners pooled twice), as the
// median of the pooled values: for an even count the mean of the two middle ones.
std::array<float, 3> border_median(const cv::Mat& lab, int band) {
    // The channels are 8-bit, so 256 counters each hold the full distribution and no pixel values
    // need to be stored or sorted.
    std::array<std::array<std::int64_t, 256>, 3> histogram{};
    auto pool = [&](const cv::Rect& area) {
        for (int r = area.y; r < area.y + area.height; ++r) {
            const cv::Vec3b* row = lab.ptr<cv::Vec3b>(r);
            for (int c = area.x; c < area.x + area.width; ++c) {
                for (int k = 0; k < 3; ++k) ++histogram[k][row[c][k]];
            }
        }
    };
    const int width = lab.cols;
    const int height = lab.rows;
    pool({0, 0, width, band});
    pool({0, height - band, width, band});
    pool({0, 0, band, height});
    pool({width - band, 0, band, height});
    // Has to equal the number of pixels pooled above, corners counted twice: 100 x 80 with a band
    // of 2 gives 400 + 320 = 720.
    const std::int64_t count = 2LL * band * width + 2LL * band * height;

    // Gives the value at zero-based position n of the sorted pixels, the first one whose running
    // count exceeds n. With three pixels of 10 and two of 20, n = 2 gives 10 and n = 3 gives 20.
    auto nth = [](const std::array<std::int64_t, 256>& counts, std::int64_t n) {
        std::int64_t seen = 0;
        for (int v = 0; v < 256; ++v) {
            seen += counts[v];
            if (seen > n) return v;
        }
        return 255;
    };
    std::array<float, 3> median{};
    for (int k = 0; k < 3; ++k) {
        if (count % 2 == 1) {
            median[k] = static_cast<float>(nth(histogram[k], count / 2));
        } else {
            median[k] = static_cast<float>(
                (nth(histogram[k], count / 2 - 1) + nth(histogram[k], count / 2)) / 2.0);
        }
    }
    return median;
}

// Twice the Lab distance from the background, clipped to 0..255 and truncated. Single
// precision, as the Lab image is held in 32-bit reals: the squared sum of these differences
// is exact, so only the square root rounds.
cv::Mat contrast_image(const cv::Mat& lab, const std::array<float, 3>& background) {
    cv::Mat contrast(lab.size(), CV_8UC1);
    for (int r = 0; r < lab.rows; ++r) {
        const cv::Vec3b* in = lab.ptr<cv::Vec3b>(r);
        std::uint8_t* out = contrast.ptr<std::uint8_t>(r);
        for (int c = 0; c < lab.cols; ++c) {
            const float d0 = static_cast<float>(in[c][0]) - background[0];
            const float d1 = static_cast<float>(in[c][1]) - background[1];
            const float d2 = static_cast<float>(in[c][2]) - background[2];
            float sum = d0 * d0 + d1 * d1;
            sum += d2 * d2;
            // Differences of 3, 4 and 12 have a distance of 13 and are stored as 26; distances
            // from 127.5 up all end at 255.
            const float value = std::sqrt(sum) * 2.0f;
            // The limit comes before the cast, because converting a float beyond the range of the
            // integer type is undefined.
            out[c] = static_cast<std::uint8_t>(std::min(value, 255.0f));
        }
    }
    return contrast;
}

// 0.6 x colour separation from the surrounding ring + 0.25 x solidity + 0.15 when clear of
// the border; a candidate on the border is worth 0.55 of that.
double candidate_score(const ProposalCandidate& candidate, const cv::Mat& lab, bool touches_border) {
    std::vector<cv::Point> hull;
    cv::convexHull(candidate.contour, hull);
    // The floor of 1 keeps the division below defined for a hull without area.
    const double hull_area = std::max(1.0, cv::contourArea(hull));
    // A convex outline comes close to 1 and a notched one lower: an area of 300 in a hull of 400
    // gives 0.75.
    const double solidity = std::min(1.0, candidate.area / hull_area);

    static const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, {5, 5});
    cv::Mat grown;
    // Written to a separate image so that the original mask is still there to tell the object from
    // its ring.
    cv::dilate(candidate.mask, grown, kernel, {-1, -1}, 2);
    std::array<std::int64_t, 3> inside{};
    std::array<std::int64_t, 3> ring{};
    std::int64_t inside_count = 0;
    std::int64_t ring_count = 0;
    const cv::Mat window = lab(candidate.window);
    for (int r = 0; r < window.rows; ++r) {
        const cv::Vec3b* colour = window.ptr<cv::Vec3b>(r);
        const std::uint8_t* in_mask = candidate.mask.ptr<std::uint8_t>(r);
        const std::uint8_t* in_grown = grown.ptr<std::uint8_t>(r);
        for (int c = 0; c < window.cols; ++c) {
            // The object's mask is tested first because the grown mask contains it too; only the
            // pixels added by the dilation reach the ring sums.
            if (in_mask[c]) {
                ++inside_count;
                for (int k = 0; k < 3; ++k) inside[k] += colour[c][k];
            } else if (in_grown[c]) {
                ++ring_count;
                for (int k = 0; k < 3; ++k) ring[k] += colour[c][k];
            }
        }
    }
    double separation = 0.0;
    // A candidate that fills its whole window leaves no ring, and its separation stays 0 instead
    // of dividing by zero.
    if (inside_count > 0 && ring_count > 0) {
        double squared = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double difference = static_cast<double>(inside[k]) / inside_count -
                                      static_cast<double>(ring[k]) / ring_count;
            squared += difference * difference;
        }
        // A Lab distance of 40 between the two mean colours gives 0.5; 80 or more gives 1.
        separation = std::min(1.0, std::sqrt(squared) / 80.0);
    }
    // A separation of 0.5 and a solidity of 0.8 give 0.3 + 0.2 + 0.15 = 0.65 away from the border.
    // On the border the same values give 0.5 x 0.55 = 0.275, and no border candidate can exceed
    // 0.85 x 0.55 = 0.4675.
    double score = 0.6 * separation + 0.25 * solidity + 0.15 * (touches_border ? 0.0 : 1.0);
    if (touches_border) score *= BORDER_PENALTY;
    return std::clamp(score, 0.0, 1.0);
}

double intersection_over_union(const ProposalCandidate& a, const ProposalCandidate& b) {
    const cv::Rect common = a.window & b.window;
    int both = 0;
    if (!common.empty()) {
        cv::Mat overlap;
        // The common rectangle is shifted into each mask's own coordinates: with a window at (10,
        // 10) and a common corner at (14, 12), the cut starts at (4, 2).
        cv::bitwise_and(a.mask(common - a.window.tl()), b.mask(common - b.window.tl()), overlap);
        both = cv::countNonZero(overlap);
    }
    // The union follows from the counts alone: 100 and 80 pixels with 60 shared give 120, an
    // overlap of 0.5.
    const int either = a.pixel_count + b.pixel_count - both;
    return either > 0 ? static_cast<double>(both) / either : 0.0;
}

// Holds references, so the images and the list must outlive it. Each trace call appends to the
// same list, which lets candidates from different masks compete with each other.
struct CandidateSearch {
    const cv::Mat& lab;       // unblurred working image in Lab, 8-bit scaling
    const cv::Mat& excluded;  // working size, or empty
    double minimum_area;
    double maximum_area;
    std::vector<ProposalCandidate>& kept;

    void trace(const cv::Mat& binary, const char* method) {
        std::vector<std::vector<cv::Point>> contours;
        // Only outer outlines are returned, so holes count as part of the object and nothing
        // inside them is traced separately. Every border pixel is kept; simplification waits until
        // the winners are known.
        cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        const cv::Rect image(0, 0, lab.cols, lab.rows);
        for (std::vector<cv::Point>& contour : contours) {
            ProposalCandidate candidate;
            candidate.area = cv::contourArea(contour);
            // This cheap test stands before the mask is allocated and drawn, so specks and
            // near-full-frame outlines cost little.
            if (candidate.area < minimum_area || candidate.area > maximum_area) continue;
            candidate.bounds = cv::boundingRect(contour);
            const cv::Rect& box = candidate.bounds;
            const bool touches_border = box.x <= 0 || box.y <= 0 || box.x + box.width >= lab.cols ||
                                        box.y + box.height >= lab.rows;
            candidate.window =
                cv::Rect(box.x - RING_MARGIN, box.y - RING_MARGIN, box.width + 2 * RING_MARGIN,
                         box.height + 2 * RING_MARGIN) &
                image;
            candidate.mask = cv::Mat::zeros(candidate.window.size(), CV_8UC1);
            const std::vector<std::vector<cv::Point>> one{contour};
            // The negative offset moves the outline from working coordinates into the mask, which
            // starts at the window's corner.
            cv::drawContours(candidate.mask, one, -1, 255, cv::FILLED, cv::LINE_8, cv::noArray(),
                             INT_MAX, -candidate.window.tl());
            candidate.pixel_count = cv::countNonZero(candidate.mask);
            if (!excluded.empty()) {
                cv::Mat covered;
                cv::bitwise_and(candidate.mask, excluded(candidate.window), covered);
                const double share = static_cast<double>(cv::countNonZero(covered)) /
                                     std::max(1, candidate.pixel_count);
                if (share >= EXCLUDED_SHARE_LIMIT) continue;
            }
            // Moved only after the drawing above has used its copy, and before candidate_score,
            // which reads the outline from the candidate.
            candidate.contour = std::move(contour);
            candidate.score = candidate_score(candidate, lab, touches_border);
            if (candidate.score < MINIMUM_SCORE) continue;
            candidate.method = method;
            kept.push_back(std::move(candidate));
        }
    }
};

}  // namespace

Json ObjectProposal::to_mapping() const {
    Json point_list = Json::array();
    point_list.get_ref<Json::array_t&>().reserve(points.size());
    for (const cv::Point2d& p : points) point_list.push_back(Json::array({p.x, p.y}));
    Json box = Json::array();
    for (double v : bounding_box) box.push_back(v);
    Json mapping = reserved_object(5);
    mapping["points"] = std::move(point_list);
    mapping["confidence"] = confidence;
    mapping["area_pixels"] = area_pixels;
    mapping["bounding_box"] = std::move(box);
    mapping["method"] = method;
    return mapping;
}

std::vector<ObjectProposal> discover_object_proposals(const cv::Mat& image,
                                                      const ProposalOptions& options) {
    // Checked before OpenCV sees the image, so an empty or odd array gets the sentence.
    if (image.empty() || image.dims != 2 || image.type() != CV_8UC3) {
        throw ValueError("Object discovery requires an 8-bit RGB image.");
    }
    check_range(options.minimum_area_percent, 0.01, 25.0,
                "Minimum area must be between 0.01% and 25%.");
    check_range(options.sensitivity, 0.0, 100.0, "Sensitivity must be between 0 and 100.");
    const char* maximum_message = "Maximum objects must be between 1 and 200.";
    if (!std::isfinite(options.maximum_objects)) throw ValueError(maximum_message);
    // Truncation precedes the range check: 200.9 is accepted as 200, while 0.9 becomes 0 and is
    // refused.
    const double maximum_objects = std::trunc(options.maximum_objects);
    check_range(maximum_objects, 1.0, 200.0, maximum_message);
    check_range(options.simplification, 0.0001, 0.05,
                "Proposal simplification must be between 0.01% and 5%.");
    // The mask is checked here rather than after the edge map: nothing before that step can
    // fail, so the outcome is the same and no work is wasted on a refused call.
    const cv::Mat& excluded_input = options.excluded_mask;
    if (!excluded_input.empty() &&
        (excluded_input.dims != 2 || excluded_input.rows != image.rows ||
         excluded_input.cols != image.cols || excluded_input.channels() != 1)) {
        throw ValueError("Excluded mask must match the image dimensions.");
    }

    const double sensitivity = options.sensitivity;
    // Never above 1, so small images are not enlarged. Width alone decides: a narrow but very tall
    // image keeps its full size.
    const double scale =
        std::min(1.0, static_cast<double>(options.maximum_width) / std::max(1, image.cols));
    // Shares the caller's pixels until the resize, which allocates new ones because the size
    // differs.
    cv::Mat working = image;  // read only: never written
    if (scale < 1.0) {
        const int width = std::max(1, static_cast<int>(round_half_even(image.cols * scale)));
        // The floor of 1 matters for extreme shapes: a height of 1 at scale 0.25 would round to 0,
        // and no image could be made.
        const int height = std::max(1, static_cast<int>(round_half_even(image.rows * scale)));
        cv::resize(image, working, {width, height}, 0, 0, cv::INTER_AREA);
    }
    const int width = working.cols;
    const int height = working.rows;
    const double working_area = static_cast<double>(width) * height;

    cv::Mat blurred;
    cv::GaussianBlur(working, blurred, {5, 5}, 0);
    cv::Mat blurred_lab;
    rgb_to_lab(blurred, blurred_lab);

    const int band =
        std::max(1, static_cast<int>(round_half_even(std::min(width, height) * BORDER_BAND_SHARE)));
    const cv::Mat contrast = contrast_image(blurred_lab, border_median(blurred_lab, band));
    cv::Mat scratch;
    // Only the returned Otsu level is used; the thresholded image is discarded.
    const double otsu = cv::threshold(contrast, scratch, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // The factor falls from 1.3 at sensitivity 0 to 0.5 at 100; at 50 a level of 40 becomes 36.
    // Without the floor of 3, a uniform image with level 0 would pass every pixel in the >=
    // comparison below.
    const double contrast_threshold = std::max(3.0, otsu * (1.3 - 0.008 * sensitivity));
    // cv::threshold keeps only values strictly above its threshold; the mask wants >=.
    cv::Mat contrast_mask;
    cv::compare(contrast, contrast_threshold, contrast_mask, cv::CMP_GE);
    const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
    // Opening goes first to remove specks too small for the 3 x 3 square, which closing could
    // otherwise join into larger blobs. Closing then fills narrow gaps.
    cv::morphologyEx(contrast_mask, contrast_mask, cv::MORPH_OPEN, square, {-1, -1}, 1);
    cv::morphologyEx(contrast_mask, contrast_mask, cv::MORPH_CLOSE, square, {-1, -1}, 2);

    cv::Mat grey;
    cv::cvtColor(blurred, grey, cv::COLOR_RGB2GRAY);
    // Sensitivity 0 gives 90 and 50 gives 57, so higher sensitivity admits weaker edges. The upper
    // Canny limit is three times as high, here 171 for 57, but at most 255.
    const double low = std::max(10.0, std::trunc(90.0 - 0.65 * sensitivity));
    cv::Mat edges;
    cv::Canny(grey, edges, low, std::min(255.0, 3.0 * low));
    // Bridges small breaks in the edge lines, so that an outline can close and enclose an area.
    cv::morphologyEx(edges, edges, cv::MORPH_CLOSE, square, {-1, -1}, 2);

    cv::Mat excluded;
    if (!excluded_input.empty()) {
        if (excluded_input.depth() == CV_8U) {
            excluded = excluded_input;
        } else {
            // Other depths are reduced to 0 and 255, because the mask is later combined with 8-bit
            // candidate masks. An 8-bit mask may hold any non-zero value, as only non-zero pixels
            // are counted.
            cv::compare(excluded_input, 0, excluded, cv::CMP_NE);
        }
        if (scale < 1.0) {
            cv::Mat reduced;
            // Nearest-neighbour sampling copies mask values without blending them at the borders.
            // The working size is required because trace cuts the mask with candidate windows.
            cv::resize(excluded, reduced, {width, height}, 0, 0, cv::INTER_NEAREST);
            excluded = reduced;
        }
    }

    cv::Mat lab;
    // Taken from the unblurred image, so scoring compares colours that have not bled across the
    // object's outline.
    rgb_to_lab(working, lab);
    std::vector<ProposalCandidate> kept;
    // For 1000 x 800 working pixels and a minimum of 0.5 percent, the accepted areas run from 4000
    // to 680000.
    CandidateSearch search{lab, excluded, working_area * options.minimum_area_percent / 100.0,
                           MAXIMUM_CANDIDATE_SHARE * working_area, kept};
    search.trace(contrast_mask, BACKGROUND_CONTRAST_METHOD);
    search.trace(edges, CLOSED_EDGE_METHOD);

    // Best first, because the selection below keeps whichever of two duplicates it meets earlier.
    // On a full tie the stable sort leaves contrast candidates ahead of edge candidates, as they
    // were traced first.
    std::stable_sort(kept.begin(), kept.end(), [](const ProposalCandidate& a, const ProposalCandidate& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.area > b.area;
    });
    const auto limit = static_cast<std::size_t>(maximum_objects);
    // Holds pointers into `kept`, which therefore must not grow or be reordered from here on.
    std::vector<const ProposalCandidate*> selected;
    for (const ProposalCandidate& candidate : kept) {
        // Compares with selected candidates only; one that was itself dropped as a duplicate
        // suppresses nothing.
        const bool duplicate = std::any_of(selected.begin(), selected.end(), [&](const ProposalCandidate* other) {
            return intersection_over_union(candidate, *other) >= DUPLICATE_IOU;
        });
        if (duplicate) continue;
        selected.push_back(&candidate);
        if (selected.size() >= limit) break;
    }

    std::vector<ObjectProposal> proposals;
    proposals.reserve(selected.size());
    for (const ProposalCandidate* candidate : selected) {
        // The tolerance grows with the outline: a length of 400 at 0.01 allows a deviation of 4
        // pixels. The floor of 0.5 applies to short outlines.
        const double tolerance =
            std::max(0.5, options.simplification * cv::arcLength(candidate->contour, true));
        std::vector<cv::Point> simplified;
        cv::approxPolyDP(candidate->contour, simplified, tolerance, true);
        // Too simple an outline is dropped; no other candidate takes its place.
        if (simplified.size() < 3) continue;
        ObjectProposal proposal;
        proposal.points.reserve(simplified.size());
        // A working pixel covers 1 / scale full pixels: its centre lands on the centre of
        // that block, not on its first pixel.
        for (const cv::Point& p : simplified) {
            // At scale 0.5, working pixel 3 covers full pixels 6 and 7 and maps to 3.5 / 0.5 - 0.5
            // = 6.5. At scale 1 the point is unchanged.
            proposal.points.emplace_back((p.x + 0.5) / scale - 0.5, (p.y + 0.5) / scale - 0.5);
        }
        const cv::Rect& box = candidate->bounds;
        // The rectangle is given by its edges, so no half-pixel shift applies: at scale 0.5, x = 3
        // and width 2 become 6 and 4.
        proposal.bounding_box = {box.x / scale, box.y / scale, box.width / scale, box.height / scale};
        // Areas scale with the square: 100 working pixels at scale 0.5 are 400 full ones. The
        // figure belongs to the traced outline, not to the simplified points.
        proposal.area_pixels = candidate->area / (scale * scale);
        proposal.confidence = candidate->score;
        proposal.method = candidate->method;
        proposals.push_back(std::move(proposal));
    }
    return proposals;
}

}  // namespace quorrin
