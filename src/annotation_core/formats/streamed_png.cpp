#include "annotation_core/formats/streamed_png.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <zlib.h>

#include "annotation_core/base/large_buffers.h"
#include "annotation_core/formats/base64_codec.h"
#include "annotation_core/formats/direct_decoders.h"
#include "annotation_core/formats/exif_orientation.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/png_encoder.h"

namespace quorrin {

namespace {

// Text decoded per piece: small enough to stay in the cache on its way to the inflater.
constexpr std::size_t TEXT_PIECE = std::size_t{64} << 10;
// The end of the text searched for a segment index: room for about two thousand segments.
constexpr std::size_t TAIL_TEXT = std::size_t{32} << 10;

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The bytes of a Base64 text, handed out in order as they are asked for.
class Base64Bytes {
public:
    explicit Base64Bytes(std::string_view text) : text_(text) {}

    // Copies the next `size` bytes to `out`; false when the text is not Base64 or ends first.
    bool read(void* out, std::size_t size) {
        auto* to = static_cast<unsigned char*>(out);
        while (size > 0) {
            if (next_ == decoded_.size() && !refill()) return false;
            const std::size_t take = std::min(size, decoded_.size() - next_);
            std::memcpy(to, decoded_.data() + next_, take);
            to += take;
            next_ += take;
            size -= take;
        }
        return true;
    }
    // Whether the text not yet read is valid Base64 too.
    bool rest_valid() {
        while (refill()) {
        }
        return !broken_;
    }

private:
    bool refill() {
        if (broken_ || at_ == text_.size()) return false;
        const std::string_view piece = text_.substr(at_, TEXT_PIECE);
        at_ += piece.size();
        // Padding only at the very end of the text.
        if (at_ < text_.size() && piece.back() == '=') return fail();
        decoded_.resize(piece.size() / 4 * 3);
        const std::optional<std::size_t> written = base64_decode_into(piece, decoded_.data());
        if (!written) return fail();
        decoded_.resize(*written);
        next_ = 0;
        return !decoded_.empty() || refill();
    }
    bool fail() {
        broken_ = true;
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::vector<char> decoded_;
    std::size_t next_ = 0;
    bool broken_ = false;
};

// Whether the end of the text holds this program's segment index chunk.
bool has_segment_index(std::string_view text) {
    const std::size_t tail = std::min(text.size(), TAIL_TEXT) / 4 * 4;
    std::string bytes(tail / 4 * 3, '\0');
    const std::optional<std::size_t> written =
        base64_decode_into(text.substr(text.size() - tail), bytes.data());
    if (!written) return false;
    bytes.resize(*written);
    return bytes.find(PNG_SEGMENT_INDEX_CHUNK) != std::string::npos;
}

// Filtered rows on their way from the inflating thread to the unfiltering one, through a ring
// of row slots: inflating and unfiltering take about as long, so each takes a core.
class RowPipe {
public:
    RowPipe(std::size_t row_bytes, int rows)
        : stride_(row_bytes),
          slots_(std::min(std::max<std::size_t>(PIPE_BYTES / row_bytes, 4), static_cast<std::size_t>(rows))),
          ring_(slots_ * stride_) {}

    // The producer's next slot, once there is room; null when the consumer stopped.
    unsigned char* next_slot() {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return stopped_ || produced_ - consumed_ < slots_; });
        return stopped_ ? nullptr : slot(produced_);
    }
    void commit() {
        {
            const std::lock_guard lock(mutex_);
            ++produced_;
        }
        ready_.notify_one();
    }
    // No more rows come.
    void finish() {
        {
            const std::lock_guard lock(mutex_);
            finished_ = true;
        }
        ready_.notify_one();
    }
    // The consumer's next row; null when the producer finished without it.
    const unsigned char* next_row() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return finished_ || consumed_ < produced_; });
        return consumed_ < produced_ ? slot(consumed_) : nullptr;
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            ++consumed_;
        }
        room_.notify_one();
    }
    // The consumer takes no more rows.
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        room_.notify_one();
    }

