/*
 * Moves a workspace review between three forms: the live batch with its decisions, a ReviewSession
 * value, and the JSON kept under the manifest's extensions. Saving runs build_review_session and
 * then save_review_session; reopening runs load_review_session and then resume_review_session,
 * which pairs saved items with the manifest by id and hashes their files to find what changed.
 * Proposals are the costly part, so a save moves their stored lists out of the previous JSON
 * instead of converting them again. That move changes the manifest in place, so pointers taken
 * from stored_session_analyses must be dropped before a save or a clear.
 */
#include "annotation_core/assist/review_sessions.h"

#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/json/field_values.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/workspace/workspace_records.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// A stored null counts as missing and takes the fallback. Other types are turned into text instead
// of being refused, so an id written as the number 7 still loads.
std::string review_text_or(const Json& data, std::string_view key, std::string fallback = {}) {
    const Json& value = member(data, key);
    if (value.is_null()) return fallback;
    return value.is_string() ? value.get<std::string>() : str_of(value);
}

// `record` names the stored mapping in a refusal: "The review item's existing_count ...".
long long int_or(const Json& data, std::string_view key, long long fallback, std::string_view record) {
    // The plain conversion is tried first, so the field's name is formatted only for a value it
    // turns down; field_to_int then has the final say on that value.
    const Json& value = member(data, key);
    if (value.is_null()) return fallback;
    if (const auto number = try_to_int(value)) return *number;
    return field_to_int(value, fmt::format("{} {}", record, key));
}

// Decimal text as the file keys it ("-1" included) back to an integer.
long long key_to_int(const std::string& key, std::string_view field) {
    // Wrapping the key as a JSON string sends it through the same conversion and refusal text as
    // an ordinary field value.
    return field_to_int(Json(key), field);
}

}  // namespace

namespace {

// The item's stored form; `analyses` is used as the stored list when given.
Json item_mapping(const ReviewSessionItem& item, Json* analyses) {
    // The reserve matches the 11 keys set below; a key added here should raise it too.
    Json mapping = reserved_object(11);
    mapping["id"] = item.id;
    mapping["name"] = item.name;
    mapping["state_digest"] = item.state_digest;
    mapping["status"] = item.status;
    mapping["existing_count"] = item.existing_count;
    mapping["eligible_count"] = item.eligible_count;
    mapping["error"] = item.error ? Json(*item.error) : Json(nullptr);
    // The given list is moved, which empties it in the caller's JSON, and item.analyses is then
    // not converted at all.
    if (analyses != nullptr) {
        mapping["analyses"] = std::move(*analyses);
    } else {
        Json stored = Json::array();
        stored.get_ref<Json::array_t&>().reserve(item.analyses.size());
        for (const AnalyzedObjectProposal& analysis : item.analyses) stored.push_back(analysis.to_mapping());
        mapping["analyses"] = std::move(stored);
    }
    // An absent decision must stay null and an empty set must become [], because reading back
    // tells undecided from rejected by that alone. The set iterates in ascending order, so
    // positions 4 and 1 are written as [1, 4].
    if (item.decision) {
        Json positions = Json::array();
        for (int position : *item.decision) positions.push_back(position);
        mapping["decision"] = std::move(positions);
    } else {
        mapping["decision"] = nullptr;
    }
    // JSON object keys are text, so position 3 given class 0 is written as "3": 0; from_mapping
    // turns the key back into a number.
    Json overrides = Json::object();
    for (const auto& [position, class_index] : item.class_overrides) {
        overrides[std::to_string(position)] = class_index;
    }
    mapping["class_overrides"] = std::move(overrides);
    mapping["image_digest"] = item.image_digest;
    return mapping;
}

// The session's stored form; `previous` (the stored value it replaces) gives up the analyses
// lists of the same session's items, which never change between its saves.
Json session_mapping(const ReviewSession& session, Json* previous) {
    // Stays null unless the previous value is the same session with an items list; a different
    // session's analyses are never taken over, even where item ids agree.
    Json* previous_items = nullptr;
    if (previous != nullptr && previous->is_object() && member(*previous, "id") == session.id &&
        member(*previous, "items").is_array()) {
        previous_items = &(*previous)["items"];
    }
    Json mapping = reserved_object(7);
    mapping["version"] = session.version;
    mapping["id"] = session.id;
    mapping["created_at"] = session.created_at;
    mapping["updated_at"] = session.updated_at;
    mapping["confidence_threshold_percent"] = session.confidence_threshold_percent;
    Json thresholds = Json::object();
    for (const auto& [class_index, percent] : session.class_thresholds) {
        thresholds[std::to_string(class_index)] = percent;
    }
    mapping["class_thresholds"] = std::move(thresholds);
    Json stored = Json::array();
    stored.get_ref<Json::array_t&>().reserve(session.items.size());
    for (std::size_t i = 0; i < session.items.size(); ++i) {
        const ReviewSessionItem& item = session.items[i];
        Json* reused = nullptr;
        // Items are paired by position and then confirmed by id. If a, b, c were stored and the
        // session now holds a, c, then c meets b at position 1, the ids differ, and c is simply
        // converted afresh.
        if (previous_items != nullptr && i < previous_items->size()) {
            Json& earlier = (*previous_items)[i];
            if (earlier.is_object() && member(earlier, "id") == item.id) {
                Json& analyses = earlier["analyses"];
                // The length is the only check on the content, so the reuse rests on a session's
                // analyses staying fixed once they are built.
                if (analyses.is_array() && analyses.size() == item.analyses.size()) reused = &analyses;
            }
        }
        stored.push_back(item_mapping(item, reused));
    }
    mapping["items"] = std::move(stored);
    return mapping;
}

}  // namespace

