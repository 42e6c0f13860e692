// annotation_core/json: the JSON layer every stored record goes through: the value type, the
// one reader and writer, the value rules (truthiness, conversions, rounding), numbers read
// from named fields, and the program's own files on disk with their atomic and staged writes.
// It includes base only.
//
// The JSON value type of every stored record: key order is insertion order, and bool,
// integer and real stay distinct.
#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

namespace quorrin {
using Json = nlohmann::ordered_json;

// An empty object with room for `capacity` members. An ordered object's members are pairs
// with a const key, so growing past its capacity deep-copies every value already in it:
// objects that take large values (shape lists, point lists) are reserved first.
inline Json reserved_object(std::size_t capacity) {
    Json object = Json::object();
    object.get_ref<Json::object_t&>().reserve(capacity);
    return object;
}
}  // namespace quorrin
