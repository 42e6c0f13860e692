// Runs a script under the Python interpreter the tests compare against and returns what it
// prints, so a test can state "same result as Python" for a table of inputs.
#pragma once

#include <string>
#include <string_view>

namespace quorrin::oracle {

// Runs `script` (UTF-8 source) with QUORRIN_TEST_PYTHON and returns its standard output.
// Extra environment settings ("TZ=UTC0") may be given as `environment`. Throws
// std::runtime_error when the interpreter cannot start or exits with an error.
std::string run_python(std::string_view script, std::string_view environment = {});

// A Python string literal for UTF-8 text, using escapes only, so it survives any quoting.
std::string python_literal(std::string_view text);

}  // namespace quorrin::oracle
