// The document of the raster benchmarks: rings of 40 to 90 pixels' radius scattered over a
// large image, stored as a loaded project holds them (palette colour, name, group, unlocked,
// no class), with their pixel lists.
#pragma once

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "annotation_core/geometry/palette.h"
#include "app/ostreal_app.h"

namespace quorrin::bench {

// A ring of `points` whole-pixel vertices around (cx, cy).
inline Json pixel_ring(double cx, double cy, double radius, int points) {
    Json outline = Json::array();
    for (int p = 0; p < points; ++p) {
        const double angle = 2.0 * std::numbers::pi * p / points;
        outline.push_back({std::round(cx + radius * std::cos(angle)),
                           std::round(cy + radius * std::sin(angle))});
    }
    return outline;
}

// The shape numbered `index` (from 0) with `points`, its pixels computed by `app`.
inline ShapeRecord palette_shape(const OstrealApp& app, Json points, int index) {
    ShapeRecord record{Json{{"points", std::move(points)},
                            {"color", std::string(PALETTE_COLOR_NAMES[index % 20])},
                            {"name", "P" + std::to_string(index + 1)},
                            {"group", "Default"},
                            {"locked", false},
                            {"class_id", -1}},
                       nullptr};
    app._refresh_polygon_pixels(record);
    return record;
}

// `count` rings of `points` vertices, numbered from 0, centred at least 100 pixels inside
// `image`; the same for every run (seed 40).
inline std::vector<ShapeRecord> scattered_rings(const OstrealApp& app, cv::Size image, int count,
                                                int points) {
    std::mt19937 random(40);
    std::uniform_real_distribution<double> x_of(100.0, image.width - 100.0);
    std::uniform_real_distribution<double> y_of(100.0, image.height - 100.0);
    std::uniform_real_distribution<double> radius_of(40.0, 90.0);
    std::vector<ShapeRecord> shapes;
    shapes.reserve(static_cast<std::size_t>(count));
    for (int s = 0; s < count; ++s) {
        const double cx = x_of(random), cy = y_of(random), radius = radius_of(random);
        shapes.push_back(palette_shape(app, pixel_ring(cx, cy, radius, points), s));
    }
    return shapes;
}

}  // namespace quorrin::bench
