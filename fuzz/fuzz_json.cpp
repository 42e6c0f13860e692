// The JSON reader: any text is read or refused, and what is read writes back to text that
// reads back to the same text (write-back equality, NaN included).
#include "annotation_core/json/json_io.h"
#include "fuzz_support.h"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json value;
    try {
        value = parse_json(fuzz::as_text(data, size));
    } catch (const ValueError&) {
        return 0;
    }
    const std::string written = dump_json(value);
    const std::string again = dump_json(parse_json(written));
    QUORRIN_FUZZ_CHECK(written == again);

    JsonWriteOptions ascii;
    ascii.indent = std::nullopt;
    ascii.ensure_ascii = true;
    ascii.sort_keys = true;
    const std::string escaped = dump_json(value, ascii);
    QUORRIN_FUZZ_CHECK(dump_json(parse_json(escaped), ascii) == escaped);
    QUORRIN_FUZZ_CHECK(canonical_json(parse_json(canonical_json(value))) == canonical_json(value));
    return 0;
}
