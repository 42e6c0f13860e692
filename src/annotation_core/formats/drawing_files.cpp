/*
 * Turns a drawing file into a PreparedDrawing in one pass: the bytes are parsed, the shapes go
 * into a DocumentReplacement, and rasterize_shapes then works out their occupancy for the given
 * image size. JSON passes through schema migration first and keeps the result for the caller,
 * while a CSV yields shapes alone. Both roads return a value and leave the installing to the
 * caller.
 */
#include "annotation_core/formats/drawing_files.h"

#include <utility>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/annotation_state.h"
#include "annotation_core/formats/pixel_csv_reader.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

std::string extension_of(const std::filesystem::path& path) {
    return lower(path.extension().string());
}

}  // namespace

bool is_drawing_file(const std::filesystem::path& path) {
    const std::string extension = extension_of(path);
    // These two extensions have to match the branches of read_drawing_file.
    return extension == ".json" || extension == ".csv";
}

PreparedDrawing read_json_drawing(const std::filesystem::path& path, cv::Size image_size) {
    PreparedDrawing prepared;
    MigrationResult result = migrate_drawing_payload(read_json(path));
    // The state is built from result.payload before the next line moves result away; swapped, it
    // would read a moved-from payload.
    prepared.replacement = DocumentReplacement::from_state(AnnotationState::from_mapping(result.payload));
    prepared.migration = std::move(result);
    prepared.occupancy = rasterize_shapes(prepared.replacement.shapes, image_size);
    return prepared;
}

PreparedDrawing read_csv_drawing(const std::filesystem::path& path, cv::Size image_size,
                                 const std::vector<std::string>& palette) {
    PreparedDrawing prepared;
    std::vector<Json> stored = read_pixel_csv_shapes(read_file_bytes(path), image_size, palette);
    // Everything but the shapes as in a new document: all visible, the one group "Default",
    // no classes, the default calibration, no extensions.
    prepared.replacement.shapes.reserve(stored.size());
    for (Json& shape : stored) prepared.replacement.shapes.push_back({std::move(shape), nullptr});
    prepared.occupancy = rasterize_shapes(prepared.replacement.shapes, image_size);
    return prepared;
}

PreparedDrawing read_drawing_file(const std::filesystem::path& path, cv::Size image_size,
                                  const std::vector<std::string>& palette) {
    const std::string extension = extension_of(path);
    // The extension alone picks the reader, so a CSV named ".json" goes to the JSON parser.
    if (extension == ".json") return read_json_drawing(path, image_size);
    if (extension == ".csv") return read_csv_drawing(path, image_size, palette);
    throw ValueError("Unsupported file format");
}

}  // namespace quorrin
