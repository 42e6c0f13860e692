// Alignment of a drawing to a golden template and the verdict: matching by identity and order,
// the least-squares anchor fit, metric, boundary, position, orientation and circularity rows.
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <unordered_map>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/inspection/inspection.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

// Added to a tolerance wherever a status is decided, so rounding cannot fail a value sitting on
// its limit: in doubles 10.3 - 10.0 comes out slightly above 0.3 and must still pass a tolerance
// of 0.3.
constexpr double PASS_SLACK = 1e-9;
using Complex = std::complex<double>;

Json optional_number(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json verdict_point_json(cv::Point2d point) {
    Json::array_t xy;
    xy.reserve(2);
    xy.emplace_back(point.x);
    xy.emplace_back(point.y);
    return Json(std::move(xy));
}

// Appends a member to an object being built. Each mapping here names its keys once, so the
// key search of operator[] is skipped: a report holds tens of thousands of these objects.
void append(Json& object, const char* key, Json value) {
    // The ordered object is a vector of key and value pairs underneath, so emplace_back keeps the
    // order of the calls. A key appended twice would be stored twice.
    auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    members.emplace_back(key, std::move(value));
}

// Packs scale and rotation into one complex factor: multiplying a point by it turns and scales the
// point about the origin. Scale 2 at 90 degrees gives 2i, which carries (1, 0) to (0, 2). The
// translation is left for the caller to add.
Complex alignment_coefficient(const InspectionAlignment& alignment) {
    return std::polar(alignment.scale, alignment.rotation_degrees * std::numbers::pi / 180.0);
}

using Outline = OutlinePoints;

// The points of an {closed, points} mapping, read once for the distance loop.
Outline read_outline(const Json& outline) {
    Outline read;
    const Json& closed = member(outline, "closed");
    // A null flag counts as closed; an outline is open only when the flag is present and falsy.
    read.closed = closed.is_null() ? true : truthy(closed);
    const Json& points = member(outline, "points");
    if (!points.is_array()) return read;
    read.points.reserve(points.size());
    for (const Json& point : points) {
        // A point that read_point refuses is dropped, so its two neighbours become joined by one
        // segment.
        if (auto p = read_point(point)) read.points.push_back(*p);
    }
    return read;
}

// Squared distances of points to an outline's segments. Runs of segments, then segments, are
// skipped by their bounding boxes, which are never nearer than the segments inside; the margin
// covers the rounding of both, so the distance found is the one a test of every segment gives,
// to the last bit.
class OutlineDistance {
public:
    // Keeps a reference to the outline's points rather than a copy, so the outline must outlive
    // this object and stay unchanged.
    explicit OutlineDistance(const Outline& outline) : q_(outline.points) {
        if (q_.size() < 2) return;
        // A closed outline has one segment more, from the last point back to the first: four
        // points make 4 segments closed and 3 open. Segment i starts at point i, and boxes_ uses
        // the same index.
        const std::size_t segments = outline.closed ? q_.size() : q_.size() - 1;
        boxes_.reserve(segments);
        for (std::size_t i = 0; i < segments; ++i) {
            const cv::Point2d a = q_[i];
            const cv::Point2d b = q_[i + 1 == q_.size() ? 0 : i + 1];
            boxes_.push_back({std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)});
            // The farthest segment start from the first point. squared() uses it to judge how
            // large the coordinates in play can get.
            reach_ = std::max(reach_, std::sqrt(squared_length(a - q_[0])));
        }
        // Each run box encloses up to RUN consecutive segments, and the last run may be shorter:
        // 20 segments give runs 0-7, 8-15 and 16-19.
        for (std::size_t first = 0; first < segments; first += RUN) {
            Box run = boxes_[first];
            for (std::size_t i = first + 1; i < std::min(first + RUN, segments); ++i) {
                run = {std::min(run.x0, boxes_[i].x0), std::max(run.x1, boxes_[i].x1),
                       std::min(run.y0, boxes_[i].y0), std::max(run.y1, boxes_[i].y1)};
            }
            runs_.push_back(run);
        }
    }

    // Infinite below two points. `hint` is the segment nearest to the previous point, the
    // likeliest nearest to the next point along the same outline; it is updated.
    double squared(cv::Point2d p, std::size_t& hint) const {
        if (boxes_.empty()) return std::numeric_limits<double>::infinity();
        // A hint kept from a longer outline could point past the end, so it falls back to segment
        // 0.
        if (hint >= boxes_.size()) hint = 0;
        double best = std::numeric_limits<double>::infinity();
        // Measuring the hinted segment first gives a small bound at once, which lets the loop
        // below skip most runs by their boxes.
        if (const double d = segment_squared(p, hint); d < best) best = d;
        const double extent = std::sqrt(squared_length(p - q_[0])) + 2 * reach_;
        // Rounding error in a squared distance grows with the square of the coordinates involved,
        // so the margin grows the same way. Without it, a box rounded slightly too far could hide
        // the nearest segment.
        const double margin = 1e-9 * extent * extent;
        for (std::size_t run = 0; run < runs_.size(); ++run) {
            if (box_squared(p, runs_[run]) > best + margin) continue;
            const std::size_t end = std::min((run + 1) * RUN, boxes_.size());
            for (std::size_t i = run * RUN; i < end; ++i) {
                if (box_squared(p, boxes_[i]) > best + margin) continue;
                // Only a strictly nearer segment replaces the best, so on a tie the hint stays
                // where it was. As best shrinks, later boxes are skipped sooner.
                if (const double d = segment_squared(p, i); d < best) {
                    best = d;
                    hint = i;
                }
            }
        }
        return best;
    }

private:
    static constexpr std::size_t RUN = 8;
    struct Box {
        double x0, x1, y0, y1;
    };

    static double squared_length(cv::Point2d v) { return v.x * v.x + v.y * v.y; }

    // Squared gap between a point and a box, zero inside it. On each axis at most one of the two
    // differences is positive: for x from 0 to 4 and y from 0 to 2, the point (7, 1) has gaps 3
    // and 0, giving 9.
    static double box_squared(cv::Point2d p, const Box& box) {
        const double gx = std::max(std::max(box.x0 - p.x, p.x - box.x1), 0.0);
        const double gy = std::max(std::max(box.y0 - p.y, p.y - box.y1), 0.0);
        return gx * gx + gy * gy;
    }

    // Projects the point onto the segment's line and clamps the position t to the two ends. From
    // (0, 0) to (4, 0), the point (5, 3) has t = 20 / 16, clamped to 1, so the offset is (1, 3)
    // and the result 10.
    double segment_squared(cv::Point2d p, std::size_t i) const {
        const cv::Point2d a = q_[i];
        const cv::Point2d b = q_[i + 1 == q_.size() ? 0 : i + 1];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double px = p.x - a.x, py = p.y - a.y;
        const double length2 = dx * dx + dy * dy;
        double t = 0.0;
        // A segment of almost no length is treated as its start point, with t left at 0, which
        // avoids dividing by zero.
        if (length2 > 1e-18) t = std::clamp((px * dx + py * dy) / length2, 0.0, 1.0);
        const double ex = px - t * dx, ey = py - t * dy;
        return ex * ex + ey * ey;
    }

    const std::vector<cv::Point2d>& q_;
    std::vector<Box> boxes_;
    std::vector<Box> runs_;
    double reach_ = 0.0;
};

