// Hostile and huge files as users have met them, written into a folder for the program's own
// commands to open: a YOLO row or drawing outline of many random points (nearly every edge
// crosses every row it spans), many YOLO rows of small outlines, and a PNG of a few hundred
// bytes whose header claims 32,768 x 32,768 pixels.
#pragma once

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/json/json_files.h"

namespace quorrin::testing {

inline std::vector<cv::Point2d> random_points(int count, cv::Size image) {
    std::mt19937 random(static_cast<unsigned>(count));
    std::uniform_real_distribution<double> x(0.0, image.width - 1.0), y(0.0, image.height - 1.0);
    std::vector<cv::Point2d> points;
    points.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) points.emplace_back(x(random), y(random));
    return points;
}

// One label row of class 0 through `points`, normalised to `image`.
inline std::string yolo_row(const std::vector<cv::Point2d>& points, cv::Size image) {
    std::string row = "0";
    for (const cv::Point2d& p : points) {
        row += fmt::format(" {:.6f} {:.6f}", p.x / image.width, p.y / image.height);
    }
    return row;
}

// `rows` label rows of five classes, each a 12-point outline about 50 pixels across.
inline std::string yolo_rows_of_small_outlines(int rows, cv::Size image) {
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> x(30, image.width - 30), y(30, image.height - 30);
    std::string text;
    for (int i = 0; i < rows; ++i) {
        const double cx = x(random);
        const double cy = y(random);
        text += std::to_string(i % 5);
        for (int k = 0; k < 12; ++k) {
            const double angle = 2 * M_PI * k / 12;
            const double r = 20 + static_cast<double>(random() % 10);
            text += fmt::format(" {:.6f} {:.6f}", (cx + r * std::cos(angle)) / image.width,
                                (cy + r * std::sin(angle)) / image.height);
        }
        text += '\n';
    }
    return text;
}

// A drawing file of one polygon through `points`, as Save Drawing writes it.
inline void write_drawing(const std::filesystem::path& path, const std::vector<cv::Point2d>& points) {
    Json ring = Json::array();
    for (const cv::Point2d& p : points) ring.push_back({p.x, p.y});
    const AnnotationState state = AnnotationState::from_mapping(
        Json{{"polygons", Json::array({Json{{"name", "P1"}, {"points", std::move(ring)}}})}});
    atomic_write_json(path, build_drawing_payload(state));
}

// A real 1 x 1 PNG whose header is then made to claim 32,768 x 32,768 pixels, with the
// header's checksum mended so that nothing refuses it for that alone.
inline std::string png_bomb() {
    std::string png = encode_png_rgb(cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)));
    const std::size_t header = png.find("IHDR");
    for (std::size_t at : {header + 4, header + 8}) {
        png[at] = 0;
        png[at + 1] = 0;
        png[at + 2] = char(0x80);
        png[at + 3] = 0;
    }
    unsigned long crc = 0xFFFFFFFFul;
    for (std::size_t i = header; i < header + 17; ++i) {
        crc ^= static_cast<unsigned char>(png[i]);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320ul & (0 - (crc & 1)));
    }
    crc ^= 0xFFFFFFFFul;
    for (int i = 0; i < 4; ++i) png[header + 17 + i] = static_cast<char>(crc >> (24 - 8 * i));
    return png;
}

}  // namespace quorrin::testing
