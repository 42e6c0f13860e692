#include "core_support/json_fixture.h"

namespace quorrin::testing {

Json J(std::string_view text) { return Json::parse(text); }

}  // namespace quorrin::testing
