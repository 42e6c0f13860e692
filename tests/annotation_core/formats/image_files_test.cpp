// Working images from files: every format upright by its EXIF orientation, 8-bit RGB whatever
// the stored layout, refusals with the user's sentence, and the PNG encoding of projects.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/direct_decoders.h"
#include "annotation_core/formats/png_encoder.h"
#include "core_support/damaged_images.h"
#include "core_support/exif_fixtures.h"
#include "core_support/png_fixtures.h"

namespace quorrin {
namespace {

using fixtures::put_be;

// 64 x 32 with quadrants aligned to JPEG's blocks: red, green / blue, white.
cv::Mat quadrants() {
    cv::Mat rgb(32, 64, CV_8UC3);
    rgb(cv::Rect(0, 0, 32, 16)).setTo(cv::Scalar(255, 0, 0));
    rgb(cv::Rect(32, 0, 32, 16)).setTo(cv::Scalar(0, 255, 0));
    rgb(cv::Rect(0, 16, 32, 16)).setTo(cv::Scalar(0, 0, 255));
    rgb(cv::Rect(32, 16, 32, 16)).setTo(cv::Scalar(255, 255, 255));
    return rgb;
}

// The upright picture of `stored` by the EXIF definition of each orientation, pixel by pixel.
cv::Mat upright_reference(const cv::Mat& stored, int orientation) {
    const int h = stored.rows;
    const int w = stored.cols;
    const bool swapped = orientation >= 5;
    cv::Mat out(swapped ? w : h, swapped ? h : w, CV_8UC3);
    for (int r = 0; r < out.rows; ++r) {
        for (int c = 0; c < out.cols; ++c) {
            int sr = r, sc = c;
            switch (orientation) {
                case 2: sc = w - 1 - c; break;
                case 3: sr = h - 1 - r; sc = w - 1 - c; break;
                case 4: sr = h - 1 - r; break;
                case 5: sr = c; sc = r; break;
                case 6: sr = h - 1 - c; sc = r; break;
                case 7: sr = h - 1 - c; sc = w - 1 - r; break;
                case 8: sr = c; sc = w - 1 - r; break;
                default: break;
            }
            out.at<cv::Vec3b>(r, c) = stored.at<cv::Vec3b>(sr, sc);
        }
    }
    return out;
}

double max_difference(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return 1e9;
    return cv::norm(a, b, cv::NORM_INF);
}

// The largest channel difference at the centres of the four quadrants.
double difference_at_quadrant_centres(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return 1e9;
    double worst = 0;
    for (int qy : {1, 3}) {
        for (int qx : {1, 3}) {
            const cv::Point at(a.cols * qx / 4, a.rows * qy / 4);
            worst = std::max(worst, cv::norm(a.at<cv::Vec3b>(at), b.at<cv::Vec3b>(at), cv::NORM_INF));
        }
    }
    return worst;
}

struct OrientedFormat {
    const char* name;
    std::function<std::string(const cv::Mat&, int)> write;
    bool lossless;  // JPEG blurs colour edges even at quality 100: only the quadrants compare
};

TEST(ImageFiles, EveryFormatThatCarriesAnOrientationLoadsUpright) {
    const std::vector<OrientedFormat> formats = {
        {"JPEG", fixtures::jpeg_with_orientation, false},
        {"PNG", fixtures::png_with_orientation, true},
        {"WebP", fixtures::webp_with_orientation, true},
        {"TIFF", fixtures::tiff_with_orientation, true},
    };
    const cv::Mat stored = quadrants();
    for (const OrientedFormat& format : formats) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(format.name) + " orientation " + std::to_string(orientation));
            const cv::Mat decoded = decode_image_rgb(format.write(stored, orientation));
            const cv::Mat expected = upright_reference(stored, orientation);
            EXPECT_EQ(decoded.type(), CV_8UC3);
            if (format.lossless) {
                EXPECT_EQ(max_difference(decoded, expected), 0);
            } else {
                EXPECT_LE(difference_at_quadrant_centres(decoded, expected), 8);
            }
        }
    }
}

