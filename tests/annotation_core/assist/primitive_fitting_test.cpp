/*
 * Checks how a closed contour is turned into a circle, ellipse or rectangle, using synthetic
 * contours whose right answer is known in advance. Small builders produce the shape JSON,
 * fit_shape_to_primitive measures and picks a primitive, and the assertions read the resulting
 * PrimitiveFit or the sentence of the refusal. Hand-worked cases pin the choice, the acceptance
 * limits, the refusals, the proposal's keys and the resampling. The last test then runs noisy
 * contours through both the C++ code and a numpy and OpenCV script, matching the script's output
 * lines to the cases by order.
 */
#include "annotation_core/assist/primitive_fitting.h"

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"
#include "core_support/json_fixture.h"
#include "core_support/python_oracle.h"
#include "core_support/refusal.h"

namespace quorrin {
namespace {

using quorrin::testing::refusal;
using testing::J;
using testing::keys_of;
constexpr double FITTING_PI = std::numbers::pi;

// Holds just the two keys the fit needs, so tests about geometry are not affected by other shape
// fields.
Json fitting_polygon(const Json& points) { return {{"shape_type", "polygon"}, {"points", points}}; }

// n points on an axis-aligned ellipse, optionally with a radial notch of `notch` pixels
// pushed in at the points near angle 0.
Json ellipse_trace(double cx, double cy, double rx, double ry, int n, double notch = 0.0) {
    Json points = Json::array();
    for (int i = 0; i < n; ++i) {
        // Dividing by n rather than n - 1 keeps the last point one step short of the first, so the
        // ring closes without a duplicate vertex.
        const double a = 2 * FITTING_PI * i / n;
        // One vertex carries the notch. At angle 0 the sine is zero, so only x moves: centre 100,
        // radius 50 and notch 1.5 give x = 148.5 and leave y at 100.
        const double depth = (notch > 0 && (i == 0)) ? notch : 0.0;
        points.push_back({cx + (rx - depth) * std::cos(a), cy + (ry - depth) * std::sin(a)});
    }
    return points;
}

TEST(PrimitiveFitting, ChoosesTheSimplestFaithfulPrimitive) {
    // An exact square: the rectangle fits with no error and wins at any threshold.
    for (double threshold : {0.001, 0.25}) {
        // Both thresholds are the inclusive ends of the permitted range, so the strictest setting
        // is covered as well as the loosest.
        const PrimitiveFit square =
            fit_shape_to_primitive(fitting_polygon(J("[[0,0],[10,0],[10,10],[0,10]]")), threshold);
        EXPECT_EQ(square.shape_type, "rectangle");
        EXPECT_NEAR(square.normalized_rms, 0.0, 1e-7);
        // Zero can be demanded exactly because samples of a convex contour lie on their own hull,
        // leaving no inward depth to measure.
        EXPECT_EQ(square.normalized_feature_error, 0.0);
        EXPECT_TRUE(square.accepted());
        EXPECT_EQ(square.proposed_shape["points"].size(), 4u);
    }

    // A traced circle is a circle; the proposal samples start at the largest x and go
    // towards larger y.
    const PrimitiveFit round = fit_shape_to_primitive(fitting_polygon(ellipse_trace(50, 40, 20, 20, 64)));
    EXPECT_EQ(round.shape_type, "circle");
    EXPECT_TRUE(round.accepted());
    const Json& proposed = round.proposed_shape;
    EXPECT_NEAR(proposed["radius"].get<double>(), 20.0, 1e-9);
    EXPECT_EQ(proposed["radii"][0], proposed["radius"]);
    // The proposal has 128 points although the trace had 64, so its size does not follow the
    // input.
    ASSERT_EQ(proposed["points"].size(), 128u);
    // Centre x 50 plus radius 20 gives 70. The next check needs the second sample above the
    // centre's y of 40, which fixes the winding direction.
    EXPECT_NEAR(proposed["points"][0][0].get<double>(), 70.0, 1e-9);
    EXPECT_GT(proposed["points"][1][1].get<double>(), 40.0);

    // A 1.3:1 ellipse beats the circle once the circle is clearly worse.
    const PrimitiveFit oval = fit_shape_to_primitive(fitting_polygon(ellipse_trace(50, 40, 26, 20, 64)));
    EXPECT_EQ(oval.shape_type, "ellipse");
    EXPECT_FALSE(oval.proposed_shape.contains("radius"));
    // Exact equality works because 64 is a multiple of 4, so vertices land on all four extremes: x
    // runs from 24 to 76, and half of that extent is exactly 26.
    EXPECT_EQ(oval.proposed_shape["radii"], J("[26.0, 20.0]"));

    // Slightly elongated: the ellipse is marginally closer, but within the circle's bonus.
    const PrimitiveFit nearly = fit_shape_to_primitive(fitting_polygon(ellipse_trace(50, 40, 20.02, 20, 64)));
    // The radii differ by 0.02, so a circle strays about 0.01 either way. Over a size of 40 that
    // is roughly 0.00018 of normalized rms, less than the 0.0003 handicap the Python script below
    // gives the ellipse.
    EXPECT_EQ(nearly.shape_type, "circle");
}

TEST(PrimitiveFitting, NotchBlocksAcceptanceWhateverTheThreshold) {
    // A notch just over 1 % of the diameter deep is refused even at the loosest threshold,
    // its confidence spent on the feature; deeper ones likewise.
    const PrimitiveFit shallow =
        fit_shape_to_primitive(fitting_polygon(ellipse_trace(100, 100, 50, 50, 64, 1.5)), 0.25);
    // The neighbouring vertices sit near x = 149.76 and the notch at 148.5, so the hull passes
    // about 1.2 above it. Divided by a size near 100 this gives about 0.012, less than the nominal
    // 1.5 %.
    EXPECT_GT(shallow.normalized_feature_error, 0.01);
    EXPECT_LT(shallow.normalized_feature_error, 0.015);
    EXPECT_LT(shallow.normalized_rms, 0.25);
    EXPECT_FALSE(shallow.accepted());
    EXPECT_EQ(shallow.confidence(), 0.0);
    const PrimitiveFit deep =
        fit_shape_to_primitive(fitting_polygon(ellipse_trace(100, 100, 50, 50, 64, 2.0)), 0.25);
    // With a notch of 2.0 the same geometry gives a depth of about 1.7, or 0.017 after scaling.
    EXPECT_GE(deep.normalized_feature_error, 0.015);
    EXPECT_FALSE(deep.accepted());
    EXPECT_EQ(deep.confidence(), 0.0);
}

TEST(PrimitiveFitting, AcceptanceAndConfidenceRules) {
    // The fourth value is the threshold and the last is the feature error. The limits are worked
    // out from the current fields on every call, which lets the test change one field at a time.
    PrimitiveFit fit{"circle", 0.002, 0.004, 0.25, Json::object(), 0.0};
    // A threshold of 0.25 still yields 0.01, while 0.005 below yields 0.005: the feature limit
    // follows the threshold only up to a ceiling of 0.01.
    EXPECT_EQ(fit.feature_limit(), 0.01);
    fit.threshold = 0.005;
    EXPECT_EQ(fit.feature_limit(), 0.005);
    EXPECT_TRUE(fit.accepted());
    // The rms uses 0.002 of the 0.005 allowed, so 1 - 0.4 = 0.6 remains.
    EXPECT_DOUBLE_EQ(fit.confidence(), 0.6);
    // Feature error lowers the confidence by its own share of the limit.
    fit.normalized_feature_error = 0.004;
    // The feature's share is 0.8 and the rms share is 0.4. The result is 0.2, so the worse share
    // decides and the two are not added together.
    EXPECT_DOUBLE_EQ(fit.confidence(), 1.0 - 0.004 / 0.005);
    // Maximum error above 2.5 x threshold: refused, but the confidence stays positive.
    fit.normalized_feature_error = 0.0;
    // The bound is 2.5 x 0.005 = 0.0125, so 0.0126 is just beyond it while the rms and feature
    // error remain within their limits.
    fit.normalized_max_error = 0.0126;
    EXPECT_FALSE(fit.accepted());
    EXPECT_GT(fit.confidence(), 0.0);

    // Comparing vectors pins the order of the keys as well as their names, and shows that the
    // derived acceptance and confidence are written beside the stored fields.
    EXPECT_EQ(keys_of(fit.to_mapping()),
              (std::vector<std::string>{"shape_type", "normalized_rms", "normalized_max_error",
                                        "normalized_feature_error", "threshold", "accepted",
                                        "confidence", "proposed_shape"}));
}

TEST(PrimitiveFitting, RefusalsCarryTheUsersSentence) {
    const Json triangle = J("[[0,0],[10,0],[0,10]]");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Json with_nan = triangle;
    // JSON text has no spelling for NaN, so the value is put into the parsed tree directly.
    with_nan[1][0] = nan;
    struct Case {
        Json shape;
        double threshold;
        const char* message;
    };
    const char* closed = "Only closed contours can be recognized as engineering primitives.";
    const char* points = "At least three contour points are required for geometry recognition.";
    const char* range = "Recognition threshold must be between 0.1% and 25%.";
    const char* degenerate = "The selected contour is degenerate.";
    // Each row breaks one rule and otherwise stays valid, so the message identifies the check that
    // fired. A triangle with one unusable point has only two left, hence the shared sentence for
    // NaN, text and a missing coordinate. The NaN threshold matters because it compares false with
    // both bounds, so a test for "too small or too large" would let it through.
    for (const Case& c : std::vector<Case>{
             {{{"shape_type", "bspline"}, {"points", triangle}}, 0.025, closed},
             {{{"shape_type", "three_point_curve"}, {"points", triangle}}, 0.025, closed},
             {{{"shape_type", "angle"}, {"points", triangle}}, 0.025, closed},
             {fitting_polygon(J("[[0,0],[10,0]]")), 0.025, points},
             {fitting_polygon(with_nan), 0.025, points},
             {fitting_polygon(J(R"([[0,0],["a",0],[0,10]])")), 0.025, points},
             {fitting_polygon(J("[[0,0],[10],[0,10]]")), 0.025, points},
             {J(R"({"shape_type":"polygon"})"), 0.025, points},
             {fitting_polygon(triangle), 0.0009, range},
             {fitting_polygon(triangle), 0.26, range},
             {fitting_polygon(triangle), nan, range},
             {fitting_polygon(triangle), std::numeric_limits<double>::infinity(), range},
             {fitting_polygon(J("[[3,4],[3,4],[3,4]]")), 0.025, degenerate},
         }) {
        EXPECT_EQ(refusal([&] { fit_shape_to_primitive(c.shape, c.threshold); }), c.message)
            << c.shape.dump() << " at " << c.threshold;
    }
    // Both ends of the range are allowed. Here "accepted" means that the call raised no refusal;
    // the fit's own accepted() result is not looked at.
    for (double threshold : {0.001, 0.25}) {
        EXPECT_EQ(refusal([&] { fit_shape_to_primitive(fitting_polygon(triangle), threshold); }),
                  "accepted");
    }
}

TEST(PrimitiveFitting, ProposalReplacesOnlyTheGeometry) {
    // The shape mixes three kinds of key: identity and holes that must survive, old circle
    // geometry that must be replaced, and leftovers of other shape types (angle_value,
    // control_points, bezier_control) that must disappear.
    Json shape = J(R"({"points":[],"holes":[[[45,45],[55,45],[55,55]]],"name":"Bore",
        "color":"#00ff00","group":"Parts","locked":false,"class_id":2,"class_uuid":"u",
        "shape_type":"circle","center":[0,0],"radius":3,"radii":[3,3],
        "analytic_holes":[{"shape_type":"circle","center":[50,50],"radius":2}],
        "angle_value":12,"control_points":[[1,1]],"bezier_control":[2,2],
        "engineering_constraints":[{"id":"x"}]})");
    shape["points"] = ellipse_trace(50, 50, 20, 20, 48);
    // The copy serves twice: to show that the input is not modified, and as the reference for the
    // fields carried over.
    const Json before = shape;
    const PrimitiveFit fit = fit_shape_to_primitive(shape);
    EXPECT_EQ(shape, before);
    const Json& p = fit.proposed_shape;
    EXPECT_EQ(fit.shape_type, "circle");
    // The order is checked too. points and shape_type keep their original places, whereas center,
    // radius and radii move to the end, behind the preserved fields.
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{
                              "points", "holes", "name", "color", "group", "locked", "class_id",
                              "class_uuid", "shape_type", "analytic_holes",
                              "engineering_constraints", "center", "radius", "radii"}));
    EXPECT_NEAR(p["center"][0].get<double>(), 50.0, 1e-9);
    EXPECT_NEAR(p["radius"].get<double>(), 20.0, 1e-9);
    for (const char* kept : {"holes", "analytic_holes", "engineering_constraints", "class_uuid"}) {
        EXPECT_EQ(p[kept], before[kept]) << kept;
    }
}

