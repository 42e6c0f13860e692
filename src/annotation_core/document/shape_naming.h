// Automatic shape names from a naming pattern, in which a run of "#" marks the place and the
// minimum width of the number, and the next free number for a pattern given the names in use.
// Patterns and names are UTF-8 text compared byte for byte; digits are the ASCII digits 0-9.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "annotation_core/document/document_records.h"

namespace quorrin {

// A pattern split at its first run of "#": the text before it, the run's length and the text
// after it. A pattern without "#" is all prefix, with run length 0 and an empty suffix.
struct HashSpec {
    std::string prefix;
    std::size_t run_length = 0;
    std::string suffix;
    friend bool operator==(const HashSpec&, const HashSpec&) = default;
};

HashSpec extract_hash_spec(std::string_view pattern);

// The next number for `pattern` given the names in use: one more than the largest number of
// the names that are exactly prefix, at least run-length digits and suffix; when none is (or
// the pattern has no "#"), of the names "Poly<digits>" (any letter case, optional white space
// before the digits). Without such names: shape_count + 1 when there are shapes, else
// fallback_start. A number whose successor exceeds the range of long long is left out, as
// though its name did not match, so the result never overflows.
long long next_counter_from_existing(std::string_view pattern,
                                     const std::vector<std::string>& names, std::size_t shape_count,
                                     long long fallback_start = 1);

// next_counter_from_existing for the names of `shapes` (those without one left out), with
// their count and a fallback of 1: the number a new shape of the document takes.
long long next_counter_for_shapes(std::string_view pattern, const std::vector<ShapeRecord>& shapes);

// The next number for a pattern, worked out on a worker with the document it was prepared for;
// valid while the pattern is the one in use.
struct NamingAhead {
    std::string pattern;
    long long next_counter = 1;
};

// The name for `number`: without "#" the pattern followed by the number; otherwise the number
// zero-padded to the count of all "#" replaces the first run of that many "#" (a longer number
// is not cut). When the "#" form several runs no such place exists and the pattern comes back
// unchanged. A negative number keeps its sign in front of the zeros ("-05").
std::string apply_naming_pattern(std::string_view pattern, long long number);

}  // namespace quorrin
