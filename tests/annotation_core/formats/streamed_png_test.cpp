// The embedded image decoded as its Base64 text is read: the pixels of the ordinary road for
// every plain RGB PNG, and nothing (so that the ordinary road refuses it with its message) for
// every file or text it must not accept.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include "annotation_core/formats/base64_codec.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/png_encoder.h"
#include "annotation_core/formats/streamed_png.h"
#include "core_support/damaged_images.h"
#include "core_support/exif_fixtures.h"
#include "core_support/png_fixtures.h"

namespace quorrin {
namespace {

// 97 x 61 of gradients and noise, odd sizes so no row or piece lines up with anything.
cv::Mat noisy_picture(int width = 97, int height = 61) {
    cv::Mat rgb(height, width, CV_8UC3);
    cv::RNG rng(9);
    for (int y = 0; y < rgb.rows; ++y) {
        for (int x = 0; x < rgb.cols; ++x) {
            rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 2), uchar(y * 3), uchar(rng.uniform(0, 256)));
        }
    }
    return rgb;
}

std::vector<std::string> rows_of(const cv::Mat& rgb) {
    std::vector<std::string> rows;
    for (int y = 0; y < rgb.rows; ++y) rows.emplace_back(rgb.ptr<char>(y), rgb.cols * 3);
    return rows;
}

// `raw` deflated into one zlib stream, cut into IDAT chunks of `piece` bytes.
std::string deflated_chunks(const std::string& raw, std::size_t piece) {
    uLongf size = compressBound(raw.size());
    std::string zlib(size, '\0');
    compress2(reinterpret_cast<Bytef*>(zlib.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              raw.size(), 6);
    zlib.resize(size);
    std::string chunks;
    for (std::size_t at = 0; at < zlib.size(); at += piece) {
        chunks += fixtures::png_chunk("IDAT", zlib.substr(at, piece));
    }
    return chunks;
}

// A plain RGB PNG of `rgb` with every filter in turn, deflated and cut into small chunks, with
// `before` between its header and its data and `after` between its data and its end.
std::string foreign_png(const cv::Mat& rgb, const std::string& before = "",
                        const std::string& after = "") {
    const std::string stored = fixtures::png_file(fixtures::PngLayout{rgb.cols, rgb.rows, 8, 2, before},
                                                  rows_of(rgb), false, 3, {4, 2, 3, 1, 0});
    // The stored file's one IDAT chunk, its stream inflated and deflated again.
    const std::size_t idat = stored.find("IDAT") - 4;
    const std::size_t length = stored.size() - 12 - idat - 12;  // up to the end chunk
    const std::string zlib = stored.substr(idat + 8, length);
    std::string raw(static_cast<std::size_t>(rgb.rows) * (rgb.cols * 3 + 1), '\0');
    uLongf raw_size = raw.size();
    uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(zlib.data()),
               zlib.size());
    return stored.substr(0, idat) + deflated_chunks(raw, 700) + after + fixtures::png_chunk("IEND", "");
}

cv::Mat ordinary(const std::string& text) { return decode_image_rgb(base64_decode(text)); }

