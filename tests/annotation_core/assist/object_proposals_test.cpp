/*
 * Tests discover_object_proposals, which turns an RGB image into a ranked list of object outlines.
 * As the embedded Python script spells out, the image is reduced to at most 900 pixels wide,
 * contours are taken from a background-contrast mask and an edge map, then filtered, scored,
 * stripped of overlaps, simplified and mapped back to full size. Drawn scenes with known answers
 * pin single rules such as limits, ordering and pixel mapping. The last test runs that script on
 * the same pixels and compares its results with the C++ ones.
 */
#include "annotation_core/assist/object_proposals.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "core_support/python_oracle.h"
#include "core_support/refusal.h"

namespace quorrin {
namespace {

using quorrin::testing::refusal;
namespace fs = std::filesystem;
// Comparisons with NaN are false, so a check written as below-minimum or above-maximum would let
// it through. The refusal cases therefore try it on the numeric options.
constexpr double proposals_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Width comes first here, while the cv::Mat constructor takes rows, that is height, first.
cv::Mat plain(int width, int height, cv::Scalar rgb = {128, 128, 128}) {
    return cv::Mat(height, width, CV_8UC3, rgb);
}

// Grey 128 and colours of the same luma: the grey image (and so the edge map) stays flat, so
// only the contrast source finds these objects and its mask is exactly what was drawn.
const cv::Scalar GREY{128, 128, 128};
// The grey conversion weighs red, green and blue by 0.299, 0.587 and 0.114: 59.8 + 53.4 + 14.6 =
// 127.8, which rounds to 128.
const cv::Scalar EQUAL_LUMA_RED{200, 91, 128};
// The same weights give 17.9 + 81.6 + 28.5 = 128.0, so this blue also vanishes in the grey image.
const cv::Scalar EQUAL_LUMA_BLUE{60, 139, 250};

TEST(ObjectProposals, RefusesBadInputWithItsSentenceInTheCheckOrder) {
    const cv::Mat image = plain(40, 30);
    // Gives the refusal's sentence, or "accepted" when the call returns, so that valid and invalid
    // options share one table.
    const auto with = [&](ProposalOptions options) {
        return refusal([&] { discover_object_proposals(image, options); });
    };
    struct Case {
        ProposalOptions options;
        std::string expected;
    };
    const std::string area = "Minimum area must be between 0.01% and 25%.";
    const std::string sensitivity = "Sensitivity must be between 0 and 100.";
    const std::string maximum = "Maximum objects must be between 1 and 200.";
    const std::string simplification = "Proposal simplification must be between 0.01% and 5%.";
    // The limits themselves are accepted, and the rows just outside them are not. The minimum area
    // is a percentage, but simplification is a fraction, so 0.0001 and 0.05 are the 0.01% and 5%
    // of its message. The checks run in the order area, sensitivity, maximum, simplification,
    // mask; the last row has a wrong mask too, yet gets the simplification sentence. A mask must
    // have one channel and the image's size, but its element type may vary.
    const Case cases[] = {
        {{.minimum_area_percent = 0.01}, "accepted"},
        {{.minimum_area_percent = 25}, "accepted"},
        {{.minimum_area_percent = 0.0099}, area},
        {{.minimum_area_percent = 25.001}, area},
        {{.minimum_area_percent = proposals_nan}, area},
        {{.sensitivity = 0}, "accepted"},
        {{.sensitivity = 100}, "accepted"},
        {{.sensitivity = -0.01}, sensitivity},
        {{.sensitivity = 100.5}, sensitivity},
        {{.sensitivity = proposals_nan}, sensitivity},
        {{.maximum_objects = 1}, "accepted"},
        {{.maximum_objects = 200}, "accepted"},
        {{.maximum_objects = 200.9}, "accepted"},  // truncated to 200
        {{.maximum_objects = 0.9}, maximum},       // truncated to 0
        {{.maximum_objects = 201}, maximum},
        {{.maximum_objects = proposals_nan}, maximum},
        {{.maximum_objects = INF}, maximum},
        {{.simplification = 0.0001}, "accepted"},
        {{.simplification = 0.05}, "accepted"},
        {{.simplification = 0.00009}, simplification},
        {{.simplification = 0.051}, simplification},
        {{.simplification = INF}, simplification},
        {{.simplification = proposals_nan}, simplification},
        // Several faults: the first check in order speaks.
        {{.minimum_area_percent = 30, .sensitivity = 200, .maximum_objects = 0}, area},
        {{.sensitivity = 200, .maximum_objects = 0, .simplification = 1}, sensitivity},
        {{.excluded_mask = cv::Mat(30, 40, CV_8UC1, cv::Scalar(0))}, "accepted"},
        {{.excluded_mask = cv::Mat(30, 40, CV_32FC1, cv::Scalar(0))}, "accepted"},
        {{.excluded_mask = cv::Mat(30, 39, CV_8UC1, cv::Scalar(0))},
         "Excluded mask must match the image dimensions."},
        {{.excluded_mask = cv::Mat(30, 40, CV_8UC3, cv::Scalar(0))},
         "Excluded mask must match the image dimensions."},
        {{.simplification = 1, .excluded_mask = cv::Mat(3, 4, CV_8UC1)}, simplification},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with(c.options), c.expected)
            << c.options.minimum_area_percent << " " << c.options.sensitivity << " "
            << c.options.maximum_objects << " " << c.options.simplification;
    }

