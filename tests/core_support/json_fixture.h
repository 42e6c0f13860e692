// Test fixtures written as JSON text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "annotation_core/json/json_types.h"

namespace quorrin::testing {

// Parses a fixture; NaN and Infinity are accepted as in stored files.
Json J(std::string_view text);

// The keys of a mapping in their stored order, for tests of key order.
std::vector<std::string> keys_of(const Json& mapping);

}  // namespace quorrin::testing
