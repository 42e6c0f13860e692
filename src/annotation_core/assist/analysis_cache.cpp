/*
 * Keeps finished analyses inside the manifest's extensions, each under a hash of its inputs. A
 * caller builds a key with analysis_cache_key(), looks it up with cached_analysis() in the copy
 * that analysis_cache() returns, and hands a batch of results to store_batch_analysis(). That last
 * function works on the manifest itself: it moves the cache out, adds entries, evicts the oldest,
 * fills in the analyses of the survivors and moves the cache back.
 */
#include "annotation_core/assist/analysis_cache.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/json/field_values.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/workspace/audit_trail.h"
#include "annotation_core/workspace/workspace_records.h"

namespace quorrin {
namespace {

Json empty_cache() {
    Json cache = Json::object();
    cache["version"] = ANALYSIS_CACHE_VERSION;
    cache["entries"] = Json::object();
    return cache;
}

// Returns a pointer into the manifest, not a copy, so it holds only until the extensions are grown
// or replaced. The version is not checked here; both callers do that themselves.
const Json* stored_cache(const Json& manifest) {
    if (!manifest.is_object()) return nullptr;
    auto extensions = manifest.find("extensions");
    if (extensions == manifest.end() || !extensions->is_object()) return nullptr;
    auto value = extensions->find(std::string(ANALYSIS_CACHE_KEY));
    if (value == extensions->end() || !value->is_object()) return nullptr;
    return &*value;
}

// Whether two stored values would be written as the same text: the same kinds throughout
// (1 and 1.0 compare equal as JSON but are written apart), reals bit for bit (-0.0, NaN), and
// object members in the same order.
bool same_stored_form(const Json& a, const Json& b) {
    // The kind is compared first because the JSON library's own equality treats 1 and 1.0 as
    // equal.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::array: {
            const auto& left = a.get_ref<const Json::array_t&>();
            const auto& right = b.get_ref<const Json::array_t&>();
            if (left.size() != right.size()) return false;
            for (std::size_t i = 0; i < left.size(); ++i) {
                if (!same_stored_form(left[i], right[i])) return false;
            }
            return true;
        }
        case Json::value_t::object: {
            const auto& left = a.get_ref<const Json::object_t&>();
            const auto& right = b.get_ref<const Json::object_t&>();
            if (left.size() != right.size()) return false;
            // One end test is enough for both iterators because the sizes were found equal above.
            for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
                if (l->first != r->first || !same_stored_form(l->second, r->second)) return false;
            }
            return true;
        }
        case Json::value_t::number_float:
            // Comparing doubles with == would call 0.0 and -0.0 the same and a NaN different from
            // itself; comparing the bits avoids both.
            return std::bit_cast<std::uint64_t>(a.get<double>()) ==
                   std::bit_cast<std::uint64_t>(b.get<double>());
        default:
            return a == b;
    }
}

}  // namespace

Json analysis_cache(const Json& manifest) {
    const Json* stored = stored_cache(manifest);
    if (stored == nullptr) return empty_cache();
    if (!is_extension_version(stored, ANALYSIS_CACHE_VERSION)) return empty_cache();
    Json cache = *stored;
    // operator[] on the copy adds a null when "entries" is absent, so a missing value and one of
    // the wrong kind are both replaced here, and the manifest stays untouched.
    if (!cache["entries"].is_object()) cache["entries"] = Json::object();
    return cache;
}

std::string analysis_cache_key(std::string_view item_id, std::string_view image_digest,
                               std::string_view state_digest,
                               const AnalysisParameters& parameters, const Json& label_classes) {
    // Each input that can change the result goes into the hash, so a changed image, shape state,
    // parameter or class list leads to a different key and the old entry is simply no longer
    // found.
    Json key = Json::object();
    key["item_id"] = std::string(item_id);
    key["image_digest"] = std::string(image_digest.empty() ? MISSING_DIGEST : image_digest);
    key["state_digest"] = std::string(state_digest.empty() ? MISSING_DIGEST : state_digest);
    key["minimum_area_percent"] = parameters.minimum_area_percent;
    key["sensitivity"] = parameters.sensitivity;
    key["maximum_objects"] = parameters.maximum_objects;
    // Null and an empty list give the same key.
    key["label_classes"] = label_classes.is_null() ? Json::array() : label_classes;
    return sha256_hex(canonical_json(key));
}

