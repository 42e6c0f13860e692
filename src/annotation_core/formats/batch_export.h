// The export layer of one image: the batch format table, the LabelMe, Pascal VOC, pixel CSV
// and mask writers, the shape filter of a batch and the batch run itself over a detached copy
// of the document and image. Toolkit-free and reentrant: the run works on a worker thread and
// reads nothing but its source.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

struct BatchFormat {
    std::string_view key;
    std::string_view label;
    bool ticked;  // ticked when the per-image dialog opens
};
inline constexpr std::array<BatchFormat, 9> BATCH_FORMATS = {{
    {"coco", "COCO Instance Segmentation", true},
    {"yolo", "YOLO Segmentation", true},
    {"labelme", "LabelMe JSON", false},
    {"voc", "Pascal VOC XML", false},
    {"binary_mask", "Binary Mask PNG", true},
    {"color_mask", "Color Mask PNG", true},
    {"svg", "SVG Vector", false},
    {"dxf", "DXF CAD", false},
    {"csv", "Interior Pixels CSV", false},
}};

// The keys of `keys` that name a batch format, in the given order (repeats kept).
std::vector<std::string> known_batch_formats(const std::vector<std::string>& keys);

// "angle", "bspline" and "three_point_curve": no interior, left out of LabelMe, VOC, the batch
// masks and the batch CSV.
bool is_open_export_type(std::string_view shape_type);

// A file-name-safe stem of any value: runs of <>:"/\|?* and control characters become one "_",
// spaces, dots and underscores are stripped from both ends; "export" when nothing is left.
std::string batch_safe_stem(const Json& value);

// The class index of a shape: its class_id when an integer index of `label_classes`, else -1.
long long batch_class_index(const Json& shape, const Json& label_classes);
// The class's name ("Class_<index>" when empty), "Unclassified" without a valid class.
std::string batch_class_name(const Json& shape, const Json& label_classes);
// The shape's name, or "Poly<position>" (1-based) when it has no name key.
std::string batch_shape_code(const Json& shape, std::size_t position);

// The shapes of `state` that pass the filters, in document order: group ("Default" when
// absent) in `groups`, class (batch_class_index) in `class_ids`, and with `visible_only` a
// visible group (one missing from the table counts as visible) and a visible shape.
// The same test for one shape whose own visibility flag is `visible`.
bool batch_shape_passes(const Json& shape, bool visible, const Json& group_table,
                        const Json& label_classes, bool visible_only,
                        const std::optional<std::set<std::string>>& groups,
                        const std::optional<std::set<long long>>& class_ids);
std::vector<const Json*> batch_filtered_shapes(const AnnotationState& state, bool visible_only,
                                               const std::optional<std::set<std::string>>& groups,
                                               const std::optional<std::set<long long>>& class_ids);

// The image a format names and its size.
struct ExportImageInfo {
    std::string filename;
    int width = 0;
    int height = 0;
};

// LabelMe 5.0.0: closed shapes with at least 3 points as polygons, outlines only; a warning
// per shape whose holes cannot be written. Written atomically; OsError on failure.
Json labelme_document(const std::vector<const Json*>& shapes, const Json& label_classes,
                      const ExportImageInfo& image, std::vector<std::string>* warnings = nullptr);
std::vector<std::string> write_labelme_file(const std::filesystem::path& path,
                                            const std::vector<const Json*>& shapes,
                                            const Json& label_classes, const ExportImageInfo& image);

// Pascal VOC XML of the same shapes as LabelMe: one object per shape with its outline's box,
// both ends clamped into the image. Written atomically.
std::string voc_xml_text(const std::vector<const Json*>& shapes, const Json& label_classes,
                         const ExportImageInfo& image);
void write_voc_file(const std::filesystem::path& path, const std::vector<const Json*>& shapes,
                    const Json& label_classes, const ExportImageInfo& image);

// One shape's rows of the pixel CSV.
struct PixelCsvShape {
    std::string code;
    const PixelBuffer* pixels = nullptr;  // (row, column) pairs; null gives no rows
};
// UTF-8 with a byte-order mark, header x,y,code, CR LF, a field quoted only when it holds a
// comma, quote or line break; streamed to the file atomically.
void write_pixel_csv(const std::filesystem::path& path, const std::vector<PixelCsvShape>& shapes);

// The File menu masks: every shape with at least 3 points (strokes of open curves included).
// Binary: the bitwise or of the shapes' masks (stroke edges keep their values); colour (RGB):
// each shape's 255-pixels in its colour, later shapes over earlier ones.
cv::Mat union_mask(const std::vector<const Json*>& shapes, cv::Size size);
cv::Mat color_mask(const std::vector<const Json*>& shapes, cv::Size size);
// The batch masks: the same two, leaving out open types and shapes without a mask pixel.
struct ExportMasks {
    cv::Mat binary;  // CV_8UC1
    cv::Mat color;   // CV_8UC3, RGB
};
ExportMasks batch_masks(const std::vector<const Json*>& shapes, cv::Size size);
// Writes a CV_8UC1 or RGB CV_8UC3 image encoded by the path's extension (PNG when the image
// library knows none), atomically; channels reach the file in RGB order.
void write_export_image(const std::filesystem::path& path, const cv::Mat& image);
// The working image as an RGB PNG, streamed to the file atomically; `checkpoint` is called
// before each piece goes out, and what it throws leaves the target as it was.
void write_rgb_png(const std::filesystem::path& path, const cv::Mat& rgb,
                   const std::function<void()>& checkpoint = {});

// What a batch run reads: made on the user-interface thread, sharing nothing with the live
// document or working image, so the worker never reads them while the user edits.
struct BatchExportSource {
    AnnotationState document;
    std::optional<long long> active_class_index;
    cv::Mat image;  // a clone of the working image, RGB
    std::string image_filename;
};

struct BatchExportRequest {
    std::filesystem::path folder;
    std::vector<std::string> formats;
    std::optional<std::string> stem;
    bool visible_only = false;
    std::optional<std::set<std::string>> groups;
    std::optional<std::set<long long>> class_ids;
};

struct BatchExportHooks {
    // Called at each safe point; what it throws (the task's cancellation) ends the run.
    std::function<void()> checkpoint;
    std::function<void(long long, long long, const std::string&)> progress;
};

// Test hook: called with each format key before the run writes it; throwing from it stands for
// a format that fails. Unset in the program.
void set_batch_export_fault_for_testing(std::function<void(const std::string&)> fault);

// Writes the chosen formats into the folder and the manifest "<stem>.export_manifest.json";
// returns the manifest. ValueError "Load an image before running Batch Export." without an
// image, "Select at least one export format." without a known key. A failing format is
// recorded under `errors` and the run goes on.
Json run_batch_export(const BatchExportSource& source, const BatchExportRequest& request,
                      const BatchExportHooks& hooks = {});

}  // namespace quorrin
