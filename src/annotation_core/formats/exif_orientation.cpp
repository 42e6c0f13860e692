/*
 * Finds the orientation number in the first directory of a TIFF block and turns a decoded image by
 * it. The byte order is settled once from the two-letter mark, and every later field is read
 * through it. A block that is too short or malformed gives 1, which the turning step passes
 * through unchanged, so the two can be chained without a failure check.
 */
#include "annotation_core/formats/exif_orientation.h"

#include <cstdint>

#include <opencv2/core.hpp>

namespace quorrin {

namespace {

constexpr std::uint16_t ORIENTATION_TAG = 0x0112;
constexpr std::uint16_t SHORT_TYPE = 3;

// Reads 16- and 32-bit fields of a TIFF block in its own byte order.
struct TiffReader {
    std::string_view data;
    bool big_endian = false;

    // Does no bounds check: the caller must first show that `at + size` lies within `data`. The
    // bytes 01 12 give 0x0112 when big-endian and 0x1201 when little-endian.
    std::uint32_t read(std::size_t at, int size) const {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
        std::uint32_t value = 0;
        for (int i = 0; i < size; ++i) {
            const int shift = big_endian ? 8 * (size - 1 - i) : 8 * i;
            value |= std::uint32_t(p[i]) << shift;
        }
        return value;
    }
};

}  // namespace

int tiff_block_orientation(std::string_view tiff) {
    if (tiff.size() < 8) return 1;
    TiffReader reader{tiff, tiff.substr(0, 2) == "MM"};
    if (!reader.big_endian && tiff.substr(0, 2) != "II") return 1;
    if (reader.read(2, 2) != 42) return 1;
    const std::size_t ifd = reader.read(4, 4);
    // Testing `ifd` first keeps the unsigned subtraction from wrapping; two bytes must remain for
    // the entry count.
    if (ifd > tiff.size() || tiff.size() - ifd < 2) return 1;
    const std::size_t count = reader.read(ifd, 2);
    for (std::size_t i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the 2-byte count: with `ifd` 8, entry 1 starts at 22.
        const std::size_t entry = ifd + 2 + 12 * i;
        if (entry + 12 > tiff.size()) return 1;
        if (reader.read(entry, 2) != ORIENTATION_TAG) continue;
        if (reader.read(entry + 2, 2) != SHORT_TYPE || reader.read(entry + 4, 4) < 1) return 1;
        // A SHORT fills the first two bytes of the 4-byte value field in either byte order;
        // reading all four would turn a big-endian 6 into 6 << 16.
        const int value = static_cast<int>(reader.read(entry + 8, 2));
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

cv::Mat apply_exif_orientation(cv::Mat image, int orientation) {
    // The same turns OpenCV applies to the formats whose orientation it reads.
    cv::Mat result;
    switch (orientation) {
        case 2: cv::flip(image, result, 1); return result;
        case 3: cv::flip(image, result, -1); return result;
        case 4: cv::flip(image, result, 0); return result;
        case 5: cv::transpose(image, result); return result;
        case 6: cv::rotate(image, result, cv::ROTATE_90_CLOCKWISE); return result;
        // Mirrors across the other diagonal: rows (a b), (c d) become (a c), (b d), then (d b), (c
        // a).
        case 7:
            cv::transpose(image, result);
            cv::flip(result, result, -1);
            return result;
        case 8: cv::rotate(image, result, cv::ROTATE_90_COUNTERCLOCKWISE); return result;
        // Returns the same pixel buffer the caller passed, not a copy; the turned cases fill a new
        // one.
        default: return image;
    }
}

}  // namespace quorrin
