#include "annotation_core/geometry/fill_recomposition.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "annotation_core/geometry/geometry.h"

namespace quorrin {
namespace {

constexpr std::size_t UNPAIRED = static_cast<std::size_t>(-1);

// Where a signature entry painted: the bounds of a shape holding only its fill keys.
cv::Rect recorded_fill_bounds(const FilledShape& filled, cv::Size image_size) {
    Json shape = Json::object();
    for (std::size_t k = 0; k < FILL_SHAPE_KEYS.size(); ++k) {
        if (!filled.fields[k].is_null()) shape[std::string(FILL_SHAPE_KEYS[k])] = filled.fields[k];
    }
    try {
        return polygon_mask_bounds(shape, image_size);
    } catch (const std::exception&) {
        return cv::Rect(cv::Point(), image_size);
    }
}

// Equal fill keys give equal hashes, except where == calls unlike kinds equal (1 and 1.0): such
// a pair is then taken for a change and composited again, which costs time, not pixels.
template <class Field>
std::size_t fill_fields_hash(Field field) {
    std::size_t seed = 0;
    for (std::size_t k = 0; k < FILL_SHAPE_KEYS.size(); ++k)
        seed ^= std::hash<Json>{}(field(k)) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

// For each shape that paints now (`now`, shape indices bottom to top), the signature entry it
// paints as, or UNPAIRED: the entry with its stamp, else the entry of its own index with equal
// fill keys (an edit that left the fill alone), else any entry left with equal fill keys (a
// shape that moved to another index). Each entry pairs once.
std::vector<std::size_t> pair_with_entries(const FillSignature& signature, const FillInputs& inputs,
                                           const std::vector<std::size_t>& now) {
    const std::vector<FilledShape>& entries = signature.filled;
    std::vector<std::size_t> source(now.size(), UNPAIRED);
    std::vector<char> taken(entries.size(), 0);
    // Entries by stamp; copies of a record share its stamp, so each stamp heads a chain.
    std::unordered_map<std::uint64_t, std::size_t> first_with_stamp;
    first_with_stamp.reserve(entries.size());
    std::vector<std::size_t> next_with_stamp(entries.size(), UNPAIRED);
    for (std::size_t p = entries.size(); p-- > 0;) {
        auto [slot, added] = first_with_stamp.try_emplace(entries[p].revision.value(), p);
        if (!added) {
            next_with_stamp[p] = slot->second;
            slot->second = p;
        }
    }
    std::vector<std::size_t> left;
    for (std::size_t j = 0; j < now.size(); ++j) {
        const auto found = first_with_stamp.find(inputs.shapes[now[j]].revision.value());
        std::size_t p = found == first_with_stamp.end() ? UNPAIRED : found->second;
        while (p != UNPAIRED && taken[p]) p = next_with_stamp[p];
        if (p == UNPAIRED) {
            left.push_back(j);
            continue;
        }
        source[j] = p;
        taken[p] = 1;
    }
    std::vector<std::size_t> still_left;
    for (std::size_t j : left) {
        const std::size_t index = now[j];
        const std::size_t p = index < signature.filled_position.size()
                                  ? signature.filled_position[index]
                                  : FillSignature::NOT_FILLED;
        if (p != FillSignature::NOT_FILLED && !taken[p] &&
            fill_fields_equal(entries[p], inputs.shapes[index].data)) {
            source[j] = p;
            taken[p] = 1;
        } else {
            still_left.push_back(j);
        }
    }
    if (still_left.empty()) return source;
    std::unordered_multimap<std::size_t, std::size_t> free_by_fields;
    for (std::size_t p = 0; p < entries.size(); ++p) {
        if (taken[p]) continue;
        free_by_fields.emplace(fill_fields_hash([&](std::size_t k) -> const Json& {
                                   return entries[p].fields[k];
                               }),
                               p);
    }
    for (std::size_t j : still_left) {
        const Json& shape = inputs.shapes[now[j]].data;
        const std::size_t hash = fill_fields_hash(
            [&](std::size_t k) -> const Json& { return member(shape, FILL_SHAPE_KEYS[k]); });
        const auto [first, last] = free_by_fields.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            if (taken[it->second] || !fill_fields_equal(entries[it->second], shape)) continue;
            source[j] = it->second;
            taken[it->second] = 1;
            break;
        }
    }
    return source;
}

// Which paired shapes keep their place: a longest run of them whose entries stand in the same
// order as before. The others moved in the draw order, and changing their place is all that
// changed in the order (O(n log n); a sequence already in order is recognised at once).
std::vector<char> keeping_their_place(const std::vector<std::size_t>& source) {
    std::vector<char> kept(source.size(), 0);
    std::vector<std::size_t> paired;
    for (std::size_t j = 0; j < source.size(); ++j) {
        if (source[j] != UNPAIRED) paired.push_back(j);
    }
    const bool in_order = std::is_sorted(paired.begin(), paired.end(), [&](std::size_t a, std::size_t b) {
        return source[a] < source[b];
    });
    if (in_order) {
        for (std::size_t j : paired) kept[j] = 1;
        return kept;
    }
    // tails[l]: the position in `paired` ending the best increasing run of length l + 1.
    std::vector<std::size_t> tails;
    std::vector<std::size_t> before(paired.size(), UNPAIRED);
    for (std::size_t q = 0; q < paired.size(); ++q) {
        const std::size_t value = source[paired[q]];
        const auto slot = std::lower_bound(tails.begin(), tails.end(), value, [&](std::size_t t, std::size_t v) {
            return source[paired[t]] < v;
        });
        if (slot != tails.begin()) before[q] = *(slot - 1);
        if (slot == tails.end()) {
            tails.push_back(q);
        } else {
            *slot = q;
        }
    }
    for (std::size_t q = tails.empty() ? UNPAIRED : tails.back(); q != UNPAIRED; q = before[q])
        kept[paired[q]] = 1;
    return kept;
}

// The edit in place of a few shapes' geometry or colour: the draw order, visibility and groups
// are as they were. Nothing when shapes started or stopped painting, which changes the entries.
std::optional<cv::Rect> update_edited_in_place(FillSignature& signature, const FillInputs& inputs,
                                               cv::Size image_size) {
    std::vector<std::size_t> edited;
    for (std::size_t i = 0; i < inputs.shapes.size(); ++i) {
        if (signature.revisions[i] == inputs.shapes[i].revision) continue;
        const bool was = signature.filled_position[i] != FillSignature::NOT_FILLED;
        if (shape_fills(inputs, i) != was) return std::nullopt;
        edited.push_back(i);
    }
    const auto update_entry = [&](FilledShape& entry, cv::Rect& area) {
        const ShapeRecord& shape = inputs.shapes[entry.index];
        if (!fill_fields_equal(entry, shape.data)) {
            area |= recorded_fill_bounds(entry, image_size);
            area |= shape_fill_bounds(shape, image_size);
            for (std::size_t k = 0; k < FILL_SHAPE_KEYS.size(); ++k)
                entry.fields[k] = member(shape.data, FILL_SHAPE_KEYS[k]);
        }
        entry.revision.adopt(shape.revision);
    };
    cv::Rect area;
    // A draw order naming each shape once (as the document's does) gives each painting shape
    // one entry, found by its position: the entries of the shapes not edited, every shape's
    // but a few in a drag, are not even read.
    const auto positions = static_cast<std::size_t>(
        std::count_if(signature.filled_position.begin(), signature.filled_position.end(),
                      [](std::size_t at) { return at != FillSignature::NOT_FILLED; }));
    if (positions == signature.filled.size()) {
        for (std::size_t i : edited) {
            const std::size_t at = signature.filled_position[i];
            if (at != FillSignature::NOT_FILLED) update_entry(signature.filled[at], area);
        }
    } else {
        std::vector<char> is_edited(inputs.shapes.size(), 0);
        for (std::size_t i : edited) is_edited[i] = 1;
        for (FilledShape& entry : signature.filled) {
            if (is_edited[entry.index]) update_entry(entry, area);
        }
    }
    for (std::size_t i : edited) signature.revisions[i].adopt(inputs.shapes[i].revision);
    return area;
}

// Any change of the painting shapes: pairs them with the entries and takes the bounds of what
// went, came or moved; the entries are then rebuilt from the pairs.
cv::Rect update_painting_shapes(FillSignature& signature, const FillInputs& inputs,
                                cv::Size image_size) {
    std::vector<std::size_t> now;
    now.reserve(inputs.draw_order.size());
    for (std::size_t index : inputs.draw_order) {
        if (shape_fills(inputs, index)) now.push_back(index);
    }
    const std::vector<std::size_t> source = pair_with_entries(signature, inputs, now);
    const std::vector<char> kept = keeping_their_place(source);

    cv::Rect area;
    std::vector<char> paired(signature.filled.size(), 0);
    for (std::size_t j = 0; j < now.size(); ++j) {
        if (source[j] != UNPAIRED) paired[source[j]] = 1;
        if (!kept[j]) area |= shape_fill_bounds(inputs.shapes[now[j]], image_size);
    }
    for (std::size_t p = 0; p < signature.filled.size(); ++p) {
        if (!paired[p]) area |= recorded_fill_bounds(signature.filled[p], image_size);
    }

    std::vector<FilledShape> filled(now.size());
    std::vector<std::size_t> position(inputs.shapes.size(), FillSignature::NOT_FILLED);
    for (std::size_t j = 0; j < now.size(); ++j) {
        const ShapeRecord& shape = inputs.shapes[now[j]];
        if (source[j] != UNPAIRED) {
            filled[j].fields = std::move(signature.filled[source[j]].fields);
        } else {
            for (std::size_t k = 0; k < FILL_SHAPE_KEYS.size(); ++k)
                filled[j].fields[k] = member(shape.data, FILL_SHAPE_KEYS[k]);
        }
        filled[j].index = now[j];
        filled[j].revision.adopt(shape.revision);
        if (position[now[j]] == FillSignature::NOT_FILLED) position[now[j]] = j;
    }
    signature.filled = std::move(filled);
    signature.filled_position = std::move(position);
    signature.draw_order = inputs.draw_order;
    signature.visibility = inputs.visibility;
    signature.groups = fill_group_flags(inputs.groups);
    signature.revisions.clear();
    signature.revisions.reserve(inputs.shapes.size());
    for (const ShapeRecord& shape : inputs.shapes) signature.revisions.push_back(shape.revision);
    return area;
}

}  // namespace

std::optional<cv::Rect> update_fill_signature(FillSignature& signature, const FillInputs& inputs,
                                              cv::Size image_size) {
    if (signature.image_generation != inputs.image_generation) return std::nullopt;
    const cv::Rect image(cv::Point(), image_size);
    const bool same_layout = signature.draw_order == inputs.draw_order &&
                             signature.visibility == inputs.visibility &&
                             signature.revisions.size() == inputs.shapes.size() &&
                             signature.filled_position.size() == inputs.shapes.size() &&
                             signature.groups == fill_group_flags(inputs.groups);
    if (same_layout) {
        if (std::optional<cv::Rect> area = update_edited_in_place(signature, inputs, image_size))
            return *area & image;
    }
    return update_painting_shapes(signature, inputs, image_size) & image;
}

}  // namespace quorrin