std::optional<CachedAnalysis> cached_analysis(const Json& cache, std::string_view key) {
    if (!cache.is_object()) return std::nullopt;
    auto entries = cache.find("entries");
    if (entries == cache.end() || !entries->is_object()) return std::nullopt;
    auto entry = entries->find(std::string(key));
    if (entry == entries->end() || !entry->is_object()) return std::nullopt;

    CachedAnalysis cached;
    auto analyses = entry->find("analyses");
    // An entry whose analyses are absent or null is still a hit with no proposals; only a value
    // that is neither null nor a list makes it a miss.
    if (analyses != entry->end() && !analyses->is_null()) {
        if (!analyses->is_array()) return std::nullopt;
        cached.analyses.reserve(analyses->size());
        try {
            for (const Json& mapping : *analyses) {
                cached.analyses.push_back(AnalyzedObjectProposal::from_mapping(mapping));
            }
        } catch (const TypeError&) {
            return std::nullopt;
        } catch (const ValueError&) {
            return std::nullopt;
        }
    }
    auto existing = entry->find("existing_count");
    // This conversion stands outside the try block, so its error reaches the caller instead of
    // turning into a miss.
    cached.existing_count =
        existing == entry->end() ? 0 : field_to_int(*existing, "The analysis cache's existing_count");
    auto created = entry->find("created_at");
    if (created != entry->end() && created->is_string()) cached.created_at = created->get<std::string>();
    return cached;
}