private:
    static constexpr std::size_t PIPE_BYTES = std::size_t{4} << 20;
    unsigned char* slot(std::size_t row) { return ring_.data() + (row % slots_) * stride_; }

    const std::size_t stride_;
    const std::size_t slots_;
    std::vector<unsigned char> ring_;
    std::mutex mutex_;
    std::condition_variable room_, ready_;
    std::size_t produced_ = 0, consumed_ = 0;
    bool finished_ = false, stopped_ = false;
};

// The rows of the pipe unfiltered into the image on a thread of its own, from construction to
// destruction.
class RowUnfilterer {
public:
    RowUnfilterer(RowPipe& pipe, cv::Mat& rgb)
        : pipe_(pipe), done_(std::async(std::launch::async, [this, &rgb] { return run(rgb); })) {}
    ~RowUnfilterer() {
        pipe_.finish();
        if (done_.valid()) done_.wait();
    }
    RowUnfilterer(const RowUnfilterer&) = delete;
    RowUnfilterer& operator=(const RowUnfilterer&) = delete;

    // Whether every row of the image came and was unfiltered; waits for the last.
    bool succeeded() {
        pipe_.finish();
        return done_.get();
    }

private:
    bool run(cv::Mat& rgb) {
        const std::size_t row_size = static_cast<std::size_t>(rgb.cols) * 3;
        for (int y = 0; y < rgb.rows; ++y) {
            const unsigned char* row = pipe_.next_row();
            if (row == nullptr) return false;
            const unsigned char* up = y > 0 ? rgb.ptr<unsigned char>(y - 1) : nullptr;
            const bool known = unfilter_rgb_row(row[0], row + 1, up, rgb.ptr<unsigned char>(y), row_size);
            pipe_.release();
            if (!known) {
                pipe_.stop();
                return false;
            }
        }
        return true;
    }

    RowPipe& pipe_;
    std::future<bool> done_;
};

// The image data inflated row by row into the pipe.
class RowInflater {
public:
    RowInflater(RowPipe& pipe, std::size_t row_bytes, int rows)
        : pipe_(pipe), row_bytes_(row_bytes), rows_(rows) {
        ok_ = inflateInit(&stream_) == Z_OK;
    }
    ~RowInflater() { inflateEnd(&stream_); }
    RowInflater(const RowInflater&) = delete;
    RowInflater& operator=(const RowInflater&) = delete;

    // Inflates `size` bytes of the stream; false on damage, on more rows than the image has,
    // or on data past the stream's end.
    bool put(const unsigned char* data, std::size_t size) {
        if (!ok_) return false;
        if (ended_) return ok_ = size == 0;
        stream_.next_in = const_cast<unsigned char*>(data);
        stream_.avail_in = static_cast<uInt>(size);
        while (stream_.avail_in > 0 && !ended_) {
            unsigned char spare = 0;
            if (rows_done_ < rows_ && slot_ == nullptr) {
                slot_ = pipe_.next_slot();
                if (slot_ == nullptr) return ok_ = false;
            }
            // Past the last row only the end of the stream may come: one byte more is too many.
            stream_.next_out = rows_done_ < rows_ ? slot_ + filled_ : &spare;
            stream_.avail_out = static_cast<uInt>(rows_done_ < rows_ ? row_bytes_ - filled_ : 1);
            const int status = inflate(&stream_, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) return ok_ = false;
            if (rows_done_ == rows_) {
                if (stream_.avail_out == 0) return ok_ = false;
            } else {
                filled_ = row_bytes_ - stream_.avail_out;
                if (filled_ == row_bytes_) {
                    pipe_.commit();
                    slot_ = nullptr;
                    filled_ = 0;
                    ++rows_done_;
                }
            }
            if (status == Z_STREAM_END) ended_ = true;
        }
        // Bytes left after the end of the stream are not part of the image.
        if (stream_.avail_in > 0) return ok_ = false;
        return true;
    }
    // Whether the stream ended, its checksum right, with every row of the image.
    bool complete() const { return ok_ && ended_ && filled_ == 0 && rows_done_ == rows_; }

private:
    RowPipe& pipe_;
    const std::size_t row_bytes_;
    const int rows_;
    unsigned char* slot_ = nullptr;
    std::size_t filled_ = 0;
    int rows_done_ = 0;
    z_stream stream_{};
    bool ok_ = false;
    bool ended_ = false;
};