TEST(ImageFiles, WebpOrientationIsFoundWithOrWithoutTheExifPrefixAndNeverReadPastTheFile) {
    const std::string plain = fixtures::webp_with_orientation(quadrants(), 6);
    EXPECT_EQ(webp_exif_orientation(plain), 6);

    // Some writers keep the "Exif\0\0" of the JPEG segment inside the chunk.
    const std::size_t exif_at = plain.find("EXIF");
    ASSERT_NE(exif_at, std::string::npos);
    std::string prefixed = plain.substr(0, exif_at) + "EXIF";
    const std::string block = std::string("Exif\0\0", 6) + fixtures::exif_tiff_block(8);
    fixtures::put_le(prefixed, static_cast<std::uint32_t>(block.size()), 4);
    prefixed += block;
    EXPECT_EQ(webp_exif_orientation(prefixed), 8);

    for (std::size_t cut : {plain.size() - 3, exif_at + 6, std::size_t(13)}) {
        EXPECT_EQ(webp_exif_orientation(plain.substr(0, cut)), 1) << cut;
    }
    EXPECT_EQ(webp_exif_orientation("not a webp"), 1);
}

// A 2 x 1 palette PNG (colours 0 and 1 of a two-entry palette), with its image data in one
// stored deflate block, since OpenCV writes no palette images.
std::string palette_png() {
    auto chunk = [](const std::string& type, const std::string& data) {
        std::string out;
        put_be(out, static_cast<std::uint32_t>(data.size()), 4);
        out += type + data;
        put_be(out, fixtures::crc32(type + data), 4);
        return out;
    };
    std::string ihdr;
    put_be(ihdr, 2, 4);
    put_be(ihdr, 1, 4);
    ihdr += std::string("\x08\x03\x00\x00\x00", 5);  // 8-bit indices, palette colour
    const std::string palette("\x10\x20\x30\xF0\xE0\xD0", 6);
    const std::string raw("\x00\x00\x01", 3);  // filter byte, then the two indices
    std::string zlib("\x78\x01\x01", 3);        // zlib header, final stored block
    zlib += std::string("\x03\x00\xFC\xFF", 4) + raw;
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put_be(zlib, (b << 16) | a, 4);
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("PLTE", palette) +
           chunk("IDAT", zlib) + chunk("IEND", "");
}

std::string encoded_raw(const cv::Mat& image, const std::string& extension) {
    std::vector<unsigned char> bytes;
    cv::imencode(extension, image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

TEST(ImageFiles, EveryStoredLayoutBecomesEightBitRgb) {
    cv::Mat bgra(1, 2, CV_8UC4);
    bgra.at<cv::Vec4b>(0, 0) = {30, 20, 10, 0};  // fully transparent: its colour is kept
    bgra.at<cv::Vec4b>(0, 1) = {208, 224, 240, 255};
    cv::Mat grey16(1, 2, CV_16UC1);
    grey16.at<std::uint16_t>(0, 0) = 0x1000;
    grey16.at<std::uint16_t>(0, 1) = 0xF0FF;
    cv::Mat bgr(1, 2, CV_8UC3);
    bgr.at<cv::Vec3b>(0, 0) = {30, 20, 10};
    bgr.at<cv::Vec3b>(0, 1) = {208, 224, 240};

    struct Case {
        const char* what;
        std::string bytes;
        cv::Vec3b first, second;
    };
    const std::vector<Case> cases = {
        {"BMP", encoded_raw(bgr, ".bmp"), {10, 20, 30}, {240, 224, 208}},
        {"PNG with alpha", encoded_raw(bgra, ".png"), {10, 20, 30}, {240, 224, 208}},
        {"palette PNG", palette_png(), {0x10, 0x20, 0x30}, {0xF0, 0xE0, 0xD0}},
        {"16-bit grey PNG", encoded_raw(grey16, ".png"), {0x10, 0x10, 0x10}, {0xF0, 0xF0, 0xF0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cv::Mat rgb = decode_image_rgb(c.bytes);
        ASSERT_EQ(rgb.type(), CV_8UC3);
        ASSERT_EQ(rgb.size(), cv::Size(2, 1));
        EXPECT_EQ(rgb.at<cv::Vec3b>(0, 0), c.first);
        EXPECT_EQ(rgb.at<cv::Vec3b>(0, 1), c.second);
    }
}

TEST(ImageFiles, BytesThatAreNoImageAreRefusedWithTheSentence) {
    const std::string png = encoded_raw(cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)), ".png");
    for (const std::string& bytes : {std::string(), std::string("plain text"), png.substr(0, 40)}) {
        try {
            decode_image_rgb(bytes);
            ADD_FAILURE() << "decoded " << bytes.size() << " bytes";
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "Unsupported or damaged image file.");
        }
    }
    EXPECT_THROW(read_image_rgb("/nonexistent/folder/picture.png"), OsError);
}

// 37 x 29 (no multiple of a JPEG block) of gradients and noise, so every sample value and
// every chroma edge occurs.
cv::Mat textured() {
    cv::Mat rgb(29, 37, CV_8UC3);
    cv::RNG rng(29);
    for (int y = 0; y < rgb.rows; ++y) {
        for (int x = 0; x < rgb.cols; ++x) {
            rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 7), uchar(y * 9), uchar(rng.uniform(0, 256)));
        }
    }
    return rgb;
}

