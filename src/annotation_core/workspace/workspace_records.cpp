/*
 * Checks and normalises the JSON records of a workspace: stored relative paths, item fields,
 * canvas views and per-image state files. Path questions go through safe_relative_path_parts,
 * which cuts a text into names; the key and containment tests work on those names. Reading a state
 * file runs in a fixed order in migrate_workspace_state: format and version, registered migration
 * steps, warnings, removal of unreadable shapes, then canonical_state. Writing enters at
 * build_workspace_state_payload and shares canonical_state, so both give the same layout. Refused
 * records end in exceptions, refused paths in an empty result.
 */
#include "annotation_core/workspace/workspace_records.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/document/annotation_state.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A letter and a colon are enough, with no separator after them, so "C:name" counts as having a
// drive and "1:name" does not.
bool has_drive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

template <size_t N>
bool listed(const std::array<std::string_view, N>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

// --- relative paths ----------------------------------------------------------------------

namespace {

// Bytes from 0x80 up must reach strip, as they may start a Unicode space: where char is signed
// they are negative and fail the first comparison, and where it is unsigned the cast catches them.
bool is_blank(std::string_view text) {
    // Most paths begin with a visible ASCII character; only the others need the Unicode rule.
    if (!text.empty() && text.front() > ' ' && static_cast<unsigned char>(text.front()) < 0x80) {
        return false;
    }
    return strip(text).empty();
}

std::string joined(const std::vector<std::string_view>& parts) {
    std::string text;
    for (std::string_view part : parts) {
        if (!text.empty()) text += '/';
        text += part;
    }
    return text;
}

}  // namespace

// Keeps a stack of names: a plain name is pushed, ".." takes the last one off, empty names and "."
// are skipped. "a/./b\..\c" becomes a, c. The views point into the text behind `path`, which must
// outlive the result.
std::optional<std::vector<std::string_view>> safe_relative_path_parts(std::string_view path) {
    if (is_blank(path) || path.find('\0') != std::string_view::npos) return std::nullopt;
    if (is_separator(path.front()) || has_drive(path)) return std::nullopt;
    std::vector<std::string_view> parts;
    size_t begin = 0;
    // The bound is inclusive so that what follows a trailing separator is read as an empty name
    // and skipped; `begin` then passes size() and the loop ends.
    while (begin <= path.size()) {
        size_t end = begin;
        while (end < path.size() && !is_separator(path[end])) ++end;
        const std::string_view name = path.substr(begin, end - begin);
        if (name == "..") {
            // Climbing above the start can never be undone by later names.
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!name.empty() && name != ".") {
            parts.push_back(name);
        }
        begin = end + 1;
    }
    // Texts such as "." or "a/.." name the starting folder itself and are refused.
    if (parts.empty()) return std::nullopt;
    return parts;
}

bool is_safe_relative_path(const Json& value) {
    return value.is_string() && safe_relative_path_parts(value.get_ref<const std::string&>());
}

// Refused paths share the empty key, so a caller must test for it before taking equal keys for the
// same path.
std::string workspace_path_key(std::string_view path, bool ignore_case) {
    auto parts = safe_relative_path_parts(path);
    if (!parts) return {};
    std::string key = joined(*parts);
    return ignore_case ? casefold(key) : key;
}

// Names are compared whole, not as text prefixes: "data/a" is inside "data" while "database/a" is
// not. The size test demands at least one name more than the folder has and also keeps the loop
// index within both lists.
bool is_path_inside(std::string_view path, std::string_view folder, bool ignore_case) {
    auto path_parts = safe_relative_path_parts(path);
    auto folder_parts = safe_relative_path_parts(folder);
    if (!path_parts || !folder_parts || path_parts->size() <= folder_parts->size()) return false;
    for (size_t i = 0; i < folder_parts->size(); ++i) {
        const std::string_view a = (*path_parts)[i];
        const std::string_view b = (*folder_parts)[i];
        if (!(ignore_case ? casefold(a) == casefold(b) : a == b)) return false;
    }
    return true;
}

// --- item records ------------------------------------------------------------------------

std::string workspace_item_id(const Json& item) {
    const Json& id = member(item, "id");
    if (id.is_string()) return strip(id.get_ref<const std::string&>());
    return id.is_null() ? std::string() : strip(str_of(id));
}

const Json& workspace_item_managed_image(const Json& item) { return member(item, "managed_image"); }
const Json& workspace_item_state_file(const Json& item) { return member(item, "state_file"); }

void check_workspace_status(const Json& status) {
    if (!(status.is_string() && listed(WORKSPACE_STATUSES, status.get_ref<const std::string&>()))) {
        throw ValueError("Unsupported workspace status: " + str_of(status));
    }
}

void check_workspace_split(const Json& split) {
    if (!(split.is_string() && listed(WORKSPACE_SPLITS, split.get_ref<const std::string&>()))) {
        throw ValueError("Unsupported dataset split: " + str_of(split));
    }
}

// Text, null and arrays are cleaned by one loop: " a, b,,a" gives ["a", "b"]. A comma inside an
// array element does not split it.
Json clean_workspace_tags(const Json& tags) {
    Json raw;
    if (tags.is_null()) {
        raw = Json::array();
    } else if (tags.is_string()) {
        raw = Json::array();
        const std::string& text = tags.get_ref<const std::string&>();
        size_t begin = 0;
        while (true) {
            const size_t comma = text.find(',', begin);
            raw.push_back(text.substr(begin, comma == std::string::npos ? std::string::npos
                                                                        : comma - begin));
            if (comma == std::string::npos) break;
            begin = comma + 1;
        }
    } else if (!tags.is_array()) {
        throw ValueError("Workspace item tags must be an array or comma-separated text.");
    }
    const Json& source = tags.is_array() ? tags : raw;
    Json cleaned = Json::array();
    std::unordered_set<std::string> seen;
    for (const Json& tag : source) {
        std::string text = strip(str_of(tag));
        // insert gets an lvalue and copies it, so moving the text afterwards leaves the entry in
        // `seen` intact.
        if (!text.empty() && seen.insert(text).second) cleaned.push_back(std::move(text));
    }
    return cleaned;
}

// --- state files -------------------------------------------------------------------------

Json normalize_workspace_view(const Json& view) {
    if (!view.is_null() && !view.is_object()) {
        throw SchemaError("Workspace view state must be a JSON object.");
    }
    Json result = view.is_null() ? Json::object() : view;
    constexpr std::array<std::pair<const char*, double>, 3> FIELDS = {
        {{"zoom", 1.0}, {"xview", 0.0}, {"yview", 0.0}}};
    std::array<double, 3> values{};
    for (size_t i = 0; i < FIELDS.size(); ++i) {
        const auto& [key, fallback] = FIELDS[i];
        const Json& stored = member(result, key);
        // The default stands in only for an absent key; a key that is present, even holding null,
        // has to convert.
        std::optional<double> number =
            result.contains(key) ? try_to_float(stored) : std::optional<double>(fallback);
        if (!number || !std::isfinite(*number)) {
            throw SchemaError(fmt::format("Workspace view '{}' must be a finite number.", key));
        }
        values[i] = *number;
    }
    if (values[0] <= 0.0) throw SchemaError("Workspace view zoom must be positive.");
    if (values[1] < 0.0 || values[1] > 1.0 || values[2] < 0.0 || values[2] > 1.0) {
        throw SchemaError("Workspace scroll positions must be between 0 and 1.");
    }
    // Written back only once all three values have passed, and as reals, so a zoom stored as 2
    // becomes 2.0.
    for (size_t i = 0; i < FIELDS.size(); ++i) result[FIELDS[i].first] = values[i];
    return result;
}

void reserve_members(Json& object, std::size_t extra) {
    if (!object.is_object()) return;
    auto& members = object.get_ref<Json::object_t&>();
    if (members.capacity() >= members.size() + extra) return;
    Json roomy = reserved_object(members.size() + extra);
    // Inserting in the old order keeps the order of the keys. `members` refers into `object` and
    // must not be used after the assignment below.
    for (auto& [key, value] : members) roomy[key] = std::move(value);
    object = std::move(roomy);
}

namespace {

// A manifest has no document_id among its known keys, so copying one in would make
// migrate_manifest report an unknown field and mark the result read-only.
void put_metadata(Json& target, const Json& metadata, bool with_document_id = true) {
    for (auto it = metadata.begin(); it != metadata.end(); ++it) {
        if (with_document_id || it.key() != "document_id") target[it.key()] = it.value();
    }
}

Json migrate_manifest_1_to_2(Json payload) {
    reserve_members(payload, 10);
    put_metadata(payload, build_schema_metadata(payload, true), false);
    payload["format"] = std::string(WORKSPACE_FORMAT);
    payload["schema_version"] = WORKSPACE_SCHEMA_VERSION;
    payload["version"] = WORKSPACE_SCHEMA_VERSION;
    const Json& id = member(payload, "workspace_id");
    // An absent, null or empty id is replaced by a new one, other kinds are kept as text. The
    // right side is evaluated before the subscript on the left, so `id` is read before a new key
    // can move the members.
    payload["workspace_id"] = id.is_null() || str_of(id).empty() ? uuid4() : str_of(id);
    return payload;
}

Json migrate_state_1_to_2(Json payload) {
    reserve_members(payload, 9);
    put_metadata(payload, build_schema_metadata(payload, true));
    payload["format"] = std::string(WORKSPACE_STATE_FORMAT);
    payload["schema_version"] = WORKSPACE_STATE_SCHEMA_VERSION;
    payload["version"] = WORKSPACE_STATE_SCHEMA_VERSION;
    return payload;
}

std::vector<std::string> unknown_keys(const Json& mapping, auto accepted) {
    std::vector<std::string> unknown;
    for (auto it = mapping.begin(); it != mapping.end(); ++it) {
        if (!accepted(it.key())) unknown.push_back(it.key());
    }
    return unknown;
}

// Must see the payload before unreadable shapes are dropped, as shapes are numbered by their place
// in the file, from 1: the one at index 2 is reported as shape 3. One shape can give two warnings,
// for unknown and for unreadable fields.
std::vector<std::string> state_warnings(const Json& data) {
    std::vector<std::string> warnings;
    auto root = unknown_keys(data, [](const std::string& key) { return listed(WORKSPACE_STATE_KEYS, key); });
    if (!root.empty()) {
        warnings.push_back("Unknown workspace-state fields: " + join_sorted(std::move(root)));
    }
    const std::vector<std::string> unreadable_root = unreadable_document_fields(data);
    if (!unreadable_root.empty()) {
        warnings.push_back("Unreadable workspace-state fields: " + join_sorted(unreadable_root));
    }
    const Json& polygons = member(data, "polygons");
    if (polygons.is_array()) {
        for (size_t i = 0; i < polygons.size(); ++i) {
            if (!polygons[i].is_object()) {
                warnings.push_back(fmt::format("Workspace shape {} is unreadable", i + 1));
                continue;
            }
            auto unknown = unknown_keys(polygons[i], [](const std::string& key) {
                return listed(PERSISTED_SHAPE_KEYS, key);
            });
            if (!unknown.empty()) {
                warnings.push_back(fmt::format("Workspace shape {} has unknown fields: {}", i + 1,
                                               join_sorted(std::move(unknown))));
            }
            const std::vector<std::string> unreadable = unreadable_shape_fields(polygons[i]);
            if (!unreadable.empty()) {
                warnings.push_back(fmt::format("Workspace shape {} has unreadable fields: {}",
                                               i + 1, join_sorted(unreadable)));
            }
        }
    }
    return warnings;
}

// The seven document keys, the metadata, the format stamps and the view, in the file's order.
Json canonical_state(const Json& data, const Json& metadata) {
    Json state_mapping = AnnotationState::from_mapping(data).to_mapping();
    Json view = normalize_workspace_view(member(data, "view"));
    Json canonical = reserved_object(WORKSPACE_STATE_KEYS.size());
    for (auto it = state_mapping.begin(); it != state_mapping.end(); ++it) {
        canonical[it.key()] = std::move(it.value());
    }
    put_metadata(canonical, metadata);
    // Set after the metadata so that these stamps win over keys of the same name.
    canonical["format"] = std::string(WORKSPACE_STATE_FORMAT);
    canonical["schema_version"] = WORKSPACE_STATE_SCHEMA_VERSION;
    canonical["version"] = WORKSPACE_STATE_SCHEMA_VERSION;
    canonical["view"] = std::move(view);
    return canonical;
}

}  // namespace

const MigrationRegistry& workspace_manifest_migrations() {
    static const MigrationRegistry registry(std::string(WORKSPACE_FORMAT), WORKSPACE_SCHEMA_VERSION,
                                            {{1, migrate_manifest_1_to_2}});
    return registry;
}

const MigrationRegistry& workspace_state_migrations() {
    static const MigrationRegistry registry(std::string(WORKSPACE_STATE_FORMAT),
                                            WORKSPACE_STATE_SCHEMA_VERSION, {{1, migrate_state_1_to_2}});
    return registry;
}

MigrationResult migrate_workspace_state(Json data) {
    if (!data.is_object()) throw SchemaError("Workspace state root must be a JSON object.");
    const Json& format = member(data, "format");
    if (!format.is_null() &&
        !(format.is_string() && format.get_ref<const std::string&>() == WORKSPACE_STATE_FORMAT)) {
        throw SchemaError(
            fmt::format("Expected {}, found {}.", WORKSPACE_STATE_FORMAT, str_of(format)));
    }
    // Without the format the file predates the versioned layout, whatever it says.
    Json version = 1;
    // schema_version outranks version, and a file with neither counts as version 1. The subscripts
    // on `data` follow a null test, so they add no key.
    if (!format.is_null()) {
        if (!member(data, "schema_version").is_null()) {
            version = data["schema_version"];
        } else if (!member(data, "version").is_null()) {
            version = data["version"];
        }
    }
    // `version` is a copy and survives the move; `format` may refer into `data` and must not be
    // read from here on.
    auto migrated = workspace_state_migrations().migrate(std::move(data), version);

    MigrationResult result;
    result.warnings = state_warnings(migrated.payload);
    drop_unreadable_shapes(migrated.payload);
    result.payload = canonical_state(migrated.payload, build_schema_metadata(migrated.payload, false));
    result.source_version = migrated.source_version;
    result.target_version = WORKSPACE_STATE_SCHEMA_VERSION;
    result.steps = std::move(migrated.steps);
    // One warning is enough, since writing the canonical payload back could lose what was left out
    // of it.
    result.read_only = !result.warnings.empty();
    return result;
}

// The view in `data` passes the same checks as on reading, so a zoom of 0 throws SchemaError here
// instead of reaching a file.
Json build_workspace_state_payload(const Json& data, const Json& metadata) {
    return canonical_state(data, build_schema_metadata(metadata, true));
}

}  // namespace quorrin
