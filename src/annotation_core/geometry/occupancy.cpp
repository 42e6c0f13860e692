/*
 * Maintains an 8-bit mask of the pixels that closed shapes cover, and uses it to cut new outlines
 * down to free space. A full build rasterises shapes into patches and ors them together. Since a
 * pixel may belong to several shapes, a removed shape cannot simply be erased: an update finds the
 * changed records, joins their old and new bounds into one rectangle, clears it and redraws every
 * closed shape reaching it. When many records changed, it does a full build instead. The draw
 * order functions stand apart from the mask and sort shape indices by group.
 */
#include "annotation_core/geometry/occupancy.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/large_buffers.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/geometry/geometry.h"

namespace quorrin {
namespace {

// Below these amounts a single thread is quicker than starting more.
constexpr std::size_t OCCUPANCY_SHAPES_PER_CHUNK = 32;
// Reading a remembered bounding rectangle is quick: large chunks.
constexpr std::size_t OCCUPANCY_BOUNDS_PER_CHUNK = 1024;
// Counts image rows, while the neighbouring limits count shapes.
constexpr std::size_t OCCUPANCY_ROWS_PER_CHUNK = 128;
// Rasterising a shape with its pixel list is a few milliseconds at most; small chunks keep
// drawings of a few hundred shapes spread over the cores.
constexpr std::size_t LIVE_SHAPES_PER_CHUNK = 16;

// The intersection equals the bounds only when they lie wholly inside the mask. In a mask 100
// wide, bounds at x 95 with width 10 are clipped to width 5 and raise the error. Callers take a
// submatrix at these bounds next, which needs them inside.
void check_inside(const cv::Mat& mask, const cv::Rect& bounds) {
    if ((bounds & cv::Rect(cv::Point(), mask.size())) != bounds) {
        throw ValueError("Occupancy masks must match the image dimensions.");
    }
}

Json point_table(const Ring& points) {
    Json table = Json::array();
    for (const cv::Point2d& point : points) table.push_back(Json::array({point.x, point.y}));
    return table;
}

// The filled outline (each coordinate cut to its whole part, boundary included) within its
// clipped bounds, without the occupied pixels.
MaskPatch free_part_of_outline(Json points, const Occupancy& occupancy, cv::Size image_size) {
    // The outline is wrapped as a shape holding nothing but points, so it is rasterised by the
    // same function as stored shapes.
    Json shape = Json::object();
    shape["points"] = std::move(points);
    return occupancy.free_part(*polygon_mask_patch(shape, image_size));
}

}  // namespace

// Groups named in layer_order come first in that order, then the others by first appearance;
// inside a group the list order stays. With layer_order b, a and shapes of groups a, c, b, a the
// result is 2, 0, 3, 1. When `groups` is given it receives the group name of each shape, by shape
// index.
std::vector<std::size_t> draw_order_indices(const std::vector<ShapeRecord>& shapes,
                                            const Json& layer_order,
                                            std::vector<std::string>* groups) {
    if (groups) {
        groups->clear();
        groups->reserve(shapes.size());
    }
    std::unordered_map<std::string, std::size_t> position;
    std::vector<std::vector<std::size_t>> members;
    if (layer_order.is_array()) {
        for (const Json& entry : layer_order) {
            auto group = read_text(entry);
            // A name listed twice keeps its first place. A slot is added only for a new name,
            // which keeps the stored positions equal to the indices in `members`.
            if (group && position.try_emplace(*group, members.size()).second)
                members.emplace_back();
        }
    }
    // Shapes of a group mostly follow each other: most shapes cost one comparison.
    std::string last_group;
    std::size_t last_slot = 0;
    // last_group starts out empty, so without this flag a first shape with an empty group name
    // would seem to match it and use slot 0, which may not exist.
    bool have_last = false;
    std::string computed;
    for (std::size_t index = 0; index < shapes.size(); ++index) {
        const std::string_view name = shape_group_view(shapes[index].data, computed);
        if (!have_last || name != last_group) {
            auto [slot, added] = position.try_emplace(std::string(name), members.size());
            if (added) members.emplace_back();
            last_group = name;
            last_slot = slot->second;
            have_last = true;
        }
        members[last_slot].push_back(index);
        if (groups) groups->emplace_back(name);
    }
    std::vector<std::size_t> order;
    order.reserve(shapes.size());
    for (const auto& group : members) order.insert(order.end(), group.begin(), group.end());
    return order;
}

// Stores with the order what it was derived from (layer order, group names, revision stamps), so
// that draw_order_fits can later tell whether it still holds.
DrawOrder make_draw_order(const std::vector<ShapeRecord>& shapes,
                          const std::vector<std::string>& layer_order) {
    DrawOrder drawn;
    drawn.layer_order = layer_order;
    drawn.order = draw_order_indices(shapes, Json(layer_order), &drawn.groups);
    drawn.revisions.reserve(shapes.size());
    for (const ShapeRecord& shape : shapes) drawn.revisions.push_back(shape.revision.value());
    return drawn;
}

// The order depends only on the number of shapes, their groups and the layer order, so an edit
// that leaves a shape in its group keeps it valid. Group names are read only for records whose
// stamp changed.
bool draw_order_fits(DrawOrder& drawn, const std::vector<ShapeRecord>& shapes,
                     const std::vector<std::string>& layer_order) {
    if (drawn.revisions.size() != shapes.size() || drawn.groups.size() != shapes.size() ||
        drawn.layer_order != layer_order) {
        return false;
    }
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const std::uint64_t revision = shapes[i].revision.value();
        if (drawn.revisions[i] == revision) continue;
        if (shape_group(shapes[i].data) != drawn.groups[i]) return false;
        // Taking over the new stamp spares the next call this comparison. It stays correct even if
        // a later shape makes the call return false, since the group of this one has just been
        // matched.
        drawn.revisions[i] = revision;
    }
    return true;
}

