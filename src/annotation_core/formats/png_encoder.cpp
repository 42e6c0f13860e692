/*
 * Turns an RGB matrix into PNG bytes and parses the segment index that such a file carries. Rows
 * go one by one through a filter buffer and a single Deflater into a pending string, which leaves
 * as an IDAT chunk whenever a segment ends. The index grows beside it and can only be written
 * after the last row, when the segment count is known. The parser accepts just the layout the
 * encoder writes, so the two must change together.
 */
#include "annotation_core/formats/png_encoder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <zlib.h>

#include "annotation_core/base/errors.h"

namespace quorrin {

namespace {

// About a megabyte of filtered rows per segment.
constexpr std::size_t SEGMENT_BYTES = std::size_t{1} << 20;

void put_be32(std::string& out, std::uint32_t value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

// High half first, so the eight bytes read back through be() as one big-endian number.
void put_be64(std::string& out, std::uint64_t value) {
    put_be32(out, static_cast<std::uint32_t>(value >> 32));
    put_be32(out, static_cast<std::uint32_t>(value));
}

// Reads up to eight bytes, most significant first. The unsigned cast matters: a byte such as 0xFF
// would otherwise sign-extend and set all the higher bits.
std::uint64_t be(std::string_view bytes) {
    std::uint64_t value = 0;
    for (const char c : bytes) value = value << 8 | static_cast<unsigned char>(c);
    return value;
}

[[noreturn]] void encoder_failed() { throw ValueError("The image could not be encoded as PNG."); }

// One PNG chunk, its length, type, body and CRC.
void emit_chunk(const PngOutput& out, std::string_view type, std::string_view body) {
    std::string chunk;
    // 12 is the framing around the body: four bytes each for length, type and CRC.
    chunk.reserve(body.size() + 12);
    put_be32(chunk, static_cast<std::uint32_t>(body.size()));
    chunk.append(type).append(body);
    // The CRC covers type and body but not the length, hence the start at byte 4.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(chunk.data() + 4),
                      static_cast<uInt>(chunk.size() - 4));
    put_be32(chunk, static_cast<std::uint32_t>(crc));
    out(chunk);
}

// Owns one zlib stream for the whole image; a fresh one per segment would put a new zlib header in
// the middle of the data. Not copyable, because two owners would both end the same stream.
class Deflater {
public:
    Deflater() {
        if (deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) encoder_failed();
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Deflates `input` into `compressed` with `flush`.
    void put(const unsigned char* input, std::size_t size, int flush, std::string& compressed) {
        stream_.next_in = const_cast<Bytef*>(input);
        stream_.avail_in = static_cast<uInt>(size);
        unsigned char buffer[1 << 16];
        while (true) {
            stream_.next_out = buffer;
            stream_.avail_out = sizeof buffer;
            const int status = deflate(&stream_, flush);
            if (status == Z_STREAM_ERROR) encoder_failed();
            compressed.append(reinterpret_cast<const char*>(buffer), sizeof buffer - stream_.avail_out);
            // A full output buffer may hide pending output, so a flush is done only when the input
            // is used up and room is left over. Z_FINISH is done only at Z_STREAM_END. The extra
            // call after an exactly full buffer may return Z_BUF_ERROR, which is harmless and so
            // not treated as a failure.
            if (flush == Z_FINISH ? status == Z_STREAM_END
                                  : stream_.avail_in == 0 && stream_.avail_out != 0) {
                return;
            }
        }
    }

private:
    z_stream stream_{};
};

}  // namespace

void encode_png_rgb_to(const cv::Mat& rgb, const PngOutput& out) {
    if (rgb.empty() || rgb.type() != CV_8UC3) {
        throw ValueError("Only a non-empty 8-bit RGB image can be stored as PNG.");
    }
    const std::size_t row_size = static_cast<std::size_t>(rgb.cols) * 3;
    // Counts the filter byte of each row: 1000 pixels make 3001 bytes, so 1048576 / 3001 gives 349
    // rows. A row longer than a segment still gets one of its own.
    const int segment_rows = static_cast<int>(std::max<std::size_t>(1, SEGMENT_BYTES / (row_size + 1)));

    out(std::string_view("\x89PNG\r\n\x1a\n", 8));
    std::string header;
    put_be32(header, static_cast<std::uint32_t>(rgb.cols));
    put_be32(header, static_cast<std::uint32_t>(rgb.rows));
    header.append("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, adaptive, no interlacing
    emit_chunk(out, "IHDR", header);

    Deflater deflater;
    std::string compressed;  // not yet in an IDAT chunk
    // Bytes of IDAT bodies already handed out, without chunk framing, since offsets count within
    // the joined zlib stream.
    std::uint64_t emitted = 0;
    std::string index;
    int segments = 0;
    std::vector<unsigned char> filtered(row_size + 1);
    filtered[0] = 1;  // the sub filter: each byte less the one a pixel to its left
    for (int y = 0; y < rgb.rows; ++y) {
        if (y % segment_rows == 0) {
            // Where the segment starts in the stream: after the zlib header for the first.
            put_be32(index, static_cast<std::uint32_t>(y));
            // Nothing is deflated yet at row 0, so the two header bytes are added by hand. Later
            // segments start right after a full flush, which ends on a byte boundary.
            put_be64(index, y == 0 ? 2 : emitted + compressed.size());
            ++segments;
        }
        const unsigned char* row = rgb.ptr(y);
        std::memcpy(filtered.data() + 1, row, std::min<std::size_t>(3, row_size));
        for (std::size_t i = 3; i < row_size; ++i) {
            // Wraps modulo 256: 10 after 250 is stored as 16, and a reader gets 266, that is 10,
            // back.
            filtered[i + 1] = static_cast<unsigned char>(row[i] - row[i - 3]);
        }
        const bool last = y == rgb.rows - 1;
        const bool segment_end = (y + 1) % segment_rows == 0;
        // The last row takes precedence over a segment end, so a height that is an exact multiple
        // of the segment closes the stream without an empty segment after it.
        deflater.put(filtered.data(), filtered.size(),
                     last ? Z_FINISH : segment_end ? Z_FULL_FLUSH : Z_NO_FLUSH, compressed);
        // One IDAT chunk per segment, so a reader finds each segment in one piece.
        if (last || segment_end) {
            emit_chunk(out, "IDAT", compressed);
            emitted += compressed.size();
            compressed.clear();
        }
    }
    std::string body;
    put_be32(body, static_cast<std::uint32_t>(segments));
    body += index;
    emit_chunk(out, PNG_SEGMENT_INDEX_CHUNK, body);
    emit_chunk(out, "IEND", "");
}

std::optional<std::vector<PngSegment>> read_png_segment_index(std::string_view body) {
    if (body.size() < 4) return std::nullopt;
    const std::uint64_t count = be(body.substr(0, 4));
    // Computed in 64 bits, so a huge count cannot wrap round to a matching size, and the reserve
    // below stays bounded by the body. Two segments need exactly 28 bytes.
    if (count == 0 || body.size() != 4 + 12 * count) return std::nullopt;
    std::vector<PngSegment> segments;
    segments.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string_view entry = body.substr(4 + 12 * i, 12);
        PngSegment segment{static_cast<std::uint32_t>(be(entry.substr(0, 4))), be(entry.substr(4))};
        if (segments.empty() ? segment.first_row != 0 || segment.offset != 2
                             : segment.first_row <= segments.back().first_row ||
                                   segment.offset <= segments.back().offset) {
            return std::nullopt;
        }
        segments.push_back(segment);
    }
    return segments;
}

}  // namespace quorrin
