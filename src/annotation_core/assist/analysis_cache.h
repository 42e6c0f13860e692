// The analysis cache of workspace auto-annotation, kept in the workspace manifest's
// extensions: results keyed by the item, the digests of its image and shapes, the detector
// parameters and the label classes, bounded by evicting the oldest stores. No file access; the
// caller saves the manifest.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "annotation_core/assist/proposal_semantics.h"
#include "annotation_core/assist/workspace_batch.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr std::string_view ANALYSIS_CACHE_KEY = "quorrin.auto_annotation_cache";
inline constexpr int ANALYSIS_CACHE_VERSION = 1;
inline constexpr std::size_t ANALYSIS_CACHE_MAXIMUM_ENTRIES = 100;

// A deep copy of the stored cache when it is a mapping of version 1 (entries that are not a
// mapping read as none); otherwise {"version": 1, "entries": {}}.
Json analysis_cache(const Json& manifest);

// SHA-256 hex of the canonical JSON of {item_id, image_digest, state_digest (empty digests as
// "missing"), the three parameters, label_classes as given}.
std::string analysis_cache_key(std::string_view item_id, std::string_view image_digest,
                               std::string_view state_digest,
                               const AnalysisParameters& parameters, const Json& label_classes);

struct CachedAnalysis {
    std::vector<AnalyzedObjectProposal> analyses;
    long long existing_count = 0;
    std::string created_at;
};

// The stored entry under `key`, rebuilt; nothing when there is none, it is not a mapping, or an
// analysis does not rebuild (a type or value error). An `existing_count` that does not convert
// to a whole number raises its conversion error.
std::optional<CachedAnalysis> cached_analysis(const Json& cache, std::string_view key);

// Item id -> that item's analyses already in their stored form (a list of to_mapping()
// values, as the saved review session holds them), kept outside the cache; null: none.
using StoredAnalysisForms = std::unordered_map<std::string, const Json*>;

// Stores every READY item with a cache key, in batch order (an existing entry replaced in
// place, a new one appended), then evicts the entries with the smallest `created_at` text
// (ties in mapping order) down to `maximum_entries`; puts the cache into the manifest's
// extensions and returns how many items were stored. An item found in `stored_forms` is not
// converted again: the replaced entry's list is kept when it is that form exactly (same
// kinds of number, same bits), else the form is copied.
std::size_t store_batch_analysis(Json& manifest, const ProposalBatch& batch,
                                 std::size_t maximum_entries = ANALYSIS_CACHE_MAXIMUM_ENTRIES,
                                 const StoredAnalysisForms& stored_forms = {});

}  // namespace quorrin
