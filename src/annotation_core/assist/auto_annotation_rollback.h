// Undoing recorded auto-annotation transactions: listing the change journal, restoring chosen
// items of a transaction from the apply's backups (only while each state file still holds
// exactly what the apply wrote, with a safety copy of it first), and deleting the backups of a
// fully restored transaction. Toolkit-free; the caller checks writability and reopens the
// open item afterwards.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "annotation_core/json/json_types.h"

namespace quorrin {

class WorkspaceService;

inline constexpr std::string_view ROLLBACK_BACKUP_INFIX = ".pre-rollback-";

struct RollbackResult {
    long long restored_items = 0;
    std::string status;                                  // the transaction's new status
    std::vector<std::filesystem::path> safety_backups;  // absolute, in restore order
};

// What a rollback or a backup deletion works on: the open workspace (stored paths resolved
// through it), its manifest file, the live manifest and the manifest write.
struct ChangeWorkspace {
    const WorkspaceService& workspace;
    std::filesystem::path manifest_path;
    Json& manifest;
    std::function<void()> save_manifest;
    std::function<std::string()> now;  // workspace time stamps
};

// Copies of the journal's transactions, newest first (the reverse of the stored order).
std::vector<Json> auto_annotation_changes_newest_first(const Json& manifest);

// Restores the unrestored items of transaction `transaction_id` (compared as text) whose ids
// are in `item_ids` (every item when absent). Every candidate is checked first: ValueError for
// a gone or fully restored transaction, nothing to restore, an unsafe stored path or a state
// file that changed since the apply; OsError "Required backup is missing: <path>". Then each
// current state file is copied to "<state>.pre-rollback-<stamp>.bak" and replaced by its
// backup's bytes (or removed when the apply created it), the manifest item's metadata is put
// back, the journal and audit trail record it and the manifest is saved. Any error there is
// raised again after the state files and the manifest in memory are back as they were; the
// safety copies stay on disk.
RollbackResult rollback_auto_annotation_change(
    ChangeWorkspace& target, const std::string& transaction_id,
    const std::optional<std::vector<std::string>>& item_ids = std::nullopt);

// Deletes the manifest backup and the state backups of a fully restored transaction and marks
// it; returns the number of files deleted. ValueError for a gone transaction, one not fully
// restored, and before anything is deleted, for a stored path that is not the apply's own
// backup of the manifest or of the item's state file ("<file>.pre-auto-<stamp>.bak"). The
// first file that cannot be deleted raises its OsError: those deleted before it stay
// deleted and the transaction stays unmarked.
long long delete_auto_annotation_backups(ChangeWorkspace& target, const std::string& transaction_id);

}  // namespace quorrin
