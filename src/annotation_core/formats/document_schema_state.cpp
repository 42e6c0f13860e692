/*
 * Carries the identity keys listed in SAVED_IDENTITY_KEYS from payload to payload: adopt replaces
 * every field after a load, while keep_saved_identity merges the keys just written into what is
 * already held.
 */
#include "annotation_core/formats/document_schema_state.h"

#include <string_view>
#include <utility>

#include "annotation_core/formats/project_payloads.h"

namespace quorrin {

void DocumentSchemaState::adopt(const MigrationResult& migration_result,
                                std::optional<std::filesystem::path> source_path) {
    Json metadata = Json::object();
    const Json& payload = migration_result.payload;
    if (payload.is_object()) {
        for (std::string_view key : SAVED_IDENTITY_KEYS) {
            const auto found = payload.find(key);
            if (found != payload.end() && !found->is_null()) metadata[std::string(key)] = *found;
        }
    }
    document_metadata = std::move(metadata);
    document_read_only = migration_result.read_only;
    document_schema_warnings = migration_result.warnings;
    // A file that needed no migration is owed no backup, so a source left from the document before
    // is cleared.
    _schema_backup_source = migration_result.migrated() ? std::move(source_path) : std::nullopt;
    _schema_backup_version = migration_result.source_version;
}

void DocumentSchemaState::keep_saved_identity(const Json& payload) {
    if (!document_metadata.is_object()) document_metadata = Json::object();
    for (std::string_view key : SAVED_IDENTITY_KEYS) {
        const auto found = payload.find(key);
        // Unlike adopt this copies a null too; a key missing from the payload keeps its earlier
        // value.
        if (found != payload.end()) document_metadata[std::string(key)] = *found;
    }
}

}  // namespace quorrin