// Carries each current point into the template's frame and measures it to the nearest reference
// segment. The measure runs in that one direction. With no current points, maximum and mean stay
// unset; with fewer than two reference points, the deviations are infinite.
BoundaryDeviation boundary_deviation(const Outline& current, const Outline& reference,
                                     const InspectionAlignment& alignment, double tolerance) {
    BoundaryDeviation result;
    result.closed = current.closed;
    result.tolerance = tolerance;
    result.samples.reserve(current.points.size());
    // The same mapping as apply_alignment, with the coefficient computed once for the whole
    // outline instead of once per point.
    const Complex a = alignment_coefficient(alignment);
    const Complex t(alignment.translation.x, alignment.translation.y);
    const OutlineDistance distance(reference);
    // Lives across the loop, so each point starts its search at the segment nearest to the point
    // before it.
    std::size_t hint = 0;
    double sum = 0.0;
    for (const cv::Point2d& point : current.points) {
        const Complex carried = a * Complex(point.x, point.y) + t;
        DeviationSample sample;
        sample.current_point = point;
        sample.aligned_point = {carried.real(), carried.imag()};
        sample.deviation = std::sqrt(distance.squared(sample.aligned_point, hint));
        // The ratio is the share of the tolerance used up: 0.02 against 0.05 gives 0.4. With no
        // positive tolerance there is nothing to divide by, so a practically exact point gets 0
        // and any other gets infinity.
        if (tolerance > 0) {
            sample.ratio = sample.deviation / tolerance;
        } else {
            sample.ratio = sample.deviation <= 1e-12 ? 0.0 : std::numeric_limits<double>::infinity();
        }
        sample.passed = sample.deviation <= tolerance + PASS_SLACK;
        result.maximum = result.maximum ? std::max(*result.maximum, sample.deviation) : sample.deviation;
        sum += sample.deviation;
        result.samples.push_back(sample);
    }
    if (!result.samples.empty()) result.mean = sum / static_cast<double>(result.samples.size());
    return result;
}

