/*
 * Puts the files of a recorded transaction back from their backups, and deletes those backups once
 * everything is restored. A restore first collects checked candidates without writing, then
 * handles them one by one: copy the current file aside, restore or remove it, put back the
 * manifest fields, mark the item. The marks gather in a local item list that enters the journal
 * after the loop, and the manifest is saved last. If a step throws, the remembered entries and a
 * manifest copy undo the work. Deletion likewise checks every path before it removes a file.
 */
#include "annotation_core/assist/auto_annotation_rollback.h"

#include <array>
#include <cctype>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

#include "annotation_core/assist/auto_annotation_apply.h"
#include "annotation_core/assist/auto_annotation_history.h"
#include "annotation_core/assist/workspace_batch.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/workspace/audit_trail.h"
#include "annotation_core/workspace/workspace_service.h"

namespace fs = std::filesystem;

namespace quorrin {
namespace {

// The manifest item fields that a restore puts back. Fields outside this list keep their current
// value, so a field that the apply starts to change must be added here as well.
constexpr std::array<std::string_view, 6> ROLLBACK_METADATA_KEYS = {
    "object_count", "status", "modified_at", "inspection_status", "inspection_checked_at",
    "inspection_failed_measurements"};

// The error_code overload makes a path that cannot be examined count as no regular file instead of
// throwing.
bool rollback_regular_file_at(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The stored transaction with this id, as a copy, or nothing.
std::optional<Json> find_transaction(const Json& manifest, const std::string& transaction_id) {
    Json journal = auto_annotation_history(manifest);
    for (Json& transaction : journal["transactions"]) {
        // The first match wins, as in update_auto_annotation_change. Moving it out is harmless
        // because the journal is already a copy.
        if (str_of(member(transaction, "id")) == transaction_id) return std::move(transaction);
    }
    return std::nullopt;
}

// Points into the live manifest, so edits through the result take effect at once; it stays valid
// only while the items array is not resized. On null the restore still handles the file and skips
// the metadata.
Json* rollback_manifest_item(Json& manifest, const std::string& id) {
    if (!manifest.is_object() || !manifest.contains("items") || !manifest["items"].is_array()) {
        return nullptr;
    }
    for (Json& item : manifest["items"]) {
        if (item.is_object() && item.contains("id") && str_of(item["id"]) == id) return &item;
    }
    return nullptr;
}

// A file that is already gone sets no error code, so only a real failure throws.
void remove_file(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) throw OsError(path.string(), ec.message());
}

// "<base>.pre-auto-YYYYMMDD-HHMMSS-ffffff.bak" and nothing else.
bool is_apply_backup_of(const std::string& backup, const std::string& base) {
    // For base "a.json" the prefix is "a.json.pre-auto-", 16 characters, and the shape adds 26, so
    // only names of 42 characters pass. The fixed length and the digit check leave no room for a
    // path separator after the prefix.
    const std::string prefix = base + std::string(AUTO_BACKUP_INFIX);
    constexpr std::string_view shape = "00000000-000000-000000.bak";
    if (base.empty() || backup.size() != prefix.size() + shape.size() ||
        backup.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = backup[prefix.size() + i];
        // A '0' in the shape accepts any digit, other characters must match exactly. The cast is
        // needed because isdigit is undefined for negative char values.
        if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i]) return false;
    }
    return true;
}

// One item that passed the checks. The position stays valid because the local items array is
// edited but not resized.
struct RollbackCandidate {
    std::size_t position = 0;  // in the transaction's items
    fs::path state_path;
    std::optional<fs::path> backup_path;  // set when the state existed before the apply
};

// What the failure path needs to undo one file: with existed false the file was absent before, so
// undoing means removing it.
struct RollbackRemembered {
    fs::path state_path;
    std::optional<fs::path> safety;
    bool existed = false;
};

}  // namespace

std::vector<Json> auto_annotation_changes_newest_first(const Json& manifest) {
    Json journal = auto_annotation_history(manifest);
    std::vector<Json> changes;
    Json& transactions = journal["transactions"];
    changes.reserve(transactions.size());
    for (auto it = transactions.rbegin(); it != transactions.rend(); ++it) changes.push_back(std::move(*it));
    return changes;
}

