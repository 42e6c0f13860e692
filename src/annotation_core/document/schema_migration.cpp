/*
 * Turns a stored version value into a whole number and runs the registered steps from that version
 * up to the current one, each step taking the payload the one before returned. A log line is kept
 * per step. All failures are thrown, so a result is returned only when the whole chain succeeded.
 */
#include "annotation_core/document/schema_migration.h"

#include <cmath>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

std::string MigrationResult::summary() const {
    if (steps.empty()) return "No schema migration was required.";
    std::string text;
    for (const std::string& step : steps) {
        if (!text.empty()) text += '\n';
        text += "- " + step;
    }
    return text;
}

MigrationRegistry::MigrationRegistry(std::string format_name, long long current_version,
                                     std::map<long long, MigrationStep> migrations)
    : format_name_(std::move(format_name)),
      current_version_(current_version),
      migrations_(std::move(migrations)) {}

namespace {

long long whole_version(const Json& value) {
    // Booleans are not numbers to the JSON type, so without this line they would end in the error
    // below.
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (!std::isfinite(v)) throw ValueError(fmt::format("Invalid schema version: {}.", str_of(value)));
    }
    if (value.is_number() || value.is_string()) {
        if (auto version = try_to_int(value)) return *version;
    }
    throw ValueError(fmt::format("Invalid schema version: {}.", repr_of(value)));
}

}  // namespace

MigrationRegistry::Migrated MigrationRegistry::migrate(Json payload,
                                                       const Json& source_version) const {
    if (!payload.is_object()) {
        throw SchemaError(format_name_ + " root must be a JSON object.");
    }
    const long long source = whole_version(source_version);
    if (source > current_version_) {
        throw FutureSchemaVersionError(format_name_, source, current_version_);
    }
    if (source < 0) throw SchemaError("Invalid " + format_name_ + " schema version.");
    Migrated result{std::move(payload), {}, source};
    // A step is keyed by the version it starts from: going from 1 to 3 needs keys 1 and 2. A file
    // already at the current version skips the loop and keeps its payload as it came.
    for (long long version = source; version < current_version_; ++version) {
        auto step = migrations_.find(version);
        if (step == migrations_.end()) {
            throw SchemaError(fmt::format("No {} migration is registered for v{}.", format_name_,
                                          version));
        }
        // The payload is moved through the step to avoid a deep copy; the log entry follows only
        // once the step has returned.
        result.payload = step->second(std::move(result.payload));
        result.steps.push_back(fmt::format("{}: v{} -> v{}", format_name_, version, version + 1));
    }
    return result;
}

}  // namespace quorrin
