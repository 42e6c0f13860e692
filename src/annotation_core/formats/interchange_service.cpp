/*
 * Checks an export request, hands the state to the builder of the chosen format and packs the
 * result with its side information into one artifact. Choosing shapes is a separate step: export_
 * does not call filter_shapes, so a caller that wants a subset has to narrow the state beforehand.
 * The remaining methods forward their arguments unchanged to namespace-level functions of the same
 * names. Nothing is kept between calls.
 */
#include "annotation_core/formats/interchange_service.h"

#include <algorithm>
#include <limits>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/formats/coco_format.h"
#include "annotation_core/formats/dxf_format.h"
#include "annotation_core/formats/svg_format.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {
namespace {

// A group counts as visible unless its record is an object whose "visible" value is falsy; a
// missing record or key hides nothing.
bool group_visible(const AnnotationState& state, const std::string& name) {
    const Json& meta = member(state.groups, name);
    if (!meta.is_object() || !meta.contains("visible")) return true;
    return truthy(meta.at("visible"));
}

}  // namespace

// The pointers refer to records inside `state.shapes`, so they hold only while the state lives and
// its shapes are not changed. An absent filter lets every shape pass, whereas a present but empty
// list lets none pass.
std::vector<const Json*> InterchangeService::filter_shapes(
    const AnnotationState& state, bool visible_only,
    const std::optional<std::vector<std::string>>& groups,
    const std::optional<std::vector<long long>>& class_ids) {
    std::vector<const Json*> result;
    for (std::size_t i = 0; i < state.shapes.size(); ++i) {
        const Json& shape = state.shapes[i];
        const std::string group = shape_group(shape);
        if (groups && std::find(groups->begin(), groups->end(), group) == groups->end()) continue;
        if (class_ids) {
            const Json& stored = member(shape, "class_id");
            const bool listed = std::any_of(class_ids->begin(), class_ids->end(), [&](long long id) {
                // A null class_id matches only a requested -1: with `class_ids` {-1, 3}, a shape
                // without a class passes, and so does one storing 3.
                return stored.is_null() ? id == -1 : interchange_values_equal(stored, Json(id));
            });
            if (!listed) continue;
        }
        if (visible_only) {
            if (!group_visible(state, group)) continue;
            // Visibility flags pair with shapes by index, and the list may be shorter: with three
            // shapes and flags {true, false}, shape 1 is dropped and shape 2, past the end, stays.
            if (i < state.visibility.size() && !state.visibility[i]) continue;
        }
        result.push_back(&shape);
    }
    return result;
}

// The trailing underscore is needed because `export` is a C++ keyword. Format and size are checked
// before any builder runs, so a bad request fails before work is spent on it.
ExportArtifact InterchangeService::export_(std::string_view format, const AnnotationState& state,
                                           long long width, long long height,
                                           const std::string& image_filename,
                                           const std::optional<std::string>& image_bytes,
                                           const std::function<void()>& checkpoint) {
    const std::string name = lower(format);
    if (std::find(FORMATS.begin(), FORMATS.end(), name) == FORMATS.end()) {
        throw ValueError("Unsupported interchange format: " + name);
    }
    if (width <= 0 || height <= 0) throw ValueError("Export dimensions must be positive.");
    // Keeps the narrowing casts to int below exact. The limit holds for YOLO and DXF too, although
    // their builders take doubles, because it is tested before the format is chosen.
    if (width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max()) {
        throw ValueError("Export dimensions are too large.");
    }
    // The content starts as a null Json, and the branch taken sets the alternative. The accessors
    // rely on that: asking a "coco" artifact for text() throws std::bad_variant_access.
    ExportArtifact artifact;
    artifact.format = name;
    if (name == "coco") {
        auto [dataset, skipped] =
            build_coco_dataset(state.shapes, state.label_classes, static_cast<int>(width),
                               static_cast<int>(height), image_filename);
        artifact.content = std::move(dataset);
        // The array is stored even when nothing was skipped, so a COCO artifact always carries the
        // "skipped" key.
        Json names = Json::array();
        for (std::string& skipped_name : skipped) names.push_back(std::move(skipped_name));
        artifact.metadata["skipped"] = std::move(names);
    } else if (name == "yolo") {
        YoloLabels labels = build_yolo_segmentation(state.shapes, state.label_classes,
                                                    static_cast<double>(width),
                                                    static_cast<double>(height));
        artifact.content = std::move(labels.text);
        Json names = Json::array();
        for (std::string& class_name : labels.names) names.push_back(std::move(class_name));
        artifact.metadata["names"] = std::move(names);
        artifact.metadata["warnings"] = std::move(labels.warnings);
    } else if (name == "svg") {
        // Only presence is tested here; an empty string counts as given and goes on to the
        // builder.
        if (!image_bytes) throw ValueError("SVG export requires encoded image bytes.");
        artifact.content = build_svg_bytes(state, *image_bytes, static_cast<int>(width),
                                           static_cast<int>(height), checkpoint);
    } else {
        // Only "dxf" arrives here, since the FORMATS test has refused other names. A name added to
        // FORMATS without its own branch above would silently be exported as DXF.
        artifact.content = build_dxf_document(state, static_cast<double>(height));
    }
    return artifact;
}

Json InterchangeService::select_coco_image(const Json& root, const std::string& image_filename,
                                           std::optional<long long> width,
                                           std::optional<long long> height,
                                           const std::optional<std::string>& alternate_filename) {
    // The `quorrin::` qualifier is essential in these forwarders: inside the class, the bare name
    // finds the member first, and the method would call itself without end.
    return quorrin::select_coco_image(root, image_filename, width, height, alternate_filename);
}

std::vector<long long> InterchangeService::decode_compressed_coco_counts(std::string_view encoded) {
    return quorrin::decode_compressed_coco_counts(encoded);
}

cv::Mat InterchangeService::decode_coco_rle(const Json& segmentation) {
    return quorrin::decode_coco_rle(segmentation);
}

ParsedYolo InterchangeService::parse_yolo(const std::vector<std::string>& lines, double width,
                                          double height,
                                          const std::optional<std::vector<std::string>>& class_names) {
    return quorrin::parse_yolo(lines, width, height, class_names);
}

}  // namespace quorrin
