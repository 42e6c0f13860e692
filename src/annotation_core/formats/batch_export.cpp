/*
 * Filters a document's shapes by visibility, group and class and writes them in each requested
 * format under a common file stem. The run checks the request, builds the filtered list once and
 * hands it to an object that writes one format per call. A format that throws a standard exception
 * is noted in the manifest and the run goes on, whereas a failed check or a stop at a checkpoint
 * between formats ends it. The list holds pointers into the source document, which must stay
 * unchanged until the run is over. The manifest is written last and is also the result.
 */
#include "annotation_core/formats/batch_export.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/formats/codec_module.h"
#include "annotation_core/formats/coco_format.h"
#include "annotation_core/formats/csv_writer.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/interchange_service.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/geometry/palette.h"
#include "annotation_core/formats/png_encoder.h"
#include "annotation_core/formats/svg_format.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/formats/workspace_export.h"
#include "annotation_core/formats/yolo_format.h"

namespace quorrin {

namespace fs = std::filesystem;

namespace {

// Guards the hook below, which the setter and a running export may reach from different threads.
// Being local statics, both are created on first use.
std::mutex& fault_lock() {
    static std::mutex lock;
    return lock;
}

// Use the returned reference only while holding fault_lock().
std::function<void(const std::string&)>& batch_fault_hook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// Takes an unsigned char so that the bytes of multi-byte UTF-8 characters, 128 and above, are not
// taken for control characters through a negative value.
bool stem_breaker(unsigned char c) {
    return c < 32 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

// Decides for LabelMe and VOC alike which shapes are written. The VOC writer reads the first point
// without a check and relies on the minimum of three.
bool labelme_shape(const Json& shape) {
    return !is_open_export_type(shape_type(shape)) && shape_points(shape).size() >= 3;
}

// Holes come from three places: the stored rings, the analytic holes and the analytic
// subtractions. One of any kind is enough.
bool has_holes(const Json& shape) {
    return !shape_holes(shape).empty() || !shape_analytic_cutters(shape, "analytic_holes").empty() ||
           !shape_analytic_cutters(shape, "analytic_subtractions").empty();
}

// Paints `color` where the patch is exactly 255, over whatever is there.
void paint_full_pixels(cv::Mat& rgb, const MaskPatch& patch, const RgbaColor& color) {
    // The region shares its pixels with the image, so painting it changes the image itself. The
    // patch bounds must lie inside the image.
    cv::Mat roi = rgb(patch.bounds);
    cv::Mat full;
    cv::compare(patch.mask, 255, full, cv::CMP_EQ);
    roi.setTo(cv::Scalar(color.red, color.green, color.blue), full);
}

// Folds a missing patch, an empty area and an empty mask into one result, so callers can cut out
// the region without further tests. A mask made up of zeros alone still passes.
std::optional<MaskPatch> non_empty_patch(const Json& shape, cv::Size size) {
    std::optional<MaskPatch> patch = polygon_mask_patch(shape, size);
    if (!patch || patch->bounds.area() == 0 || patch->mask.empty()) return std::nullopt;
    return patch;
}

// A long long needs at most 20 characters, the sign included. std::to_chars writes no terminating
// NUL, hence the append up to the returned end.
void append_int(std::string& out, long long value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

// An unset filter becomes the word "all", while an empty set becomes an empty list, which lets no
// shape through.
Json sorted_or_all(const auto& values) {
    if (!values) return "all";
    Json list = Json::array();
    for (const auto& value : *values) list.push_back(value);  // std::set: already sorted
    return list;
}

}  // namespace

// An empty function removes the hook. The hook must not call this itself, because the run holds
// the same lock while calling it.
void set_batch_export_fault_for_testing(std::function<void(const std::string&)> fault) {
    std::lock_guard lock(fault_lock());
    batch_fault_hook() = std::move(fault);
}

// Unknown keys are dropped without an error. Order and repeats are kept, so a key given twice is
// exported twice.
std::vector<std::string> known_batch_formats(const std::vector<std::string>& keys) {
    std::vector<std::string> known;
    for (const std::string& key : keys) {
        if (std::any_of(BATCH_FORMATS.begin(), BATCH_FORMATS.end(),
                        [&](const BatchFormat& format) { return format.key == key; })) {
            known.push_back(key);
        }
    }
    return known;
}

// Shapes of these types are left out of LabelMe, VOC, the batch masks and the pixel CSV. COCO,
// YOLO, SVG and DXF still receive them, and their own builders decide what to do with them.
bool is_open_export_type(std::string_view shape_type) {
    return shape_type == "angle" || shape_type == "bspline" || shape_type == "three_point_curve";
}

// Turns any value into a usable file stem: each run of forbidden characters becomes one
// underscore, so "a<>b" gives "a_b". Underscores already in the text do not join a run, so "a:_b"
// gives "a__b". Null and empty text give "export".
std::string batch_safe_stem(const Json& value) {
    std::string text = value.is_null() ? std::string() : value.is_string() ? value.get<std::string>() : str_of(value);
    if (text.empty()) return "export";
    std::string safe;
    bool in_run = false;
    for (char c : text) {
        if (stem_breaker(static_cast<unsigned char>(c))) {
            if (!in_run) safe += '_';
            in_run = true;
        } else {
            safe += c;
            in_run = false;
        }
    }
    const auto strip_char = [](char c) { return c == ' ' || c == '.' || c == '_'; };
    std::size_t begin = 0;
    std::size_t end = safe.size();
    while (begin < end && strip_char(safe[begin])) ++begin;
    while (end > begin && strip_char(safe[end - 1])) --end;
    safe = safe.substr(begin, end - begin);
    return safe.empty() ? "export" : safe;
}

// Returns -1 for a shape without a usable class: a class id that is no integer, one out of range,
// or a class table that is no array. Other functions here rely on that value to mean unclassified.
long long batch_class_index(const Json& shape, const Json& label_classes) {
    const Json& class_id = member(shape, "class_id");
    if (!is_integer(class_id) || !label_classes.is_array()) return -1;
    const long long index = class_id.get<long long>();
    // With 3 classes the indices 0 to 2 are kept, and 3 or -5 gives -1.
    return index >= 0 && index < static_cast<long long>(label_classes.size()) ? index : -1;
}

// A class that exists but has no name is named by its index, such as "Class_2"; a shape without a
// valid class is "Unclassified".
std::string batch_class_name(const Json& shape, const Json& label_classes) {
    const long long index = batch_class_index(shape, label_classes);
    if (index < 0) return "Unclassified";
    const Json& name = member(label_classes[static_cast<std::size_t>(index)], "name");
    std::string text = name.is_null() ? std::string() : name.is_string() ? name.get<std::string>() : str_of(name);
    return text.empty() ? "Class_" + std::to_string(index) : text;
}

// The position counts only when the "name" key is absent. A name that is present is used even when
// it is empty.
std::string batch_shape_code(const Json& shape, std::size_t position) {
    if (!shape.is_object() || !shape.contains("name")) return "Poly" + std::to_string(position);
    const Json& name = shape.at("name");
    return name.is_string() ? name.get<std::string>() : str_of(name);
}

// The group and class filters apply whether or not visible_only is set. With it, both the group's
// switch and the shape's own must be on.
bool batch_shape_passes(const Json& shape, bool visible, const Json& group_table,
                        const Json& label_classes, bool visible_only,
                        const std::optional<std::set<std::string>>& groups,
                        const std::optional<std::set<long long>>& class_ids) {
    const std::string group = shape_group(shape);
    if (groups && !groups->count(group)) return false;
    // Unclassified shapes have index -1, so a class filter lets them through only when it contains
    // -1.
    if (class_ids && !class_ids->count(batch_class_index(shape, label_classes))) return false;
    if (visible_only) {
        const Json& meta = member(group_table, group);
        // Only an explicit false-like value hides a group; one without an entry or without the key
        // counts as visible.
        if (meta.is_object() && meta.contains("visible") && !truthy(meta.at("visible"))) return false;
        if (!visible) return false;
    }
    return true;
}

// The result points into state.shapes and dangles once that list is changed or destroyed. The
// document's order is kept, which later decides which colour lies on top in a mask.
std::vector<const Json*> batch_filtered_shapes(const AnnotationState& state, bool visible_only,
                                               const std::optional<std::set<std::string>>& groups,
                                               const std::optional<std::set<long long>>& class_ids) {
    std::vector<const Json*> result;
    result.reserve(state.shapes.size());
    for (std::size_t i = 0; i < state.shapes.size(); ++i) {
        // A shape beyond the end of the visibility list counts as visible: with 3 shapes and 2
        // flags the third is shown.
        const bool visible = i >= state.visibility.size() || state.visibility[i];
        if (batch_shape_passes(state.shapes[i], visible, state.groups, state.label_classes,
                               visible_only, groups, class_ids)) {
            result.push_back(&state.shapes[i]);
        }
    }
    return result;
}

// Builds the document in memory and writes nothing. Shapes with holes are still included, by their
// outer points alone, and the loss is reported when the caller passes a warnings list; a null
// pointer skips the reporting.
Json labelme_document(const std::vector<const Json*>& shapes, const Json& label_classes,
                      const ExportImageInfo& image, std::vector<std::string>* warnings) {
    Json records = Json::array();
    for (const Json* shape : shapes) {
        if (!labelme_shape(*shape)) continue;
        if (has_holes(*shape) && warnings) {
            // The position 0 is never used here, because the name is known to be present.
            const std::string name = shape->contains("name") ? batch_shape_code(*shape, 0) : "shape";
            warnings->push_back(name + ": holes are not representable in LabelMe polygon format");
        }
        Json points = Json::array();
        for (const cv::Point2d& point : shape_points(*shape)) points.push_back(Json::array({point.x, point.y}));
        Json record = Json::object();
        record["label"] = batch_class_name(*shape, label_classes);
        record["points"] = std::move(points);
        record["group_id"] = nullptr;
        record["description"] = shape->contains("name") ? batch_shape_code(*shape, 0) : std::string();
        record["shape_type"] = "polygon";
        record["flags"] = Json::object();
        records.push_back(std::move(record));
    }
    Json document = Json::object();
    document["version"] = "5.0.0";
    document["flags"] = Json::object();
    document["shapes"] = std::move(records);
    document["imagePath"] = image.filename;
    document["imageData"] = nullptr;
    document["imageHeight"] = image.height;
    document["imageWidth"] = image.width;
    return document;
}

// The warnings are returned only after the file has been written; if writing throws, they are lost
// with it.
std::vector<std::string> write_labelme_file(const fs::path& path, const std::vector<const Json*>& shapes,
                                            const Json& label_classes, const ExportImageInfo& image) {
    std::vector<std::string> warnings;
    atomic_write_json(path, labelme_document(shapes, label_classes, image, &warnings), 2);
    return warnings;
}

// Writes one bounding box per accepted shape; the outline itself is not stored. File and class
// names go through the escaping function, while the numbers need none.
std::string voc_xml_text(const std::vector<const Json*>& shapes, const Json& label_classes,
                         const ExportImageInfo& image) {
    std::string xml = "<?xml version='1.0' encoding='utf-8'?>\n<annotation><filename>";
    xml += xml_attribute_text(image.filename);
    xml += fmt::format("</filename><size><width>{}</width><height>{}</height><depth>3</depth></size>",
                       image.width, image.height);
    // Limits a coordinate to the pixels 0 to size - 1. The inner maximum keeps the upper bound
    // from falling below 0 for an empty image, which std::clamp does not allow.
    const auto clamp = [](double value, int size) {
        return static_cast<long long>(std::clamp(value, 0.0, static_cast<double>(std::max(size - 1, 0))));
    };
    for (const Json* shape : shapes) {
        if (!labelme_shape(*shape)) continue;
        const Ring points = shape_points(*shape);
        double min_x = points[0].x, max_x = points[0].x, min_y = points[0].y, max_y = points[0].y;
        for (const cv::Point2d& point : points) {
            min_x = std::min(min_x, point.x);
            max_x = std::max(max_x, point.x);
            min_y = std::min(min_y, point.y);
            max_y = std::max(max_y, point.y);
        }
        xml += "<object><name>" + xml_attribute_text(batch_class_name(*shape, label_classes)) +
               "</name><pose>Unspecified</pose><truncated>0</truncated><difficult>0</difficult>";
        // Rounding the minimum down and the maximum up keeps the shape inside its box: x from 10.2
        // to 20.1 gives 10 and 21. In an image 100 wide, 120.3 becomes 121 and is then limited to
        // 99.
        xml += fmt::format("<bndbox><xmin>{}</xmin><ymin>{}</ymin><xmax>{}</xmax><ymax>{}</ymax></bndbox></object>",
                           clamp(std::floor(min_x), image.width), clamp(std::floor(min_y), image.height),
                           clamp(std::ceil(max_x), image.width), clamp(std::ceil(max_y), image.height));
    }
    return xml + "</annotation>";
}

void write_voc_file(const fs::path& path, const std::vector<const Json*>& shapes, const Json& label_classes,
                    const ExportImageInfo& image) {
    atomic_write_bytes(path, voc_xml_text(shapes, label_classes, image));
}

// Streams one row per pixel through a reused buffer, so the memory needed does not grow with the
// number of pixels. A pixel that belongs to several shapes appears once for each.
void write_pixel_csv(const fs::path& path, const std::vector<PixelCsvShape>& shapes) {
    atomic_write_stream(path, [&](const ByteSink& sink) {
        constexpr std::size_t FLUSH_AT = 1 << 20;
        std::string chunk(CSV_BYTE_ORDER_MARK);
        append_csv_row(chunk, {"x", "y", "code"});
        // The size is checked after each row, so the buffer passes the mark by at most one row.
        // The extra 256 bytes hold an ordinary row without regrowth; a longer code only costs a
        // reallocation.
        chunk.reserve(FLUSH_AT + 256);
        for (const PixelCsvShape& shape : shapes) {
            if (!shape.pixels) continue;
            // The escaped code and the line end are the same for each pixel of a shape, so they
            // are built once. Column 12, row 7 of "Poly1" gives the row 12,7,Poly1.
            std::string code;
            append_csv_field(code, shape.code);
            code += "\r\n";
            for (const PixelCoord& pixel : *shape.pixels) {
                append_int(chunk, pixel.column);
                chunk += ',';
                append_int(chunk, pixel.row);
                chunk += ',';
                chunk += code;
                if (chunk.size() >= FLUSH_AT) {
                    sink(chunk);
                    chunk.clear();
                }
            }
        }
        // Writes what is left below the mark; with no pixels at all this is the byte order mark
        // and the header.
        sink(chunk);
    });
}

// Tests only the number of points, not the type, so unlike batch_masks it also takes open shapes
// that have three points or more.
cv::Mat union_mask(const std::vector<const Json*>& shapes, cv::Size size) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    for (const Json* shape : shapes) {
        if (shape_points(*shape).size() < 3) continue;
        if (const auto patch = non_empty_patch(*shape, size)) {
            // A view into the mask: the OR writes straight into it and keeps what earlier shapes
            // left there.
            cv::Mat roi = mask(patch->bounds);
            cv::bitwise_or(roi, patch->mask, roi);
        }
    }
    return mask;
}

// Where shapes overlap, the later one in the list wins. Pixels that no shape covers fully stay
// black.
cv::Mat color_mask(const std::vector<const Json*>& shapes, cv::Size size) {
    cv::Mat rgb = cv::Mat::zeros(size, CV_8UC3);
    for (const Json* shape : shapes) {
        if (shape_points(*shape).size() < 3) continue;
        if (const auto patch = non_empty_patch(*shape, size)) {
            paint_full_pixels(rgb, *patch, hex_with_alpha(shape_color(*shape), 255));
        }
    }
    return rgb;
}

// Makes both masks in one pass, so each shape is rasterised once. They differ at soft edges: a
// pixel with the value 128 enters the binary mask but gets no colour, as colour needs exactly 255.
ExportMasks batch_masks(const std::vector<const Json*>& shapes, cv::Size size) {
    ExportMasks masks{cv::Mat::zeros(size, CV_8UC1), cv::Mat::zeros(size, CV_8UC3)};
    for (const Json* shape : shapes) {
        if (is_open_export_type(shape_type(*shape))) continue;
        const auto patch = non_empty_patch(*shape, size);
        if (!patch || cv::countNonZero(patch->mask) == 0) continue;
        cv::Mat roi = masks.binary(patch->bounds);
        cv::bitwise_or(roi, patch->mask, roi);
        paint_full_pixels(masks.color, *patch, hex_with_alpha(shape_color(*shape), 255));
    }
    return masks;
}

// Chooses the encoding by the extension in any letter case; without an extension it is PNG, and
// the path stays as given. Images with three channels are expected in RGB order.
void write_export_image(const fs::path& path, const cv::Mat& image) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension.empty()) extension = ".png";
    // RGB PNGs go straight from the rows through the program's own encoder; everything else
    // through the image library's codecs, which read BGR.
    if (extension == ".png" && image.type() == CV_8UC3) {
        write_rgb_png(path, image);
        return;
    }
    cv::Mat ordered = image;
    if (image.channels() == 3) cv::cvtColor(image, ordered, cv::COLOR_RGB2BGR);
    // For PNG the first attempt is skipped, so it is not encoded twice. When the codec for another
    // extension returns nothing, the file receives PNG data under its unchanged name.
    std::optional<std::string> bytes = extension == ".png" ? std::nullopt : codecs_encode(extension.c_str(), ordered);
    if (!bytes) bytes = codecs_encode(".png", ordered);
    if (!bytes) throw ValueError("Could not encode the image.");
    atomic_write_bytes(path, *bytes);
}

