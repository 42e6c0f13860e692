#include "annotation_core/geometry/fill_composite.h"
#include "annotation_core/geometry/fill_recomposition.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/large_buffers.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/palette.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {
namespace {

constexpr int FILL_ALPHA = 100;
// Rows composited together: a thread's work buffers stay a few megabytes on wide images.
constexpr int ROWS_PER_BAND = 32;
constexpr std::size_t FILL_ROWS_PER_CHUNK = 128;
// Even a few shapes are rasterised on several threads: one large mask is worth a thread.
constexpr std::size_t FILL_SHAPES_PER_CHUNK = 1;
// Finding which shapes reach into an area is a remembered rectangle per shape, mostly.
constexpr std::size_t FILL_BOUNDS_PER_CHUNK = 512;
// Rows composited before the masks of the shapes that end in them are dropped.
constexpr int FILL_STRIP_ROWS = 2048;

// A view of the top-left `size` of `buffer`, which grows when it is too small. Every OpenCV
// call below writes into such views without allocating, so compositing a band allocates
// nothing once a thread's buffers have grown: fresh pages cost more than the blending.
cv::Mat scratch(cv::Mat& buffer, cv::Size size, int type) {
    if (buffer.type() != type || buffer.cols < size.width || buffer.rows < size.height) {
        buffer.create(std::max(buffer.rows, size.height), std::max(buffer.cols, size.width), type);
    }
    return buffer(cv::Rect(cv::Point(0, 0), size));
}

// One thread's work buffers.
struct BandBuffers {
    struct Blend {
        cv::Mat spread, keep, sum, part;
    };
    Blend rgb, rgba;
    cv::Mat overlay, occupancy, visible, partial, color, alpha;
};

// Work buffers handed from one strip's threads to the next's: fresh pages for every strip
// would cost more than the compositing.
class BufferPool {
public:
    std::unique_ptr<BandBuffers> take() {
        const std::lock_guard<std::mutex> guard(lock_);
        if (idle_.empty()) return std::make_unique<BandBuffers>();
        std::unique_ptr<BandBuffers> buffers = std::move(idle_.back());
        idle_.pop_back();
        return buffers;
    }
    void give_back(std::unique_ptr<BandBuffers> buffers) {
        const std::lock_guard<std::mutex> guard(lock_);
        idle_.push_back(std::move(buffers));
    }

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<BandBuffers>> idle_;
};

// dst = round((dst·(255 − w) + source·w) / 255) in every channel of a 3- or 4-channel dst,
// w taken from `weight`; `source` is an image with dst's channels or a colour.
void blend_toward(cv::Mat dst, const cv::Mat& weight, cv::InputArray source, BandBuffers& buffers) {
    const int channels = dst.channels();
    BandBuffers::Blend& work = channels == 4 ? buffers.rgba : buffers.rgb;
    const cv::Size size = dst.size();
    cv::Mat spread = scratch(work.spread, size, CV_8UC(channels));
    cv::Mat keep = scratch(work.keep, size, CV_8UC(channels));
    cv::Mat sum = scratch(work.sum, size, CV_16UC(channels));
    cv::Mat part = scratch(work.part, size, CV_16UC(channels));
    cv::merge(std::vector<cv::Mat>(static_cast<std::size_t>(channels), weight), spread);
    cv::subtract(cv::Scalar::all(255), spread, keep);
    cv::multiply(dst, keep, sum, 1.0, CV_16U);
    cv::multiply(source, spread, part, 1.0, CV_16U);
    cv::add(sum, part, sum);
    sum.convertTo(dst, CV_8U, 1.0 / 255.0);  // writes into dst's own pixels
}

// Paints `color` into the overlay through `coverage`: 255 replaces, 0 keeps, values between
// blend. Closed shapes over closed shapes give only 0 and 255, the quick case.
void paint_coverage(cv::Mat overlay, const cv::Mat& coverage, const cv::Scalar& color,
                    BandBuffers& buffers) {
    cv::Mat partial = scratch(buffers.partial, coverage.size(), CV_8UC1);
    cv::inRange(coverage, 1, 254, partial);
    if (cv::countNonZero(partial) == 0) {
        overlay.setTo(color, coverage);
    } else {
        blend_toward(overlay, coverage, color, buffers);
    }
}

struct FillLayer {
    MaskPatch patch;
    cv::Scalar color;  // R, G, B, A
};

// Composites the rows of `band` (full image width) of `result`, which holds the image there.
void compose_band(cv::Mat& result, const cv::Rect& band, const std::vector<const FillLayer*>& layers,
                  BandBuffers& buffers) {
    cv::Mat overlay;
    cv::Mat occupancy;
    cv::Rect touched;
    for (const FillLayer* each : layers) {
        const FillLayer& layer = *each;
        const cv::Rect overlap = layer.patch.bounds & band;
        if (overlap.empty()) continue;
        if (touched.empty()) {
            overlay = scratch(buffers.overlay, band.size(), CV_8UC4);
            occupancy = scratch(buffers.occupancy, band.size(), CV_8UC1);
            overlay.setTo(cv::Scalar::all(0));
            occupancy.setTo(0);
        }
        const cv::Rect local = overlap - band.tl();
        touched |= local;
        const cv::Mat mask = layer.patch.mask(overlap - layer.patch.bounds.tl());
        cv::Mat occupied = occupancy(local);
        cv::Mat visible = scratch(buffers.visible, local.size(), CV_8UC1);
        cv::bitwise_not(occupied, visible);
        cv::bitwise_and(mask, visible, visible);
        paint_coverage(overlay(local), visible, layer.color, buffers);
        cv::bitwise_or(occupied, mask, occupied);
    }
    if (touched.empty()) return;
    const cv::Mat painted = overlay(touched);
    cv::Mat color = scratch(buffers.color, touched.size(), CV_8UC3);
    cv::Mat alpha = scratch(buffers.alpha, touched.size(), CV_8UC1);
    cv::cvtColor(painted, color, cv::COLOR_RGBA2RGB);
    cv::extractChannel(painted, alpha, 3);
    blend_toward(result(touched + band.tl()), alpha, color, buffers);
}

cv::Mat as_rgb(const cv::Mat& image) {
    if (image.type() == CV_8UC3) return image;
    cv::Mat rgb;
    if (image.type() == CV_8UC1) {
        cv::cvtColor(image, rgb, cv::COLOR_GRAY2RGB);
    } else if (image.type() == CV_8UC4) {
        cv::cvtColor(image, rgb, cv::COLOR_RGBA2RGB);
    } else {
        CV_Error(cv::Error::StsUnsupportedFormat, "The canvas shows 8-bit images only");
    }
    return rgb;
}

}  // namespace

