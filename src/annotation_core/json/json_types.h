// annotation_core/json: the JSON layer every stored record goes through: the value type, the
// one reader and writer, the value rules (truthiness, conversions, rounding), numbers read
// from named fields, and the program's own files on disk with their atomic and staged writes.
// It includes base only.
//
// The JSON value type of every stored record: key order is insertion order, and bool,
// integer and real stay distinct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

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

// An integer beyond 64 bits is kept as the literal text it was read as, so that writing the
// tree gives it back unchanged (a real would round it): a binary value of this subtype holding
// the digits, with a leading '-' when negative. The JSON writer writes it as that text; it
// refuses every other binary value.
inline constexpr std::uint64_t BIG_INTEGER_SUBTYPE = 0x494e54;  // "INT"

inline Json big_integer(std::string_view literal) {
    return Json::binary(Json::binary_t::container_type(literal.begin(), literal.end()),
                        BIG_INTEGER_SUBTYPE);
}

// The literal of a value made by big_integer; nothing for every other value.
inline std::optional<std::string_view> big_integer_literal(const Json& value) {
    if (!value.is_binary()) return std::nullopt;
    const Json::binary_t& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != BIG_INTEGER_SUBTYPE) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
}  // namespace quorrin
