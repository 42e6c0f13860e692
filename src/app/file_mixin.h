// Shape serialisation and the drawing and pixel-CSV readers of the open image.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/document/schema_migration.h"
#include "annotation_core/formats/drawing_files.h"
#include "annotation_core/json/json_types.h"
#include "app/app_facet.h"

namespace quorrin {

// The live document taken for reading on another thread, at a cost in proportion to what
// changed since the journal's newest entry: the shapes are that entry's immutable copies where
// they hold the same stamp, and copies of the others. resolve() then does what
// _capture_annotation_state() does, on any thread.
struct DocumentCapture {
    AnnotationState::Fields fields;
    std::vector<std::shared_ptr<const ShapeRecord>> shapes;
    AnnotationState resolve() const;
};

class FileMixin : public AppFacet<FileMixin> {
public:
    // The stored form of a live shape (persisted keys only, no pixel list).
    Json _serialize_polygon(const ShapeRecord& shape, long long index = 0) const;
    // A live shape from stored data, with its pixel list at the current image's size.
    ShapeRecord _deserialize_polygon(const Json& data, long long index = 0) const;
    // A detached copy of the live document without the active class index. Reads only: the
    // live document is neither changed nor normalised, and the result shares nothing with it.
    AnnotationState _capture_annotation_state();
    DocumentCapture _capture_document();
    // The live shapes as immutable records, shared with the journal's newest entry where it
    // holds the same stamp, copied otherwise (DocumentCapture::shapes).
    std::vector<std::shared_ptr<const ShapeRecord>> _share_live_shapes();
    // The base name of image_path, else image_original_name, else "embedded_image".
    std::string _current_image_filename() const;

    // Reads a drawing file onto the current image and makes it the document (not dirty).
    // Raises the file, parse, migration and document errors before the document changes;
    // ValueError when no image is loaded.
    MigrationResult load_from_json(const std::filesystem::path& path);
    // Reads a pixel CSV onto the current image: one polygon per connected region of each code,
    // in a fresh writable document (not dirty). Raises before the document changes.
    void load_from_csv(const std::filesystem::path& path);

    // --- the steps shared with Load Drawing, which reads on a worker ---
    // ValueError "Load an image before loading a drawing." without an image.
    void _require_image_for_drawing() const;
    // The colours a pixel CSV's regions take: the application's, else the default palette.
    std::vector<std::string> _drawing_palette() const;
    // Makes a drawing read from `path` for the current image the document (not dirty): a JSON
    // drawing adopts its schema state, a CSV starts a fresh one; then the mask, the Export CSV
    // entry, the tree, names and colours and the canvas follow. The drawing's migration, nothing
    // for a CSV.
    std::optional<MigrationResult> _adopt_read_drawing(PreparedDrawing prepared,
                                                       const std::filesystem::path& path);
};

}  // namespace quorrin
