/*
 * Turns fixture text into Json with the program's own parser and lists a mapping's keys in
 * iteration order.
 */
#include "core_support/json_fixture.h"

#include "annotation_core/json/json_io.h"

namespace quorrin::testing {

Json J(std::string_view text) { return parse_json(text); }

std::vector<std::string> keys_of(const Json& mapping) {
    std::vector<std::string> keys;
    for (auto it = mapping.begin(); it != mapping.end(); ++it) keys.push_back(it.key());
    return keys;
}

}  // namespace quorrin::testing