// The limit is exclusive for both signs, and NaN and infinities are refused.
bool usable(double coordinate) { return std::isfinite(coordinate) && std::fabs(coordinate) < 1073741824.0; }

// One measurable shape of the drawing, measured once.
struct VerdictCandidate {
    // Values by metric key, before the alignment scale is applied; metric_rows looks up each
    // template metric here.
    std::unordered_map<std::string, double> metrics;
    std::optional<cv::Point2d> anchor;
    std::optional<Outline> outline;
    std::optional<double> orientation;
    // Difference between the largest and smallest distance of the outline's points from the
    // anchor. Unset for open outlines and for shapes without an anchor or outline.
    std::optional<double> circularity;
    // Set once a template feature claims this candidate. Those still unset at the end are counted
    // as extra features.
    bool consumed = false;
};

// Returns nothing unless the stored value is a number, which lets callers fall back to another
// tolerance. Zero is a real override, not an absent one.
std::optional<double> override_of(const Json& feature, std::string_view field, std::string_view key) {
    const Json& value = member(member(feature, field), key);
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

// Starts a row with the feature's identity and leaves the status at its default for the caller to
// decide. The keys are read without a presence check, so the feature must come from a normalised
// profile.
InspectionRow feature_row(const Json& feature) {
    InspectionRow row;
    row.shape = feature["name"].get<std::string>();
    row.shape_type = feature["shape_type"].get<std::string>();
    row.occurrence = feature["occurrence"].get<long long>();
    return row;
}

// Adds the rows of matched features to the report and keeps its counters in step. It holds
// references to the report and the tolerances, so both must outlive it, and report.alignment must
// be final before a row method runs.
class Verdict {
public:
    Verdict(InspectionReport& report, const Json& tolerances) : report_(report), tolerances_(tolerances) {}

    // With counts_failure, a row that could not be measured counts as a failed measurement without
    // carrying the status "fail". The counters are updated first, because the row is moved away on
    // the last line.
    void add(InspectionRow row, bool counts_failure = false) {
        if (row.status == "pass") ++report_.passed_measurements;
        if (row.status == "fail" || counts_failure) ++report_.failed_measurements;
        report_.rows.push_back(std::move(row));
    }

    void metric_rows(const Json& feature, const VerdictCandidate& candidate) {
        const bool similarity = report_.alignment.mode == "similarity";
        const double scale = report_.alignment.scale;
        for (const Json& metric : feature["metrics"]) {
            InspectionRow row = feature_row(feature);
            const std::string key = metric["key"].get<std::string>();
            const std::string family = metric["family"].get<std::string>();
            row.metric_key = key;
            row.metric = metric["label"].get<std::string>();
            auto found = candidate.metrics.find(key);
            // A metric the template has but the drawing lacks still gets a row, without values,
            // and counts as a failure.
            if (found == candidate.metrics.end()) {
                add(std::move(row), true);
                continue;
            }
            const double reference = metric["value"].get<double>();
            double actual = found->second;
            // Brings the measured value to the template's size. At scale 2 a length of 5 becomes
            // 10 and an area of 5 becomes 20, while an angle does not change with scale. In other
            // modes the values are compared as measured.
            if (similarity && family == "area") actual *= scale * scale;
            else if (similarity && family != "angle") actual *= scale;
            row.reference = reference;
            row.actual = actual;
            row.deviation = actual - reference;
            // A feature's own tolerance is taken as an absolute amount, for areas too; only the
            // global area tolerance is a percentage.
            if (auto own = override_of(feature, "tolerances", key)) {
                row.tolerance = *own;
                row.tolerance_source = "feature";
            } else {
                row.tolerance_source = "global";
                if (family == "area") {
                    // The percentage is of the reference, not of the measured value: 5 percent of
                    // a reference area of 200 allows 10 either way.
                    row.tolerance = std::abs(reference) * tolerances_["area_percent"].get<double>() / 100.0;
                } else if (family == "angle") {
                    row.tolerance = tolerances_["angle_degrees"].get<double>();
                } else {
                    row.tolerance = tolerances_["linear"].get<double>();
                }
            }
            row.status = std::abs(*row.deviation) <= *row.tolerance + PASS_SLACK ? "pass" : "fail";
            add(std::move(row));
        }
    }

    void boundary_row(const Json& feature, const PreparedTemplateFeature& prepared, const VerdictCandidate& candidate) {
        // Without a fit there is no common frame, and without both outlines nothing to compare, so
        // no row is added and nothing is counted.
        if (report_.alignment.mode == "unavailable" || !candidate.outline || !prepared.outline) return;
        const auto control = override_of(feature, "geometric_tolerances", "profile");
        const auto own = override_of(feature, "tolerances", "boundary");
        // A geometric profile control comes first, then the feature's own boundary tolerance, then
        // the global linear one. The control also changes the row's key and label below.
        const double tolerance = control ? *control : own ? *own : tolerances_["linear"].get<double>();
        BoundaryDeviation deviation =
            boundary_deviation(*candidate.outline, *prepared.outline, report_.alignment, tolerance);
        InspectionRow row = feature_row(feature);
        deviation.shape = row.shape;
        deviation.shape_type = row.shape_type;
        deviation.occurrence = row.occurrence;
        row.metric_key = control ? "profile" : "boundary";
        row.metric = control ? "Profile of surface" : "Maximum boundary deviation";
        row.reference = 0.0;
        row.actual = deviation.maximum;
        row.deviation = deviation.maximum;
        row.tolerance = tolerance;
        row.tolerance_source = control || own ? "feature" : "global";
        // An outline that yielded no samples has no maximum and fails here.
        row.status = deviation.maximum && *deviation.maximum <= tolerance + PASS_SLACK ? "pass" : "fail";
        // Moved into the report only after the row has copied its maximum; the samples stay
        // available there point by point.
        report_.deviation_features.push_back(std::move(deviation));
        add(std::move(row));
    }

    void position_row(const Json& feature, const VerdictCandidate& candidate) {
        // With too few anchors the fit absorbs the very error this row should show: a single pair
        // is always carried exactly onto its reference. See estimate_alignment and the datum rule
        // in inspect_against_template.
        if (!report_.alignment.position_check_available || !candidate.anchor) return;
        const auto reference = read_point(member(feature, "anchor"));
        if (!reference) return;
        const cv::Point2d carried = apply_alignment(*candidate.anchor, report_.alignment);
        const double error = std::hypot(carried.x - reference->x, carried.y - reference->y);
        const auto control = override_of(feature, "geometric_tolerances", "position");
        const auto own = override_of(feature, "tolerances", "position");
        InspectionRow row = feature_row(feature);
        row.metric_key = "position";
        row.metric = "Position deviation";
        row.reference = 0.0;
        row.actual = error;
        row.deviation = error;
        row.tolerance = control ? *control : own ? *own : tolerances_["linear"].get<double>();
        row.tolerance_source = control || own ? "feature" : "global";
        row.status = error <= *row.tolerance + PASS_SLACK ? "pass" : "fail";
        add(std::move(row));
    }

    void orientation_row(const Json& feature, const VerdictCandidate& candidate) {
        const auto control = override_of(feature, "geometric_tolerances", "orientation");
        if (!control) return;
        InspectionRow row = feature_row(feature);
        row.metric_key = "orientation";
        row.metric = "Orientation";
        row.tolerance = *control;
        row.tolerance_source = "geometric";
        const Json& stored = member(feature, "orientation_degrees");
        if (stored.is_number()) row.reference = stored.get<double>();
        // The orientation is reported as measured, before the alignment's rotation; only the
        // deviation below includes that rotation.
        row.actual = candidate.orientation;
        // The control asks for a check that cannot be made, so the row keeps its default status
        // and counts as a failure.
        if (!row.reference || !candidate.orientation) {
            add(std::move(row), true);
            return;
        }
        // Orientations repeat every 180 degrees. A measured 178 with a rotation of 4 becomes 2;
        // against a reference of 179 the raw difference is -177, which wraps to 3.
        const double aligned = floor_mod(*candidate.orientation + report_.alignment.rotation_degrees, 180.0);
        const double raw = floor_mod(aligned - *row.reference, 180.0);
        // Takes the shorter way round, giving a signed deviation above -90 and up to 90: a raw 177
        // becomes -3.
        row.deviation = raw > 90.0 ? raw - 180.0 : raw;
        row.status = std::abs(*row.deviation) <= *control + PASS_SLACK ? "pass" : "fail";
        add(std::move(row));
    }

    void circularity_row(const Json& feature, const VerdictCandidate& candidate) {
        const auto control = override_of(feature, "geometric_tolerances", "circularity");
        // Runs only for features that carry a circularity control; the others get no row.
        if (!control) return;
        InspectionRow row = feature_row(feature);
        row.metric_key = "circularity";
        row.metric = "Circularity";
        row.reference = 0.0;
        row.actual = candidate.circularity;
        row.deviation = candidate.circularity;
        row.tolerance = *control;
        row.tolerance_source = "geometric";
        // A circle whose circularity cannot be measured fails rather than going unchecked.
        row.status = candidate.circularity && *candidate.circularity <= *control + PASS_SLACK ? "pass" : "fail";
        add(std::move(row));
    }

private:
    InspectionReport& report_;
    const Json& tolerances_;
};

// Gathers everything the verdict needs from one shape, so the row methods never go back to the
// shape or the calibration.
VerdictCandidate measure(const Json& shape, const Json& metrics, const Json& calibration) {
    VerdictCandidate candidate;
    for (const Json& metric : metrics) {
        // If a key occurs twice, emplace keeps the first value.
        candidate.metrics.emplace(metric["key"].get<std::string>(), metric["value"].get<double>());
    }
    candidate.anchor = extract_shape_anchor(shape, calibration);
    if (std::optional<Outline> outline = shape_outline_points(shape, calibration)) {
        // The points a stored outline would keep (see read_point): a tiny calibration ratio can
        // carry them past the coordinate limit.
        std::erase_if(outline->points, [](cv::Point2d p) { return !usable(p.x) || !usable(p.y); });
        candidate.outline = std::move(outline);
    }
    candidate.orientation = extract_shape_orientation(shape, calibration);
    // The radial range about the anchor, from the outline already sampled.
    if (candidate.outline && candidate.anchor && candidate.outline->closed) {
        double low = INFINITY, high = -INFINITY;
        for (const cv::Point2d& p : candidate.outline->points) {
            const double d = std::hypot(p.x - candidate.anchor->x, p.y - candidate.anchor->y);
            low = std::min(low, d);
            high = std::max(high, d);
        }
        // Points between 4.9 and 5.2 from the anchor give a circularity of about 0.3.
        candidate.circularity = high - low;
    }
    return candidate;
}

}  // namespace

