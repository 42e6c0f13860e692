/*
 * Holds one open workspace in memory, as a manifest path, the manifest itself and the index of the
 * current item, and reports changes through a notifier. A stored manifest passes through
 * migrate_manifest, which works on a copy, checks it item by item and fills defaults; attach then
 * takes it over, and detach lets it go. The item methods edit the array inside that manifest
 * directly, keep the current index in step and emit their event once the new state is complete.
 * Stored paths turn into disk paths and back through absolute and relative, which resolve links
 * before they compare folders.
 */
#include "annotation_core/workspace/workspace_service.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <unordered_set>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/base/version_info.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* NOT_A_WORKSPACE = "This is not a Quorrin multi-image workspace.";
constexpr const char* OUTSIDE_WORKSPACE = "Workspace path points outside the workspace directory.";

std::string sorted_joined(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// A present value that is not null; stored files use null for "not given".
const Json* given(const Json& mapping, std::string_view key) {
    const Json& value = member(mapping, key);
    return value.is_null() ? nullptr : &value;
}

// The value as text when it is present and not empty.
std::optional<std::string> service_kept_text(const Json& mapping, std::string_view key) {
    const Json* value = given(mapping, key);
    if (!value) return std::nullopt;
    std::string text = str_of(*value);
    if (text.empty()) return std::nullopt;
    return text;
}

// The normalised names of the data folder, case folded where paths ignore case.
std::vector<std::string> folder_names(const Json& value) {
    std::vector<std::string> names;
    // The result is dereferenced without a test: the caller must have checked the value with
    // is_safe_relative_path, as migrate_manifest does.
    const auto parts = safe_relative_path_parts(value.get_ref<const std::string&>());
    for (std::string_view name : *parts) {
        names.push_back(PATHS_IGNORE_CASE ? casefold(name) : std::string(name));
    }
    return names;
}

// One stored path of an item: the key under which it must be unique and whether it lies
// below the data folder. Nothing when it is not a safe relative path.
struct ItemPath {
    std::string key;
    bool below_data = false;
};

// Splits the path once and uses the names both for the key and for the folder test. With the data
// folder "data", "data/a.png" is below it, while "data" itself and "data2/a.png" are not.
std::optional<ItemPath> item_path(const Json& value, const std::vector<std::string>& data_folder) {
    if (!value.is_string()) return std::nullopt;
    auto names = safe_relative_path_parts(value.get_ref<const std::string&>());
    if (!names) return std::nullopt;
    ItemPath path;
    for (std::string_view name : *names) {
        if (!path.key.empty()) path.key += '/';
        path.key += name;
    }
    if (PATHS_IGNORE_CASE) path.key = casefold(path.key);
    path.below_data = names->size() > data_folder.size();
    for (size_t i = 0; path.below_data && i < data_folder.size(); ++i) {
        const std::string_view name = (*names)[i];
        path.below_data = PATHS_IGNORE_CASE ? casefold(name) == data_folder[i] : name == data_folder[i];
    }
    return path;
}

// Checks one item in the documented order and fills its defaults in place. `ids` and `paths`
// hold what earlier items used, so uniqueness costs one hash look-up per value.
void check_item(Json& item, const std::vector<std::string>& data_folder,
                std::unordered_set<std::string>& ids, std::unordered_set<std::string>& paths) {
    // Works on the copy held by migrate_manifest, so an exception midway leaves the caller's
    // manifest untouched.
    if (!item.is_object()) throw ValueError("Every workspace item must be a JSON object.");
    std::string id = workspace_item_id(item);
    // insert tells whether the id is new, so the test and the record are one step. Ids are trimmed
    // first, hence "a" and " a " clash.
    if (id.empty() || !ids.insert(std::move(id)).second) {
        throw ValueError("Workspace item IDs must be present and unique.");
    }
    auto image = item_path(workspace_item_managed_image(item), data_folder);
    auto state = item_path(workspace_item_state_file(item), data_folder);
    if (!image || !state) {
        throw ValueError("Workspace item paths must stay inside the workspace directory.");
    }
    if (!image->below_data || !state->below_data) {
        throw ValueError("Workspace item paths must stay inside the workspace data directory.");
    }
    // The two paths of this item are compared directly because neither is in `paths` yet. Images
    // and states share one set, so one item's image cannot be another's state file.
    if (image->key == state->key || paths.contains(image->key) || paths.contains(state->key)) {
        throw ValueError("Workspace item image and state paths must be unique.");
    }
    paths.insert(std::move(image->key));
    paths.insert(std::move(state->key));

    // Defaults go in before the checks, which refuse null, so that the subscripts below find a
    // value.
    if (!given(item, "status")) item["status"] = std::string(WORKSPACE_STATUSES[0]);
    if (!given(item, "split")) item["split"] = std::string(WORKSPACE_SPLITS[0]);
    check_workspace_status(item["status"]);
    check_workspace_split(item["split"]);
    item["tags"] = clean_workspace_tags(member(item, "tags"));
    const Json& notes = member(item, "notes");
    // Values that are not truthy become empty text, others their text form. The right side is
    // evaluated before the subscript, so `notes` is read before a new key can move the members.
    if (!notes.is_string()) item["notes"] = truthy(notes) ? str_of(notes) : std::string();
}

// A deep copy of a manifest with room for the keys that migration adds, so adding them never
// regrows the object (which would deep-copy the item list again).
Json copy_manifest(const Json& data) {
    Json copy = reserved_object(data.size() + WORKSPACE_MANIFEST_KEYS.size());
    for (auto it = data.begin(); it != data.end(); ++it) copy[it.key()] = it.value();
    return copy;
}

// Resolves symbolic links the way the system will when the path is opened, also for links
// whose target does not exist (a dangling link may still be written through); missing
// trailing names are kept as they are. Nothing when links loop.
std::optional<fs::path> real_path(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return std::nullopt;
    // The names still to walk wait in `pending`, while `result` holds the part already resolved.
    // The root is set apart because it is no name to look up.
    const fs::path steps = absolute.relative_path();
    std::deque<fs::path> pending(steps.begin(), steps.end());
    fs::path result = absolute.root_path();
    int links = 0;
    while (!pending.empty()) {
        fs::path name = std::move(pending.front());
        pending.pop_front();
        if (name.empty() || name == ".") continue;
        // `result` has its links resolved, so its parent is the real one. After a link to /x/y,
        // ".." leads to /x, not to the folder holding the link.
        if (name == "..") {
            result = result.parent_path();
            continue;
        }
        fs::path next = result / name;
        if (!fs::is_symlink(fs::symlink_status(next, error))) {
            result = std::move(next);
            continue;
        }
        // Links pointing at each other would never empty the queue; the 41st link ends the walk.
        if (++links > 40) return std::nullopt;
        fs::path target = fs::read_symlink(next, error);
        if (error) return std::nullopt;
        // A relative target continues from the folder holding the link, which `result` still names
        // because `next` was not taken over.
        if (target.is_absolute()) result = target.root_path();
        const fs::path target_steps = target.relative_path();
        // The target's names go ahead of the rest. For /ws/link/x with link leading to ../d, the
        // queue becomes "..", "d", "x" and the result /d/x.
        pending.insert(pending.begin(), target_steps.begin(), target_steps.end());
    }
    return result;
}

bool same_name(const fs::path& a, const fs::path& b) {
    return PATHS_IGNORE_CASE ? casefold(a.string()) == casefold(b.string()) : a == b;
}

// Whether `root` is the leading part of `path` (both real and absolute).
bool contains(const fs::path& root, const fs::path& path) {
    // Compares name by name, so /ws does not contain /ws2, and a path equal to the root counts as
    // contained.
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || !same_name(*r, *p)) return false;
    }
    return true;
}

