// PNG and JPEG files as working images are read: the size checks made before decoding, the
// direct decoders (a JPEG cut short is refused, not padded), with this program's own
// segmented files inflated segment by segment on several threads. What the segment road
// reads is 8-bit RGB of the header's size (turned by its EXIF orientation). What the road that
// decodes a project's Base64 text as it reads it accepts, the direct decoder reads to the same
// pixels.
#include <optional>

#include <opencv2/core.hpp>

#include "annotation_core/formats/base64_codec.h"
#include "annotation_core/formats/direct_decoders.h"
#include "annotation_core/formats/streamed_png.h"
#include "fuzz_support.h"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    fuzz::refusing_quietly([&] {
        // The size checks read headers and chunk lengths only, never past the file.
        if (const std::optional<PngLayout> layout = png_layout(bytes)) {
            QUORRIN_FUZZ_CHECK(layout->data_size <= bytes.size());
        }
        (void)jpeg_header_size(bytes);
        if (const std::optional<cv::Mat> segments = decode_png_by_segments(bytes)) {
            QUORRIN_FUZZ_CHECK(segments->type() == CV_8UC3);
            const std::optional<cv::Size> header = png_header_size(bytes);
            QUORRIN_FUZZ_CHECK(header.has_value());
            QUORRIN_FUZZ_CHECK(segments->size() == *header ||
                               segments->size() == cv::Size(header->height, header->width));
        }
        if (const std::optional<cv::Mat> direct = decode_png_direct(bytes)) {
            QUORRIN_FUZZ_CHECK(direct->type() == CV_8UC3);
        }
        if (const std::optional<cv::Mat> streamed = decode_base64_png_streamed(base64_encode(bytes))) {
            const std::optional<cv::Mat> direct = decode_png_direct(bytes);
            QUORRIN_FUZZ_CHECK(direct.has_value() && direct->size() == streamed->size());
            QUORRIN_FUZZ_CHECK(cv::norm(*direct, *streamed, cv::NORM_INF) == 0);
        }
        if (const std::optional<cv::Mat> direct = decode_jpeg_direct(bytes)) {
            QUORRIN_FUZZ_CHECK(direct->type() == CV_8UC3);
        }
    });
    return 0;
}