    // The image is checked first, before OpenCV sees it.
    const std::string rgb = "Object discovery requires an 8-bit RGB image.";
    for (const cv::Mat& wrong : {cv::Mat(), cv::Mat(30, 40, CV_8UC1, cv::Scalar(0)),
                                 cv::Mat(30, 40, CV_8UC4, cv::Scalar(0)),
                                 cv::Mat(30, 40, CV_16UC3, cv::Scalar(0)),
                                 cv::Mat(30, 40, CV_32FC3, cv::Scalar(0))}) {
        // The sensitivity of 500 is out of range as well, so getting the image's sentence shows
        // that the image is checked before the options.
        EXPECT_EQ(refusal([&] { discover_object_proposals(wrong, {.sensitivity = 500}); }), rgb);
    }
}

TEST(ObjectProposals, FindsNothingOnAUniformImageOrAnObjectCoveringMostOfIt) {
    EXPECT_TRUE(discover_object_proposals(plain(300, 200, {40, 160, 90})).empty());

    // A distinct block covering 90 % of the image is never an object.
    cv::Mat image = plain(300, 200);
    // The block covers 284 * 190 = 53960 of 60000 pixels, above the limit of 85 percent, which is
    // 51000.
    cv::rectangle(image, cv::Rect(8, 5, 284, 190), cv::Scalar(20, 20, 220), cv::FILLED);
    for (const ObjectProposal& p : discover_object_proposals(image)) {
        EXPECT_LE(p.area_pixels, 0.85 * 300 * 200) << p.method;
    }
}

TEST(ObjectProposals, KeepsOneProposalPerObjectAndPenalisesTheBorder) {
    // A dark disc that both sources find, and a block running off the left edge.
    cv::Mat image = plain(400, 300, {230, 230, 230});
    cv::circle(image, {250, 150}, 50, cv::Scalar(30, 30, 30), cv::FILLED);
    cv::rectangle(image, cv::Rect(0, 100, 80, 90), cv::Scalar(30, 30, 160), cv::FILLED);
    // The disc appears in the contrast mask and in the edge map, so it yields two candidates with
    // nearly the same pixels; the overlap check has to reduce them to one.
    const std::vector<ObjectProposal> proposals = discover_object_proposals(image);
    int discs = 0;
    int border = 0;
    for (const ObjectProposal& p : proposals) {
        const auto& box = p.bounding_box;
        // A proposal is taken for the disc when its box centre lies within 10 pixels of (250, 150)
        // on both axes, which leaves room for the blur shifting the outline a little.
        if (std::abs(box[0] + box[2] / 2 - 250) < 10 && std::abs(box[1] + box[3] / 2 - 150) < 10) {
            ++discs;
            EXPECT_GT(p.confidence, 0.8);
        } else if (box[0] <= 0) {
            ++border;
            // A shape touching the border loses the 0.15 share of the score, leaving at most 0.6 +
            // 0.25 = 0.85, and is then multiplied by 0.55. The cap is 0.4675, and the tiny
            // addition allows for rounding.
            EXPECT_LE(p.confidence, 0.55 * 0.85 + 1e-12);
        }
        EXPECT_GE(p.points.size(), 3u);
    }
    EXPECT_EQ(discs, 1);
    EXPECT_GE(border, 1);
    // Proposals must come out from highest to lowest confidence; equal neighbours are allowed.
    for (std::size_t i = 1; i < proposals.size(); ++i) {
        EXPECT_GE(proposals[i - 1].confidence, proposals[i].confidence);
    }
}

TEST(ObjectProposals, ScalesResultsBackFromTheWorkingSize) {
    // This image is exactly as wide as the working limit of 900, so it is processed without
    // reduction and serves as the reference.
    cv::Mat narrow = plain(900, 500);
    cv::circle(narrow, {300, 250}, 80, EQUAL_LUMA_RED, cv::FILLED);
    cv::rectangle(narrow, cv::Rect(560, 120, 180, 140), EQUAL_LUMA_BLUE, cv::FILLED);
    // Each pixel doubled: the area-averaging reduction gives the narrow image back exactly.
    cv::Mat wide;
    cv::resize(narrow, wide, {1800, 1000}, 0, 0, cv::INTER_NEAREST);

    const std::vector<ObjectProposal> at_full = discover_object_proposals(narrow);
    const std::vector<ObjectProposal> at_half = discover_object_proposals(wide);
    // The sizes are asserted because the loop below indexes both lists together and would read
    // past the end of a shorter one.
    ASSERT_EQ(at_full.size(), 2u);
    ASSERT_EQ(at_half.size(), at_full.size());
    for (std::size_t i = 0; i < at_full.size(); ++i) {
        const ObjectProposal& a = at_full[i];
        const ObjectProposal& b = at_half[i];
        // At full size the points are the simplified contour's own pixels.
        for (const cv::Point2d& p : a.points) {
            EXPECT_EQ(p.x, std::floor(p.x));
            EXPECT_EQ(p.y, std::floor(p.y));
        }
        // Each working pixel is a 2 x 2 block at full size: its centre is the block's.
        ASSERT_EQ(b.points.size(), a.points.size());
        for (std::size_t k = 0; k < a.points.size(); ++k) {
            // A working coordinate p maps to (p + 0.5) / scale - 0.5. With a scale of 0.5, p = 10
            // becomes 21 - 0.5 = 20.5, which is the centre of the block of pixels 20 and 21.
            EXPECT_EQ(b.points[k], a.points[k] * 2 + cv::Point2d(0.5, 0.5));
        }
        // Box values are plain divisions by the scale, without the half-pixel shift of the outline
        // points, and the area is divided by the scale twice, which makes it four times as large.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(b.bounding_box[k], 2 * a.bounding_box[k]);
        EXPECT_EQ(b.area_pixels, 4 * a.area_pixels);
        // Scoring is done on the reduced image, which is the same for both inputs, so the
        // confidence has to match exactly and not just closely.
        EXPECT_EQ(b.confidence, a.confidence);
        EXPECT_EQ(b.method, a.method);
    }
}

TEST(ObjectProposals, SkipsCandidatesFromAThirtyFivePercentExcludedShare) {
    cv::Mat image = plain(400, 300);
    cv::rectangle(image, cv::Rect(150, 100, 100, 80), EQUAL_LUMA_RED, cv::FILLED);
    // A run without a mask supplies the object's box, from which the excluded columns below are
    // placed.
    const std::vector<ObjectProposal> free = discover_object_proposals(image);
    ASSERT_EQ(free.size(), 1u);
    // The edge map must not be the source here: its mask would not be exactly the drawn rectangle,
    // and the shares below would no longer be exact.
    ASSERT_EQ(free[0].method, BACKGROUND_CONTRAST_METHOD);
    const auto& box = free[0].bounding_box;
    // The contrast mask of a block is its rectangle: excluding whole columns of it gives an
    // exact share.
    ASSERT_EQ(box[2], 100);
    // With a box 100 pixels wide, each excluded column is one percent of the object. At 34 columns
    // it stays; at 35 the share reaches 0.35 and it is dropped, so the limit itself already
    // excludes.
    for (const auto& [columns, kept] : {std::pair{34, true}, std::pair{35, false}}) {
        cv::Mat excluded(300, 400, CV_8UC1, cv::Scalar(0));
        // The strip starts at the object's left side and runs the full height of the image, so it
        // covers whole columns of the object. The value 7 shows that a non-zero entry excludes; it
        // need not be 255.
        excluded(cv::Rect(static_cast<int>(box[0]), 0, columns, 300)) = 7;
        const std::vector<ObjectProposal> found =
            discover_object_proposals(image, {.excluded_mask = excluded});
        EXPECT_EQ(found.size(), kept ? 1u : 0u) << columns << " % excluded";
    }
}

TEST(ObjectProposals, DropsASelectedCandidateTooSimpleToOutlineWithoutRefilling) {
    // A thin bar of high separation ranks first; at the coarsest simplification it collapses
    // to two points. The disc of lower contrast ranks second.
    cv::Mat image = plain(600, 400);
    cv::rectangle(image, cv::Rect(100, 60, 300, 4), EQUAL_LUMA_BLUE, cv::FILLED);
    cv::circle(image, {300, 260}, 60, cv::Scalar(180, 100, 128), cv::FILLED);
    // The minimum area has to be this low for the bar: it holds 300 * 4 = 1200 pixels, half a
    // percent of the image, and 0.01 percent asks for just 24. The tolerance is 0.05 of the
    // contour's length, about 600, so some 30 pixels, far more than the bar's thickness.
    const ProposalOptions options{.minimum_area_percent = 0.01, .simplification = 0.05};
    const std::vector<ObjectProposal> both = discover_object_proposals(image, options);
    ASSERT_EQ(both.size(), 1u);
    EXPECT_GT(both[0].bounding_box[3], 100);  // the disc
    ProposalOptions one = options;
    one.maximum_objects = 1;
    // The bar takes the single place and is lost afterwards, when its outline is simplified. The
    // disc is not moved up, because the selection is already closed by then, so the list is empty.
    EXPECT_TRUE(discover_object_proposals(image, one).empty());
    // Now the tolerance is about 0.003 * 600 = 1.8 pixels, less than the bar's thickness, so its
    // four corners survive and the bar is returned.
    one.simplification = 0.003;
    const std::vector<ObjectProposal> bar = discover_object_proposals(image, one);
    ASSERT_EQ(bar.size(), 1u);
    // A height below 10 tells the bar from the disc, whose box is more than 100 high.
    EXPECT_LT(bar[0].bounding_box[3], 10);
}

// Outlines found on the reduced working image were mapped back as point / scale, which put
// every proposal half a working pixel up and to the left (2.2 px on 4000 x 3000): pixel
// centres have to map onto pixel centres.
TEST(ObjectProposals, ReducedImageOutlinesComeBackCentredOnTheirObjects) {
    // A rectangle uses size as its two side lengths and angle in degrees; for a disc the angle is
    // unused.
    struct Drawn {
        cv::Point2d centre;
        cv::Size2d size;  // a disc: its diameter, twice
        double angle = 0;
        bool disc = true;
    };
    const std::vector<Drawn> drawn = {
        {{600, 600}, {440, 440}},
        {{1700, 700}, {600, 600}},
        {{3100, 650}, {520, 520}},
        {{900, 2200}, {660, 660}},
        {{2000, 2150}, {360, 360}},
        {{3300, 1700}, {560, 280}, 25, false},
        {{2950, 2550}, {420, 240}, -40, false},
        {{1300, 1350}, {400, 200}, 60, false},
    };
    // At 4000 pixels wide the scale is 900 / 4000 = 0.225, so a working pixel covers about 4.44
    // image pixels. Unlike a factor of two, this does not line up with the pixel grid, which makes
    // it a harder check of the mapping.
    cv::Mat image = plain(4000, 3000, {205, 200, 190});
    const std::vector<cv::Scalar> colours = {{40, 60, 160},  {160, 40, 50},  {30, 110, 40},
                                             {120, 40, 140}, {20, 20, 20},   {200, 120, 20},
                                             {50, 140, 160}, {150, 70, 90}};
    constexpr int shift = 8;  // sub-pixel corners for the rotated rectangles
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const Drawn& d = drawn[i];
        if (d.disc) {
            cv::circle(image, cv::Point(d.centre), static_cast<int>(d.size.width / 2), colours[i], cv::FILLED);
            continue;
        }
        cv::Point2f corners[4];
        cv::RotatedRect(cv::Point2f(d.centre), cv::Size2f(d.size), static_cast<float>(d.angle)).points(corners);
        std::vector<cv::Point> fixed;
        for (const cv::Point2f& c : corners) {
            // fillConvexPoly reads the last 8 bits of a coordinate as its fraction, so values are
            // multiplied by 256: 3300.5 becomes 844928. Rounding corners to whole pixels instead
            // would move the drawn centre away from the one compared below.
            fixed.emplace_back(cvRound(c.x * (1 << shift)), cvRound(c.y * (1 << shift)));
        }
        cv::fillConvexPoly(image, fixed, colours[i], cv::LINE_8, shift);
    }

