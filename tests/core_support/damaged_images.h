// Image files cut short or broken the ways files are met in use (a copy or download stopped
// early, a bad sector, a mangled header), in every format a working image comes in. Each must
// be refused, never opened with rows the file does not hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core_support/exif_fixtures.h"
#include "core_support/png_fixtures.h"

namespace quorrin::fixtures {

struct DamagedImage {
    std::string what;
    std::string file_name;  // with the extension of its format
    std::string bytes;
};

// 96 x 64 of gradients and noise: every part of the file holds image data.
inline cv::Mat damaged_source_picture() {
    cv::Mat rgb(64, 96, CV_8UC3);
    cv::RNG rng(64);
    for (int y = 0; y < rgb.rows; ++y) {
        for (int x = 0; x < rgb.cols; ++x) {
            rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 2), uchar(y * 4), uchar(rng.uniform(0, 256)));
        }
    }
    return rgb;
}

inline std::string first_part(const std::string& bytes, double share) {
    return bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * share));
}

// The table of damaged files, from one picture.
inline std::vector<DamagedImage> damaged_images() {
    const cv::Mat rgb = damaged_source_picture();
    const std::string jpeg = encoded(rgb, ".jpg", {cv::IMWRITE_JPEG_QUALITY, 90});
    const std::string progressive = encoded(rgb, ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    const std::string png = encoded(rgb, ".png");
    const std::string webp = encoded(rgb, ".webp");
    const std::string tiff = encoded(rgb, ".tiff");

    // An end-of-image marker in the middle of the coded data: the rest of the rows are lost.
    std::string jpeg_broken = jpeg;
    const std::size_t scan = jpeg.find("\xFF\xDA");
    const std::size_t middle = scan + (jpeg.size() - scan) / 2;
    jpeg_broken.replace(middle, 2, "\xFF\xD9");

    // The image data in two chunks, the file ending after the first.
    const std::size_t idat = png.find("IDAT") - 4;
    const std::uint32_t idat_length = static_cast<std::uint32_t>(
        static_cast<unsigned char>(png[idat]) << 24 | static_cast<unsigned char>(png[idat + 1]) << 16 |
        static_cast<unsigned char>(png[idat + 2]) << 8 | static_cast<unsigned char>(png[idat + 3]));
    const std::string data = png.substr(idat + 8, idat_length);
    const std::string png_first_chunk =
        png.substr(0, idat) + png_chunk("IDAT", data.substr(0, data.size() / 2));
    // Whole chunks whose stream holds only the first half of the rows.
    std::vector<std::string> rows;
    for (int y = 0; y < rgb.rows / 2; ++y) rows.emplace_back(rgb.ptr<char>(y), rgb.cols * 3);
    const std::string png_half_rows = png_file(PngLayout{rgb.cols, rgb.rows, 8, 2, ""}, rows);

    // A lossless WebP whose image header has lost its signature byte.
    std::string webp_broken = webp;
    webp_broken[webp.find("VP8L") + 8] = '\x00';
    // A TIFF whose first directory lies past the end of the file.
    std::string tiff_broken = tiff;
    tiff_broken.replace(4, 4, std::string("\x00\x00\x00\x7F", 4));

    return {
        {"JPEG cut to its first third", "cut.jpg", first_part(jpeg, 1.0 / 3)},
        {"JPEG without its last rows", "end.jpg", jpeg.substr(0, jpeg.size() - 64)},
        {"progressive JPEG cut in half", "progressive.jpg", first_part(progressive, 0.5)},
        {"JPEG whose coded data stops in the middle", "broken.jpg", jpeg_broken},
        {"PNG cut inside its image data", "cut.png", first_part(png, 0.5)},
        {"PNG ending after its first image chunk", "chunk.png", png_first_chunk},
        {"PNG whose data holds half its rows", "rows.png", png_half_rows},
        {"WebP cut in half", "cut.webp", first_part(webp, 0.5)},
        {"WebP with a broken image header", "broken.webp", webp_broken},
        {"TIFF cut in half", "cut.tiff", first_part(tiff, 0.5)},
        {"TIFF whose directory lies past its end", "broken.tiff", tiff_broken},
    };
}

}  // namespace quorrin::fixtures
