/*
 * Turns the annotations of one image in a COCO dataset into shapes on a DatasetImportTarget.
 * apply_coco_import picks the image record and compares its size before it touches the target,
 * then maps category ids to class indexes, clears the old shapes if asked, and builds shapes from
 * each annotation's mask, polygons or box. Unusable geometry is counted as skipped, while a size
 * mismatch or a list or mapping used as an id raises an error. It relies on the root structure
 * that check_coco_import_root verifies and does not test it again. dataset_color and
 * checked_import_outline check single values and need no target.
 */
#include "annotation_core/formats/dataset_import.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/formats/coco_format.h"
#include "annotation_core/json/field_values.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {
namespace {

bool is_hex_color(const std::string& text) {
    // The length test comes first, so an empty text never reaches text[0] and the short form
    // "#fff" is refused. The cast matters because isxdigit is undefined for negative char values.
    return text.size() == 7 && text[0] == '#' &&
           std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// A category id as a mapping key: numbers (booleans too) by value, text, or null. Lists and
// mappings cannot be keys; NaN never equals a key.
using IdKey = std::variant<std::monostate, long double, std::string>;

// Numbers of each kind become one long double, so an annotation's 1.0 finds the category with id
// 1, while the text "1" stays a different key.
std::optional<IdKey> id_key(const Json& value) {
    if (value.is_array() || value.is_object()) {
        throw TypeError(std::string("unhashable type: '") + (value.is_array() ? "list" : "dict") + "'");
    }
    if (value.is_null()) return IdKey(std::monostate{});
    if (value.is_string()) return IdKey(value.get<std::string>());
    if (value.is_boolean()) return IdKey(static_cast<long double>(value.get<bool>() ? 1 : 0));
    // Has to come before the signed test, which is also true for unsigned values: an id above 2^63
    // - 1 read as long long would turn negative.
    if (value.is_number_unsigned()) return IdKey(static_cast<long double>(value.get<unsigned long long>()));
    if (value.is_number_integer()) return IdKey(static_cast<long double>(value.get<long long>()));
    if (value.is_number_float()) {
        const double real = value.get<double>();
        // NaN compares false with every number and would break the ordering std::map depends on,
        // so it gets no key and the caller treats the id as unknown.
        if (std::isnan(real)) return std::nullopt;
        return IdKey(static_cast<long double>(real));
    }
    return std::nullopt;
}

// The value under `key`, or `fallback` when the mapping lacks the key.
Json get_or(const Json& mapping, std::string_view key, Json fallback) {
    const auto found = mapping.find(key);
    return found == mapping.end() ? std::move(fallback) : *found;
}

const Json& list_member(const Json& root, std::string_view key) {
    // Static, because the function returns a reference that must outlive the call. A missing list
    // then simply loops zero times.
    static const Json empty = Json::array();
    const auto found = root.find(key);
    return found == root.end() ? empty : *found;
}

// A non-empty text name wins, and a truthy value of another type is converted, so 12 gives "12".
// Otherwise the name is built from the class: "car" with id 7 gives "car_7", and without an id,
// after 4 imported shapes, "car_5".
std::string base_name(const Json& annotation, const std::string& class_name, long long imported) {
    const Json& name = member(annotation, "name");
    if (name.is_string() && !name.get_ref<const std::string&>().empty()) return name.get<std::string>();
    if (!name.is_null() && !name.is_string() && truthy(name)) return str_of(name);
    return class_name + "_" + str_of(get_or(annotation, "id", Json(imported + 1)));
}

// An RLE segmentation whose size is the image's, decoded into the patch of its set pixels;
// nothing otherwise. A whole-image mask per annotation made thousands of small objects on a
// large image take minutes.
std::optional<MaskPatch> image_size_mask(const Json& segmentation, const CocoImageInfo& image) {
    const Json& size = member(segmentation, "size");
    if (!size.is_array() || size.size() != 2) return std::nullopt;
    const std::optional<long long> height = try_to_int(size[0]);
    const std::optional<long long> width = try_to_int(size[1]);
    // The size is stored height first. An entry that does not convert leaves an empty optional,
    // which equals no number, so it is refused by the same comparison.
    if (height != image.height || width != image.width) return std::nullopt;
    try {
        // A malformed run list costs only this annotation: the ValueError becomes an empty result,
        // which the caller counts as skipped. Other exceptions pass through.
        return decode_coco_rle_patch(segmentation).patch;
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

// The outlines of a polygon segmentation list: one flat outline, or one per element.
ImportCounts add_polygon_outlines(const Json& segmentation, long long class_index,
                                  const std::string& name, DatasetImportTarget& target) {
    ImportCounts counts;
    std::vector<const Json*> outlines;
    if (!segmentation.empty() && is_number(segmentation.front())) {
        outlines.push_back(&segmentation);
    } else {
        for (const Json& element : segmentation) outlines.push_back(&element);
    }
    // Numbering depends on how many outlines are listed, but the numbers follow the shapes
    // created. Of three outlines whose first has only 4 values, the other two, if accepted, become
    // name_1 and name_2.
    const bool numbered = outlines.size() > 1;
    long long created = 0;
    for (const Json* outline : outlines) {
        // Six values are the three points a polygon needs, and an odd count would leave an x
        // without its y in the loop below.
        if (!outline->is_array() || outline->size() < 6 || outline->size() % 2 != 0) continue;
        Json points = Json::array();
        for (std::size_t i = 0; i < outline->size(); i += 2) {
            points.push_back(Json::array({(*outline)[i], (*outline)[i + 1]}));
        }
        const std::string shape_name = numbered ? name + "_" + std::to_string(created + 1) : name;
        if (target.append_outline(points, class_index, shape_name, std::string(COCO_IMPORT_GROUP))) {
            ++created;
        }
    }
    counts.imported = created;
    // The annotation counts as one skip only when none of its outlines became a shape; an empty
    // list therefore gives 1, and a partly usable one gives 0.
    counts.skipped = created == 0 ? 1 : 0;
    return counts;
}

// The rectangle of a bbox [x, y, width, height]; nothing when a value is unusable.
std::optional<Json> box_outline(const Json& box) {
    std::array<double, 4> values{};
    // Reads four entries without checking the length, so the caller must pass an array of at least
    // 4.
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<double> value = try_to_float(box[i]);
        if (!value || !std::isfinite(*value)) return std::nullopt;
        values[i] = *value;
    }
    const auto [x, y, w, h] = values;
    if (w <= 0 || h <= 0) return std::nullopt;
    // Corners run around the box from (x, y): [10, 20, 30, 40] gives (10, 20), (40, 20), (40, 60),
    // (10, 60).
    return Json::array({Json::array({x, y}), Json::array({x + w, y}), Json::array({x + w, y + h}),
                        Json::array({x, y + h})});
}

}  // namespace

std::string dataset_color(const Json& value, const std::string& fallback) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        return is_hex_color(text) ? text : fallback;
    }
    if (value.is_array() && value.size() >= 3) {
        std::array<long long, 3> channels{};
        for (std::size_t i = 0; i < 3; ++i) {
            const std::optional<long long> channel = try_to_int(value[i]);
            if (!channel) return fallback;
            // Out-of-range channels are clamped, not refused, which also keeps each one to two hex
            // digits: [300, -5, 16] becomes "#ff0010". Entries after the third are ignored.
            channels[i] = std::clamp(*channel, 0LL, 255LL);
        }
        return fmt::format("#{:02x}{:02x}{:02x}", channels[0], channels[1], channels[2]);
    }
    return fallback;
}