Json InspectionAlignment::to_mapping() const {
    Json mapping = reserved_object(9);
    mapping["mode"] = mode;
    mapping["anchor_count"] = anchor_count;
    mapping["scale"] = scale;
    mapping["rotation_degrees"] = rotation_degrees;
    mapping["translation"] = verdict_point_json(translation);
    mapping["rms_error"] = optional_number(rms_error);
    mapping["position_check_available"] = position_check_available;
    // The datum members appear only when they were set; estimate_alignment leaves them out and
    // inspect_against_template fills them in.
    if (datum_count) mapping["datum_count"] = *datum_count;
    if (datum_driven) mapping["datum_driven"] = *datum_driven;
    return mapping;
}

Json DeviationSample::to_mapping() const {
    Json mapping = reserved_object(5);
    append(mapping, "current_point", verdict_point_json(current_point));
    append(mapping, "aligned_point", verdict_point_json(aligned_point));
    append(mapping, "deviation", deviation);
    append(mapping, "ratio", ratio);
    append(mapping, "status", passed ? "pass" : "fail");
    return mapping;
}

Json BoundaryDeviation::to_mapping() const {
    Json mapping = reserved_object(8);
    mapping["closed"] = closed;
    Json::array_t list;
    list.reserve(samples.size());
    for (const DeviationSample& sample : samples) list.push_back(sample.to_mapping());
    mapping["samples"] = std::move(list);
    mapping["maximum"] = optional_number(maximum);
    mapping["mean"] = optional_number(mean);
    mapping["tolerance"] = tolerance;
    // The identity is written only when known. A result of build_boundary_deviation carries none,
    // while boundary_row fills it in.
    if (shape) mapping["shape"] = *shape;
    if (shape_type) mapping["shape_type"] = *shape_type;
    if (occurrence) mapping["occurrence"] = *occurrence;
    return mapping;
}

