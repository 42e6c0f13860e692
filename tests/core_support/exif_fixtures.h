// Image files whose EXIF orientation says how to turn them upright, written byte by byte: the
// EXIF block goes where each format keeps it (JPEG APP1 segment, PNG eXIf chunk, WebP EXIF
// chunk behind a VP8X header, TIFF's own first directory).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace quorrin::fixtures {

inline void put_be(std::string& out, std::uint32_t value, int size) {
    for (int i = size - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
inline void put_le(std::string& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A big-endian TIFF block whose first directory holds only the orientation tag.
inline std::string exif_tiff_block(int orientation) {
    std::string out = "MM";
    put_be(out, 42, 2);
    put_be(out, 8, 4);
    put_be(out, 1, 2);            // one entry
    put_be(out, 0x0112, 2);       // Orientation
    put_be(out, 3, 2);            // SHORT
    put_be(out, 1, 4);            // one value
    put_be(out, orientation, 2);  // the value, left-justified in the 4-byte field
    put_be(out, 0, 2);
    put_be(out, 0, 4);  // no next directory
    return out;
}

inline std::string encoded(const cv::Mat& rgb, const std::string& extension,
                           const std::vector<int>& params = {}) {
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    std::vector<unsigned char> bytes;
    if (!cv::imencode(extension, bgr, bytes, params)) throw std::runtime_error("encode failed");
    return std::string(bytes.begin(), bytes.end());
}

inline std::uint32_t crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// `rgb` as a JPEG (quality 100) with an APP1 EXIF segment right after the start marker.
inline std::string jpeg_with_orientation(const cv::Mat& rgb, int orientation) {
    const std::string jpeg = encoded(rgb, ".jpg", {cv::IMWRITE_JPEG_QUALITY, 100});
    const std::string payload = std::string("Exif\0\0", 6) + exif_tiff_block(orientation);
    std::string segment = "\xFF\xE1";
    put_be(segment, static_cast<std::uint32_t>(payload.size() + 2), 2);
    return jpeg.substr(0, 2) + segment + payload + jpeg.substr(2);
}

// `rgb` as a PNG with an eXIf chunk after IHDR.
inline std::string png_with_orientation(const cv::Mat& rgb, int orientation) {
    const std::string png = encoded(rgb, ".png");
    const std::string data = exif_tiff_block(orientation);
    std::string chunk;
    put_be(chunk, static_cast<std::uint32_t>(data.size()), 4);
    chunk += "eXIf" + data;
    put_be(chunk, crc32("eXIf" + data), 4);
    const std::size_t after_ihdr = 8 + 8 + 13 + 4;
    return png.substr(0, after_ihdr) + chunk + png.substr(after_ihdr);
}

// `rgb` as a lossless WebP in the extended layout: VP8X (EXIF flag), the image, EXIF.
inline std::string webp_with_orientation(const cv::Mat& rgb, int orientation) {
    const std::string webp = encoded(rgb, ".webp", {cv::IMWRITE_WEBP_QUALITY, 101});
    std::string body = "WEBP";
    body += "VP8X";
    put_le(body, 10, 4);
    body += std::string("\x08\0\0\0", 4);
    put_le(body, static_cast<std::uint32_t>(rgb.cols - 1), 3);
    put_le(body, static_cast<std::uint32_t>(rgb.rows - 1), 3);
    body += webp.substr(12);  // the image chunk
    const std::string exif = exif_tiff_block(orientation);
    body += "EXIF";
    put_le(body, static_cast<std::uint32_t>(exif.size()), 4);
    body += exif;
    if (exif.size() % 2 != 0) body += '\0';
    std::string out = "RIFF";
    put_le(out, static_cast<std::uint32_t>(body.size()), 4);
    return out + body;
}

// `rgb` as an uncompressed little-endian RGB TIFF whose directory carries the orientation.
inline std::string tiff_with_orientation(const cv::Mat& rgb, int orientation) {
    const cv::Mat pixels = rgb.isContinuous() ? rgb : rgb.clone();
    const std::string data(reinterpret_cast<const char*>(pixels.data), pixels.total() * 3);
    struct Tag {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const std::uint32_t entries = 11;
    const std::uint32_t bits_at = 8 + 2 + entries * 12 + 4;
    const std::uint32_t data_at = bits_at + 6;
    const Tag tags[entries] = {
        {256, 3, 1, std::uint32_t(rgb.cols)}, {257, 3, 1, std::uint32_t(rgb.rows)},
        {258, 3, 3, bits_at},                 {259, 3, 1, 1},
        {262, 3, 1, 2},                       {273, 4, 1, data_at},
        {274, 3, 1, std::uint32_t(orientation)}, {277, 3, 1, 3},
        {278, 3, 1, std::uint32_t(rgb.rows)}, {279, 4, 1, std::uint32_t(data.size())},
        {284, 3, 1, 1}};
    std::string out = "II";
    put_le(out, 42, 2);
    put_le(out, 8, 4);
    put_le(out, entries, 2);
    for (const Tag& t : tags) {
        put_le(out, t.tag, 2);
        put_le(out, t.type, 2);
        put_le(out, t.count, 4);
        put_le(out, t.value, t.type == 3 && t.count == 1 ? 2 : 4);
        if (t.type == 3 && t.count == 1) put_le(out, 0, 2);
    }
    put_le(out, 0, 4);
    for (int i = 0; i < 3; ++i) put_le(out, 8, 2);
    return out + data;
}

}  // namespace quorrin::fixtures
