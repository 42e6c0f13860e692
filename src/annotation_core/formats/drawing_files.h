// A drawing file (JSON drawing or pixel CSV) read into a document for an image of a given size,
// touching nothing live, so that it can run on a worker.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_service.h"
#include "annotation_core/document/schema_migration.h"
#include "annotation_core/geometry/occupancy.h"

namespace quorrin {

struct PreparedDrawing {
    DocumentReplacement replacement;  // shapes with their pixel lists at the image's size
    Occupancy occupancy;
    // The drawing's migration; nothing for a pixel CSV, which starts a fresh document.
    std::optional<MigrationResult> migration;
};

// A JSON drawing, migrated, for an image of `image_size`.
PreparedDrawing read_json_drawing(const std::filesystem::path& path, cv::Size image_size);
// A pixel CSV: one polygon per connected region of each code, in a fresh document.
PreparedDrawing read_csv_drawing(const std::filesystem::path& path, cv::Size image_size,
                                 const std::vector<std::string>& palette);

// Reads the drawing at `path` by its extension (".json" or ".csv", any case) for an image of
// `image_size`; a CSV's regions take their colours from `palette` (non-empty). Raises
// ValueError "Unsupported file format" for another extension, and the file, parse, migration
// and document errors of the readers.
PreparedDrawing read_drawing_file(const std::filesystem::path& path, cv::Size image_size,
                                  const std::vector<std::string>& palette);

// True for the extensions read_drawing_file reads.
bool is_drawing_file(const std::filesystem::path& path);

}  // namespace quorrin