TEST(StreamedPng, PlainRgbPngsGiveThePixelsOfTheOrdinaryRoad) {
    const cv::Mat rgb = noisy_picture();
    struct Case {
        std::string what;
        std::string png;
    };
    const std::vector<Case> cases = {
        {"every row filter, many small chunks", foreign_png(rgb)},
        {"the general codecs' PNG", fixtures::encoded(rgb, ".png")},
        {"one column", foreign_png(noisy_picture(1, 40))},
        {"one row", foreign_png(noisy_picture(300, 1))},
        {"turned by an eXIf chunk before its data",
         foreign_png(rgb, fixtures::png_chunk("eXIf", fixtures::exif_tiff_block(6)))},
        {"an eXIf chunk after its data is not read",
         foreign_png(rgb, "", fixtures::png_chunk("eXIf", fixtures::exif_tiff_block(6)))},
        {"text and palette chunks", foreign_png(rgb, fixtures::png_chunk("tEXt", std::string("k\0v", 3)) +
                                                        fixtures::png_chunk("PLTE", std::string(6, '\x10')))},
        {"followed by bytes after its end", foreign_png(rgb) + "trailing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = base64_encode(c.png);
        const std::optional<cv::Mat> streamed = decode_base64_png_streamed(text);
        ASSERT_TRUE(streamed.has_value());
        const cv::Mat expected = ordinary(text);
        ASSERT_EQ(streamed->size(), expected.size());
        ASSERT_EQ(streamed->type(), CV_8UC3);
        EXPECT_EQ(cv::norm(*streamed, expected, cv::NORM_INF), 0.0);
    }
}

TEST(StreamedPng, WhatItMustNotAcceptIsLeftToTheOrdinaryRoad) {
    const cv::Mat rgb = noisy_picture();
    const std::string png = foreign_png(rgb);
    std::string bad_crc = png;
    bad_crc[png.find("IDAT") + 40] ^= 0x01;  // inside the first chunk's data
    const std::string text = base64_encode(png);
    std::string bad_last_group = text;
    bad_last_group[text.size() - 2] = '*';  // after the end chunk: the text is no Base64
    const std::size_t middle = text.size() / 2 / 4 * 4;
    const std::string padded_inside = text.substr(0, middle) + "AA==" + text.substr(middle);
    cv::Mat bgra;
    cv::cvtColor(rgb, bgra, cv::COLOR_RGB2BGRA);
    std::vector<unsigned char> rgba;
    cv::imencode(".png", bgra, rgba);
    const std::string idat_after_data =
        png.substr(0, png.size() - 12) + fixtures::png_chunk("tEXt", std::string("k\0v", 3)) +
        fixtures::png_chunk("IDAT", "x") + fixtures::png_chunk("IEND", "");
    const std::string stream_then_more =
        png.substr(0, png.size() - 12) + fixtures::png_chunk("IDAT", "more") + fixtures::png_chunk("IEND", "");

    struct Case {
        std::string what;
        std::string text;
    };
    std::vector<Case> cases = {
        {"a chunk whose CRC is wrong", base64_encode(bad_crc)},
        {"text cut inside the image data", text.substr(0, text.size() / 2 / 4 * 4)},
        {"text whose length is no multiple of four", text.substr(0, text.size() - 1)},
        {"a character outside the alphabet after the end chunk", bad_last_group},
        {"padding in the middle of the text", padded_inside},
        {"no end chunk", base64_encode(png.substr(0, png.size() - 12))},
        {"image data after another chunk", base64_encode(idat_after_data)},
        {"image data after the stream's end", base64_encode(stream_then_more)},
        {"transparency", base64_encode(foreign_png(rgb, fixtures::png_chunk("tRNS", std::string(6, '\0'))))},
        {"RGBA", base64_encode(std::string(rgba.begin(), rgba.end()))},
        {"interlaced", base64_encode(fixtures::png_file(fixtures::PngLayout{rgb.cols, rgb.rows, 8, 2, ""},
                                                        rows_of(rgb), true, 3))},
        {"this program's segmented PNG", base64_encode(encode_png_rgb(rgb))},
        {"a JPEG", base64_encode(fixtures::encoded(rgb, ".jpg"))},
        {"empty text", ""},
        // Refused before a buffer of the claimed size exists.
        {"a header claiming more than the text can hold",
         base64_encode(fixtures::png_file(fixtures::PngLayout{15000, 15000, 8, 2, ""}, {}))},
    };
    for (const fixtures::DamagedImage& damaged : fixtures::damaged_images()) {
        cases.push_back({damaged.what, base64_encode(damaged.bytes)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(decode_base64_png_streamed(c.text).has_value());
    }
}

}  // namespace
}  // namespace quorrin