std::optional<Json> checked_import_outline(const Json& points) {
    if (!points.is_array()) return std::nullopt;
    Json outline = Json::array();
    // contourArea accepts only int or float points, so this float copy serves the area test while
    // the returned outline keeps its doubles.
    std::vector<cv::Point2f> single;
    std::set<std::pair<double, double>> distinct;
    for (const Json& point : points) {
        if (!point.is_array() || point.size() < 2) return std::nullopt;
        const std::optional<double> x = try_to_float(point[0]);
        const std::optional<double> y = try_to_float(point[1]);
        if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
        outline.push_back(Json::array({*x, *y}));
        single.emplace_back(static_cast<float>(*x), static_cast<float>(*y));
        // Points that agree to 7 decimals count as one here, so 1.0 and 1.00000001 are the same x.
        // The set only decides whether three corners exist; repeated points stay in the outline.
        distinct.emplace(round_ndigits(*x, 7), round_ndigits(*y, 7));
    }
    if (distinct.size() < 3) return std::nullopt;
    // Collinear points have area 0 and stop here. The negated form also refuses a NaN area, which
    // a plain "<= 1e-9" would let through.
    if (!(std::fabs(cv::contourArea(single)) > 1e-9)) return std::nullopt;
    return outline;
}

void check_coco_import_root(const Json& root) {
    if (!root.is_object()) throw ValueError("The COCO root must be a JSON object.");
    for (std::string_view key : {"images", "categories", "annotations"}) {
        // An absent list passes as empty. Entries of "annotations" are not checked here, since the
        // import skips the ones that are not objects.
        if (!list_member(root, key).is_array()) {
            throw ValueError(fmt::format("COCO '{}' must be an array.", key));
        }
    }
    for (const Json& category : list_member(root, "categories")) {
        if (!category.is_object()) throw ValueError("Every COCO category must be a JSON object.");
    }
}

