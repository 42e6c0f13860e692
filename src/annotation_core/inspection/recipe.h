// Inspection recipes: one versioned plan holding a golden template, the annotation quality
// profile, a calibration contract, the class catalog, the execution policy and the report
// switches; its normalisation, new revisions, the evaluation of a drawing against it and the
// `.quorrecipe` payload. No function changes its inputs; refusals are ValueErrors whose
// message is the sentence for the user.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/inspection/inspection.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr std::string_view INSPECTION_RECIPE_KEY = "quorrin.inspection_recipe";
inline constexpr std::string_view INSPECTION_RECIPE_FORMAT = "QuorrinInspectionRecipe";
inline constexpr int INSPECTION_RECIPE_SCHEMA_VERSION = 1;

// The normalised recipe; an empty mapping for null or {} (no recipe). Raises when the template
// is missing or the calibration ratio is not a positive number; quality-profile errors pass on.
Json normalize_inspection_recipe(const Json& recipe);

struct RecipeBuildArguments {
    std::string name;
    std::string revision;
    Json inspection_profile;
    Json quality_profile;           // null: the defaults
    Json calibration;               // null: "px" at ratio 1.0
    Json label_classes;             // null: an empty catalog
    std::string part_number;
    std::string notes;
    bool require_quality_pass = true;
    bool fail_on_extra_shapes = false;
    Json existing;                  // the previous revision, or null
    std::string application_version;
};
// A new revision: the previous recipe's id, creation time and report switches, its sequence
// plus one (1 without a previous recipe), everything else as passed. Normalised.
Json build_inspection_recipe(const RecipeBuildArguments& arguments);

struct RecipeEvaluation {
    std::string recipe_id;
    std::string recipe_name;
    std::string recipe_revision;
    long long recipe_sequence = 1;
    bool passed = false;
    bool inspection_passed = false;
    bool quality_passed = false;
    long long quality_error_count = 0;
    Json quality_issues = Json::array();
    InspectionReport report;
    std::string status() const { return passed ? "PASS" : "FAIL"; }
    Json to_mapping() const;
};

// Inspects the shapes (document order) against the recipe's template and runs its quality
// rules on an image of `image_size` (width, height). Raises the recipe's unit-mismatch
// sentence when it requires a matching unit, and every error of the inspection. `checkpoint`
// is passed on to the inspection and the quality rules.
RecipeEvaluation evaluate_inspection_recipe(const Json& recipe, const std::vector<const Json*>& shapes,
                                            const Json& calibration, cv::Size image_size,
                                            const Json& label_classes = nullptr,
                                            const std::function<void()>& checkpoint = {});
RecipeEvaluation evaluate_inspection_recipe(const Json& recipe, const std::vector<ShapeRecord>& shapes,
                                            const Json& calibration, cv::Size image_size,
                                            const Json& label_classes = nullptr);

// The `.quorrecipe` contents {format, schema_version, recipe} and their reading, which returns
// the normalised recipe or raises with the file's sentence.
Json build_recipe_payload(const Json& recipe);
Json parse_recipe_payload(const Json& payload);

}  // namespace quorrin
