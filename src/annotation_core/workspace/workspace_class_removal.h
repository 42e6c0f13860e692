// The removal of a label class from a whole workspace: the manifest and every item's state
// file hold class numbers, so all of them are rewritten together or none is.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "annotation_core/json/json_types.h"

namespace quorrin {

struct WorkspaceClassRemoval {
    std::filesystem::path manifest_path;  // absolute
    Json manifest;                        // a detached copy of the open manifest
    // The state file of each item, in item order; nothing for an item without one.
    std::vector<std::optional<std::filesystem::path>> state_files;
    long long removed_index = 0;
};

struct WorkspaceClassRemovalResult {
    Json manifest;                        // as written: the class gone, references remapped
    std::vector<long long> changed_items; // items whose state file was rewritten, ascending
};

// Called before each item's state file is read (`done` of `total`) and once more before
// anything is put in place; what it throws stops the removal with every file as it was.
using WorkspaceClassRemovalStep = std::function<void(std::size_t done, std::size_t total)>;

// Removes the class at `removed_index` from the manifest (its class list, the class
// references of items and extensions, no active class) and remaps every state file: shapes of
// the class become unclassified, higher class indices drop by one. The changed state files
// and the manifest are written under temporary names first and renamed over their targets
// only once all are written, so a failing write leaves every file as it was. IndexError for
// an index outside the manifest's class list; ValueError / OsError for a state file that
// cannot be read, and OsError for a failed write, both before anything is replaced.
WorkspaceClassRemovalResult remove_workspace_class(const WorkspaceClassRemoval& request,
                                                   const WorkspaceClassRemovalStep& step = {});

}  // namespace quorrin
