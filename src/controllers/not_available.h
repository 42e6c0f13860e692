// What an operation raises while the feature behind it is not part of the program yet. It
// never escapes silently: the unexpected-error handler shows it like any other failure.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorrin {

class NotAvailableError : public std::runtime_error {
public:
    explicit NotAvailableError(std::string_view operation)
        : std::runtime_error(std::string(operation) + " is not available yet.") {}
};

}  // namespace quorrin
