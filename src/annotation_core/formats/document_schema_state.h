// What the program keeps of the open document's schema between its load and its saves: the
// identity it writes back, whether it may be changed, the warnings that say why not, and the
// migrated file still owed a backup before its first rewrite.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "annotation_core/document/schema_migration.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

struct DocumentSchemaState {
    // The saved identity keys the loaded or last written payload holds with a value.
    Json document_metadata = Json::object();
    bool document_read_only = false;
    std::vector<std::string> document_schema_warnings;
    // The migrated file to back up before its first rewrite, and its old schema number.
    std::optional<std::filesystem::path> _schema_backup_source;
    std::optional<long long> _schema_backup_version;

    // After a file was read and migrated: its identity, its read-only flag and warnings; the
    // source is kept as the backup source when migrated.
    void adopt(const MigrationResult& migration_result,
               std::optional<std::filesystem::path> source_path = std::nullopt);
    // A new document without a stored schema.
    void clear() { *this = DocumentSchemaState{}; }
    // After a write: the saved identity keys `payload` holds, so later saves keep the
    // document's identity and creation time.
    void keep_saved_identity(const Json& payload);
};

}  // namespace quorrin