// The checkpoint runs before each encoded piece is handed on. It returns nothing, so throwing is
// its way to stop the write.
void write_rgb_png(const fs::path& path, const cv::Mat& rgb, const std::function<void()>& checkpoint) {
    atomic_write_stream(path, [&](const ByteSink& sink) {
        encode_png_rgb_to(rgb, [&](std::string_view bytes) {
            if (checkpoint) checkpoint();
            sink(bytes);
        });
        // A stop after the last piece still keeps the file from going in place.
        if (checkpoint) checkpoint();
    });
}

namespace {

// The run's state while it writes one format after another.
class BatchRun {
public:
    // With an image reference, LabelMe records it whole and VOC only its last part: "images/a.png"
    // and "a.png". Without one, both use the source's file name. The two infos read size_, so that
    // member must stay declared before them.
    BatchRun(const BatchExportSource& source, const fs::path& folder, std::string stem,
             std::vector<const Json*> shapes, const std::optional<std::string>& image_reference)
        : source_(source), folder_(folder), stem_(std::move(stem)), shapes_(std::move(shapes)),
          size_(source.image.cols, source.image.rows),
          labelme_info_{image_reference.value_or(source.image_filename), size_.width, size_.height},
          voc_info_{image_reference ? fs::path(*image_reference).filename().string() : source.image_filename,
                    size_.width, size_.height} {}

