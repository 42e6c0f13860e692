/*
 * Indexes the bounding boxes of shapes in a uniform grid, so that area and point queries look at
 * nearby shapes instead of the whole list. Syncing compares revision stamps with the caller's
 * list, measures the shapes whose stamps are new, and either patches the grid in place or lays it
 * out again. A shape's index is listed in each cell its extent spans, or in a separate large list
 * when it leaves the grid or spans too many cells. Queries draw candidates from both places and
 * then test the stored extents. Answers reflect the last sync, so it has to follow edits to the
 * shapes.
 */
#include "annotation_core/geometry/shape_bounds_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "annotation_core/base/parallel.h"
#include "annotation_core/geometry/geometry.h"

namespace quorrin {
namespace {

// A shape listed in more cells than this is kept among the large ones, checked by every query.
constexpr long long MAX_CELLS_PER_SHAPE = 256;
// Shapes one worker measures.
constexpr std::size_t MEASURED_PER_CHUNK = 512;

// Starts inverted, so the first point sets all four sides and an untouched box reads as empty.
struct Box {
    double x0 = std::numeric_limits<double>::infinity();
    double y0 = std::numeric_limits<double>::infinity();
    double x1 = -std::numeric_limits<double>::infinity();
    double y1 = -std::numeric_limits<double>::infinity();