namespace {

// The image record's width or height (the image's own when missing) as a whole number; the
// message names the field, since the converter's own text does not.
long long record_dimension(const Json& record, const char* key, long long fallback) {
    return field_to_int(get_or(record, key, Json(fallback)), fmt::format("The COCO image {}", key));
}

}  // namespace

ImportCounts apply_coco_import(const Json& root, const CocoImageInfo& image, bool replace,
                               DatasetImportTarget& target) {
    const Json record =
        select_coco_image(root, image.file_name, image.width, image.height, image.source_name);
    const long long record_width = record_dimension(record, "width", image.width);
    const long long record_height = record_dimension(record, "height", image.height);
    // A record matched by file name can still have another size. Testing this before the first
    // change means a mismatch leaves the target as it was.
    if (record_width != image.width || record_height != image.height) {
        throw ValueError("The COCO image dimensions do not match the loaded image.");
    }

    std::map<IdKey, long long> category_classes;
    for (const Json& category : list_member(root, "categories")) {
        // A category without a name is named after its id, such as "Class_3", or "Class_0" when it
        // has no id either.
        const Json name = category.contains("name")
                              ? category.at("name")
                              : Json("Class_" + str_of(get_or(category, "id", Json(0))));
        const long long index = target.ensure_class(name, member(category, "color"));
        const std::optional<IdKey> key = id_key(member(category, "id"));
        // When two categories share an id, the later one takes over the mapping.
        if (key) category_classes[*key] = index;
    }
    // Comes after the category loop, so a category id that cannot be a key throws while the old
    // shapes are still there.
    if (replace) target.remove_all_shapes();
    const std::string group(COCO_IMPORT_GROUP);
    target.ensure_group(group);

    const Json image_id = member(record, "id");
    ImportCounts counts;
    for (const Json& annotation : list_member(root, "annotations")) {
        if (!annotation.is_object()) {
            ++counts.skipped;
            continue;
        }
        // Annotations of other images are passed over without counting as skipped. The comparison
        // is by value, so image_id 1.0 belongs to image 1.
        if (!interchange_values_equal(member(annotation, "image_id"), image_id)) continue;
        const Json& category_id = member(annotation, "category_id");
        const std::optional<IdKey> key = id_key(category_id);
        long long class_index = 0;
        const auto found = key ? category_classes.find(*key) : category_classes.end();
        if (found != category_classes.end()) {
            class_index = found->second;
        } else {
            // An id that no category declares still gets a class: category_id 9 asks for
            // "Class_9", with no colour given.
            class_index = target.ensure_class(
                Json("Class_" + str_of(get_or(annotation, "category_id", Json(0)))), nullptr);
        }
        const std::string name = base_name(annotation, target.class_name(class_index), counts.imported);
        const Json& segmentation = member(annotation, "segmentation");
        const Json& box = member(annotation, "bbox");
        // The type of the segmentation settles the source. The box is read only when it is neither
        // a mapping nor a list, so an empty list is counted as skipped even if a bbox is present.
        if (segmentation.is_object()) {
            const std::optional<MaskPatch> mask = image_size_mask(segmentation, image);
            if (!mask) {
                ++counts.skipped;
                continue;
            }
            counts.imported += target.add_mask_shapes(*mask, class_index, name, group);
        } else if (segmentation.is_array()) {
            const ImportCounts added = add_polygon_outlines(segmentation, class_index, name, target);
            // Imported counts shapes and skipped counts annotations: one annotation with three
            // accepted outlines adds 3 to the first.
            counts.imported += added.imported;
            counts.skipped += added.skipped;
        } else if (box.is_array() && box.size() >= 4) {
            const std::optional<Json> outline = box_outline(box);
            if (!outline) {
                ++counts.skipped;
                continue;
            }
            if (target.append_outline(*outline, class_index, name, group)) ++counts.imported;
        } else {
            ++counts.skipped;
        }
    }
    return counts;
}

}  // namespace quorrin