// Text is taken as an id, even "3"; other values are taken as positions. A position is returned
// without a range check, so callers must compare it with the item count.
long long index_in(const Json& items, const Json& index_or_id) {
    if (index_or_id.is_string()) {
        if (!items.is_array()) return -1;
        for (size_t i = 0; i < items.size(); ++i) {
            if (member(items[i], "id") == index_or_id) return static_cast<long long>(i);
        }
        return -1;
    }
    return try_to_int(index_or_id).value_or(-1);
}

long long count_of(const Json& items) {
    return items.is_array() ? static_cast<long long>(items.size()) : 0;
}

}  // namespace

WorkspaceService::WorkspaceService(Notifier notifier) : notifier_(std::move(notifier)) {}

void WorkspaceService::emit(const std::string& topic, Json payload) const {
    // Without a notifier the event is dropped. An exception from the notifier leaves through the
    // method that emitted, after its change has been made.
    if (notifier_) notifier_(topic, std::move(payload));
}

long long WorkspaceService::item_count() const { return count_of(items()); }

// --- manifests ---------------------------------------------------------------------------

MigrationResult WorkspaceService::migrate_manifest(const Json& data) {
    const Json& format = member(data, "format");
    if (!data.is_object() || !(format.is_string() && format.get_ref<const std::string&>() == WORKSPACE_FORMAT)) {
        throw ValueError(NOT_A_WORKSPACE);
    }
    const Json* version = given(data, "schema_version");
    if (!version) version = given(data, "version");
    auto migrated =
        workspace_manifest_migrations().migrate(copy_manifest(data), version ? *version : Json(1));
    Json& manifest = migrated.payload;

    if (!member(manifest, "items").is_array() || !truthy(member(manifest, "data_directory"))) {
        throw ValueError("The workspace manifest is incomplete.");
    }
    // Must come before folder_names, which relies on a usable path.
    if (!is_safe_relative_path(manifest["data_directory"])) {
        throw ValueError("The workspace data directory must stay inside the workspace directory.");
    }
    const std::vector<std::string> data_folder = folder_names(manifest["data_directory"]);
    if (given(manifest, "label_classes") && !manifest["label_classes"].is_array()) {
        throw ValueError("Workspace label classes must be an array.");
    }
    if (given(manifest, "extensions") && !manifest["extensions"].is_object()) {
        throw ValueError("Workspace extensions must be a JSON object.");
    }
    if (!given(manifest, "label_classes")) manifest["label_classes"] = Json::array();
    if (!given(manifest, "extensions")) manifest["extensions"] = Json::object();
    // Null is a proper value here, as new_manifest writes it, so only a missing key needs filling
    // in.
    if (!manifest.contains("active_class_index")) manifest["active_class_index"] = nullptr;

    Json& items = manifest["items"];
    std::unordered_set<std::string> ids;
    std::unordered_set<std::string> paths;
    ids.reserve(items.size());
    paths.reserve(2 * items.size());
    for (Json& item : items) check_item(item, data_folder, ids, paths);

    // One reading of the clock serves both stamps, so a manifest without dates gets equal ones.
    // app_version is replaced by the running version, while created_by_version and
    // saved_by_version keep stored text.
    const std::string now = iso_local_seconds_offset();
    const std::string running(APP_VERSION);
    manifest["app_version"] = running;
    manifest["created_at"] = service_kept_text(manifest, "created_at").value_or(now);
    manifest["updated_at"] = service_kept_text(manifest, "updated_at").value_or(now);
    manifest["created_by_version"] = service_kept_text(manifest, "created_by_version").value_or(running);
    manifest["saved_by_version"] = service_kept_text(manifest, "saved_by_version").value_or(running);
    auto workspace_id = service_kept_text(manifest, "workspace_id");
    // A manifest still without an id gets a new one at each call, so the id lasts only if the
    // result is kept.
    manifest["workspace_id"] = workspace_id ? *workspace_id : uuid4();
    manifest["format"] = std::string(WORKSPACE_FORMAT);
    manifest["schema_version"] = WORKSPACE_SCHEMA_VERSION;
    manifest["version"] = WORKSPACE_SCHEMA_VERSION;

    MigrationResult result;
    std::vector<std::string> unknown;
    // Runs after the defaults, whose keys are all listed. Unknown keys stay in the payload; they
    // only add a warning, which makes the result read-only.
    for (auto it = manifest.begin(); it != manifest.end(); ++it) {
        if (std::find(WORKSPACE_MANIFEST_KEYS.begin(), WORKSPACE_MANIFEST_KEYS.end(), it.key()) ==
            WORKSPACE_MANIFEST_KEYS.end()) {
            unknown.push_back(it.key());
        }
    }
    if (!unknown.empty()) {
        result.warnings.push_back("Unknown workspace fields: " + sorted_joined(std::move(unknown)));
    }
    result.read_only = !result.warnings.empty();
    result.payload = std::move(manifest);
    result.source_version = migrated.source_version;
    result.target_version = WORKSPACE_SCHEMA_VERSION;
    result.steps = std::move(migrated.steps);
    return result;
}