    const std::vector<ObjectProposal> found = discover_object_proposals(image);
    // As many proposals as drawn objects are required first, so that missing or additional
    // outlines are reported before centres are compared.
    ASSERT_EQ(found.size(), drawn.size());
    for (const Drawn& d : drawn) {
        SCOPED_TRACE(fmt::format("object at ({}, {})", d.centre.x, d.centre.y));
        // The area centroid of the nearest outline.
        double best = INF;
        cv::Point2d centroid;
        for (const ObjectProposal& proposal : found) {
            // The moments of the polygon give the centroid of its area. A mean of the points would
            // lean towards parts with more vertices, and the simplified outlines have unevenly
            // spaced ones. The points are converted to float because cv::moments does not accept
            // double points.
            const cv::Moments m = cv::moments(std::vector<cv::Point2f>(proposal.points.begin(), proposal.points.end()));
            // An outline without area would make the divisions below meaningless, so the test
            // stops there.
            ASSERT_GT(m.m00, 0);
            const cv::Point2d c(m.m10 / m.m00, m.m01 / m.m00);
            if (cv::norm(c - d.centre) < best) {
                best = cv::norm(c - d.centre);
                centroid = c;
            }
        }
        // One image pixel is less than a quarter of a working pixel, so a mapping that is off by
        // half a working pixel on both axes fails.
        EXPECT_LT(best, 1.0) << "centroid (" << centroid.x << ", " << centroid.y << ")";
    }
}

