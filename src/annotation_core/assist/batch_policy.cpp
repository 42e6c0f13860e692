/*
 * Turns a raw threshold mapping into a checked class-to-percent map and tests proposals against
 * it. The map feeds effective_confidence_threshold, which picks one limit per proposal, and
 * eligible_proposal_indices compares the confidence with that limit. eligible_count leaves the map
 * out and holds all proposals to one limit. Nothing is kept between calls, so the caller carries
 * the map from step to step.
 */
#include "annotation_core/assist/batch_policy.h"

#include <string>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/field_values.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

ClassThresholds normalized_class_thresholds(const Json& thresholds) {
    ClassThresholds normalized;
    // Must run before the object test, or null would raise the TypeError instead of giving an
    // empty map.
    if (!truthy(thresholds)) return normalized;
    if (!thresholds.is_object()) {
        throw TypeError("Class confidence thresholds must be a mapping.");
    }
    for (const auto& [key, value] : thresholds.items()) {
        const long long index = field_to_int(Json(key), "A class threshold's class");
        const double percent = field_to_float(value, "The threshold of class " + key);
        // Written so that NaN fails too.
        if (!(percent >= 0.0 && percent <= 100.0)) {
            throw ValueError("Class confidence thresholds must be between 0 and 100 percent.");
        }
        // Assignment rather than insertion: should two key texts convert to the same index, the
        // later one in iteration order wins.
        normalized[index] = percent;
    }
    return normalized;
}

double effective_confidence_threshold(const AnalyzedObjectProposal& analysis,
                                      double default_percent,
                                      const ClassThresholds& class_thresholds) {
    // Every negative id becomes -1, so an id of -7 also finds the entry stored under -1.
    const long long index = analysis.suggested_class_id >= 0 ? analysis.suggested_class_id : -1;
    const auto found = class_thresholds.find(index);
    // With {2: 80} and a default of 60, class 2 needs 80 and class 3 needs 60. A stored 0 counts
    // as an entry and does not fall back to the default.
    return found != class_thresholds.end() ? found->second : default_percent;
}

std::set<std::size_t> eligible_proposal_indices(
    const std::vector<AnalyzedObjectProposal>& analyses, double default_percent,
    const ClassThresholds& class_thresholds) {
    std::set<std::size_t> eligible;
    for (std::size_t i = 0; i < analyses.size(); ++i) {
        const double threshold =
            effective_confidence_threshold(analyses[i], default_percent, class_thresholds);
        if (meets_confidence(analyses[i].confidence(), threshold)) eligible.insert(i);
    }
    return eligible;
}

long long eligible_count(const std::vector<AnalyzedObjectProposal>& analyses,
                         double threshold_percent) {
    long long count = 0;
    for (const AnalyzedObjectProposal& analysis : analyses) {
        if (meets_confidence(analysis.confidence(), threshold_percent)) ++count;
    }
    return count;
}

}  // namespace quorrin
