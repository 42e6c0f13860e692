#include "ui_components/shape_row_match.h"

#include <algorithm>
#include <unordered_map>

namespace quorrin {

namespace {

// Rows follow the shapes with their stamps, in order; the rest are new or gone.
ShapeRowMatch match_moved_rows(const std::vector<std::uint64_t>& shown,
                               const std::vector<ShapeRecord>& now);

}  // namespace

std::vector<std::uint64_t> shape_stamps(const std::vector<ShapeRecord>& shapes) {
    std::vector<std::uint64_t> stamps;
    stamps.reserve(shapes.size());
    for (const ShapeRecord& shape : shapes) stamps.push_back(shape.revision.value());
    return stamps;
}

ShapeRowMatch match_shape_rows(const std::vector<std::uint64_t>& shown,
                               const std::vector<ShapeRecord>& now) {
    if (shown.size() != now.size()) return match_moved_rows(shown, now);
    ShapeRowMatch in_place;
    in_place.source.resize(now.size());
    for (std::size_t j = 0; j < now.size(); ++j) {
        in_place.source[j] = static_cast<std::ptrdiff_t>(j);
        if (shown[j] != now[j].revision.value()) in_place.changed.push_back(j);
    }
    if (in_place.changed.size() <= 2) return in_place;
    // As many shapes as rows may still be one removed and one added: the rows between then
    // follow their shapes, unless writing them where they stand is less.
    ShapeRowMatch moved = match_moved_rows(shown, now);
    return moved.changed.size() + moved.gone.size() < in_place.changed.size() ? moved : in_place;
}

namespace {

ShapeRowMatch match_moved_rows(const std::vector<std::uint64_t>& shown,
                               const std::vector<ShapeRecord>& now) {
    ShapeRowMatch match;
    const std::size_t before = shown.size();
    const std::size_t after = now.size();
    match.source.assign(after, -1);
    const auto same = [&](std::size_t row, std::size_t shape) {
        return shown[row] == now[shape].revision.value();
    };

    // An added or removed shape leaves the rows before it and after it as they were: only what
    // lies between the equal ends is matched one by one.
    const std::size_t shorter = std::min(before, after);
    std::size_t head = 0;
    while (head < shorter && same(head, head)) ++head;
    std::size_t tail = 0;
    while (tail < shorter - head && same(before - 1 - tail, after - 1 - tail)) ++tail;
    for (std::size_t j = 0; j < head; ++j) match.source[j] = static_cast<std::ptrdiff_t>(j);
    for (std::size_t k = 0; k < tail; ++k) {
        match.source[after - 1 - k] = static_cast<std::ptrdiff_t>(before - 1 - k);
    }

    // The stamps still ahead on either side: a row whose stamp no shape ahead carries is gone,
    // a shape whose stamp no row ahead carries is new; where both lie ahead (a reorder) the row
    // is dropped and the shape given a new one, which keeps the matches in order.
    const std::size_t row_end = before - tail;
    const std::size_t shape_end = after - tail;
    std::unordered_map<std::uint64_t, std::size_t> rows_ahead, shapes_ahead;
    rows_ahead.reserve(row_end - head);
    shapes_ahead.reserve(shape_end - head);
    for (std::size_t i = head; i < row_end; ++i) ++rows_ahead[shown[i]];
    for (std::size_t j = head; j < shape_end; ++j) ++shapes_ahead[now[j].revision.value()];
    const auto take = [](std::unordered_map<std::uint64_t, std::size_t>& ahead, std::uint64_t stamp) {
        --ahead[stamp];
    };
    std::size_t i = head, j = head;
    while (i < row_end && j < shape_end) {
        const std::uint64_t row_stamp = shown[i];
        const std::uint64_t shape_stamp = now[j].revision.value();
        if (row_stamp == shape_stamp) {
            match.source[j] = static_cast<std::ptrdiff_t>(i);
            take(rows_ahead, row_stamp);
            take(shapes_ahead, shape_stamp);
            ++i;
            ++j;
        } else if (shapes_ahead[row_stamp] == 0) {
            match.gone.push_back(i);
            take(rows_ahead, row_stamp);
            ++i;
        } else if (rows_ahead[shape_stamp] == 0) {
            match.changed.push_back(j);
            take(shapes_ahead, shape_stamp);
            ++j;
        } else {
            match.gone.push_back(i);
            match.changed.push_back(j);
            take(rows_ahead, row_stamp);
            take(shapes_ahead, shape_stamp);
            ++i;
            ++j;
        }
    }
    for (; i < row_end; ++i) match.gone.push_back(i);
    for (; j < shape_end; ++j) match.changed.push_back(j);
    return match;
}

}  // namespace

namespace {

bool few_steps(std::size_t steps, std::size_t shown_count, std::size_t count) {
    return steps <= 64 + std::max(shown_count, count) / 64;
}

}  // namespace

bool few_rows_come_or_go(const ShapeRowMatch& match, std::size_t shown_count) {
    const auto made = static_cast<std::size_t>(std::count_if(
        match.changed.begin(), match.changed.end(), [&](std::size_t j) { return match.source[j] < 0; }));
    return few_steps(made + match.gone.size(), shown_count, match.source.size());
}

bool few_rows_may_come_or_go(std::size_t shown_count, std::size_t count) {
    return few_steps(std::max(shown_count, count) - std::min(shown_count, count), shown_count, count);
}

}  // namespace quorrin