Json WorkspaceService::validate_manifest(const Json& data) { return migrate_manifest(data).payload; }

Json WorkspaceService::new_manifest(std::string_view name, std::string_view data_directory,
                                    std::string_view now) {
    // Fifteen of the sixteen known keys are set; the spare room is for extensions, which
    // migrate_manifest adds at the end.
    Json manifest = reserved_object(WORKSPACE_MANIFEST_KEYS.size());
    manifest["format"] = std::string(WORKSPACE_FORMAT);
    manifest["version"] = WORKSPACE_SCHEMA_VERSION;
    manifest["schema_version"] = WORKSPACE_SCHEMA_VERSION;
    manifest["app_version"] = std::string(APP_VERSION);
    manifest["workspace_id"] = uuid4();
    manifest["name"] = std::string(name);
    manifest["created_at"] = std::string(now);
    manifest["updated_at"] = std::string(now);
    manifest["created_by_version"] = std::string(APP_VERSION);
    manifest["saved_by_version"] = std::string(APP_VERSION);
    manifest["data_directory"] = std::string(data_directory);
    manifest["items"] = Json::array();
    manifest["label_classes"] = Json::array();
    manifest["active_class_index"] = nullptr;
    manifest["last_open_index"] = 0;
    return manifest;
}

// --- opening and closing -------------------------------------------------------------------

