// The structural scan of a document (scan_annotation_document). The pairwise tests (edges of a
// ring against each other, shapes against each other, edges of two shapes) only compare
// candidates whose bounding boxes meet, found by a sweep along x, so a 20,000-point ring or a
// thousand shapes cost little more than reading them; the findings are those of testing every
// pair.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "annotation_core/inspection/quality_rules.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

// An absolute difference in image coordinates, applied to x and y separately by same_point.
constexpr double SAME_POINT_TOLERANCE = 1e-7;
// Compared with a cross product, which is twice a triangle's area, so this bounds an area and not
// a distance.
constexpr double ORIENTATION_TOLERANCE = 1e-9;
// Used in on_segment both for the cross product and for the slack around the segment's x and y
// range.
constexpr double ON_SEGMENT_TOLERANCE = 1e-7;
// Boxes are widened by more than any tolerance above before they prune a pair.
constexpr double BOX_MARGIN = 1e-6;

struct Pt {
    double x;
    double y;
};
using Points = std::vector<Pt>;

// Boxes are closed: two that share just an edge or a corner still meet, so touching candidates
// reach the exact tests.
struct Box {
    double min_x, min_y, max_x, max_y;
    bool meets(const Box& other) const {
        return min_x <= other.max_x && other.min_x <= max_x && min_y <= other.max_y &&
               other.min_y <= max_y;
    }
};

Box scan_box_of(const Points& ring) {
    // The inverted infinite box is the neutral start for min and max. An empty ring keeps it, and
    // it meets no finite box.
    Box box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const Pt& p : ring) {
        box.min_x = std::min(box.min_x, p.x);
        box.min_y = std::min(box.min_y, p.y);
        box.max_x = std::max(box.max_x, p.x);
        box.max_y = std::max(box.max_y, p.y);
    }
    return box;
}

Box widened(Box box) {
    box.min_x -= BOX_MARGIN;
    box.min_y -= BOX_MARGIN;
    box.max_x += BOX_MARGIN;
    box.max_y += BOX_MARGIN;
    return box;
}

// The relation is not transitive: a may match b and b match c while a and c differ, so results
// depend on which point is compared.
bool same_point(Pt a, Pt b) {
    return std::abs(a.x - b.x) <= SAME_POINT_TOLERANCE &&
           std::abs(a.y - b.y) <= SAME_POINT_TOLERANCE;
}

double cross(Pt a, Pt b, Pt c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

// Gives the side of the line a-b on which c lies, as 1 or -1, with 0 for nearly collinear points.
// The sign products in segments_intersect depend on these exact three values.
int orientation(Pt a, Pt b, Pt c) {
    const double value = cross(a, b, c);
    if (std::abs(value) <= ORIENTATION_TOLERANCE) return 0;
    return value > 0 ? 1 : -1;
}

// The cross product tells whether p is on the line, the ranges whether it is within the segment.
// For (0,0)-(2,0), the point (5,0) has cross product 0 but is refused because 5 is beyond 2.
bool on_segment(Pt p, Pt a, Pt b) {
    if (std::abs(cross(a, b, p)) > ON_SEGMENT_TOLERANCE) return false;
    return p.x >= std::min(a.x, b.x) - ON_SEGMENT_TOLERANCE &&
           p.x <= std::max(a.x, b.x) + ON_SEGMENT_TOLERANCE &&
           p.y >= std::min(a.y, b.y) - ON_SEGMENT_TOLERANCE &&
           p.y <= std::max(a.y, b.y) + ON_SEGMENT_TOLERANCE;
}

// A proper crossing needs each segment's ends on opposite sides of the other. For (0,0)-(2,2) and
// (0,2)-(2,0) the orientations are 1, -1, -1, 1, so both products are -1. With proper_only,
// touching ends and collinear runs do not count, which lets neighbouring shapes share a border.
// Without it, the zero orientations are checked for actual contact.
bool segments_intersect(Pt a, Pt b, Pt c, Pt d, bool proper_only) {
    const int o1 = orientation(a, b, c);
    const int o2 = orientation(a, b, d);
    const int o3 = orientation(c, d, a);
    const int o4 = orientation(c, d, b);
    if (o1 * o2 < 0 && o3 * o4 < 0) return true;
    if (proper_only) return false;
    return (o1 == 0 && on_segment(c, a, b)) || (o2 == 0 && on_segment(d, a, b)) ||
           (o3 == 0 && on_segment(a, c, d)) || (o4 == 0 && on_segment(b, c, d));
}

// A ring read by the scan's rules: every point a list of at least two values convertible to
// finite numbers (nothing otherwise), consecutive same points reduced to one, a closing repeat
// of the first point dropped.
struct CleanRing {
    Points points;
    // Number of entries in the stored list before reduction. A larger value than points.size() is
    // how the scan notices that repeated vertices were dropped.
    std::size_t stored = 0;
};

// Null gives an empty ring rather than nothing, so a shape with null points is later reported as
// having too few points, not as having an invalid one.
std::optional<CleanRing> clean_ring(const Json& value) {
    CleanRing ring;
    if (value.is_null()) return ring;
    if (!value.is_array()) return std::nullopt;
    ring.stored = value.size();
    ring.points.reserve(value.size());
    for (const Json& point : value) {
        if (!point.is_array() || point.size() < 2) return std::nullopt;
        const auto x = try_to_float(point[0]);
        const auto y = try_to_float(point[1]);
        if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
        const Pt p{*x, *y};
        // Compares with the last kept point, not the last one read. With x at 0, 0.6e-7 and 1.2e-7
        // the second is dropped, but the third is measured from 0 and kept, so a slow drift cannot
        // collapse a whole run.
        if (!ring.points.empty() && same_point(ring.points.back(), p)) continue;
        ring.points.push_back(p);
    }
    // The size check keeps a one-point ring from being compared with itself and emptied.
    if (ring.points.size() > 1 && same_point(ring.points.back(), ring.points.front())) {
        ring.points.pop_back();
    }
    return ring;
}

struct Edge {
    Pt a, b;
    Box box;
    std::size_t index;  // position in its ring, or in the shape's edge list
};

// The ring is closed implicitly by an edge from the last point to the first. Two points therefore
// give two edges, there and back, and fewer give none. A caller joining several rings passes
// first_index to keep the numbering continuous.
std::vector<Edge> ring_edges(const Points& ring, std::size_t first_index = 0) {
    std::vector<Edge> edges;
    const std::size_t n = ring.size();
    if (n < 2) return edges;
    edges.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Pt a = ring[i];
        const Pt b = ring[(i + 1) % n];
        edges.push_back({a, b,
                         widened({std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                                  std::max(a.y, b.y)}),
                         first_index + i});
    }
    return edges;
}