// The rows of an 8-bit image as packed samples.
std::vector<std::string> rows_of(const cv::Mat& image) {
    std::vector<std::string> rows;
    for (int y = 0; y < image.rows; ++y) {
        rows.emplace_back(image.ptr<char>(y), image.cols * image.elemSize());
    }
    return rows;
}

// Grey samples of `bits` (1, 2 or 4) packed into bytes, most significant first.
std::vector<std::string> packed_rows(const cv::Mat& grey, int bits) {
    std::vector<std::string> rows;
    for (int y = 0; y < grey.rows; ++y) {
        std::string row((grey.cols * bits + 7) / 8, '\0');
        for (int x = 0; x < grey.cols; ++x) {
            const int value = grey.at<uchar>(y, x) >> (8 - bits);
            row[x * bits / 8] = char(row[x * bits / 8] | value << (8 - bits - x * bits % 8));
        }
        rows.push_back(row);
    }
    return rows;
}

// One byte of the image data changed, so its chunk's checksum no longer matches.
std::string damaged(std::string png) {
    png[png.find("IDAT") + 20] ^= 0x40;
    return png;
}

TEST(ImageFiles, PngAndJpegDecodeStraightToTheCodecsPixels) {
    const cv::Mat rgb = textured();
    cv::Mat grey, bgra, rgb16, grey16, grey_alpha(rgb.size(), CV_8UC2), indices(rgb.size(), CV_8UC1);
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::cvtColor(rgb, bgra, cv::COLOR_RGB2BGRA);
    cv::RNG rng(4);
    rng.fill(bgra.reshape(1, bgra.rows).colRange(0, 1), cv::RNG::UNIFORM, 0, 256);
    for (int y = 0; y < rgb.rows; ++y) {
        for (int x = 0; x < rgb.cols; ++x) {
            bgra.at<cv::Vec4b>(y, x)[3] = uchar((x * 31 + y * 17) % 256);
            grey_alpha.at<cv::Vec2b>(y, x) = {grey.at<uchar>(y, x), uchar(x * 5)};
            indices.at<uchar>(y, x) = uchar((x + y) % 16);
        }
    }
    rgb.convertTo(rgb16, CV_16UC3, 257.0, 3);
    grey.convertTo(grey16, CV_16UC1, 250.0, 77);
    std::string palette;
    for (int i = 0; i < 16; ++i) palette += std::string{char(i * 16), char(255 - i * 9), char(i * 5)};
    std::string bgr_rows;
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    auto layout = [&](int bit_depth, int color_type, std::string before = "") {
        return fixtures::PngLayout{rgb.cols, rgb.rows, bit_depth, color_type, std::move(before)};
    };
    const std::string plte = fixtures::png_chunk("PLTE", palette);
    const std::string png = fixtures::encoded(rgb, ".png");
    const std::string jpeg = fixtures::encoded(rgb, ".jpg", {cv::IMWRITE_JPEG_QUALITY, 90});

    struct Case {
        std::string what;
        std::string bytes;
        bool direct;  // read by libspng or libjpeg rather than handed on to the codecs
    };
    std::vector<Case> cases = {
        {"PNG 8-bit RGB", png, true},
        {"PNG RGBA", encoded_raw(bgra, ".png"), true},
        {"PNG grey", encoded_raw(grey, ".png"), true},
        {"PNG grey with alpha", fixtures::png_file(layout(8, 4), rows_of(grey_alpha)), true},
        {"PNG 16-bit RGB", encoded_raw(rgb16, ".png"), true},
        {"PNG 16-bit grey", encoded_raw(grey16, ".png"), true},
        {"PNG 1-bit grey", fixtures::png_file(layout(1, 0), packed_rows(grey, 1)), true},
        {"PNG 4-bit grey", fixtures::png_file(layout(4, 0), packed_rows(grey, 4)), true},
        {"PNG palette", fixtures::png_file(layout(8, 3, plte), rows_of(indices)), true},
        {"PNG 4-bit palette",
         fixtures::png_file(layout(4, 3, plte), packed_rows(indices * 16, 4)), true},
        {"PNG palette with transparency",
         fixtures::png_file(layout(8, 3, plte + fixtures::png_chunk("tRNS", "\x10\x80\xff")),
                            rows_of(indices)),
         true},
        {"PNG with every row filter",
         fixtures::png_file(layout(8, 2), rows_of(rgb), false, 3, {2, 3, 4, 1, 0, 4, 3, 2}), true},
        {"PNG RGB with transparency",
         fixtures::png_file(layout(8, 2, fixtures::png_chunk("tRNS", std::string("\0\x07\0\x09\0\x5a", 6))),
                            rows_of(rgb)),
         true},
        {"PNG with a damaged chunk", damaged(png), false},
        {"PNG interlaced RGB", fixtures::png_file(layout(8, 2), rows_of(rgb), true, 3), true},
        {"PNG interlaced grey", fixtures::png_file(layout(8, 0), rows_of(grey), true, 1), true},
        {"JPEG grey", encoded_raw(grey, ".jpg"), true},
        {"JPEG progressive", fixtures::encoded(rgb, ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), true},
        {"truncated PNG", png.substr(0, png.size() / 2), false},
        {"PNG without its end", png.substr(0, png.size() - 12), false},
        {"no image", "GIF89a, or rather not", false},
    };
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const std::string n = std::to_string(orientation);
        cases.push_back({"JPEG orientation " + n, fixtures::jpeg_with_orientation(rgb, orientation), true});
        cases.push_back({"PNG orientation " + n, fixtures::png_with_orientation(rgb, orientation), true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<cv::Mat> direct =
            looks_like_png(c.bytes) ? decode_png_direct(c.bytes) : decode_jpeg_direct(c.bytes);
        EXPECT_EQ(direct.has_value(), c.direct);
        std::string direct_error, codecs_error;
        cv::Mat ours, theirs;
        try {
            ours = decode_image_rgb(c.bytes);
        } catch (const ValueError& error) {
            direct_error = error.what();
        }
        try {
            theirs = decode_image_rgb_with_codecs(c.bytes);
        } catch (const ValueError& error) {
            codecs_error = error.what();
        }
        EXPECT_EQ(direct_error, codecs_error);
        if (!codecs_error.empty()) continue;
        ASSERT_EQ(ours.type(), CV_8UC3);
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0);
    }
}