// Passing no stored list makes this convert every analysis, which leaves the item and any manifest
// untouched.
Json ReviewSessionItem::to_mapping() const { return item_mapping(*this, nullptr); }

// Containers of the wrong type are read as absent, while a bad entry inside a proper container
// goes to a converter that may raise. One such entry therefore stops the whole session from
// loading.
ReviewSessionItem ReviewSessionItem::from_mapping(const Json& data) {
    ReviewSessionItem item;
    item.id = review_text_or(data, "id");
    item.name = review_text_or(data, "name");
    item.state_digest = review_text_or(data, "state_digest");
    item.status = review_text_or(data, "status", std::string(BATCH_READY));
    item.existing_count = int_or(data, "existing_count", 0, "The review item's");
    item.eligible_count = int_or(data, "eligible_count", 0, "The review item's");
    const Json& error = member(data, "error");
    // Only null leaves the error unset; an empty string is kept as an error that is present.
    if (!error.is_null()) item.error = error.is_string() ? error.get<std::string>() : str_of(error);
    const Json& analyses = member(data, "analyses");
    if (analyses.is_array()) {
        item.analyses.reserve(analyses.size());
        for (const Json& analysis : analyses) {
            item.analyses.push_back(AnalyzedObjectProposal::from_mapping(analysis));
        }
    }
    const Json& decision = member(data, "decision");
    // An empty array still sets the decision, to the empty set that means rejected. Null or any
    // other type leaves the item undecided.
    if (decision.is_array()) {
        ProposalDecision positions;
        for (const Json& position : decision) {
            // The set sorts and drops repeats, so [2, 0, 2] is read as positions 0 and 2.
            positions.insert(static_cast<int>(field_to_int(position, "A review item's decision entry")));
        }
        item.decision = std::move(positions);
    }
    const Json& overrides = member(data, "class_overrides");
    if (overrides.is_object()) {
        for (const auto& [key, value] : overrides.items()) {
            const long long position = key_to_int(key, "A review item's class_overrides key");
            const auto class_index = try_to_int(value);
            item.class_overrides[position] =
                class_index
                    ? *class_index
                    : field_to_int(value, fmt::format("The review item's class_overrides[{}]", key));
        }
    }
    item.image_digest = review_text_or(data, "image_digest");
    return item;
}

Json ReviewSession::to_mapping() const { return session_mapping(*this, nullptr); }

ReviewSession ReviewSession::from_mapping(const Json& data) {
    ReviewSession session;
    // The version is taken as stored and not judged here; load_review_session compares it before
    // calling this.
    session.version = int_or(data, "version", REVIEW_SESSION_VERSION, "The review session's");
    session.id = review_text_or(data, "id");
    session.created_at = review_text_or(data, "created_at");
    session.updated_at = review_text_or(data, "updated_at");
    const Json& threshold = member(data, "confidence_threshold_percent");
    // The 70.0 repeats the default of the struct's field, so the two have to change together.
    session.confidence_threshold_percent =
        threshold.is_null()
            ? 70.0
            : field_to_float(threshold, "The review session's confidence_threshold_percent");
    const Json& thresholds = member(data, "class_thresholds");
    if (thresholds.is_object()) {
        for (const auto& [key, value] : thresholds.items()) {
            const long long class_index = key_to_int(key, "A review session's class_thresholds key");
            const auto percent = try_to_float(value);
            session.class_thresholds[class_index] =
                percent ? *percent
                        : field_to_float(value,
                                         fmt::format("The review session's class_thresholds[{}]", key));
        }
    }
    const Json& items = member(data, "items");
    if (items.is_array()) {
        session.items.reserve(items.size());
        for (const Json& item : items) {
            // Entries that are not objects are skipped, so later items move up a position. The
            // next save notices through its id comparison and converts those items again.
            if (item.is_object()) session.items.push_back(ReviewSessionItem::from_mapping(item));
        }
    }
    return session;
}

