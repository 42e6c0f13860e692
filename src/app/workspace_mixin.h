// The multi-image workspace commands of the application object: the files of a workspace
// (creating it, adding images as managed copies, the manifest, item states, removing and
// relinking items) and the user's road through it (new, open, next and previous, save,
// close, the workspace parts of the window).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include "annotation_core/document/schema_migration.h"
#include "annotation_core/json/json_types.h"
#include "annotation_core/workspace/workspace_files.h"
#include "annotation_core/workspace/workspace_import.h"
#include "annotation_core/workspace/workspace_records.h"
#include "app/app_facet.h"

namespace quorrin {

// A manager-list thumbnail with the managed file's size and time it was made from.
struct WorkspaceThumbnail {
    std::uintmax_t file_size = 0;
    std::filesystem::file_time_type modified{};
    QImage image;  // null when the file could not be decoded
    QIcon icon;
};

class WorkspaceMixin : public AppFacet<WorkspaceMixin> {
public:
    static constexpr const auto& WORKSPACE_IMAGE_EXTENSIONS = quorrin::WORKSPACE_IMAGE_EXTENSIONS;
    static constexpr const auto& WORKSPACE_STATUSES = quorrin::WORKSPACE_STATUSES;
    static constexpr const auto& WORKSPACE_SPLITS = quorrin::WORKSPACE_SPLITS;
    static constexpr int WORKSPACE_VERSION = quorrin::WORKSPACE_VERSION;

    using AddResult = std::pair<int, int>;  // added, skipped

    // --- files and folders ---
    // Local time to the second without offset: every workspace time stamp.
    std::string _workspace_now() const;
    // Writes a mapping as indented UTF-8 JSON atomically (folders created).
    void _workspace_atomic_json(const std::filesystem::path& path, const Json& payload) const;
    std::string _workspace_sha256(const std::filesystem::path& path) const;
    std::filesystem::path _workspace_root();
    std::filesystem::path _workspace_absolute(const Json& relative_path);
    std::filesystem::path _workspace_item_image_path(const Json& item);
    std::filesystem::path _workspace_item_state_path(const Json& item);
    std::filesystem::path _workspace_data_directory();
    Json _workspace_default_state() const;
    void _ensure_workspace_runtime();
    // Creates and opens a workspace at `path` (".quorworkspace" appended when missing).
    AddResult create_workspace_at(const std::filesystem::path& path,
                                  const std::vector<std::filesystem::path>& images = {},
                                  const std::optional<std::string>& name = std::nullopt);
    // False without a workspace, true when written or while writes are suppressed; ValueError
    // on a read-only workspace; write errors pass on.
    bool save_workspace_manifest();
    // What a manifest write does before the bytes go out, for a caller that writes it with
    // other files: refuses a read-only workspace, backs a migrated manifest up once, and
    // stamps the live manifest (times, versions, class catalogue, last open item).
    void _stamp_workspace_manifest();
    // The item's state, migrated; adopts its schema state for the document.
    Json _workspace_read_state(const Json& item);
    // The item's state file read and migrated without adopting anything; nothing when the
    // item has no state file yet.
    std::optional<MigrationResult> _workspace_read_state_file(const Json& item);
    // The document takes the state's schema state (a fresh one without a state file); in a
    // read-only workspace it is read-only too, with the manifest's warnings.
    void _adopt_workspace_item_schema(const std::optional<MigrationResult>& state,
                                      const std::filesystem::path& state_path);
    // Prepares and commits at once, on the calling thread; the menu commands do the
    // preparation on the task runner instead.
    AddResult add_workspace_image_paths(const std::vector<std::filesystem::path>& paths,
                                        bool switch_to_first = true);
    // The refusals of an add (read-only, no workspace) and what its preparation needs.
    WorkspaceImportRequest _workspace_import_request(
        const std::vector<std::filesystem::path>& paths,
        const std::optional<std::filesystem::path>& folder = std::nullopt);
    // Records, manifest and the first switch for prepared files; a failed manifest write puts
    // everything back and removes the files.
    AddResult _commit_workspace_import(WorkspaceImportBatch batch, bool switch_to_first);
    int remove_workspace_items(const std::vector<long long>& indices);
    bool relink_workspace_item(long long index, const std::filesystem::path& replacement);

    // --- commands ---
    bool new_workspace();
    bool open_workspace();
    // Opens without dialogs; the number of items. Raises on failure, changing nothing.
    long long open_workspace_path(const std::filesystem::path& path);
    // False without a workspace or when writing failed; true when saved, and for a read-only
    // workspace (nothing written). Boxes unless silent.
    bool save_workspace(bool silent = false);
    bool _capture_current_workspace_item();
    bool switch_workspace_item(const Json& index_or_id, bool save_current = true,
                               bool refresh = true);
    bool add_images_to_workspace();
    bool add_folder_to_workspace();
    // True when a workspace with items is open (a key press is claimed either way).
    bool next_workspace_image();
    bool previous_workspace_image();
    bool close_workspace();
    bool _leave_active_workspace_if_needed(const std::string& action);
    // Closes the open workspace without saving anything; the document stays as it is.
    void _detach_workspace();
    void _clear_workspace_canvas();
    void _enable_workspace_image_ui(const Json& view, bool refresh = true);
    // Brings the workspace entries, the navigation, the manager and the status line in step.
    void _update_workspace_ui();
    // "" without a workspace; else "Image <position>/<count> | Approved <approved>/<count>".
    std::string _workspace_progress_text();
    void _close_workspace_manager_window();

    // --- runtime state ---
    QPointer<QWidget> workspace_manager_window;
    QPointer<QWidget> workspace_export_window;
    bool _workspace_switching = false;
    std::map<std::string, WorkspaceThumbnail> _workspace_thumbnails;
    bool _workspace_suppress_writes = false;
    std::optional<MigrationResult> _workspace_schema_result;
    std::optional<std::filesystem::path> _workspace_backup_source;
    std::optional<long long> _workspace_backup_version;

private:
    // What a failed create or open puts back.
    struct RuntimeSnapshot {
        std::optional<std::filesystem::path> path;
        std::optional<Json> manifest;
        std::optional<long long> current_index;
        bool read_only = false;
        bool suppress_writes = false;
        std::optional<MigrationResult> schema_result;
        std::optional<std::filesystem::path> backup_source;
        std::optional<long long> backup_version;
    };
    RuntimeSnapshot runtime_snapshot();
    void restore_runtime(RuntimeSnapshot snapshot);
    bool step_workspace_image(long long offset);
    // Starts the background add; its end commits and reports.
    void add_and_report(const std::vector<std::filesystem::path>& paths,
                        const std::optional<std::filesystem::path>& folder);
};

}  // namespace quorrin
