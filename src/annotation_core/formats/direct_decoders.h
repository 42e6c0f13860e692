// PNG and JPEG decoded straight into the RGB working image: libspng and libjpeg-turbo write
// 8-bit RGB rows into the image's own buffer, with no BGR intermediate, no colour conversion
// afterwards and no second copy. They give the pixels the general codecs give; whatever they
// do not handle exactly so (CMYK JPEGs, huge dimensions, damaged or unusual files) they leave to
// the general codecs by returning nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <opencv2/core/mat.hpp>

namespace quorrin {

// Whether `bytes` start like a PNG or a JPEG file.
bool looks_like_png(std::string_view bytes);
bool looks_like_jpeg(std::string_view bytes);

// The sentence of every refused image file.
inline constexpr const char* UNREADABLE_IMAGE = "Unsupported or damaged image file.";

// The image as CV_8UC3 RGB turned upright by its EXIF orientation (a PNG's eXIf chunk before
// the image data, a JPEG's APP1 segment), or nothing when the file is not read here. A JPEG
// whose header reads but whose image data ends early or is broken is ValueError
// UNREADABLE_IMAGE: the general codecs would pad it with rows it does not hold.
std::optional<cv::Mat> decode_png_direct(std::string_view bytes);
std::optional<cv::Mat> decode_jpeg_direct(std::string_view bytes);

// The image of a PNG as encode_png_rgb writes it, from its segments on several threads; nothing
// for any other PNG, or when its segment index does not describe its one stream exactly (the
// serial road then reads it). decode_png_direct takes this road first.
std::optional<cv::Mat> decode_png_by_segments(std::string_view bytes);

// Undoes PNG filter `filter` (0 to 4) of one row of `size` bytes of 3-byte pixels from `in`
// into `out`, `up` the row above as unfiltered (null for the first row); false for another
// filter.
bool unfilter_rgb_row(int filter, const unsigned char* in, const unsigned char* up,
                      unsigned char* out, std::size_t size);

// The width and height a PNG's header gives (before any EXIF turn), or nothing for another file.
std::optional<cv::Size> png_header_size(std::string_view bytes);

// What a PNG's chunks say about its image, read without inflating or allocating anything.
struct PngLayout {
    std::uint32_t width = 0, height = 0;
    int bits_per_pixel = 0;  // 0 for a colour type and depth that PNG does not define
    bool interlaced = false;
    std::uint64_t data_size = 0;  // bytes of image data (IDAT bodies) the file holds
    bool data_cut = false;        // the file ends inside its image data, or before it
};
// The layout of a PNG whose header chunk is there; nothing for another file.
std::optional<PngLayout> png_layout(std::string_view bytes);
// Whether the image data a PNG holds can inflate to the image its header claims (deflate gives
// at most 1032 bytes a byte); true for a colour type and depth PNG does not define.
bool png_data_can_hold_image(const PngLayout& layout);

// The width and height a JPEG's frame header gives, or nothing when none comes before the
// image data.
std::optional<cv::Size> jpeg_header_size(std::string_view bytes);

}  // namespace quorrin