// Whether a header of `width` x `height` 8-bit RGB pixels is one decoded here: within the
// image limit, and no more than the text's bytes can inflate to (no buffer of a size that a few
// bytes merely claim).
bool decodable_size(std::uint64_t width, std::uint64_t height, std::size_t text_size) {
    if (width == 0 || height == 0 || width > INT32_MAX / 3 || height > INT32_MAX) return false;
    if (width * height > MAX_IMAGE_PIXELS) return false;
    constexpr std::uint64_t deflate_max_ratio = 1032;
    const std::uint64_t bytes = text_size / 4 * 3;
    return height * (1 + 3 * width) <= bytes * deflate_max_ratio + deflate_max_ratio;
}

}  // namespace

std::optional<cv::Mat> decode_base64_png_streamed(std::string_view text) {
    if (text.size() % 4 != 0 || has_segment_index(text)) return std::nullopt;
    Base64Bytes bytes(text);
    unsigned char head[8];
    if (!bytes.read(head, 8) || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0) return std::nullopt;
    cv::Mat rgb;
    std::optional<RowPipe> pipe;
    std::optional<RowUnfilterer> unfilterer;  // after the pipe: it stops before the pipe goes
    std::optional<RowInflater> inflater;
    int orientation = 1;
    bool in_data = false, data_done = false;
    std::vector<unsigned char> body;
    constexpr std::size_t BODY_PIECE = std::size_t{64} << 10;
    while (true) {
        if (!bytes.read(head, 8)) return std::nullopt;
        const std::uint32_t length = be32(head);
        // No buffer for more than the whole text could hold.
        if (length > 0x7FFFFFFFu || length > text.size() / 4 * 3) return std::nullopt;
        const std::string_view name(reinterpret_cast<const char*>(head + 4), 4);
        uLong crc = crc32(0, head + 4, 4);
        const bool data = name == "IDAT";
        if (!inflater) {
            if (name != "IHDR" || length != 13) return std::nullopt;
        } else if (data) {
            if (data_done) return std::nullopt;
            in_data = true;
        } else if (name != "IEND") {
            if (in_data) data_done = true;
            // Transparency and unknown critical chunks are read the ordinary way.
            if (name == "tRNS" || ((name[0] & 0x20) == 0 && name != "PLTE")) return std::nullopt;
        }
        // Image data goes to the inflater a piece at a time; other chunks are read whole.
        std::uint32_t left = length;
        do {
            const std::size_t take = data ? std::min<std::size_t>(left, BODY_PIECE) : left;
            body.resize(take);
            if (!bytes.read(body.data(), take)) return std::nullopt;
            if (take > 0) crc = crc32(crc, body.data(), static_cast<uInt>(take));
            if (data && !inflater->put(body.data(), take)) return std::nullopt;
            left -= static_cast<std::uint32_t>(take);
        } while (left > 0);
        unsigned char stored[4];
        if (!bytes.read(stored, 4) || be32(stored) != crc) return std::nullopt;
        if (!inflater) {
            const std::uint32_t width = be32(body.data()), height = be32(body.data() + 4);
            // 8-bit samples, RGB, deflate, adaptive filters, no interlacing.
            if (std::memcmp(body.data() + 8, "\x08\x02\x00\x00\x00", 5) != 0 ||
                !decodable_size(width, height, text.size())) {
                return std::nullopt;
            }
            rgb.create(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
            prepare_fresh_buffer(rgb.data, rgb.total() * rgb.elemSize());
            const std::size_t row_bytes = std::size_t{width} * 3 + 1;
            pipe.emplace(row_bytes, rgb.rows);
            unfilterer.emplace(*pipe, rgb);
            inflater.emplace(*pipe, row_bytes, rgb.rows);
        } else if (name == "eXIf" && !in_data) {
            orientation = tiff_block_orientation(
                std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        } else if (name == "IEND") {
            break;
        }
    }
    if (!inflater->complete() || !unfilterer->succeeded() || !bytes.rest_valid()) return std::nullopt;
    return apply_exif_orientation(std::move(rgb), orientation);
}

}  // namespace quorrin
