/*
 * Checks annotated shapes against a configurable profile and reports each breach as a finding. The
 * profile is first laid over the defaults and validated, which throws on bad input, so the
 * evaluation can use typed reads on it. One pass over the shapes tallies classes and tests areas;
 * the class limits are then held against that tally, and the findings are sorted into a repeatable
 * order. The gate reduces a list of findings to pass or fail by counting those of severity
 * "Error". The issue builder gives findings a common set of keys that the sorting depends on.
 */
#include "annotation_core/inspection/quality_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/json/field_values.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

// Sets no limits on object or class counts: a maximum of 0 objects means unlimited, and an empty
// class mapping checks no class.
const Json DEFAULT_QUALITY_PROFILE = {
    {"version", QUALITY_PROFILE_VERSION}, {"minimum_area_percent", 0.0},
    {"maximum_area_percent", 100.0},      {"maximum_objects", 0},
    {"require_assigned_class", false},    {"class_counts", Json::object()}};

// An unknown code is its own label. The view returned then points at the caller's text and must
// not outlive it.
std::string_view quality_label(std::string_view code) {
    for (const auto& [key, label] : QA_LABELS) {
        if (key == code) return label;
    }
    return code;
}

namespace {

// Half-even on the exact binary value, as every decimal the findings show.
std::string decimals_text(double value, int decimals) {
    // Large enough for any finite double in fixed form with the 4 decimals used here, as the
    // largest has 309 digits before the point. An exact tie such as 0.03125 becomes "0.0312".
    char buffer[512];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                   std::chars_format::fixed, decimals);
    if (ec != std::errc()) return float_repr(value);
    return std::string(buffer, end);
}

const char* const CLASS_COUNT_MESSAGE =
    "Class count limits must be non-negative and minimum cannot exceed maximum.";

// Rewrites each entry as an integer key with both bounds present. Null limits or a null bound
// become 0, and when two keys parse to the same integer the later one wins.
Json normalize_class_counts(const Json& counts) {
    Json result = Json::object();
    if (counts.is_null()) return result;
    if (!counts.is_object()) throw TypeError("Quality profile class_counts must be a mapping.");
    for (const auto& [key, limits] : counts.items()) {
        const long long index = field_to_int(Json(key), "A quality profile class_counts key");
        long long minimum = 0;
        long long maximum = 0;
        if (limits.is_object()) {
            const Json& low = member(limits, "minimum");
            const Json& high = member(limits, "maximum");
            // Structured bindings cannot be captured by every compiler the project builds with.
            const std::string& name = key;
            const auto limit = [&](const Json& value, std::string_view bound) {
                return field_to_int(value,
                                    fmt::format("Quality profile class_counts[{}].{}", name, bound));
            };
            if (!low.is_null()) minimum = limit(low, "minimum");
            if (!high.is_null()) maximum = limit(high, "maximum");
        } else if (!limits.is_null()) {
            throw TypeError("Quality profile class count limits must be a mapping.");
        }
        // A maximum of 0 means no upper limit, so minimum 3 with maximum 0 is accepted while
        // minimum 3 with maximum 2 throws.
        if (minimum < 0 || maximum < 0 || (maximum != 0 && maximum < minimum)) {
            throw ValueError(CLASS_COUNT_MESSAGE);
        }
        result[std::to_string(index)] = Json{{"minimum", minimum}, {"maximum", maximum}};
    }
    return result;
}

// NaN fails both comparisons and so counts as out of range.
bool in_percent_range(double value) { return value >= 0.0 && value <= 100.0; }

}  // namespace

Json make_quality_issue(std::string_view severity, std::string_view code,
                        const Json& polygon_index, const Json& related_index, std::string object,
                        std::string message, bool fixable, bool with_label) {
    Json issue = Json::object();
    issue["severity"] = severity;
    issue["code"] = code;
    // Without the flag the key is left out altogether rather than set to null.
    if (with_label) issue["label"] = quality_label(code);
    issue["polygon_index"] = polygon_index;
    issue["related_index"] = related_index;
    issue["object"] = std::move(object);
    issue["message"] = std::move(message);
    issue["fixable"] = fixable;
    return issue;
}

namespace {

std::string stored_name(const Json& shape) {
    const Json& name = member(shape, "name");
    if (name.is_null()) return "";
    return name.is_string() ? name.get<std::string>() : str_of(name);
}

}  // namespace