cv::Mat noise(int width, int height) {
    cv::Mat rgb(height, width, CV_8UC3);
    cv::RNG(5).fill(rgb, cv::RNG::UNIFORM, 0, 256);
    // Flat runs too, which the run-length matching shortens.
    rgb(cv::Rect(0, 0, width / 2, height / 3)).setTo(cv::Scalar(10, 200, 30));
    return rgb;
}

std::uint32_t be32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// `png` with the body of its segment index chunk replaced, the chunk's CRC made to match.
std::string with_index(const std::string& png, const std::string& body) {
    const std::size_t type = png.find(std::string(PNG_SEGMENT_INDEX_CHUNK));
    const std::size_t length = be32(png, type - 4);
    return png.substr(0, type - 4) + fixtures::png_chunk(std::string(PNG_SEGMENT_INDEX_CHUNK), body) +
           png.substr(type + 8 + length);
}

std::string index_body(const std::string& png) {
    const std::size_t type = png.find(std::string(PNG_SEGMENT_INDEX_CHUNK));
    return png.substr(type + 4, be32(png, type - 4));
}

TEST(ImageFiles, OurPngsInflateSegmentBySegmentToTheSamePixels) {
    // One row, a single segment, segments that end mid-image, rows of one pixel.
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(7, 3), cv::Size(6000, 200),
                                cv::Size(2000, 700), cv::Size(1, 300000)}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const cv::Mat rgb = noise(size.width, size.height);
        const std::string png = encode_png_rgb(rgb);
        const std::optional<cv::Mat> segments = decode_png_by_segments(png);
        ASSERT_TRUE(segments.has_value());
        EXPECT_EQ(cv::norm(*segments, rgb, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(decode_image_rgb_with_codecs(png), rgb, cv::NORM_INF), 0);
    }
}