Json& WorkspaceService::attach(const fs::path& manifest_path, Json manifest,
                               const Json& current, bool validate) {
    fs::path absolute_path = fs::absolute(manifest_path).lexically_normal();
    // Validation works on a copy and may add keys or change items; without it the manifest is
    // moved in unchecked.
    Json held = validate ? validate_manifest(manifest) : std::move(manifest);
    // The item is checked before anything is taken over, so a refusal leaves the service as it was.
    std::optional<long long> index;
    if (!current.is_null()) {
        const Json& held_items = member(held, "items");
        index = index_in(held_items, current);
        if (*index < 0 || *index >= count_of(held_items)) {
            throw IndexError("Workspace item index is out of range.");
        }
    }
    path = std::move(absolute_path);
    data = std::move(held);
    // The old index belongs to the previous list and must not survive when no item is asked for.
    // set_current needs `data` in place, and its item_changed event goes out before
    // workspace.opened.
    current_index.reset();
    if (index) set_current(*index);
    emit("workspace.opened", {{"path", path->string()}, {"item_count", item_count()}});
    return *data;
}

void WorkspaceService::detach() {
    // Moving from an optional leaves it holding a value, so the reset below is what marks the
    // workspace as closed.
    std::optional<fs::path> was_open = std::move(path);
    path.reset();
    data.reset();
    current_index.reset();
    if (was_open) emit("workspace.closed", {{"path", was_open->string()}});
}

