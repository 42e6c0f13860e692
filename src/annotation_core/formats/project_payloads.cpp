/*
 * Builds the JSON payloads of project and drawing files and brings loaded ones to the current
 * schema. Loading finds the declared version, runs the registered steps from there, collects
 * warnings, drops unreadable shapes and rebuilds a canonical payload from the known fields alone.
 * Since that rebuild loses unknown fields, a result with warnings is marked read-only. Saving
 * takes the document state, refreshes the metadata and adds the format keys, so both directions
 * share the same metadata rules.
 */
#include "annotation_core/formats/project_payloads.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/base/version_info.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/formats/base64_codec.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

// The same keys that build_schema_metadata writes. One added there but not here would make the
// program's own files open with an unknown-field warning, and so read-only.
constexpr std::array<std::string_view, 6> PAYLOAD_METADATA_KEYS = {
    "app_version", "document_id", "created_at", "updated_at", "created_by_version",
    "saved_by_version"};
// The nested "image" object belongs to version 1. It stays accepted because the step to version 2
// copies its values out without erasing it.
constexpr std::array<std::string_view, 5> IMAGE_KEYS = {"image", "image_data", "image_filename",
                                                        "image_width", "image_height"};

// A missing or null member reads as empty text, which callers take as the cue for their fallback.
std::string kept_text(const Json& existing, std::string_view key) {
    const Json& value = member(existing, key);
    return value.is_null() ? std::string() : str_of(value);
}

bool is_accepted_root_key(const std::string& key, bool project) {
    auto in = [&](const auto& keys) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    if (in(DOCUMENT_STATE_KEYS) || in(PAYLOAD_METADATA_KEYS)) return true;
    if (key == "active_class_index" || key == "format" || key == "format_version" ||
        key == "schema_version") {
        return true;
    }
    // Image keys count as unknown in a drawing, so a drawing that carries an image opens with a
    // warning.
    return project && in(IMAGE_KEYS);
}

// Even one entry here makes finished_result mark the payload read-only, so a field newly written
// to files must also be known to these checks. Must run before unreadable shapes are dropped, or
// they would go unreported.
std::vector<std::string> compatibility_warnings(const Json& payload, bool project) {
    std::vector<std::string> warnings;
    std::vector<std::string> unknown_root;
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        if (!is_accepted_root_key(it.key(), project)) unknown_root.push_back(it.key());
    }
    if (!unknown_root.empty()) {
        warnings.push_back("Unknown top-level fields: " + join_sorted(std::move(unknown_root)));
    }
    // Known fields of the wrong kind would be replaced by their defaults at the first save.
    const std::vector<std::string> unreadable_root = unreadable_document_fields(payload);
    if (!unreadable_root.empty()) {
        warnings.push_back("Unreadable top-level fields: " + join_sorted(unreadable_root));
    }
    const Json& polygons = member(payload, "polygons");
    if (polygons.is_array()) {
        for (size_t i = 0; i < polygons.size(); ++i) {
            const Json& shape = polygons[i];
            if (!shape.is_object()) {
                // Shapes are numbered from 1 for the user: the element at index 0 is "Shape 1". An
                // element that is not an object has no fields to check further.
                warnings.push_back(fmt::format("Shape {} is unreadable", i + 1));
                continue;
            }
            std::vector<std::string> unknown;
            for (auto it = shape.begin(); it != shape.end(); ++it) {
                if (std::find(PERSISTED_SHAPE_KEYS.begin(), PERSISTED_SHAPE_KEYS.end(), it.key()) ==
                    PERSISTED_SHAPE_KEYS.end()) {
                    unknown.push_back(it.key());
                }
            }
            if (!unknown.empty()) {
                warnings.push_back(
                    fmt::format("Shape {} has unknown fields: {}", i + 1, join_sorted(std::move(unknown))));
            }
            const std::vector<std::string> unreadable = unreadable_shape_fields(shape);
            if (!unreadable.empty()) {
                warnings.push_back(fmt::format("Shape {} has unreadable fields: {}", i + 1,
                                               join_sorted(unreadable)));
            }
        }
    }
    return warnings;
}