TEST(PrimitiveFitting, ResamplingIgnoresARepeatedClosingPointAndSplitsAtVertices) {
    const Ring square = {{0, 0}, {8, 0}, {8, 8}, {0, 8}};
    Ring closed = square;
    closed.push_back({0, 0});
    // The perimeter is 32, so 128 samples are 0.25 apart. That step is exact in binary, which is
    // why the samples can be compared with == instead of a tolerance.
    const Ring samples = resample_closed_ring(square);
    // The repeated corner only adds a segment of zero length, so neither the perimeter nor the
    // sample positions may change.
    EXPECT_EQ(resample_closed_ring(closed), samples);
    ASSERT_EQ(samples.size(), 128u);
    // 32 samples per side: sample 32 is exactly on the second vertex.
    EXPECT_EQ(samples[32], cv::Point2d(8, 0));
    EXPECT_EQ(samples[33], cv::Point2d(8, 0.25));
    // Coincident points have no perimeter to divide, and the answer is an empty ring instead of
    // 128 copies of one point.
    EXPECT_TRUE(resample_closed_ring({{1, 1}, {1, 1}, {1, 1}}).empty());
}

// Covers contours without area, where individual candidates drop out. For the shortest run r
// squared is about 6.7e-11, so the circle drops out as well and the call is refused.
TEST(PrimitiveFitting, CollinearRunsHaveNoRectangleNorFeature) {
    // Diagonal: no rectangle (zero side); horizontal: no ellipse either (zero radius), so the
    // least-squares circle through the run is all that is left.
    const PrimitiveFit diagonal = fit_shape_to_primitive(fitting_polygon(J("[[0,0],[5,5],[10,10]]")));
    EXPECT_NE(diagonal.shape_type, "rectangle");
    EXPECT_EQ(diagonal.normalized_feature_error, 0.0);
    const PrimitiveFit flat = fit_shape_to_primitive(fitting_polygon(J("[[0,0],[5,0],[10,0]]")));
    EXPECT_EQ(flat.shape_type, "circle");
    EXPECT_EQ(flat.normalized_feature_error, 0.0);
    // The least-squares centre is x = 5, and r squared is the mean squared distance from it: (25 +
    // 0 + 25) / 3 = 50/3.
    EXPECT_NEAR(flat.proposed_shape["radius"].get<double>(), std::sqrt(50.0 / 3.0), 1e-9);
    // A run so short that the circle's r squared is below 1e-9 leaves no primitive at all.
    EXPECT_EQ(refusal([] { fit_shape_to_primitive(fitting_polygon(J("[[0,0],[1e-5,0],[2e-5,0]]"))); }),
              "No supported primitive could be fitted to the selected contour.");
}

