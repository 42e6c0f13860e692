#include "annotation_core/occupancy.h"

#include <optional>
#include <string>
#include <unordered_map>

#include "annotation_core/errors.h"
#include "annotation_core/geometry.h"
#include "annotation_core/large_buffers.h"
#include "annotation_core/parallel.h"

namespace quorrin {
namespace {

// Below these amounts a single thread is quicker than starting more.
constexpr std::size_t kShapesPerChunk = 32;
constexpr std::size_t kRowsPerChunk = 128;

}  // namespace

std::vector<std::size_t> draw_order_indices(const std::vector<ShapeRecord>& shapes,
                                            const Json& layer_order) {
    std::unordered_map<std::string, std::size_t> position;
    std::vector<std::vector<std::size_t>> members;
    if (layer_order.is_array()) {
        for (const Json& entry : layer_order) {
            auto group = read_text(entry);
            if (group && position.try_emplace(*group, members.size()).second)
                members.emplace_back();
        }
    }
    for (std::size_t index = 0; index < shapes.size(); ++index) {
        auto [slot, added] = position.try_emplace(shape_group(shapes[index].data), members.size());
        if (added) members.emplace_back();
        members[slot->second].push_back(index);
    }
    std::vector<std::size_t> order;
    order.reserve(shapes.size());
    for (const auto& group : members) order.insert(order.end(), group.begin(), group.end());
    return order;
}

cv::Mat build_used_mask(const std::vector<ShapeRecord>& shapes, cv::Size image_size) {
    if (image_size.width < 0 || image_size.height < 0) {
        throw ValueError("Image size must not be negative.");
    }
    std::vector<std::optional<MaskPatch>> patches(shapes.size());
    parallel_for(shapes.size(), kShapesPerChunk, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (type_in(OPEN_SHAPE_TYPES, shape_type(shapes[i].data))) continue;
            patches[i] = polygon_mask_patch(shapes[i].data, image_size);
        }
    });

    // Left unwritten until each band zeroes its own rows, so the first touch of the pages
    // (huge pages where the system grants them) is spread over the threads.
    cv::Mat used(image_size, CV_8UC1);
    prefer_huge_pages(used.data, used.total());
    const auto rows = static_cast<std::size_t>(image_size.height);
    // Bands of whole rows are disjoint, so each thread ors only into its own pixels.
    parallel_for(rows, kRowsPerChunk, [&](std::size_t begin, std::size_t end) {
        const cv::Rect band(0, static_cast<int>(begin), image_size.width,
                            static_cast<int>(end - begin));
        used(band).setTo(0);
        for (const auto& patch : patches) {
            if (!patch) continue;
            const cv::Rect overlap = patch->bounds & band;
            if (overlap.empty()) continue;
            cv::Mat target = used(overlap);
            cv::bitwise_or(target, patch->mask(overlap - patch->bounds.tl()), target);
        }
    });
    return used;
}

}  // namespace quorrin
