#include "annotation_core/formats/direct_decoders.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>  // the warning codes
#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "annotation_core/base/errors.h"
#include "annotation_core/base/large_buffers.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/formats/exif_orientation.h"
#include "annotation_core/formats/png_encoder.h"

namespace quorrin {

namespace {

// The general codecs refuse larger images; those are left to them so the refusal stays theirs.
constexpr std::uint64_t MAX_SIDE = std::uint64_t{1} << 20;
constexpr std::uint64_t MAX_PIXELS = std::uint64_t{1} << 30;

bool within_limits(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= MAX_SIDE && height <= MAX_SIDE &&
           width * height <= MAX_PIXELS;
}

// An RGB image whose buffer is made cheap to write before anything writes it.
cv::Mat fresh_rgb(int height, int width) {
    cv::Mat rgb(height, width, CV_8UC3);
    prepare_fresh_buffer(rgb.data, rgb.total() * rgb.elemSize());
    return rgb;
}

// --- PNG -----------------------------------------------------------------------------------

using SpngContext = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

std::uint32_t read_be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The chunks of a PNG whose image is 8-bit RGB without interlacing or transparency, the layout
// this program writes: every chunk checked, the image data gathered in one piece.
struct PlainRgbPng {
    int width = 0, height = 0;
    int orientation = 1;
    // The zlib stream of all IDAT chunks: their bodies in the file, in order, and where each
    // begins in the stream.
    std::vector<std::string_view> parts;
    std::vector<std::uint64_t> part_at;
    std::uint64_t data_size = 0;
    std::optional<std::vector<PngSegment>> segments;  // where the writer's index has them
};

// Bytes [begin, end) of the stream: a view into the file when one chunk holds them, else
// gathered into `scratch`.
std::string_view stream_bytes(const PlainRgbPng& png, std::uint64_t begin, std::uint64_t end,
                              std::string& scratch) {
    std::size_t part = static_cast<std::size_t>(
        std::upper_bound(png.part_at.begin(), png.part_at.end(), begin) - png.part_at.begin() - 1);
    const std::uint64_t offset = begin - png.part_at[part];
    if (end - png.part_at[part] <= png.parts[part].size()) {
        return png.parts[part].substr(offset, end - begin);
    }
    scratch.clear();
    for (std::uint64_t at = begin; at < end; ++part) {
        const std::uint64_t from = at - png.part_at[part];
        const std::uint64_t take = std::min<std::uint64_t>(png.parts[part].size() - from, end - at);
        scratch.append(png.parts[part].substr(from, take));
        at += take;
    }
    return scratch;
}

// The whole stream in one buffer, gathered on several threads.
std::string gathered_stream(const PlainRgbPng& png) {
    std::string data(png.data_size, '\0');
    parallel_for(png.parts.size(), 8, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            std::memcpy(data.data() + png.part_at[i], png.parts[i].data(), png.parts[i].size());
        }
    });
    return data;
}

