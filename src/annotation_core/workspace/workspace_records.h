// Records of a multi-image workspace: the statuses and splits of its items, the rules for the
// relative paths its records hold, the per-image state file with its canvas view, and the
// reading of state files of every version. Nothing here touches the disk or publishes events.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "annotation_core/base/version_info.h"
#include "annotation_core/document/schema_migration.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr std::array<std::string_view, 4> WORKSPACE_STATUSES = {"New", "In Progress",
                                                                       "Review", "Approved"};
inline constexpr std::array<std::string_view, 4> WORKSPACE_SPLITS = {"Unassigned", "Train",
                                                                     "Validation", "Test"};
inline constexpr int WORKSPACE_VERSION = WORKSPACE_SCHEMA_VERSION;

// Top-level keys of a manifest, in the order a new manifest lays them out (extensions last).
inline constexpr std::array<std::string_view, 16> WORKSPACE_MANIFEST_KEYS = {
    "format",        "version",          "schema_version", "app_version",
    "workspace_id",  "name",             "created_at",     "updated_at",
    "created_by_version", "saved_by_version", "data_directory", "items",
    "label_classes", "active_class_index", "last_open_index", "extensions"};

// Top-level keys of a state file, in the order written.
inline constexpr std::array<std::string_view, 17> WORKSPACE_STATE_KEYS = {
    "polygons",      "polygon_visibility", "group_meta",  "layer_order",
    "label_classes", "measurement_calibration", "extensions", "app_version",
    "document_id",   "created_at",         "updated_at",  "created_by_version",
    "saved_by_version", "format",          "schema_version", "version", "view"};

// Whether stored paths ignore letter case on this system (Windows).
#ifdef _WIN32
inline constexpr bool PATHS_IGNORE_CASE = true;
#else
inline constexpr bool PATHS_IGNORE_CASE = false;
#endif

// --- relative paths ----------------------------------------------------------------------
// Stored paths come from files, so "/" and "\" both count as separators on every system
// (a workspace written on Windows opens elsewhere), and drive prefixes ("C:") are refused
// everywhere.

// A text that is not blank, not absolute, has no drive and whose normalised form (empty and
// "." steps removed, each name followed by ".." folded away) is not empty, "." or ".." and
// does not climb above its start. Values other than text, and texts holding NUL, are unsafe.
bool is_safe_relative_path(const Json& value);
// The names of the normalised form of a safe relative path, as views into `path`; nothing
// when the path is not safe.
std::optional<std::vector<std::string_view>> safe_relative_path_parts(std::string_view path);

// The normalised form of a safe relative path joined with "/", letter case folded when
// `ignore_case`; the key under which stored paths are compared. Empty for unsafe paths.
std::string workspace_path_key(std::string_view path, bool ignore_case = PATHS_IGNORE_CASE);

// Whether `path` lies strictly below `folder`; both must be safe relative paths (a path equal
// to the folder is not inside it).
bool is_path_inside(std::string_view path, std::string_view folder,
                    bool ignore_case = PATHS_IGNORE_CASE);

// --- item records ------------------------------------------------------------------------

// The item's id as trimmed text ("" when absent or null).
std::string workspace_item_id(const Json& item);
// The stored path values (null when absent).
const Json& workspace_item_managed_image(const Json& item);
const Json& workspace_item_state_file(const Json& item);

// Raise ValueError "Unsupported workspace status: <value>" / "Unsupported dataset split:
// <value>" unless the value is exactly one of the listed texts.
void check_workspace_status(const Json& status);
void check_workspace_split(const Json& split);

// The cleaned tag list: a text is split at every ","; each tag becomes trimmed text, empty
// ones and repeats are dropped, first occurrences kept in place. Null gives []. Anything
// else that is not a list raises ValueError "Workspace item tags must be an array or
// comma-separated text.".
Json clean_workspace_tags(const Json& tags);

// --- state files -------------------------------------------------------------------------

// A copy of the view with zoom (default 1.0, above 0) and xview, yview (default 0.0, from 0
// to 1) as finite reals; other keys kept. Null counts as an empty view. SchemaError with the
// user's sentence otherwise.
Json normalize_workspace_view(const Json& view);

// Reads a state file of any version into a canonical state payload (schema 2): refuses a
// foreign format or a newer version (SchemaError, FutureSchemaVersionError), propagates the
// document's ValueErrors, and lists top-level, shape and group keys this version does not
// know and document fields and shape geometry of the wrong kind (which make the result
// read-only; such shapes are left out). Pass a copy or move in a payload no longer needed.
MigrationResult migrate_workspace_state(Json data);

// A new canonical state payload for writing: the document keys and `view` of `data`, and
// metadata carried over from `metadata` (the item's earlier SchemaMetadata) with updated_at
// and saved_by_version stamped anew. Other keys of `data` are ignored.
Json build_workspace_state_payload(const Json& data, const Json& metadata = nullptr);

// Makes room for `extra` more members in an object by moving its values into a fresh
// reserved object, so adding keys to a manifest or state holding thousands of records does
// not deep-copy them (see reserved_object).
void reserve_members(Json& object, std::size_t extra);

const MigrationRegistry& workspace_manifest_migrations();
const MigrationRegistry& workspace_state_migrations();

}  // namespace quorrin
