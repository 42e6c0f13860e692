// The big project of the load benchmarks: a photograph-like 24-megapixel image (6000 x 4000)
// and 500 irregular polygons of 100 points, the same in every benchmark that opens it.
#pragma once

#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/json/json_types.h"

namespace quorrin::bench {

inline const cv::Size kBigImage(6000, 4000);
inline constexpr int kBigShapes = 500;
inline constexpr int kBigPoints = 100;

// Gradients, blobs and sensor noise, so the PNG compresses as real scans do rather than as flat
// colour or pure noise. RGB.
inline cv::Mat make_big_image() {
    cv::Mat rgb(kBigImage, CV_8UC3);
    for (int y = 0; y < rgb.rows; ++y) {
        auto* row = rgb.ptr<cv::Vec3b>(y);
        for (int x = 0; x < rgb.cols; ++x) {
            row[x] = cv::Vec3b(static_cast<uchar>(x / 24), static_cast<uchar>(y / 16),
                               static_cast<uchar>((x + y) / 40));
        }
    }
    cv::RNG rng(11);
    for (int i = 0; i < 300; ++i) {
        cv::circle(rgb, {rng.uniform(0, rgb.cols), rng.uniform(0, rgb.rows)}, rng.uniform(20, 300),
                   cv::Scalar(rng.uniform(0, 255), 90, rng.uniform(0, 255)), cv::FILLED);
    }
    cv::Mat noise(rgb.size(), CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 12);
    rgb += noise;
    return rgb;
}

// Irregular rings of 50 to 130 pixels' radius all over the image, some overlapping: the stored
// shape mappings, each with a name and its points.
inline Json make_big_shapes() {
    std::mt19937 random(500);
    std::uniform_real_distribution<double> x_of(150.0, kBigImage.width - 150.0);
    std::uniform_real_distribution<double> y_of(150.0, kBigImage.height - 150.0);
    std::uniform_real_distribution<double> radius_of(50.0, 130.0), wobble(0.85, 1.15);
    Json shapes = Json::array();
    for (int s = 0; s < kBigShapes; ++s) {
        const double cx = x_of(random), cy = y_of(random), radius = radius_of(random);
        Json points = Json::array();
        for (int p = 0; p < kBigPoints; ++p) {
            const double angle = 2.0 * std::numbers::pi * p / kBigPoints;
            const double r = radius * wobble(random);
            points.push_back(
                {std::round(cx + r * std::cos(angle)), std::round(cy + r * std::sin(angle))});
        }
        shapes.push_back({{"name", "P" + std::to_string(s + 1)}, {"points", std::move(points)}});
    }
    return shapes;
}

}  // namespace quorrin::bench