// Independent recomputation with numpy's lstsq and OpenCV's Python bindings.
constexpr const char* FITTING_ORACLE = R"PY(
import json, numpy as np, cv2
for pts in json.loads(CASES):
    p = np.array(pts, dtype=float)
    q = np.roll(p, -1, axis=0)
    seg = np.hypot(q[:, 0] - p[:, 0], q[:, 1] - p[:, 1])
    cum = np.concatenate([[0.0], np.cumsum(seg)])
    total = cum[-1]
    d = np.arange(128) * total / 128
    idx = np.minimum(np.searchsorted(cum, d, side='right') - 1, len(p) - 1)
    t = np.where(seg[idx] > 1e-12, (d - cum[idx]) / np.where(seg[idx] > 1e-12, seg[idx], 1), 0)
    s = p[idx] + (q[idx] - p[idx]) * t[:, None]
    scale = max(np.ptp(s[:, 0]), np.ptp(s[:, 1]))
    s32 = s.astype(np.float32)
    hull = cv2.convexHull(s32)
    feat = max(0.0, max(cv2.pointPolygonTest(hull, (float(x), float(y)), True) for x, y in s32)) / scale
    fits = []
    A = np.column_stack([2 * p[:, 0], 2 * p[:, 1], np.ones(len(p))])
    cx, cy, c = np.linalg.lstsq(A, p[:, 0] ** 2 + p[:, 1] ** 2, rcond=None)[0]
    r = np.sqrt(c + cx * cx + cy * cy)
    fits.append(('circle', 0.0, np.abs(np.hypot(s[:, 0] - cx, s[:, 1] - cy) - r)))
    lo, hi = p.min(axis=0), p.max(axis=0)
    ec, er = (lo + hi) / 2, (hi - lo) / 2
    fits.append(('ellipse', 0.0003, np.abs(np.sqrt((((s - ec) / er) ** 2).sum(axis=1)) - 1) * er.min()))
    box = cv2.boxPoints(cv2.minAreaRect(s32)).astype(float)
    dist = []
    for i in range(4):
        a, b = box[i], box[(i + 1) % 4]
        ab = b - a
        u = np.clip(((s - a) @ ab) / (ab @ ab), 0, 1)
        dist.append(np.hypot(*(s - (a + u[:, None] * ab)).T))
    fits.append(('rectangle', 0.00015, np.min(dist, axis=0)))
    rows = [(n, pen, np.sqrt(np.mean(e ** 2)) / scale, e.max() / scale) for n, pen, e in fits]
    win = min(rows, key=lambda row: row[2] + row[1])
    print(json.dumps({'type': win[0], 'rms': win[2], 'max': win[3], 'feature': feat,
                      'scale': scale, 'samples': s.tolist(), 'center': [cx, cy], 'radius': r,
                      'circle_rms': rows[0][2]}))
)PY";

