/*
 * Converts the shapes of one image into a COCO dataset and reads COCO image records and run-length
 * masks back. Export settles the class-to-category mapping first, builds each shape's annotation
 * from its rasterised mask in parallel against that fixed mapping, then numbers the kept
 * annotations in document order. Import helpers pick the image record that fits the current image
 * and decode segmentations into a cropped mask patch plus the full size. Encoder and decoder share
 * one convention: runs go down the columns, left to right, and alternate starting with zeros, so a
 * mask that opens with a set pixel has a leading 0 count.
 */
#include "annotation_core/formats/coco_format.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {
namespace {

constexpr std::string_view UNCLASSIFIED = "Unclassified";
// Counts beyond this cannot be told apart from their neighbours as reals, and no mask the
// program can hold is that large.
constexpr long long MAX_RUN = 1LL << 53;

// Accumulates alternating runs, the first of zeros.
class RunCounter {
public:
    // The capacity is only a starting guess; the vector grows past it when a mask has more runs.
    explicit RunCounter(std::size_t reserve) { counts_.reserve(reserve); }
    void add(bool set, long long length) {
        // Ignoring empty lengths lets neighbouring stretches of one value merge: zeros below a
        // shape in one column and above it in the next become a single count, as the format needs
        // strict alternation.
        if (length <= 0) return;
        if (set != current_) {
            // A first add(true, 3) stores the initial 0 here, so the list becomes [0, 3] and still
            // begins with zeros.
            counts_.push_back(run_);
            current_ = set;
            run_ = 0;
        }
        run_ += length;
    }
    // Closes the run still open, so call it once, after the last add.
    Json finish() {
        counts_.push_back(run_);
        Json list = Json::array();
        list.get_ref<Json::array_t&>().reserve(counts_.size());
        for (long long count : counts_) list.push_back(count);
        return list;
    }

private:
    std::vector<long long> counts_;
    bool current_ = false;
    long long run_ = 0;
};

// The size goes out as [height, width], the reverse of cv::Size's order.
Json rle_record(long long height, long long width, Json counts) {
    Json record = reserved_object(2);
    record["size"] = Json::array({height, width});
    record["counts"] = std::move(counts);
    return record;
}

// The fallback uses the zero-based index, while category ids start at 1: an unnamed first class is
// "Class_0" with category id 1.
std::string class_name(const Json& label_class, std::size_t index) {
    std::string name = read_text(member(label_class, "name")).value_or("");
    return name.empty() ? "Class_" + std::to_string(index) : name;
}

// The mapped class of a class_id value: an integer index of an existing class.
std::optional<std::size_t> class_index(const Json& class_id, std::size_t class_count) {
    if (!is_integer(class_id)) return std::nullopt;
    const long long value = class_id.get<long long>();
    if (value < 0 || static_cast<unsigned long long>(value) >= class_count) return std::nullopt;
    return static_cast<std::size_t>(value);
}

// A missing class_id reads as null, which, like -1, is no class index.
const Json& class_id_of(const Json& shape) { return member(shape, "class_id"); }

// A flat polygon here carries only the outer ring, so a non-empty list under one of these keys
// makes shape_annotation write the mask as runs instead, which keeps the cut-outs.
bool has_cut_outs(const Json& shape) {
    for (std::string_view key : {"holes", "analytic_holes", "analytic_subtractions"}) {
        const Json& value = member(shape, key);
        if (value.is_array() && !value.empty()) return true;
    }
    return false;
}

Json category(long long id, std::string name, std::string color) {
    Json record = reserved_object(4);
    record["id"] = id;
    record["name"] = std::move(name);
    record["supercategory"] = "object";
    record["color"] = std::move(color);
    return record;
}

// Gives a list holding one ring, [[x1, y1, x2, y2, ...]]; the outer array is part of the
// segmentation layout and must stay even though there is a single ring.
Json flat_outline(const Ring& points) {
    Json flat = Json::array();
    flat.get_ref<Json::array_t&>().reserve(points.size() * 2);
    for (const cv::Point2d& point : points) {
        flat.push_back(point.x);
        flat.push_back(point.y);
    }
    return Json::array({std::move(flat)});
}

// A name key wins even when its value is empty; only a shape without the key is reported by its
// 1-based position.
std::string skipped_name(const Json& shape, std::size_t index) {
    if (shape.is_object() && shape.contains("name")) return str_of(shape.at("name"));
    return "Shape " + std::to_string(index + 1);
}

// A whole number in a run list or a size: nothing when it is not one.
enum class RunValue { ok, not_integer, too_large };
// `out` counts only when the result is ok. Negative numbers are reported as ok on purpose of the
// caller's range test, which rejects them with the same message as runs that are too long.
RunValue run_value(const Json& value, long long& out) {
    if (value.is_boolean()) return RunValue::not_integer;
    // Must come before the is_number_integer test, which in this JSON library is also true for
    // unsigned values; reading a huge one as signed would wrap.
    if (value.is_number_unsigned()) {
        const auto unsigned_value = value.get<unsigned long long>();
        if (unsigned_value > static_cast<unsigned long long>(MAX_RUN)) return RunValue::too_large;
        out = static_cast<long long>(unsigned_value);
        return RunValue::ok;
    }
    // No cap is needed for signed values: the decoder adds runs in 128 bits and compares them with
    // the mask's pixel count.
    if (value.is_number_integer()) {
        out = value.get<long long>();
        return RunValue::ok;
    }
    if (value.is_number_float()) {
        const double real = value.get<double>();
        // Whole reals pass, so 12.0 reads as 12, while 12.5, infinities and NaN are not integers.
        if (!std::isfinite(real) || std::trunc(real) != real) return RunValue::not_integer;
        // Reals outside this range are not cast, since a value beyond 64 bits has no defined
        // conversion. A large negative one collapses to -1, enough for the caller to reject it.
        if (std::fabs(real) > static_cast<double>(MAX_RUN)) {
            if (real < 0) {
                out = -1;
                return RunValue::ok;
            }
            return RunValue::too_large;
        }
        out = static_cast<long long>(real);
        return RunValue::ok;
    }
    if (value.is_string()) {
        const std::optional<long long> parsed = parse_int_text(value.get_ref<const std::string&>());
        if (!parsed) {
            // Whole-number text beyond 64 bits still converts: it only overruns the mask.
            const std::string text = strip(value.get_ref<const std::string&>());
            // The boolean added to begin() skips one leading sign.
            const bool digits = !text.empty() &&
                std::all_of(text.begin() + (text[0] == '+' || text[0] == '-'), text.end(),
                            [](char c) { return (c >= '0' && c <= '9') || c == '_'; });
            // The length test turns away a lone "+" or "-", for which the digit scan has nothing
            // to check and so succeeds.
            if (digits && text.size() > 1) {
                out = text[0] == '-' ? -1 : MAX_RUN + 1;
                return out < 0 ? RunValue::ok : RunValue::too_large;
            }
            return RunValue::not_integer;
        }
        out = *parsed;
        return RunValue::ok;
    }
    return RunValue::not_integer;
}

// Python's numeric value of a number or boolean.
std::optional<long double> numeric_value(const Json& value) {
    // Booleans count as 1 and 0, so true compares equal to 1 and to 1.0 in
    // interchange_values_equal.
    if (value.is_boolean()) return value.get<bool>() ? 1.0L : 0.0L;
    if (value.is_number_unsigned()) return static_cast<long double>(value.get<unsigned long long>());
    if (value.is_number_integer()) return static_cast<long double>(value.get<long long>());
    if (value.is_number_float()) return static_cast<long double>(value.get<double>());
    return std::nullopt;
}

// The bounding rectangle of a mask's non-zero pixels (the mask has at least one). Rows are
// tested from the ends inwards, and each row only outside the columns already known to hold
// a pixel, so a filled shape costs little more than its outline.
cv::Rect set_pixel_bounds(const cv::Mat& mask) {
    auto row_has_pixel = [&](int row) {
        const uchar* cells = mask.ptr<uchar>(row);
        return std::any_of(cells, cells + mask.cols, [](uchar cell) { return cell != 0; });
    };
    // Neither this scan nor the one from the bottom tests for running off the mask; they stop only
    // at a set pixel. Callers must rule out a blank mask first, as shape_annotation does with its
    // area test.
    int top = 0;
    while (!row_has_pixel(top)) ++top;
    int bottom = mask.rows - 1;
    while (!row_has_pixel(bottom)) --bottom;
    // Starting from an empty span (left past the last column, right before the first) makes the
    // top row get searched in full; later rows can only widen the span.
    int left = mask.cols;
    int right = -1;
    for (int row = top; row <= bottom; ++row) {
        const uchar* cells = mask.ptr<uchar>(row);
        for (int column = 0; column < left; ++column) {
            if (cells[column]) {
                left = column;
                break;
            }
        }
        for (int column = mask.cols - 1; column > right; --column) {
            if (cells[column]) {
                right = column;
                break;
            }
        }
    }
    // Both ends are inclusive, hence the + 1: set columns 3 to 7 give a width of 5.
    return cv::Rect(left, top, right - left + 1, bottom - top + 1);
}

// The annotation of one shape with a placeholder id, or nothing when the shape is skipped.
std::optional<Json> shape_annotation(const Json& shape, std::size_t index,
                                     const CocoClassMapping& mapping, cv::Size size) {
    const Ring points = shape_points(shape);
    // The outline needs three points to enclose anything. A shape dropped here or for lack of
    // pixels ends up in the skipped list of build_coco_dataset.
    if (is_open_interchange_type(shape_type(shape)) || points.size() < 3) return std::nullopt;
    const std::optional<std::size_t> class_number =
        class_index(class_id_of(shape), mapping.class_to_category.size());
    // The 0 is not reached when the mapping was built from the same shapes: coco_class_mapping
    // creates the unclassified category as soon as one closed shape lacks a valid class.
    const long long category_id = class_number ? mapping.class_to_category[*class_number]
                                               : mapping.unclassified_id.value_or(0);
    const MaskPatch patch = *polygon_mask_patch(shape, size);
    // The area is a count of mask pixels, not the geometric area of the outline.
    const int area = patch.mask.empty() ? 0 : cv::countNonZero(patch.mask);
    // Has to precede set_pixel_bounds, which requires a set pixel.
    if (area == 0) return std::nullopt;
    const cv::Rect box = set_pixel_bounds(patch.mask);
    std::string name = shape_name(shape);
    if (name.empty()) name = "Polygon_" + std::to_string(index + 1);

    Json annotation = reserved_object(9);
    // Overwritten by build_coco_dataset: the final number depends on how many earlier shapes were
    // kept, which is unknown while shapes are processed in parallel.
    annotation["id"] = 0;
    // Refers to the single image record, which build_coco_dataset writes with id 1.
    annotation["image_id"] = 1;
    annotation["category_id"] = category_id;
    // The polygon form takes the shape's points as they are, without clipping to the image,
    // whereas area and bbox are measured on the mask.
    annotation["segmentation"] =
        has_cut_outs(shape) ? encode_uncompressed_coco_rle(patch, size) : flat_outline(points);
    annotation["area"] = area;
    // The box is relative to the patch, so the patch origin is added: a patch at (10, 20) with its
    // first set column 2 and row 3 gives x 12, y 23.
    annotation["bbox"] = Json::array({box.x + patch.bounds.x, box.y + patch.bounds.y, box.width,
                                      box.height});
    // Stays 0 for run-length segmentations too; here they mean a shape with cut-outs, not a crowd
    // region.
    annotation["iscrowd"] = 0;
    annotation["name"] = std::move(name);
    annotation["group"] = shape_group(shape);
    return annotation;
}

}  // namespace

