// The extent of every shape of a document, kept in step with the shapes through their content
// stamps, and a uniform grid over them that answers "which shapes may meet this rectangle" in
// time in proportion to the answer: the canvas draws only what is in view and the pointer
// tests only the shapes under it, at 100,000 shapes as at 10.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

// The smallest axis-aligned box (image pixels, edges included) around everything a shape's
// geometry holds: its points, holes and control points, a Bezier control, and the exact
// ellipses of a circle or ellipse and of its analytic holes and cutters. Nothing for a shape
// without readable geometry. What is drawn around it (pen widths, handles, labels) is the
// caller's margin.
std::optional<cv::Rect2d> shape_extent(const Json& shape);

class ShapeBoundsGrid {
public:
    // Image pixels per grid cell side, unless the shapes spread so far that the grid would
    // need more than MAX_CELLS cells.
    static constexpr double CELL = 64.0;
    static constexpr std::size_t MAX_CELLS = 1 << 20;

    // Brings the index in step with `shapes`: a shape whose stamp is the one indexed at its
    // position costs one comparison; a changed one is measured again; a shape that only moved
    // to another position (a removal or insertion before it) keeps its extent by its stamp.
    void sync(const std::vector<ShapeRecord>& shapes);

    // Indices, ascending, of the shapes whose extent meets `area` (image pixels, edges
    // included), as of the last sync.
    std::vector<std::size_t> query(const cv::Rect2d& area) const;
    // Indices, ascending, of the shapes whose extent comes within `radius` pixels of `point`
    // along each axis: every shape within that distance of it, and a few more.
    std::vector<std::size_t> query_near(cv::Point2d point, double radius) const;

    // The extent of shape `index` as of the last sync; nothing for a shape without geometry
    // or an index past the end.
    std::optional<cv::Rect2d> extent(std::size_t index) const;
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::uint64_t revision = 0;
        bool present = false;
        cv::Rect2d extent;
    };
    // The range of cells an extent covers, clamped to the grid; false when it spans more
    // cells than is worth listing, so the shape is kept among the large ones.
    struct CellSpan {
        int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    };
    CellSpan span_of(const cv::Rect2d& extent) const;
    bool listed_in_cells(const CellSpan& span) const;
    void insert(std::size_t index);
    void remove(std::size_t index);
    void rebuild();
    template <class Visit>
    void visit_candidates(const cv::Rect2d& area, Visit&& visit) const;

    std::vector<Entry> entries_;
    // Cell (x, y) of the grid lists the shapes whose extent meets it; the grid covers the
    // extents' union, rounded out to cells, as of the last rebuild; shapes outside it, or
    // spanning many cells, are in large_.
    cv::Point2d origin_{0.0, 0.0};
    double cell_ = CELL;
    int columns_ = 0;
    int rows_ = 0;
    std::vector<std::vector<std::uint32_t>> cells_;
    std::vector<std::uint32_t> large_;
    // Marks of the last query, so a shape listed in several cells is reported once.
    mutable std::vector<std::uint32_t> seen_;
    mutable std::uint32_t query_mark_ = 0;
};

}  // namespace quorrin