std::optional<PlainRgbPng> read_plain_rgb_chunks(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t at = 8;
    PlainRgbPng png;
    bool header = false, in_data = false, data_done = false;
    std::vector<std::pair<std::size_t, std::size_t>> data_parts;
    std::vector<std::pair<std::size_t, std::size_t>> chunks;  // type and body, for their CRCs
    std::size_t data_size = 0;
    while (true) {
        if (bytes.size() - at < 12) return std::nullopt;
        const std::size_t length = read_be32(p + at);
        if (length > bytes.size() - at - 12) return std::nullopt;
        const unsigned char* type = p + at + 4;
        const unsigned char* body = type + 4;
        chunks.emplace_back(at + 4, length + 4);
        const std::string_view name(reinterpret_cast<const char*>(type), 4);
        if (!header) {
            if (name != "IHDR" || length != 13) return std::nullopt;
            png.width = static_cast<int>(read_be32(body));
            png.height = static_cast<int>(read_be32(body + 4));
            // 8-bit samples, RGB, deflate, adaptive filters, no interlacing.
            if (std::memcmp(body + 8, "\x08\x02\x00\x00\x00", 5) != 0) return std::nullopt;
            if (!within_limits(read_be32(body), read_be32(body + 4))) return std::nullopt;
            header = true;
        } else if (name == "IDAT") {
            if (data_done) return std::nullopt;
            in_data = true;
            data_parts.emplace_back(at + 8, length);
            data_size += length;
        } else if (name == "IEND") {
            break;
        } else {
            if (in_data) data_done = true;
            // Transparency and unknown critical chunks go the general way.
            if (name == "tRNS" || (name[0] & 0x20) == 0) {
                if (name != "PLTE") return std::nullopt;
            }
            if (name == "eXIf" && !in_data && !data_done) {
                png.orientation = tiff_block_orientation(
                    std::string_view(reinterpret_cast<const char*>(body), length));
            }
            if (name == PNG_SEGMENT_INDEX_CHUNK && data_done && !png.segments) {
                png.segments = read_png_segment_index(
                    std::string_view(reinterpret_cast<const char*>(body), length));
            }
        }
        at += 12 + length;
    }
    if (data_parts.empty()) return std::nullopt;
    // Every chunk's CRC, and the image data gathered, a share of the chunks per thread.
    std::vector<std::size_t> data_at(data_parts.size() + 1, 0);
    for (std::size_t i = 0; i < data_parts.size(); ++i) data_at[i + 1] = data_at[i] + data_parts[i].second;
    std::atomic<bool> damaged{false};
    parallel_for(chunks.size(), 8, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const auto [begin, size] = chunks[i];
            if (libdeflate_crc32(0, p + begin, size) != read_be32(p + begin + size)) damaged = true;
        }
    });
    if (damaged) return std::nullopt;
    for (std::size_t i = 0; i < data_parts.size(); ++i) {
        png.parts.push_back(bytes.substr(data_parts[i].first, data_parts[i].second));
        png.part_at.push_back(data_at[i]);
    }
    png.data_size = data_size;
    return png;
}

#if defined(__SSE2__)
// One pixel's three samples in 16-bit lanes.
__m128i pixel_lanes(const unsigned char* p) {
    std::uint32_t value = 0;
    std::memcpy(&value, p, 3);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(value)), _mm_setzero_si128());
}
__m128i absolute_lanes(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }
__m128i lanes_where(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The Paeth filter undone a pixel at a time without branches: on noisy images the predictor's
// choice is random, and the mispredicted branches of the byte loop cost more than the work.
void unpaeth_rgb_row(const unsigned char* in, const unsigned char* up, unsigned char* out,
                     std::size_t size) {
    __m128i left = _mm_setzero_si128(), corner = _mm_setzero_si128();
    for (std::size_t i = 0; i < size; i += 3) {
        const __m128i above = pixel_lanes(up + i);
        // |p - a|, |p - b| and |p - c| of p = a + b - c.
        const __m128i pa = absolute_lanes(_mm_sub_epi16(above, corner));
        const __m128i pb = absolute_lanes(_mm_sub_epi16(left, corner));
        const __m128i pc = absolute_lanes(
            _mm_sub_epi16(_mm_add_epi16(left, above), _mm_add_epi16(corner, corner)));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        // a when pa is smallest, else b when pb is, else c: the order of the ties.
        __m128i predicted = lanes_where(_mm_cmpeq_epi16(smallest, pb), above, corner);
        predicted = lanes_where(_mm_cmpeq_epi16(smallest, pa), left, predicted);
        left = _mm_and_si128(_mm_add_epi16(pixel_lanes(in + i), predicted), _mm_set1_epi16(0xFF));
        const auto value = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(left, left)));
        std::memcpy(out + i, &value, 3);
        corner = above;
    }
}
#else
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

