#include "annotation_core/formats/project_opening.h"

#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/annotation_state.h"
#include "annotation_core/formats/base64_codec.h"
#include "annotation_core/formats/direct_decoders.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/formats/streamed_png.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"

namespace quorrin {

namespace {

// The stored active class when it is an integer index of one of `class_count` classes, else 0.
long long valid_active_class(const Json& data, std::size_t class_count) {
    const auto found = data.find("active_class_index");
    if (found == data.end() || !found->is_number_integer()) return 0;
    if (found->is_number_unsigned()) {
        const auto index = found->get<unsigned long long>();
        return index < class_count ? static_cast<long long>(index) : 0;
    }
    const auto index = found->get<long long>();
    return index >= 0 && static_cast<std::size_t>(index) < class_count ? index : 0;
}

std::string image_filename_of(const Json& data) {
    const auto found = data.find("image_filename");
    if (found != data.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
        return found->get<std::string>();
    }
    return "embedded_image";
}

// Image texts shorter than this are decoded after the parse, as every other value is read.
constexpr std::size_t EARLY_IMAGE_BYTES = std::size_t{1} << 20;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the value of the first "image_data" member of a file's text begins and ends, when it
// is a long string without escapes; nothing otherwise.
std::optional<std::pair<std::size_t, std::size_t>> image_text_span(std::string_view text) {
    constexpr std::string_view IMAGE_DATA_KEY = "\"image_data\"";
    const auto skip_space = [&](std::size_t at) {
        while (at < text.size() && json_space(text[at])) ++at;
        return at;
    };
    for (std::size_t found = text.find(IMAGE_DATA_KEY); found != std::string_view::npos;
         found = text.find(IMAGE_DATA_KEY, found + IMAGE_DATA_KEY.size())) {
        std::size_t at = skip_space(found + IMAGE_DATA_KEY.size());
        if (at >= text.size() || text[at] != ':') continue;  // a value, not a key
        at = skip_space(at + 1);
        if (at >= text.size() || text[at] != '"') return std::nullopt;
        const std::size_t begin = at + 1;
        const std::size_t end = text.find('"', begin);
        if (end == std::string_view::npos || end - begin < EARLY_IMAGE_BYTES) return std::nullopt;
        if (std::memchr(text.data() + begin, '\\', end - begin) != nullptr) return std::nullopt;
        return std::make_pair(begin, end);
    }
    return std::nullopt;
}

// The size a PNG's header gives, read from the start of its Base64 text; nothing for text that
// does not begin so.
std::optional<cv::Size> png_size_of_base64(std::string_view text) {
    try {
        return png_header_size(base64_decode(text.substr(0, 32)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// The image text of a project file, decoded from the file's bytes while the rest of the file
// is parsed and migrated; the parsed payload carries `token` in its place.
struct EarlyImage {
    std::string token;
    std::optional<cv::Size> header_size;
    // False when the text is not Base64: the file is then read the ordinary way, which
    // reports whatever is wrong with it as it always has.
    std::future<bool> text_decoded;
    std::future<cv::Mat> image;
};

namespace {

PreparedProject prepare(MigrationResult migration, bool dirty,
                        std::optional<AnnotationState> document, EarlyImage* early) {
    PreparedProject prepared;
    Json& data = migration.payload;
    // The image decodes on a worker while the document is built and rasterised here at the
    // size its header gives; an image that turns out otherwise is rasterised again.
    std::future<cv::Mat> image;
    std::optional<cv::Size> expected_size;
    if (early) {
        image = std::move(early->image);
        expected_size = early->header_size;
    } else {
        const Json& text = member(data, "image_data");
        if (!text.is_string()) (void)decode_embedded_image(data);  // its refusal, as ever
        // The worker owns the Base64 text from here: the payload keeps no copy of it.
        auto owned = std::make_shared<std::string>(std::move(data["image_data"].get_ref<std::string&>()));
        expected_size = png_size_of_base64(*owned);
        image = std::async(std::launch::async, [owned]() mutable {
            if (std::optional<cv::Mat> streamed = decode_base64_png_streamed(*owned)) {
                owned.reset();
                return std::move(*streamed);
            }
            const std::string bytes = base64_decode(*owned);
            owned.reset();
            return decode_image_rgb(bytes);
        });
    }
    data.erase("image_data");
    std::exception_ptr document_failure;
    try {
        AnnotationState state =
            document ? std::move(*document) : AnnotationState::from_mapping(data);
        if (state.label_classes.empty()) {
            state.label_classes =
                Json::array({{{"name", "Default"}, {"color", "#FF0000"}, {"locked", false}}});
        }
        const long long active_class = valid_active_class(data, state.label_classes.size());
        prepared.image_filename = image_filename_of(data);
        prepared.replacement = DocumentReplacement::from_state(std::move(state), active_class, dirty);
        // The document lives on in the replacement alone.
        for (std::string_view key : DOCUMENT_STATE_KEYS) data.erase(std::string(key));
        // One rasterisation per shape gives both its pixel list and the occupancy.
        if (expected_size) {
            prepared.occupancy = rasterize_shapes(prepared.replacement.shapes, *expected_size);
        }
        prepared.shape_bounds.sync(prepared.replacement.shapes);
    } catch (...) {
        document_failure = std::current_exception();
    }
    // A bad image is reported before a bad document, as when they were read one after another.
    prepared.image = image.get();
    if (document_failure) std::rethrow_exception(document_failure);
    if (!expected_size || *expected_size != prepared.image.size()) {
        prepared.occupancy = rasterize_shapes(prepared.replacement.shapes, prepared.image.size());
    }
    prepared.migration = std::move(migration);
    return prepared;
}

Json parsed_root(std::string_view text) {
    Json root = parse_json(text);
    if (!root.is_object()) throw ValueError("Annotation file root must be a JSON object.");
    return root;
}

// The file's text (`text`, within `file`) with its image text (at `span`) replaced by a token
// that occurs nowhere else, and that image decoding on a worker, which lets the file's bytes
// go as soon as it has read the image text.
std::optional<std::string> start_early_image(std::shared_ptr<std::string> file,
                                             std::string_view bytes,
                                             std::pair<std::size_t, std::size_t> span,
                                             EarlyImage& early) {
    const auto [begin, end] = span;
    std::random_device seed;
    std::mt19937_64 random(seed());
    early.token = fmt::format("{:016x}{:016x}", random(), random());
    std::string shortened;
    shortened.reserve(bytes.size() - (end - begin) + early.token.size());
    shortened.append(bytes.substr(0, begin)).append(early.token).append(bytes.substr(end));
    const std::size_t first = shortened.find(early.token);
    if (shortened.find(early.token, first + 1) != std::string::npos) return std::nullopt;

    const std::string_view text = bytes.substr(begin, end - begin);
    early.header_size = png_size_of_base64(text);
    auto decoded = std::make_shared<std::promise<bool>>();
    early.text_decoded = decoded->get_future();
    early.image = std::async(std::launch::async, [file = std::move(file), text, decoded]() mutable {
        // The usual image decodes straight from the text; the file's bytes go as soon as it has.
        if (std::optional<cv::Mat> streamed = decode_base64_png_streamed(text)) {
            file.reset();
            decoded->set_value(true);
            return std::move(*streamed);
        }
        std::string png;
        try {
            png = base64_decode(text);
        } catch (const std::exception&) {
            file.reset();
            decoded->set_value(false);
            return cv::Mat();
        }
        file.reset();
        decoded->set_value(true);
        return decode_image_rgb(png);
    });
    return shortened;
}

}  // namespace

PreparedProject prepare_project(MigrationResult migration, bool dirty,
                                std::optional<AnnotationState> document) {
    return prepare(std::move(migration), dirty, std::move(document), nullptr);
}

PreparedProject migrate_and_prepare_project(Json payload, bool dirty) {
    AnnotationState document;
    MigrationResult migration = migrate_project_payload(std::move(payload), &document);
    return prepare_project(std::move(migration), dirty, std::move(document));
}

PreparedProject read_project_file(const std::filesystem::path& path) {
    auto file = std::make_shared<std::string>(read_file_bytes(path));
    // What a killed save left beside the project goes when it is opened, not only at the next
    // save there.
    remove_stale_temporary_files(std::filesystem::absolute(path).parent_path());
    std::string_view text(*file);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // The image, the slowest part, decodes from the file's bytes while the rest is parsed and
    // migrated. Anything unusual (a parse or migration that fails, a payload whose image is
    // not that text, a text that is not Base64) is read again the ordinary way, so results
    // and messages stay exactly those of the whole file.
    if (const auto span = image_text_span(text)) {
        EarlyImage early;
        if (const std::optional<std::string> shortened = start_early_image(file, text, *span, early)) {
            file.reset();  // the worker holds the bytes until it has the image text
            std::optional<MigrationResult> migration;
            AnnotationState document;
            try {
                migration = migrate_project_payload(parsed_root(*shortened), &document);
            } catch (const std::exception&) {
                migration.reset();
            }
            const bool image_text_kept = migration && [&] {
                const auto found = migration->payload.find("image_data");
                return found != migration->payload.end() && found->is_string() &&
                       found->get_ref<const std::string&>() == early.token;
            }();
            if (image_text_kept && early.text_decoded.get()) {
                return prepare(std::move(*migration), false, std::move(document), &early);
            }
        }
        if (!file) {
            // The bytes are gone with the worker: the ordinary read starts again from the file.
            early = EarlyImage();
            return migrate_and_prepare_project(parsed_root(read_file_bytes(path)));
        }
    }
    return migrate_and_prepare_project(parsed_root(text));
}

}  // namespace quorrin
