// A PNG held as Base64 text (a project's embedded image) decoded as the text is turned into
// bytes: a piece of text at a time is decoded, its image data inflated and each row unfiltered
// straight into the RGB working image. Neither the PNG's bytes nor its inflated rows exist as
// a whole, so the image is the only image-sized buffer the decoding makes.
#pragma once

#include <optional>
#include <string_view>

#include <opencv2/core/mat.hpp>

namespace quorrin {

// The image of `text`, when the text is valid Base64 throughout and holds a complete, undamaged
// 8-bit RGB PNG without interlacing or transparency (every chunk's CRC and the stream's
// checksum right, nothing after its end chunk read), CV_8UC3 RGB turned upright by an eXIf
// chunk before the image data; these are the pixels decode_image_rgb gives for the decoded
// bytes. Nothing for anything else, without a message: the caller then decodes the bytes the
// ordinary way, which refuses what is wrong as it always has. Nothing too for a PNG whose
// writer indexed its segments, which the ordinary way inflates on several threads.
std::optional<cv::Mat> decode_base64_png_streamed(std::string_view text);

}  // namespace quorrin
