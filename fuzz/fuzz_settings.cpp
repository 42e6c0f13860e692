// The settings file: decoded into the settings table, whose envelope decodes to itself.
#include "annotation_core/json_io.h"
#include "fuzz_support.h"
#include "runtime/config.h"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const SettingsService service(DEFAULT_SETTINGS);
    fuzz::refusing_quietly([&] {
        const Json settings = service.decode(parse_json(fuzz::as_text(data, size)));
        const Json again = service.decode(parse_json(dump_json(service.encode(settings))));
        QUORRIN_FUZZ_CHECK(dump_json(again) == dump_json(settings));
    });
    return 0;
}
