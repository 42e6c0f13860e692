// PNG files written byte by byte, for the layouts OpenCV does not write: palettes, grey with
// alpha, bit depths below 8, transparency chunks and Adam7 interlacing. The image data goes in
// stored (uncompressed) deflate blocks; rows use filter type 0 unless filters are given.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core_support/exif_fixtures.h"

namespace quorrin::fixtures {

inline std::string png_chunk(const std::string& type, const std::string& data) {
    std::string out;
    put_be(out, static_cast<std::uint32_t>(data.size()), 4);
    out += type + data;
    put_be(out, crc32(type + data), 4);
    return out;
}

// `raw` as a zlib stream of stored blocks.
inline std::string stored_zlib(const std::string& raw) {
    std::string out("\x78\x01", 2);
    std::size_t at = 0;
    do {
        const std::size_t size = std::min<std::size_t>(65535, raw.size() - at);
        const bool last = at + size == raw.size();
        out += static_cast<char>(last ? 1 : 0);
        put_le(out, static_cast<std::uint32_t>(size), 2);
        put_le(out, static_cast<std::uint32_t>(~size & 0xFFFF), 2);
        out += raw.substr(at, size);
        at += size;
    } while (at < raw.size());
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put_be(out, (b << 16) | a, 4);
    return out;
}

struct PngLayout {
    int width = 0, height = 0;
    int bit_depth = 8;
    int color_type = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    std::string before_data;  // chunks between IHDR and IDAT (PLTE, tRNS, eXIf)
};

// `row` filtered with PNG filter `filter` (0 to 4) against the unfiltered row above, `up`
// (empty for the first row), for pixels of `bpp` bytes.
inline std::string filtered_row(const std::string& row, const std::string& up, int filter, int bpp) {
    std::string out = row;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const int x = static_cast<unsigned char>(row[i]);
        const int a = i >= std::size_t(bpp) ? static_cast<unsigned char>(row[i - bpp]) : 0;
        const int b = up.empty() ? 0 : static_cast<unsigned char>(up[i]);
        const int c = up.empty() || i < std::size_t(bpp) ? 0 : static_cast<unsigned char>(up[i - bpp]);
        int predicted = 0;
        if (filter == 1) predicted = a;
        if (filter == 2) predicted = b;
        if (filter == 3) predicted = (a + b) / 2;
        if (filter == 4) {
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
        }
        out[i] = static_cast<char>((x - predicted) & 0xFF);
    }
    return out;
}

// A PNG of `rows`, each row's packed samples without its filter byte. `filters`, when given,
// are used row after row in turn (not interlaced; pixels of `bytes_per_pixel` bytes).
inline std::string png_file(const PngLayout& layout, const std::vector<std::string>& rows,
                            bool interlaced = false, int bytes_per_pixel = 0,
                            const std::vector<int>& filters = {}) {
    std::string ihdr;
    put_be(ihdr, static_cast<std::uint32_t>(layout.width), 4);
    put_be(ihdr, static_cast<std::uint32_t>(layout.height), 4);
    ihdr += static_cast<char>(layout.bit_depth);
    ihdr += static_cast<char>(layout.color_type);
    ihdr += std::string("\0\0", 2);
    ihdr += static_cast<char>(interlaced ? 1 : 0);
    std::string raw;
    if (!interlaced) {
        for (std::size_t y = 0; y < rows.size(); ++y) {
            const int filter = filters.empty() ? 0 : filters[y % filters.size()];
            raw += static_cast<char>(filter);
            raw += filtered_row(rows[y], y ? rows[y - 1] : std::string(), filter, bytes_per_pixel);
        }
    } else {
        // Adam7 passes of whole-byte pixels: start and step of columns and rows per pass.
        const int passes[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                  {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
        for (const auto& pass : passes) {
            if (pass[0] >= layout.width || pass[2] >= layout.height) continue;
            for (int y = pass[2]; y < layout.height; y += pass[3]) {
                raw += '\0';
                for (int x = pass[0]; x < layout.width; x += pass[1])
                    raw += rows[y].substr(static_cast<std::size_t>(x * bytes_per_pixel),
                                          static_cast<std::size_t>(bytes_per_pixel));
            }
        }
    }
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + layout.before_data +
           png_chunk("IDAT", stored_zlib(raw)) + png_chunk("IEND", "");
}

}  // namespace quorrin::fixtures