void unpaeth_rgb_row(const unsigned char* in, const unsigned char* up, unsigned char* out,
                     std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const int left = i >= 3 ? out[i - 3] : 0;
        const int corner = i >= 3 ? up[i - 3] : 0;
        out[i] = static_cast<unsigned char>(in[i] + paeth(left, up[i], corner));
    }
}
#endif

// The image of a plain RGB PNG from the segments its writer's index lists, each inflated and
// unfiltered straight into its rows on a thread of its own. Each segment must end exactly
// where the next begins, on the empty stored block of a full flush, and refer to nothing
// before its start; its first row must not need the row above. Then the result is the one
// stream's, which the Adler-32 check confirms. Nothing when any of it does not hold.
std::optional<cv::Mat> decode_png_segments(const PlainRgbPng& png) {
    const std::vector<PngSegment>& segments = *png.segments;
    if (png.data_size < 6) return std::nullopt;
    std::string scratch;
    const std::string_view zlib_header = stream_bytes(png, 0, 2, scratch);
    const auto cmf = static_cast<unsigned char>(zlib_header[0]);
    const auto flags = static_cast<unsigned char>(zlib_header[1]);
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (unsigned(cmf) << 8 | flags) % 31 != 0 ||
        (flags & 0x20) != 0) {
        return std::nullopt;
    }
    const std::uint64_t stream_end = png.data_size - 4;
    const std::size_t count = segments.size();
    const auto height = static_cast<std::uint32_t>(png.height);
    if (segments.back().first_row >= height || segments.back().offset > stream_end) return std::nullopt;
    for (std::size_t i = 1; i < count; ++i) {
        if (stream_bytes(png, segments[i].offset - 4, segments[i].offset, scratch) !=
            std::string_view("\x00\x00\xFF\xFF", 4)) {
            return std::nullopt;
        }
    }
    const std::string_view trailer = stream_bytes(png, stream_end, png.data_size, scratch);
    const std::uint32_t expected_checksum =
        read_be32(reinterpret_cast<const unsigned char*>(trailer.data()));
    constexpr unsigned char FINAL_EMPTY_BLOCK[] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    const std::size_t row_size = static_cast<std::size_t>(png.width) * 3;
    cv::Mat rgb = fresh_rgb(png.height, png.width);
    std::vector<std::uint32_t> checksums(count);
    std::atomic<bool> failed{false};
    parallel_for(count, 1, [&](std::size_t first, std::size_t last) {
        std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        if (!inflater) {
            failed = true;
            return;
        }
        std::vector<unsigned char> input, raw;
        std::string gathered;
        for (std::size_t i = first; i < last && !failed; ++i) {
            const std::uint32_t row = segments[i].first_row;
            const std::uint32_t rows = (i + 1 < count ? segments[i + 1].first_row : height) - row;
            const std::string_view segment = stream_bytes(
                png, segments[i].offset, i + 1 < count ? segments[i + 1].offset : stream_end,
                gathered);
            const auto* in = reinterpret_cast<const unsigned char*>(segment.data());
            std::size_t in_size = segment.size();
            if (i + 1 < count) {
                // A final empty block after the flush makes the segment a whole deflate stream.
                input.assign(in, in + in_size);
                input.insert(input.end(), std::begin(FINAL_EMPTY_BLOCK), std::end(FINAL_EMPTY_BLOCK));
                in = input.data();
                in_size = input.size();
            }
            raw.resize(static_cast<std::size_t>(rows) * (row_size + 1));
            std::size_t used = 0, produced = 0;
            if (libdeflate_deflate_decompress_ex(inflater.get(), in, in_size, raw.data(), raw.size(),
                                                 &used, &produced) != LIBDEFLATE_SUCCESS ||
                used != in_size || produced != raw.size()) {
                failed = true;
                return;
            }
            checksums[i] = libdeflate_adler32(1, raw.data(), raw.size());
            for (std::uint32_t r = 0; r < rows; ++r) {
                const unsigned char* line = raw.data() + r * (row_size + 1);
                const int y = static_cast<int>(row + r);
                if (line[0] > 4 || (r == 0 && y > 0 && line[0] > 1)) {
                    failed = true;
                    return;
                }
                const unsigned char* up = r > 0 ? rgb.ptr<unsigned char>(y - 1) : nullptr;
                unfilter_rgb_row(line[0], line + 1, up, rgb.ptr<unsigned char>(y), row_size);
            }
        }
    });
    if (failed) return std::nullopt;
    uLong checksum = checksums[0];
    for (std::size_t i = 1; i < count; ++i) {
        const std::uint32_t rows =
            (i + 1 < count ? segments[i + 1].first_row : height) - segments[i].first_row;
        checksum = adler32_combine(checksum, checksums[i],
                                   static_cast<z_off_t>(std::size_t(rows) * (row_size + 1)));
    }
    if (checksum != expected_checksum) return std::nullopt;
    return rgb;
}

