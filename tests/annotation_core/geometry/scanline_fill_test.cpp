#include "annotation_core/geometry/scanline_fill.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "annotation_core/geometry/geometry.h"

namespace quorrin {
namespace {

using PixelRing = std::vector<cv::Point>;

cv::Mat fill_poly_reference(cv::Size size, const PixelRing& ring, int value, cv::Point offset,
                            int background = 0) {
    cv::Mat mask(size, CV_8UC1, cv::Scalar(background));
    if (ring.empty()) return mask;
    const cv::Point* data = ring.data();
    const int count = static_cast<int>(ring.size());
    cv::fillPoly(mask, &data, &count, 1, cv::Scalar(value), cv::LINE_8, 0, offset);
    return mask;
}

cv::Mat scanline(cv::Size size, const PixelRing& ring, int value, cv::Point offset,
                 int background = 0) {
    cv::Mat mask(size, CV_8UC1, cv::Scalar(background));
    fill_ring_scanline(mask, ring, static_cast<std::uint8_t>(value), offset);
    return mask;
}

int scanline_differing_pixels(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b); }

PixelRing zigzag(int teeth, int width, int height) {
    // Teeth across the whole width, every second vertex on the far side: each row is crossed
    // by every tooth, the case whose crossings fillPoly re-sorts row by row.
    PixelRing ring;
    for (int i = 0; i < teeth; ++i) {
        ring.emplace_back(i * (width - 1) / std::max(teeth - 1, 1), i % 2 == 0 ? 0 : height - 1);
    }
    ring.emplace_back(width / 2, height / 3);
    return ring;
}

struct FillCase {
    std::string name;
    PixelRing ring;
    cv::Point offset;
};

// Outlines whose pixels users already have: plain, self-touching and self-crossing (fillPoly's
// even-odd rule leaves the pentagram's centre empty), degenerate, clipped, shifted.
std::vector<FillCase> fill_cases() {
    return {
        {"square", {{2, 2}, {20, 2}, {20, 15}, {2, 15}}, {}},
        {"triangle", {{3, 1}, {30, 7}, {9, 25}}, {}},
        {"thin sliver", {{0, 0}, {39, 1}, {0, 2}}, {}},
        {"bow tie", {{2, 2}, {30, 20}, {30, 2}, {2, 20}}, {}},
        {"pentagram", {{20, 1}, {31, 27}, {3, 10}, {37, 10}, {9, 27}}, {}},
        {"figure eight sharing a vertex", {{5, 5}, {15, 5}, {10, 10}, {15, 15}, {5, 15}, {10, 10}}, {}},
        {"repeated and collinear points", {{4, 4}, {4, 4}, {12, 4}, {20, 4}, {20, 12}, {4, 12}}, {}},
        {"single point", {{7, 7}}, {}},
        {"two points", {{1, 3}, {25, 18}}, {}},
        {"horizontal only", {{1, 5}, {30, 5}, {12, 5}}, {}},
        {"beyond every side", {{-15, -9}, {60, -4}, {52, 44}, {-8, 39}}, {}},
        {"far outside", {{-300000, 10}, {300000, 12}, {20, 900000}}, {}},
        {"wholly outside", {{50, 50}, {70, 50}, {60, 70}}, {}},
        {"shifted by an offset", {{0, 0}, {18, 3}, {9, 17}}, {-4, 6}},
        {"zigzag", zigzag(31, 40, 30), {}},
    };
}

TEST(ScanlineFill, GivesFillPolyPixelsOnATableOfOutlines) {
    const cv::Size size(40, 30);
    for (const FillCase& c : fill_cases()) {
        SCOPED_TRACE(c.name);
        // 255 on zeros for outlines, 0 on 255 for holes cut into a filled mask.
        EXPECT_EQ(scanline_differing_pixels(scanline(size, c.ring, 255, c.offset),
                                   fill_poly_reference(size, c.ring, 255, c.offset)),
                  0);
        EXPECT_EQ(scanline_differing_pixels(scanline(size, c.ring, 0, c.offset, 255),
                                   fill_poly_reference(size, c.ring, 0, c.offset, 255)),
                  0);
    }
    // The rule is even-odd: the pentagram's centre stays empty.
    const PixelRing pentagram = fill_cases()[4].ring;
    EXPECT_EQ(scanline(size, pentagram, 255, {}).at<std::uint8_t>(14, 20), 0);
}

TEST(ScanlineFill, GivesFillPolyPixelsForRandomOutlines) {
    std::mt19937 random(20261216);
    for (int trial = 0; trial < 3000; ++trial) {
        const cv::Size size(1 + static_cast<int>(random() % 48), 1 + static_cast<int>(random() % 48));
        // Half the outlines stay on the mask, half reach past its sides, some far past.
        const int reach = trial % 2 == 0 ? 0 : (trial % 10 == 1 ? 5000 : 30);
        const int points = 1 + static_cast<int>(random() % 14);
        PixelRing ring;
        for (int i = 0; i < points; ++i) {
            ring.emplace_back(-reach + static_cast<int>(random() % (size.width + 2 * reach)),
                              -reach + static_cast<int>(random() % (size.height + 2 * reach)));
        }
        const cv::Point offset(static_cast<int>(random() % 7) - 3, static_cast<int>(random() % 7) - 3);
        ASSERT_EQ(scanline_differing_pixels(scanline(size, ring, 255, offset),
                                   fill_poly_reference(size, ring, 255, offset)),
                  0)
            << "trial " << trial;
    }
}

TEST(ScanlineFill, PixelListOfAZigzagWithAHoleMatchesAFullSizeFillPoly) {
    // polygon_pixels fills inside the shape's bounds; the list must still be the one a
    // full-size fillPoly of outline and hole gives.
    const cv::Size image(300, 200);
    PixelRing outer = zigzag(401, 280, 190);
    for (cv::Point& p : outer) p += cv::Point(10, 5);
    const PixelRing hole = {{60, 40}, {200, 60}, {120, 150}};
    Json points = Json::array(), hole_points = Json::array();
    for (const cv::Point& p : outer) points.push_back({p.x, p.y});
    for (const cv::Point& p : hole) hole_points.push_back({p.x, p.y});
    const Json shape = {{"points", points}, {"holes", Json::array({hole_points})}};

    cv::Mat expected = fill_poly_reference(image, outer, 255, {});
    const cv::Point* data = hole.data();
    const int count = static_cast<int>(hole.size());
    cv::fillPoly(expected, &data, &count, 1, cv::Scalar(0), cv::LINE_8, 0, cv::Point());
    cv::Mat listed = cv::Mat::zeros(image, CV_8UC1);
    for (const auto& [row, column] : polygon_pixels(shape, image)) {
        listed.at<std::uint8_t>(row, column) = 255;
    }
    EXPECT_EQ(scanline_differing_pixels(listed, expected), 0);
    EXPECT_GT(cv::countNonZero(expected), 1000);
}

}  // namespace
}  // namespace quorrin