std::vector<std::tuple<std::string, Json, Json>> fill_group_flags(const Json& groups) {
    std::vector<std::tuple<std::string, Json, Json>> flags;
    if (!groups.is_object()) return flags;
    for (const auto& [name, entry] : groups.items()) {
        const Json& visible = member(entry, "visible");
        const Json& locked = member(entry, "locked");
        flags.emplace_back(name, visible.is_null() ? Json(true) : visible,
                           locked.is_null() ? Json(false) : locked);
    }
    std::sort(flags.begin(), flags.end(),
              [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    return flags;
}

bool shape_fills(const FillInputs& inputs, std::size_t index) {
    if (index >= inputs.shapes.size()) return false;
    if (index < inputs.visibility.size() && !inputs.visibility[index]) return false;
    const Json& shape = inputs.shapes[index].data;
    // Asked of every shape at each redraw: the group name and type are read without copies.
    std::string scratch;
    const Json& group = member(inputs.groups, shape_group_view(shape, scratch));
    if (group.is_object() && group.contains("visible") && !truthy(group["visible"])) return false;
    const Json& points = shape_points_value(shape);
    if (!points.is_array() || points.size() < 2) return false;
    const auto* type = member(shape, "shape_type").get_ptr<const std::string*>();
    return !type || !type_in(OPEN_SHAPE_TYPES, *type);
}

FillSignature fill_signature(const FillInputs& inputs) {
    FillSignature signature;
    signature.image_generation = inputs.image_generation;
    signature.draw_order = inputs.draw_order;
    signature.visibility = inputs.visibility;
    signature.groups = fill_group_flags(inputs.groups);
    signature.revisions.reserve(inputs.shapes.size());
    for (const ShapeRecord& shape : inputs.shapes) signature.revisions.push_back(shape.revision);
    signature.filled_position.assign(inputs.shapes.size(), FillSignature::NOT_FILLED);
    for (std::size_t index : inputs.draw_order) {
        if (!shape_fills(inputs, index)) continue;
        if (signature.filled_position[index] == FillSignature::NOT_FILLED)
            signature.filled_position[index] = signature.filled.size();
        FilledShape& filled = signature.filled.emplace_back();
        filled.index = index;
        filled.revision.adopt(inputs.shapes[index].revision);
        for (std::size_t k = 0; k < FILL_SHAPE_KEYS.size(); ++k)
            filled.fields[k] = member(inputs.shapes[index].data, FILL_SHAPE_KEYS[k]);
    }
    return signature;
}

bool fill_fields_equal(const FilledShape& filled, const Json& shape) {
    for (std::size_t k = 0; k < FILL_SHAPE_KEYS.size(); ++k) {
        if (member(shape, FILL_SHAPE_KEYS[k]) != filled.fields[k]) return false;
    }
    return true;
}

bool fill_signature_matches(const FillSignature& signature, const FillInputs& inputs) {
    if (signature.image_generation != inputs.image_generation ||
        signature.draw_order != inputs.draw_order || signature.visibility != inputs.visibility ||
        signature.revisions.size() != inputs.shapes.size() ||
        signature.filled_position.size() != inputs.shapes.size()) {
        return false;
    }
    if (signature.groups != fill_group_flags(inputs.groups)) return false;
    for (std::size_t i = 0; i < inputs.shapes.size(); ++i) {
        if (signature.revisions[i] == inputs.shapes[i].revision) continue;
        // Edited since: the same when it paints as it did, or paints nothing now as then.
        const std::size_t position = signature.filled_position[i];
        if (shape_fills(inputs, i) != (position != FillSignature::NOT_FILLED)) return false;
        if (position != FillSignature::NOT_FILLED &&
            !fill_fields_equal(signature.filled[position], inputs.shapes[i].data)) {
            return false;
        }
    }
    return true;
}

cv::Rect shape_fill_bounds(const ShapeRecord& shape, cv::Size image_size) {
    try {
        return polygon_mask_bounds(shape, image_size);
    } catch (const std::exception&) {
        return cv::Rect(cv::Point(), image_size);
    }
}

namespace {

// The shape's fill, nothing for a shape that paints no pixel or cannot be rasterised.
std::optional<FillLayer> fill_layer_of(const Json& shape, cv::Size image_size) {
    std::optional<MaskPatch> patch;
    try {
        patch = polygon_mask_patch(shape, image_size);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!patch || patch->bounds.empty()) return std::nullopt;
    const RgbaColor color = shape_display_color(shape, FILL_ALPHA);
    return FillLayer{std::move(*patch), cv::Scalar(color.red, color.green, color.blue, color.alpha)};
}

// Composites the rows of `strip` (the area's width) through `layers`, in their order.
void compose_strip(const cv::Mat& image, const cv::Rect& strip, const std::vector<const FillLayer*>& layers,
                   BufferPool& pool, cv::Mat& result) {
    // Bands of rows are independent: each composites its own pixels through all layers.
    parallel_for(static_cast<std::size_t>(strip.height), FILL_ROWS_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        std::unique_ptr<BandBuffers> buffers = pool.take();
        for (auto row = static_cast<int>(begin); row < static_cast<int>(end); row += ROWS_PER_BAND) {
            const cv::Rect band(strip.x, strip.y + row, strip.width,
                                std::min(ROWS_PER_BAND, static_cast<int>(end) - row));
            image(band).copyTo(result(band));
            compose_band(result, band, layers, *buffers);
        }
        pool.give_back(std::move(buffers));
    });
}

// Composites `area` of `result` (which has the image's size and type) from the image and the
// fills of the shapes that reach into it; the rest of `result` is left alone.
void compose_area(const cv::Mat& image, const FillInputs& inputs, cv::Rect area, cv::Mat& result) {
    const cv::Size size = image.size();
    const bool whole = area == cv::Rect(cv::Point(), size);
    std::vector<std::size_t> filled;
    if (!whole && inputs.near_area) {
        std::vector<char> near(inputs.shapes.size(), 0);
        for (std::size_t index : *inputs.near_area) {
            if (index < near.size()) near[index] = 1;
        }
        for (std::size_t index : inputs.draw_order) {
            if (index < near.size() && near[index] && shape_fills(inputs, index)) filled.push_back(index);
        }
    } else {
        for (std::size_t index : inputs.draw_order) {
            if (shape_fills(inputs, index)) filled.push_back(index);
        }
    }
    // Only the shapes that reach into the area are rasterised.
    std::vector<cv::Rect> reach(filled.size());
    parallel_for(filled.size(), FILL_BOUNDS_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            reach[i] = shape_fill_bounds(inputs.shapes[filled[i]], size) & area;
    });
    // Positions in `filled` of the shapes that reach the area, by the first row they reach.
    std::vector<std::size_t> by_top;
    for (std::size_t i = 0; i < filled.size(); ++i) {
        if (!reach[i].empty()) by_top.push_back(i);
    }
    std::stable_sort(by_top.begin(), by_top.end(),
                     [&](std::size_t a, std::size_t b) { return reach[a].y < reach[b].y; });

    // Strips of rows are composited one after another. A shape's mask is made when the first
    // strip it reaches begins and dropped after the last one: the masks of a large document
    // are never all held at once.
    std::vector<std::optional<FillLayer>> layers(filled.size());
    BufferPool pool;
    std::vector<std::size_t> active;  // positions in `filled`, in drawing order
    std::size_t next = 0;
    for (int top = area.y; top < area.br().y; top += FILL_STRIP_ROWS) {
        const int bottom = std::min(top + FILL_STRIP_ROWS, area.br().y);
        const std::size_t first_new = next;
        while (next < by_top.size() && reach[by_top[next]].y < bottom) ++next;
        // Masks are rasterised in parallel inside each shape's bounds; painting keeps the order.
        parallel_for(next - first_new, FILL_SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = first_new + begin; k < first_new + end; ++k) {
                const std::size_t i = by_top[k];
                layers[i] = fill_layer_of(inputs.shapes[filled[i]].data, size);
            }
        });
        active.insert(active.end(), by_top.begin() + static_cast<std::ptrdiff_t>(first_new),
                      by_top.begin() + static_cast<std::ptrdiff_t>(next));
        std::sort(active.begin(), active.end());
        std::vector<const FillLayer*> strip_layers;
        for (std::size_t i : active) {
            if (layers[i]) strip_layers.push_back(&*layers[i]);
        }
        compose_strip(image, cv::Rect(area.x, top, area.width, bottom - top), strip_layers, pool, result);
        std::erase_if(active, [&](std::size_t i) {
            if (reach[i].br().y > bottom) return false;
            layers[i].reset();
            return true;
        });
    }
}

}  // namespace

void compose_polygon_fills(const cv::Mat& rgb, const FillInputs& inputs, cv::Mat& result) {
    const cv::Mat image = as_rgb(rgb);
    const cv::Size size = image.size();
    if (result.size() != size || result.type() != CV_8UC3) {
        result.release();
        result.create(size, CV_8UC3);
        prefer_huge_pages(result.data, result.total() * result.elemSize());
    }
    compose_area(image, inputs, cv::Rect(cv::Point(), size), result);
}

void recompose_polygon_fills(const cv::Mat& rgb, const FillInputs& inputs, cv::Rect area,
                             cv::Mat& result) {
    const cv::Mat image = as_rgb(rgb);
    area &= cv::Rect(cv::Point(), image.size());
    if (area.empty()) return;
    CV_Assert(result.size() == image.size() && result.type() == CV_8UC3);
    compose_area(image, inputs, area, result);
}

}  // namespace quorrin
