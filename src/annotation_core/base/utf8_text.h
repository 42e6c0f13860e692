// UTF-8 checks and the lossy decoding of text read from outside files (logs, documents).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorrin {

// Byte offset of the first byte that does not start a well-formed UTF-8 sequence (overlong
// forms, surrogates and code points above U+10FFFF are ill-formed); nothing for valid text.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// `bytes` as well-formed UTF-8: each maximal ill-formed subpart (the longest prefix of a
// sequence that could still have become well-formed, else one byte) becomes one U+FFFD, as
// the Unicode standard recommends. Valid text comes back unchanged.
std::string decode_utf8_replacing(std::string_view bytes);

}  // namespace quorrin