// Calls visit(i, j) for the edges of `first` and `second` (or of `first` with itself when
// `second` is null, each pair once) whose boxes meet, until it returns true.
template <class Visit>
bool sweep_pairs(const std::vector<Edge>& first, const std::vector<Edge>* second, Visit&& visit) {
    // One edge waiting in the sweep: its left limit, its position in its own list, and the list it
    // came from (0 for first, 1 for second).
    struct Entry {
        double min_x;
        std::size_t edge;
        int side;
    };
    std::vector<Entry> order;
    order.reserve(first.size() + (second ? second->size() : 0));
    for (std::size_t i = 0; i < first.size(); ++i) order.push_back({first[i].box.min_x, i, 0});
    if (second) {
        for (std::size_t i = 0; i < second->size(); ++i) {
            order.push_back({(*second)[i].box.min_x, i, 1});
        }
    }
    // Rising min_x is what allows an edge to be retired for good below: nothing later in the order
    // starts further left.
    std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
        return a.min_x < b.min_x;
    });
    auto edge_of = [&](const Entry& entry) -> const Edge& {
        return entry.side == 0 ? first[entry.edge] : (*second)[entry.edge];
    };
    // Edges already passed whose x range may still reach the current one. It is compacted in place
    // during each step, which works because kept cannot run ahead of k.
    std::vector<Entry> active;
    for (const Entry& entry : order) {
        const Edge& edge = edge_of(entry);
        std::size_t kept = 0;
        bool found = false;
        for (std::size_t k = 0; k < active.size(); ++k) {
            const Edge& other = edge_of(active[k]);
            if (other.box.max_x < edge.box.min_x) continue;  // left behind for good
            active[kept++] = active[k];
            // After a hit the loop goes on without further visits, just to finish the compaction,
            // and the function returns right after it.
            if (found || !other.box.meets(edge.box)) continue;
            bool hit = false;
            if (!second) {
                hit = visit(active[k].edge, entry.edge);
            } else if (active[k].side != entry.side) {
                // The sweep may reach either list first, so the arguments are swapped where
                // needed: visit receives the index into first before the index into second.
                hit = entry.side == 1 ? visit(active[k].edge, entry.edge)
                                      : visit(entry.edge, active[k].edge);
            }
            if (hit) found = true;
        }
        active.resize(kept);
        if (found) return true;
        active.push_back(entry);
    }
    return false;
}

bool ring_self_intersects(const Points& ring) {
    const std::size_t n = ring.size();
    // In a triangle each edge neighbours both others, so no pair would be left to test.
    if (n < 4) return false;
    const std::vector<Edge> edges = ring_edges(ring);
    return sweep_pairs(edges, nullptr, [&](std::size_t i, std::size_t j) {
        // Neighbouring edges share an endpoint, which the touching test would report for any ring.
        // Both directions are checked because the sweep passes pairs in order of x, not of index.
        // In a ring of 5, edges 4 and 0 are neighbours through (4 + 1) % 5 == 0.
        if (i == j || (j + 1) % n == i || (i + 1) % n == j) return false;
        return segments_intersect(edges[i].a, edges[i].b, edges[j].a, edges[j].b, false);
    });
}