// Both the category fallback and the annotation filter rely on this test. If they disagreed, a
// dataset could list an unclassified category for shapes it leaves out, or lack one it needs.
bool is_open_interchange_type(std::string_view shape_type) {
    return type_in(OPEN_SHAPE_TYPES, shape_type) || type_in(MEASUREMENT_SHAPE_TYPES, shape_type);
}

// Treats the whole mask as a patch that starts at the image origin.
Json encode_uncompressed_coco_rle(const cv::Mat& mask) {
    return encode_uncompressed_coco_rle(MaskPatch{mask, cv::Rect(0, 0, mask.cols, mask.rows)},
                                        mask.size());
}

// Example: an image 4 high and 3 wide with a fully set patch 1 wide and 2 high at x 1, y 1. The
// left column gives 4 zeros plus 1 above the patch, then 2 set, then 1 below plus 4 for the right
// column: [5, 2, 5], which sums to 12. Each path must add up to height times width, or the decoder
// refuses the result.
Json encode_uncompressed_coco_rle(const MaskPatch& patch, cv::Size image_size) {
    const long long height = image_size.height;
    const long long width = image_size.width;
    // A patch may overhang the image; only the part inside is encoded.
    const cv::Rect bounds = patch.bounds & cv::Rect(0, 0, image_size.width, image_size.height);
    RunCounter runs(static_cast<std::size_t>(bounds.width) * 4 + 2);
    if (bounds.empty() || patch.mask.empty()) {
        // Nothing visible gives one run of zeros over the whole image, for example [20] for 4 by
        // 5. The 64-bit sides keep the product from overflowing int.
        runs.add(false, height * width);
        return rle_record(height, width, runs.finish());
    }
    // The cells are read as single bytes below, so another element type would give wrong runs.
    CV_Assert(patch.mask.type() == CV_8UC1);
    // Columns left of the patch, then each patch column with the zeros above and below it.
    runs.add(false, static_cast<long long>(bounds.x) * height);
    // Turns clipped coordinates back into patch coordinates: a patch starting at y -2 is clipped
    // to 0, so reading begins at its row 2.
    const int row_offset = bounds.y - patch.bounds.y;
    const int column_offset = bounds.x - patch.bounds.x;
    // Bytes from one row to the next; adding it moves a cell pointer straight down its column,
    // also when rows are padded or the mask is a view.
    const std::size_t step = patch.mask.step[0];
    for (int column = 0; column < bounds.width; ++column) {
        runs.add(false, bounds.y);
        const uchar* cell = patch.mask.ptr<uchar>(row_offset) + column + column_offset;
        int row = 0;
        while (row < bounds.height) {
            const bool set = *cell != 0;
            int length = 0;
            // The row test comes first so that the cell below the last row is not read. Any
            // non-zero value counts as set.
            while (row < bounds.height && (*cell != 0) == set) {
                ++length;
                ++row;
                cell += step;
            }
            runs.add(set, length);
        }
        runs.add(false, height - bounds.y - bounds.height);
    }
    runs.add(false, (width - bounds.x - bounds.width) * height);
    return rle_record(height, width, runs.finish());
}