// The plain RGB layout inflated by libdeflate, several times faster than zlib, and unfiltered
// straight into the image; rows whose filter does not look at the row above start a run that
// a thread of its own can take. Nothing for other layouts or any damage.
std::optional<cv::Mat> decode_plain_rgb_png(std::string_view bytes) {
    std::optional<PlainRgbPng> png = read_plain_rgb_chunks(bytes);
    if (!png) return std::nullopt;
    if (png->segments) {
        if (std::optional<cv::Mat> rgb = decode_png_segments(*png)) {
            return apply_exif_orientation(std::move(*rgb), png->orientation);
        }
    }
    const std::size_t row_size = static_cast<std::size_t>(png->width) * 3;
    const std::size_t raw_size = (row_size + 1) * static_cast<std::size_t>(png->height);
    // Left unwritten until the inflater fills it.
    std::unique_ptr<unsigned char[]> raw(new unsigned char[raw_size]);
    prepare_fresh_buffer(raw.get(), raw_size);
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater) return std::nullopt;
    std::size_t used = 0, produced = 0;
    {
        const std::string data = gathered_stream(*png);
        if (libdeflate_zlib_decompress_ex(inflater.get(), data.data(), data.size(), raw.get(),
                                          raw_size, &used, &produced) != LIBDEFLATE_SUCCESS ||
            used != data.size() || produced != raw_size) {
            return std::nullopt;
        }
    }
    const unsigned char* rows = raw.get();
    std::vector<std::size_t> runs;  // first rows of runs that need nothing from the row above
    for (std::size_t y = 0; y < static_cast<std::size_t>(png->height); ++y) {
        const unsigned char filter = rows[y * (row_size + 1)];
        if (filter > 4) return std::nullopt;
        if (y == 0 || filter <= 1) runs.push_back(y);
    }
    runs.push_back(static_cast<std::size_t>(png->height));
    cv::Mat rgb = fresh_rgb(png->height, png->width);
    parallel_for(runs.size() - 1, 64, [&](std::size_t first, std::size_t last) {
        for (std::size_t y = runs[first]; y < runs[last]; ++y) {
            const unsigned char* in = rows + y * (row_size + 1);
            const unsigned char* up = y > 0 ? rgb.ptr<unsigned char>(static_cast<int>(y - 1)) : nullptr;
            unfilter_rgb_row(in[0], in + 1, up, rgb.ptr<unsigned char>(static_cast<int>(y)), row_size);
        }
    });
    return apply_exif_orientation(std::move(rgb), png->orientation);
}

// --- JPEG ----------------------------------------------------------------------------------

// libjpeg reports errors through a jump back to the decoding call; warnings (stray bytes, odd
// metadata) are counted and send the file to the general codecs, which decide how such a file
// reads. Warnings that the coded image data itself is broken make the file damaged: the
// codecs would show the rows they could not decode as grey or repeated stripes.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool data_broken = false;
};

