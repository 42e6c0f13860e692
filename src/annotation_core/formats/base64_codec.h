// Standard Base64 with padding and without line breaks.
#pragma once

#include <string>
#include <string_view>

namespace quorrin {

std::string base64_encode(std::string_view bytes);
// Strict decoding: only the standard alphabet, length a multiple of four, padding only at the
// end. Raises ValueError otherwise.
std::string base64_decode(std::string_view text);

}  // namespace quorrin
