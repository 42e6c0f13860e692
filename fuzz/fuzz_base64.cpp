// Base64: any text decodes or is refused; what decodes encodes back to text that decodes to
// the same bytes, and any bytes survive encoding.
#include "annotation_core/formats/base64_codec.h"
#include "fuzz_support.h"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    QUORRIN_FUZZ_CHECK(base64_decode(base64_encode(input)) == input);
    std::string decoded;
    try {
        decoded = base64_decode(input);
    } catch (const ValueError&) {
        return 0;
    }
    QUORRIN_FUZZ_CHECK(base64_decode(base64_encode(decoded)) == decoded);
    return 0;
}
