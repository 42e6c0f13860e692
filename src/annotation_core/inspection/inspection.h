// annotation_core/inspection: golden-template inspection and quality control: templates and
// verdicts, recipes and production workflow profiles, the batch run over workspace items and
// its reports (measurement CSV, printable layout, quality record), statistical process
// control and its chart, and the annotation quality rules with their scan and fixes. It
// includes the folders before it (base to workspace), none after.
//
// Golden-template inspection: the template record (`InspectionProfile`) and its normalisation,
// the measurement of one shape (metrics, anchor, outline, orientation, circularity), capture,
// the per-feature edits and the `.quorinspect` payload; then the least-squares alignment of a
// drawing to a template and the verdict, one row per measurement. Lengths are calibrated: image
// pixels (x right, y down) divided by the calibration ratio. A calibration is a stored
// calibration mapping or null (ratio 1.0, unit "px"). Nothing here changes its inputs or keeps
// state; refusals are ValueErrors whose message is the sentence for the user.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr std::string_view INSPECTION_EXTENSION_KEY = "quorrin.inspection";
inline constexpr int INSPECTION_PROFILE_VERSION = 1;
inline constexpr std::string_view INSPECTION_TEMPLATE_FORMAT = "QuorrinInspectionTemplate";
inline constexpr int INSPECTION_OUTLINE_SAMPLES = 128;

// --- measurement of one shape (no image size enters) ---------------------------------------

// [{key, label, value, family}] in the documented order; empty for a shape that is not
// measurable. Values are calibrated and rounded to 9 decimals.
Json extract_shape_metrics(const Json& shape, const Json& calibration);
// Analytic centre, else the shoelace centroid of a closed ring, else the mean of the points.
std::optional<cv::Point2d> extract_shape_anchor(const Json& shape, const Json& calibration);
// {closed, points}: analytic shapes sampled parametrically (16..512 points), point lists
// resampled by arc length (2..512 points); nothing when the shape has no readable outline.
Json extract_shape_outline(const Json& shape, const Json& calibration,
                           int target_count = INSPECTION_OUTLINE_SAMPLES);
// The points extract_shape_outline gives, before they become a mapping.
struct OutlinePoints {
    bool closed = true;
    std::vector<cv::Point2d> points;
};
std::optional<OutlinePoints> shape_outline_points(const Json& shape, const Json& calibration,
                                                  int target_count = INSPECTION_OUTLINE_SAMPLES);
// Direction of the first edge of a true rectangle, degrees in [0, 180); nothing otherwise.
std::optional<double> extract_shape_orientation(const Json& shape, const Json& calibration);
// Radial range of the 128-sample closed outline about the anchor; nothing for open shapes.
std::optional<double> circularity_error(const Json& shape, const Json& calibration);

// Arc-length resampling of a point list (see extract_shape_outline); fewer than 2 points come
// back unchanged and a path no longer than 1e-12 gives its first point alone.
std::vector<cv::Point2d> resample_outline(const std::vector<cv::Point2d>& points, bool closed,
                                          int target_count);

// The identity by which a template feature finds its shape: ("class_uuid", id, type),
// ("class", decimal index, type) or ("name", case-folded name, type), as one key.
std::string inspection_identity(std::string_view name, std::string_view shape_type,
                                const Json& class_id, const Json& class_uuid);

// --- the template record --------------------------------------------------------------------

// The normalised profile; an empty mapping for null or {} (no template). Raises for a version
// other than 1 and for a version or occurrence that is not a whole number.
Json normalize_profile(const Json& profile);

struct GoldenTemplateOptions {
    std::string name = "Golden Template";
    Json linear_tolerance = 0.5;
    Json area_tolerance_percent = 2.0;
    Json angle_tolerance_degrees = 1.0;
};
// A new normalised profile of the measurable shapes, in document order. Raises "No measurable
// shapes are available for a golden template." when there is none.
Json create_golden_template(const std::vector<const Json*>& shapes, const Json& calibration,
                            const GoldenTemplateOptions& options = {});
Json create_golden_template(const std::vector<ShapeRecord>& shapes, const Json& calibration,
                            const GoldenTemplateOptions& options = {});

// Edits of one feature, found by name, type and occurrence; `feature_index` (its position in
// the normalised features) pins the feature the user picked, and without it a triple shared by
// several features is refused. Both return an edited, normalised copy. A null tolerance clears.
Json set_feature_tolerance(const Json& profile, std::string_view name, std::string_view shape_type,
                           long long occurrence, std::string_view metric_key,
                           const Json& tolerance,
                           std::optional<std::size_t> feature_index = std::nullopt);
Json configure_geometric_control(const Json& profile, std::string_view name,
                                 std::string_view shape_type, long long occurrence,
                                 std::optional<bool> datum = std::nullopt,
                                 std::optional<std::string> characteristic = std::nullopt,
                                 const Json& tolerance = nullptr,
                                 std::optional<std::size_t> feature_index = std::nullopt);