TEST(ImageFiles, AnIndexThatDoesNotDescribeTheStreamLeavesThePngToTheSerialRoad) {
    const cv::Mat rgb = noise(2000, 700);  // 5 segments of up to 174 rows
    const std::string png = encode_png_rgb(rgb);
    const std::string body = index_body(png);
    const std::uint32_t count = be32(body, 0);
    ASSERT_GE(count, 3u);
    auto field = [&](std::uint32_t segment, int at, int size) {
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i) {
            value = value << 8 | static_cast<unsigned char>(body[4 + 12 * segment + at + i]);
        }
        return value;
    };
    auto entry = [&](std::uint32_t segment, int at, std::uint64_t value, int size) {
        std::string changed = body;
        for (int i = 0; i < size; ++i) {
            changed[4 + 12 * segment + at + i] = char(value >> (8 * (size - 1 - i)));
        }
        return with_index(png, changed);
    };
    struct Case {
        const char* what;
        std::string png;
    };
    std::vector<Case> cases = {
        {"an offset one byte late", entry(2, 4, field(2, 4, 8) + 1, 8)},
        {"an offset inside a segment", entry(2, 4, field(2, 4, 8) + 5000, 8)},
        {"a first row off by one", entry(2, 0, field(2, 0, 4) + 1, 4)},
        {"a first segment not at the start", entry(0, 4, 3, 8)},
        {"rows past the image", entry(count - 1, 0, 700, 4)},
        {"a count beyond the entries",
         with_index(png, std::string("\0\0\0\x0f", 4) + body.substr(4))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(decode_png_by_segments(c.png).has_value());
        EXPECT_EQ(cv::norm(decode_image_rgb(c.png), rgb, cv::NORM_INF), 0);
    }
    // Damage inside a segment, its chunk's CRC made to match: every road refuses the file alike.
    std::string damaged = png;
    const std::size_t idat = damaged.find("IDAT");
    damaged[idat + 4 + 300000] ^= 0x21;
    damaged = damaged.substr(0, idat - 4) +
              fixtures::png_chunk("IDAT", damaged.substr(idat + 4, be32(damaged, idat - 4))) +
              damaged.substr(idat + 8 + be32(damaged, idat - 4));
    EXPECT_FALSE(decode_png_by_segments(damaged).has_value());
    EXPECT_THROW(decode_image_rgb(damaged), ValueError);
    EXPECT_THROW(decode_image_rgb_with_codecs(damaged), ValueError);
}

// A PNG of an 8-bit RGB header of `width` x `height` whose image data is `data` (any bytes).
std::string png_claiming(std::uint32_t width, std::uint32_t height, const std::string& data) {
    std::string ihdr;
    put_be(ihdr, width, 4);
    put_be(ihdr, height, 4);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    return "\x89PNG\r\n\x1a\n" + fixtures::png_chunk("IHDR", ihdr) +
           fixtures::png_chunk("IDAT", data) + fixtures::png_chunk("IEND", "");
}

// A baseline JPEG's first segments up to a frame header of `width` x `height`.
std::string jpeg_claiming(int width, int height) {
    std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    jpeg += std::string("\xFF\xC0\x00\x11\x08", 5);
    put_be(jpeg, static_cast<std::uint32_t>(height), 2);
    put_be(jpeg, static_cast<std::uint32_t>(width), 2);
    jpeg += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    return jpeg + std::string("\xFF\xD9", 2);
}

// Headers that promise far more than the file holds, or more than the limit, are refused with
// their size before a buffer of that size exists (a 461-byte file once cost gigabytes).
TEST(ImageFiles, HeadersClaimingHugeImagesAreRefusedWithTheirSize) {
    const std::string bomb = png_claiming(32768, 32768, fixtures::stored_zlib(std::string(400, '\0')));
    const std::string limit = fmt::format("{}", MAX_IMAGE_PIXELS / 1'000'000);
    // Enough data to hold 25000 x 20000 pixels at deflate's best ratio, so only the limit
    // refuses it.
    const std::string big = png_claiming(25000, 20000, std::string(1'500'000, '\0'));
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"png bomb", bomb,
         fmt::format("The image file is damaged: its header gives 32768 x 32768 pixels, more "
                     "than its {} bytes can hold.",
                     bomb.size())},
        {"png over the limit", big,
         "The image is too large to open: 25000 x 20000 pixels is more than the limit of " +
             limit + " megapixels."},
        {"jpeg over the limit", jpeg_claiming(30000, 20000),
         "The image is too large to open: 30000 x 20000 pixels is more than the limit of " +
             limit + " megapixels."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& decode : {decode_image_rgb, decode_image_rgb_with_codecs}) {
            try {
                decode(c.bytes);
                ADD_FAILURE() << "decoded";
            } catch (const ValueError& error) {
                EXPECT_EQ(std::string(error.what()), c.message);
            }
        }
    }
    // The direct decoder on its own allocates nothing for data that cannot fill the header.
    EXPECT_FALSE(decode_png_direct(bomb).has_value());
}

