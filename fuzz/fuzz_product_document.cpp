// The text of a product document: accepted only when it is valid UTF-8, and then shown as it
// is; the offset of a refusal points at the first byte the lossy decoder replaces.
#include "annotation_core/base/utf8_text.h"
#include "fuzz_support.h"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    const std::optional<std::size_t> bad = first_invalid_utf8(bytes);
    const std::string decoded = decode_utf8_replacing(bytes);
    if (!bad) {
        QUORRIN_FUZZ_CHECK(decoded == bytes);
        return 0;
    }
    QUORRIN_FUZZ_CHECK(*bad < bytes.size());
    QUORRIN_FUZZ_CHECK(!first_invalid_utf8(bytes.substr(0, *bad)));
    QUORRIN_FUZZ_CHECK(decoded.compare(0, *bad, bytes.substr(0, *bad)) == 0);
    QUORRIN_FUZZ_CHECK(decoded.compare(*bad, 3, "\xEF\xBF\xBD") == 0);
    return 0;
}
