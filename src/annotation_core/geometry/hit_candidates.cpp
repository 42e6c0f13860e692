/*
 * Takes the shape indices the bounds grid reports near a point and sorts them by a (group place,
 * index) key. Only groups missing from the layer order need a walk over the shape list, and it
 * ends once each has its place. Grid indices subscript the shape list directly, so the two must be
 * in step.
 */
#include "annotation_core/geometry/hit_candidates.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quorrin {

std::vector<std::size_t> in_draw_order(const std::vector<ShapeRecord>& shapes,
                                       const std::vector<std::string>& layer_order,
                                       std::vector<std::size_t> indices) {
    std::unordered_map<std::string_view, std::size_t> listed;
    // A repeated name keeps its first place and uses up no number, so places run from 0 to
    // listed.size() - 1.
    for (const std::string& name : layer_order) listed.try_emplace(name, listed.size());
    // (group's place, index): a listed group's place is its position in the list; the others
    // follow, ranked by their first shape, which is never later than any of their candidates.
    std::vector<std::pair<std::size_t, std::size_t>> keyed;
    keyed.reserve(indices.size());
    std::unordered_map<std::string, std::vector<std::size_t>> unlisted;  // group -> slots
    for (std::size_t index : indices) {
        std::string group = shape_group(shapes[index].data);
        if (const auto found = listed.find(group); found != listed.end()) {
            keyed.emplace_back(found->second, index);
            continue;
        }
        unlisted[std::move(group)].push_back(keyed.size());
        // The 0 is provisional: the scan below overwrites it through the slot just recorded.
        keyed.emplace_back(0, index);
    }
    for (std::size_t first = 0; !unlisted.empty() && first < shapes.size(); ++first) {
        const auto found = unlisted.find(shape_group(shapes[first].data));
        if (found == unlisted.end()) continue;
        // With 2 listed groups, an unlisted group first seen at shape 3 gets place 5, after both.
        // Different groups have different first shapes, so places never tie.
        for (std::size_t slot : found->second) keyed[slot].first = listed.size() + first;
        unlisted.erase(found);
    }
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t i = 0; i < keyed.size(); ++i) indices[i] = keyed[i].second;
    return indices;
}

std::vector<std::size_t> hit_candidates(const ShapeBoundsGrid& grid,
                                        const std::vector<ShapeRecord>& shapes,
                                        const std::vector<std::string>& layer_order,
                                        cv::Point2d point, double reach) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return {};
    std::vector<std::size_t> near;
    if (std::isfinite(reach)) {
        near = grid.query_near(point, reach);
    } else {
        near.resize(shapes.size());
        // Without a finite reach the grid is bypassed and every index goes on to be ordered.
        std::iota(near.begin(), near.end(), std::size_t{0});
    }
    return in_draw_order(shapes, layer_order, std::move(near));
}

}  // namespace quorrin
