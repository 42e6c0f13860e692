// PNG encoding of working images, straight from the RGB rows: the encoded bytes are handed on
// as they are made, so a caller can pass them on without holding the whole file.
//
// The image data is one zlib stream as every reader expects, deflated in segments of about a
// megabyte of rows with a full flush between them, so no segment refers back into another,
// each segment in an IDAT chunk of its own;
// an ancillary chunk ("quIX", private and unsafe to copy, after the image data) lists where
// each segment starts. This program's reader inflates the segments on several threads;
// other readers skip the chunk and read the one stream.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace quorrin {

// Receives the encoded bytes in order; what it throws ends the encoding and is rethrown.
using PngOutput = std::function<void(std::string_view)>;

// Encodes a CV_8UC3 RGB image (rows may be strided) as an 8-bit RGB PNG without interlacing,
// each row filtered by its left neighbour and deflated at the fastest level with run-length
// matching, and hands the file to `out` piece by piece. ValueError for an empty image or
// another type, or when the encoder fails.
void encode_png_rgb_to(const cv::Mat& rgb, const PngOutput& out);

// The name of the segment index chunk.
inline constexpr std::string_view PNG_SEGMENT_INDEX_CHUNK = "quIX";

struct PngSegment {
    std::uint32_t first_row = 0;
    std::uint64_t offset = 0;  // into the zlib stream of all IDAT chunks together
};

// The segments a segment index chunk's body lists: a count, then each segment's first row
// and offset (big-endian, 4 and 8 bytes). Nothing when the body is not of that form or its
// rows and offsets do not increase from row 0 and offset 2 (after the zlib header).
std::optional<std::vector<PngSegment>> read_png_segment_index(std::string_view body);

}  // namespace quorrin