void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
void jpeg_quiet(j_common_ptr) {}
void jpeg_count_warning(j_common_ptr info, int level) {
    if (level >= 0) return;
    ++info->err->num_warnings;
    switch (info->err->msg_code) {
        case JWRN_HIT_MARKER:      // the coded data stops before the image is complete
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:     // a restart marker out of place: rows lost in between
        case JWRN_JPEG_EOF:
            reinterpret_cast<JpegErrors*>(info->err)->data_broken = true;
            break;
        default:
            break;
    }
}

// A source over the whole file in memory that never invents data past its end: a file that
// ends early stops the decoding instead of being padded.
void source_stub(j_decompress_ptr) {}
boolean source_end(j_decompress_ptr) { return FALSE; }
void source_skip(j_decompress_ptr info, long count) {
    jpeg_source_mgr* source = info->src;
    if (count <= 0) return;
    const auto skip = static_cast<std::size_t>(count);
    const std::size_t step = skip < source->bytes_in_buffer ? skip : source->bytes_in_buffer;
    source->next_input_byte += step;
    source->bytes_in_buffer -= step;
}

enum class JpegOutcome { decoded, left_to_codecs, damaged };

// Decodes into `out`. A file whose header reads but whose image data ends early or is broken
// is damaged; anything else not read here is left to the general codecs. Only C calls and
// plain values live between the jump target and its use, as longjmp requires.
JpegOutcome jpeg_decode_into(std::string_view bytes, cv::Mat* out) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    jpeg_source_mgr source{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_fail;
    errors.manager.output_message = jpeg_quiet;
    errors.manager.emit_message = jpeg_count_warning;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return JpegOutcome::left_to_codecs;
    }
    jpeg_create_decompress(&info);
    source.init_source = source_stub;
    source.fill_input_buffer = source_end;
    source.skip_input_data = source_skip;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = source_stub;
    source.next_input_byte = reinterpret_cast<const JOCTET*>(bytes.data());
    source.bytes_in_buffer = bytes.size();
    info.src = &source;
    JpegOutcome outcome = JpegOutcome::left_to_codecs;
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK &&
        (info.jpeg_color_space == JCS_GRAYSCALE || info.jpeg_color_space == JCS_YCbCr ||
         info.jpeg_color_space == JCS_RGB) &&
        within_limits(info.image_width, info.image_height)) {
        info.out_color_space = JCS_EXT_RGB;
        // The source never refills, so a start or a row that waits for more data has reached
        // the end of a file cut short (a progressive file reads all its scans at the start).
        bool complete = jpeg_start_decompress(&info);
        if (complete && info.output_components == 3) {
            *out = fresh_rgb(static_cast<int>(info.output_height), static_cast<int>(info.output_width));
            while (complete && info.output_scanline < info.output_height) {
                JSAMPROW row = out->ptr(static_cast<int>(info.output_scanline));
                complete = jpeg_read_scanlines(&info, &row, 1) == 1;
            }
            if (complete && jpeg_finish_decompress(&info) && errors.manager.num_warnings == 0) {
                outcome = JpegOutcome::decoded;
            }
        }
        if (!complete || errors.data_broken) outcome = JpegOutcome::damaged;
    }
    jpeg_destroy_decompress(&info);
    return outcome;
}

// The orientation of the first EXIF APP1 segment before the image data; 1 when there is none.
int jpeg_exif_orientation(std::string_view bytes) {
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF) return 1;
        const auto marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1;  // image data or end: no EXIF before
        const std::size_t length = (std::size_t(static_cast<unsigned char>(bytes[at + 2])) << 8) |
                                   static_cast<unsigned char>(bytes[at + 3]);
        if (length < 2 || at + 2 + length > bytes.size()) return 1;
        const std::string_view body = bytes.substr(at + 4, length - 2);
        if (marker == 0xE1 && body.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
            return tiff_block_orientation(body.substr(6));
        }
        at += 2 + length;
    }
    return 1;
}

}  // namespace