// The edges of a ring in horizontal bands, so that locating a point reads only the edges
// whose y range can hold it; small rings keep a single band.
class RingIndex {
public:
    // Keeps a reference to the ring, which must outlive the index and stay unchanged, since the
    // bands store edge numbers and locate reads the points again.
    explicit RingIndex(const Points& ring) : ring_(ring) {
        const std::size_t n = ring.size();
        const Box box = scan_box_of(ring);
        min_y_ = box.min_y - BOX_MARGIN;
        // The band count grows with the square root of the ring size: 63 points use one band, 64
        // use 8 and 10,000 use 100. This balances edges read per lookup against the number of
        // bands a tall edge is copied into.
        const std::size_t bands = n < 64 ? 1 : static_cast<std::size_t>(std::sqrt(double(n)));
        const double span = box.max_y + BOX_MARGIN - min_y_;
        band_height_ = span > 0 ? span / double(bands) : 1.0;
        bands_.resize(bands);
        for (std::size_t i = 0; i < n; ++i) {
            const Pt a = ring[i];
            const Pt b = ring[(i + 1) % n];
            // The margin also files an edge under the next band when it lies almost on the border.
            // Without it, a point a rounding error across that border would miss the edge in the
            // on_segment test.
            const std::size_t low = band(std::min(a.y, b.y) - BOX_MARGIN);
            const std::size_t high = band(std::max(a.y, b.y) + BOX_MARGIN);
            for (std::size_t k = low; k <= high; ++k) bands_[k].push_back(static_cast<std::uint32_t>(i));
        }
    }

    // 0 on an edge, 1 inside, -1 outside (ray cast to the right).
    int locate(Pt p) const {
        // Above or below the padded y range no edge can be hit. Leaving here also keeps band from
        // clamping such a point into the first or last band.
        if (bands_.empty() || p.y < min_y_ || p.y > min_y_ + band_height_ * double(bands_.size())) {
            return -1;
        }
        const std::vector<std::uint32_t>& edges = bands_[band(p.y)];
        const std::size_t n = ring_.size();
        // The boundary is tested before the ray cast, whose answer for a point on an edge would
        // hang on rounding. Callers treat 0 differently: a hole vertex may lie on the outline,
        // while a vertex on the border of another shape is no overlap.
        for (std::uint32_t i : edges) {
            if (on_segment(p, ring_[i], ring_[(i + 1) % n])) return 0;
        }
        bool inside = false;
        for (std::uint32_t i : edges) {
            const Pt a = ring_[i];
            const Pt b = ring_[(i + 1) % n];
            // An end exactly at p.y counts as not above, so a ray through a vertex where the
            // boundary passes on counts it once. Horizontal edges fail the test too, which keeps
            // the division below from dividing by zero.
            if ((a.y > p.y) != (b.y > p.y)) {
                // The x where the edge crosses the ray's height. For (4,0)-(6,10) and p.y = 5 it
                // is 2 * 5 / 10 + 4 = 5, so a point at x = 3 toggles inside and one at x = 7 does
                // not.
                const double x = (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x;
                if (p.x < x) inside = !inside;
            }
        }
        return inside ? 1 : -1;
    }

private:
    std::size_t band(double y) const {
        const double at = (y - min_y_) / band_height_;
        // The negated comparison also catches NaN, so neither it nor a negative value reaches the
        // cast to an unsigned type, which would be undefined. The clamp below puts the upper limit
        // into the last band.
        if (!(at > 0)) return 0;
        return std::min(bands_.size() - 1, static_cast<std::size_t>(at));
    }

    const Points& ring_;
    double min_y_ = 0;
    double band_height_ = 1;
    std::vector<std::vector<std::uint32_t>> bands_;
};

using RingKey = std::vector<std::pair<double, double>>;

// The ring rounded to 4 decimals, started at its smallest point in the direction that gives
// the smaller sequence: equal rings give equal keys whatever their start and direction.
RingKey ring_key(const Points& ring) {
    RingKey rounded;
    rounded.reserve(ring.size());
    // Rounding makes coordinates such as 1.00001 and 1.00002 equal, so tiny numeric differences do
    // not hide a duplicate.
    for (const Pt& p : ring) rounded.emplace_back(round_ndigits(p.x, 4), round_ndigits(p.y, 4));
    const std::size_t n = rounded.size();
    if (n == 0) return rounded;
    const auto smallest = *std::min_element(rounded.begin(), rounded.end());
    RingKey best;
    RingKey candidate(n);
    // The smallest point can occur more than once, for example where a ring touches itself, so
    // each occurrence is tried as a start.
    for (std::size_t s = 0; s < n; ++s) {
        if (rounded[s] != smallest) continue;
        // For the square (0,0), (2,0), (2,2), (0,2), going forward gives (2,0) as the second point
        // and going backward gives (0,2). The backward sequence is smaller and becomes the key,
        // also when the square was stored the other way round.
        for (int direction : {1, -1}) {
            for (std::size_t k = 0; k < n; ++k) {
                // Adding n before subtracting keeps the unsigned index from wrapping below zero
                // when stepping backward.
                const std::size_t at =
                    direction == 1 ? (s + k) % n : (s + n - (k % n)) % n;
                candidate[k] = rounded[at];
            }
            if (best.empty() || candidate < best) best = candidate;
        }
    }
    return best;
}

// Uses to_chars, so the decimal point does not depend on the locale. A value that does not fit the
// buffer falls back to float_repr.
std::string scan_decimals_text(double value, int decimals) {
    char buffer[512];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                   std::chars_format::fixed, decimals);
    if (ec != std::errc()) return float_repr(value);
    return std::string(buffer, end);
}