Json& WorkspaceService::items() {
    if (data && data->is_object()) {
        auto found = data->find("items");
        if (found != data->end() && found->is_array()) return *found;
    }
    // A fresh list each time, as when reading a manifest without items: additions are not kept.
    no_items_ = Json::array();
    return no_items_;
}

const Json& WorkspaceService::items() const {
    if (data && data->is_object()) {
        auto found = data->find("items");
        if (found != data->end() && found->is_array()) return *found;
    }
    static const Json none = Json::array();
    return none;
}

// --- paths -----------------------------------------------------------------------------------

fs::path WorkspaceService::root() const {
    if (!path) return {};
    // A folder whose links loop cannot be opened at all; its lexical form is then the best answer.
    return real_path(path->parent_path()).value_or(path->parent_path());
}

fs::path WorkspaceService::absolute(const Json& relative_path) const {
    if (!path || !is_safe_relative_path(relative_path)) {
        throw ValueError("Workspace path must be a safe relative path.");
    }
    const fs::path workspace_root = root();
    fs::path joined = workspace_root;
    const auto parts = safe_relative_path_parts(relative_path.get_ref<const std::string&>());
    for (std::string_view part : *parts) joined /= part;
    auto resolved = real_path(joined);
    // The text check cannot see links: "data/a.png" passes it even if data is a link to a folder
    // elsewhere, and is refused here.
    if (!resolved || !contains(workspace_root, *resolved)) throw ValueError(OUTSIDE_WORKSPACE);
    return *resolved;
}

std::string WorkspaceService::relative(const fs::path& absolute_path) const {
    if (!path || absolute_path.empty()) {
        throw ValueError("Workspace path must resolve inside the workspace directory.");
    }
    const fs::path workspace_root = root();
    auto resolved = real_path(absolute_path);
    if (!resolved || !contains(workspace_root, *resolved)) throw ValueError(OUTSIDE_WORKSPACE);
    std::string stored = resolved->lexically_relative(workspace_root).string();
    // The root itself gives ".", which names nothing below the workspace and is refused.
    if (!is_safe_relative_path(stored)) throw ValueError(OUTSIDE_WORKSPACE);
    return stored;
}

// --- items -----------------------------------------------------------------------------------

long long WorkspaceService::index_for(const Json& index_or_id) const {
    return index_in(items(), index_or_id);
}

Json& WorkspaceService::set_current(const Json& index_or_id) {
    const long long index = index_for(index_or_id);
    // index_for gives -1 for an unknown id and passes numbers through unchecked, so both ends are
    // tested.
    if (index < 0 || index >= item_count()) throw IndexError("Workspace item index is out of range.");
    current_index = index;
    Json& item = items()[static_cast<size_t>(index)];
    emit("workspace.item_changed", {{"index", index}, {"item_id", member(item, "id")}});
    return item;
}

std::optional<long long> WorkspaceService::adjacent_index(long long offset) const {
    const long long count = item_count();
    // Without this, clamp would get an upper bound of -1 below its lower bound of 0, which is
    // undefined.
    if (count == 0) return std::nullopt;
    long long target = 0;
    // No current item counts as position 0. Sums that overflow settle at the limit in the offset's
    // direction, which clamp brings to the first or last item. With 5 items, current 3 and offset
    // 4 give 7, then 4.
    if (__builtin_add_overflow(current_index.value_or(0), offset, &target)) {
        target = offset < 0 ? std::numeric_limits<long long>::min()
                            : std::numeric_limits<long long>::max();
    }
    return std::clamp(target, 0LL, count - 1);
}