// Absent numbers are written as null rather than left out, so each row has the same keys.
// feature_index is not part of the mapping.
Json InspectionRow::to_mapping() const {
    Json mapping = reserved_object(11);
    append(mapping, "shape", shape);
    append(mapping, "shape_type", shape_type);
    append(mapping, "occurrence", occurrence);
    append(mapping, "metric_key", metric_key ? Json(*metric_key) : Json(nullptr));
    append(mapping, "metric", metric);
    append(mapping, "reference", optional_number(reference));
    append(mapping, "actual", optional_number(actual));
    append(mapping, "deviation", optional_number(deviation));
    append(mapping, "tolerance", optional_number(tolerance));
    append(mapping, "tolerance_source", tolerance_source);
    append(mapping, "status", status);
    return mapping;
}

Json InspectionReport::to_mapping() const {
    Json mapping = reserved_object(9);
    mapping["passed"] = passed;
    mapping["unit"] = unit;
    Json::array_t row_list;
    row_list.reserve(rows.size());
    for (const InspectionRow& row : rows) row_list.push_back(row.to_mapping());
    mapping["rows"] = std::move(row_list);
    mapping["passed_measurements"] = passed_measurements;
    mapping["failed_measurements"] = failed_measurements;
    mapping["missing_features"] = missing_features;
    mapping["extra_features"] = extra_features;
    mapping["alignment"] = alignment.to_mapping();
    Json::array_t deviations;
    deviations.reserve(deviation_features.size());
    for (const BoundaryDeviation& deviation : deviation_features) deviations.push_back(deviation.to_mapping());
    mapping["deviation_features"] = std::move(deviations);
    return mapping;
}