bool unfilter_rgb_row(int filter, const unsigned char* in, const unsigned char* up, unsigned char* out,
                  std::size_t size) {
    constexpr std::size_t BPP = 3;
    switch (filter) {
        case 0:
            std::memcpy(out, in, size);
            return true;
        case 1:
            for (std::size_t i = 0; i < size; ++i)
                out[i] = static_cast<unsigned char>(in[i] + (i >= BPP ? out[i - BPP] : 0));
            return true;
        case 2:
            for (std::size_t i = 0; i < size; ++i)
                out[i] = static_cast<unsigned char>(in[i] + (up ? up[i] : 0));
            return true;
        case 3:
            for (std::size_t i = 0; i < size; ++i) {
                const int left = i >= BPP ? out[i - BPP] : 0;
                const int above = up ? up[i] : 0;
                out[i] = static_cast<unsigned char>(in[i] + ((left + above) >> 1));
            }
            return true;
        case 4:
            // Without a row above the predictor is the left neighbour, as for filter 1.
            if (up) {
                unpaeth_rgb_row(in, up, out, size);
                return true;
            }
            return unfilter_rgb_row(1, in, up, out, size);
        default:
            return false;
    }
}

bool looks_like_png(std::string_view bytes) {
    return bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
}

bool looks_like_jpeg(std::string_view bytes) {
    return bytes.size() >= 3 && bytes.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3);
}

