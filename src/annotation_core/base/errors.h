// annotation_core/base: what the rest of the core stands on: the exception types, fork-join
// parallelism, large buffers, identifiers and digests, timestamps, UTF-8 checks and the
// program's version. It includes no other folder of the core.
//
// Exception types of the whole program. A ValueError's message is the sentence shown to the user.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorrin {

// Bad input from a user or a file; the message is a complete sentence for the user.
class ValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Malformed or unmigratable file data.
class SchemaError : public ValueError {
public:
    using ValueError::ValueError;
};

// A file written by a newer version than this one supports.
class FutureSchemaVersionError : public SchemaError {
public:
    FutureSchemaVersionError(std::string format_name, long long found, long long supported);
    const std::string format_name;
    const long long found;
    const long long supported;
};

// A value of the wrong kind handed to a function that requires another (a programming error
// or a stored value that cannot be used where it stands).
class TypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// File-system problems: the path and the system's message.
class OsError : public std::runtime_error {
public:
    OsError(std::string path, std::string system_message);
    const std::string path;
    const std::string system_message;
};

// Misuse that callers avoid: a missing key or an index out of range.
class KeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IndexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace quorrin