// Touches the metadata, so a file that goes through a migration step gets the current time as
// updated_at and this program as saved_by_version, while its id and creation data are kept.
void stamp_metadata(Json& payload) {
    Json metadata = build_schema_metadata(payload, true);
    for (auto it = metadata.begin(); it != metadata.end(); ++it) payload[it.key()] = it.value();
}

Json migrate_project_1_to_2(Json payload) {
    // A copy: inserting the image keys below may move the members of `payload`.
    const Json image = member(payload, "image");
    // Image data already at the top level wins over the nested object. When neither holds any, the
    // payload still passes this step and is refused in migrate_project_payload.
    if (!payload.contains("image_data") && image.is_object()) {
        payload["image_data"] = member(image, "data_b64");
        payload["image_filename"] = member(image, "filename");
        payload["image_width"] = member(image, "width");
        payload["image_height"] = member(image, "height");
    }
    payload["format_version"] = 2;
    return payload;
}

Json migrate_project_2_to_3(Json payload) {
    stamp_metadata(payload);
    // From here on the payload names its format, so detect_version would go by schema_version and
    // no longer by format_version.
    payload["format"] = std::string(PROJECT_FORMAT);
    payload["schema_version"] = PROJECT_SCHEMA_VERSION;
    return payload;
}

Json migrate_drawing_1_to_2(Json payload) {
    stamp_metadata(payload);
    payload["format"] = std::string(DRAWING_FORMAT);
    payload["schema_version"] = DRAWING_SCHEMA_VERSION;
    return payload;
}

// The version a file declares; a foreign format is refused first.
Json detect_version(const Json& payload, std::string_view format, bool project) {
    const Json& declared = member(payload, "format");
    if (!declared.is_null()) {
        if (!(declared.is_string() && declared.get_ref<const std::string&>() == format)) {
            throw SchemaError(fmt::format("Expected {}, found {}.", format, str_of(declared)));
        }
        const Json& version = member(payload, "schema_version");
        // A missing schema_version becomes 0, for which no step is registered, while an explicit
        // null is passed on as it stands. Either way a file that names its format is not mistaken
        // for an old one without it.
        return version.is_null() && !payload.contains("schema_version") ? Json(0) : version;
    }
    // Without a format key a drawing counts as version 1. A project goes by format_version: with 2
    // it needs only the second step, without the key it starts at 1.
    if (!project) return 1;
    return payload.contains("format_version") ? payload["format_version"] : Json(1);
}

// Takes the mapping by value so that its values can be moved, which spares a second copy of all
// shapes. Keys already in `canonical` are overwritten.
void put_state(Json& canonical, Json state_mapping) {
    for (auto it = state_mapping.begin(); it != state_mapping.end(); ++it) {
        canonical[it.key()] = std::move(it.value());
    }
}

void put_payload_metadata(Json& canonical, const Json& metadata) {
    for (auto it = metadata.begin(); it != metadata.end(); ++it) canonical[it.key()] = it.value();
}

}  // namespace

// Built once, at the first call. Each step is keyed by the version it starts from, so a version 1
// project runs both steps and a version 2 project only the second.
const MigrationRegistry& project_migrations() {
    static const MigrationRegistry registry(std::string(PROJECT_FORMAT), PROJECT_SCHEMA_VERSION,
                                            {{1, migrate_project_1_to_2}, {2, migrate_project_2_to_3}});
    return registry;
}

const MigrationRegistry& drawing_migrations() {
    static const MigrationRegistry registry(std::string(DRAWING_FORMAT), DRAWING_SCHEMA_VERSION,
                                            {{1, migrate_drawing_1_to_2}});
    return registry;
}