std::size_t store_batch_analysis(Json& manifest, const ProposalBatch& batch,
                                 std::size_t maximum_entries, const StoredAnalysisForms& stored_forms) {
    Json& extensions = writable_extensions(manifest);
    // Room for the cache's key first: growing the extensions would deep-copy the review
    // session, whose lists `stored_forms` may point into.
    reserve_members(extensions, 1);
    // The stored cache is taken over rather than copied: a review saves it on every decision.
    Json cache;
    // Looked up only after the extensions have their room, since growing them could move the
    // members and leave this pointer dangling.
    const Json* stored = stored_cache(manifest);
    if (stored != nullptr && is_extension_version(stored, ANALYSIS_CACHE_VERSION)) {
        // From here until the assignment at the end the manifest holds only a moved-from value
        // under this key; the cache lives in the local variable.
        cache = std::move(extensions[std::string(ANALYSIS_CACHE_KEY)]);
        if (!cache["entries"].is_object()) cache["entries"] = Json::object();
    } else {
        cache = empty_cache();
    }
    Json& entries = cache["entries"];
    // One stamp serves the whole batch, so entries stored together tie on age and are evicted in
    // mapping order.
    const std::string now = iso_local_seconds_offset();
    std::size_t stored_count = 0;
    // Entries get their analyses only once eviction has kept them, so items stored beyond the
    // bound are never converted.
    struct Pending {
        const ProposalBatchItem* item;
        Json replaced;  // the analyses of the entry this one replaced
    };
    std::unordered_map<std::string, Pending> pending;
    std::size_t fresh = 0;
    // This count is an upper bound: an item that replaces an existing entry is counted too, which
    // merely reserves a little more than needed.
    for (const ProposalBatchItem& item : batch.items) {
        if (!item.cache_key.empty() && item.status == BATCH_READY) ++fresh;
    }
    // Appending must not deep-copy the entries already there.
    reserve_members(entries, fresh);
    for (const ProposalBatchItem& item : batch.items) {
        if (item.cache_key.empty() || item.status != BATCH_READY) continue;
        Json replaced;
        if (const auto existing = entries.find(item.cache_key);
            existing != entries.end() && existing->is_object()) {
            if (const auto analyses = existing->find("analyses"); analyses != existing->end()) {
                // The old analyses are moved out before the entry is overwritten, so that the last
                // loop can put them back without a copy if they turn out to be unchanged.
                replaced = std::move(*analyses);
            }
        }
        Json entry = reserved_object(4);
        entry["created_at"] = now;
        entry["item_id"] = item.id;
        entry["existing_count"] = item.existing_count.value_or(0);
        entry["analyses"] = Json::array();
        // operator[] replaces an existing key in place and appends a new one.
        entries[item.cache_key] = std::move(entry);
        // The pointer refers into batch.items, which stays unchanged for the whole call. If two
        // items carry the same key, the later one takes the entry.
        pending[item.cache_key] = Pending{&item, std::move(replaced)};
        // Counts items written, including those that the eviction below removes again.
        ++stored_count;
    }
    // With 103 entries and a bound of 100, excess is 3 and the three smallest stamps go. A bound
    // of 0 empties the cache.
    if (entries.size() > maximum_entries) {
        struct Aged {
            std::string created_at;
            std::string key;
        };
        std::vector<Aged> order;
        order.reserve(entries.size());
        for (const auto& [key, entry] : entries.items()) {
            const Json* created = entry.is_object() && entry.contains("created_at")
                                      ? &entry["created_at"]
                                      : nullptr;
            // A stamp that is not text sorts first, as the oldest.
            order.push_back({created != nullptr && created->is_string()
                                 ? created->get<std::string>()
                                 : std::string(),
                             key});
        }
        // The stamps are compared as text. The stable sort keeps entries with equal stamps in
        // mapping order, which decides which of them leaves first.
        std::stable_sort(order.begin(), order.end(), [](const Aged& a, const Aged& b) {
            return a.created_at < b.created_at;
        });
        const std::size_t excess = entries.size() - maximum_entries;
        Json kept = reserved_object(maximum_entries);
        std::unordered_set<std::string> evicted;
        for (std::size_t i = 0; i < excess; ++i) evicted.insert(order[i].key);
        // The survivors are moved over in their old order, so eviction does not reshuffle the
        // stored mapping.
        for (auto& [key, entry] : entries.items()) {
            if (!evicted.contains(key)) kept[key] = std::move(entry);
        }
        entries = std::move(kept);
    }
    for (auto& [key, entry] : entries.items()) {
        const auto found = pending.find(key);
        // Entries from earlier batches have nothing pending and keep the analyses they already
        // hold.
        if (found == pending.end()) continue;
        const ProposalBatchItem& item = *found->second.item;
        Json& mappings = entry["analyses"];
        const auto form = stored_forms.find(item.id);
        // The ready-made form is trusted only if it is a list as long as the item's analyses;
        // otherwise the proposals are converted one by one below.
        if (form != stored_forms.end() && form->second != nullptr && form->second->is_array() &&
            form->second->size() == item.analyses.size()) {
            // An entry that a damaged one replaced differs from the form, so it is rewritten.
            Json& replaced = found->second.replaced;
            mappings = same_stored_form(replaced, *form->second) ? std::move(replaced) : *form->second;
            continue;
        }
        // The array reference is valid because the storing loop gave each pending entry an empty
        // list.
        mappings.get_ref<Json::array_t&>().reserve(item.analyses.size());
        for (const AnalyzedObjectProposal& analysis : item.analyses) {
            mappings.push_back(analysis.to_mapping());
        }
    }
    // Puts the cache back under its key, or adds it there for the first time.
    extensions[std::string(ANALYSIS_CACHE_KEY)] = std::move(cache);
    return stored_count;
}

}  // namespace quorrin
