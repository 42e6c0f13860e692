// The one JSON module: writing a Json tree as text in the program's fixed forms, and reading
// text (NaN and Infinity included) back into a Json tree. Nothing else formats or parses JSON.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "annotation_core/json/json_types.h"

namespace quorrin {

struct JsonWriteOptions {
    std::optional<int> indent = 2;      // nullopt: one line; 0 or less: newlines, no spaces
    std::string item_separator = ",";   // between items; with indent a newline+indent follows it
    std::string key_separator = ": ";
    bool sort_keys = false;             // by the keys' Unicode code points
    bool ensure_ascii = false;          // escape non-ASCII as \uXXXX (surrogate pairs above U+FFFF)
    bool non_finite_as_null = false;    // NaN and infinities as null, for files other readers load
};

// JSON text of `value`, byte for byte as the stored files have it: by default indent 2,
// ": " after keys, UTF-8 kept, reals in shortest round-trip form, NaN/Infinity/-Infinity as
// bare tokens, integers beyond 64 bits (big_integer) as their literal text. Invalid UTF-8 in
// text is written as U+FFFD. Throws TypeError for other binary values.
std::string dump_json(const Json& value, const JsonWriteOptions& options = {});

// Receives written text in order.
using JsonSink = std::function<void(std::string_view text)>;
// The same text handed to `sink` in pieces (about a megabyte each) as it is made, so a large
// tree is never held whole as text. What dump_json throws is thrown after the pieces before it.
void dump_json_to(const Json& value, const JsonWriteOptions& options, const JsonSink& sink);

// Canonical text for digests: keys sorted, "," and ":" without spaces, one line, UTF-8 kept.
std::string canonical_json(const Json& value);

// The one-line form of audit CSV details: keys sorted, ", " and ": ", UTF-8 kept.
std::string audit_json(const Json& value);

// Reads one JSON value (any kind at the root; callers check it is an object). Accepts one
// leading UTF-8 byte-order mark and the tokens NaN, Infinity and -Infinity. Keys keep their
// order; a repeated key keeps its first position and its last value. Integers stay integers
// (int64, or uint64 above that range); integers beyond 64 bits keep their literal text
// (big_integer), so writing the tree gives the same digits back.
// Throws ValueError, with a sentence naming the problem and its 1-based line and column, for
// bad syntax, trailing text, empty text, invalid UTF-8, numbers beyond the range of a real,
// \u escapes of lone UTF-16 surrogates (no character, so not storable as UTF-8) and nesting
// deeper than 1,000 arrays or objects.
Json parse_json(std::string_view text);

}  // namespace quorrin