CocoClassMapping coco_class_mapping(const std::vector<Json>& shapes, const Json& label_classes) {
    CocoClassMapping mapping;
    // A value that is not an array counts as no classes, which sends each closed shape to the
    // fallback category.
    const std::size_t class_count = label_classes.is_array() ? label_classes.size() : 0;
    for (std::size_t k = 0; k < class_count; ++k) {
        const Json& label_class = label_classes[k];
        const std::optional<std::string> color = read_text(member(label_class, "color"));
        // Category ids are the class index plus 1. A class without a readable colour takes one
        // from the default list, which repeats after ten entries: index 12 gets entry 2.
        mapping.categories.push_back(
            category(static_cast<long long>(k + 1), class_name(label_class, k),
                     color ? *color : std::string(DEFAULT_CLASS_COLORS[k % 10])));
        mapping.class_to_category.push_back(static_cast<long long>(k + 1));
    }
    // Open curves and measurements do not count, since they get no annotation; without this
    // exception they would add a category that nothing uses.
    const bool needs_fallback = std::any_of(shapes.begin(), shapes.end(), [&](const Json& shape) {
        return !is_open_interchange_type(shape_type(shape)) &&
               !class_index(class_id_of(shape), class_count);
    });
    if (needs_fallback) {
        // Follows the last class id: three classes take 1 to 3 and the fallback 4.
        const long long id = static_cast<long long>(mapping.categories.size()) + 1;
        mapping.categories.push_back(category(id, std::string(UNCLASSIFIED), "#808080"));
        mapping.unclassified_id = id;
    }
    return mapping;
}

