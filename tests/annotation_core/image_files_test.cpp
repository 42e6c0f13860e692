// Working images from files: every format upright by its EXIF orientation, 8-bit RGB whatever
// the stored layout, refusals with the user's sentence, and the PNG encoding of projects.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "annotation_core/errors.h"
#include "annotation_core/image_files.h"
#include "core_support/exif_fixtures.h"

namespace quorrin {
namespace {

using fixtures::put_be;

// 64 x 32 with quadrants aligned to JPEG's blocks: red, green / blue, white.
cv::Mat quadrants() {
    // Mat takes rows before columns, while Rect takes x, y, width and height. The colours are
    // written in RGB order, the order decode_image_rgb returns. Four different colours on a
    // picture that is not square make all eight orientations distinguishable.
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
    // Orientations 5 to 8 exchange the sides, so a stored 64 x 32 picture stands upright as 32 x
    // 64.
    const bool swapped = orientation >= 5;
    cv::Mat out(swapped ? w : h, swapped ? h : w, CV_8UC3);
    for (int r = 0; r < out.rows; ++r) {
        for (int c = 0; c < out.cols; ++c) {
            int sr = r, sc = c;
            // Works backwards: for each upright pixel (r, c) it picks the stored pixel (sr, sc)
            // that belongs there. With orientation 6 and 32 stored rows, upright (0, 0) comes from
            // stored (31, 0): the bottom-left corner moves to the top left, a quarter turn
            // clockwise. Orientation 1 falls to the default and copies straight.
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

// cv::norm throws when sizes or types differ, so a mismatch is turned into a huge difference that
// fails the comparison and lets the test go on.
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
            // At 64 x 32 the points are x = 16 and 48, y = 8 and 24, as far from the colour edges
            // as a quadrant allows. Point takes x first.
            const cv::Point at(a.cols * qx / 4, a.rows * qy / 4);
            worst = std::max(worst, cv::norm(a.at<cv::Vec3b>(at), b.at<cv::Vec3b>(at), cv::NORM_INF));
        }
    }
    return worst;
}

// A format under test: its writer turns the stored pixels and an orientation into the bytes of a
// file, and the flag chooses how strictly the decoded picture is compared.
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
        // The full EXIF range, 1 being the picture as stored, so the plain case goes through the
        // same path as the turned ones.
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(format.name) + " orientation " + std::to_string(orientation));
            const cv::Mat decoded = decode_image_rgb(format.write(stored, orientation));
            const cv::Mat expected = upright_reference(stored, orientation);
            EXPECT_EQ(decoded.type(), CV_8UC3);
            if (format.lossless) {
                EXPECT_EQ(max_difference(decoded, expected), 0);
            } else {
                // A small tolerance for JPEG's rounding; a wrong orientation puts another colour
                // at some centre and differs by 255 in a channel.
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
    // Fatal, because exif_at is used as a length below and npos would keep the whole file.
    ASSERT_NE(exif_at, std::string::npos);
    // Drops the old chunk and writes a new one in its place: the name, a four-byte little-endian
    // size, then the data. Its orientation is 8 where the plain file has 6, so the answer must
    // come from the new chunk.
    std::string prefixed = plain.substr(0, exif_at) + "EXIF";
    // The length 6 has to be given: the literal contains zero bytes, and without it the string
    // would end after "Exif".
    const std::string block = std::string("Exif\0\0", 6) + fixtures::exif_tiff_block(8);
    fixtures::put_le(prefixed, static_cast<std::uint32_t>(block.size()), 4);
    prefixed += block;
    EXPECT_EQ(webp_exif_orientation(prefixed), 8);

    // The cuts leave the file three bytes short, stop halfway through the size field of the EXIF
    // chunk, and end one byte after the 12-byte RIFF header. Each must give 1, the orientation
    // that changes nothing.
    for (std::size_t cut : {plain.size() - 3, exif_at + 6, std::size_t(13)}) {
        EXPECT_EQ(webp_exif_orientation(plain.substr(0, cut)), 1) << cut;
    }
    EXPECT_EQ(webp_exif_orientation("not a webp"), 1);
}

// A 2 x 1 palette PNG (colours 0 and 1 of a two-entry palette), with its image data in one
// stored deflate block, since OpenCV writes no palette images.
std::string palette_png() {
    // A PNG chunk is the data length, the type, the data and a CRC. The length counts the data
    // alone, while the CRC covers the type as well.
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
    // A stored block gives its length, 3, in little-endian order, followed by the same number with
    // all bits inverted, 0xFFFC.
    zlib += std::string("\x03\x00\xFC\xFF", 4) + raw;
    // The Adler-32 checksum that ends a zlib stream. For the bytes 0, 0, 1 the sum a goes 1, 1, 2
    // and b goes 1, 2, 4, so 0x00040002 is written.
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put_be(zlib, (b << 16) | a, 4);
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("PLTE", palette) +
           chunk("IDAT", zlib) + chunk("IEND", "");
}

// imencode takes colour pixels as BGR, so callers hand over BGR and expect RGB back from the
// decoder.
std::string encoded_raw(const cv::Mat& image, const std::string& extension) {
    std::vector<unsigned char> bytes;
    cv::imencode(extension, image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

TEST(ImageFiles, EveryStoredLayoutBecomesEightBitRgb) {
    cv::Mat bgra(1, 2, CV_8UC4);
    bgra.at<cv::Vec4b>(0, 0) = {30, 20, 10, 0};  // fully transparent: its colour is kept
    bgra.at<cv::Vec4b>(0, 1) = {208, 224, 240, 255};
    // Sixteen-bit grey keeps its high byte, repeated in three channels. 0xF0FF must become 0xF0;
    // dividing by 256 and rounding would give 0xF1.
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
        // Type and size are fatal checks, since reading Vec3b pixels from any other layout would
        // be invalid.
        ASSERT_EQ(rgb.type(), CV_8UC3);
        ASSERT_EQ(rgb.size(), cv::Size(2, 1));
        EXPECT_EQ(rgb.at<cv::Vec3b>(0, 0), c.first);
        EXPECT_EQ(rgb.at<cv::Vec3b>(0, 1), c.second);
    }
}

TEST(ImageFiles, BytesThatAreNoImageAreRefusedWithTheSentence) {
    // Forty bytes of a PNG hold the signature and the complete IHDR chunk, 33 bytes together, but
    // no pixel data. The file is recognisable as a PNG and still has to be refused.
    const std::string png = encoded_raw(cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)), ".png");
    for (const std::string& bytes : {std::string(), std::string("plain text"), png.substr(0, 40)}) {
        try {
            decode_image_rgb(bytes);
            // Reached when nothing was thrown. An exception of another type is not caught here and
            // fails the test through GoogleTest.
            ADD_FAILURE() << "decoded " << bytes.size() << " bytes";
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "Unsupported or damaged image file.");
        }
    }
    // A file that cannot be read is a different error from one that cannot be decoded, so callers
    // can tell the two apart.
    EXPECT_THROW(read_image_rgb("/nonexistent/folder/picture.png"), OsError);
}

TEST(ImageFiles, PngEncodingKeepsRgbPixelsExactly) {
    const cv::Mat rgb = quadrants();
    // Encoder and decoder must agree on channel order: a swap in just one of them would turn the
    // red quadrant blue.
    const cv::Mat back = decode_image_rgb(encode_png_rgb(rgb));
    EXPECT_EQ(max_difference(back, rgb), 0);
    // The encoder refuses an empty picture and one without three channels with ValueError.
    EXPECT_THROW(encode_png_rgb(cv::Mat()), ValueError);
    EXPECT_THROW(encode_png_rgb(cv::Mat(2, 2, CV_8UC1)), ValueError);
}

}  // namespace
}  // namespace quorrin
