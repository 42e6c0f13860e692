// The COCO instance-segmentation dataset as the program writes and reads it: the category
// mapping and dataset build over stored shapes, the uncompressed run-length mask, the
// compressed run-length text of the published format, and the choice of the image record
// that belongs to the open image. Pure functions; every refusal is a ValueError whose
// message is the sentence shown.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "annotation_core/geometry/geometry.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

// Colours of classes without a colour of their own, by class index modulo 10; the classes an
// import creates take them in the same order.
inline constexpr std::array<std::string_view, 10> DEFAULT_CLASS_COLORS = {
    "#e6194b", "#3cb44b", "#ffe119", "#4363d8", "#f58231",
    "#911eb4", "#46f0f0", "#f032e6", "#bcf60c", "#fabebe"};

// Shape types exported as open paths (no area, no COCO annotation, open polylines).
bool is_open_interchange_type(std::string_view shape_type);

// {size: [height, width], counts} of a mask read column-major, non-zero pixels as 1; counts
// start with a run of zeros (0 when the top-left pixel is set) and sum to height x width.
Json encode_uncompressed_coco_rle(const cv::Mat& mask);
// The same counts for the image-size mask that is zero outside `patch.bounds`, reading only
// the patch: the full mask is never built.
Json encode_uncompressed_coco_rle(const MaskPatch& patch, cv::Size image_size);

struct CocoClassMapping {
    Json categories = Json::array();              // category records in id order
    std::vector<long long> class_to_category;     // class index -> category id
    std::optional<long long> unclassified_id;     // the "Unclassified" category, when added
};
// Categories of the label classes (id k + 1 for class k), plus "Unclassified" when any closed
// shape has a class_id that is not an integer index of an existing class.
CocoClassMapping coco_class_mapping(const std::vector<Json>& shapes, const Json& label_classes);

// The dataset {info, images, annotations, categories} over the shapes in document order, and
// the names of the shapes left out (open types, fewer than 3 points, no mask pixel). Masks are
// rasterised inside each shape's bounds; width and height must be positive.
std::pair<Json, std::vector<std::string>> build_coco_dataset(const std::vector<Json>& shapes,
                                                             const Json& label_classes,
                                                             int image_width, int image_height,
                                                             const std::string& image_filename);

// The part of a file name after its last "/" or "\".
std::string coco_base_name(std::string_view file_name);

// The image record of `root` for the open image: the one whose base file name equals (case
// folded) that of `image_filename` or of `alternate_filename`, else, when no name matches and
// a size is given, the one of that size, else the only record. ValueError otherwise.
Json select_coco_image(const Json& root, const std::string& image_filename,
                       std::optional<long long> width = std::nullopt,
                       std::optional<long long> height = std::nullopt,
                       const std::optional<std::string>& alternate_filename = std::nullopt);

// The run lengths of the published compressed text form (ASCII). Counts beyond 2^53 raise
// "COCO RLE run lengths exceed the mask size."; truncated text and negative runs their own
// sentences.
std::vector<long long> decode_compressed_coco_counts(std::string_view encoded);

// The height x width CV_8UC1 mask (0 and 255) of an RLE segmentation {size, counts}, counts
// a list or compressed text. Every run is checked before the mask is allocated; masks of more
// than 2^31 - 1 pixels are refused.
cv::Mat decode_coco_rle(const Json& segmentation);
// The same mask as a patch: its set pixels' bounding rectangle, grown by one pixel of
// background on each side the mask has room for (an empty patch for a mask with no set pixel),
// and the mask's size. Only the patch is allocated, so a small object's mask on a large image
// costs its own size. The same checks and messages as decode_coco_rle.
struct CocoRleMask {
    MaskPatch patch;
    cv::Size size;  // width x height of the whole mask
};
CocoRleMask decode_coco_rle_patch(const Json& segmentation);

// Python's == on JSON values: numbers (booleans included) by value, so 1, 1.0 and true are
// equal; lists and mappings member by member.
bool interchange_values_equal(const Json& a, const Json& b);

}  // namespace quorrin
