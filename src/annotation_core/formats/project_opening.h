// A project payload made ready to become the open document: migrated, its image decoded, its
// document record built once, its shapes rasterised into pixel lists and the occupancy, and
// their extents measured. None of it needs the window or the open document, so a project
// named on the command line is prepared on a worker thread while the window is being built.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/document/document_service.h"
#include "annotation_core/document/schema_migration.h"
#include "annotation_core/geometry/occupancy.h"
#include "annotation_core/geometry/shape_bounds_grid.h"

namespace quorrin {

struct PreparedProject {
    // The migration; its payload keeps the metadata and the image's name and size, not the
    // image text nor the document keys (the document is `replacement`).
    MigrationResult migration;
    cv::Mat image;               // CV_8UC3 RGB, upright
    std::string image_filename;  // the payload's, "embedded_image" when absent or empty
    // The document: live shapes with their pixel lists, the record's classes (one "Default"
    // class of "#FF0000" when it has none) and the active class (0 unless a whole number
    // naming one of them).
    DocumentReplacement replacement;
    Occupancy occupancy;  // of the closed shapes, at the image's size
    // The extents of `replacement`'s shapes, by their stamps: the canvas's index, measured here
    // rather than at the first redraw.
    ShapeBoundsGrid shape_bounds;
};

// Decodes the embedded image and builds the document of an already migrated payload, with
// `dirty` as the replacement's dirty flag. Raises what decoding and the document raise.
// `document`, when given, is the record migrate_project_payload built for this payload.
PreparedProject prepare_project(MigrationResult migration, bool dirty = false,
                                std::optional<AnnotationState> document = std::nullopt);
// migrate_project_payload and prepare_project, the document record built once.
PreparedProject migrate_and_prepare_project(Json payload, bool dirty = false);
// read_json, migrate_project_payload and prepare_project of the file at `path`; the stale
// temporary files of this program's killed writes are removed from its folder.
PreparedProject read_project_file(const std::filesystem::path& path);

}  // namespace quorrin