// The detector's steps written out again from their description with OpenCV's Python
// bindings and numpy, every per-candidate mask at the working size.
constexpr const char* ORACLE = R"PY(
import json, sys, numpy as np, cv2

def discover(image, minimum_area_percent=0.25, sensitivity=60.0, maximum_objects=20,
             simplification=0.003, excluded_mask=None, maximum_width=900):
    h, w = image.shape[:2]
    scale = min(1.0, maximum_width / max(1, w))
    if scale < 1:
        work = cv2.resize(image, (max(1, round(w * scale)), max(1, round(h * scale))),
                          interpolation=cv2.INTER_AREA)
    else:
        work = image.copy()
    wh, ww = work.shape[:2]
    warea = ww * wh
    min_area = warea * minimum_area_percent / 100.0
    blurred = cv2.GaussianBlur(work, (5, 5), 0)
    lab = cv2.cvtColor(blurred, cv2.COLOR_RGB2LAB).astype(np.float32)
    b = max(1, round(min(ww, wh) * 0.025))
    pool = np.concatenate([lab[:b].reshape(-1, 3), lab[-b:].reshape(-1, 3),
                           lab[:, :b].reshape(-1, 3), lab[:, -b:].reshape(-1, 3)])
    bg = np.median(pool, axis=0)
    contrast = np.clip(np.linalg.norm(lab - bg, axis=2) * 2, 0, 255).astype(np.uint8)
    t, _ = cv2.threshold(contrast, 0, 255, cv2.THRESH_BINARY + cv2.THRESH_OTSU)
    limit = max(3.0, t * (1.3 - 0.008 * sensitivity))
    mask = np.where(contrast >= limit, 255, 0).astype(np.uint8)
    k3 = np.ones((3, 3), np.uint8)
    mask = cv2.morphologyEx(mask, cv2.MORPH_OPEN, k3, iterations=1)
    mask = cv2.morphologyEx(mask, cv2.MORPH_CLOSE, k3, iterations=2)
    grey = cv2.cvtColor(blurred, cv2.COLOR_RGB2GRAY)
    low = max(10, int(90 - 0.65 * sensitivity))
    edges = cv2.Canny(grey, low, min(255, 3 * low))
    edges = cv2.morphologyEx(edges, cv2.MORPH_CLOSE, k3, iterations=2)
    excl = None
    if excluded_mask is not None:
        excl = excluded_mask.astype(np.uint8)
        if scale < 1:
            excl = cv2.resize(excl, (ww, wh), interpolation=cv2.INTER_NEAREST)
    plain_lab = cv2.cvtColor(work, cv2.COLOR_RGB2LAB)
    k5 = np.ones((5, 5), np.uint8)
    kept = []
    for source, method in ((mask, 'background-contrast'), (edges, 'closed-edge')):
        contours, _ = cv2.findContours(source, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
        for c in contours:
            area = cv2.contourArea(c)
            if area < min_area or area > 0.85 * warea:
                continue
            x, y, bw, bh = cv2.boundingRect(c)
            touches = x <= 0 or y <= 0 or x + bw >= ww or y + bh >= wh
            m = np.zeros((wh, ww), np.uint8)
            cv2.drawContours(m, [c], -1, 255, cv2.FILLED)
            if excl is not None:
                if np.count_nonzero((m > 0) & (excl > 0)) / max(1, np.count_nonzero(m)) >= 0.35:
                    continue
            solidity = min(1.0, area / max(1.0, cv2.contourArea(cv2.convexHull(c))))
            ring = cv2.subtract(cv2.dilate(m, k5, iterations=2), m)
            if not m.any() or not ring.any():
                separation = 0.0
            else:
                inner = plain_lab[m > 0].astype(np.float64).mean(axis=0)
                outer = plain_lab[ring > 0].astype(np.float64).mean(axis=0)
                separation = min(1.0, float(np.linalg.norm(inner - outer)) / 80.0)
            score = 0.6 * separation + 0.25 * solidity + 0.15 * (0 if touches else 1)
            if touches:
                score *= 0.55
            score = min(1.0, max(0.0, score))
            if score < 0.2:
                continue
            kept.append((score, area, c, m > 0, method, (x, y, bw, bh)))
    order = sorted(kept, key=lambda k: (k[0], k[1]), reverse=True)
    selected = []
    for cand in order:
        duplicate = False
        for other in selected:
            union = np.count_nonzero(cand[3] | other[3])
            iou = np.count_nonzero(cand[3] & other[3]) / union if union else 0.0
            if iou >= 0.65:
                duplicate = True
                break
        if duplicate:
            continue
        selected.append(cand)
        if len(selected) >= int(maximum_objects):
            break
    out = []
    for score, area, c, m, method, box in selected:
        tolerance = max(0.5, simplification * cv2.arcLength(c, True))
        approx = cv2.approxPolyDP(c, tolerance, True)
        if len(approx) < 3:
            continue
        out.append({'points': ((approx[:, 0, :].astype(np.float64) + 0.5) / scale - 0.5).tolist(),
                    'box': [v / scale for v in box], 'area': area / scale / scale,
                    'score': score, 'method': method})
    return out

for case in json.loads(CASES):
    image = np.fromfile(case['image'], np.uint8).reshape(case['height'], case['width'], 3)
    options = dict(case['options'])
    if 'mask' in case:
        options['excluded_mask'] = np.fromfile(case['mask'], np.uint8).reshape(
            case['height'], case['width'])
    print(json.dumps(discover(image, **options)))
)PY";

