// Bringing older files up to the current schema in memory, one version at a time.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "annotation_core/json/json_types.h"

namespace quorrin {

// The outcome of reading a versioned file.
struct MigrationResult {
    Json payload;                       // the migrated, canonical mapping
    long long source_version = 0;       // the version found in the file
    long long target_version = 0;       // the current version of the format
    std::vector<std::string> steps;     // "<format>: v1 -> v2", ...
    bool read_only = false;             // the file holds fields this version does not know
                                        // or cannot read
    std::vector<std::string> warnings;  // the texts naming those fields

    bool migrated() const { return source_version != target_version; }
    // "No schema migration was required." or one "- <step>" line per step.
    std::string summary() const;
};

using MigrationStep = std::function<Json(Json)>;

class MigrationRegistry {
public:
    MigrationRegistry(std::string format_name, long long current_version,
                      std::map<long long, MigrationStep> migrations);

    struct Migrated {
        Json payload;
        std::vector<std::string> steps;
        long long source_version = 0;
    };

    // Migrates `payload` (pass a copy, or move in a payload the caller no longer needs) from `source_version` (a whole number, a real cut toward
    // zero, or digit text) to the current version. Raises SchemaError for a root that is no
    // object, a negative version or a missing step, FutureSchemaVersionError for a newer one,
    // ValueError for a version that is no number.
    Migrated migrate(Json payload, const Json& source_version) const;

    const std::string& format_name() const { return format_name_; }
    long long current_version() const { return current_version_; }

private:
    std::string format_name_;
    long long current_version_;
    std::map<long long, MigrationStep> migrations_;
};

}  // namespace quorrin