std::pair<Json, std::vector<std::string>> build_coco_dataset(const std::vector<Json>& shapes,
                                                             const Json& label_classes,
                                                             int image_width, int image_height,
                                                             const std::string& image_filename) {
    // Must be complete before the parallel loop, which only reads it.
    CocoClassMapping mapping = coco_class_mapping(shapes, label_classes);
    const cv::Size size(image_width, image_height);
    // Each shape's annotation (without its id) is made on its own, on every core; the ids
    // and the skipped list follow in document order afterwards.
    std::vector<std::optional<Json>> made(shapes.size());
    // Each index writes its own element of `made`, whose size is fixed beforehand, so the workers
    // need no lock.
    parallel_for(shapes.size(), 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            made[i] = shape_annotation(shapes[i], i, mapping, size);
        }
    });
    Json annotations = Json::array();
    annotations.get_ref<Json::array_t&>().reserve(shapes.size());
    std::vector<std::string> skipped;
    // Runs in order on one thread, so ids have no gaps: if the second of three shapes is skipped,
    // the first and third get ids 1 and 2.
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (!made[i]) {
            skipped.push_back(skipped_name(shapes[i], i));
            continue;
        }
        (*made[i])["id"] = static_cast<long long>(annotations.size() + 1);
        annotations.push_back(std::move(*made[i]));
    }

    Json dataset = reserved_object(4);
    dataset["info"] = {{"description", "Exported by Quorrin Studio"}, {"version", "1.0"}};
    Json image = reserved_object(4);
    image["id"] = 1;
    image["file_name"] = image_filename;
    image["width"] = image_width;
    image["height"] = image_height;
    dataset["images"] = Json::array({std::move(image)});
    dataset["annotations"] = std::move(annotations);
    // Moves the list out of the mapping, so this must stay after the last use of its categories.
    dataset["categories"] = std::move(mapping.categories);
    return {std::move(dataset), std::move(skipped)};
}