// Display text for a finding; the shape is not changed. An unnamed shape at index 0 reads "Polygon
// 1".
std::string quality_object_name(const Json& shape, std::size_t index) {
    std::string name = stored_name(shape);
    return name.empty() ? fmt::format("Polygon {}", index + 1) : name;
}

namespace {

// Findings about the whole project have a null index and map to -1, which sorts them ahead of
// shape findings with the same code. The key itself must exist, since a const lookup does not add
// it.
long long issue_index(const Json& issue) {
    const Json& index = issue["polygon_index"];
    return index.is_number_integer() ? index.get<long long>() : -1;
}

}  // namespace

Json normalize_quality_profile(const Json& profile) {
    Json result = DEFAULT_QUALITY_PROFILE;
    if (!profile.is_null()) {
        if (!profile.is_object()) throw TypeError("Quality profile must be a mapping.");
        // Unknown keys are carried along. An explicit null replaces the default too instead of
        // falling back to it.
        for (const auto& [key, value] : profile.items()) result[key] = value;
    }
    // Set after the overlay so that a version stored in the profile does not survive.
    result["version"] = QUALITY_PROFILE_VERSION;
    // The three numbers are converted before any range is tested, so a value of the wrong type is
    // reported ahead of a range error.
    const double minimum =
        field_to_float(result["minimum_area_percent"], "Quality profile minimum_area_percent");
    const double maximum =
        field_to_float(result["maximum_area_percent"], "Quality profile maximum_area_percent");
    const long long maximum_objects =
        field_to_int(result["maximum_objects"], "Quality profile maximum_objects");
    result["minimum_area_percent"] = minimum;
    result["maximum_area_percent"] = maximum;
    result["maximum_objects"] = maximum_objects;
    result["require_assigned_class"] = truthy(result["require_assigned_class"]);
    if (!in_percent_range(minimum)) {
        throw ValueError("Minimum area must be between 0 and 100 percent.");
    }
    if (!in_percent_range(maximum)) {
        throw ValueError("Maximum area must be between 0 and 100 percent.");
    }
    if (minimum > maximum) throw ValueError("Minimum area cannot exceed maximum area.");
    if (maximum_objects < 0) throw ValueError("Maximum objects cannot be negative.");
    result["class_counts"] = normalize_class_counts(result["class_counts"]);
    return result;
}