std::string scan_text_of(const Json& value) {
    if (value.is_null()) return "";
    return value.is_string() ? value.get<std::string>() : str_of(value);
}

// A missing or non-string type counts as filled, so such a shape gets the area, hole and overlap
// checks. The three named types are treated as open lines.
bool is_filled_type(const Json& shape) {
    const Json& type = member(shape, "shape_type");
    if (!type.is_string()) return true;
    const auto& text = type.get_ref<const std::string&>();
    return text != "angle" && text != "bspline" && text != "three_point_curve";
}

// Curves are accepted with two distinct points. An angle is open as well but is not listed here,
// so it needs three.
bool is_curve_type(const Json& shape) {
    const Json& type = member(shape, "shape_type");
    return type == "bspline" || type == "three_point_curve";
}

// A filled shape kept for the pairwise checks after the per-shape pass.
struct FilledShape {
    // Position in document.shapes, not in the filled list. The two differ as soon as an open or
    // unreadable shape comes earlier.
    std::size_t index;
    Points outline;
    std::vector<Points> holes;  // holes of at least 3 cleaned points
    Box box;
};

// A filled shape's rings indexed for point location, built when a pair first needs them.
struct LocatedShape {
    // The indexes refer to the rings inside the given shape, so it must not move or change while
    // this object is in use.
    explicit LocatedShape(const FilledShape& shape) : outline(shape.outline) {
        holes.reserve(shape.holes.size());
        for (const Points& hole : shape.holes) holes.emplace_back(hole);
    }
    RingIndex outline;
    std::vector<RingIndex> holes;
};

// Identity of a filled shape's geometry, ordered so that it can be a map key. The holes must be
// sorted before use, otherwise the same holes stored in another order would give a different key.
struct GeometryKey {
    RingKey outline;
    std::vector<RingKey> holes;
    bool operator<(const GeometryKey& other) const {
        return std::tie(outline, holes) < std::tie(other.outline, other.holes);
    }
};

int severity_rank(const Json& issue) {
    const Json& severity = issue["severity"];
    if (severity == "Error") return 0;
    if (severity == "Warning") return 1;
    return 2;
}

long long scan_index(const Json& issue) {
    const Json& index = issue["polygon_index"];
    // Findings about the whole document have no integer index. The -1 sorts them ahead of shape 0.
    return index.is_number_integer() ? index.get<long long>() : -1;
}

// All edges of a shape's outline and holes, for the overlap test.
std::vector<Edge> shape_edges(const FilledShape& shape) {
    std::vector<Edge> edges = ring_edges(shape.outline);
    for (const Points& hole : shape.holes) {
        // Numbering continues after the edges collected so far, so each index is the edge's
        // position in the joined list.
        std::vector<Edge> more = ring_edges(hole, edges.size());
        edges.insert(edges.end(), more.begin(), more.end());
    }
    return edges;
}

// The box check is a cheap way out before the ring lookup. The outline's border does not count as
// inside.
bool strictly_inside(Pt p, const FilledShape& shape, const LocatedShape& located) {
    if (p.x < shape.box.min_x || p.x > shape.box.max_x || p.y < shape.box.min_y ||
        p.y > shape.box.max_y) {
        return false;
    }
    if (located.outline.locate(p) != 1) return false;
    for (const RingIndex& hole : located.holes) {
        // A point in a hole or on its edge is outside the filled area, so a shape sitting in
        // another's hole is not an overlap.
        if (hole.locate(p) >= 0) return false;
    }
    return true;
}