// With `touch`, used for saving and for migration steps, updated_at and saved_by_version are
// renewed; without it, used for reading, they are kept. The id, created_at and created_by_version
// survive in both cases, and an empty value counts as missing. app_version is always the running
// program's.
Json build_schema_metadata(const Json& existing, bool touch) {
    // Read once, so a new document gets identical created_at and updated_at.
    const std::string now = iso_local_seconds_offset();
    auto kept_or = [&](std::string_view key, const std::string& fallback) {
        std::string value = kept_text(existing, key);
        return value.empty() ? fallback : value;
    };
    Json metadata = reserved_object(6);
    metadata["app_version"] = std::string(APP_VERSION);
    metadata["document_id"] = kept_or("document_id", "");
    // Made only when needed: passed as the fallback above, an id would be generated on every call.
    if (metadata["document_id"].get_ref<const std::string&>().empty()) metadata["document_id"] = uuid4();
    metadata["created_at"] = kept_or("created_at", now);
    metadata["updated_at"] = touch ? now : kept_or("updated_at", now);
    metadata["created_by_version"] = kept_or("created_by_version", std::string(APP_VERSION));
    metadata["saved_by_version"] =
        touch ? std::string(APP_VERSION) : kept_or("saved_by_version", std::string(APP_VERSION));
    return metadata;
}

// `metadata` is the document's earlier metadata, from which the id and creation data carry over.
// Sizes or an active class that are not given are stored as null, so the keys are present in every
// project.
Json build_project_payload(const AnnotationState& state, std::string_view image_bytes,
                           std::string_view image_filename, std::optional<long long> image_width,
                           std::optional<long long> image_height,
                           std::optional<long long> active_class_index, const Json& metadata) {
    Json payload = reserved_object(20);
    // The state goes in first, so that the assignments below win should a key ever occur in both.
    put_state(payload, state.to_mapping());
    put_payload_metadata(payload, build_schema_metadata(metadata, true));
    payload["format"] = std::string(PROJECT_FORMAT);
    payload["schema_version"] = PROJECT_SCHEMA_VERSION;
    // Base64 makes four characters of every three bytes, so a 3 MB image adds about 4 MB of text.
    payload["image_data"] = base64_encode(image_bytes);
    payload["image_filename"] = std::string(image_filename.empty() ? EMBEDDED_IMAGE_NAME
                                                                   : image_filename);
    payload["image_width"] = image_width ? Json(*image_width) : Json();
    payload["image_height"] = image_height ? Json(*image_height) : Json();
    payload["active_class_index"] = active_class_index ? Json(*active_class_index) : Json();
    return payload;
}

// The counterpart for drawings: the same state and metadata rules, but no image keys and no active
// class.
Json build_drawing_payload(const AnnotationState& state, const Json& metadata) {
    Json payload = reserved_object(15);
    put_state(payload, state.to_mapping());
    put_payload_metadata(payload, build_schema_metadata(metadata, true));
    payload["format"] = std::string(DRAWING_FORMAT);
    payload["schema_version"] = DRAWING_SCHEMA_VERSION;
    return payload;
}

namespace {

// The canonical document part shared by both readers: the normalised document mapping, the
// metadata as read, the format and the current version. `capacity` leaves room for the keys
// the caller adds. With `document`, the record goes there instead of its mapping: a copy of
// a hundred thousand shapes that nobody reads costs seconds and hundreds of megabytes.
Json canonical_document(const Json& data, std::string_view format, long long version,
                        std::size_t capacity, AnnotationState* document = nullptr) {
    // Starts empty instead of editing `data`, so that only recognised fields reach the result.
    // This is where unknown root fields are lost.
    Json canonical = reserved_object(capacity);
    AnnotationState state = AnnotationState::from_mapping(data);
    if (document) {
        *document = std::move(state);
    } else {
        put_state(canonical, state.to_mapping());
    }
    // Not touched, so opening a file does not change its times. Missing values are still filled
    // in: a file without an id gets a different one at each read until it is saved.
    put_payload_metadata(canonical, build_schema_metadata(data, false));
    canonical["format"] = std::string(format);
    canonical["schema_version"] = version;
    return canonical;
}

MigrationResult finished_result(Json canonical, MigrationRegistry::Migrated& migrated,
                                std::vector<std::string> warnings, long long target_version) {
    MigrationResult result;
    result.payload = std::move(canonical);
    result.source_version = migrated.source_version;
    result.target_version = target_version;
    result.steps = std::move(migrated.steps);
    // Has to come before the warnings are moved out on the next line; afterwards the list could no
    // longer be relied on.
    result.read_only = !warnings.empty();
    result.warnings = std::move(warnings);
    return result;
}

}  // namespace