// The script fits the circle and the ellipse's bounding box to the raw points, but the rectangle
// and the hull to the 128 samples in 32-bit floats, and it measures every error on the samples.
// Its winner has the lowest normalized rms plus a handicap: 0 for the circle, 0.00015 for the
// rectangle and 0.0003 for the ellipse. A change to any of these in the C++ code has to be
// mirrored there.
TEST(PrimitiveFitting, AgreesWithAnIndependentComputation) {
    // The fixed seed makes runs repeatable. All three contours draw from this one generator, so
    // reordering or adding draws changes every later point.
    std::mt19937 random(20261216);
    std::normal_distribution<double> noise(0.0, 0.4);
    Json cases = Json::array();
    // Noisy circle, noisy 1.3:1 ellipse, noisy rectangle turned by 17 degrees.
    Json circle = Json::array(), ellipse = Json::array(), rectangle = Json::array();
    for (int i = 0; i < 90; ++i) {
        const double a = 2 * FITTING_PI * i / 90;
        circle.push_back({200 + 60 * std::cos(a) + noise(random), 150 + 60 * std::sin(a) + noise(random)});
        ellipse.push_back({300 + 78 * std::cos(a) + noise(random), 220 + 60 * std::sin(a) + noise(random)});
    }
    const double turn = 17.0 * FITTING_PI / 180.0;
    // Turns the local offset (u, v) by 17 degrees about (400, 300) and then adds noise. It
    // captures the generator by reference, so each call moves it on.
    const auto corner = [&](double u, double v) {
        return Json::array({400 + u * std::cos(turn) - v * std::sin(turn) + noise(random),
                            300 + u * std::sin(turn) + v * std::cos(turn) + noise(random)});
    };
    // The four loops walk round a 160 by 60 rectangle, each stopping one step before the next
    // corner: this side ends at u = 72 and the next begins at 80. No corner is entered twice, and
    // 60 points result.
    for (int i = 0; i < 20; ++i) rectangle.push_back(corner(-80 + 8 * i, -30));
    for (int i = 0; i < 10; ++i) rectangle.push_back(corner(80, -30 + 6 * i));
    for (int i = 0; i < 20; ++i) rectangle.push_back(corner(80 - 8 * i, 30));
    for (int i = 0; i < 10; ++i) rectangle.push_back(corner(-80, 30 - 6 * i));
    cases.push_back(circle);
    cases.push_back(ellipse);
    cases.push_back(rectangle);

    // The cases travel as a JSON string literal placed ahead of the script. The script is passed
    // as a format argument, not as part of the format string, so its own braces are left
    // untouched.
    std::istringstream lines(oracle::run_python(fmt::format(
        "CASES = {}\n{}", oracle::python_literal(cases.dump()), FITTING_ORACLE)));
    const char* expected_types[] = {"circle", "ellipse", "rectangle"};
    // The tolerance is relative, with a tiny absolute part so that an expected value of zero can
    // still match.
    const auto close = [](double actual, double expected) {
        return std::abs(actual - expected) <= 1e-9 * std::abs(expected) + 1e-15;
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        std::string line;
        // One line is printed per case in the order they were added. If the script stops early,
        // this ends the test before an empty line is parsed.
        ASSERT_TRUE(std::getline(lines, line));
        const Json want = Json::parse(line);
        const Json& pts = cases[k];
        const PrimitiveFit fit = fit_shape_to_primitive(fitting_polygon(pts));
        SCOPED_TRACE(expected_types[k]);
        // Naming the type separately guards against both implementations agreeing on the wrong
        // primitive.
        EXPECT_EQ(fit.shape_type, expected_types[k]);
        EXPECT_EQ(fit.shape_type, want["type"].get<std::string>());
        EXPECT_TRUE(close(fit.normalized_rms, want["rms"].get<double>()))
            << fit.normalized_rms << " vs " << want["rms"];
        EXPECT_TRUE(close(fit.normalized_max_error, want["max"].get<double>()))
            << fit.normalized_max_error << " vs " << want["max"];
        EXPECT_TRUE(close(fit.normalized_feature_error, want["feature"].get<double>()))
            << fit.normalized_feature_error << " vs " << want["feature"];

        Ring ring;
        for (const Json& p : pts) ring.emplace_back(p[0].get<double>(), p[1].get<double>());
        const Ring samples = resample_closed_ring(ring);
        // Must be fatal, because the loop below indexes the expected samples by the actual count.
        ASSERT_EQ(samples.size(), want["samples"].size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            EXPECT_TRUE(close(samples[i].x, want["samples"][i][0].get<double>())) << i;
            EXPECT_TRUE(close(samples[i].y, want["samples"][i][1].get<double>())) << i;
        }
        // The script reports the circle's centre and radius whichever primitive wins, so they are
        // comparable only when the circle was chosen.
        if (fit.shape_type == "circle") {
            EXPECT_TRUE(close(fit.proposed_shape["radius"].get<double>(),
                              want["radius"].get<double>()));
            EXPECT_TRUE(close(fit.proposed_shape["center"][0].get<double>(),
                              want["center"][0].get<double>()));
        }
    }
}

}  // namespace
}  // namespace quorrin
