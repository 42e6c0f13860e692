/*
 * Wraps the converters that return an optional, turning an empty result into a ValueError that
 * names the field and shows the refused value.
 */
#include "annotation_core/json/field_values.h"

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

long long field_to_int(const Json& value, std::string_view field) {
    // Tests the optional, not the number, so a converted 0 is accepted.
    if (const auto number = try_to_int(value)) return *number;
    throw ValueError(fmt::format("{} must be a whole number, not {}.", field, repr_of(value)));
}

double field_to_float(const Json& value, std::string_view field) {
    if (const auto number = try_to_float(value)) return *number;
    throw ValueError(fmt::format("{} must be a number, not {}.", field, repr_of(value)));
}

}  // namespace quorrin
