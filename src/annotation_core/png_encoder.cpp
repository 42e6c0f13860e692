#include "annotation_core/png_encoder.h"

#include <exception>
#include <memory>

#include <spng.h>
#include <zlib.h>

#include "annotation_core/errors.h"

namespace quorrin {

namespace {

using SpngContext = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

struct Destination {
    const PngOutput* out = nullptr;
    std::exception_ptr failure;
};

// libspng is C: a throw must not cross it, so it is kept and the encoder told to stop.
int write_out(spng_ctx*, void* user, void* data, std::size_t length) {
    auto* destination = static_cast<Destination*>(user);
    try {
        (*destination->out)(std::string_view(static_cast<const char*>(data), length));
        return 0;
    } catch (...) {
        destination->failure = std::current_exception();
        return SPNG_IO_ERROR;
    }
}

[[noreturn]] void encoder_failed(const Destination& destination) {
    if (destination.failure) std::rethrow_exception(destination.failure);
    throw ValueError("The image could not be encoded as PNG.");
}

}  // namespace

void encode_png_rgb_to(const cv::Mat& rgb, const PngOutput& out) {
    if (rgb.empty() || rgb.type() != CV_8UC3) {
        throw ValueError("Only a non-empty 8-bit RGB image can be stored as PNG.");
    }
    SpngContext context(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    if (!context) throw ValueError("The image could not be encoded as PNG.");
    spng_ctx* png = context.get();
    Destination destination{&out, nullptr};
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(rgb.cols);
    header.height = static_cast<std::uint32_t>(rgb.rows);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    // The settings the general codecs used for these files: the sub filter on every row and
    // the fastest run-length deflate, which keeps the save close to the speed of the disk.
    if (spng_set_png_stream(png, write_out, &destination) != 0 ||
        spng_set_ihdr(png, &header) != 0 ||
        spng_set_option(png, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB) != 0 ||
        spng_set_option(png, SPNG_IMG_COMPRESSION_LEVEL, Z_BEST_SPEED) != 0 ||
        spng_set_option(png, SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE) != 0 ||
        spng_encode_image(png, nullptr, 0, SPNG_FMT_PNG,
                          SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0) {
        encoder_failed(destination);
    }
    const std::size_t row_size = static_cast<std::size_t>(rgb.cols) * 3;
    for (int y = 0; y < rgb.rows; ++y) {
        const int status = spng_encode_row(png, rgb.ptr(y), row_size);
        // The last row finishes the file and reports the end of the image.
        if (status != 0 && !(status == SPNG_EOI && y == rgb.rows - 1)) encoder_failed(destination);
    }
    if (destination.failure) std::rethrow_exception(destination.failure);
}

}  // namespace quorrin
