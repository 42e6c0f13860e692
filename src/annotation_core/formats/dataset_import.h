// The toolkit-free half of the COCO and YOLO imports: the checks of an imported outline and
// colour, and the walk over a parsed COCO root that turns its categories and annotations into
// classes and shapes through a target the application implements over its document.
#pragma once

#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "annotation_core/geometry/geometry.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr std::string_view COCO_IMPORT_GROUP = "COCO Import";
inline constexpr std::string_view YOLO_IMPORT_GROUP = "YOLO Import";

// The document operations an import performs, in the order the file asks for them.
class DatasetImportTarget {
public:
    virtual ~DatasetImportTarget() = default;
    // The index of the class named `name` (text, trimmed, "Unclassified" when empty; matched
    // case folded), created with the colour `color` gives (else the import palette) when
    // missing.
    virtual long long ensure_class(const Json& name, const Json& color) = 0;
    virtual std::string class_name(long long index) const = 0;
    // The class's colour, "#ff0000" when it has none.
    virtual std::string class_color(long long index) const = 0;
    virtual void remove_all_shapes() = 0;
    virtual void ensure_group(const std::string& name) = 0;
    // Adds the outline ([x, y] list, unchecked) as a shape; false when refused.
    virtual bool append_outline(const Json& points, long long class_index, const std::string& name,
                                const std::string& group) = 0;
    // Adds one shape per region of at least 10 pixels of the image-size 0/255 mask, given as
    // the patch outside which it is all zero (its bounds grown by a pixel of background where
    // the image has room); returns how many.
    virtual long long add_mask_shapes(const MaskPatch& mask, long long class_index,
                                      const std::string& name, const std::string& group) = 0;
};

struct ImportCounts {
    long long imported = 0;
    long long skipped = 0;
};

// A colour as an import stores it: "#" and six hex digits as written, a list of three or more
// channel values as "#rrggbb" (clamped to 0..255), else `fallback`.
std::string dataset_color(const Json& value, const std::string& fallback);

// The outline an import adds, as a list of [x, y] reals, or nothing when it is refused: a
// point that is not two finite numbers, fewer than 3 distinct points (7 decimals), or an
// area (single precision) of at most 1e-9.
std::optional<Json> checked_import_outline(const Json& points);

// The refusals that come before anything changes: a root that is not a mapping, "images",
// "categories" or "annotations" that is not a list, a category that is not a mapping.
void check_coco_import_root(const Json& root);

// The open image a COCO file is matched against.
struct CocoImageInfo {
    std::string file_name;
    std::optional<std::string> source_name;  // the image's original name, also matched
    long long width = 0;
    long long height = 0;
};

// Chooses the image record, checks its size, makes a class of every category, removes the
// shapes when `replace`, ensures the import group and adds the annotations of the chosen
// image. Raises ValueError (a sentence) or TypeError (an id that cannot be a mapping key);
// the caller restores the document then. `root` must have passed check_coco_import_root.
ImportCounts apply_coco_import(const Json& root, const CocoImageInfo& image, bool replace,
                               DatasetImportTarget& target);

}  // namespace quorrin