int WorkspaceService::update_metadata(const std::vector<long long>& indices, const Json& status,
                                      const Json& split, const Json& tags, std::string_view notes,
                                      const std::optional<std::string>& modified_at) {
    // Status, split and tags are checked before the first item changes, so a refusal leaves the
    // items as they were.
    check_workspace_status(status);
    check_workspace_split(split);
    const Json cleaned_tags = clean_workspace_tags(tags);

    std::vector<long long> targets(indices);
    std::sort(targets.begin(), targets.end());
    // unique removes only neighbouring repeats, hence the sort. For {3, 1, 1, 9} and 5 object
    // items, 9 is skipped, the event lists 1 and 3, and the result is 2.
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    Json& list = items();
    const long long count = count_of(list);
    Json changed = Json::array();
    for (long long index : targets) {
        if (index < 0 || index >= count) continue;
        Json& item = list[static_cast<size_t>(index)];
        if (!item.is_object()) continue;
        item["status"] = status;
        item["split"] = split;
        item["tags"] = cleaned_tags;
        item["notes"] = std::string(notes);
        if (modified_at) item["modified_at"] = *modified_at;
        changed.push_back(index);
    }
    if (!changed.empty()) emit("workspace.metadata_changed", {{"indices", changed}});
    return static_cast<int>(changed.size());
}

bool WorkspaceService::reorder(long long source, long long target) {
    const long long count = item_count();
    // Passing this test means there is at least one item, so items() is a real array and get_ref
    // below gets the right kind.
    if (source < 0 || source >= count || target < 0 || target >= count) return false;
    auto& list = items().get_ref<Json::array_t&>();
    Json moved = std::move(list[static_cast<size_t>(source)]);
    list.erase(list.begin() + source);
    // `target` is the position in the finished list: moving 0 to 2 turns a, b, c, d into b, c, a,
    // d.
    list.insert(list.begin() + target, std::move(moved));
    // The current item follows its record: positions shift as the move takes it out and puts it back.
    if (current_index && *current_index >= 0 && *current_index < count) {
        long long& current = *current_index;
        if (current == source) {
            current = target;
        } else {
            // When 0 moves to 2, a current 1 drops to 0 and stays there, since 2 lies beyond it.
            // When 3 moves to 1, a current 1 skips the first shift and rises to 2.
            if (source < current) --current;
            if (target <= current) ++current;
        }
    }
    emit("workspace.reordered", {{"source", source}, {"target", target}});
    return true;
}

WorkspaceService::Removal WorkspaceService::remove_indices(const std::vector<long long>& indices) {
    const long long count = item_count();
    std::vector<long long> targets;
    for (long long index : indices) {
        if (index >= 0 && index < count) targets.push_back(index);
    }
    // Descending order is also the order of removal.items and removal.indices, which match entry
    // by entry, and it puts repeats side by side for unique.
    std::sort(targets.begin(), targets.end(), std::greater<>());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());

    Removal removal;
    if (targets.empty()) return removal;
    auto& list = items().get_ref<Json::array_t&>();
    std::vector<bool> removed(list.size(), false);
    for (long long index : targets) {
        removal.items.push_back(std::move(list[static_cast<size_t>(index)]));
        removed[static_cast<size_t>(index)] = true;
    }
    // One pass keeps the survivors in order, however many items go.
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        // `kept` never passes i, so no survivor is overwritten before it has moved. Removing index
        // 1 from a, b, c, d brings c to 1 and d to 2, and the resize cuts the last slot.
        if (!removed[i]) list[kept++] = std::move(list[i]);
    }
    list.resize(kept);

    if (current_index && *current_index >= 0 && *current_index < count &&
        !removed[static_cast<size_t>(*current_index)]) {
        // Each removed item before the current one shifts it by one: current 4 with 1 and 3
        // removed becomes 2.
        const long long below_current = std::count_if(
            targets.begin(), targets.end(), [&](long long index) { return index < *current_index; });
        *current_index -= below_current;
    } else {
        // A removed current item is not replaced by a neighbour; the workspace is left without a
        // current item until set_current is called.
        current_index.reset();
    }
    removal.indices = targets;
    emit("workspace.items_removed",
         {{"indices", targets}, {"count", static_cast<long long>(targets.size())}});
    return removal;
}

}  // namespace quorrin
