// annotation_core/formats: the files a document is written to and read from: project and
// drawing files with their opening and schema state, COCO, YOLO, SVG, DXF and pixel CSV, the
// batch export (LabelMe, Pascal VOC, masks) and the workspace's training set, CSV, Base64,
// and the raster codecs (direct PNG and JPEG decoding, PNG encoding, EXIF orientation, the
// codec module). It includes base, json, document and geometry only.
//
// The entry to the dataset interchange formats: a captured document turned into a COCO
// dataset, YOLO labels, an SVG picture or a DXF drawing, and the parsing steps the imports
// need. Stateless; every operation is static and reentrant.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/formats/dxf_writer.h"
#include "annotation_core/formats/yolo_format.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

// One export: the dataset mapping ("coco"), label text ("yolo"), SVG bytes ("svg") or the
// drawing the caller saves ("dxf"), with {skipped} (coco), {names, warnings} (yolo) or {}.
struct ExportArtifact {
    std::string format;
    std::variant<Json, std::string, DxfDrawing> content;
    Json metadata = Json::object();

    const Json& dataset() const { return std::get<Json>(content); }
    const std::string& text() const { return std::get<std::string>(content); }
    const DxfDrawing& drawing() const { return std::get<DxfDrawing>(content); }
};

class InterchangeService {
public:
    static constexpr std::array<std::string_view, 4> FORMATS = {"coco", "yolo", "svg", "dxf"};

    // The state's own shape records, in order, that pass every filter given: group (default
    // "Default") in `groups`, class_id (default -1) in `class_ids`, and with `visible_only`
    // a visible group and a visible shape.
    static std::vector<const Json*> filter_shapes(
        const AnnotationState& state, bool visible_only = false,
        const std::optional<std::vector<std::string>>& groups = std::nullopt,
        const std::optional<std::vector<long long>>& class_ids = std::nullopt);

    // The artifact of `format` (any letter case) over the state at width x height. ValueError
    // for an unknown format, a size <= 0 and an SVG without image bytes. `checkpoint` is
    // called between two shapes of an SVG; what it throws ends the build.
    static ExportArtifact export_(std::string_view format, const AnnotationState& state,
                                  long long width, long long height,
                                  const std::string& image_filename = "image.png",
                                  const std::optional<std::string>& image_bytes = std::nullopt,
                                  const std::function<void()>& checkpoint = {});

    static Json select_coco_image(const Json& root, const std::string& image_filename,
                                  std::optional<long long> width = std::nullopt,
                                  std::optional<long long> height = std::nullopt,
                                  const std::optional<std::string>& alternate_filename = std::nullopt);
    static std::vector<long long> decode_compressed_coco_counts(std::string_view encoded);
    static cv::Mat decode_coco_rle(const Json& segmentation);
    static ParsedYolo parse_yolo(const std::vector<std::string>& lines, double width,
                                 double height,
                                 const std::optional<std::vector<std::string>>& class_names =
                                     std::nullopt);
};

}  // namespace quorrin
