#include "core_support/json_fixture.h"

#include "annotation_core/json_io.h"

namespace quorrin::testing {

Json J(std::string_view text) { return parse_json(text); }

}  // namespace quorrin::testing