    // The paths written and the warnings of one format.
    std::pair<Json, std::vector<std::string>> write(const std::string& key) {
        // A key that matches no branch returns no paths and no warnings; the run filters unknown
        // keys out beforehand.
        Json paths = Json::array();
        std::vector<std::string> warnings;
        const Json& classes = source_.document.label_classes;
        if (key == "coco") {
            const fs::path path = target(".coco.json");
            // The builder takes a list of shapes rather than pointers, so it gets a copy holding
            // just the filtered ones.
            const AnnotationState state = visible_copy();
            auto [dataset, skipped] = build_coco_dataset(state.shapes, classes, size_.width, size_.height,
                                                         source_.image_filename);
            atomic_write_json(path, dataset, 2);
            paths.push_back(path.string());
            if (!skipped.empty()) warnings.push_back(fmt::format("COCO skipped {} invalid shape(s).", skipped.size()));
        } else if (key == "yolo") {
            const fs::path label = folder_ / "yolo" / (stem_ + ".txt");
            const AnnotationState state = visible_copy();
            YoloLabels labels = build_yolo_segmentation(state.shapes, classes, size_.width, size_.height);
            atomic_write_bytes(label, labels.text);
            const fs::path yaml = write_yolo_metadata(label, labels.names);
            paths.push_back(label.string());
            // The metadata writer returns only the path of the YAML file, so classes.txt is listed
            // by its place beside the label file.
            paths.push_back((label.parent_path() / "classes.txt").string());
            paths.push_back(yaml.string());
            // Each kind of loss gives a warning only when its count is a positive integer.
            for (const char* kind : {"holes", "clipped", "skipped"}) {
                const Json& count = member(labels.warnings, kind);
                if (is_integer(count) && count.get<long long>() > 0) {
                    warnings.push_back(fmt::format("YOLO {}: {} shape(s).", kind, count.get<long long>()));
                }
            }
        } else if (key == "labelme") {
            const fs::path path = target(".labelme.json");
            warnings = write_labelme_file(path, shapes_, classes, labelme_info_);
            paths.push_back(path.string());
        } else if (key == "voc") {
            const fs::path path = target(".voc.xml");
            write_voc_file(path, shapes_, classes, voc_info_);
            paths.push_back(path.string());
        } else if (key == "binary_mask" || key == "color_mask") {
            // The first of the two mask formats builds both masks and the second reuses them. If
            // building throws, nothing is kept and the second format tries again.
            if (!masks_) masks_ = batch_masks(shapes_, size_);
            const bool binary = key == "binary_mask";
            const fs::path path = target(binary ? ".mask.png" : ".mask_color.png");
            write_export_image(path, binary ? masks_->binary : masks_->color);
            paths.push_back(path.string());
        } else if (key == "svg") {
            const fs::path path = target(".svg");
            // The SVG export is also handed the image, encoded as PNG; the DXF export below goes
            // without it.
            const ExportArtifact artifact = InterchangeService::export_(
                "svg", visible_copy(), size_.width, size_.height, source_.image_filename,
                encode_png_rgb(source_.image));
            atomic_write_bytes(path, artifact.text());
            paths.push_back(path.string());
        } else if (key == "dxf") {
            const fs::path path = target(".dxf");
            const ExportArtifact artifact = InterchangeService::export_(
                "dxf", visible_copy(), size_.width, size_.height, source_.image_filename);
            artifact.drawing().save(path);
            paths.push_back(path.string());
        } else if (key == "csv") {
            const fs::path path = target(".pixels.csv");
            std::vector<PixelBuffer> pixels;
            std::vector<PixelCsvShape> rows;
            pixels.reserve(shapes_.size());
            for (std::size_t i = 0; i < shapes_.size(); ++i) {
                const Json& shape = *shapes_[i];
                if (is_open_export_type(shape_type(shape))) continue;
                pixels.push_back(polygon_pixels(shape, size_));
                // Both lists grow together after the type test, so their indices match. The
                // position still counts skipped shapes: after one angle, an unnamed second shape
                // is called "Poly2".
                rows.push_back({batch_shape_code(shape, i + 1), nullptr});
            }
            // The pointers are set once the pixel list is complete, when no further growth can
            // move its elements.
            for (std::size_t i = 0; i < rows.size(); ++i) rows[i].pixels = &pixels[i];
            write_pixel_csv(path, rows);
            paths.push_back(path.string());
        }
        return {std::move(paths), std::move(warnings)};
    }

private:
    fs::path target(const char* suffix) const { return folder_ / (stem_ + suffix); }

