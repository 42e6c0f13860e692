// The confidence policy of workspace auto-annotation: which analysed proposals count as
// eligible, by a global acceptance threshold and optional per-class thresholds in percent.
// Pure functions; the thresholds decide eligibility and writing, never the analysis itself.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <vector>

#include "annotation_core/assist/proposal_semantics.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

// Label-class index (-1: proposals without a suggested class) to a percentage from 0 to 100.
using ClassThresholds = std::map<long long, double>;

// A fresh mapping of integer class index to real percent; null or {} gives {}. Keys are whole
// numbers as text ("1", not "1.0"); values convert like float(). A value outside 0 to 100
// (NaN included) raises ValueError "Class confidence thresholds must be between 0 and 100
// percent."; a key or value that does not convert raises the conversion's error. The input
// is taken as a whole or not at all.
ClassThresholds normalized_class_thresholds(const Json& thresholds);

// The threshold of the analysis's suggested class (-1 without one), else `default_percent`.
// A class the user chose as an override is never consulted.
double effective_confidence_threshold(const AnalyzedObjectProposal& analysis,
                                      double default_percent,
                                      const ClassThresholds& class_thresholds = {});

// Whether confidence x 100 reaches `threshold_percent` (0.7 reaches 70, 0.699 does not).
inline bool meets_confidence(double confidence, double threshold_percent) {
    return confidence * 100.0 >= threshold_percent;
}

// The positions whose confidence reaches their effective threshold.
std::set<std::size_t> eligible_proposal_indices(
    const std::vector<AnalyzedObjectProposal>& analyses, double default_percent,
    const ClassThresholds& class_thresholds = {});

// How many analyses reach the global threshold alone (the per-item count of an analysis).
long long eligible_count(const std::vector<AnalyzedObjectProposal>& analyses,
                         double threshold_percent);

}  // namespace quorrin
