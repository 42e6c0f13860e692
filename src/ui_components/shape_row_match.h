// How the rows of a view that shows one row per shape follow the shapes from one refresh to
// the next, found through the shapes' content stamps: a view then writes only the rows of the
// shapes that changed, came or went, and renumbers the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "annotation_core/document/document_records.h"

namespace quorrin {

// The stamps of `shapes`, in shape order: what a view keeps of the shapes its rows show.
std::vector<std::uint64_t> shape_stamps(const std::vector<ShapeRecord>& shapes);

struct ShapeRowMatch {
    // Per shape now: the index of the row that shows it, or -1 when it needs a new row. A row
    // keeps its relative order: `source` rises wherever it is not -1.
    std::vector<std::ptrdiff_t> source;
    // The shapes now whose row must be written, ascending: those with a new row and those whose
    // row shows an earlier content.
    std::vector<std::size_t> changed;
    // The earlier rows no shape continues, ascending.
    std::vector<std::size_t> gone;
};

// Matches the rows that showed shapes with the stamps `shown` to `now`: a row continues the
// shape with its stamp, in the same relative order, and the rest are new or gone. With as many
// shapes as rows, rows stay at their indices and are written again where the stamps differ
// when that writes fewer rows (a reorder, an edit). Linear in the shape count.
ShapeRowMatch match_shape_rows(const std::vector<std::uint64_t>& shown,
                               const std::vector<ShapeRecord>& now);

// Whether inserting and removing the rows `match` makes and drops one at a time is quicker
// than making every row anew: each such step moves the rows after it.
bool few_rows_come_or_go(const ShapeRowMatch& match, std::size_t shown_count);
// False where few_rows_come_or_go is false for any match of `shown_count` rows to `count`
// shapes, as at least their difference comes or goes: a view that opens a large document over
// another makes its rows anew without matching them first.
bool few_rows_may_come_or_go(std::size_t shown_count, std::size_t count);

}  // namespace quorrin
