// The sentence a refused call shows the user: the message of the `Error` it throws, or
// "accepted" when it throws none.
#pragma once

#include <functional>
#include <string>

#include "annotation_core/base/errors.h"

namespace quorrin::testing {

template <typename Error = ValueError>
std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error.what();
    }
    return "accepted";
}

}  // namespace quorrin::testing
