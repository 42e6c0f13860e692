// The settings file: decoded into the settings table, whose envelope decodes to itself; the
// loupe's stored window geometry, fitted to a screen, stays on it.
#include "annotation_core/geometry/loupe.h"
#include "annotation_core/json/json_io.h"
#include "fuzz_support.h"
#include "runtime/config.h"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const SettingsService service(DEFAULT_SETTINGS);
    fuzz::refusing_quietly([&] {
        const Json settings = service.decode(parse_json(fuzz::as_text(data, size)));
        const Json again = service.decode(parse_json(dump_json(service.encode(settings))));
        QUORRIN_FUZZ_CHECK(dump_json(again) == dump_json(settings));
        const Json& geometry = settings["loupe_geometry"];
        if (geometry.is_string()) {
            const cv::Rect screen(0, 0, 1920, 1080);
            const WindowGeometry fitted = fit_window_geometry(geometry.get<std::string>(), {screen});
            QUORRIN_FUZZ_CHECK(fitted.width >= 1 && fitted.width <= screen.width);
            QUORRIN_FUZZ_CHECK(fitted.height >= 1 && fitted.height <= screen.height);
        }
    });
    return 0;
}
