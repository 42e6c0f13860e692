// Annotation quality rules: the policy profile (area limits in percent of the image, an object
// limit, a required class, per-class counts), the policy findings it gives for a shape list, the
// structural scan of a whole document, and the gate that passes when no finding is an error.
// Findings are plain mappings (severity, code, label, polygon_index, related_index, object,
// message, fixable). Nothing here keeps state or touches the disk.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr std::string_view QUALITY_PROFILE_KEY = "quorrin.quality_profile";
inline constexpr int QUALITY_PROFILE_VERSION = 1;
// {version 1, minimum_area_percent 0.0, maximum_area_percent 100.0, maximum_objects 0,
// require_assigned_class false, class_counts {}}.
extern const Json DEFAULT_QUALITY_PROFILE;

// Display label of every finding code, in the order the rules are documented.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 23> QA_LABELS = {{
    {"missing_name", "Missing name"},
    {"invalid_point", "Invalid point"},
    {"duplicate_vertex", "Duplicate vertex"},
    {"too_few_points", "Too few points"},
    {"self_intersection", "Self-intersection"},
    {"outside_image", "Outside image"},
    {"tiny_shape", "Tiny shape"},
    {"thin_shape", "Very thin shape"},
    {"unassigned_class", "Unassigned class"},
    {"invalid_class", "Invalid class"},
    {"unknown_group", "Unknown group"},
    {"hidden_shape", "Hidden shape"},
    {"invalid_hole", "Invalid hole"},
    {"hole_outside", "Hole outside shape"},
    {"duplicate_name", "Duplicate name"},
    {"duplicate_geometry", "Duplicate geometry"},
    {"overlap", "Overlapping shapes"},
    {"rule_minimum_area", "Below policy area"},
    {"rule_maximum_area", "Above policy area"},
    {"rule_maximum_objects", "Too many objects"},
    {"rule_class_required", "Class required"},
    {"rule_class_minimum", "Too few class objects"},
    {"rule_class_maximum", "Too many class objects"},
}};
// The label of a code; the code itself when it has none.
std::string_view quality_label(std::string_view code);

// One finding, its keys in the documented order (`label` only when `with_label`).
Json make_quality_issue(std::string_view severity, std::string_view code,
                        const Json& polygon_index, const Json& related_index, std::string object,
                        std::string message, bool fixable, bool with_label);
// The stored name of a shape, or "Polygon <index + 1>" when it is empty.
std::string quality_object_name(const Json& shape, std::size_t index);

// A new, complete profile: the defaults overlaid with `profile` (null or {} gives the
// defaults), version 1, numbers converted, class_counts rebuilt under decimal keys. Raises
// ValueError with the user's sentence for a value out of range (a NaN percentage included),
// and the conversion's ValueError or TypeError for a value that does not convert.
Json normalize_quality_profile(const Json& profile = nullptr);

// The policy findings of a shape list on an image of `image_size` (width, height): all "Error",
// without `label`, sorted by code and then shape index (document findings first). `profile`
// is normalised first (its errors pass on); `label_classes` names the counted classes.
// `checkpoint`, when given, is called before each shape; what it throws ends the evaluation.
Json evaluate_quality_rules(const std::vector<const Json*>& shapes, cv::Size image_size,
                            const Json& profile = nullptr, const Json& label_classes = nullptr,
                            const std::function<void()>& checkpoint = {});
Json evaluate_quality_rules(const Json& shapes, cv::Size image_size,
                            const Json& profile = nullptr, const Json& label_classes = nullptr);

// {passed: no "Error" finding, error_count, errors: the "Error" findings in order}.
Json quality_gate(const Json& findings);

// What the structural scan reads of a document; the pointers must outlive the call.
struct QualityDocument {
    std::vector<const Json*> shapes;
    const std::vector<bool>* visibility = nullptr;  // none: every shape visible
    const Json* group_meta = nullptr;               // group name -> {visible, locked}
    const Json* label_classes = nullptr;            // list
    std::optional<cv::Size> image_size;             // width, height; none: bounds unknown
    const Json* profile = nullptr;                  // the profile in force (normalised here)
};

// A ring read as the scan reads it: every point a list of at least two values convertible to
// finite numbers (nothing otherwise; null gives no points), consecutive same points reduced
// to one, a closing repeat of the first point dropped.
std::optional<std::vector<cv::Point2d>> clean_quality_ring(const Json& ring);

// Every finding of the document, structural and policy, each with its label, sorted stably
// by severity (Error, Warning, Info), shape index (document findings first) and code. Bad
// shape data gives findings, never an exception; a profile that does not normalise raises.
Json scan_annotation_document(const QualityDocument& document);

}  // namespace quorrin