ReviewSession build_review_session(const ProposalBatch& batch, const ItemDecisions& decisions,
                                   const ItemClassOverrides& class_overrides,
                                   const std::optional<ClassThresholds>& class_thresholds,
                                   const std::string& now) {
    // The time is read once, so a new session has identical created_at and updated_at.
    const std::string stamp = now.empty() ? iso_local_seconds() : now;
    ReviewSession session;
    // Keeping the batch's id is what lets the next save recognise the stored session and reuse its
    // analyses; a fresh id would make it convert them all.
    session.id = batch.session_id.value_or(uuid4());
    session.created_at = batch.created_at.value_or(stamp);
    session.updated_at = stamp;
    session.confidence_threshold_percent = batch.confidence_threshold_percent;
    // A map that was passed in wins even when it is empty, which is how a caller clears thresholds
    // the batch still carries.
    if (class_thresholds) {
        session.class_thresholds = *class_thresholds;
    } else if (batch.class_thresholds) {
        session.class_thresholds = *batch.class_thresholds;
    }
    session.items.reserve(batch.items.size());
    for (const ProposalBatchItem& source : batch.items) {
        ReviewSessionItem item;
        item.id = source.id;
        item.name = source.name;
        item.state_digest = source.state_digest;
        item.status = source.status;
        // An unknown count is stored as 0, so after a resume it can no longer be told from a true
        // zero.
        item.existing_count = source.existing_count.value_or(0);
        item.eligible_count = source.eligible_count;
        item.error = source.error;
        item.analyses = source.analyses;
        // Without an entry the decision stays unset, meaning undecided; an entry holding an empty
        // set is copied as it is and means rejected.
        if (const auto decision = decisions.find(source.id); decision != decisions.end()) {
            item.decision = decision->second;
        }
        if (const auto overrides = class_overrides.find(source.id); overrides != class_overrides.end()) {
            item.class_overrides = overrides->second;
        }
        item.image_digest = source.image_digest;
        session.items.push_back(std::move(item));
    }
    return session;
}

void save_review_session(Json& manifest, const ReviewSession& session) {
    // Other extensions are kept when the value is an object; anything else under this key is
    // replaced by an empty one.
    Json& extensions = manifest["extensions"];
    if (!extensions.is_object()) extensions = Json::object();
    // Indexing creates a null when no session is stored, and session_mapping treats a null
    // previous value as having nothing to reuse.
    Json& stored = extensions[std::string(REVIEW_SESSION_KEY)];
    // A review saves on every decision: its proposals are converted once, not per save.
    Json previous = std::move(stored);
    stored = session_mapping(session, &previous);
}

std::optional<ReviewSession> load_review_session(const Json& manifest) {
    const Json& extensions = member(manifest, "extensions");
    const Json& stored = member(extensions, REVIEW_SESSION_KEY);
    if (!stored.is_object()) return std::nullopt;
    const Json& version = member(stored, "version");
    // The type is tested before the conversion, and the comparison is between reals, so a version
    // stored as 1.0 is accepted as 1.
    if (!is_number(version) || to_float(version) != REVIEW_SESSION_VERSION) return std::nullopt;
    return ReviewSession::from_mapping(stored);
}

StoredAnalysisForms stored_session_analyses(const Json& manifest, std::string_view session_id) {
    StoredAnalysisForms forms;
    const Json& stored = member(member(manifest, "extensions"), REVIEW_SESSION_KEY);
    const Json& id = member(stored, "id");
    // The lists are handed out only for the session asked for, since an item id alone does not say
    // which analysis run its stored list came from.
    if (!id.is_string() || id.get_ref<const std::string&>() != session_id) return forms;
    const Json& items = member(stored, "items");
    if (!items.is_array()) return forms;
    for (const Json& item : items) {
        const Json& item_id = member(item, "id");
        const Json& analyses = member(item, "analyses");
        if (!item_id.is_string() || !analyses.is_array()) continue;
        // An id stored twice has no one form.
        const auto [at, added] = forms.emplace(item_id.get<std::string>(), &analyses);
        // The entry stays in the map as null, so a third item with the same id fails to insert as
        // well and cannot bring a pointer back.
        if (!added) at->second = nullptr;
    }
    return forms;
}

