/*
 * Builds the messages of the two exceptions that also keep their parts as fields; the base is
 * initialised first, so each text is formatted before its strings are moved.
 */
#include "annotation_core/base/errors.h"

#include <fmt/format.h>

namespace quorrin {

FutureSchemaVersionError::FutureSchemaVersionError(std::string format_name_, long long found_,
                                                   long long supported_)
    : SchemaError(fmt::format(
          "{} schema v{} requires a newer application (this version supports up to v{}).",
          format_name_, found_, supported_)),
      format_name(std::move(format_name_)),
      found(found_),
      supported(supported_) {}

// An empty path leaves the system's text alone, without a dangling colon.
OsError::OsError(std::string path_, std::string system_message_)
    : std::runtime_error(path_.empty() ? system_message_
                                       : fmt::format("{}: {}", system_message_, path_)),
      path(std::move(path_)),
      system_message(std::move(system_message_)) {}

}  // namespace quorrin
