// Standard Base64 with padding and without line breaks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorrin {

std::string base64_encode(std::string_view bytes);
// Strict decoding: only the standard alphabet, length a multiple of four, padding only at the
// end. Raises ValueError otherwise.
std::string base64_decode(std::string_view text);
// The same rules for one piece of a text, on the calling thread: decodes `text` (a whole
// number of four-character groups, padding allowed in its last) into `out`, which has room for
// text.size() / 4 * 3 bytes, and returns how many it wrote; nothing for text that is no Base64.
// A piece followed by more text must not end in padding: the caller checks that.
std::optional<std::size_t> base64_decode_into(std::string_view text, char* out);

}  // namespace quorrin