TEST(ImageFiles, PngsCutInsideTheirImageDataAreDamagedFiles) {
    const std::string png = encoded_raw(textured(), ".png");
    const std::size_t data = png.find("IDAT");
    for (std::size_t cut : {data + 10, png.size() - 20}) {
        SCOPED_TRACE(cut);
        const std::string bytes = png.substr(0, cut);
        ASSERT_TRUE(png_layout(bytes).has_value());
        EXPECT_TRUE(png_layout(bytes)->data_cut);
        try {
            decode_image_rgb(bytes);
            ADD_FAILURE() << "decoded";
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "Unsupported or damaged image file.");
        }
    }
    EXPECT_FALSE(png_layout(png)->data_cut);
}

// A JPEG cut short used to open with the rows it lacked made up by the codecs (grey, or
// repeated stripes); every format's cut or broken file is refused with the one sentence.
TEST(ImageFiles, FilesCutShortOrBrokenAreRefusedInEveryFormat) {
    for (const fixtures::DamagedImage& file : fixtures::damaged_images()) {
        SCOPED_TRACE(file.what);
        try {
            const cv::Mat decoded = decode_image_rgb(file.bytes);
            ADD_FAILURE() << "decoded " << decoded.cols << " x " << decoded.rows;
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "Unsupported or damaged image file.");
        }
    }
    // Their sound originals open, and a JPEG with stray bytes between its header segments,
    // which libjpeg only warns about, still opens with its pixels.
    const cv::Mat rgb = fixtures::damaged_source_picture();
    const std::string jpeg = fixtures::encoded(rgb, ".jpg", {cv::IMWRITE_JPEG_QUALITY, 90});
    for (const char* extension : {".jpg", ".png", ".webp", ".tiff"}) {
        EXPECT_EQ(decode_image_rgb(fixtures::encoded(rgb, extension)).size(), rgb.size()) << extension;
    }
    const std::size_t after_app0 = 4 + (std::size_t(static_cast<unsigned char>(jpeg[4])) << 8 |
                                        static_cast<unsigned char>(jpeg[5]));
    const std::string stray = jpeg.substr(0, after_app0) + std::string(3, '\0') + jpeg.substr(after_app0);
    EXPECT_EQ(cv::norm(decode_image_rgb(stray), decode_image_rgb(jpeg), cv::NORM_INF), 0);
}

TEST(ImageFiles, FortyMegapixelImagesOfOneColourStillOpen) {
    // The most compressible real files: one colour, by our encoder and by the codecs at their
    // strongest setting. The size check must not take them for damaged files.
    const cv::Mat black(5480, 7300, CV_8UC3, cv::Scalar(0, 0, 0));
    std::vector<unsigned char> strongest;
    const cv::Mat smaller = black(cv::Rect(0, 0, 4000, 3000));  // zlib's best ratio, sooner
    cv::imencode(".png", smaller, strongest, {cv::IMWRITE_PNG_COMPRESSION, 9});
    for (const auto& [png, size] :
         {std::pair{encode_png_rgb(black), black.size()},
          std::pair{std::string(strongest.begin(), strongest.end()), smaller.size()}}) {
        const cv::Mat image = decode_image_rgb(png);
        EXPECT_EQ(image.size(), size);
        EXPECT_EQ(cv::countNonZero(image.reshape(1)), 0);
    }
}

TEST(ImageFiles, PngEncodingKeepsRgbPixelsExactly) {
    const cv::Mat rgb = quadrants();
    const cv::Mat back = decode_image_rgb(encode_png_rgb(rgb));
    EXPECT_EQ(max_difference(back, rgb), 0);
    EXPECT_THROW(encode_png_rgb(cv::Mat()), ValueError);
    EXPECT_THROW(encode_png_rgb(cv::Mat(2, 2, CV_8UC1)), ValueError);
}

}  // namespace
}  // namespace quorrin
