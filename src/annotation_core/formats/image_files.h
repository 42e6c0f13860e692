// Raster files as working images: JPEG, PNG, BMP, TIFF and WebP (whatever OpenCV's codecs
// read) decoded to 8-bit RGB and turned upright by their EXIF orientation, and the PNG
// encoding that project files embed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <opencv2/core/mat.hpp>

namespace quorrin {

// The most pixels a working image may have (1.2 GB as RGB); larger images are refused.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 400'000'000;

// The image in `bytes` as CV_8UC3 RGB, upright: an alpha channel is dropped, a palette resolved
// into colours, grey and 16-bit images converted, and the EXIF orientation (1 to 8) applied in
// every format that carries one. ValueError "Unsupported or damaged image file." otherwise;
// before anything is allocated, a ValueError naming the size for a header whose size exceeds
// MAX_IMAGE_PIXELS or (PNG) more than the file's data can hold.
cv::Mat decode_image_rgb(std::string_view bytes);
// The same through the general codecs alone, the road of every format but PNG and JPEG; it
// gives the pixels decode_image_rgb gives.
cv::Mat decode_image_rgb_with_codecs(std::string_view bytes);
// The same for a file; OsError when it cannot be read.
cv::Mat read_image_rgb(const std::filesystem::path& path);

// PNG bytes of a CV_8UC3 RGB image (ValueError for an empty image or another type);
// `checkpoint` is called between two pieces of the encoding and what it throws ends it.
std::string encode_png_rgb(const cv::Mat& rgb, const std::function<void()>& checkpoint = {});

// The orientation tag (1 to 8) of a WebP file's EXIF chunk; 1 when there is none or it cannot
// be read. OpenCV's WebP decoder ignores that chunk.
int webp_exif_orientation(std::string_view bytes);

}  // namespace quorrin