// Looks keys up with find, so a manifest without a session is not given empty entries. The
// extensions object stays even when this removes its last key.
bool clear_review_session(Json& manifest) {
    if (!manifest.is_object()) return false;
    const auto extensions = manifest.find("extensions");
    if (extensions == manifest.end() || !extensions->is_object()) return false;
    return extensions->erase(std::string(REVIEW_SESSION_KEY)) > 0;
}

ResumedReview resume_review_session(
    const ReviewSession& session, const Json& manifest, std::shared_ptr<const PreparedBatch> prepared,
    const std::function<fs::path(const Json& relative_path)>& absolute) {
    // The pointers lead into `manifest`, which must stay unchanged during the call. When an id
    // occurs twice, emplace keeps the first item.
    std::unordered_map<std::string, const Json*> by_id;
    const Json& manifest_items = member(manifest, "items");
    if (manifest_items.is_array()) {
        for (const Json& item : manifest_items) {
            std::string id = workspace_item_id(item);
            if (!id.empty()) by_id.emplace(std::move(id), &item);
        }
    }

    ResumedReview review;
    ProposalBatch& batch = review.batch;
    // The path and name are copied before `prepared` is moved into the batch; after that move the
    // pointer is null.
    batch.workspace_path = prepared->workspace_path;
    batch.workspace_name = prepared->workspace_name;
    batch.prepared = std::move(prepared);
    batch.confidence_threshold_percent = session.confidence_threshold_percent;
    batch.class_thresholds = session.class_thresholds;
    batch.session_id = session.id;
    batch.created_at = session.created_at;

    // Runs parallel to batch.items, because dropped items shift the positions. If a, b, c were
    // saved and b is gone, batch.items[1] and kept[1] are both c, while session.items[1] is still
    // b.
    std::vector<const ReviewSessionItem*> kept;
    for (const ReviewSessionItem& saved : session.items) {
        const auto found = by_id.find(saved.id);
        if (found == by_id.end()) continue;
        ProposalBatchItem item;
        item.id = saved.id;
        item.name = saved.name;
        // Paths come from the manifest as it is now, while name, status, counts and digests come
        // from the save. A relinked image is thus hashed at its present place against the old
        // digest.
        item.image_path = absolute(workspace_item_managed_image(*found->second));
        item.state_path = absolute(workspace_item_state_file(*found->second));
        item.state_digest = saved.state_digest;
        item.image_digest = saved.image_digest;
        item.status = saved.status;
        item.analyses = saved.analyses;
        item.existing_count = saved.existing_count;
        item.eligible_count = saved.eligible_count;
        item.error = saved.error;
        batch.items.push_back(std::move(item));
        kept.push_back(&saved);
    }

    // A relink changes the image without touching the state file, so both digests are
    // compared; an image that cannot be read now is not the one that was analysed.
    std::vector<char> changed(batch.items.size(), 0);
    // Each pass writes only its own element of `changed`. The elements are chars because
    // vector<bool> packs neighbours into shared bytes, which threads may not write at the same
    // time.
    parallel_for(batch.items.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const ProposalBatchItem& item = batch.items[i];
            bool same = false;
            // The try sits inside the loop, so an unreadable file marks only its own item. The
            // tests run from cheap to costly: without a saved image digest nothing is read, and
            // the image is hashed only if the state file still matches.
            try {
                same = !item.image_digest.empty() &&
                       workspace_state_digest(item.state_path) == item.state_digest &&
                       workspace_image_digest(item.image_path) == item.image_digest;
            } catch (const OsError&) {
                same = false;
            }
            changed[i] = same ? 0 : 1;
        }
    });

    for (std::size_t i = 0; i < batch.items.size(); ++i) {
        ProposalBatchItem& item = batch.items[i];
        // Replaces whatever status was saved, and must come before the decision is restored so
        // that the READY test below sees it.
        if (changed[i] != 0) item.status = std::string(BATCH_STALE);
        const ReviewSessionItem& saved = *kept[i];
        if (saved.decision && item.status == BATCH_READY) review.decisions[item.id] = *saved.decision;
        // Class overrides return for every kept item, stale ones included, unlike decisions.
        if (!saved.class_overrides.empty()) review.class_overrides[item.id] = saved.class_overrides;
    }
    review.class_thresholds = session.class_thresholds;
    // An empty stored time leaves the field unset, so a caller can tell an unknown time from a
    // real one.
    if (!session.updated_at.empty()) review.updated_at = session.updated_at;
    return review;
}

}  // namespace quorrin
