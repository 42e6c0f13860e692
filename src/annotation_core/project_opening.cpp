#include "annotation_core/project_opening.h"

#include <exception>
#include <future>
#include <optional>
#include <utility>

#include "annotation_core/annotation_state.h"
#include "annotation_core/direct_decoders.h"
#include "annotation_core/image_files.h"
#include "annotation_core/json_files.h"
#include "annotation_core/project_payloads.h"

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

}  // namespace

PreparedProject prepare_project(MigrationResult migration, bool dirty,
                                std::optional<AnnotationState> document) {
    PreparedProject prepared;
    Json& data = migration.payload;
    const std::string image_bytes = decode_embedded_image(data);
    // The Base64 text is the largest part of the payload and is not needed any more.
    data.erase("image_data");
    // The image decodes on a worker while the document is built and rasterised here at the
    // size its header gives; an image that turns out otherwise is rasterised again.
    std::future<cv::Mat> image =
        std::async(std::launch::async, [&image_bytes] { return decode_image_rgb(image_bytes); });
    const std::optional<cv::Size> expected_size = png_header_size(image_bytes);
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
        // One rasterisation per shape gives both its pixel list and the occupancy.
        if (expected_size) {
            prepared.occupancy = rasterize_shapes(prepared.replacement.shapes, *expected_size);
        }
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

PreparedProject migrate_and_prepare_project(Json payload, bool dirty) {
    AnnotationState document;
    MigrationResult migration = migrate_project_payload(std::move(payload), &document);
    return prepare_project(std::move(migration), dirty, std::move(document));
}

PreparedProject read_project_file(const std::filesystem::path& path) {
    return migrate_and_prepare_project(read_json(path));
}

}  // namespace quorrin
