// The files of a multi-image workspace on disk: which source files count as images, their
// digests, the managed PNG copies and how they are written, the default item state, the
// preparation of a source image for import, and the reading of a manifest into the plan of
// what opening it loads. Nothing here publishes events; the application commits the results.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "annotation_core/document/schema_migration.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

class WorkspaceService;

inline constexpr std::array<std::string_view, 7> WORKSPACE_IMAGE_EXTENSIONS = {
    ".jpg", ".jpeg", ".png", ".bmp", ".tif", ".tiff", ".webp"};
inline constexpr std::string_view WORKSPACE_SUFFIX = ".quorworkspace";
inline constexpr std::size_t WORKSPACE_DIGEST_CHUNK = 1024 * 1024;

// Whether the file name's extension, in lower case, is one of WORKSPACE_IMAGE_EXTENSIONS.
bool has_workspace_image_extension(const std::filesystem::path& path);

// SHA-256 hex digest of a file's bytes, read in chunks of 1 MiB. OsError when it cannot be read.
std::string workspace_file_sha256(const std::filesystem::path& path);

// Writes bytes to `target` with the atomic writer (json_files.h): a new uniquely named
// temporary file beside it, synced and renamed over it, the folder synced, the target's
// permissions kept; nothing is left behind whatever happened. Missing folders are created.
// OsError. Used for managed PNGs, state files and the manifest: thousands of files share a
// folder, so no write scans it (remove_stale_workspace_temporaries does, once).
void write_workspace_file(const std::filesystem::path& target, std::string_view bytes);
// The manifest, a state file: indented UTF-8 JSON (non-ASCII kept) written as
// write_workspace_file writes, the text streamed to the temporary file as it is made. A value
// JSON cannot hold fails with the target as it was and no temporary file left.
void write_workspace_json(const std::filesystem::path& target, const Json& payload);
// Removes what killed writes of this program left beside the manifest and in the data folder's
// "images" and "states" folders (remove_stale_temporary_files). Nothing is thrown.
void remove_stale_workspace_temporaries(const std::filesystem::path& manifest,
                                        const std::filesystem::path& data_folder);

// Test hook: called with each target before write_workspace_file writes it; throwing from it
// stands for a disk that refuses the write. Unset in the program.
void set_workspace_write_fault_for_testing(std::function<void(const std::filesystem::path&)> fault);

// Every file below `folder` (the whole tree) with an image extension, sorted by full path as
// text. Unreadable sub-folders are left out.
std::vector<std::filesystem::path> collect_workspace_images(const std::filesystem::path& folder);

// A fresh default item state: no shapes, the "Default" group, the default calibration, no
// extensions, view {zoom 1.0, xview 0.0, yview 0.0}, fresh schema metadata, no classes.
Json default_workspace_state();

// One source file made ready for import: its digest, and (when `png` is set) the upright RGB
// PNG bytes with their size. `error` holds the reason when it cannot be imported.
struct PreparedWorkspaceImage {
    std::filesystem::path source;  // absolute
    std::string sha256;
    std::string png;
    int width = 0;
    int height = 0;
    std::string error;
};

// Decodes `source` (EXIF orientation applied, RGB) and encodes the managed PNG; never throws:
// failures of any kind (unreadable, undecodable, out of memory) land in `error`.
void encode_workspace_image(PreparedWorkspaceImage& image);

// A replacement image for a relink: decoded, upright, RGB, and its PNG bytes. ValueError
// "Replacement image dimensions do not match the workspace item." when the item has a size
// (`expected_width`, `expected_height` above 0) and this one differs.
PreparedWorkspaceImage prepare_relink_image(const std::filesystem::path& source,
                                            long long expected_width, long long expected_height);

// What opening a manifest loads: the migrated manifest with every item's `missing` set to
// whether its managed image is absent, and the item to open (the first that is not missing,
// `last_open_index` limited to the items first, then the others in order).
struct WorkspaceOpenPlan {
    std::filesystem::path path;  // absolute
    MigrationResult migration;   // its payload is the manifest, missing flags included
    std::optional<long long> item_to_open;
    std::filesystem::path item_image;  // the managed image and state file of that item
    std::filesystem::path item_state;
};

// Plans the opening of the manifest `data` read from `path`. Refusals of migrate_manifest
// pass on (foreign format, newer schema, invalid items).
WorkspaceOpenPlan plan_workspace_open(const std::filesystem::path& path, const Json& data);
// The same for the file at `path` (read with a tolerated byte-order mark).
WorkspaceOpenPlan plan_workspace_open(const std::filesystem::path& path);

// The manifest path of a user's choice: absolute, ".quorworkspace" appended unless it ends so
// in any letter case.
std::filesystem::path workspace_manifest_path(const std::filesystem::path& chosen);

}  // namespace quorrin
