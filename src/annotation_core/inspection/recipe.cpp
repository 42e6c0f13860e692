// Inspection recipes: normalisation, revisions, evaluation and the recipe payload.
#include "annotation_core/inspection/recipe.h"

#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/inspection/quality_rules.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

constexpr std::string_view NO_TEMPLATE = "An inspection recipe requires a Golden Template.";

// Strings pass through unchanged and null becomes empty text. Other kinds go through str_of, so a
// revision stored as a number is accepted as text instead of being refused.
std::string recipe_text_value(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return str_of(value);
}

// The fallback is chosen after stripping, so a value of only spaces counts as missing, and the
// kept text has no outer spaces.
std::string trimmed_or(const Json& value, std::string_view fallback) {
    std::string text = strip(recipe_text_value(value));
    return text.empty() ? std::string(fallback) : text;
}

// Tests the text unstripped, unlike trimmed_or: a value of two spaces is not empty here and is
// kept as it stands.
std::string recipe_text_or(const Json& value, std::string_view fallback) {
    std::string text = recipe_text_value(value);
    return text.empty() ? std::string(fallback) : text;
}

// A stored switch by the truth of its value; absent (or null) takes the default.
bool switch_value(const Json& mapping, std::string_view key, bool fallback) {
    if (!mapping.is_object() || !mapping.contains(key)) return fallback;
    return truthy(mapping.at(std::string(key)));
}

// Copies only the listed keys, so unknown members of the stored mapping are dropped. A stored
// value that is not an object yields the defaults for the whole list.
Json switches(const Json& stored, std::initializer_list<std::pair<std::string_view, bool>> keys) {
    Json kept = reserved_object(keys.size());
    for (const auto& [key, fallback] : keys) kept[std::string(key)] = switch_value(stored, key, fallback);
    return kept;
}

Json normalize_reporting(const Json& stored) {
    return switches(stored, {{"write_json", true}, {"write_csv", true}, {"write_pdf", true}});
}

// A null ratio means uncalibrated and gives 1.0. The range test is written as a negated "greater
// than zero" so that NaN, for which that comparison is false, is refused along with zero and
// negative numbers.
double calibration_ratio(const Json& value) {
    if (value.is_null()) return 1.0;
    auto ratio = try_to_float(value);
    if (!ratio) throw ValueError("Recipe calibration ratio must be numeric.");
    // Infinity would be written as a token no JSON reader accepts.
    if (!(*ratio > 0) || !std::isfinite(*ratio)) throw ValueError("Recipe calibration ratio must be positive.");
    return *ratio;
}

// Keeps the stored order and the first entry for each id. Ids are compared after stripping, so
// "a", " a " and "" leave the single entry "a". Anything but an array gives an empty catalog.
Json normalize_catalog(const Json& stored) {
    Json catalog = Json::array();
    if (!stored.is_array()) return catalog;
    std::unordered_set<std::string> seen;
    for (const Json& entry : stored) {
        std::string id = strip(recipe_text_value(member(entry, "id")));
        if (id.empty() || !seen.insert(id).second) continue;
        catalog.push_back({{"id", id}, {"name", recipe_text_or(member(entry, "name"), "Class")}});
    }
    return catalog;
}

}  // namespace