Json evaluate_quality_rules(const std::vector<const Json*>& shapes, cv::Size image_size,
                            const Json& profile, const Json& label_classes,
                            const std::function<void()>& checkpoint) {
    // Validation comes first, so a bad profile throws before any shape is read.
    const Json rules = normalize_quality_profile(profile);
    const double minimum = rules["minimum_area_percent"].get<double>();
    const double maximum = rules["maximum_area_percent"].get<double>();
    const long long maximum_objects = rules["maximum_objects"].get<long long>();
    const bool require_class = rules["require_assigned_class"].get<bool>();
    // The floor of 1 avoids dividing by zero for an empty image, and casting the width first keeps
    // the product out of int arithmetic, where it could overflow.
    const double image_area =
        std::max(1.0, static_cast<double>(image_size.width) * image_size.height);
    const Json none;

    Json findings = Json::array();
    // Every rule breach is an unlabelled, non-fixable "Error": it fails the gate, and the
    // automatic repairs pass over it.
    auto add = [&](std::string_view code, const Json& index, std::string object,
                   std::string message) {
        findings.push_back(make_quality_issue("Error", code, index, none, std::move(object),
                                      std::move(message), false, false));
    };
    if (maximum_objects != 0 && static_cast<long long>(shapes.size()) > maximum_objects) {
        add("rule_maximum_objects", none, "Project",
            fmt::format("Object count {} exceeds the configured maximum of {}.", shapes.size(),
                        maximum_objects));
    }
    std::unordered_map<long long, long long> class_totals;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        // Runs once per shape and outside the try block below, so an exception thrown by it ends
        // the evaluation.
        if (checkpoint) checkpoint();
        const Json& shape = *shapes[i];
        const Json& class_id = member(shape, "class_id");
        const Json index = static_cast<long long>(i);
        // A negative id counts as unassigned, including the -1 written by the invalid_class
        // repair. The tally is taken before the area is measured, so a shape whose area fails
        // still counts towards its class limits.
        if (is_integer(class_id) && class_id.get<long long>() >= 0) {
            ++class_totals[class_id.get<long long>()];
        } else if (require_class) {
            add("rule_class_required", index, quality_object_name(shape, i),
                "A valid assigned class is required.");
        }
        double area = 0.0;
        try {
            area = shape_area(shape, image_size);
        } catch (const ValueError&) {
            // A shape whose area cannot be computed gets no area finding, and the loop goes on;
            // exceptions other than these three types leave the function.
            continue;
        } catch (const TypeError&) {
            continue;
        } catch (const Json::exception&) {
            continue;
        }
        const double percent = area * 100.0 / image_area;
        // The test uses unrounded values; only the message rounds. An area of 50 in a 100 by 100
        // image is 0.5 percent, which a minimum of 1 reports as 0.5000% below 1.0000%.
        if (percent < minimum) {
            add("rule_minimum_area", index, quality_object_name(shape, i),
                fmt::format("Area {}% is below the configured minimum of {}%.", decimals_text(percent, 4),
                            decimals_text(minimum, 4)));
        }
        if (percent > maximum) {
            add("rule_maximum_area", index, quality_object_name(shape, i),
                fmt::format("Area {}% exceeds the configured maximum of {}%.", decimals_text(percent, 4),
                            decimals_text(maximum, 4)));
        }
    }
    const std::size_t class_total = label_classes.is_array() ? label_classes.size() : 0;
    // Goes by the classes in the profile, so a class that has shapes but no limits is not checked.
    for (const auto& [key, limits] : rules["class_counts"].items()) {
        // The parse cannot fail, because normalization wrote these keys from integers.
        const long long index = std::stoll(key);
        const auto found = class_totals.find(index);
        // A class without any shape counts as 0 and can still miss its minimum.
        const long long count = found == class_totals.end() ? 0 : found->second;
        std::string name;
        // An unnamed entry is shown by its 1-based place, so index 2 reads "Class 3"; an index
        // outside the list is shown as it stands, so 7 reads "Class 7".
        if (index >= 0 && static_cast<std::size_t>(index) < class_total) {
            name = stored_name(label_classes[static_cast<std::size_t>(index)]);
            if (name.empty()) name = fmt::format("Class {}", index + 1);
        } else {
            name = fmt::format("Class {}", index);
        }
        const long long low = limits["minimum"].get<long long>();
        const long long high = limits["maximum"].get<long long>();
        if (count < low) {
            add("rule_class_minimum", none, "Project",
                fmt::format("{} has {} object(s); at least {} are required.", name, count, low));
        }
        if (high != 0 && count > high) {
            add("rule_class_maximum", none, "Project",
                fmt::format("{} has {} object(s); at most {} are allowed.", name, count, high));
        }
    }
    auto& list = findings.get_ref<Json::array_t&>();
    // Orders by code text, then by shape index. Stability matters for findings equal in both, such
    // as two class minimums: they keep the order in which they were added.
    std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
        const auto& code_a = a["code"].get_ref<const std::string&>();
        const auto& code_b = b["code"].get_ref<const std::string&>();
        if (code_a != code_b) return code_a < code_b;
        return issue_index(a) < issue_index(b);
    });
    return findings;
}

// Builds a list of pointers into the array, so nothing is copied. Input that is not an array acts
// as an empty list, for which class minimums are still checked.
Json evaluate_quality_rules(const Json& shapes, cv::Size image_size, const Json& profile,
                            const Json& label_classes) {
    std::vector<const Json*> list;
    if (shapes.is_array()) {
        list.reserve(shapes.size());
        for (const Json& shape : shapes) list.push_back(&shape);
    }
    return evaluate_quality_rules(list, image_size, profile, label_classes);
}

// Copies the errors into the result and ignores other severities. Input that is not an array has
// no errors and passes.
Json quality_gate(const Json& findings) {
    Json errors = Json::array();
    if (findings.is_array()) {
        for (const Json& finding : findings) {
            if (member(finding, "severity") == "Error") errors.push_back(finding);
        }
    }
    // Read before the list is moved into the result, since its size afterwards could not be relied
    // on.
    const auto count = static_cast<long long>(errors.size());
    return Json{{"passed", count == 0}, {"error_count", count}, {"errors", std::move(errors)}};
}

}  // namespace quorrin
