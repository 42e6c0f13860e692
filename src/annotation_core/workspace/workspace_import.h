// The heavy half of adding images to a workspace, run away from the user-interface thread:
// the folder walk, digests, duplicate detection, decoding, PNG encoding and the writes of the
// managed copies and default states. The records and the manifest are the application's to
// commit afterwards; until then nothing names the files written here.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorrin {

struct WorkspaceImportRequest {
    std::vector<std::filesystem::path> paths;  // taken in order
    // Walked (collect_workspace_images) and appended after `paths` when set.
    std::optional<std::filesystem::path> folder;
    std::unordered_set<std::string> known_digests;  // of the items already in the workspace
    std::filesystem::path images_folder;             // absolute managed-image folder
    std::filesystem::path states_folder;             // absolute state-file folder
};

// One source path: written (`imported`) with its managed files, or skipped with the reason
// in `error` (empty for a duplicate or a file that is no image).
struct WorkspaceImportEntry {
    std::filesystem::path source;  // absolute
    std::string sha256;
    std::string id;
    int width = 0;
    int height = 0;
    std::filesystem::path image_path;
    std::filesystem::path state_path;
    bool imported = false;
    std::string error;
};

struct WorkspaceImportBatch {
    std::vector<WorkspaceImportEntry> entries;  // in request order
    bool cancelled = false;                     // stopped early; every written file removed
};

struct WorkspaceImportCallbacks {
    std::function<bool()> cancelled;                               // polled between files
    std::function<void(long long, long long, const std::string&)> progress;  // done, total, text
};

// Hashes, de-duplicates, decodes, encodes and writes on every core. Per-file failures are
// skips with their files removed; a cancellation removes every file this call wrote and
// returns with `cancelled` set. Never throws for a single file; a failing walk passes on.
WorkspaceImportBatch prepare_workspace_import(const WorkspaceImportRequest& request,
                                              const WorkspaceImportCallbacks& callbacks = {});

// Removes the managed files of every imported entry (a cancelled or refused commit).
void discard_workspace_import(WorkspaceImportBatch& batch);

}  // namespace quorrin
