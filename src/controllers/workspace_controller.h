// Capture and switch of the open workspace's items, and the entry points of the workspace
// manager and workspace batch export windows.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "annotation_core/json/json_types.h"
#include "ports/view_ports.h"

namespace quorrin {

class OstrealApp;

class WorkspaceController {
public:
    WorkspaceController(OstrealApp& application, std::unique_ptr<WorkspaceManagerPort> view)
        : app_(application), view_(std::move(view)) {}
    WorkspaceController(const WorkspaceController&) = delete;
    WorkspaceController& operator=(const WorkspaceController&) = delete;

    WorkspaceManagerPort& view() const { return *view_; }

    // Writes the current item's managed image (the working image) and state file and stamps
    // its record; the manifest is left to the caller. False with nothing to capture; ValueError
    // "The active workspace document is read-only." for a read-only document or workspace.
    bool capture_current_item();
    // Loads another item (an index or an item id) into the document with a fresh history,
    // first capturing the current one when `save_current`. False when refused (no workspace,
    // unknown item, a switch already running); raises, with the current item still loaded,
    // when the target's image is missing or its state or image cannot be read.
    bool switch_item(const Json& index_or_id, bool save_current = true, bool refresh = true);

    // Removes the class at `index` from the open workspace: the manifest and every item's
    // state file are remapped behind a progress window and replaced together, then the
    // document's class goes. Returns how many items changed. What a read or write throws, and
    // TaskCancelled for a stop, leave every file, the manifest and the document as they were.
    int remove_class(long long index);

    void show_manager();
    // Without a workspace it says so; else the "Batch Export Workspace" window.
    void show_batch_export();
    // Exports the items whose status and split pass the filters (absent: all) into `folder`:
    // COCO and YOLO merged by split, the other formats per image; each item is loaded in turn
    // and the current one reloaded at the end. Returns the workspace export manifest.
    // ValueError for a bad request, OsError when the workspace cannot be saved first.
    Json run_batch_export(const std::filesystem::path& folder, const std::vector<std::string>& formats,
                          const std::optional<std::set<std::string>>& statuses = std::nullopt,
                          const std::optional<std::set<std::string>>& splits = std::nullopt,
                          bool visible_only = false);
    void refresh_manager();

private:
    OstrealApp& app_;
    std::unique_ptr<WorkspaceManagerPort> view_;
};

}  // namespace quorrin
