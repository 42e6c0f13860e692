/*
 * Gives the application object its per-image batch export: it gathers a detached source for a run,
 * picks the shapes that pass the filters and hands shapes to the LabelMe, VOC, mask and CSV
 * writers. The methods keep no state of their own and read image, shapes and classes through
 * self(). Filtered shapes travel as pointers into the live document, so filter and write with no
 * document change in between.
 */
#include "app/batch_export_mixin.h"

#include "annotation_core/geometry/geometry.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "ports/prompts.h"

namespace quorrin {

void BatchExportMixin::show_batch_export_dialog() {
    if (self().cv_image.empty()) {
        self().prompts().show_info("Batch Export", "Load an image first.");
        return;
    }
    self()._ensure_controllers().export_.show_batch_dialog();
}

BatchExportSource BatchExportMixin::_batch_export_source() {
    OstrealApp& app = self();
    BatchExportSource source;
    source.document = app._capture_annotation_state();
    source.active_class_index = app.active_class_index();
    // Copying a cv::Mat shares its pixels; the clone keeps later edits of the working image out of
    // the source.
    source.image = app.cv_image.clone();
    source.image_filename = app._current_image_filename();
    return source;
}

std::string BatchExportMixin::_batch_class_name(const Json& shape) {
    return batch_class_name(shape, self().label_classes());
}

std::vector<const Json*> BatchExportMixin::_batch_filtered_polygons(
    bool visible_only, const std::optional<std::set<std::string>>& groups,
    const std::optional<std::set<long long>>& class_ids) {
    OstrealApp& app = self();
    const std::vector<ShapeRecord>& shapes = app.polygons();
    const auto& visibility = app.polygon_visibility();
    std::vector<const Json*> result;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        // The visibility list may be shorter than the shape list; a shape beyond its end counts as
        // visible.
        const bool visible = i >= visibility.size() || visibility[i];
        if (batch_shape_passes(shapes[i].data, visible, app.group_meta(), app.label_classes(),
                               visible_only, groups, class_ids)) {
            result.push_back(&shapes[i].data);
        }
    }
    return result;
}

ExportImageInfo BatchExportMixin::_export_image_info() {
    OstrealApp& app = self();
    return {app._current_image_filename(), app.cv_image.cols, app.cv_image.rows};
}

std::vector<std::string> BatchExportMixin::_batch_write_labelme(const std::filesystem::path& path,
                                                                const std::vector<const Json*>& shapes) {
    return write_labelme_file(path, shapes, self().label_classes(), _export_image_info());
}

std::vector<std::string> BatchExportMixin::_batch_write_voc(const std::filesystem::path& path,
                                                            const std::vector<const Json*>& shapes) {
    write_voc_file(path, shapes, self().label_classes(), _export_image_info());
    return {};
}

ExportMasks BatchExportMixin::_batch_masks(const std::vector<const Json*>& shapes) {
    return batch_masks(shapes, self().cv_image.size());
}

std::vector<std::string> BatchExportMixin::_batch_write_csv(const std::filesystem::path& path,
                                                            const std::vector<const Json*>& shapes) {
    const cv::Size size = self().cv_image.size();
    std::vector<PixelBuffer> pixels;
    std::vector<PixelCsvShape> rows;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (is_open_export_type(shape_type(*shapes[i]))) continue;
        pixels.push_back(polygon_pixels(*shapes[i], size));
        // The number passed is the place in the full list: if the second of three shapes is open
        // and skipped, the others get 1 and 3.
        rows.push_back({batch_shape_code(*shapes[i], i + 1), nullptr});
    }
    // Set after the loop because push_back may move the buffers to new memory, leaving earlier
    // pointers dangling. Both lists grow together, so index i matches.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].pixels = &pixels[i];
    write_pixel_csv(path, rows);
    return {};
}

}  // namespace quorrin