RollbackResult rollback_auto_annotation_change(ChangeWorkspace& target, const std::string& transaction_id,
                                               const std::optional<std::vector<std::string>>& item_ids) {
    Json& manifest = target.manifest;
    // --- checks: nothing is written before all of them passed ---
    std::optional<Json> found = find_transaction(manifest, transaction_id);
    if (!found) throw ValueError("The selected auto-annotation transaction no longer exists.");
    Json transaction = std::move(*found);
    // A partially restored transaction passes, so its remaining items can be restored by a later
    // call.
    if (member(transaction, "status") == "rolled_back") {
        throw ValueError("This transaction has already been fully restored.");
    }
    // A local copy; the marks made on it reach the manifest only through the journal update.
    Json items = member(transaction, "items").is_array() ? transaction["items"] : Json::array();
    std::set<std::string> selected;
    if (item_ids) {
        selected.insert(item_ids->begin(), item_ids->end());
    } else {
        for (const Json& item : items) selected.insert(str_of(member(item, "item_id")));
    }
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Json& item = items[i];
        // Unknown ids match nothing and restored items are dropped even when selected, so a
        // selection of only such ids ends in the error below.
        if (selected.contains(str_of(member(item, "item_id"))) && !truthy(member(item, "rolled_back"))) {
            positions.push_back(i);
        }
    }
    if (positions.empty()) throw ValueError("Select at least one unrestored item from this transaction.");

    std::vector<RollbackCandidate> candidates;
    for (std::size_t position : positions) {
        const Json& item = items[position];
        RollbackCandidate candidate{position, target.workspace.absolute(member(item, "state_file")), std::nullopt};
        // One changed file blocks the whole selection, since no candidate has been written yet.
        if (workspace_state_digest(candidate.state_path) != str_of(member(item, "after_digest"))) {
            const Json& name = member(item, "name");
            throw ValueError((truthy(name) ? str_of(name) : std::string("Workspace item")) +
                             " changed after auto-annotation; restore is blocked to protect newer work.");
        }
        // Without an earlier state there is no backup path, and the write loop takes the empty
        // optional as the order to remove the file.
        if (truthy(member(item, "state_existed"))) {
            candidate.backup_path = target.workspace.absolute(member(item, "backup_file"));
            if (!rollback_regular_file_at(*candidate.backup_path)) {
                throw OsError(candidate.backup_path->string(), "Required backup is missing");
            }
        }
        candidates.push_back(std::move(candidate));
    }

    // --- writes ---
    const std::string stamp = backup_stamp();
    // A deep copy taken before the first edit; the failure path assigns it back.
    const Json manifest_before = manifest;
    std::vector<RollbackRemembered> remembered;
    RollbackResult result;
    try {
        for (const RollbackCandidate& candidate : candidates) {
            RollbackRemembered entry{candidate.state_path, std::nullopt, rollback_regular_file_at(candidate.state_path)};
            if (entry.existed) {
                entry.safety = fs::path(candidate.state_path.string() + std::string(ROLLBACK_BACKUP_INFIX) +
                                        stamp + ".bak");
                auto_annotation_fault_point("safety", *entry.safety);
                copy_file_preserving(candidate.state_path, *entry.safety);
                result.safety_backups.push_back(*entry.safety);
            }
            // Recorded after the safety copy exists and before the state file is touched. If the
            // copy fails, there is nothing to undo for this file; if the restore fails, the entry
            // is already there.
            remembered.push_back(std::move(entry));
            auto_annotation_fault_point("restore", candidate.state_path);
            if (candidate.backup_path) {
                atomic_write_bytes(candidate.state_path, read_file_bytes(*candidate.backup_path));
            } else if (rollback_regular_file_at(candidate.state_path)) {
                remove_file(candidate.state_path);
            }

            Json& item = items[candidate.position];
            if (Json* record = rollback_manifest_item(manifest, str_of(member(item, "item_id")))) {
                const Json& before = member(item, "before_metadata");
                for (std::string_view key : ROLLBACK_METADATA_KEYS) {
                    const Json& value = member(before, key);
                    // A field that was absent before the apply is erased rather than stored as
                    // null, so an item without an earlier inspection_status loses that key again.
                    if (value.is_null()) {
                        record->erase(std::string(key));
                    } else {
                        (*record)[std::string(key)] = value;
                    }
                }
            }
            item["rolled_back"] = true;
            item["rolled_back_at"] = target.now();
        }

        bool all_restored = true;
        // Counts marks from earlier calls too: of five items, one restored before and two now give
        // partially_rolled_back; restoring the last two gives rolled_back, which backup deletion
        // requires.
        for (const Json& item : items) all_restored = all_restored && truthy(member(item, "rolled_back"));
        result.status = all_restored ? "rolled_back" : "partially_rolled_back";
        result.restored_items = static_cast<long long>(candidates.size());
        auto_annotation_fault_point("journal", target.manifest_path);
        // Replaces the whole items array with the marked copy. The journal and the audit event are
        // updated before the save, so one manifest write covers both.
        update_auto_annotation_change(
            manifest, transaction["id"],
            Json{{"status", result.status}, {"last_rollback_at", target.now()}, {"items", items}});
        auto_annotation_fault_point("audit", target.manifest_path);
        append_audit_event(manifest, "auto_annotation.rolled_back",
                           Json{{"transaction_id", str_of(transaction["id"])},
                                {"restored_items", result.restored_items},
                                {"status", result.status}});
        auto_annotation_fault_point("manifest", target.manifest_path);
        target.save_manifest();
    } catch (...) {
        // Every file is tried; the original error is the one reported. The manifest file is
        // written last, atomically, so only its copy in memory needs putting back.
        for (const RollbackRemembered& entry : remembered) {
            try {
                if (entry.existed) {
                    if (entry.safety && rollback_regular_file_at(*entry.safety)) {
                        // The safety copy also carries the permissions and modification time the
                        // file had before the restore.
                        copy_file_preserving(*entry.safety, entry.state_path);
                    }
                } else if (rollback_regular_file_at(entry.state_path)) {
                    fs::remove(entry.state_path);
                }
            } catch (...) {
            }
        }
        // Drops the metadata edits, the journal update and the audit event together.
        manifest = manifest_before;
        throw;
    }
    return result;
}

