#include "annotation_core/geometry/scanline_fill.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <opencv2/imgproc.hpp>

namespace quorrin {

namespace {

// Edge positions are 48.16 fixed point, stepped by a constant per row, as fillPoly keeps them.
constexpr int XY_SHIFT = 16;
constexpr std::int64_t XY_ONE = std::int64_t{1} << XY_SHIFT;
// A span runs from its left crossing rounded up to its right crossing rounded down.
constexpr std::int64_t LEFT_ROUND = XY_ONE - 1;

struct ScanEdge {
    int y0 = 0, y1 = 0;  // rows y0 <= y < y1
    std::int64_t x = 0, dx = 0;  // position at row y0 and step per row
};

// Draws the 8-connected outline and collects the non-horizontal edges.
std::vector<ScanEdge> outline_edges(cv::Mat& target, const std::vector<cv::Point>& points,
                                std::uint8_t value, cv::Point offset) {
    std::vector<ScanEdge> edges;
    edges.reserve(points.size());
    const auto shifted = [offset](cv::Point p) {
        return cv::Point2l(std::int64_t{p.x} + offset.x, std::int64_t{p.y} + offset.y);
    };
    cv::Point2l previous = shifted(points.back());
    for (const cv::Point& point : points) {
        const cv::Point2l current = shifted(point);
        cv::LineIterator line(target, cv::Point(static_cast<int>(previous.x), static_cast<int>(previous.y)),
                              cv::Point(static_cast<int>(current.x), static_cast<int>(current.y)), 8,
                              true);
        for (int i = 0; i < line.count; ++i, ++line) **line = value;
        if (previous.y != current.y) {
            const std::int64_t x0 = previous.x << XY_SHIFT;
            const std::int64_t x1 = current.x << XY_SHIFT;
            ScanEdge edge;
            edge.dx = (x1 - x0) / (current.y - previous.y);
            if (previous.y < current.y) {
                edge.y0 = static_cast<int>(previous.y);
                edge.y1 = static_cast<int>(current.y);
                edge.x = x0;
            } else {
                edge.y0 = static_cast<int>(current.y);
                edge.y1 = static_cast<int>(previous.y);
                edge.x = x1;
            }
            edges.push_back(edge);
        }
        previous = current;
    }
    return edges;
}

}  // namespace

void fill_ring_scanline(cv::Mat& target, const std::vector<cv::Point>& points,
                        std::uint8_t value, cv::Point offset) {
    CV_Assert(target.type() == CV_8UC1);
    if (points.empty()) return;
    std::vector<ScanEdge> edges = outline_edges(target, points, value, offset);
    if (edges.size() < 2) return;

    const int width = target.cols, height = target.rows;
    int y_min = INT_MAX, y_max = INT_MIN;
    std::int64_t x_min = INT64_MAX, x_max = INT64_MIN;
    for (const ScanEdge& edge : edges) {
        const std::int64_t end = edge.x + std::int64_t{edge.y1 - edge.y0} * edge.dx;
        y_min = std::min(y_min, edge.y0);
        y_max = std::max(y_max, edge.y1);
        x_min = std::min({x_min, edge.x, end});
        x_max = std::max({x_max, edge.x, end});
    }
    if (y_max < 0 || y_min >= height || x_max < 0 || x_min >= (std::int64_t{width} << XY_SHIFT)) {
        return;
    }
    std::sort(edges.begin(), edges.end(),
              [](const ScanEdge& a, const ScanEdge& b) { return a.y0 < b.y0; });

    // A row's crossings, taken in x order, pair into spans. Column c is covered exactly when an
    // odd number of crossings round down to a column left of c, or a crossing rounds to c both
    // up and down (it lies on c). Counting crossings per column gives that without sorting.
    std::vector<std::uint8_t> toggles(static_cast<std::size_t>(width), 0);
    std::vector<std::uint8_t> hits(static_cast<std::size_t>(width), 0);
    std::vector<const ScanEdge*> active;
    std::size_t next = 0;
    const int first_row = std::max(y_min, 0), end_row = std::min(y_max, height);
    for (int y = first_row; y < end_row; ++y) {
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [y](const ScanEdge* edge) { return edge->y1 <= y; }),
                     active.end());
        for (; next < edges.size() && edges[next].y0 <= y; ++next) {
            if (edges[next].y1 > y) active.push_back(&edges[next]);
        }
        bool inside = false;  // odd number of crossings left of column 0
        bool final_inside = false;
        int low = width, high = -1;
        for (const ScanEdge* edge : active) {
            const std::int64_t x = edge->x + std::int64_t{y - edge->y0} * edge->dx;
            const std::int64_t right = x >> XY_SHIFT;
            if (right >= width) continue;
            final_inside = !final_inside;
            if (right < 0) {
                inside = !inside;
                continue;
            }
            const int column = static_cast<int>(right);
            toggles[static_cast<std::size_t>(column)] ^= 1;
            if (((x + LEFT_ROUND) >> XY_SHIFT) == right) hits[static_cast<std::size_t>(column)] = 1;
            low = std::min(low, column);
            high = std::max(high, column);
        }
        const int from = inside ? 0 : low;
        const int to = final_inside ? width - 1 : high;
        std::uint8_t* row = target.ptr<std::uint8_t>(y);
        for (int c = from; c <= to; ++c) {
            const auto at = static_cast<std::size_t>(c);
            if (inside || hits[at]) row[c] = value;
            inside = inside != (toggles[at] != 0);
            toggles[at] = 0;
            hits[at] = 0;
        }
    }
}

}  // namespace quorrin
