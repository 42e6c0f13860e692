#include "annotation_core/formats/image_files.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>  // the IMREAD_* flags only; the codecs are a module
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/formats/codec_module.h"
#include "annotation_core/formats/direct_decoders.h"
#include "annotation_core/formats/exif_orientation.h"
#include "annotation_core/formats/png_encoder.h"
#include "annotation_core/json/json_files.h"

namespace quorrin {

namespace {

// A header claiming more than the file can hold, or more pixels than the limit, is refused
// before any buffer of that size exists: allocating and clearing gigabytes for a 500-byte
// file took minutes.
void refuse_impossible_size(std::string_view bytes, const std::optional<PngLayout>& png) {
    std::optional<cv::Size> size;
    if (png) {
        if (!png_data_can_hold_image(*png)) {
            throw ValueError(fmt::format(
                "The image file is damaged: its header gives {} x {} pixels, more than its "
                "{} bytes can hold.",
                png->width, png->height, bytes.size()));
        }
        size = cv::Size(static_cast<int>(std::min<std::uint32_t>(png->width, INT32_MAX)),
                        static_cast<int>(std::min<std::uint32_t>(png->height, INT32_MAX)));
    } else {
        size = jpeg_header_size(bytes);
    }
    if (size && std::uint64_t(size->width) * std::uint64_t(size->height) > MAX_IMAGE_PIXELS) {
        throw ValueError(fmt::format(
            "The image is too large to open: {} x {} pixels is more than the limit of {} "
            "megapixels.",
            size->width, size->height, MAX_IMAGE_PIXELS / 1'000'000));
    }
}

bool is_webp(std::string_view bytes) {
    return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
}

std::uint32_t read_le32(std::string_view bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

cv::Mat decode_bgr(std::string_view bytes, int flags) {
    if (bytes.empty()) return {};
    return codecs_decode(bytes, flags);
}

cv::Mat decode_with_codecs(std::string_view bytes) {
    // OpenCV turns JPEG, PNG and TIFF upright itself but ignores the EXIF chunk of WebP.
    const bool webp = is_webp(bytes);
    cv::Mat image = decode_bgr(
        bytes, webp ? cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION : cv::IMREAD_COLOR);
    if (image.empty() || image.type() != CV_8UC3) throw ValueError(UNREADABLE_IMAGE);
    if (webp) image = apply_exif_orientation(std::move(image), webp_exif_orientation(bytes));
    cv::cvtColor(image, image, cv::COLOR_BGR2RGB);
    return image;
}

}  // namespace

int webp_exif_orientation(std::string_view bytes) {
    if (!is_webp(bytes)) return 1;
    std::size_t at = 12;
    while (bytes.size() - at >= 8) {
        const std::string_view fourcc = bytes.substr(at, 4);
        const std::size_t size = read_le32(bytes, at + 4);
        const std::size_t body = at + 8;
        if (size > bytes.size() - body) return 1;
        if (fourcc == "EXIF") {
            std::string_view exif = bytes.substr(body, size);
            // Some writers keep the JPEG segment's "Exif\0\0" prefix.
            if (exif.substr(0, 6) == std::string_view("Exif\0\0", 6)) exif.remove_prefix(6);
            return tiff_block_orientation(exif);
        }
        at = body + size + (size & 1);
        if (at > bytes.size()) return 1;
    }
    return 1;
}

cv::Mat decode_image_rgb(std::string_view bytes) {
    const std::optional<PngLayout> png = png_layout(bytes);
    refuse_impossible_size(bytes, png);
    // PNG and JPEG, nearly every working image, go straight into RGB.
    std::optional<cv::Mat> direct =
        looks_like_png(bytes) ? decode_png_direct(bytes) : decode_jpeg_direct(bytes);
    if (direct) return std::move(*direct);
    // The general codecs read a file cut inside its image data no better, only more slowly.
    if (png && png->data_cut) throw ValueError(UNREADABLE_IMAGE);
    return decode_with_codecs(bytes);
}

cv::Mat decode_image_rgb_with_codecs(std::string_view bytes) {
    refuse_impossible_size(bytes, png_layout(bytes));
    return decode_with_codecs(bytes);
}

cv::Mat read_image_rgb(const std::filesystem::path& path) {
    return decode_image_rgb(read_file_bytes(path));
}

std::string encode_png_rgb(const cv::Mat& rgb, const std::function<void()>& checkpoint) {
    std::string png;
    encode_png_rgb_to(rgb, [&](std::string_view bytes) {
        if (checkpoint) checkpoint();
        png.append(bytes);
    });
    return png;
}

}  // namespace quorrin