bool shapes_overlap(const FilledShape& first, const std::vector<Edge>& first_edges,
                    const LocatedShape& first_located, const FilledShape& second,
                    const std::vector<Edge>& second_edges, const LocatedShape& second_located) {
    const Box meet_first = widened(second.box);
    const Box meet_second = widened(first.box);
    // Just the edges near the other shape's box can cross it, so two large shapes that meet at a
    // corner sweep a few edges. The indices passed to the callback are positions in these
    // shortened lists, not Edge::index.
    std::vector<Edge> near_first;
    std::vector<Edge> near_second;
    for (const Edge& edge : first_edges) {
        if (edge.box.meets(meet_first)) near_first.push_back(edge);
    }
    for (const Edge& edge : second_edges) {
        if (edge.box.meets(meet_second)) near_second.push_back(edge);
    }
    const bool crossing = sweep_pairs(near_first, &near_second, [&](std::size_t i, std::size_t j) {
        return segments_intersect(near_first[i].a, near_first[i].b, near_second[j].a,
                                  near_second[j].b, true);
    });
    if (crossing) return true;
    // Without a crossing, one shape may still lie wholly within the other. Both directions are
    // needed: for a small square in a large one, the small one's vertices are inside the large
    // one, but none of the large one's are inside the small one.
    for (const Pt& p : first.outline) {
        if (strictly_inside(p, second, second_located)) return true;
    }
    for (const Pt& p : second.outline) {
        if (strictly_inside(p, first, first_located)) return true;
    }
    return false;
}

}  // namespace

// Uses the scan's own reading, so callers see the vertices that the findings are based on. The
// stored count is not passed on.
std::optional<std::vector<cv::Point2d>> clean_quality_ring(const Json& ring) {
    const std::optional<CleanRing> cleaned = clean_ring(ring);
    if (!cleaned) return std::nullopt;
    std::vector<cv::Point2d> points;
    points.reserve(cleaned->points.size());
    for (const Pt& p : cleaned->points) points.emplace_back(p.x, p.y);
    return points;
}