// The `.quorinspect` contents {format, schema_version, profile} and their reading, which
// returns the normalised profile or raises with the file's sentence.
Json build_template_payload(const Json& profile);
Json parse_template_payload(const Json& payload);

// --- alignment and verdict ------------------------------------------------------------------

// Maps current calibrated coordinates onto template coordinates: p -> a·p + t, a complex.
struct InspectionAlignment {
    std::string mode = "unavailable";  // unavailable, translation, similarity, rigid
    long long anchor_count = 0;
    double scale = 1.0;
    double rotation_degrees = 0.0;
    cv::Point2d translation{0.0, 0.0};
    std::optional<double> rms_error;
    bool position_check_available = false;
    // Set by the inspection only; estimate_alignment leaves them out of its mapping.
    std::optional<long long> datum_count;
    std::optional<bool> datum_driven;
    Json to_mapping() const;
};

struct DeviationSample {
    cv::Point2d current_point;
    cv::Point2d aligned_point;
    double deviation = 0.0;
    double ratio = 0.0;  // +inf for a deviation at zero tolerance
    bool passed = false;
    Json to_mapping() const;
};

struct BoundaryDeviation {
    bool closed = true;
    std::vector<DeviationSample> samples;
    std::optional<double> maximum;
    std::optional<double> mean;
    double tolerance = 0.0;
    // The feature's keys; absent from what build_boundary_deviation returns.
    std::optional<std::string> shape;
    std::optional<std::string> shape_type;
    std::optional<long long> occurrence;
    Json to_mapping() const;
};

struct InspectionRow {
    std::string shape;
    std::string shape_type;
    long long occurrence = 1;
    std::optional<std::string> metric_key;
    std::string metric;
    std::optional<double> reference;
    std::optional<double> actual;
    std::optional<double> deviation;
    std::optional<double> tolerance;
    std::string tolerance_source = "none";  // none, feature, global, geometric
    std::string status = "missing";         // pass, fail, missing
    // The row's template feature (its position in the normalised features): two features of
    // one name, type and occurrence are told apart by it. Never written to the stored mapping.
    std::optional<std::size_t> feature_index;
    Json to_mapping() const;
};

struct InspectionReport {
    bool passed = false;
    std::string unit;
    std::vector<InspectionRow> rows;
    long long passed_measurements = 0;
    long long failed_measurements = 0;
    long long missing_features = 0;
    long long extra_features = 0;
    InspectionAlignment alignment;
    std::vector<BoundaryDeviation> deviation_features;
    // A fresh mapping in the documented key order; infinite ratios stay infinite.
    Json to_mapping() const;
};

// Least squares over (current, template) anchor pairs: translation for one pair or
// degenerate spreads, else similarity (with scale) or rigid (rotation only).
InspectionAlignment estimate_alignment(
    const std::vector<std::pair<cv::Point2d, cv::Point2d>>& anchor_pairs, bool allow_scale = true);
cv::Point2d apply_alignment(cv::Point2d point, const InspectionAlignment& alignment);
// Distances of the carried current samples to the template outline (closed unless it says
// otherwise); `outline`s are {closed, points} mappings.
BoundaryDeviation build_boundary_deviation(const Json& current_outline, const Json& reference_outline,
                                           const InspectionAlignment& alignment, double tolerance);

// A template read once for inspecting many drawings: the normalised profile and, per feature,
// the identity it matches by, its anchor and its outline's points. A profile that cannot be
// inspected against keeps the refusal, which each inspection then raises where it would have.
struct PreparedTemplateFeature {
    std::string identity;
    std::optional<cv::Point2d> anchor;
    std::optional<OutlinePoints> outline;
};
struct PreparedInspectionTemplate {
    Json profile;
    std::exception_ptr refusal;
    std::vector<PreparedTemplateFeature> features;
};
PreparedInspectionTemplate prepare_inspection_template(const Json& profile);

// The shapes (document order) against the template. Raises "Create a golden template before
// running an inspection." without a template and the unit-mismatch sentence.
InspectionReport inspect_against_template(const std::vector<const Json*>& shapes,
                                          const Json& profile, const Json& calibration);
// `checkpoint`, when given, is called between two shapes measured and two features checked;
// what it throws ends the inspection.
InspectionReport inspect_against_template(const std::vector<const Json*>& shapes,
                                          const PreparedInspectionTemplate& prepared,
                                          const Json& calibration,
                                          const std::function<void()>& checkpoint = {});
InspectionReport inspect_against_template(const std::vector<ShapeRecord>& shapes,
                                          const Json& profile, const Json& calibration);

// Shared with the recipes: a calibration's ratio (finite and > 0, else 1.0) and unit ("px").
double inspection_ratio(const Json& calibration);
std::string inspection_unit(const Json& calibration);

}  // namespace quorrin