// Works in two phases: patches are rasterised in parallel by shape, then merged in parallel by
// rows. Merging straight from the first phase would let threads write the same pixels wherever
// shapes overlap.
cv::Mat build_used_mask(const std::vector<ShapeRecord>& shapes, cv::Size image_size) {
    if (image_size.width < 0 || image_size.height < 0) {
        throw ValueError("Image size must not be negative.");
    }
    std::vector<std::optional<MaskPatch>> patches(shapes.size());
    parallel_for(shapes.size(), OCCUPANCY_SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // Open shapes leave their entry empty, and the merge skips it.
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
    parallel_for(rows, OCCUPANCY_ROWS_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        const cv::Rect band(0, static_cast<int>(begin), image_size.width,
                            static_cast<int>(end - begin));
        // The buffer is uninitialised, so a band has to be cleared before anything is ored into
        // it.
        used(band).setTo(0);
        for (const auto& patch : patches) {
            if (!patch) continue;
            const cv::Rect overlap = patch->bounds & band;
            if (overlap.empty()) continue;
            cv::Mat target = used(overlap);
            // The overlap is in image coordinates and the patch starts at its own (0, 0), hence
            // the shift. A patch on rows 120 to 139 meets a band starting at row 128 in rows 128
            // to 139, which are its own rows 8 to 19.
            cv::bitwise_or(target, patch->mask(overlap - patch->bounds.tl()), target);
        }
    });
    return used;
}

Occupancy::Occupancy(cv::Size image_size) {
    if (image_size.width < 0 || image_size.height < 0) {
        throw ValueError("Image size must not be negative.");
    }
    mask_ = cv::Mat::zeros(image_size, CV_8UC1);
}

Occupancy::Occupancy(const std::vector<ShapeRecord>& shapes, cv::Size image_size)
    : mask_(build_used_mask(shapes, image_size)) {}

// The new mask may have another size. It is assigned only once complete, so a failed build leaves
// the old one in place.
void Occupancy::rebuild(const std::vector<ShapeRecord>& shapes, cv::Size image_size) {
    mask_ = build_used_mask(shapes, image_size);
}

