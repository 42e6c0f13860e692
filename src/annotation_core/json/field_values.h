// Numbers read from named fields of files, with refusals that say which field: the converters'
// own sentences ("invalid literal for int(): nan") leave the user guessing where to look.
#pragma once

#include <string_view>

#include "annotation_core/json/json_types.h"

namespace quorrin {

// to_int of `value`; ValueError "<field> must be a whole number, not <repr>." otherwise.
long long field_to_int(const Json& value, std::string_view field);
// to_float of `value`; ValueError "<field> must be a number, not <repr>." otherwise.
double field_to_float(const Json& value, std::string_view field);

}  // namespace quorrin