    void add(double x, double y) {
        // A point with one bad coordinate is dropped whole; an infinity let through would stretch
        // the box, and with it the grid, without limit.
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    void add(const Ring& ring) {
        for (const cv::Point2d& point : ring) add(point.x, point.y);
    }
    void add(const std::optional<EllipseGeometry>& ellipse) {
        if (!ellipse) return;
        // Two opposite corners are enough to enclose an axis-aligned ellipse.
        add(ellipse->center_x - ellipse->radius_x, ellipse->center_y - ellipse->radius_y);
        add(ellipse->center_x + ellipse->radius_x, ellipse->center_y + ellipse->radius_y);
    }
    // A single point gives a box of zero size, which is not empty.
    bool empty() const { return !(x0 <= x1 && y0 <= y1); }
};

// Touching edges count as meeting, so extents of zero width or height can still be found.
bool meets(const cv::Rect2d& a, const cv::Rect2d& b) {
    return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height &&
           b.y <= a.y + a.height;
}

}  // namespace

std::optional<cv::Rect2d> shape_extent(const Json& shape) {
    if (!shape.is_object()) return std::nullopt;
    Box box;
    box.add(shape_points(shape));
    for (const Ring& hole : shape_holes(shape)) box.add(hole);
    box.add(shape_control_points(shape));
    if (const std::optional<cv::Point2d> control = shape_bezier_control(shape))
        box.add(control->x, control->y);
    box.add(analytic_ellipse_geometry(shape));
    // Cutters are included although they take area away, so the extent may be larger than the
    // visible outline but does not miss a cutter's edge.
    for (std::string_view key : {"analytic_holes", "analytic_subtractions"}) {
        for (const Json* cutter : shape_analytic_cutters(shape, key))
            box.add(analytic_ellipse_geometry(*cutter));
    }
    if (box.empty()) return std::nullopt;
    return cv::Rect2d(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
}

// Tries the cheapest route first: patch edited shapes, then patch a change at the end of the list,
// then lay the grid out again. An equal stamp is taken as unchanged geometry, so an edit that
// keeps its revision goes unnoticed.
void ShapeBoundsGrid::sync(const std::vector<ShapeRecord>& shapes) {
    const std::size_t count = shapes.size();
    if (count == entries_.size()) {
        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < count; ++i) {
            if (entries_[i].revision != shapes[i].revision.value()) changed.push_back(i);
        }
        if (changed.empty()) return;
        // A few edited shapes move in the grid where it stands.
        if (changed.size() <= std::max<std::size_t>(64, count / 16) &&
            large_.size() <= 1024 + count / 8) {
            // Patching keeps the old origin and cell size, so shapes that outgrow the grid gather
            // in `large_`; the limits above bound that. With 3200 shapes, up to 200 changes and
            // 1424 large entries are patched, and more lead to a new layout.
            for (std::size_t i : changed) {
                // Must run before the entry is overwritten, because the cells to clear are found
                // from the old extent.
                remove(i);
                Entry& entry = entries_[i];
                entry.revision = shapes[i].revision.value();
                const std::optional<cv::Rect2d> extent = shape_extent(shapes[i].data);
                entry.present = extent.has_value();
                entry.extent = extent.value_or(cv::Rect2d());
                insert(i);
            }
            return;
        }
    }
    // Shapes inserted or removed: those before and after the change keep their extents by
    // their stamps, only the others are measured, and the grid is laid out again.
    std::size_t prefix = 0;
    // With old stamps 1, 2, 3, 4 and new stamps 1, 2, 9, 3, 4, the prefix is 2 and the suffix is
    // 2, so only the shape stamped 9 is measured.
    const std::size_t common = std::min(count, entries_.size());
    while (prefix < common && entries_[prefix].revision == shapes[prefix].revision.value()) ++prefix;
    std::size_t suffix = 0;
    // Stopping at `common - prefix` keeps the two ends from claiming the same entry.
    while (suffix < common - prefix &&
           entries_[entries_.size() - 1 - suffix].revision ==
               shapes[count - 1 - suffix].revision.value()) {
        ++suffix;
    }
    // Shapes added or taken away at the end only (a new shape, its undo and redo): the
    // others keep their indices, and the grid takes the change where it stands.
    const std::size_t ends_changed = count > entries_.size() ? count - entries_.size() : entries_.size() - count;
    // A prefix as long as the shorter list means the lists differ only at the end. Without cells
    // there is no layout to patch, so that case goes on to the rebuild.
    if (prefix == common && ends_changed <= std::max<std::size_t>(64, count / 16) &&
        large_.size() <= 1024 + count / 8 && !cells_.empty()) {
        // The removal reads the old entries, so it comes before the resize; the resize in turn
        // makes the slots that the insertions below fill.
        for (std::size_t i = count; i < entries_.size(); ++i) remove(i);
        entries_.resize(count);
        for (std::size_t i = common; i < count; ++i) {
            const std::optional<cv::Rect2d> extent = shape_extent(shapes[i].data);
            entries_[i] = Entry{shapes[i].revision.value(), extent.has_value(), extent.value_or(cv::Rect2d())};
            insert(i);
        }
        return;
    }
    // Entries between the two ends are looked up by stamp, so a shape that changed its place keeps
    // its measured extent.
    std::unordered_map<std::uint64_t, Entry> middle;
    for (std::size_t i = prefix; i + suffix < entries_.size(); ++i)
        middle.emplace(entries_[i].revision, entries_[i]);
    std::vector<Entry> next(count);
    std::copy_n(entries_.begin(), prefix, next.begin());
    std::copy_n(entries_.end() - static_cast<std::ptrdiff_t>(suffix), suffix,
                next.end() - static_cast<std::ptrdiff_t>(suffix));
    std::vector<std::size_t> unmeasured;
    for (std::size_t i = prefix; i + suffix < count; ++i) {
        const std::uint64_t revision = shapes[i].revision.value();
        if (const auto found = middle.find(revision); found != middle.end()) {
            next[i] = found->second;
            continue;
        }
        next[i].revision = revision;
        unmeasured.push_back(i);
    }
    // Reading every shape's geometry is most of a first sync: spread over the cores.
    parallel_for(unmeasured.size(), MEASURED_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        // The indices in `unmeasured` are distinct and `next` is not resized meanwhile, so the
        // workers write to separate entries and need no lock.
        for (std::size_t k = begin; k < end; ++k) {
            Entry& entry = next[unmeasured[k]];
            const std::optional<cv::Rect2d> extent = shape_extent(shapes[unmeasured[k]].data);
            entry.present = extent.has_value();
            entry.extent = extent.value_or(cv::Rect2d());
        }
    });
    entries_ = std::move(next);
    // Indices may have shifted, so the ids listed in the cells are all renewed, though the known
    // extents are reused.
    rebuild();
}

void ShapeBoundsGrid::rebuild() {
    Box all;
    for (const Entry& entry : entries_) {
        if (!entry.present) continue;
        all.add(entry.extent.x, entry.extent.y);
        all.add(entry.extent.x + entry.extent.width, entry.extent.y + entry.extent.height);
    }
    cells_.clear();
    large_.clear();
    columns_ = rows_ = 0;
    cell_ = CELL;
    if (!all.empty()) {
        // Rounded down to a multiple of CELL, which leaves no measured extent left of or above the
        // grid.
        origin_ = {std::floor(all.x0 / CELL) * CELL, std::floor(all.y0 / CELL) * CELL};
        const double width = all.x1 - origin_.x;
        const double height = all.y1 - origin_.y;
        const double area_cells = (width / CELL + 1.0) * (height / CELL + 1.0);
        // The cell count falls with the square of the cell side, hence the root: four times too
        // many cells gives a side of 2.02 times CELL, the 1.01 being a small margin.
        if (area_cells > static_cast<double>(MAX_CELLS))
            cell_ = CELL * std::sqrt(area_cells / static_cast<double>(MAX_CELLS)) * 1.01;
        // The added one gives an extent ending exactly on a cell border a cell to fall into.
        columns_ = static_cast<int>(std::floor(width / cell_)) + 1;
        rows_ = static_cast<int>(std::floor(height / cell_)) + 1;
        cells_.resize(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_));
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) insert(i);
}

ShapeBoundsGrid::CellSpan ShapeBoundsGrid::span_of(const cv::Rect2d& extent) const {
    const auto cell = [this](double value, double origin, int limit) {
        // Clamped while still a double, because casting an out-of-range value to int is undefined.
        // The results -1 and `limit` mark places outside the grid: with 10 columns, 0 to 9 are
        // real.
        const double at = std::floor((value - origin) / cell_);
        return static_cast<int>(std::clamp(at, -1.0, static_cast<double>(limit)));
    };
    return {cell(extent.x, origin_.x, columns_), cell(extent.y, origin_.y, rows_),
            cell(extent.x + extent.width, origin_.x, columns_),
            cell(extent.y + extent.height, origin_.y, rows_)};
}