// Gives the same mask as a full build only if nothing changed outside `area`, because pixels there
// are not touched. `shapes` must be the whole current list, not just the changed records:
// unchanged neighbours reaching into the area are cleared with it and have to be drawn again.
void Occupancy::rebuild_within(const std::vector<ShapeRecord>& shapes, cv::Rect area,
                               const ShapeBoundsGrid* bounds) {
    area &= cv::Rect(cv::Point(), mask_.size());
    if (area.empty()) return;
    const cv::Size image_size = mask_.size();
    // Only shapes whose mask can reach the area are looked at: with the bounds grid those it
    // finds near it, else all of them, each by its remembered bounds.
    std::vector<std::size_t> candidates;
    if (bounds) {
        candidates = bounds->query(cv::Rect2d(area.x - MASK_REACH_PX, area.y - MASK_REACH_PX,
                                              area.width + 2 * MASK_REACH_PX,
                                              area.height + 2 * MASK_REACH_PX));
        // The grid may name indices past the end of this list; they are dropped before they are
        // used as subscripts.
        std::erase_if(candidates, [&](std::size_t i) { return i >= shapes.size(); });
    } else {
        candidates.resize(shapes.size());
        std::iota(candidates.begin(), candidates.end(), std::size_t{0});
    }
    // Chars rather than vector<bool>, whose packed bits would make threads writing neighbouring
    // entries collide.
    std::vector<char> reaches(candidates.size(), 0);
    parallel_for(candidates.size(), OCCUPANCY_BOUNDS_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const ShapeRecord& shape = shapes[candidates[k]];
            if (type_in(OPEN_SHAPE_TYPES, shape_type(shape.data))) continue;
            reaches[k] = !(polygon_mask_bounds(shape, image_size) & area).empty();
        }
    });
    std::vector<std::size_t> drawn;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        if (reaches[k]) drawn.push_back(candidates[k]);
    }
    std::vector<std::optional<MaskPatch>> patches(drawn.size());
    parallel_for(drawn.size(), OCCUPANCY_SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k)
            patches[k] = polygon_mask_patch(shapes[drawn[k]].data, image_size);
    });
    // Cleared only after all patches exist, so an error while rasterising leaves the mask as it
    // was.
    cv::Mat target = mask_(area);
    target.setTo(0);
    for (const auto& patch : patches) {
        if (!patch) continue;
        const cv::Rect overlap = patch->bounds & area;
        if (overlap.empty()) continue;
        cv::Mat part = mask_(overlap);
        cv::bitwise_or(part, patch->mask(overlap - patch->bounds.tl()), part);
    }
}

namespace {

// Past this share of the shapes changed, rebuilding the whole occupancy is as quick.
constexpr std::size_t CHANGED_SHAPES_FOR_REBUILD_DIVISOR = 4;
// The largest size_t, which no real index reaches; it marks an entry already used up in a list of
// candidates.
constexpr std::size_t NO_RECORD = static_cast<std::size_t>(-1);

// Which records of `before` have a record of `after` with the same content, each pairing once:
// equal stamps, else the same pixel list and equal data. Marks the paired ones of both. The
// records are reached by index through `before_at` and `after_at`, so that a caller can pair
// a few records picked out of larger lists.
template <class Before, class After>
void pair_unchanged_records(std::size_t before_count, Before before_at, std::size_t after_count,
                            After after_at, std::vector<char>& before_paired,
                            std::vector<char>& after_paired) {
    // Most records keep their place: those pair where they stand, and only the others are
    // looked up by stamp. Records of one stamp hold the same data, so which of them pairs
    // with which changes nothing.
    const std::size_t common = std::min(before_count, after_count);
    for (std::size_t i = 0; i < common; ++i) {
        if (before_at(i).revision == after_at(i).revision) before_paired[i] = after_paired[i] = 1;
    }
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_stamp;
    // Filled from the end, so back() yields the lowest index first. Records 3 and 7 of one stamp
    // are stored as 7, 3, and the first match takes 3. Removing it afterwards keeps each record to
    // a single pairing.
    for (std::size_t j = before_count; j-- > 0;) {
        if (!before_paired[j]) by_stamp[before_at(j).revision.value()].push_back(j);
    }
    std::vector<std::size_t> left;
    for (std::size_t i = 0; i < after_count; ++i) {
        if (after_paired[i]) continue;
        const auto found = by_stamp.find(after_at(i).revision.value());
        if (found == by_stamp.end() || found->second.empty()) {
            left.push_back(i);
            continue;
        }
        before_paired[found->second.back()] = 1;
        found->second.pop_back();
        after_paired[i] = 1;
    }
    if (left.empty()) return;
    // Sharing the pixel buffer is a quick test by address that limits the costly comparison of the
    // data to likely partners. Records without a pixel list stay unpaired here, which only costs a
    // redraw.
    std::unordered_map<const PixelBuffer*, std::vector<std::size_t>> by_pixels;
    for (std::size_t j = before_count; j-- > 0;) {
        const ShapeRecord& record = before_at(j);
        if (!before_paired[j] && record.pixels) by_pixels[record.pixels.get()].push_back(j);
    }
    for (std::size_t i : left) {
        const ShapeRecord& record = after_at(i);
        const auto found = by_pixels.find(record.pixels.get());
        if (!record.pixels || found == by_pixels.end()) continue;
        for (std::size_t& j : found->second) {
            if (j == NO_RECORD || before_at(j).data != record.data) continue;
            before_paired[j] = 1;
            after_paired[i] = 1;
            // Overwrites the entry inside the map, so a later record with the same pixels cannot
            // pair with it again.
            j = NO_RECORD;
            break;
        }
    }
}

// When the bounds cannot be computed the whole image stands in, so the area to redraw is never too
// small.
cv::Rect occupancy_bounds(const ShapeRecord& shape, cv::Size image_size) {
    try {
        return polygon_mask_bounds(shape, image_size);
    } catch (const std::exception&) {
        return cv::Rect(cv::Point(), image_size);
    }
}

}  // namespace

