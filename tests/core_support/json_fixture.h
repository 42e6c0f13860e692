// Test fixtures written as JSON text.
#pragma once

#include <string_view>

#include "annotation_core/json_types.h"

namespace quorrin::testing {

// Parses a fixture; NaN and Infinity are accepted as in stored files.
Json J(std::string_view text);

}  // namespace quorrin::testing
