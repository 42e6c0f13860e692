/*
 * Keeps change records as JSON under one extension key of the manifest. Appending and updating
 * follow the same path: check the arguments, take a copy of the journal, edit that copy and move
 * it back into the manifest as the last step. An exception before that step therefore leaves the
 * stored journal as it was. The edits are made in memory alone.
 */
#include "annotation_core/assist/auto_annotation_history.h"

#include <string>
#include <utility>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/workspace/audit_trail.h"

namespace quorrin {

namespace {

const std::string KEY(AUTO_ANNOTATION_HISTORY_KEY);

// Null counts as an empty object. The result refers either to the caller's value or to the shared
// static, so it must not outlive the value passed in.
const Json& checked_object(const Json& value, const char* message) {
    static const Json empty = Json::object();
    if (value.is_null()) return empty;
    if (!value.is_object()) throw TypeError(message);
    return value;
}

// The journal stored back: the extensions object is created only now, after every check.
void store_journal(Json& manifest, Json journal) {
    writable_extensions(manifest)[KEY] = std::move(journal);
}

}  // namespace

Json auto_annotation_history(const Json& manifest) {
    Json journal = Json::object();
    journal["version"] = CHANGE_JOURNAL_VERSION;
    journal["transactions"] = Json::array();
    const Json* stored = find_extension_value(manifest, AUTO_ANNOTATION_HISTORY_KEY);
    if (!is_extension_version(stored, CHANGE_JOURNAL_VERSION)) return journal;
    const auto transactions = stored->find("transactions");
    if (transactions != stored->end() && transactions->is_array()) {
        journal["transactions"] = *transactions;
    }
    return journal;
}

Json append_auto_annotation_change(Json& manifest, const Json& change) {
    if (!manifest.is_object()) throw ValueError("Workspace manifest must be an object.");
    // A newer program's journal is neither read nor replaced: its transactions would be lost.
    if (is_newer_extension_version(find_extension_value(manifest, AUTO_ANNOTATION_HISTORY_KEY),
                                   CHANGE_JOURNAL_VERSION)) {
        throw ValueError("The auto-annotation history was written by a newer version.");
    }
    // Copied by value, so the defaults filled in below do not reach the caller's object.
    Json transaction = checked_object(change, "An auto-annotation change must be an object.");
    if (!transaction.contains("id")) transaction["id"] = uuid4();
    if (!transaction.contains("created_at")) transaction["created_at"] = iso_local_seconds();
    if (!transaction.contains("status")) transaction["status"] = "applied";
    if (!transaction.contains("items")) transaction["items"] = Json::array();
    if (!transaction["items"].is_array()) {
        throw TypeError("The items of an auto-annotation change must be a list.");
    }
    // Derived here even when the caller supplied a count: three items give 3 whatever was passed
    // in.
    transaction["item_count"] = transaction["items"].size();

    Json journal = auto_annotation_history(manifest);
    journal["transactions"].push_back(transaction);
    store_journal(manifest, std::move(journal));
    return transaction;
}

Json update_auto_annotation_change(Json& manifest, const Json& transaction_id,
                                   const Json& updates) {
    if (!manifest.is_object()) throw ValueError("Workspace manifest must be an object.");
    const Json& changes = checked_object(updates, "Auto-annotation updates must be an object.");
    const std::string wanted = str_of(transaction_id);

    // A journal of another version reads as empty, so the loop finds nothing and the call ends in
    // the KeyError without replacing it.
    Json journal = auto_annotation_history(manifest);
    for (Json& transaction : journal["transactions"]) {
        if (!transaction.is_object()) continue;
        const auto id = transaction.find("id");
        // A transaction without an id is never found, not even as "None".
        if (id == transaction.end() || id->is_null() || str_of(*id) != wanted) continue;
        for (const auto& [key, value] : changes.items()) transaction[key] = value;
        // Copied before the move below, because the reference points into the journal that is
        // about to be moved away.
        Json result = transaction;
        store_journal(manifest, std::move(journal));
        return result;
    }
    throw KeyError("Unknown auto-annotation transaction: " + wanted);
}

}  // namespace quorrin
