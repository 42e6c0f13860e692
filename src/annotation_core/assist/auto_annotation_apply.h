// Writing the accepted proposals of an analysed workspace batch as one change transaction:
// every check before the first write, byte-for-byte backups beside each file it changes, the
// state files and manifest stamps, the journal entry and audit event, and on any failure the
// restore of every file and of the manifest in memory. Toolkit-free; the caller provides the
// manifest write and reloads the open item afterwards.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "annotation_core/assist/proposal_semantics.h"
#include "annotation_core/assist/workspace_batch.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

class WorkspaceService;

inline constexpr std::string_view AUTO_ANNOTATION_REVIEW_KEY = "quorrin.auto_annotation_review";
inline constexpr std::string_view AUTO_BACKUP_INFIX = ".pre-auto-";

struct ApplyRequest {
    std::vector<std::string> selected_item_ids;
    double confidence_threshold_percent = 70.0;
    bool convert_geometry = true;
    // item id -> reviewed positions; absent: every proposal at or above the threshold.
    std::optional<std::map<std::string, std::set<long long>>> accepted_proposal_indices;
    // item id -> (position -> label-class index, -1 for none).
    std::map<std::string, std::map<long long, long long>> class_overrides_by_item;
    Json inspection_profile;  // null or {}: no inspection
};

struct ApplyResult {
    long long added = 0;
    long long updated_items = 0;
    std::string transaction_id;
    std::filesystem::path manifest_backup;
    std::vector<std::filesystem::path> state_backups;  // write order
    Json inspection;                                  // null without a template
    // Set by the caller when reopening the current item afterwards failed.
    std::optional<std::string> reload_error;
};

// What the apply works on: the open workspace (paths made relative through it), its manifest
// file and the live manifest, and the manifest write.
struct ApplyWorkspace {
    const WorkspaceService& workspace;
    std::filesystem::path manifest_path;
    Json& manifest;
    std::function<void()> save_manifest;
    std::function<std::string()> now;  // workspace time stamps
};

// The new shape for `analysis` in an item holding `shapes` so far: class from the override or
// the suggestion (its pattern or "<name>_#", its colour or "red"), else the global pattern and
// the palette colour at the shape count; numbered past the names already there.
Json batch_shape(const AnalyzedObjectProposal& analysis, const std::vector<Json>& shapes,
                 const Json& label_classes, std::string_view naming_pattern,
                 const std::vector<std::string>& colors, bool convert_geometry,
                 std::optional<long long> class_override = std::nullopt);

// Checks the selected READY items against their recorded digests (state and image) and the
// manifest, builds and optionally inspects every payload, then writes them as one transaction.
// ValueError with the user's sentence before any write; any later error is raised again after
// every touched file and the manifest in memory are back as they were (backups stay on disk).
ApplyResult apply_workspace_batch(const ProposalBatch& batch, const ApplyRequest& request,
                                  ApplyWorkspace& target);

// A byte-for-byte copy of `source` at `target` (written atomically) with the source's
// permissions and modification time to the nanosecond. OsError on failure.
void copy_file_preserving(const std::filesystem::path& source, const std::filesystem::path& target);

// Test hook: called before each file step of an apply ("backup", "write", "manifest",
// "journal", "audit"), a rollback ("safety", "restore", "journal", "audit", "manifest") and a
// backup deletion ("delete") with the path concerned; throwing from it stands for a failing
// step. Unset in the program.
void set_auto_annotation_fault_for_testing(
    std::function<void(std::string_view step, const std::filesystem::path&)> fault);
// Calls the test hook, when one is set, for one file step.
void auto_annotation_fault_point(std::string_view step, const std::filesystem::path& path);

}  // namespace quorrin
