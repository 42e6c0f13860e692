// The JSON value type of every stored record: key order is insertion order, and bool,
// integer and real stay distinct.
#pragma once

#include <nlohmann/json.hpp>

namespace quorrin {
using Json = nlohmann::ordered_json;
}  // namespace quorrin