long long delete_auto_annotation_backups(ChangeWorkspace& target, const std::string& transaction_id) {
    std::optional<Json> transaction = find_transaction(target.manifest, transaction_id);
    if (!transaction) throw ValueError("The selected transaction no longer exists.");
    // Until then the backups are still needed to restore the remaining items.
    if (member(*transaction, "status") != "rolled_back") {
        throw ValueError("Backups can be deleted only after the transaction is fully restored.");
    }

    // Only the apply's own backups are deleted: a journal edited by hand could otherwise name
    // the manifest, a state file or a managed image. Every path is checked before the first
    // deletion.
    struct Backup {
        std::string stored;
        // The file the backup must belong to, in the stored form, since the two are compared as
        // text.
        std::string base;
    };
    std::vector<Backup> backups;
    const Json& manifest_backup = member(*transaction, "manifest_backup");
    if (truthy(manifest_backup)) {
        backups.push_back({str_of(manifest_backup), target.workspace.relative(target.manifest_path)});
    }
    const Json& items = member(*transaction, "items");
    if (items.is_array()) {
        for (const Json& item : items) {
            const Json& backup = member(item, "backup_file");
            if (truthy(backup)) backups.push_back({str_of(backup), str_of(member(item, "state_file"))});
        }
    }
    std::vector<fs::path> paths;
    for (const Backup& backup : backups) {
        if (!is_apply_backup_of(backup.stored, backup.base)) {
            throw ValueError("The transaction names " + backup.stored +
                             ", which is not one of its backups; no backup was deleted.");
        }
        paths.push_back(target.workspace.absolute(backup.stored));
    }

    long long deleted = 0;
    for (const fs::path& path : paths) {
        // A missing file is skipped and not counted, so a call can be repeated after a failure:
        // with one of three backups already gone it returns 2.
        if (!rollback_regular_file_at(path)) continue;
        auto_annotation_fault_point("delete", path);
        remove_file(path);
        ++deleted;
    }
    // Only these two keys change and the status stays rolled_back, so a second call passes the
    // status check, finds no files and returns 0.
    update_auto_annotation_change(target.manifest, (*transaction)["id"],
                                  Json{{"backups_deleted", true}, {"backups_deleted_at", target.now()}});
    target.save_manifest();
    return deleted;
}

}  // namespace quorrin