// Finds a and t that minimise the summed squares of a * current + t - reference over (current,
// reference) pairs. Currents (0, 0), (2, 0) and references (1, 1), (1, 5) give a = 2i and t = 1 +
// i: scale 2, rotation 90 degrees, no residual. An empty list returns the default alignment.
InspectionAlignment estimate_alignment(
    const std::vector<std::pair<cv::Point2d, cv::Point2d>>& anchor_pairs, bool allow_scale) {
    InspectionAlignment alignment;
    if (anchor_pairs.empty()) return alignment;
    const double n = static_cast<double>(anchor_pairs.size());
    Complex current_mean(0, 0), reference_mean(0, 0);
    for (const auto& [c, r] : anchor_pairs) {
        current_mean += Complex(c.x, c.y);
        reference_mean += Complex(r.x, r.y);
    }
    current_mean /= n;
    reference_mean /= n;
    Complex a(1.0, 0.0);
    alignment.mode = "translation";
    if (anchor_pairs.size() >= 2) {
        double d = 0.0;
        Complex numerator(0, 0);
        for (const auto& [c, r] : anchor_pairs) {
            const Complex dc = Complex(c.x, c.y) - current_mean;
            d += std::norm(dc);
            // Multiplying by the conjugate subtracts the angles, so each term votes for the
            // rotation from current to reference, weighted by both distances from the means.
            numerator += (Complex(r.x, r.y) - reference_mean) * std::conj(dc);
        }
        // Anchors that coincide, or whose votes cancel out, fix no rotation. The fit then stays a
        // pure translation between the means.
        if (d > 1e-12 && std::abs(numerator) > 1e-12) {
            a = numerator / d;
            // Dividing by its length keeps the rotation and drops the scale. In the example above
            // a becomes i, and the residual of each pair becomes 1.
            if (!allow_scale) a /= std::abs(a);
            alignment.mode = allow_scale ? "similarity" : "rigid";
        }
    }
    // Must follow the step above: the translation that carries mean onto mean depends on the final
    // a.
    const Complex t = reference_mean - a * current_mean;
    double squared = 0.0;
    for (const auto& [c, r] : anchor_pairs) squared += std::norm(a * Complex(c.x, c.y) + t - Complex(r.x, r.y));
    alignment.anchor_count = static_cast<long long>(anchor_pairs.size());
    alignment.scale = std::abs(a);
    alignment.rotation_degrees = std::atan2(a.imag(), a.real()) * 180.0 / std::numbers::pi;
    alignment.translation = {t.real(), t.imag()};
    alignment.rms_error = std::sqrt(squared / n);
    alignment.position_check_available = anchor_pairs.size() >= 3;
    return alignment;
}

