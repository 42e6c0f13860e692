// The call stack of each exception, taken where it is thrown so that a crash report can show
// the calls that led to the error rather than those of the handler that caught it.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace quorrin {

// The calls that led to the throw of the exception `error` holds, outermost first and the
// throwing function last, one "  function" or "  function at file:line" line each. For an
// exception whose throw was not seen (one made without throwing, or thrown where the capture
// does not reach), the calls that led to this call. Empty when no frame can be read.
std::vector<std::string> call_stack_lines(const std::exception_ptr& error);

}  // namespace quorrin
