/*
 * Converts shapes between live and stored form, captures the open document for reading elsewhere,
 * and installs drawings read from JSON or pixel CSV. Both loaders follow one path: refuse without
 * an image, read into a PreparedDrawing, then pass it to _adopt_read_drawing(), which replaces the
 * document and refreshes what depends on it. A capture joins detached fields to shared immutable
 * shapes, and resolve() builds the full state from them without going back to the application.
 */
#include "app/file_mixin.h"

#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/document_service.h"
#include "annotation_core/formats/drawing_files.h"
#include "annotation_core/formats/pixel_csv_reader.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/geometry/occupancy.h"
#include "annotation_core/geometry/palette.h"
#include "annotation_core/json/json_files.h"
#include "app/ostreal_app.h"
#include "ports/menu_labels.h"
#include "runtime/history.h"

namespace quorrin {

Json FileMixin::_serialize_polygon(const ShapeRecord& shape, long long index) const {
    return serialize_shape(shape, index);
}

ShapeRecord FileMixin::_deserialize_polygon(const Json& data, long long index) const {
    // The record starts with a null second member; the refresh completes it against the current
    // image, so the result fits that image's size only.
    ShapeRecord shape{deserialize_shape(data, index), nullptr};
    self()._refresh_polygon_pixels(shape);
    return shape;
}

AnnotationState FileMixin::_capture_annotation_state() {
    // The fields as they stand: the service's snapshot() would normalise them first.
    return self()._ensure_document_service().detached_state();
}

DocumentCapture FileMixin::_capture_document() {
    DocumentCapture capture;
    capture.fields = self()._ensure_document_service().detached_fields();
    capture.shapes = _share_live_shapes();
    return capture;
}

std::vector<std::shared_ptr<const ShapeRecord>> FileMixin::_share_live_shapes() {
    auto& app = self();
    const std::vector<ShapeRecord>& live = app.polygons();
    const std::deque<HistoryEntry>& entries = app.history.entries();
    // Calling back() on an empty deque is undefined, so an empty journal gives a null pointer and
    // each shape is copied.
    const SharedRecordList* recorded = entries.empty() ? nullptr : &entries.back().snapshot;
    std::vector<std::shared_ptr<const ShapeRecord>> shapes;
    shapes.reserve(live.size());
    // Matching is by position as well as stamp. With recorded stamps 5, 6, 7 and live 5, 9, 7, the
    // first and last are shared and the middle one copied. If the first shape is deleted, live 6,
    // 7 meet 5, 6 and both are copied: more work, same data.
    for (std::size_t i = 0; i < live.size(); ++i) {
        // Equal stamps are equal data.
        if (recorded && i < recorded->size() && (*recorded)[i] && (*recorded)[i]->revision == live[i].revision) {
            shapes.push_back((*recorded)[i]);
        } else {
            shapes.push_back(std::make_shared<const ShapeRecord>(live[i]));
        }
    }
    return shapes;
}

AnnotationState DocumentCapture::resolve() const {
    // These pointers borrow from records that the capture's shared pointers keep alive, so the
    // capture must outlast the call.
    std::vector<const Json*> data;
    data.reserve(shapes.size());
    for (const std::shared_ptr<const ShapeRecord>& shape : shapes) data.push_back(&shape->data);
    return AnnotationState::from_live_shapes(fields, data);
}

std::string FileMixin::_current_image_filename() const {
    const auto& app = self();
    if (app.image_path && !app.image_path->empty()) return app.image_path->filename().string();
    if (app.image_original_name && !app.image_original_name->empty()) {
        return *app.image_original_name;
    }
    return std::string(EMBEDDED_IMAGE_NAME);
}

void FileMixin::_require_image_for_drawing() const {
    if (self().cv_image.empty()) throw ValueError("Load an image before loading a drawing.");
}

std::vector<std::string> FileMixin::_drawing_palette() const {
    std::vector<std::string> palette = self().available_colors;
    if (palette.empty()) palette.assign(PALETTE_COLOR_NAMES.begin(), PALETTE_COLOR_NAMES.end());
    return palette;
}

// The reading itself is shared with the commands that read on a worker.
MigrationResult FileMixin::load_from_json(const std::filesystem::path& path) {
    _require_image_for_drawing();
    // The size is dereferenced without a test, so the image check must come first. Reading
    // finishes before adoption starts, so a file that fails to read leaves the document as it was.
    return std::move(*_adopt_read_drawing(read_json_drawing(path, *self().image_size()), path));
}

void FileMixin::load_from_csv(const std::filesystem::path& path) {
    _require_image_for_drawing();
    _adopt_read_drawing(read_csv_drawing(path, *self().image_size(), _drawing_palette()), path);
}

std::optional<MigrationResult> FileMixin::_adopt_read_drawing(PreparedDrawing prepared,
                                                              const std::filesystem::path& path) {
    auto& app = self();
    // Whether a migration is present tells a JSON drawing from a CSV for the rest of the method.
    std::optional<MigrationResult> migration = std::move(prepared.migration);
    if (migration) {
        app._ensure_document_commands().replace_document(std::move(prepared.replacement));
        app._adopt_document_schema(*migration, path);
    } else {
        app._clear_document_schema_state();
        app._ensure_document_commands().replace_document(std::move(prepared.replacement));
    }
    // The mask belongs to the new shapes, so it is exchanged only after the replacement has
    // succeeded.
    app.used_mask = std::move(prepared.occupancy);
    app._apply_menu_access(MenuId::File, menu_labels::EXPORT_CSV);
    app.update_polygon_listbox();
    app._reseed_naming_and_colors();
    app.draw_overlay();
    // A CSV's access mode follows from the idle-time refresh that the replacement triggers.
    if (migration) app._apply_document_access_mode();
    return migration;
}

}  // namespace quorrin