// Carries a point of the drawing into the template's frame, scaling and rotating about the origin
// before translating.
cv::Point2d apply_alignment(cv::Point2d point, const InspectionAlignment& alignment) {
    const Complex carried = alignment_coefficient(alignment) * Complex(point.x, point.y) +
                            Complex(alignment.translation.x, alignment.translation.y);
    return {carried.real(), carried.imag()};
}

BoundaryDeviation build_boundary_deviation(const Json& current_outline, const Json& reference_outline,
                                           const InspectionAlignment& alignment, double tolerance) {
    return boundary_deviation(read_outline(current_outline), read_outline(reference_outline), alignment,
                              tolerance);
}

// Does the work that depends on the template alone, so one result can serve several inspections.
// It does not throw for a bad profile: the exception is kept in refusal and rethrown when an
// inspection starts.
PreparedInspectionTemplate prepare_inspection_template(const Json& profile) {
    PreparedInspectionTemplate prepared;
    try {
        prepared.profile = normalize_profile(profile);
        if (prepared.profile.empty()) throw ValueError("Create a golden template before running an inspection.");
    } catch (...) {
        prepared.refusal = std::current_exception();
        return prepared;
    }
    const Json& features = prepared.profile["features"];
    prepared.features.reserve(features.size());
    for (const Json& feature : features) {
        // Entries are added in the order of the profile's features, and inspect_against_template
        // relies on sharing one index between the two lists.
        PreparedTemplateFeature& read = prepared.features.emplace_back();
        read.identity = inspection_identity(feature["name"].get<std::string>(), feature["shape_type"].get<std::string>(),
                                            feature["class_id"], member(feature, "class_uuid"));
        read.anchor = read_point(member(feature, "anchor"));
        // Without a stored outline the field stays unset, and boundary_row skips the feature.
        if (feature.contains("outline")) read.outline = read_outline(feature["outline"]);
    }
    return prepared;
}

InspectionReport inspect_against_template(const std::vector<const Json*>& shapes, const Json& profile,
                                          const Json& calibration) {
    return inspect_against_template(shapes, prepare_inspection_template(profile), calibration);
}