// The other recipe functions call this, so defaults and refusals are decided in one place. The id
// and the times are filled in only when missing: a normalised recipe keeps its own, while one
// stored without an id gets a new one on every call.
Json normalize_inspection_recipe(const Json& recipe) {
    if (!recipe.is_object() || recipe.empty()) return Json::object();
    Json profile = normalize_profile(member(recipe, "inspection_profile"));
    // Only null, a non-object or {} counts as "no recipe". A recipe that has members but whose
    // template normalises to nothing is an error.
    if (profile.empty()) throw ValueError(std::string(NO_TEMPLATE));
    const Json& reference = member(recipe, "calibration_reference");
    const double ratio = calibration_ratio(member(reference, "ratio"));
    const Json& sequence_value = member(recipe, "sequence");
    long long sequence = 1;
    if (!sequence_value.is_null()) {
        auto read = try_to_int(sequence_value);
        if (!read) throw ValueError("The recipe sequence must be a whole number.");
        // Zero and negative sequences are raised to 1 without an error; a value that cannot be
        // read as an integer has already been refused.
        sequence = std::max(1LL, *read);
    }
    // Read once, so that a recipe lacking both times gets the same text for creation and update.
    const std::string now = iso_local_seconds_offset();
    Json normalised = reserved_object(15);
    normalised["id"] = recipe_text_or(member(recipe, "id"), "");
    // Handled as a second step rather than as a fallback argument, so an identifier is generated
    // only when the recipe has none.
    if (normalised["id"].get_ref<const std::string&>().empty()) normalised["id"] = uuid4();
    normalised["name"] = trimmed_or(member(recipe, "name"), "Inspection Recipe");
    normalised["revision"] = trimmed_or(member(recipe, "revision"), "A");
    normalised["sequence"] = sequence;
    normalised["part_number"] = strip(recipe_text_value(member(recipe, "part_number")));
    normalised["notes"] = strip(recipe_text_value(member(recipe, "notes")));
    normalised["created_at"] = recipe_text_or(member(recipe, "created_at"), now);
    normalised["updated_at"] = recipe_text_or(member(recipe, "updated_at"), now);
    normalised["application_version"] = recipe_text_value(member(recipe, "application_version"));
    // Must be copied before the profile is moved into the result on the next line; afterwards the
    // profile no longer holds a unit to read.
    const std::string template_unit = profile["unit"].get<std::string>();
    normalised["inspection_profile"] = std::move(profile);
    normalised["quality_profile"] = normalize_quality_profile(member(recipe, "quality_profile"));
    // A recipe without a stored unit expects the unit of its template, which is what the matching
    // check in evaluate_inspection_recipe then compares against.
    normalised["calibration_reference"] = {{"unit", recipe_text_or(member(reference, "unit"), template_unit)},
                                           {"ratio", ratio}};
    normalised["class_catalog"] = normalize_catalog(member(recipe, "class_catalog"));
    normalised["execution"] = switches(member(recipe, "execution"), {{"require_matching_unit", true},
                                                                     {"require_quality_pass", true},
                                                                     {"fail_on_extra_shapes", false}});
    normalised["reporting"] = normalize_reporting(member(recipe, "reporting"));
    return normalised;
}

// Collects the raw members and leaves checks and defaults to the closing normalisation. The
// previous recipe is normalised first, so one that has members but no template is refused even if
// the new arguments supply a valid template.
Json build_inspection_recipe(const RecipeBuildArguments& arguments) {
    const Json previous = normalize_inspection_recipe(arguments.existing);
    const std::string now = iso_local_seconds_offset();
    Json recipe = reserved_object(15);
    recipe["id"] = previous.empty() ? Json(uuid4()) : previous["id"];
    recipe["name"] = arguments.name;
    recipe["revision"] = arguments.revision;
    // A previous sequence of 4 gives 5. A previous one stored as 0 was already raised to 1 by the
    // normalisation, so it gives 2.
    recipe["sequence"] = previous.empty() ? 1LL : previous["sequence"].get<long long>() + 1;
    recipe["part_number"] = arguments.part_number;
    recipe["notes"] = arguments.notes;
    recipe["created_at"] = previous.empty() ? Json(now) : previous["created_at"];
    recipe["updated_at"] = now;
    recipe["application_version"] = arguments.application_version;
    recipe["inspection_profile"] = arguments.inspection_profile;
    recipe["quality_profile"] = arguments.quality_profile;
    // Taken over unchecked; a text or negative ratio is refused by the normalisation at the end.
    const Json& ratio = member(arguments.calibration, "ratio");
    recipe["calibration_reference"] = {{"unit", inspection_unit(arguments.calibration)},
                                       {"ratio", ratio.is_null() ? Json(1.0) : ratio}};
    Json catalog = Json::array();
    // Only blank ids are dropped here. Repeated ids are still present at this point and are
    // removed by normalize_catalog.
    if (arguments.label_classes.is_array()) {
        for (const Json& label_class : arguments.label_classes) {
            std::string id = strip(recipe_text_value(member(label_class, "id")));
            if (id.empty()) continue;
            catalog.push_back({{"id", id}, {"name", recipe_text_or(member(label_class, "name"), "Class")}});
        }
    }
    recipe["class_catalog"] = std::move(catalog);
    // The unit check has no argument of its own, so each recipe built here demands a matching
    // unit. The other two switches follow the caller and are not inherited from the previous
    // revision.
    recipe["execution"] = {{"require_matching_unit", true},
                           {"require_quality_pass", arguments.require_quality_pass},
                           {"fail_on_extra_shapes", arguments.fail_on_extra_shapes}};
    recipe["reporting"] = previous.empty() ? normalize_reporting(nullptr) : previous["reporting"];
    // Trims the texts, replaces a blank name or revision with its default and refuses an empty
    // template.
    return normalize_inspection_recipe(recipe);
}

Json RecipeEvaluation::to_mapping() const {
    Json mapping = reserved_object(11);
    mapping["recipe_id"] = recipe_id;
    mapping["recipe_name"] = recipe_name;
    mapping["recipe_revision"] = recipe_revision;
    mapping["recipe_sequence"] = recipe_sequence;
    mapping["status"] = status();
    mapping["passed"] = passed;
    mapping["inspection_passed"] = inspection_passed;
    mapping["quality_passed"] = quality_passed;
    mapping["quality_error_count"] = quality_error_count;
    mapping["quality_issues"] = quality_issues;
    mapping["report"] = report.to_mapping();
    return mapping;
}