// Cuts at either kind of slash, whatever the platform, because the path may have been written on
// another system: "set\a.png" and "set/a.png" both give "a.png".
std::string coco_base_name(std::string_view file_name) {
    const std::size_t cut = file_name.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? file_name : file_name.substr(cut + 1));
}

// Tries three matches in turn: file name, then image size when no name fits, then the only record
// there is. The result is a copy, independent of `root`.
Json select_coco_image(const Json& root, const std::string& image_filename,
                       std::optional<long long> width, std::optional<long long> height,
                       const std::optional<std::string>& alternate_filename) {
    if (!root.is_object()) throw ValueError("The COCO root must be a JSON object.");
    const Json& images = member(root, "images");
    if (!images.is_array() || images.empty()) {
        throw ValueError("The COCO file contains no image records.");
    }
    // All records are checked up front, so a malformed one is an error even when another would
    // have matched.
    for (const Json& record : images) {
        if (!record.is_object()) throw ValueError("Every COCO image record must be a JSON object.");
    }
    // Folders and letter case are dropped on both sides, so "Set/IMG.PNG" matches "img.png".
    std::vector<std::string> wanted = {casefold(coco_base_name(image_filename))};
    if (alternate_filename && !alternate_filename->empty()) {
        wanted.push_back(casefold(coco_base_name(*alternate_filename)));
    }
    std::vector<const Json*> candidates;
    for (const Json& record : images) {
        const std::string name = casefold(coco_base_name(str_of(member(record, "file_name"))));
        if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) {
            candidates.push_back(&record);
        }
    }
    // Size is consulted only when no name matched; it does not break a tie between records with
    // the same name.
    if (candidates.empty() && width && height) {
        for (const Json& record : images) {
            const std::optional<long long> record_width = try_to_int(member(record, "width"));
            const std::optional<long long> record_height = try_to_int(member(record, "height"));
            // A record whose size could not be read holds no value and cannot equal the given one.
            if (record_width == width && record_height == height) candidates.push_back(&record);
        }
    }
    if (candidates.size() == 1) return *candidates.front();
    // A lone record is accepted even if its name and size both differ. Several records with no
    // single match fall through to the error.
    if (images.size() == 1) return images.front();
    throw ValueError("Could not uniquely match the current image to a COCO image record.");
}

