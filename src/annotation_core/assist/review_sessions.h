// The review session of workspace auto-annotation: the staged batch with each item's decision
// and class overrides, kept in the workspace manifest's extensions so that closing the review
// window loses nothing, and the resume that rebuilds a batch from it against the workspace as
// it is now. Toolkit-free; no file is written here (the caller saves the manifest).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "annotation_core/assist/analysis_cache.h"
#include "annotation_core/assist/auto_annotation_apply.h"
#include "annotation_core/assist/batch_policy.h"
#include "annotation_core/assist/proposal_semantics.h"
#include "annotation_core/assist/workspace_batch.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr std::string_view REVIEW_SESSION_KEY = AUTO_ANNOTATION_REVIEW_KEY;
inline constexpr int REVIEW_SESSION_VERSION = 1;

// Accepted proposal positions of one item; the empty set rejects the item.
using ProposalDecision = std::set<int>;
// Item id -> decision; no entry: undecided.
using ItemDecisions = std::map<std::string, ProposalDecision>;
// Proposal position -> label-class index (-1: no class).
using ProposalClassOverrides = std::map<long long, long long>;
using ItemClassOverrides = std::map<std::string, ProposalClassOverrides>;

struct ReviewSessionItem {
    std::string id;
    std::string name;
    std::string state_digest;
    std::string status{BATCH_READY};
    long long existing_count = 0;
    long long eligible_count = 0;
    std::optional<std::string> error;
    std::vector<AnalyzedObjectProposal> analyses;
    std::optional<ProposalDecision> decision;  // null undecided, [] rejected
    ProposalClassOverrides class_overrides;
    std::string image_digest;  // empty when a stored session had none

    // Keys in this order, decision as a sorted list or null, override keys as decimal text,
    // image_digest last.
    Json to_mapping() const;
    // Missing keys take the defaults above; analyses rebuild through
    // AnalyzedObjectProposal::from_mapping, whose TypeError or ValueError pass on, as do those
    // of a position or class index that is not a whole number.
    static ReviewSessionItem from_mapping(const Json& data);
};

struct ReviewSession {
    long long version = REVIEW_SESSION_VERSION;
    std::string id;
    std::string created_at;
    std::string updated_at;
    double confidence_threshold_percent = 70.0;
    ClassThresholds class_thresholds;  // written with decimal text keys, "-1" included
    std::vector<ReviewSessionItem> items;

    Json to_mapping() const;
    static ReviewSession from_mapping(const Json& data);
};

// A fresh session for `batch` in batch order: each item's decision (sorted; null without an
// entry) and overrides; id and created_at from the batch, else a new UUID 4 and `now`;
// updated_at `now`; class thresholds as given, else the batch's, else none.
ReviewSession build_review_session(const ProposalBatch& batch, const ItemDecisions& decisions = {},
                                   const ItemClassOverrides& class_overrides = {},
                                   const std::optional<ClassThresholds>& class_thresholds = std::nullopt,
                                   const std::string& now = {});

// Stores the session's mapping under REVIEW_SESSION_KEY, creating `extensions` when absent.
void save_review_session(Json& manifest, const ReviewSession& session);
// The stored session; nothing when it is missing, not a mapping or of another version. The
// rebuild's errors (a stored analysis that does not convert) pass on.
std::optional<ReviewSession> load_review_session(const Json& manifest);
// The analyses lists of the stored session's items by item id, when that session is
// `session_id`'s: the stored form of those items' analyses, for store_batch_analysis. The
// pointers are into `manifest` and hold while the session stays there.
StoredAnalysisForms stored_session_analyses(const Json& manifest, std::string_view session_id);
// Removes the stored session; whether there was one.
bool clear_review_session(Json& manifest);

struct ResumedReview {
    ProposalBatch batch;
    ItemDecisions decisions;
    ItemClassOverrides class_overrides;
    ClassThresholds class_thresholds;
    std::optional<std::string> updated_at;
};

// The session against the workspace as it is now: items gone from `manifest` are dropped;
// each kept item gets its absolute paths through `absolute` and becomes STALE when its state
// file's digest or its managed image's digest differs from the saved one (images are hashed on
// all cores); only READY items keep their decisions. `prepared` is the current workspace's
// snapshot without items. Resumed items carry no cache key, so they are never cached again.
ResumedReview resume_review_session(
    const ReviewSession& session, const Json& manifest, std::shared_ptr<const PreparedBatch> prepared,
    const std::function<std::filesystem::path(const Json& relative_path)>& absolute);

}  // namespace quorrin
