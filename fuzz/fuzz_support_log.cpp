// A log file on its way into the support bundle: the lossy UTF-8 decoding, then the masking
// of user names under a fixed home folder.
#include "annotation_core/base/utf8_text.h"
#include "fuzz_support.h"
#include "runtime/support_bundle.h"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    const std::string text = decode_utf8_replacing(bytes);
    QUORRIN_FUZZ_CHECK(!first_invalid_utf8(text));
    QUORRIN_FUZZ_CHECK(first_invalid_utf8(bytes) || text == bytes);
    const std::string masked = anonymize_diagnostic_text(text, "/home/user1");
    QUORRIN_FUZZ_CHECK(!first_invalid_utf8(masked));
    QUORRIN_FUZZ_CHECK(masked.find("/home/user1") == std::string::npos);
    // Masking leaves nothing a second pass would mask.
    QUORRIN_FUZZ_CHECK(anonymize_diagnostic_text(masked, "/home/user1") == masked);
    return 0;
}