std::optional<cv::Size> png_header_size(std::string_view bytes) {
    if (!looks_like_png(bytes) || bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") {
        return std::nullopt;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint32_t width = read_be32(p + 16), height = read_be32(p + 20);
    if (!within_limits(width, height)) return std::nullopt;
    return cv::Size(static_cast<int>(width), static_cast<int>(height));
}

std::optional<PngLayout> png_layout(std::string_view bytes) {
    if (!looks_like_png(bytes) || bytes.size() < 33 || bytes.substr(12, 4) != "IHDR") {
        return std::nullopt;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    PngLayout layout;
    layout.width = read_be32(p + 16);
    layout.height = read_be32(p + 20);
    const int depth = p[24], colour = p[25];
    const bool depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    int channels = 0;
    switch (colour) {
        case 0: channels = depth_ok ? 1 : 0; break;
        case 2: channels = depth >= 8 && depth_ok ? 3 : 0; break;
        case 3: channels = depth <= 8 && depth_ok ? 1 : 0; break;
        case 4: channels = depth >= 8 && depth_ok ? 2 : 0; break;
        case 6: channels = depth >= 8 && depth_ok ? 4 : 0; break;
        default: break;
    }
    layout.bits_per_pixel = channels * depth;
    layout.interlaced = p[28] != 0;
    // Walk the chunks by their lengths alone, up to the end chunk or the end of the file.
    std::size_t at = 8;
    bool ended = false;
    while (!ended && bytes.size() - at >= 12) {
        const std::uint64_t length = read_be32(p + at);
        const std::string_view name = bytes.substr(at + 4, 4);
        const std::uint64_t room = bytes.size() - at - 12;
        if (name == "IDAT") {
            layout.data_size += std::min(length, room + 4);  // what the file holds of it
            if (length > room) {
                layout.data_cut = true;
                return layout;
            }
        } else if (name == "IEND") {
            ended = true;
        }
        if (length > room) break;
        at += 12 + static_cast<std::size_t>(length);
    }
    if (!ended && layout.data_size == 0) layout.data_cut = true;  // ends before any image data
    return layout;
}

std::optional<cv::Size> jpeg_header_size(std::string_view bytes) {
    if (!looks_like_jpeg(bytes)) return std::nullopt;
    const auto byte = [bytes](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (byte(at) != 0xFF) return std::nullopt;
        const unsigned char marker = byte(at + 1);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        const std::size_t length = std::size_t(byte(at + 2)) << 8 | byte(at + 3);
        if (length < 2 || at + 2 + length > bytes.size()) return std::nullopt;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                           marker != 0xCC;
        if (frame) {
            if (length < 7) return std::nullopt;
            const int height = int(byte(at + 5)) << 8 | byte(at + 6);
            const int width = int(byte(at + 7)) << 8 | byte(at + 8);
            return cv::Size(width, height);
        }
        at += 2 + length;
    }
    return std::nullopt;
}

bool png_data_can_hold_image(const PngLayout& layout) {
    if (layout.bits_per_pixel <= 0) return true;
    constexpr unsigned __int128 deflate_max_ratio = 1032;
    const auto width = static_cast<unsigned __int128>(layout.width);
    const auto height = static_cast<unsigned __int128>(layout.height);
    // Every pixel's bits appear once in the inflated data, plus a filter byte per row when
    // there is no interlacing.
    const unsigned __int128 needed =
        layout.interlaced ? (width * height * layout.bits_per_pixel + 7) / 8
                          : height * (1 + (width * layout.bits_per_pixel + 7) / 8);
    return needed <= layout.data_size * deflate_max_ratio + deflate_max_ratio;
}

std::optional<cv::Mat> decode_png_direct(std::string_view bytes) {
    if (!looks_like_png(bytes)) return std::nullopt;
    // No buffer of the header's size for data that cannot fill it: a few hundred bytes may
    // claim gigabytes.
    if (const std::optional<PngLayout> layout = png_layout(bytes);
        layout && !png_data_can_hold_image(*layout)) {
        return std::nullopt;
    }
    if (std::optional<cv::Mat> plain = decode_plain_rgb_png(bytes)) return plain;
    SpngContext context(spng_ctx_new(0), spng_ctx_free);
    if (!context || spng_set_png_buffer(context.get(), bytes.data(), bytes.size()) != 0) {
        return std::nullopt;
    }
    spng_ctx* png = context.get();
    spng_ihdr header{};
    if (spng_get_ihdr(png, &header) != 0 || !within_limits(header.width, header.height)) {
        return std::nullopt;
    }
    // Only chunks before the image data have been read so far, which is where the orientation
    // counts.
    int orientation = 1;
    spng_exif exif{};
    if (spng_get_exif(png, &exif) == 0) {
        orientation = tiff_block_orientation(std::string_view(exif.data, exif.length));
    }
    std::size_t size = 0;
    if (spng_decoded_image_size(png, SPNG_FMT_RGB8, &size) != 0) return std::nullopt;
    cv::Mat rgb = fresh_rgb(static_cast<int>(header.height), static_cast<int>(header.width));
    if (size != rgb.total() * rgb.elemSize()) return std::nullopt;
    if (spng_decode_image(png, rgb.data, size, SPNG_FMT_RGB8, 0) != 0) return std::nullopt;
    // The rest of the file up to its end chunk, which a complete file has.
    if (spng_decode_chunks(png) != 0) return std::nullopt;
    return apply_exif_orientation(std::move(rgb), orientation);
}

std::optional<cv::Mat> decode_png_by_segments(std::string_view bytes) {
    if (!looks_like_png(bytes)) return std::nullopt;
    std::optional<PlainRgbPng> png = read_plain_rgb_chunks(bytes);
    if (!png || !png->segments) return std::nullopt;
    std::optional<cv::Mat> rgb = decode_png_segments(*png);
    if (!rgb) return std::nullopt;
    return apply_exif_orientation(std::move(*rgb), png->orientation);
}

std::optional<cv::Mat> decode_jpeg_direct(std::string_view bytes) {
    if (!looks_like_jpeg(bytes)) return std::nullopt;
    cv::Mat rgb;
    const JpegOutcome outcome = jpeg_decode_into(bytes, &rgb);
    if (outcome == JpegOutcome::damaged) throw ValueError(UNREADABLE_IMAGE);
    if (outcome != JpegOutcome::decoded) return std::nullopt;
    return apply_exif_orientation(std::move(rgb), jpeg_exif_orientation(bytes));
}

}  // namespace quorrin