InspectionReport inspect_against_template(const std::vector<const Json*>& shapes,
                                          const PreparedInspectionTemplate& prepared, const Json& calibration,
                                          const std::function<void()>& checkpoint) {
    // Calling an empty std::function throws, so the checkpoint is tested first. It runs before
    // each shape and each matched feature, and an exception from it ends the inspection.
    const auto check = [&checkpoint] {
        if (checkpoint) checkpoint();
    };
    // Comes before any use of the profile, which is not usable when the preparation was refused.
    if (prepared.refusal) std::rethrow_exception(prepared.refusal);
    const Json& normalised = prepared.profile;
    const std::string unit = normalised["unit"].get<std::string>();
    const std::string current_unit = inspection_unit(calibration);
    // Units are compared, not converted: a template in one unit refuses a drawing in another.
    if (current_unit != unit) {
        throw ValueError(fmt::format("Calibration unit mismatch: template uses {}, current document uses {}.",
                                     unit, current_unit));
    }
    std::vector<VerdictCandidate> candidates;
    std::unordered_map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t index = 0; index < shapes.size(); ++index) {
        check();
        const Json& shape = *shapes[index];
        Json metrics = extract_shape_metrics(shape, calibration);
        // A shape without metrics never becomes a candidate, so it can neither match a feature nor
        // count as extra.
        if (metrics.empty()) continue;
        std::string name = shape_name(shape);
        // The fallback number is the position in the whole list, counting from 1 and including
        // skipped shapes.
        if (name.empty()) name = fmt::format("Shape {}", index + 1);
        // Records the index the next candidate is about to get, so it must run before the
        // push_back. Within a group the indexes keep drawing order, which decides the occurrence.
        groups[inspection_identity(name, shape_type(shape), member(shape, "class_id"), member(shape, "class_uuid"))]
            .push_back(candidates.size());
        candidates.push_back(measure(shape, metrics, calibration));
    }

    InspectionReport report;
    report.unit = unit;
    const Json& features = normalised["features"];
    // The candidate of each template feature, or none.
    std::vector<VerdictCandidate*> matched(features.size(), nullptr);
    std::vector<std::pair<cv::Point2d, cv::Point2d>> pairs, datum_pairs;
    for (std::size_t i = 0; i < features.size(); ++i) {
        const Json& feature = features[i];
        auto group = groups.find(prepared.features[i].identity);
        // Occurrences count from 1: occurrence 2 is the second candidate with the same identity.
        // An occurrence of 0 would wrap to a huge rank and be treated as missing.
        const auto rank = static_cast<std::size_t>(feature["occurrence"].get<long long>() - 1);
        if (group == groups.end() || rank >= group->second.size()) {
            // Rows of missing features come first, before the rows of every match.
            ++report.missing_features;
            InspectionRow row = feature_row(feature);
            row.metric = "\u2014";
            row.feature_index = i;
            report.rows.push_back(std::move(row));
            continue;
        }
        VerdictCandidate& candidate = candidates[group->second[rank]];
        candidate.consumed = true;
        matched[i] = &candidate;
        const std::optional<cv::Point2d>& anchor = prepared.features[i].anchor;
        if (candidate.anchor && anchor) {
            pairs.emplace_back(*candidate.anchor, *anchor);
            if (feature["datum"].get<bool>()) datum_pairs.emplace_back(*candidate.anchor, *anchor);
        }
    }
    const bool datum_driven = !datum_pairs.empty();
    // When any datum feature is matched, the datum pairs alone drive the fit and the other anchors
    // are left out. Scale may vary only in pixels; in other units a size difference stays visible
    // as a deviation.
    report.alignment = estimate_alignment(datum_driven ? datum_pairs : pairs, current_unit == "px");
    report.alignment.datum_count = static_cast<long long>(datum_pairs.size());
    report.alignment.datum_driven = datum_driven;
    // Two datum pairs are enough for the position check, where estimate_alignment asks for three
    // pairs.
    if (datum_driven && datum_pairs.size() >= 2) report.alignment.position_check_available = true;

    Verdict verdict(report, normalised["tolerances"]);
    for (std::size_t i = 0; i < features.size(); ++i) {
        if (!matched[i]) continue;
        check();
        const Json& feature = features[i];
        // Remembers where this feature's rows begin, so the loop after the checks can stamp them
        // all with its index.
        const std::size_t first_row = report.rows.size();
        verdict.metric_rows(feature, *matched[i]);
        verdict.boundary_row(feature, prepared.features[i], *matched[i]);
        verdict.position_row(feature, *matched[i]);
        verdict.orientation_row(feature, *matched[i]);
        verdict.circularity_row(feature, *matched[i]);
        for (std::size_t r = first_row; r < report.rows.size(); ++r) report.rows[r].feature_index = i;
    }
    for (const VerdictCandidate& candidate : candidates) report.extra_features += candidate.consumed ? 0 : 1;
    // Missing features bypass the failure counter and need their own condition. Extra features are
    // reported but do not affect the result.
    report.passed = report.failed_measurements == 0 && report.missing_features == 0;
    return report;
}

InspectionReport inspect_against_template(const std::vector<ShapeRecord>& shapes, const Json& profile,
                                          const Json& calibration) {
    // Holds pointers to the callers' records instead of copying their data; they are used only
    // during this call.
    std::vector<const Json*> data;
    data.reserve(shapes.size());
    for (const ShapeRecord& shape : shapes) data.push_back(&shape.data);
    return inspect_against_template(data, profile, calibration);
}

}  // namespace quorrin
