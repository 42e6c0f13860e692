// annotation_core/workspace: the multi-image workspace: its records and state files, the open
// workspace, its files on disk, the import of images, and the audit trail kept in its
// manifest. It includes base, json, document, geometry and formats only.
//
// The open workspace: the manifest's path, the manifest itself and the current item. Checks
// and migrates manifests, makes new ones, turns stored relative paths into real paths and
// back without leaving the workspace folder, and announces each change as a workspace.*
// event. It reads and writes no files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "annotation_core/document/event_bus.h"
#include "annotation_core/document/schema_migration.h"
#include "annotation_core/json/json_types.h"
#include "annotation_core/workspace/workspace_records.h"

namespace quorrin {

class WorkspaceService {
public:
    // Starts with no workspace open; without a notifier no events are sent.
    explicit WorkspaceService(Notifier notifier = {});

    // Checks, migrates and normalises a parsed manifest; `data` is never changed. Refusals
    // are ValueErrors with the user's sentence (SchemaError / FutureSchemaVersionError for
    // versions). Top-level keys this version does not know make the result read-only.
    static MigrationResult migrate_manifest(const Json& data);
    // The canonical manifest of migrate_manifest; its warnings are dropped.
    static Json validate_manifest(const Json& data);
    // A new empty manifest stamped with the running version; `now` is the caller's time text.
    static Json new_manifest(std::string_view name, std::string_view data_directory,
                             std::string_view now);

    // Opens a workspace: `path` made absolute, the manifest validated (or, with `validate`
    // false, taken over as it is), then the item `current_index` (an index or an item id)
    // made current. IndexError for an unknown item, raised before anything changes. Sends
    // workspace.item_changed (when an item was given), then workspace.opened; returns the
    // manifest now held.
    Json& attach(const std::filesystem::path& path, Json manifest,
                 const Json& current_index = nullptr, bool validate = true);
    // Closes the workspace; sends workspace.closed only when one was open.
    void detach();

    // The live item list; an empty list (not kept) when none is open or it has no items.
    Json& items();
    const Json& items() const;

    // The real path (links resolved) of the manifest's folder; empty when none is open.
    std::filesystem::path root() const;
    // The real absolute path of a stored relative path (relative to the manifest's folder).
    // ValueError "Workspace path must be a safe relative path." with no workspace or an unsafe
    // path, "Workspace path points outside the workspace directory." when links lead out.
    std::filesystem::path absolute(const Json& relative_path) const;
    // The stored form (this system's separator) of a path inside the workspace folder.
    // ValueError "Workspace path must resolve inside the workspace directory." with no
    // workspace, "Workspace path points outside the workspace directory." for the folder
    // itself or a path (after resolving links) outside it.
    std::string relative(const std::filesystem::path& absolute_path) const;

    // The index of the item with this id (text, exact) or the index as a whole number; -1
    // when unknown or not convertible. Not checked against the item count.
    long long index_for(const Json& index_or_id) const;
    // Makes an item current and returns it (the live record). IndexError "Workspace item
    // index is out of range." otherwise. Sends workspace.item_changed {index, item_id}.
    Json& set_current(const Json& index_or_id);
    // The index `offset` steps from the current item (0 when none), clamped to the items;
    // nothing without items. Does not move.
    std::optional<long long> adjacent_index(long long offset) const;

    // Sets status, split, cleaned tags, notes and (when given) modified_at on the listed
    // items that exist; returns how many changed. An unsupported status, split or tag value
    // raises ValueError before anything changes. Sends workspace.metadata_changed {indices}
    // (ascending) when an item changed.
    int update_metadata(const std::vector<long long>& indices, const Json& status,
                        const Json& split, const Json& tags = nullptr,
                        std::string_view notes = "",
                        const std::optional<std::string>& modified_at = std::nullopt);
    // Moves the item at `source` so that it ends at `target`, keeping the current item
    // current. False, without a change or event, when either is out of range. Sends
    // workspace.reordered {source, target}.
    bool reorder(long long source, long long target);

    struct Removal {
        std::vector<Json> items;        // the removed items, highest index first
        std::vector<long long> indices; // their indices, highest first
    };
    // Removes the listed items that exist, keeping the current item current (or none when it
    // was removed). Sends workspace.items_removed {indices, count} when something was removed.
    Removal remove_indices(const std::vector<long long>& indices);

    std::optional<std::filesystem::path> path;  // absolute path of the open manifest
    std::optional<Json> data;                   // the open manifest, the live object
    std::optional<long long> current_index;

private:
    void emit(const std::string& topic, Json payload) const;
    long long item_count() const;

    Notifier notifier_;
    Json no_items_ = Json::array();
};

}  // namespace quorrin
