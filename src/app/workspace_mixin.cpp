/*
 * Creates, opens, saves, fills, browses and closes a multi-image workspace: a JSON manifest with a
 * data folder beside it that holds one image and one state file per item. The manifest, its path
 * and the current index live in the workspace service, while flags for read-only access,
 * suppressed writes and a pending schema backup decide whether and how a save reaches the disk.
 * Adding images runs in two halves: preparing the files, which can run as a background task, and
 * committing them to the manifest. Operations that can fail midway take a runtime snapshot first
 * and put it back on an error. Files are deleted only once a saved manifest no longer names them,
 * or when they belong to an import or relink that did not go through.
 */
#include "app/workspace_mixin.h"

#include <algorithm>
#include <any>
#include <memory>
#include <unordered_set>

#include <fmt/format.h>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/workspace/workspace_import.h"
#include "annotation_core/workspace/workspace_service.h"
#include "app/application_services.h"
#include "app/application_controllers.h"
#include "ports/menu_labels.h"
#include "app/ostreal_app.h"
#include "ports/prompts.h"
#include "runtime/background_tasks.h"

namespace quorrin {

namespace fs = std::filesystem;

namespace {

// The list is built on the first call and lives as long as the program, so callers may hold on to
// the returned reference.
const std::vector<FileFilter>& workspace_filters() {
    static const std::vector<FileFilter> filters = {{"Quorrin Workspace", {"*.quorworkspace"}},
                                                    {"All Files", {"*.*"}}};
    return filters;
}

const std::vector<FileFilter>& image_filters() {
    static const std::vector<FileFilter> filters = {
        {"Images", {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.tif", "*.tiff", "*.webp"}},
        {"All Files", {"*.*"}}};
    return filters;
}

// Removes a file the workspace made; false (with the reason) when it is still there.
bool remove_file(const fs::path& path, std::string& reason) {
    // A file that does not exist sets no error code, so it counts as removed and yields true. The
    // reason is written only on failure, which lets callers reuse one string they ignore.
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) reason = ec.message();
    return !ec;
}

// Used both when the task itself reports a cancel and when the success step throws away a finished
// batch, so the user reads the same text either way.
constexpr const char* ADD_CANCELLED_MESSAGE = "Adding images was cancelled; nothing was added.";

}  // namespace

// --- files and folders -------------------------------------------------------------------

std::string WorkspaceMixin::_workspace_now() const { return iso_local_seconds(); }

void WorkspaceMixin::_workspace_atomic_json(const fs::path& path, const Json& payload) const {
    write_workspace_json(path, payload);
}

std::string WorkspaceMixin::_workspace_sha256(const fs::path& path) const {
    return workspace_file_sha256(path);
}

fs::path WorkspaceMixin::_workspace_root() { return self()._ensure_workspace_service().root(); }

fs::path WorkspaceMixin::_workspace_absolute(const Json& relative_path) {
    return self()._ensure_workspace_service().absolute(relative_path);
}

fs::path WorkspaceMixin::_workspace_item_image_path(const Json& item) {
    return _workspace_absolute(workspace_item_managed_image(item));
}

fs::path WorkspaceMixin::_workspace_item_state_path(const Json& item) {
    return _workspace_absolute(workspace_item_state_file(item));
}

// Needs an attached manifest, because the folder name is read from it through a plain dereference.
// During an opening it can therefore be called only after attach. A name that is not a string
// throws a JSON exception.
fs::path WorkspaceMixin::_workspace_data_directory() {
    WorkspaceService& workspace = self()._ensure_workspace_service();
    return _workspace_root() / member(*workspace.data, "data_directory").get<std::string>();
}

Json WorkspaceMixin::_workspace_default_state() const { return default_workspace_state(); }

void WorkspaceMixin::_ensure_workspace_runtime() { self()._ensure_workspace_service(); }

// Gathers what a failed operation has to put back. The initialiser is positional, so its order
// must follow the fields of RuntimeSnapshot, and a new field has to be added here and in
// restore_runtime together. The thumbnail cache, the canvas and the files on disk are not part of
// it; callers deal with those themselves.
WorkspaceMixin::RuntimeSnapshot WorkspaceMixin::runtime_snapshot() {
    const WorkspaceService& workspace = self()._ensure_workspace_service();
    return {workspace.path,           workspace.data,          workspace.current_index,
            self()._workspace_read_only, _workspace_suppress_writes, _workspace_schema_result,
            _workspace_backup_source, _workspace_backup_version};
}

// Takes the snapshot by value and moves out of it, so one snapshot serves one restore. References
// into the manifest obtained before this call must not be used after it.
void WorkspaceMixin::restore_runtime(RuntimeSnapshot snapshot) {
    WorkspaceService& workspace = self()._ensure_workspace_service();
    workspace.path = std::move(snapshot.path);
    workspace.data = std::move(snapshot.manifest);
    workspace.current_index = snapshot.current_index;
    self()._workspace_read_only = snapshot.read_only;
    _workspace_suppress_writes = snapshot.suppress_writes;
    _workspace_schema_result = std::move(snapshot.schema_result);
    _workspace_backup_source = std::move(snapshot.backup_source);
    _workspace_backup_version = snapshot.backup_version;
}

// Builds a fresh manifest, attaches it, makes the folders, saves, and only then imports the
// images. It does not undo anything when a step throws; new_workspace takes the snapshot and
// cleans up. Returns the added and skipped counts of the import.
WorkspaceMixin::AddResult WorkspaceMixin::create_workspace_at(
    const fs::path& chosen, const std::vector<fs::path>& images,
    const std::optional<std::string>& name) {
    auto& app = self();
    _ensure_workspace_runtime();
    const fs::path path = workspace_manifest_path(chosen);
    const std::string stem = path.stem().string();
    // The data folder is named after the manifest: a manifest /d/set.quorworkspace gives the stem
    // "set" and the folders /d/set_data/images and /d/set_data/states. new_workspace works out the
    // same name for its cleanup, so both places must change together.
    const std::string data_name = stem + "_data";
    _close_workspace_manager_window();
    Json manifest = WorkspaceService::new_manifest(name.value_or(stem), data_name, _workspace_now());
    // The classes in use carry over into the new workspace. Without an active class the index is
    // stored as null instead of a number.
    manifest["label_classes"] = app.label_classes();
    const std::optional<long long> active = app.active_class_index();
    manifest["active_class_index"] = active ? Json(*active) : Json();
    // Leftovers of the previous workspace are cleared before the first save: a set read-only flag
    // would make that save throw, a suppressed write would skip it, and an old backup source would
    // be backed up again.
    app._workspace_read_only = false;
    _workspace_suppress_writes = false;
    _workspace_schema_result.reset();
    _workspace_backup_source.reset();
    _workspace_backup_version.reset();
    _workspace_thumbnails.clear();
    app._ensure_workspace_service().attach(path, std::move(manifest), nullptr, false);
    for (const char* folder : {"images", "states"}) {
        // Folders that already exist are no error for create_directories, so creating over an
        // earlier data folder gets past this loop.
        std::error_code ec;
        const fs::path target = path.parent_path() / data_name / folder;
        fs::create_directories(target, ec);
        if (ec) throw OsError(target.string(), ec.message());
    }
    // Puts an empty manifest on disk before the import, so the workspace exists even when no image
    // is chosen or each one is skipped. The import then saves again with its items.
    save_workspace_manifest();
    const AddResult result = add_workspace_image_paths(images, false);
    if (result.first > 0) {
        // The import was told not to switch, so the first image is opened here. The previous
        // canvas content is not captured, since it belongs to no item of this workspace.
        switch_workspace_item(0, false);
    } else {
        _clear_workspace_canvas();
    }
    _update_workspace_ui();
    return result;
}

// Returns false without a workspace, and true both after a write and when writes are suppressed. A
// read-only workspace and a failed write are reported by exceptions, so callers that changed the
// manifest need a catch that rolls back.
bool WorkspaceMixin::save_workspace_manifest() {
    WorkspaceService& workspace = self()._ensure_workspace_service();
    if (!workspace.path || !workspace.data) return false;
    // Checked before stamping, so a save attempted while a workspace is being opened changes
    // neither the manifest nor the file and does not trip over the read-only check.
    if (_workspace_suppress_writes) return true;
    _stamp_workspace_manifest();
    remove_stale_temporary_files(workspace.path->parent_path());
    _workspace_atomic_json(*workspace.path, *workspace.data);
    return true;
}

// Brings the manifest in memory up to date for writing: times, versions, classes and the last open
// item. It throws for a read-only workspace before touching anything.
void WorkspaceMixin::_stamp_workspace_manifest() {
    auto& app = self();
    WorkspaceService& workspace = app._ensure_workspace_service();
    if (app._workspace_read_only) {
        throw ValueError("This workspace contains unsupported fields and is read-only.");
    }
    // The backup has to be made here, while the file on disk still has its old content; the caller
    // overwrites it right after. Both fields are cleared afterwards, so it happens once per
    // opening. If making the backup throws, they stay set and the write does not take place, and
    // the next save tries again.
    if (_workspace_backup_source && _workspace_backup_version) {
        if (const auto backup = create_schema_backup(*_workspace_backup_source,
                                                     *_workspace_backup_version)) {
            app._ensure_application_services().diagnostics.info("Legacy schema backup created: %s",
                                                                 backup->string());
        }
        _workspace_backup_source.reset();
        _workspace_backup_version.reset();
    }
    Json& manifest = *workspace.data;
    manifest["updated_at"] = _workspace_now();
    manifest["app_version"] = std::string(APP_VERSION);
    manifest["saved_by_version"] = std::string(APP_VERSION);
    manifest["schema_version"] = WORKSPACE_VERSION;
    manifest["version"] = WORKSPACE_VERSION;
    manifest["label_classes"] = app.label_classes();
    const std::optional<long long> active = app.active_class_index();
    manifest["active_class_index"] = active ? Json(*active) : Json();
    // Callers that choose a new current item must set it before saving, as remove_workspace_items
    // does, or the file records the old position. With no current item, 0 is stored.
    manifest["last_open_index"] = workspace.current_index.value_or(0);
}

// Gives nothing when the file is absent or its existence cannot be determined. A file that exists
// but cannot be read or migrated throws instead, so damaged annotations are not mistaken for an
// empty item.
std::optional<MigrationResult> WorkspaceMixin::_workspace_read_state_file(const Json& item) {
    const fs::path path = _workspace_item_state_path(item);
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    return migrate_workspace_state(read_json(path));
}

// Moves the document's schema identity over to the item being opened. It must run for each item
// read, with or without a state file.
void WorkspaceMixin::_adopt_workspace_item_schema(const std::optional<MigrationResult>& state,
                                                  const fs::path& state_path) {
    auto& app = self();
    if (state) {
        app._adopt_document_schema(*state, state_path);
    } else {
        // Without a state file of its own the item must not keep the previous item's
        // identity, or the next capture would write it into this item's new file.
        app._clear_document_schema_state();
    }
    // A read-only workspace makes its documents read-only too, whatever the item's own state file
    // allows, and its warnings are added to those of the document. This follows the schema step
    // above so that the workspace has the last word.
    if (app._workspace_read_only) {
        app.set_document_read_only(true);
        if (_workspace_schema_result) {
            for (const std::string& warning : _workspace_schema_result->warnings) {
                app.schema_state.document_schema_warnings.push_back(warning);
            }
        }
    }
}

// Adoption gets the whole migration result first; only then is the payload moved out. Swapping the
// two would hand adoption a result with an emptied payload. An item without a state file starts
// from the default state.
Json WorkspaceMixin::_workspace_read_state(const Json& item) {
    std::optional<MigrationResult> state = _workspace_read_state_file(item);
    _adopt_workspace_item_schema(state, _workspace_item_state_path(item));
    return state ? std::move(state->payload) : _workspace_default_state();
}

// The first half of an import: checks that adding is allowed, then collects what the preparation
// needs into a value that no longer depends on the live workspace. That independence is what lets
// add_and_report pass it to a background worker. It throws when the workspace is read-only or
// missing, or a folder cannot be made.
WorkspaceImportRequest WorkspaceMixin::_workspace_import_request(
    const std::vector<fs::path>& paths, const std::optional<fs::path>& folder) {
    auto& app = self();
    _ensure_workspace_runtime();
    ensure_workspace_writable(app);
    WorkspaceService& workspace = app._ensure_workspace_service();
    if (!workspace.data) throw ValueError("Open or create a workspace first.");
    WorkspaceImportRequest request;
    request.paths = paths;
    request.folder = folder;
    for (const Json& item : workspace.items()) {
        // Items without a string digest are left out, so they cannot cause a new image to be taken
        // for a duplicate.
        const Json& digest = member(item, "sha256");
        if (digest.is_string()) request.known_digests.insert(digest.get<std::string>());
    }
    const fs::path data_folder = _workspace_data_directory();
    for (const char* sub : {"images", "states"}) {
        std::error_code ec;
        fs::create_directories(data_folder / sub, ec);
        if (ec) throw OsError((data_folder / sub).string(), ec.message());
    }
    // Made absolute now, so a later change of the working directory cannot redirect the files the
    // preparation writes.
    request.images_folder = fs::absolute(data_folder / "images");
    request.states_folder = fs::absolute(data_folder / "states");
    return request;
}

// The second half of an import: turns the prepared entries into manifest items and saves once for
// the whole batch. Either the save succeeds and the added files are owned by the workspace, or the
// runtime state is put back and those files are deleted. Returns the added and skipped counts.
WorkspaceMixin::AddResult WorkspaceMixin::_commit_workspace_import(WorkspaceImportBatch batch,
                                                                   bool switch_to_first) {
    auto& app = self();
    WorkspaceService& workspace = app._ensure_workspace_service();
    DiagnosticsService& diagnostics = app._ensure_application_services().diagnostics;
    // The workspace may have been closed while the files were being prepared. The batch is
    // discarded before throwing, because no manifest would ever name its files.
    if (!workspace.data) {
        discard_workspace_import(batch);
        throw ValueError("Open or create a workspace first.");
    }
    // Must come before the item list is touched, otherwise a failed save would restore a manifest
    // that already lists the new items.
    RuntimeSnapshot snapshot = runtime_snapshot();
    // Holds the digests of the present items and, as the loop goes on, those of the batch. Two
    // equal images in one batch are therefore caught as well: the first insert succeeds, the
    // second returns false and the entry is dropped.
    std::unordered_set<std::string> known;
    for (const Json& item : workspace.items()) {
        const Json& digest = member(item, "sha256");
        if (digest.is_string()) known.insert(digest.get<std::string>());
    }

    int added = 0;
    int skipped = 0;
    std::optional<long long> first_new;
    Json& items = (*workspace.data)["items"];
    if (!items.is_array()) items = Json::array();
    std::vector<fs::path> created;
    for (WorkspaceImportEntry& entry : batch.entries) {
        std::string image_relative;
        std::string state_relative;
        if (entry.imported) {
            try {
                // The workspace was chosen when the files were prepared; a digest taken in the
                // meantime still makes this one a duplicate.
                if (!known.insert(entry.sha256).second) throw ValueError("Duplicate image.");
                image_relative = workspace.relative(entry.image_path);
                state_relative = workspace.relative(entry.state_path);
            } catch (const std::exception& error) {
                // A refused entry loses both of its prepared files at once and is then counted
                // with those that failed during preparation. The batch goes on, so one bad image
                // does not stop the others.
                entry.error = error.what();
                std::string ignored;
                remove_file(entry.image_path, ignored);
                remove_file(entry.state_path, ignored);
                entry.imported = false;
            }
        }
        if (!entry.imported) {
            // An entry without an error text is skipped without a log line but still counted in
            // the total the user sees.
            if (!entry.error.empty()) {
                diagnostics.warning("Workspace image import skipped %s: %s", entry.source.string(),
                                    entry.error);
            }
            ++skipped;
            continue;
        }
        const std::string now = _workspace_now();
        const std::string name = entry.source.filename().string();
        // The position is taken before the append, so it is the index the new item gets: with
        // three items present, the first new one is 3.
        if (!first_new) first_new = static_cast<long long>(items.size());
        items.push_back(Json{{"id", entry.id},
                             {"display_name", name},
                             {"source_name", name},
                             {"source_path", entry.source.string()},
                             {"sha256", entry.sha256},
                             {"managed_image", image_relative},
                             {"state_file", state_relative},
                             {"width", entry.width},
                             {"height", entry.height},
                             {"status", "New"},
                             {"split", "Unassigned"},
                             {"notes", ""},
                             {"tags", Json::array()},
                             {"object_count", 0},
                             {"added_at", now},
                             {"modified_at", now},
                             {"missing", false}});
        // Only files of accepted entries are recorded, as these are what has to be deleted if the
        // manifest cannot be saved.
        created.push_back(entry.image_path);
        created.push_back(entry.state_path);
        ++added;
    }
    try {
        save_workspace_manifest();
    } catch (...) {
        restore_runtime(std::move(snapshot));
        std::string ignored;
        for (const fs::path& file : created) remove_file(file, ignored);
        throw;
    }
    // An import does not pull the user away from an open image; it opens the first new one only
    // when nothing is current. A positive added count guarantees that first_new has a value.
    if (added > 0 && switch_to_first && !workspace.current_index) {
        switch_workspace_item(*first_new, false);
    }
    _update_workspace_ui();
    return {added, skipped};
}

// The direct form of an import: both halves run in the caller's thread, without progress or
// cancelling. add_and_report runs the same halves with a background task for the first.
WorkspaceMixin::AddResult WorkspaceMixin::add_workspace_image_paths(
    const std::vector<fs::path>& paths, bool switch_to_first) {
    WorkspaceImportRequest request = _workspace_import_request(paths);
    return _commit_workspace_import(prepare_workspace_import(request), switch_to_first);
}

// Takes the items out of the manifest, saves, and only then deletes their files. Indices out of
// range and repeats are ignored, and the number of items actually removed is returned, 0 when none
// remain to remove.
int WorkspaceMixin::remove_workspace_items(const std::vector<long long>& indices) {
    auto& app = self();
    ensure_workspace_writable(app);
    WorkspaceService& workspace = app._ensure_workspace_service();
    if (!workspace.data) return 0;
    const long long count = static_cast<long long>(workspace.items().size());
    std::vector<long long> chosen;
    for (long long index : indices) {
        if (index >= 0 && index < count) chosen.push_back(index);
    }
    // Descending order makes chosen.back() the smallest index, which the choice of the next item
    // relies on. From five items, {1, 3, 3, 9} becomes {3, 1}.
    std::sort(chosen.begin(), chosen.end(), std::greater<>());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    if (chosen.empty()) return 0;

    RuntimeSnapshot snapshot = runtime_snapshot();
    // The capture needs current_index to still match its item, so it comes before the removal
    // shifts the positions.
    if (workspace.current_index) _capture_current_workspace_item();
    WorkspaceService::Removal removal = workspace.remove_indices(chosen);
    std::optional<long long> next;
    const long long remaining = static_cast<long long>(workspace.items().size());
    // When the removal leaves no current item, the one that moved into the lowest freed place
    // follows. Removing 3 and 1 of five leaves three, so next is min(1, 2) = 1; removing only the
    // last, index 4, leaves four and gives min(4, 3) = 3. It is set before the save so that
    // last_open_index matches.
    if (!workspace.current_index && remaining > 0) {
        next = std::min(chosen.back(), remaining - 1);
        workspace.current_index = next;
    }
    try {
        save_workspace_manifest();
    } catch (...) {
        restore_runtime(std::move(snapshot));
        throw;
    }
    DiagnosticsService& diagnostics = app._ensure_application_services().diagnostics;
    // Files go only after the save succeeded, so a failed save leaves each listed item with its
    // files. A file that cannot be deleted is merely logged, because the manifest no longer refers
    // to it.
    for (const Json& item : removal.items) {
        _workspace_thumbnails.erase(workspace_item_id(item));
        for (const Json* stored : {&workspace_item_managed_image(item), &workspace_item_state_file(item)}) {
            fs::path file;
            try {
                file = workspace.absolute(*stored);
            } catch (const ValueError&) {
                continue;  // a path outside the workspace is never deleted
            }
            std::string reason;
            if (!remove_file(file, reason)) {
                diagnostics.warning("Workspace cleanup left orphan %s: %s", file.string(), reason);
            }
        }
    }
    // Nothing is captured on this switch: the edits were captured above and the former current
    // item is gone. If the current item survived the removal, neither branch runs and the canvas
    // stays as it is.
    if (next) {
        switch_workspace_item(*next, false);
    } else if (remaining == 0) {
        _clear_workspace_canvas();
    }
    _update_workspace_ui();
    return static_cast<int>(removal.items.size());
}

// Gives an item a new image while keeping its annotations. The new copy is written under a fresh
// name, the manifest is saved with it, and the old copy is deleted last, so the old image stays
// usable until the change is on disk.
bool WorkspaceMixin::relink_workspace_item(long long index, const fs::path& replacement) {
    auto& app = self();
    ensure_workspace_writable(app);
    WorkspaceService& workspace = app._ensure_workspace_service();
    Json& items = workspace.items();
    if (index < 0 || index >= static_cast<long long>(items.size())) {
        throw IndexError("Workspace item index is out of range.");
    }
    const Json& stored = items[static_cast<std::size_t>(index)];
    const long long width = try_to_int(member(stored, "width")).value_or(0);
    const long long height = try_to_int(member(stored, "height")).value_or(0);
    // Done before anything changes, so a replacement that is refused with an exception leaves the
    // workspace untouched. A stored size that is no integer is passed as 0.
    PreparedWorkspaceImage image = prepare_relink_image(replacement, width, height);

    // The working image of the current item is written to its managed path by every capture:
    // capture it first, so its edits are kept, and load the new copy afterwards.
    const bool current = workspace.current_index == index;
    if (current) _capture_current_workspace_item();
    // Taken after the capture, so rolling back a failed relink does not also roll back what the
    // capture recorded.
    RuntimeSnapshot snapshot = runtime_snapshot();
    Json& item = items[static_cast<std::size_t>(index)];
    const fs::path old_image = _workspace_item_image_path(item);
    std::string id = workspace_item_id(item);
    // An item without an id gets a random one for the file name only; it is not stored in the
    // item.
    if (id.empty()) id = uuid4_hex();
    const fs::path new_image =
        old_image.parent_path() / fmt::format("{}.relink-{}.png", id, uuid4_hex());
    try {
        write_workspace_file(new_image, image.png);
        item["managed_image"] = workspace.relative(new_image);
        item["source_path"] = image.source.string();
        item["sha256"] = image.sha256;
        item["missing"] = false;
        save_workspace_manifest();
    } catch (...) {
        // The old image has not been touched yet, so restoring the manifest and dropping the new
        // copy is a full return to the former state.
        restore_runtime(std::move(snapshot));
        std::string ignored;
        remove_file(new_image, ignored);
        throw;
    }
    std::error_code ec;
    if (old_image != new_image && fs::exists(old_image, ec)) {
        std::string reason;
        if (!remove_file(old_image, reason)) {
            app._ensure_application_services().diagnostics.warning(
                "Workspace relink left orphan %s: %s", old_image.string(), reason);
        }
    }
    _workspace_thumbnails.erase(workspace_item_id(item));
    // Capturing here would write the old working image over the new copy, since managed_image
    // already points to it. Hence the switch without saving.
    if (current) switch_workspace_item(index, false);
    _update_workspace_ui();
    return true;
}

// --- commands ----------------------------------------------------------------------------

bool WorkspaceMixin::new_workspace() {
    auto& app = self();
    // The open work is saved or the user agrees to go on before any dialog appears, so cancelling
    // a later dialog loses nothing.
    if (!_leave_active_workspace_if_needed("creating a new workspace")) return false;
    const std::optional<fs::path> chosen = app.prompts().ask_save_filename(
        "Create Multi-Image Workspace", workspace_filters(), ".quorworkspace",
        "dataset.quorworkspace");
    if (!chosen || chosen->empty()) return false;
    // An empty choice does not cancel the command; the workspace is then created without images.
    const std::vector<fs::path> images =
        app.prompts().ask_open_filenames("Add Images to Workspace", image_filters());
    RuntimeSnapshot snapshot = runtime_snapshot();
    const fs::path target = workspace_manifest_path(*chosen);
    const fs::path data_folder = target.parent_path() / (target.stem().string() + "_data");
    std::error_code ec;
    // Records what existed before the attempt. Without this, the cleanup after a failure could
    // delete a manifest or a data folder that was already there.
    const bool had_manifest = fs::exists(target, ec);
    const bool had_data = fs::exists(data_folder, ec);
    AddResult result;
    try {
        result = create_workspace_at(*chosen, images);
    } catch (const std::exception& error) {
        if (!dynamic_cast<const OsError*>(&error) && !dynamic_cast<const ValueError*>(&error)) {
            throw;
        }
        restore_runtime(std::move(snapshot));
        // What the failed call made is taken away again; what was there before stays.
        if (!had_manifest) fs::remove(target, ec);
        if (!had_data) fs::remove_all(data_folder, ec);
        _update_workspace_ui();
        app.update_window_title();
        app.prompts().show_error("Workspace",
                                 std::string("Could not create workspace:\n") + error.what());
        return false;
    }
    app.prompts().show_info(
        "Workspace", fmt::format("Workspace created with {} image(s). Skipped {} "
                                 "duplicate/invalid file(s).",
                                 result.first, result.second));
    app._ensure_controllers().workspace.show_manager();
    return true;
}

bool WorkspaceMixin::open_workspace() {
    auto& app = self();
    if (!_leave_active_workspace_if_needed("opening another workspace")) return false;
    const std::optional<fs::path> chosen =
        app.prompts().ask_open_filename("Open Multi-Image Workspace", workspace_filters());
    if (!chosen || chosen->empty()) return false;
    // open_workspace_path changes the runtime state as it goes and leaves the rollback to its
    // caller. The snapshot makes a failed opening return to the workspace that was open before.
    RuntimeSnapshot snapshot = runtime_snapshot();
    long long count = 0;
    try {
        count = open_workspace_path(*chosen);
    } catch (const std::exception& error) {
        // More kinds of error are expected here than when creating, because the contents come from
        // a file: wrong types and malformed JSON are reported to the user as well. Anything else
        // is passed on.
        const bool expected = dynamic_cast<const OsError*>(&error) ||
                              dynamic_cast<const ValueError*>(&error) ||
                              dynamic_cast<const TypeError*>(&error) ||
                              dynamic_cast<const Json::exception*>(&error);
        if (!expected) throw;
        restore_runtime(std::move(snapshot));
        _update_workspace_ui();
        app.update_window_title();
        app.prompts().show_error("Workspace",
                                 std::string("Could not open workspace:\n") + error.what());
        return false;
    }
    app.prompts().show_info("Workspace", fmt::format("Workspace opened with {} image(s).", count));
    if (_workspace_schema_result && _workspace_schema_result->migrated()) {
        std::string text = "Workspace migrated in memory:\n" + _workspace_schema_result->summary() +
                           "\nA backup will be created before the first write.";
        if (_workspace_schema_result->read_only) {
            text += "\n\nOpened read-only:";
            for (const std::string& warning : _workspace_schema_result->warnings) {
                text += "\n" + warning;
            }
        }
        app.prompts().show_info("Workspace Migration", text);
    }
    app._ensure_controllers().workspace.show_manager();
    return true;
}

// Plans the opening, tries out the reads of the first item, then attaches the manifest and shows
// that item. A caller that wants to survive a failure must hold a snapshot, as open_workspace
// does. Returns the number of items.
long long WorkspaceMixin::open_workspace_path(const fs::path& path) {
    auto& app = self();
    _ensure_workspace_runtime();
    WorkspaceOpenPlan plan = plan_workspace_open(path);
    if (plan.item_to_open) {
        // Everything the first switch reads is read once before anything changes.
        read_image_rgb(plan.item_image);
        std::error_code ec;
        if (fs::exists(plan.item_state, ec)) migrate_workspace_state(read_json(plan.item_state));
    }
    _close_workspace_manager_window();
    _workspace_thumbnails.clear();
    WorkspaceService& workspace = app._ensure_workspace_service();
    Json& manifest = workspace.attach(plan.path, std::move(plan.migration.payload), nullptr, false);
    plan.migration.payload = nullptr;
    // Has to follow attach, because the data directory is read from the attached manifest.
    remove_stale_workspace_temporaries(plan.path, _workspace_data_directory());
    app._workspace_read_only = plan.migration.read_only;
    // Opening a migrated workspace only notes the backup; _stamp_workspace_manifest makes it
    // before the first real write. Looking at a workspace thus leaves its old file in place.
    if (plan.migration.migrated()) {
        _workspace_backup_source = plan.path;
        _workspace_backup_version = plan.migration.source_version;
    } else {
        _workspace_backup_source.reset();
        _workspace_backup_version.reset();
    }
    _workspace_schema_result = std::move(plan.migration);
    // Until this is lifted, save_workspace_manifest returns true without writing, so showing the
    // first item cannot rewrite the file just opened. If something throws in between, the flag
    // stays set until the caller restores its snapshot.
    _workspace_suppress_writes = true;
    app._ensure_document_commands().set_label_classes(member(manifest, "label_classes"),
                                                      member(manifest, "active_class_index"));
    if (plan.item_to_open) {
        switch_workspace_item(*plan.item_to_open, false);
    } else {
        _clear_workspace_canvas();
    }
    _update_workspace_ui();
    _workspace_suppress_writes = false;
    return static_cast<long long>(workspace.items().size());
}

// Captures the current item, then writes the manifest. False means there is no workspace or the
// save failed; silent only suppresses the messages and does not change the result.
bool WorkspaceMixin::save_workspace(bool silent) {
    auto& app = self();
    _ensure_workspace_runtime();
    if (!app._ensure_workspace_service().data) {
        if (!silent) app.prompts().show_info("Workspace", "No multi-image workspace is open.");
        return false;
    }
    if (app._workspace_read_only) {
        if (!silent) {
            app.prompts().show_info(
                "Read-Only Workspace",
                "This workspace contains unsupported fields and cannot be changed by this version.");
        }
        // Read-only counts as success because there is nothing to write. Leaving or closing such a
        // workspace therefore goes ahead without the question about a failed save.
        return true;
    }
    try {
        // A read-only document is not captured, yet the manifest is still saved, since the
        // workspace around it may be writable.
        if (!app.document_read_only()) _capture_current_workspace_item();
        save_workspace_manifest();
    } catch (const std::exception& error) {
        const bool expected = dynamic_cast<const OsError*>(&error) ||
                              dynamic_cast<const ValueError*>(&error) ||
                              dynamic_cast<const TypeError*>(&error);
        if (!expected) throw;
        if (!silent) {
            app.prompts().show_error("Workspace",
                                     std::string("Could not save workspace:\n") + error.what());
        }
        return false;
    }
    if (!silent) app.prompts().show_info("Workspace", "Workspace saved successfully.");
    // Reached only after both the capture and the manifest write went through, so recovery is not
    // told of a save that failed.
    app._ensure_controllers().recovery.mark_saved();
    return true;
}

bool WorkspaceMixin::_capture_current_workspace_item() {
    return self()._ensure_controllers().workspace.capture_current_item();
}

// The target is given as JSON so that it can be a position or an item id. Errors pass through to
// the caller; step_workspace_image, for one, turns them into messages.
bool WorkspaceMixin::switch_workspace_item(const Json& index_or_id, bool save_current,
                                           bool refresh) {
    return self()._ensure_controllers().workspace.switch_item(index_or_id, save_current, refresh);
}

// Checks the request at once, prepares the files in a background task and commits them in the
// success step. It returns when the task has been started, so the counts are shown later by the
// callbacks. These hold a reference to the app, which has to outlive the task.
void WorkspaceMixin::add_and_report(const std::vector<fs::path>& paths,
                                    const std::optional<fs::path>& folder) {
    auto& app = self();
    // Refusals (read-only, no workspace, folders that cannot be made) come before any work.
    auto request = std::make_shared<const WorkspaceImportRequest>(_workspace_import_request(paths, folder));
    // Remembered so that the success step can tell whether the same workspace is still open; the
    // files were prepared in the folders of this one.
    const std::optional<fs::path> workspace_path = app._ensure_workspace_service().path;
    const std::string recursively = folder ? " recursively" : "";
    // The worker captures only the shared, constant request and not the app, so it reads no state
    // that the user can change meanwhile.
    BackgroundWorker worker = [request](const CancellationToken& token, const ReportProgress& report) {
        WorkspaceImportCallbacks callbacks;
        callbacks.cancelled = [&token] { return token.cancelled(); };
        callbacks.progress = [&report](long long done, long long total, const std::string& text) {
            report(done, total, text);
        };
        // std::any accepts only copyable contents; a shared pointer meets that, and copies of it
        // refer to one batch. The success step must cast to exactly this pointer type or any_cast
        // throws.
        auto batch = std::make_shared<WorkspaceImportBatch>(prepare_workspace_import(*request, callbacks));
        if (batch->cancelled) throw TaskCancelled();
        return std::any(std::move(batch));
    };
    // Filled once the task is started: a Cancel that comes after the worker's last check still
    // counts, so the success step looks at the token too.
    auto token = std::make_shared<std::optional<CancellationToken>>();
    BackgroundTaskOptions options;
    options.on_success = [&app, token, workspace_path, recursively](const std::any& result) {
        const auto batch = std::any_cast<std::shared_ptr<WorkspaceImportBatch>>(result);
        // The test for a stored token covers a callback that runs before the assignment at the end
        // of this function. A late cancel or a different workspace path discards the prepared
        // files instead of committing them.
        if ((*token && (*token)->cancelled()) ||
            app._ensure_workspace_service().path != workspace_path) {
            discard_workspace_import(*batch);
            app.prompts().show_info("Workspace", ADD_CANCELLED_MESSAGE);
            return;
        }
        const AddResult added = app._commit_workspace_import(std::move(*batch), true);
        app.prompts().show_info("Workspace",
                                fmt::format("Added {} image(s){}. Skipped {} duplicate/invalid file(s).",
                                            added.first, recursively, added.second));
        app._ensure_controllers().workspace.refresh_manager();
    };
    // Failures of the add itself are not the user's to dismiss: they reach the error report.
    options.on_error = [](const std::exception_ptr& error) { std::rethrow_exception(error); };
    options.on_cancelled = [&app] { app.prompts().show_info("Workspace", ADD_CANCELLED_MESSAGE); };
    const BackgroundTaskHandle handle =
        app._ensure_controllers().tasks.start("Add Images to Workspace", std::move(worker), std::move(options));
    *token = handle.token;
}

bool WorkspaceMixin::add_images_to_workspace() {
    auto& app = self();
    _ensure_workspace_runtime();
    // With no workspace open, the command becomes the creation of one, which asks for images
    // itself.
    if (!app._ensure_workspace_service().data) return new_workspace();
    const std::vector<fs::path> paths =
        app.prompts().ask_open_filenames("Add Images to Workspace", image_filters());
    if (paths.empty()) return false;
    add_and_report(paths, std::nullopt);
    // True means that the import was started, not that images were added.
    return true;
}

bool WorkspaceMixin::add_folder_to_workspace() {
    auto& app = self();
    _ensure_workspace_runtime();
    if (!app._ensure_workspace_service().data) return new_workspace();
    const std::optional<fs::path> folder =
        app.prompts().ask_directory("Add Image Folder Recursively");
    if (!folder || folder->empty()) return false;
    // No single paths are passed; the folder alone tells the preparation what to search, and it
    // also adds "recursively" to the final message.
    add_and_report({}, *folder);
    return true;
}

bool WorkspaceMixin::next_workspace_image() { return step_workspace_image(1); }
bool WorkspaceMixin::previous_workspace_image() { return step_workspace_image(-1); }

// False means there is nothing to step through. At the end of the list, and also after a switch
// that failed with a message, the result is true because the command was handled.
bool WorkspaceMixin::step_workspace_image(long long offset) {
    auto& app = self();
    _ensure_workspace_runtime();
    WorkspaceService& workspace = app._ensure_workspace_service();
    if (!workspace.data || workspace.items().empty()) return false;
    const auto target = workspace.adjacent_index(offset);
    if (!target || target == workspace.current_index) return true;
    try {
        switch_workspace_item(*target);
    } catch (const OsError& error) {
        app.prompts().show_error("Workspace", error.what());
    } catch (const ValueError& error) {
        app.prompts().show_error("Workspace", error.what());
    }
    return true;
}

// The question appears only when saving failed. Declining keeps the workspace open and unchanged;
// agreeing closes it without the unsaved edits.
bool WorkspaceMixin::close_workspace() {
    auto& app = self();
    _ensure_workspace_runtime();
    if (!app._ensure_workspace_service().data) return false;
    if (!save_workspace(true) &&
        !app.prompts().ask_yes_no("Workspace", "Saving failed. Close the workspace anyway?")) {
        return false;
    }
    // Detaching comes first, so that when clearing the canvas updates the access mode and the
    // title, no workspace is attached any more.
    _detach_workspace();
    _clear_workspace_canvas();
    return true;
}

// True means the caller may go on. Without a workspace, the ordinary question about saving the
// single document decides. The action is worded to fit after "before", as in "could not be saved
// before opening another workspace".
bool WorkspaceMixin::_leave_active_workspace_if_needed(const std::string& action) {
    auto& app = self();
    if (!app._ensure_workspace_service().data) return app._prompt_for_save(action);
    if (save_workspace(true)) return true;
    return app.prompts().ask_yes_no(
        "Workspace Save Failed",
        fmt::format("The workspace could not be saved before {}. Continue anyway?", action));
}

// Forgets the workspace without saving it; callers save beforehand. The files on disk stay, and so
// does the canvas content, which close_workspace clears separately.
void WorkspaceMixin::_detach_workspace() {
    auto& app = self();
    WorkspaceService& workspace = app._ensure_workspace_service();
    workspace.detach();
    app._workspace_read_only = false;
    _workspace_suppress_writes = false;
    _workspace_schema_result.reset();
    _workspace_backup_source.reset();
    _workspace_backup_version.reset();
    _workspace_thumbnails.clear();
    app._clear_document_schema_state();
    _close_workspace_manager_window();
    _update_workspace_ui();
    app._apply_document_access_mode();
    app.update_window_title();
}

// Shows an empty document with no image. Used when a workspace has no item to open, after the last
// one is removed and on closing.
void WorkspaceMixin::_clear_workspace_canvas() {
    auto& app = self();
    app.set_working_image(cv::Mat());
    DocumentReplacement empty;
    empty.visibility = Json::array();
    // The group table and the layer order must name the same groups, so the one "Default" group is
    // entered in both.
    empty.groups = {{"Default", {{"visible", true}, {"locked", false}}}};
    empty.layer_order = {"Default"};
    // Replacing the document replaces its classes too; passing the present ones keeps the class
    // list when only the canvas is meant to be emptied.
    empty.label_classes = app.label_classes();
    const std::optional<long long> active = app.active_class_index();
    empty.active_class_index = active ? Json(*active) : Json();
    empty.calibration = {{"points", Json::array()}, {"ratio", 1.0}, {"unit", "px"}};
    app._ensure_document_commands().replace_document(std::move(empty));
    app.used_mask.clear();
    // The selections refer to shapes by index, and the replaced document has none left, so they
    // are emptied before the list and the overlay are drawn.
    app.set_selected_polygon_index(std::nullopt);
    app.set_selected_polygon_indices({});
    app.set_highlight_only_index(std::nullopt);
    app.toggle_toolbar_buttons(false);
    app.update_polygon_listbox();
    app.draw_overlay();
    app._apply_document_access_mode();
    app.update_window_title();
}

void WorkspaceMixin::_enable_workspace_image_ui(const Json& view, bool refresh) {
    auto& app = self();
    app.toggle_side_panel_state(true);
    app.toggle_toolbar_buttons(true);
    app._apply_document_access_mode();
    app.refresh_classes_list();
    app.update_polygon_listbox();
    // The region is the image size in zoomed pixels: 4000 by 3000 at zoom 0.5 gives 2000 by 1500.
    // It is set before the stored scroll position is applied further down.
    if (app.canvas && !app.cv_image.empty()) {
        app.canvas->set_scroll_region(CanvasPoint{0, 0},
                                      CanvasPoint{app.cv_image.cols * app.zoom,
                                                  app.cv_image.rows * app.zoom});
    }
    if (refresh) app.draw_overlay();
    if (app.canvas) {
        // Stored view values may be missing or out of range. One that cannot be converted becomes
        // 0.0, -0.2 becomes 0.0 and 1.7 becomes 1.0.
        const auto fraction = [&](const char* key) {
            return std::clamp(try_to_float(member(view, key)).value_or(0.0), 0.0, 1.0);
        };
        app.canvas->x_view_moveto(fraction("xview"));
        app.canvas->y_view_moveto(fraction("yview"));
    }
    app.update_window_title();
    _update_workspace_ui();
}

void WorkspaceMixin::_update_workspace_ui() {
    auto& app = self();
    _ensure_workspace_runtime();
    using namespace menu_labels;
    for (std::string_view label : {SAVE_WORKSPACE, ADD_IMAGES, ADD_FOLDER_RECURSIVELY,
                                   WORKSPACE_MANAGER, BATCH_EXPORT_WORKSPACE, CLOSE_WORKSPACE}) {
        app._apply_menu_access(MenuId::Workspace, label);
    }
    const WorkspaceService& workspace = app._ensure_workspace_service();
    const long long count = static_cast<long long>(workspace.items().size());
    // Without a path there is no current item, which turns both directions off. Of three items,
    // index 0 allows only next, 1 allows both and 2 only previous.
    const std::optional<long long> current = workspace.path ? workspace.current_index : std::nullopt;
    app.set_workspace_navigation(current && *current > 0, current && *current + 1 < count,
                                 _workspace_progress_text());
    app._ensure_controllers().workspace.refresh_manager();
    app.update_status_bar();
}

std::string WorkspaceMixin::_workspace_progress_text() {
    WorkspaceService& workspace = self()._ensure_workspace_service();
    if (!workspace.data) return "";
    const Json& items = workspace.items();
    const std::size_t count = items.size();
    std::size_t approved = 0;
    for (const Json& item : items) {
        // The object test comes first because value() throws on JSON that is not an object; such
        // entries count in the total but not as approved.
        if (item.is_object() && item.value("status", Json()) == "Approved") ++approved;
    }
    // Positions are shown from one, and 0 stands for no current item. Index 2 of ten with four
    // approved reads "Image 3/10 | Approved 4/10".
    const long long position = workspace.current_index ? *workspace.current_index + 1 : 0;
    return fmt::format("Image {}/{} | Approved {}/{}", position, count, approved, count);
}

void WorkspaceMixin::_close_workspace_manager_window() {
    if (workspace_manager_window) {
        QWidget* window = workspace_manager_window;
        // The member is cleared before close(), so code that runs during closing and comes back
        // here finds no window and does not close it twice. deleteLater leaves the deletion to the
        // event loop, when no handler of the window is still running.
        workspace_manager_window = nullptr;
        window->close();
        window->deleteLater();
    }
}

}  // namespace quorrin