// Insertion and removal both ask this, and must get the same answer for the same extent. A span of
// 16 by 16 cells is 256 and passes; 16 by 17 is 272 and goes to the large list. A grid without
// columns sends every span there.
bool ShapeBoundsGrid::listed_in_cells(const CellSpan& span) const {
    if (span.x0 < 0 || span.y0 < 0 || span.x1 >= columns_ || span.y1 >= rows_) return false;
    const long long cells = static_cast<long long>(span.x1 - span.x0 + 1) * (span.y1 - span.y0 + 1);
    return cells <= MAX_CELLS_PER_SHAPE;
}

void ShapeBoundsGrid::insert(std::size_t index) {
    const Entry& entry = entries_[index];
    if (!entry.present) return;
    const auto id = static_cast<std::uint32_t>(index);
    const CellSpan span = span_of(entry.extent);
    if (!listed_in_cells(span)) {
        large_.push_back(id);
        return;
    }
    for (int y = span.y0; y <= span.y1; ++y) {
        for (int x = span.x0; x <= span.x1; ++x)
            cells_[static_cast<std::size_t>(y) * columns_ + x].push_back(id);
    }
}

// Recomputes the span from the stored extent, so it finds the right lists only while the entry and
// the layout are those used at insertion. The entry itself is left for the caller to overwrite or
// drop.
void ShapeBoundsGrid::remove(std::size_t index) {
    const Entry& entry = entries_[index];
    if (!entry.present) return;
    const auto id = static_cast<std::uint32_t>(index);
    const auto drop = [id](std::vector<std::uint32_t>& list) {
        const auto found = std::find(list.begin(), list.end(), id);
        if (found != list.end()) list.erase(found);
    };
    const CellSpan span = span_of(entry.extent);
    if (!listed_in_cells(span)) {
        drop(large_);
        return;
    }
    for (int y = span.y0; y <= span.y1; ++y) {
        for (int x = span.x0; x <= span.x1; ++x) drop(cells_[static_cast<std::size_t>(y) * columns_ + x]);
    }
}

// Although const, this writes `seen_` and `query_mark_`, so concurrent queries on one grid need
// synchronisation from outside.
template <class Visit>
void ShapeBoundsGrid::visit_candidates(const cv::Rect2d& area, Visit&& visit) const {
    if (seen_.size() != entries_.size()) {
        seen_.assign(entries_.size(), 0);
        query_mark_ = 0;
    }
    // Each query gets a new mark, which saves clearing the table. When the counter wraps to 0, old
    // marks could match again, so the table is cleared and counting restarts at 1; 0 stays
    // reserved for unseen.
    if (++query_mark_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        query_mark_ = 1;
    }
    const auto offer = [&](std::uint32_t id) {
        if (seen_[id] == query_mark_) return;
        seen_[id] = query_mark_;
        // Sharing a cell only makes a shape a candidate; the extents decide.
        if (meets(entries_[id].extent, area)) visit(id);
    };
    for (std::uint32_t id : large_) offer(id);
    if (cells_.empty()) return;
    const CellSpan span = span_of(area);
    // The area may reach past the grid, so its span is cut to real cells; an area wholly outside
    // leaves an empty loop.
    for (int y = std::max(span.y0, 0); y <= std::min(span.y1, rows_ - 1); ++y) {
        for (int x = std::max(span.x0, 0); x <= std::min(span.x1, columns_ - 1); ++x) {
            for (std::uint32_t id : cells_[static_cast<std::size_t>(y) * columns_ + x]) offer(id);
        }
    }
}

std::vector<std::size_t> ShapeBoundsGrid::query(const cv::Rect2d& area) const {
    std::vector<std::size_t> found;
    // The negated test also turns away NaN sizes, while a size of zero stays valid as a point
    // query.
    if (!(area.width >= 0 && area.height >= 0)) return found;
    visit_candidates(area, [&found](std::uint32_t id) { found.push_back(id); });
    // Candidates arrive in cell order; sorting returns them in the order of the shape list.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::size_t> ShapeBoundsGrid::query_near(cv::Point2d point, double radius) const {
    // A negative radius becomes 0. The search covers a square, so a hit at a corner can lie
    // farther away than `radius`, and a caller that needs true distance has to measure it.
    radius = std::max(0.0, radius);
    return query(cv::Rect2d(point.x - radius, point.y - radius, 2 * radius, 2 * radius));
}

std::optional<cv::Rect2d> ShapeBoundsGrid::extent(std::size_t index) const {
    if (index >= entries_.size() || !entries_[index].present) return std::nullopt;
    return entries_[index].extent;
}

}  // namespace quorrin