// With `document` given, the record goes there and the returned payload has no document keys;
// without it, the payload holds the normalised mapping. Raises SchemaError for a foreign format or
// a project without an image.
MigrationResult migrate_project_payload(Json payload, AnnotationState* document) {
    // Detected before the call below, which moves the payload away.
    const Json version = detect_version(payload, PROJECT_FORMAT, true);
    auto migrated = project_migrations().migrate(std::move(payload), version);
    Json& data = migrated.payload;

    const Json& image_data = member(data, "image_data");
    // Only a missing, null or empty image is refused here. Whether the text is valid Base64 shows
    // later, when it is decoded.
    if (image_data.is_null() || (image_data.is_string() && image_data.get_ref<const std::string&>().empty())) {
        throw SchemaError("Project does not contain embedded image data.");
    }

    // Taken before the drop below, so shape numbers in the warnings match the positions in the
    // file.
    std::vector<std::string> warnings = compatibility_warnings(data, true);
    // The file keeps the shapes that cannot be read; the document opens without them.
    drop_unreadable_shapes(data);
    Json canonical = canonical_document(data, PROJECT_FORMAT, PROJECT_SCHEMA_VERSION, 20, document);
    // The image text is by far the largest value: move it rather than copy it.
    canonical["image_data"] = image_data.is_string() ? std::move(data["image_data"]) : Json(str_of(image_data));
    const std::string filename = kept_text(data, "image_filename");
    canonical["image_filename"] = filename.empty() ? std::string(EMBEDDED_IMAGE_NAME) : filename;
    // Carried over as read, null when missing, and not compared with the image itself.
    canonical["image_width"] = member(data, "image_width");
    canonical["image_height"] = member(data, "image_height");
    // Only a missing key becomes 0; a stored null or an out-of-range index passes through, so
    // whoever uses it must check it, as valid_active_class does on opening.
    canonical["active_class_index"] =
        data.contains("active_class_index") ? data["active_class_index"] : Json(0);
    return finished_result(std::move(canonical), migrated, std::move(warnings), PROJECT_SCHEMA_VERSION);
}

// Discards the warnings and the read-only mark, so a caller that means to save over the file
// should use migrate_project_payload instead.
Json normalize_project_payload(Json payload) {
    return migrate_project_payload(std::move(payload)).payload;
}

// Follows the same order as the project reader, warnings before the drop, but requires no image
// and always puts the document mapping into the payload.
MigrationResult migrate_drawing_payload(Json payload) {
    const Json version = detect_version(payload, DRAWING_FORMAT, false);
    auto migrated = drawing_migrations().migrate(std::move(payload), version);
    std::vector<std::string> warnings = compatibility_warnings(migrated.payload, false);
    drop_unreadable_shapes(migrated.payload);
    Json canonical = canonical_document(migrated.payload, DRAWING_FORMAT, DRAWING_SCHEMA_VERSION, 15);
    return finished_result(std::move(canonical), migrated, std::move(warnings), DRAWING_SCHEMA_VERSION);
}

std::string decode_embedded_image(const Json& payload) {
    // A missing key and a value of the wrong kind raise different errors: KeyError here,
    // ValueError below for anything but a string, null included.
    if (!payload.is_object() || !payload.contains("image_data")) throw KeyError("image_data");
    const Json& text = payload["image_data"];
    if (!text.is_string()) throw ValueError("The embedded data is not valid Base64.");
    return base64_decode(text.get_ref<const std::string&>());
}

}  // namespace quorrin
