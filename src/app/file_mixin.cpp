#include "app/file_mixin.h"

#include <utility>

#include "annotation_core/document_command_service.h"
#include "annotation_core/document_service.h"
#include "annotation_core/errors.h"
#include "annotation_core/geometry.h"
#include "annotation_core/json_files.h"
#include "annotation_core/occupancy.h"
#include "annotation_core/palette.h"
#include "annotation_core/parallel.h"
#include "annotation_core/pixel_csv_reader.h"
#include "annotation_core/project_payloads.h"
#include "app/ostreal_app.h"
#include "ports/menu_labels.h"

namespace quorrin {

namespace {

// Rasterising a shape inside its bounds is a few milliseconds at most; small chunks keep
// drawings of a few hundred shapes spread over the cores.
constexpr std::size_t kShapesPerChunk = 16;

}  // namespace

Json FileMixin::_serialize_polygon(const ShapeRecord& shape, long long index) const {
    return serialize_shape(shape, index);
}

ShapeRecord FileMixin::_deserialize_polygon(const Json& data, long long index) const {
    ShapeRecord shape{deserialize_shape(data, index), nullptr};
    self()._refresh_polygon_pixels(shape);
    return shape;
}

AnnotationState FileMixin::_capture_annotation_state() {
    // Built from the service's fields as they stand: its snapshot() would normalise them first.
    const DocumentService& document = self()._ensure_document_service();
    AnnotationState::Fields fields;
    fields.visibility = Json(document.visibility);
    fields.groups = document.groups;
    fields.layer_order = Json(document.layer_order);
    fields.label_classes = document.label_classes;
    fields.calibration = document.calibration;
    fields.extensions = document.extensions;
    return AnnotationState::from_live_shapes(fields, document.shapes);
}

std::string FileMixin::_current_image_filename() const {
    const auto& app = self();
    if (app.image_path && !app.image_path->empty()) return app.image_path->filename().string();
    if (app.image_original_name && !app.image_original_name->empty()) {
        return *app.image_original_name;
    }
    return "embedded_image";
}

void FileMixin::require_image() const {
    if (self().cv_image.empty()) throw ValueError("Load an image before loading a drawing.");
}

MigrationResult FileMixin::load_from_json(const std::filesystem::path& path) {
    require_image();
    MigrationResult result = migrate_drawing_payload(read_json(path));
    AnnotationState state = AnnotationState::from_mapping(result.payload);
    std::vector<Json> stored(state.shapes.size());
    parallel_for(stored.size(), kShapesPerChunk, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            stored[i] = deserialize_shape(state.shapes[i], static_cast<long long>(i));
        }
    });
    LiveDrawing drawing = rasterize_drawing(std::move(stored), *self().image_size());

    DocumentReplacement replacement;
    replacement.shapes = std::move(drawing.shapes);
    replacement.visibility = Json(state.visibility);
    replacement.groups = std::move(state.groups);
    replacement.layer_order = std::move(state.layer_order);
    replacement.label_classes = std::move(state.label_classes);
    replacement.calibration = std::move(state.calibration);
    replacement.extensions = std::move(state.extensions);
    replacement.dirty = false;
    self()._ensure_document_commands().replace_document(std::move(replacement));

    self()._adopt_document_schema(result, path);
    show_loaded_drawing(std::move(drawing.occupancy), true);
    return result;
}

void FileMixin::load_from_csv(const std::filesystem::path& path) {
    require_image();
    std::vector<std::string> palette = self().available_colors;
    if (palette.empty()) palette.assign(PALETTE_COLOR_NAMES.begin(), PALETTE_COLOR_NAMES.end());
    std::vector<Json> stored =
        read_pixel_csv_shapes(read_file_bytes(path), *self().image_size(), palette);
    LiveDrawing drawing = rasterize_drawing(std::move(stored), *self().image_size());

    self()._clear_document_schema_state();
    DocumentReplacement replacement;
    replacement.visibility = Json(std::vector<bool>(drawing.shapes.size(), true));
    replacement.shapes = std::move(drawing.shapes);
    replacement.groups = default_document_groups();
    replacement.layer_order = {std::string(DEFAULT_GROUP)};
    replacement.label_classes = Json::array();
    replacement.calibration = default_document_calibration();
    replacement.extensions = Json::object();
    replacement.dirty = false;
    self()._ensure_document_commands().replace_document(std::move(replacement));

    // The access mode follows from the idle-time refresh that the replacement triggers.
    show_loaded_drawing(std::move(drawing.occupancy), false);
}

void FileMixin::show_loaded_drawing(Occupancy occupancy, bool apply_access_mode) {
    auto& app = self();
    app.used_mask = std::move(occupancy);
    MenuRegistry& menus = app.menu_registry;
    if (menus.has_entry(MenuId::File, menu_labels::EXPORT_CSV)) {
        menus.set_entry_state(MenuId::File, menu_labels::EXPORT_CSV, !app.polygons().empty());
    }
    app.update_polygon_listbox();
    app._reseed_naming_and_colors();
    app.draw_overlay();
    if (apply_access_mode) app._apply_document_access_mode();
}

}  // namespace quorrin