// One pass checks each shape alone and collects names, filled shapes and geometry keys. The
// pairwise checks then work on those collections, the policy findings are added, and everything is
// sorted at the end, so the order in which checks add findings matters just for ties.
Json scan_annotation_document(const QualityDocument& document) {
    const Json none;
    const std::optional<cv::Size> size = document.image_size;
    // One factor becomes double before the multiplication, so large images do not overflow int.
    // The floor of 1 covers a zero size.
    const double image_area =
        size ? std::max(1.0, static_cast<double>(size->width) * size->height) : 1.0;
    const Json empty_list = Json::array();
    const Json empty_groups = Json::object();
    // Anything but a list counts as no classes. The fallback is a named local because the
    // reference has to stay valid for the whole scan.
    const Json& classes = document.label_classes && document.label_classes->is_array()
                              ? *document.label_classes
                              : empty_list;
    const Json& groups = document.group_meta && document.group_meta->is_object()
                             ? *document.group_meta
                             : empty_groups;
    const long long class_count = static_cast<long long>(classes.size());

    std::vector<Json> findings;
    // The index in a finding is zero-based, while the message texts number polygons and holes from
    // 1.
    auto add = [&](std::string_view severity, std::string_view code, std::size_t index,
                   const Json& related, const Json& shape, std::string message, bool fixable) {
        findings.push_back(make_quality_issue(severity, code, static_cast<long long>(index),
                                              related, quality_object_name(shape, index),
                                              std::move(message), fixable, true));
    };

    std::vector<std::pair<std::string, std::size_t>> names;  // casefolded name, index
    std::vector<FilledShape> filled;
    std::vector<std::pair<GeometryKey, std::size_t>> geometry_keys;

    for (std::size_t i = 0; i < document.shapes.size(); ++i) {
        const Json& shape = *document.shapes[i];
        const std::string trimmed = strip(scan_text_of(member(shape, "name")));
        if (trimmed.empty()) {
            add("Error", "missing_name", i, none, shape, "The shape has no name.", true);
        } else {
            // Nameless shapes are left out, so two of them are reported as missing a name and not
            // as duplicates of each other.
            names.emplace_back(casefold(trimmed), i);
        }
        const std::optional<CleanRing> outline = clean_ring(member(shape, "points"));
        if (!outline) {
            add("Error", "invalid_point", i, none, shape,
                "One or more coordinates are not finite numeric XY points.", false);
            // The rest needs coordinates, so a shape with unreadable points gets no class, group
            // or visibility findings and takes no part in the geometry and overlap checks. Its
            // name was recorded above and still counts for duplicates.
            continue;
        }
        // A square stored as five points with the first repeated at the end is cleaned to four,
        // and 4 < 5 gives the warning.
        if (outline->points.size() < outline->stored) {
            add("Warning", "duplicate_vertex", i, none, shape,
                "Consecutive or closing duplicate vertices were found.", true);
        }
        const bool is_filled = is_filled_type(shape);
        const std::size_t minimum = is_curve_type(shape) ? 2 : 3;
        std::vector<std::pair<double, double>> distinct;
        distinct.reserve(outline->points.size());
        for (const Pt& p : outline->points) {
            distinct.emplace_back(round_ndigits(p.x, 7), round_ndigits(p.y, 7));
        }
        // Sorting brings equal points together wherever they stood in the ring. The sequence A, B,
        // A, B passes the consecutive reduction with four points but has two distinct ones, too
        // few for a polygon.
        std::sort(distinct.begin(), distinct.end());
        const std::size_t distinct_count =
            std::unique(distinct.begin(), distinct.end()) - distinct.begin();
        if (distinct_count < minimum) {
            add("Error", "too_few_points", i, none, shape,
                fmt::format("This shape needs at least {} distinct points.", minimum), false);
            continue;
        }
        const Points& ring = outline->points;
        const Box box = scan_box_of(ring);

        // Holes are read once: for the duplicate key, the overlap test and their own checks.
        std::vector<std::optional<CleanRing>> holes;
        const Json& stored_holes = member(shape, "holes");
        // Holes of open shapes are ignored. An unreadable hole keeps its empty slot, so the hole
        // numbers in the messages match the stored list.
        if (is_filled && stored_holes.is_array()) {
            for (const Json& hole : stored_holes) holes.push_back(clean_ring(hole));
        }
        if (is_filled) {
            // The ring is copied because the cleaned outline ends with this iteration while the
            // pairwise checks run after the loop.
            FilledShape kept{i, ring, {}, box};
            GeometryKey key{ring_key(ring), {}};
            for (const auto& hole : holes) {
                if (!hole) continue;
                // Holes of one or two points still count for the duplicate key, but they enclose
                // nothing and are left out of the overlap test.
                if (!hole->points.empty()) key.holes.push_back(ring_key(hole->points));
                if (hole->points.size() >= 3) kept.holes.push_back(hole->points);
            }
            std::sort(key.holes.begin(), key.holes.end());
            // Pushed together with the entry in filled, so position k describes the same shape in
            // both lists. The overlap check relies on this.
            geometry_keys.emplace_back(std::move(key), i);
            filled.push_back(std::move(kept));
            if (ring_self_intersects(ring)) {
                add("Error", "self_intersection", i, none, shape,
                    "The outer boundary crosses itself.", false);
            }
        }
        // Coordinates run from 0 to size - 1 inclusive: with a width of 100, x = 99 passes and x =
        // 99.5 is reported. An unknown size skips the check.
        if (size && (box.min_x < 0 || box.min_y < 0 || box.max_x > size->width - 1 ||
                     box.max_y > size->height - 1)) {
            add("Error", "outside_image", i, none, shape,
                "At least one vertex is outside the image bounds.", false);
        }
        if (is_filled) {
            // Shoelace sum, twice the signed area, whose sign depends on the direction of the
            // ring. For (0,0), (3,0), (3,1), (0,1) the terms are 0, 3, 3, 0, giving an area of 3,
            // which is reported as tiny. Holes are not subtracted.
            double twice = 0.0;
            for (std::size_t k = 0; k < ring.size(); ++k) {
                const Pt a = ring[k];
                const Pt b = ring[(k + 1) % ring.size()];
                twice += a.x * b.y - b.x * a.y;
            }
            const double area = std::abs(twice) / 2.0;
            // The limit is one millionth of the image with a floor of 4. A 1000 x 1000 image gives
            // 1, so 4 applies; a 4000 x 3000 image gives 12.
            if (area < std::max(4.0, image_area * 1e-6)) {
                add("Warning", "tiny_shape", i, none, shape,
                    fmt::format("Area is only {} px\u00b2.", scan_decimals_text(area, 2)), false);
            }
            // Measured on the upright bounding box, so a thin diagonal sliver does not count as
            // thin.
            if (std::min(box.max_x - box.min_x, box.max_y - box.min_y) < 1.0) {
                add("Warning", "thin_shape", i, none, shape,
                    "The shape is less than one pixel wide or high.", false);
            }
        }
        const Json& class_id = member(shape, "class_id");
        // The integer test comes before the conversion here and in the branch below, so a text or
        // other odd value gives a finding and not an exception.
        const bool unassigned =
            class_id.is_null() || (is_integer(class_id) && class_id.get<long long>() == -1);
        if (unassigned) {
            if (class_count > 0) {
                add("Warning", "unassigned_class", i, none, shape,
                    "Classes exist, but this shape has no assigned class.", false);
            }
        } else if (!is_integer(class_id) || class_id.get<long long>() < 0 ||
                   class_id.get<long long>() >= class_count) {
            // With three classes the IDs 0 to 2 are accepted, while 3 and -2 end here. With no
            // classes, any ID other than -1 does.
            add("Error", "invalid_class", i, none, shape,
                fmt::format("Class ID {} does not exist.", repr_of(class_id)), true);
        }
        const Json& group_value = member(shape, "group");
        // A null group means the default group, which must itself be present in the group list,
        // otherwise the warning below is given.
        const std::string group =
            group_value.is_null() ? std::string(DEFAULT_GROUP) : scan_text_of(group_value);
        const auto group_entry = groups.find(group);
        if (group_entry == groups.end()) {
            add("Warning", "unknown_group", i, none, shape,
                fmt::format("Group '{}' does not exist.", group), true);
        }
        // A visibility list shorter than the shape list leaves the remaining shapes visible.
        const bool shape_hidden = document.visibility && i < document.visibility->size() &&
                                  !(*document.visibility)[i];
        // A group without a visible entry counts as visible, as does an unknown one, which has its
        // own warning above.
        const bool group_hidden = group_entry != groups.end() && group_entry->is_object() &&
                                  group_entry->contains("visible") &&
                                  !truthy((*group_entry)["visible"]);
        if (shape_hidden || group_hidden) {
            add("Info", "hidden_shape", i, none, shape,
                "The shape or its group is hidden; verify export visibility settings.", false);
        }
        if (!is_filled) continue;
        const std::vector<Edge> outline_edges = ring_edges(ring);
        // Built at the first valid hole and shared by the later ones, so shapes without holes do
        // not pay for it.
        std::optional<RingIndex> outline_index;
        for (std::size_t h = 0; h < holes.size(); ++h) {
            const auto& hole = holes[h];
            // The order matters: the optional must be known to hold a ring before its points are
            // read. An invalid hole is not tested for position, so it gives one finding.
            if (!hole || hole->points.size() < 3 || ring_self_intersects(hole->points)) {
                add("Error", "invalid_hole", i, none, shape,
                    fmt::format("Hole {} is not a valid closed boundary.", h + 1), false);
                continue;
            }
            if (hole->points.size() < hole->stored) {
                add("Warning", "duplicate_vertex", i, none, shape,
                    fmt::format("Hole {} contains duplicate vertices.", h + 1), true);
            }
            const std::vector<Edge> hole_edges = ring_edges(hole->points);
            // Both tests are needed. A hole wholly outside crosses nothing, and a hole with all
            // its vertices inside a concave outline can still cut across the notch. Touching the
            // outline is allowed in both.
            bool outside = sweep_pairs(outline_edges, &hole_edges, [&](std::size_t a, std::size_t b) {
                return segments_intersect(outline_edges[a].a, outline_edges[a].b, hole_edges[b].a,
                                          hole_edges[b].b, true);
            });
            if (!outline_index) outline_index.emplace(ring);
            for (std::size_t k = 0; !outside && k < hole->points.size(); ++k) {
                outside = outline_index->locate(hole->points[k]) == -1;
            }
            if (outside) {
                add("Error", "hole_outside", i, none, shape,
                    fmt::format("Hole {} extends outside its parent shape.", h + 1), false);
            }
        }
    }

    // Duplicate names: each later holder of a name points at the first.
    std::unordered_map<std::string, std::size_t> first_name;
    for (const auto& [name, index] : names) {
        // emplace leaves an existing entry alone, so with the same name on shapes 0, 2 and 5, both
        // 2 and 5 refer to 0.
        const auto [at, inserted] = first_name.emplace(name, index);
        if (inserted) continue;
        add("Warning", "duplicate_name", index, static_cast<long long>(at->second),
            *document.shapes[index], fmt::format("Name duplicates polygon {}.", at->second + 1),
            true);
    }
    // Duplicate geometry, remembered so the pair is not reported as an overlap too.
    std::map<GeometryKey, std::size_t> first_geometry;
    std::set<std::pair<std::size_t, std::size_t>> duplicate_pairs;
    for (const auto& [key, index] : geometry_keys) {
        const auto [at, inserted] = first_geometry.emplace(key, index);
        if (inserted) continue;
        // Stored with the earlier shape first, the same order in which the overlap check looks the
        // pair up.
        duplicate_pairs.emplace(at->second, index);
        add("Error", "duplicate_geometry", index, static_cast<long long>(at->second),
            *document.shapes[index], fmt::format("Geometry duplicates polygon {}.", at->second + 1),
            false);
    }
    // Overlaps: candidate pairs from a sweep over the shapes' boxes, tested in index order.
    std::vector<std::size_t> by_left(filled.size());
    std::iota(by_left.begin(), by_left.end(), std::size_t{0});
    std::sort(by_left.begin(), by_left.end(), [&](std::size_t a, std::size_t b) {
        return filled[a].box.min_x < filled[b].box.min_x;
    });
    std::vector<std::pair<std::size_t, std::size_t>> candidates;
    std::vector<std::size_t> active;
    for (std::size_t at : by_left) {
        std::size_t kept = 0;
        for (std::size_t other : active) {
            // The shapes come in rising min_x, so one that ends left of the current box cannot
            // meet a later one and is dropped.
            if (filled[other].box.max_x < filled[at].box.min_x) continue;
            active[kept++] = other;
            if (filled[other].box.meets(filled[at].box)) {
                // The smaller position goes first, whichever shape the sweep reached first. As
                // filled follows document order, the finding then belongs to the earlier shape.
                candidates.emplace_back(std::min(other, at), std::max(other, at));
            }
        }
        active.resize(kept);
        active.push_back(at);
    }
    std::sort(candidates.begin(), candidates.end());
    // An unordered_map keeps references to its elements valid when it grows. That matters because
    // edges_of is called for both shapes and both references are in use at once.
    std::unordered_map<std::size_t, std::vector<Edge>> edge_cache;
    auto edges_of = [&](std::size_t k) -> const std::vector<Edge>& {
        auto found = edge_cache.find(k);
        if (found == edge_cache.end()) found = edge_cache.emplace(k, shape_edges(filled[k])).first;
        return found->second;
    };
    // Filled lazily, so a shape that is in no tested pair is not indexed. The indexes point into
    // filled, which must not change from here on.
    std::unordered_map<std::size_t, std::unique_ptr<LocatedShape>> located_cache;
    auto located_of = [&](std::size_t k) -> const LocatedShape& {
        auto& slot = located_cache[k];
        if (!slot) slot = std::make_unique<LocatedShape>(filled[k]);
        return *slot;
    };
    for (const auto& [a, b] : candidates) {
        const FilledShape& first = filled[a];
        const FilledShape& second = filled[b];
        if (duplicate_pairs.count({first.index, second.index})) continue;
        // One outline with other holes: the edges only run along each other and every vertex
        // lies on the other's boundary, so neither test below sees the shared area. Equal
        // holes too make the two duplicates of a third shape, reported as such.
        const GeometryKey& key_a = geometry_keys[a].first;
        const GeometryKey& key_b = geometry_keys[b].first;
        // A plain square and the same square with a hole are reported here without the geometric
        // test.
        const bool same_outline = key_a.outline == key_b.outline && key_a.holes != key_b.holes;
        // The short circuit also avoids building edges and indexes for such a pair.
        if (!same_outline &&
            !shapes_overlap(first, edges_of(a), located_of(a), second, edges_of(b), located_of(b))) {
            continue;
        }
        const Json& other = *document.shapes[second.index];
        // One finding per pair, held by the earlier shape, with the later one as the related shape
        // and named in the message.
        add("Error", "overlap", first.index, static_cast<long long>(second.index),
            *document.shapes[first.index],
            fmt::format("Area overlaps polygon {} ('{}').", second.index + 1,
                        scan_text_of(member(other, "name"))),
            false);
    }

    // The policy rules, labelled like the rest.
    const Json policy = evaluate_quality_rules(
        document.shapes, size.value_or(cv::Size(0, 0)),
        document.profile ? *document.profile : Json(), classes);
    // Each finding is rebuilt because the label has to be added. Its index values are passed on as
    // they are, null included, so findings about the whole document stay recognisable to
    // scan_index.
    for (const Json& finding : policy) {
        findings.push_back(make_quality_issue(
            finding["severity"].get_ref<const std::string&>(),
            finding["code"].get_ref<const std::string&>(), finding["polygon_index"],
            finding["related_index"], finding["object"].get<std::string>(),
            finding["message"].get<std::string>(), finding["fixable"].get<bool>(), true));
    }

    // An error on shape 5 comes before a warning on shape 0. Stability keeps equal keys in the
    // order they were added, so several invalid holes of one shape stay in hole order.
    std::stable_sort(findings.begin(), findings.end(), [](const Json& a, const Json& b) {
        const int rank_a = severity_rank(a);
        const int rank_b = severity_rank(b);
        if (rank_a != rank_b) return rank_a < rank_b;
        const long long index_a = scan_index(a);
        const long long index_b = scan_index(b);
        if (index_a != index_b) return index_a < index_b;
        return a["code"].get_ref<const std::string&>() < b["code"].get_ref<const std::string&>();
    });
    Json result = Json::array();
    // The result must already be an array for get_ref to succeed. Moving the vector in avoids
    // copying the findings.
    result.get_ref<Json::array_t&>() = std::move(findings);
    return result;
}

}  // namespace quorrin