    // The document with the filtered shapes, all marked visible; the groups keep their own
    // visibility, so the SVG still leaves out the shapes of hidden groups.
    AnnotationState visible_copy() const {
        // The shape pointers lead into the source document, not into this copy, so clearing the
        // copy's list leaves them valid.
        AnnotationState state = source_.document;
        state.shapes.clear();
        for (const Json* shape : shapes_) state.shapes.push_back(*shape);
        state.visibility.assign(state.shapes.size(), true);
        return state;
    }

    // Kept by reference, and the shape pointers lead into the same object, so the source must
    // outlive the run.
    const BatchExportSource& source_;
    fs::path folder_;
    std::string stem_;
    // Already filtered and in document order; each format starts from this same list.
    std::vector<const Json*> shapes_;
    cv::Size size_;
    ExportImageInfo labelme_info_;
    ExportImageInfo voc_info_;
    std::optional<ExportMasks> masks_;
};

// Checks the request, prepares the folder and manifest, writes the formats one by one and finishes
// with the manifest file. The hooks may be empty; the two small wrappers below test for that on
// each call.
Json run_batch(const BatchExportSource& source, const BatchExportRequest& request, const BatchExportHooks& hooks,
               const std::optional<std::string>& image_reference) {
    const auto checkpoint = [&] {
        if (hooks.checkpoint) hooks.checkpoint();
    };
    const auto report = [&](long long done, long long total, const std::string& text) {
        if (hooks.progress) hooks.progress(done, total, text);
    };
    checkpoint();
    // The image and the formats are checked before the folder is created, so a refused request
    // leaves nothing on disk.
    if (source.image.empty()) throw ValueError("Load an image before running Batch Export.");
    const std::vector<std::string> formats = known_batch_formats(request.formats);
    if (formats.empty()) throw ValueError("Select at least one export format.");
    const fs::path folder = fs::absolute(request.folder);
    std::error_code ec;
    // A folder that already exists is no error here. A real failure is rethrown as an OsError
    // naming the folder.
    fs::create_directories(folder, ec);
    if (ec) throw OsError(folder.string(), ec.message());
    // A requested stem is cleaned in the same way as one taken from the image name, where only the
    // last extension goes: "scan.tar.png" gives "scan.tar".
    const std::string stem = batch_safe_stem(
        request.stem ? Json(*request.stem) : Json(fs::path(source.image_filename).stem().string()));
    std::vector<const Json*> shapes =
        batch_filtered_shapes(source.document, request.visible_only, request.groups, request.class_ids);

    Json manifest = Json::object();
    manifest["created_at"] = iso_local_seconds();
    manifest["image"] = source.image_filename;
    // The count must be read before the list is moved into the run below.
    manifest["annotation_count"] = shapes.size();
    manifest["visible_only"] = request.visible_only;
    manifest["groups"] = sorted_or_all(request.groups);
    manifest["class_ids"] = sorted_or_all(request.class_ids);
    manifest["outputs"] = Json::object();
    manifest["errors"] = Json::object();
    manifest["warnings"] = Json::array();

    BatchRun run(source, folder, stem, std::move(shapes), image_reference);
    const auto total = static_cast<long long>(formats.size());
    report(0, total, "Preparing Batch Export...");
    for (long long p = 1; p <= total; ++p) {
        // Stands outside the try block, so a stop ends the whole run instead of being noted as one
        // format's error. Files already written stay, but no manifest is written.
        checkpoint();
        const std::string& key = formats[static_cast<std::size_t>(p - 1)];
        std::string upper = key;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        report(p - 1, total, fmt::format("Exporting {} ({}/{})...", upper, p, total));
        try {
            {
                // The lock covers only the hook call, not the export. A fault thrown by the hook
                // is handled like a failure of the format itself.
                std::lock_guard lock(fault_lock());
                if (batch_fault_hook()) batch_fault_hook()(key);
            }
            auto [paths, warnings] = run.write(key);
            // Reached only when the whole format succeeded, so files that a failing format wrote
            // before it threw are not listed.
            manifest["outputs"][key] = std::move(paths);
            for (std::string& warning : warnings) manifest["warnings"].push_back(std::move(warning));
        } catch (const std::exception& error) {
            // Only exceptions derived from std::exception are noted; others leave the run.
            manifest["errors"][key] = error.what();
        }
        // Failed formats count as completed too, so the progress always reaches the total.
        report(p, total, fmt::format("Completed {} of {} formats.", p, total));
    }
    // The last chance to stop before the manifest is written.
    checkpoint();
    const fs::path path = folder / (stem + ".export_manifest.json");
    // The path is added before writing, so the file on disk and the returned value both contain
    // it.
    manifest["manifest"] = path.string();
    atomic_write_json(path, manifest, 2);
    return manifest;
}

}  // namespace

// Passes no image reference, so LabelMe and VOC name the image by the source's own file name.
Json run_batch_export(const BatchExportSource& source, const BatchExportRequest& request,
                      const BatchExportHooks& hooks) {
    return run_batch(source, request, hooks, std::nullopt);
}

// Runs without hooks, so it reports no progress and cannot be stopped through a checkpoint; the
// reference goes into the LabelMe and VOC files only.
Json run_item_batch_export(const BatchExportSource& source, const BatchExportRequest& request,
                           const std::string& image_reference) {
    return run_batch(source, request, {}, image_reference);
}

}  // namespace quorrin
