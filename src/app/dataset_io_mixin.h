// Dataset interchange of the open image: the COCO and YOLO builds the exports write, and the
// COCO and YOLO imports, which parse on a worker and change the document on the user-interface
// thread in one history entry.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "annotation_core/formats/dataset_import.h"
#include "annotation_core/formats/yolo_format.h"
#include "annotation_core/json/json_types.h"
#include "app/app_facet.h"

namespace quorrin {

class DatasetIOMixin : public AppFacet<DatasetIOMixin> {
public:
    // --- builds for the exports ---
    // The image's size; ValueError "Load an image before exporting <format> annotations."
    // without an image. Every export of annotations refuses with this one text.
    cv::Size _image_size_for_export(std::string_view format) const;
    // (dataset, skipped names) of the document, or of `shapes` (all counted visible).
    // ValueError "Load an image before exporting COCO annotations." without an image.
    std::pair<Json, std::vector<std::string>> build_coco_dataset(
        const std::optional<std::vector<Json>>& shapes = std::nullopt);
    // ValueError "Load an image before exporting YOLO annotations." without an image.
    YoloLabels build_yolo_segmentation(const std::optional<std::vector<Json>>& shapes = std::nullopt);
    std::filesystem::path _write_yolo_metadata(const std::filesystem::path& label_path,
                                               const std::vector<std::string>& names);
    // Runs on the import's worker: reads only files beside the label.
    static std::vector<std::string> _read_yolo_class_names(const std::filesystem::path& label_path);
    Json _select_coco_image(const Json& data);
    static cv::Mat _decode_coco_rle(const Json& segmentation);

    // --- the commands: true when the background task was started ---
    bool import_coco_annotations();
    bool import_yolo_segmentation();

    // --- application steps (user-interface thread), each refusing a read-only document ---
    // Restores the whole document (and its dirty flag) and re-raises on any failure.
    ImportCounts load_coco_data(const Json& data, bool replace);
    // Restores the whole document on a failure after the writability check, as COCO does.
    ImportCounts _apply_yolo_parse_result(const ParsedYolo& parsed, bool replace);
    // Parses with the loaded image's size and applies at once.
    ImportCounts load_yolo_lines(const std::vector<std::string>& lines,
                                 const std::optional<std::vector<std::string>>& class_names,
                                 bool replace);

    long long _ensure_dataset_class(const Json& name, const Json& color = nullptr);
    static std::string _dataset_color(const Json& value, const std::string& fallback);
    std::string _ensure_import_group(const std::string& name);
    bool _append_imported_polygon(const Json& points, long long class_index, const std::string& name,
                                  const std::string& group, const Json& holes = Json::array());
    void _finish_dataset_import(const std::string& description);

private:
    // The replace-or-append answer: nothing when cancelled.
    std::optional<bool> ask_replace(const std::string& title);
    // Runs `apply` with the document captured first and put back when it fails.
    template <class Apply>
    ImportCounts restoring_document(Apply&& apply);
    void show_import_result(const std::string& title, const std::string& failure_lead,
                            const std::function<ImportCounts()>& apply, const std::string& unit);
};

}  // namespace quorrin