// Each character minus 48 carries five value bits, lowest group first; bit 32 says another
// character follows, and bit 16 of the last one is the sign. "T1" gives codes 36 and 1: 4 from the
// first, 1 shifted by 5 from the second, together 36.
std::vector<long long> decode_compressed_coco_counts(std::string_view encoded) {
    std::vector<long long> counts;
    std::size_t position = 0;
    while (position < encoded.size()) {
        // 128 bits hold every count of up to 25 characters; higher set bits only mean the count
        // is out of range.
        __int128 value = 0;
        int characters = 0;
        bool overflow = false;
        bool more = true;
        long long code = 0;
        while (more) {
            // Reached when the text ends on a character that announced another one.
            if (position >= encoded.size()) throw ValueError("Truncated compressed COCO RLE.");
            const auto byte = static_cast<unsigned char>(encoded[position++]);
            if (byte >= 0x80) throw ValueError("Compressed COCO RLE counts must be ASCII text.");
            code = static_cast<long long>(byte) - 48;
            const int shift = 5 * characters;
            if (shift < 120) {
                value |= static_cast<__int128>(code & 31) << shift;
            } else if ((code & 31) != 0) {
                overflow = true;
            }
            more = (code & 32) != 0;
            ++characters;
        }
        // Fills the bits above the last group with ones to make the value negative: "O" is code
        // 31, and 31 combined with -32 gives -1.
        if (code & 16) {
            const int shift = std::min(5 * characters, 120);
            value |= -(static_cast<__int128>(1) << shift);
        }
        // From the fourth count on, the text holds the difference from the count two places
        // earlier, the previous run of the same value. After 5, 2, 5 a stored 1 means 2 + 1 = 3.
        if (counts.size() > 2) value += counts[counts.size() - 2];
        // Tested after the difference is resolved, because a negative difference is normal and
        // only a negative run is an error.
        if (value < 0) throw ValueError("Invalid negative COCO RLE run.");
        if (overflow || value > MAX_RUN) throw ValueError("COCO RLE run lengths exceed the mask size.");
        counts.push_back(static_cast<long long>(value));
    }
    return counts;
}

