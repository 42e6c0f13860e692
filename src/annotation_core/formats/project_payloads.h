// The project file (the document with its image embedded) and the drawing file (the document
// without it): builders, readers for every older layout, and the rule that opens files with
// fields this version does not know or cannot read read-only.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/document/schema_migration.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

// The image name a project stores and shows when it was given none.
inline constexpr std::string_view EMBEDDED_IMAGE_NAME = "embedded_image";

// The keys of a payload that hold the document (its shapes, their visibility, groups, layer
// order, classes, calibration and extensions).
inline constexpr std::array<std::string_view, 7> DOCUMENT_STATE_KEYS = {
    "polygons",      "polygon_visibility",      "group_meta", "layer_order",
    "label_classes", "measurement_calibration", "extensions"};

// The identity, version and schema keys of a payload that the open document keeps as its
// metadata, taken from a loaded file and from each written one, so that later saves keep the
// document's identity and creation time.
inline constexpr std::array<std::string_view, 8> SAVED_IDENTITY_KEYS = {
    "document_id",      "created_at",  "updated_at",     "created_by_version",
    "saved_by_version", "app_version", "schema_version", "format"};

// app_version, document_id, created_at, updated_at, created_by_version, saved_by_version.
// Values of `existing` that are present and not empty are kept (as text); `touch` stamps
// updated_at and saved_by_version anew. Times are local with the "+HH:MM" offset.
Json build_schema_metadata(const Json& existing = nullptr, bool touch = true);

// A new project payload (schema 3): the document mapping, fresh metadata, the format, the
// image bytes in Base64, its name ("embedded_image" when empty), size and the active class.
Json build_project_payload(const AnnotationState& state, std::string_view image_bytes,
                           std::string_view image_filename, std::optional<long long> image_width,
                           std::optional<long long> image_height,
                           std::optional<long long> active_class_index,
                           const Json& metadata = nullptr);
// A new drawing payload (schema 2): the document mapping, fresh metadata and the format.
Json build_drawing_payload(const AnnotationState& state, const Json& metadata = nullptr);

// Reads a project payload of any version: migrates a copy, canonicalises it and lists the
// unknown fields and the known fields of the wrong kind (either makes the result read-only);
// shapes whose geometry cannot be read are left out of the canonical payload. Raises
// SchemaError for a foreign format, FutureSchemaVersionError for a newer file, SchemaError
// when it holds no image, and the document's ValueErrors.
// Pass a copy, or move in a payload that is no longer needed (it holds the whole image).
// With `document`, the document record built on the way is handed over there and the
// canonical payload leaves out the document keys (they would be its mapping), so a reader
// needs not build it again nor hold a second copy of every shape.
MigrationResult migrate_project_payload(Json payload, AnnotationState* document = nullptr);
Json normalize_project_payload(Json payload);
// The same for drawing payloads (no image, no active class).
MigrationResult migrate_drawing_payload(Json payload);

// The image bytes of a (canonical) project payload, decoded strictly: ValueError for text that
// is no Base64, KeyError when `image_data` is missing.
std::string decode_embedded_image(const Json& payload);

const MigrationRegistry& project_migrations();
const MigrationRegistry& drawing_migrations();

}  // namespace quorrin