RecipeEvaluation evaluate_inspection_recipe(const Json& recipe, const std::vector<const Json*>& shapes,
                                            const Json& calibration, cv::Size image_size,
                                            const Json& label_classes, const std::function<void()>& checkpoint) {
    // Works on a normalised copy, so callers may pass a recipe as stored, and the switches read
    // below are present as booleans.
    const Json normalised = normalize_inspection_recipe(recipe);
    if (normalised.empty()) throw ValueError(std::string(NO_TEMPLATE));
    const Json& execution = normalised["execution"];
    const std::string current_unit = inspection_unit(calibration);
    const std::string expected_unit = normalised["calibration_reference"]["unit"].get<std::string>();
    // Units are compared as exact text, and before any shape is measured. The ratios are not
    // compared: the inspection below uses the document's calibration, not the recipe's ratio.
    if (execution["require_matching_unit"].get<bool>() && current_unit != expected_unit) {
        throw ValueError(fmt::format("Calibration unit mismatch: recipe uses {}, current document uses {}.",
                                     expected_unit, current_unit));
    }
    RecipeEvaluation evaluation;
    evaluation.recipe_id = normalised["id"].get<std::string>();
    evaluation.recipe_name = normalised["name"].get<std::string>();
    evaluation.recipe_revision = normalised["revision"].get<std::string>();
    evaluation.recipe_sequence = normalised["sequence"].get<long long>();
    evaluation.report =
        inspect_against_template(shapes, prepare_inspection_template(normalised["inspection_profile"]), calibration,
                                 checkpoint);
    evaluation.quality_issues =
        evaluate_quality_rules(shapes, image_size, normalised["quality_profile"], label_classes, checkpoint);
    const Json gate = quality_gate(evaluation.quality_issues);
    evaluation.quality_passed = gate["passed"].get<bool>();
    evaluation.quality_error_count = gate["error_count"].get<long long>();
    // Extra features count against the drawing only when the switch is on. With a passing report
    // and 2 extra features, the result is true with the switch off and false with it on.
    evaluation.inspection_passed = evaluation.report.passed &&
                                   !(execution["fail_on_extra_shapes"].get<bool>() &&
                                     evaluation.report.extra_features > 0);
    // A failed quality gate blocks the pass only if the recipe requires quality. With the switch
    // off, passed can be true while quality_passed still reports false.
    evaluation.passed = evaluation.inspection_passed &&
                        (evaluation.quality_passed || !execution["require_quality_pass"].get<bool>());
    return evaluation;
}

// Hands over pointers into the records instead of copying their data; the records outlive the
// call, so the pointers stay valid. No checkpoint is passed, so the other overload uses its empty
// default.
RecipeEvaluation evaluate_inspection_recipe(const Json& recipe, const std::vector<ShapeRecord>& shapes,
                                            const Json& calibration, cv::Size image_size,
                                            const Json& label_classes) {
    std::vector<const Json*> data;
    data.reserve(shapes.size());
    for (const ShapeRecord& shape : shapes) data.push_back(&shape.data);
    return evaluate_inspection_recipe(recipe, data, calibration, image_size, label_classes);
}

// Normalises before wrapping, so the payload carries a complete recipe with an id and times even
// if the input lacked them.
Json build_recipe_payload(const Json& recipe) {
    Json normalised = normalize_inspection_recipe(recipe);
    if (normalised.empty()) throw ValueError(std::string(NO_TEMPLATE));
    Json payload = reserved_object(3);
    payload["format"] = INSPECTION_RECIPE_FORMAT;
    payload["schema_version"] = INSPECTION_RECIPE_SCHEMA_VERSION;
    payload["recipe"] = std::move(normalised);
    return payload;
}

// Checks the format, then the version, then the recipe, so a foreign file is reported as such and
// not as a recipe with missing parts.
Json parse_recipe_payload(const Json& payload) {
    if (member(payload, "format") != INSPECTION_RECIPE_FORMAT) {
        throw ValueError("This is not a Quorrin Inspection Recipe.");
    }
    const Json& version_value = member(payload, "schema_version");
    // A missing version reads as 0 and an unreadable one as no value. Both differ from the
    // supported version and end in the same refusal.
    const auto version = version_value.is_null() ? std::optional<long long>(0) : try_to_int(version_value);
    if (version != INSPECTION_RECIPE_SCHEMA_VERSION) throw ValueError("Unsupported inspection recipe version.");
    Json recipe = normalize_inspection_recipe(member(payload, "recipe"));
    if (recipe.empty()) throw ValueError(std::string(NO_TEMPLATE));
    return recipe;
}

}  // namespace quorrin