// Expects the mask to show `before` and changes it to show `shapes`. Records that only moved
// within the list pair by stamp and cause no drawing, as the order of shapes does not affect the
// mask.
void Occupancy::update(const std::vector<ShapeRecord>& before,
                       const std::vector<ShapeRecord>& shapes, const std::vector<char>& handed_on,
                       const ShapeBoundsGrid* bounds) {
    const cv::Size image_size = mask_.size();
    std::vector<char> before_paired(before.size(), 0);
    std::vector<char> after_paired(shapes.size(), 0);
    pair_unchanged_records(
        before.size(), [&](std::size_t j) -> const ShapeRecord& { return before[j]; },
        shapes.size(), [&](std::size_t i) -> const ShapeRecord& { return shapes[i]; },
        before_paired, after_paired);
    const auto changed = static_cast<std::size_t>(
        std::count(before_paired.begin(), before_paired.end(), 0) +
        std::count(after_paired.begin(), after_paired.end(), 0));
    // An edited shape counts twice, once as gone and once as come. With 100 shapes the limit is
    // 25: 12 edits count 24 and redraw an area, 13 count 26 and rebuild all. Below four shapes the
    // limit is 0, so a single change rebuilds.
    if (changed > std::max(before.size(), shapes.size()) / CHANGED_SHAPES_FOR_REBUILD_DIVISOR) {
        rebuild(shapes, image_size);
        return;
    }
    // Starts empty and grows to one rectangle around all changes. Old and new places both matter:
    // a shape moved from columns 10 to 19 to columns 50 to 59 gives 10 to 59, clearing the old
    // pixels and drawing the new ones.
    cv::Rect area;
    for (std::size_t j = 0; j < before.size(); ++j) {
        if (before_paired[j]) continue;
        // For a flagged record the bounds come from the record now at the same index, so those
        // must cover what the former one drew, or its pixels would remain. A flag list shorter
        // than `before` counts as not flagged.
        const bool handed = j < handed_on.size() && handed_on[j] && j < shapes.size();
        area |= occupancy_bounds(handed ? shapes[j] : before[j], image_size);
    }
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (!after_paired[i]) area |= occupancy_bounds(shapes[i], image_size);
    }
    // With no change the area is empty and the call returns at once.
    rebuild_within(shapes, area, bounds);
}

// Like update, but the caller names the changed positions, so the pairing costs as much as the
// change and not the whole list. `replaced` holds the records that went. A change at a position
// neither listed nor past former_size goes unnoticed.
void Occupancy::update_replaced(const std::vector<ShapeRecord>& shapes,
                                const std::vector<std::size_t>& positions,
                                const std::vector<ShapeRecord>& replaced,
                                std::size_t former_size, const ShapeBoundsGrid* bounds) {
    const cv::Size image_size = mask_.size();
    // The records that came: those at the listed positions still in the list, and those past
    // the former end.
    std::vector<std::size_t> arrived;
    for (std::size_t position : positions) {
        // Positions past the present end stand for removed records. If 10 shapes become 8 with
        // positions 8 and 9 listed, nothing arrives, and only `replaced` adds to the area.
        if (position < shapes.size()) arrived.push_back(position);
    }
    for (std::size_t i = former_size; i < shapes.size(); ++i) arrived.push_back(i);
    std::vector<char> before_paired(replaced.size(), 0);
    std::vector<char> after_paired(arrived.size(), 0);
    pair_unchanged_records(
        replaced.size(), [&](std::size_t j) -> const ShapeRecord& { return replaced[j]; },
        arrived.size(), [&](std::size_t i) -> const ShapeRecord& { return shapes[arrived[i]]; },
        before_paired, after_paired);
    const auto changed = static_cast<std::size_t>(
        std::count(before_paired.begin(), before_paired.end(), 0) +
        std::count(after_paired.begin(), after_paired.end(), 0));
    // Measured against the whole list, not the listed positions: with 200 shapes, 25 edits count
    // 50 and still redraw an area, while 26 count 52 and rebuild.
    if (changed > std::max(former_size, shapes.size()) / CHANGED_SHAPES_FOR_REBUILD_DIVISOR) {
        rebuild(shapes, image_size);
        return;
    }
    cv::Rect area;
    for (std::size_t j = 0; j < replaced.size(); ++j) {
        if (!before_paired[j]) area |= occupancy_bounds(replaced[j], image_size);
    }
    for (std::size_t i = 0; i < arrived.size(); ++i) {
        if (!after_paired[i]) area |= occupancy_bounds(shapes[arrived[i]], image_size);
    }
    rebuild_within(shapes, area, bounds);
}

