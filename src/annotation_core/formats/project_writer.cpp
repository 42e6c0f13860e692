/*
 * Saves a project by serialising the payload with a random placeholder as its image text, then
 * cutting that JSON at the placeholder. The part before it, the image and the part after it go to
 * one sink in that order. Between the two parts, PNG bytes pass through a Base64 buffer that emits
 * whole groups and pads only once, at the end.
 */
#include "annotation_core/formats/project_writer.h"

#include <random>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/formats/base64_codec.h"
#include "annotation_core/formats/png_encoder.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"

namespace quorrin {

namespace {

// Base64 in whole groups of three bytes, about three megabytes of PNG at a time.
constexpr std::size_t BASE64_PIECE = std::size_t{3} << 20;

class Base64Stream {
public:
    explicit Base64Stream(const ByteSink& sink) : sink_(sink) { pending_.reserve(2 * BASE64_PIECE); }

    void put(std::string_view bytes) {
        pending_.append(bytes);
        if (pending_.size() < BASE64_PIECE) return;
        // Only whole groups of three may leave here, since padding in mid-text would break the
        // Base64: of 3145730 pending bytes, 3145728 go out and 2 wait for the next call.
        const std::size_t whole = pending_.size() - pending_.size() % 3;
        sink_(base64_encode(std::string_view(pending_).substr(0, whole)));
        pending_.erase(0, whole);
    }

    // The rest, padded.
    void finish() {
        if (!pending_.empty()) sink_(base64_encode(pending_));
        pending_.clear();
    }

private:
    const ByteSink& sink_;
    std::string pending_;
};

// A text that occurs exactly once in `text`, as the value JSON gives a string.
std::string unique_marker(Json& payload, std::string& text) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    while (true) {
        const std::string marker = fmt::format("{:016x}{:016x}", random(), random());
        payload["image_data"] = marker;
        JsonWriteOptions options;
        options.indent = 2;
        text = dump_json(payload, options);
        // The quotes make the match a whole JSON string; hex digits need no escaping, so the
        // marker appears in the text unchanged.
        const std::string quoted = "\"" + marker + "\"";
        const std::size_t at = text.find(quoted);
        if (at != std::string::npos && text.find(quoted, at + 1) == std::string::npos) return quoted;
    }
}

}  // namespace

void write_project_file(const std::filesystem::path& path, Json payload, const cv::Mat& rgb,
                        std::optional<unsigned> mode) {
    if (rgb.empty() || rgb.type() != CV_8UC3) {
        throw ValueError("Only a non-empty 8-bit RGB image can be stored as PNG.");
    }
    std::string text;
    const std::string marker = unique_marker(payload, text);
    const std::size_t at = text.find(marker);
    const std::string_view before = std::string_view(text).substr(0, at + 1);
    // Both quotes stay in the file: the marker is 34 characters with them, so this part starts at
    // at + 33, the closing quote.
    const std::string_view after = std::string_view(text).substr(at + marker.size() - 1);
    atomic_write_stream(
        path,
        [&](const ByteSink& sink) {
            sink(before);
            Base64Stream image_text(sink);
            encode_png_rgb_to(rgb, [&image_text](std::string_view bytes) { image_text.put(bytes); });
            // Must come before the closing part, or the last bytes would land after the string's
            // end.
            image_text.finish();
            sink(after);
        },
        mode);
}

}  // namespace quorrin