// Brightness rises by about 40 from left to right and falls by about 25 from top to bottom, with
// separate noise of up to 12 per channel. The seed is fixed, but the distribution's sequence may
// differ between standard libraries. The comparison does not mind, since Python is given the very
// bytes that the C++ code processes.
cv::Mat textured_background(int width, int height, unsigned seed) {
    cv::Mat image(height, width, CV_8UC3);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> grain(-12, 12);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const int base = 170 + (40 * c) / width - (25 * r) / height;
            image.at<cv::Vec3b>(r, c) = cv::Vec3b(cv::saturate_cast<uchar>(base + grain(random)),
                                                  cv::saturate_cast<uchar>(base + 5 + grain(random)),
                                                  cv::saturate_cast<uchar>(base - 10 + grain(random)));
        }
    }
    return image;
}

TEST(ObjectProposals, AgreesWithAnIndependentComputation) {
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's files.
    const fs::path folder =
        fs::temp_directory_path() / fmt::format("quorrin-proposals-{}", ::getpid());
    fs::create_directories(folder);
    // Writes bare pixels without a header, so Python must be told width and height to reshape
    // them. A matrix with gaps between its rows is cloned first, because a single write from its
    // data pointer would otherwise include the gaps and shift later rows.
    const auto save = [&](const cv::Mat& array, const std::string& name) {
        const fs::path path = folder / name;
        std::ofstream out(path, std::ios::binary);
        const cv::Mat bytes = array.isContinuous() ? array : array.clone();
        out.write(reinterpret_cast<const char*>(bytes.data),
                  static_cast<std::streamsize>(bytes.total() * bytes.elemSize()));
        return path.string();
    };

    // 1: flat background, shapes of every kind, one on the border, one of equal luma.
    cv::Mat shapes = plain(640, 480, {225, 220, 210});
    cv::circle(shapes, {140, 130}, 60, cv::Scalar(40, 60, 160), cv::FILLED);
    cv::rectangle(shapes, cv::Rect(300, 60, 150, 90), cv::Scalar(30, 30, 30), cv::FILLED);
    cv::ellipse(shapes, {480, 330}, {90, 50}, 25, 0, 360, cv::Scalar(200, 40, 40), cv::FILLED);
    const std::vector<cv::Point> triangle{{80, 300}, {230, 270}, {160, 420}};
    cv::fillConvexPoly(shapes, triangle, cv::Scalar(90, 160, 60));
    cv::rectangle(shapes, cv::Rect(600, 200, 40, 120), cv::Scalar(60, 60, 200), cv::FILLED);
    cv::circle(shapes, {330, 380}, 35, cv::Scalar(255, 190, 160), cv::FILLED);
    // Painting the middle in the background colour leaves a ring. The script takes outer contours
    // alone and fills them, so the ring has to be treated as a full disc, hole included.
    cv::circle(shapes, {330, 380}, 15, cv::Scalar(225, 220, 210), cv::FILLED);

    // 2: twice the working width, textured, with an exclusion over one object.
    cv::Mat wide = textured_background(1800, 1100, 7);
    cv::circle(wide, {400, 350}, 150, cv::Scalar(40, 70, 150), cv::FILLED);
    cv::circle(wide, {1000, 700}, 180, cv::Scalar(160, 40, 50), cv::FILLED);
    cv::rectangle(wide, cv::Rect(1300, 150, 300, 260), cv::Scalar(30, 40, 40), cv::FILLED);
    cv::rectangle(wide, cv::Rect(200, 800, 500, 200), cv::Scalar(200, 200, 80), cv::FILLED);
    cv::Mat excluded(1100, 1800, CV_8UC1, cv::Scalar(0));
    // The excluded area reaches at least 50 pixels past the block at (1300, 150) on every side, so
    // that object's share is complete and it must disappear, while the other three stay clear of
    // the mask.
    cv::rectangle(excluded, cv::Rect(1250, 100, 400, 380), cv::Scalar(255), cv::FILLED);

    // 3: exactly the working width, noisy, low contrast objects touching each other.
    cv::Mat touching = textured_background(900, 620, 11);
    cv::rectangle(touching, cv::Rect(100, 100, 200, 150), cv::Scalar(120, 150, 190), cv::FILLED);
    cv::rectangle(touching, cv::Rect(300, 120, 160, 160), cv::Scalar(150, 110, 120), cv::FILLED);
    cv::circle(touching, {650, 400}, 110, cv::Scalar(190, 190, 190), cv::FILLED);
    // The smaller disc lies inside the larger one, so two nested objects compete for the same
    // place.
    cv::circle(touching, {650, 400}, 60, cv::Scalar(90, 90, 140), cv::FILLED);
    cv::line(touching, {50, 550}, {850, 580}, cv::Scalar(20, 20, 20), 6);

    // The masked flag decides whether the mask is written out for Python. It has to be set
    // together with options.excluded_mask, or the two sides would work from different input.
    struct Run {
        const cv::Mat* image;
        ProposalOptions options;
        bool masked = false;
    };
    // The runs reach both ends of the sensitivity scale. By the script's formulas, 0 sets the
    // contrast limit at 1.3 times the automatic threshold and the lower edge limit at 90, while
    // 100 gives 0.5 times and 25. The wide image runs with and without its mask, and the others
    // cover a low object limit, a small minimum area, and coarse and very fine outlines.
    const std::vector<Run> runs = {
        {&shapes, {}},
        {&shapes, {.sensitivity = 0}},
        {&shapes, {.sensitivity = 100, .maximum_objects = 4}},
        {&wide, {.excluded_mask = excluded}, true},
        {&wide, {.minimum_area_percent = 1.5, .sensitivity = 35, .simplification = 0.01}},
        {&touching, {.minimum_area_percent = 0.05, .sensitivity = 100}},
        {&touching, {.sensitivity = 80, .simplification = 0.0001}},
    };
    Json cases = Json::array();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        // The four numeric options are passed even where a run leaves them at their C++ defaults,
        // so the defaults written in the script do not affect the comparison.
        Json c = {{"image", save(*run.image, fmt::format("image{}.rgb", i))},
                  {"width", run.image->cols},
                  {"height", run.image->rows},
                  {"options",
                   {{"minimum_area_percent", run.options.minimum_area_percent},
                    {"sensitivity", run.options.sensitivity},
                    {"maximum_objects", run.options.maximum_objects},
                    {"simplification", run.options.simplification}}}};
        if (run.masked) c["mask"] = save(run.options.excluded_mask, fmt::format("mask{}.u8", i));
        cases.push_back(c);
    }
    // The cases are placed before the script as one Python string assigned to CASES, which the
    // script then parses as JSON.
    const std::string output = oracle::run_python(
        fmt::format("CASES = {}\n{}", oracle::python_literal(cases.dump()), ORACLE));
    // The folder can go now because Python has finished reading; the C++ runs below use the
    // matrices in memory.
    fs::remove_all(folder);

    std::istringstream lines(output);
    std::size_t total = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(fmt::format("run {}", i));
        std::string line;
        // The script prints one line per case in the order given, so line i belongs to run i, even
        // when its list is empty.
        ASSERT_TRUE(std::getline(lines, line));
        const Json want = Json::parse(line);
        const std::vector<ObjectProposal> got = discover_object_proposals(*runs[i].image, runs[i].options);
        ASSERT_EQ(got.size(), want.size());
        total += got.size();
        for (std::size_t k = 0; k < got.size(); ++k) {
            // Entries are compared by position, so the ranking is checked along with the values.
            const Json& w = want[k];
            EXPECT_EQ(got[k].method, w["method"].get<std::string>()) << k;
            // The score contains averages of Lab values, which the two sides may sum with
            // different rounding, so it gets a small tolerance. Area, box and points derive from
            // whole pixels and a scale of 1 or 0.5, and are compared exactly.
            EXPECT_NEAR(got[k].confidence, w["score"].get<double>(), 1e-6) << k;
            EXPECT_EQ(got[k].area_pixels, w["area"].get<double>()) << k;
            for (int b = 0; b < 4; ++b) EXPECT_EQ(got[k].bounding_box[b], w["box"][b].get<double>());
            ASSERT_EQ(got[k].points.size(), w["points"].size()) << k;
            for (std::size_t p = 0; p < got[k].points.size(); ++p) {
                EXPECT_EQ(got[k].points[p].x, w["points"][p][0].get<double>());
                EXPECT_EQ(got[k].points[p].y, w["points"][p][1].get<double>());
            }
        }
    }
    // The scenes do find objects, so the comparison is not of empty lists.
    EXPECT_GE(total, 12u);
}

}  // namespace
}  // namespace quorrin