// Yields the mask cropped around its set pixels, with the crop's position and the full size, so a
// small shape in a large image stays cheap. Any malformed input throws ValueError before pixels
// are allocated.
CocoRleMask decode_coco_rle_patch(const Json& segmentation) {
    if (!segmentation.is_object()) throw ValueError("COCO RLE segmentation must be a JSON object.");
    const Json& size = member(segmentation, "size");
    if (!size.is_array() || size.size() != 2) {
        throw ValueError("COCO RLE is missing a valid [height, width] size.");
    }
    const std::optional<long long> height = try_to_int(size[0]);
    const std::optional<long long> width = try_to_int(size[1]);
    if (!height || !width || *height <= 0 || *width <= 0) {
        throw ValueError("COCO RLE size values must be positive integers.");
    }
    // Both sides can be large 64-bit values, so their product is taken in 128 bits.
    const __int128 total = static_cast<__int128>(*height) * *width;

    const Json& counts_value = member(segmentation, "counts");
    std::vector<long long> runs;
    if (counts_value.is_string()) {
        runs = decode_compressed_coco_counts(counts_value.get_ref<const std::string&>());
    } else if (counts_value.is_binary() && !big_integer_literal(counts_value)) {
        // Binary counts hold the same encoded characters as a string. A value recognised by
        // big_integer_literal is kept out of this branch and ends in the error for unsupported
        // counts.
        const auto& bytes = counts_value.get_binary();
        runs = decode_compressed_coco_counts(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } else if (counts_value.is_array()) {
        runs.reserve(counts_value.size());
        for (const Json& run : counts_value) {
            long long length = 0;
            switch (run_value(run, length)) {
                case RunValue::not_integer: throw ValueError("COCO RLE run lengths must be integers.");
                case RunValue::too_large: throw ValueError("COCO RLE run lengths exceed the mask size.");
                case RunValue::ok: break;
            }
            runs.push_back(length);
        }
    } else {
        throw ValueError("COCO RLE counts must be a list or compressed string.");
    }
    // Every run is checked before anything the size of the mask is allocated.
    __int128 filled = 0;
    for (long long run : runs) {
        // `filled` is at most `total` before each step, so the 128-bit sum cannot overflow.
        if (run < 0 || filled + run > total) {
            throw ValueError("COCO RLE run lengths exceed the mask size.");
        }
        filled += run;
    }
    // The runs must cover the mask exactly; an empty list therefore fails here.
    if (filled < total) throw ValueError("COCO RLE run lengths do not fill the mask size.");
    // Guards the narrowing to int just below and the positions used as matrix indices.
    if (*height > std::numeric_limits<int>::max() || *width > std::numeric_limits<int>::max() ||
        total > std::numeric_limits<int>::max()) {
        throw ValueError("COCO RLE masks larger than 2,147,483,647 pixels are not supported.");
    }

    const int rows = static_cast<int>(*height);
    const int columns = static_cast<int>(*width);
    // The rectangle of the set runs (column-major positions), grown by a pixel of background
    // on every side that has room, so that outlines traced in it are those of the whole mask.
    long long first_column = columns, last_column = -1, first_row = rows, last_row = -1;
    long long position = 0;
    bool set = false;
    for (long long run : runs) {
        if (set && run > 0) {
            const long long begin = position, end = position + run - 1;
            // A position divided by the row count gives the column, and the remainder the row:
            // with 4 rows, a run of 2 from position 5 lies in column 1, rows 1 and 2.
            first_column = std::min(first_column, begin / rows);
            last_column = std::max(last_column, end / rows);
            if (begin / rows == end / rows) {
                first_row = std::min(first_row, begin % rows);
                last_row = std::max(last_row, end % rows);
            } else {
                // A run that crosses into another column touches the bottom of one and the top of
                // the next, so it spans the full height.
                first_row = 0;
                last_row = rows - 1;
            }
        }
        position += run;
        set = !set;
    }
    // No set run of positive length was met: the patch is empty and only the full size is
    // reported.
    if (last_column < 0) return {cv::Mat(), cv::Rect(), cv::Size(columns, rows)};
    // The second corner of a cv::Rect is exclusive, so + 2 means the last set pixel, one pixel of
    // margin and one for the open end. The intersection removes margins that fall outside the
    // image.
    const cv::Rect bounds = cv::Rect(cv::Point(static_cast<int>(first_column) - 1, static_cast<int>(first_row) - 1),
                                     cv::Point(static_cast<int>(last_column) + 2, static_cast<int>(last_row) + 2)) &
                            cv::Rect(0, 0, columns, rows);
    // Filled column by column, as the runs read: the transpose of the patch.
    cv::Mat transposed = cv::Mat::zeros(bounds.width, bounds.height, CV_8UC1);
    // The runs are walked a second time from the start, now that the rectangle is known.
    position = 0;
    set = false;
    for (long long run : runs) {
        if (set) {
            for (long long at = position; at < position + run;) {
                const long long column = at / rows, row = at % rows;
                // Stops at the end of the run or of the current column, whichever comes first, so
                // a long run is written one column at a time.
                const long long take = std::min(position + run - at, rows - row);
                uchar* line = transposed.ptr<uchar>(static_cast<int>(column - bounds.x));
                // A column of the image is a row of the transposed patch, so each piece is a
                // contiguous fill.
                std::fill(line + (row - bounds.y), line + (row - bounds.y + take), uchar{255});
                at += take;
            }
        }
        position += run;
        set = !set;
    }
    CocoRleMask decoded{cv::Mat(), bounds, cv::Size(columns, rows)};
    cv::transpose(transposed, decoded.patch.mask);
    return decoded;
}

cv::Mat decode_coco_rle(const Json& segmentation) {
    const CocoRleMask decoded = decode_coco_rle_patch(segmentation);
    cv::Mat mask = cv::Mat::zeros(decoded.size, CV_8UC1);
    // A mask without set pixels has an empty patch, and the blank full-size mask is returned as it
    // is.
    if (!decoded.patch.bounds.empty()) decoded.patch.mask.copyTo(mask(decoded.patch.bounds));
    return mask;
}

// Numbers are compared by value before types are looked at, at any depth: 1, 1.0 and true are
// equal, while NaN equals nothing, itself included. A number against a non-number is unequal.
bool interchange_values_equal(const Json& a, const Json& b) {
    const std::optional<long double> left = numeric_value(a);
    const std::optional<long double> right = numeric_value(b);
    if (left || right) return left && right && *left == *right;
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!interchange_values_equal(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        // With equal sizes and unique keys, finding each key of `a` in `b` proves the key sets are
        // the same; key order does not matter.
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a.items()) {
            if (!b.contains(key) || !interchange_values_equal(value, b.at(key))) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace quorrin
