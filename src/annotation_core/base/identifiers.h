// Identifiers and digests: random and name-based UUIDs, the short crash reference shown to
// users, and SHA-256 hex digests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

// Namespace of the name-based identifiers of label classes.
inline constexpr std::string_view CLASS_ID_NAMESPACE = "77cb357f-88d2-4c5c-9105-59ed2a264332";

// A random version-4 UUID, hyphenated lower case ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
std::string uuid4();
// `count` random version-4 UUIDs in the form uuid4() gives, from one read of the system's
// random source: an import that creates many classes pays one system call, not one each.
std::vector<std::string> uuid4s(std::size_t count);
// A random version-4 UUID as 32 lower-case hex digits without hyphens.
std::string uuid4_hex();
// The version-5 (SHA-1, name-based) UUID of `name` (UTF-8 bytes) in the namespace given as
// UUID text; hyphenated lower case, equal for equal inputs. Throws ValueError when
// `namespace_uuid` is not a UUID.
std::string uuid5(std::string_view namespace_uuid, std::string_view name);
// A short reference a user can quote for a crash: the first 12 hex digits of a random UUID,
// upper case.
std::string crash_reference();
// SHA-256 of the given bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace quorrin