// Adding a patch twice changes nothing more. Taking one away needs rebuild_within, since the mask
// does not record which shape set a pixel.
void Occupancy::add(const MaskPatch& patch) {
    if (patch.bounds.empty()) return;
    check_inside(mask_, patch.bounds);
    cv::Mat target = mask_(patch.bounds);
    cv::bitwise_or(target, patch.mask, target);
}

MaskPatch Occupancy::free_part(MaskPatch patch) const {
    if (patch.bounds.empty()) return patch;
    check_inside(mask_, patch.bounds);
    // Clears the patch wherever the mask is non-zero. Copying a cv::Mat shares its pixels, so a
    // patch the caller keeps may lose them too. The bounds are not shrunk even if nothing remains,
    // so callers must count pixels to notice an empty result.
    patch.mask.setTo(0, mask_(patch.bounds) != 0);
    return patch;
}

// Cuts the occupied pixels out of the filled outline, traces what is left, and keeps the largest
// piece in simplified form. Each early return tells through `fit` how far it got; if no pixel is
// free, the result stays as constructed.
FreeOutline fit_to_free_area(const Ring& outline, const Occupancy& occupancy,
                             cv::Size image_size, double tolerance) {
    FreeOutline result;
    const MaskPatch free = free_part_of_outline(point_table(outline), occupancy, image_size);
    if (free.bounds.empty() || cv::countNonZero(free.mask) == 0) return result;

    std::vector<std::vector<cv::Point>> pieces;
    // Only outer contours are traced, so occupied islands inside a piece are not seen here. The
    // offset puts the vertices in image coordinates.
    cv::findContours(free.mask, pieces, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE,
                     free.bounds.tl());
    if (pieces.empty()) {
        result.fit = FreeOutline::Fit::untraced;
        return result;
    }
    std::size_t largest = 0;
    double largest_area = -1.0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const double area = cv::contourArea(pieces[i]);
        // contourArea measures between pixel centres: a block of 10 x 10 pixels gives 81 and a
        // line one pixel wide gives 0. The strict comparison keeps the first of equal pieces.
        if (area > largest_area) {
            largest = i;
            largest_area = area;
        }
    }
    std::vector<cv::Point> simplified;
    cv::approxPolyDP(pieces[largest], simplified, tolerance, true);
    // Set before the size test, so a too_small result still carries its points, but no pixels are
    // computed for it.
    result.points = int_ring(simplified);
    if (simplified.size() < 3) {
        result.fit = FreeOutline::Fit::too_small;
        return result;
    }
    result.fit = FreeOutline::Fit::fitted;
    // Simplifying can shift the edge over occupied pixels, and the outline also encloses any
    // occupied islands. The pixels are therefore taken from the final points and cut against the
    // occupancy once more.
    result.pixels = free_part_of_outline(result.points, occupancy, image_size);
    return result;
}

// Also changes its input: each record, open ones included, gets a freshly built pixel list. The
// patches serve both purposes, so each shape is rasterised once.
Occupancy rasterize_shapes(std::vector<ShapeRecord>& shapes, cv::Size image_size) {
    Occupancy occupancy(image_size);
    std::vector<std::optional<MaskPatch>> patches(shapes.size());
    parallel_for(shapes.size(), LIVE_SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            patches[i] = polygon_mask_patch(shapes[i].data, image_size);
            // A shape without a patch gets an empty list, not a null pointer.
            shapes[i].pixels = std::make_shared<const PixelBuffer>(
                patches[i] ? mask_patch_pixels(*patches[i]) : PixelBuffer{});
        }
    });
    // Open curves take no room, as everywhere else the occupancy is built.
    for (std::size_t i = 0; i < patches.size(); ++i) {
        if (!patches[i] || type_in(OPEN_SHAPE_TYPES, shape_type(shapes[i].data))) continue;
        // Merged on one thread, because patches of different shapes may overlap.
        occupancy.add(*patches[i]);
    }
    return occupancy;
}

}  // namespace quorrin
