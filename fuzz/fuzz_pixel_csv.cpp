// The pixel CSV drawing import, on a 64 x 48 image.
#include "annotation_core/formats/pixel_csv_reader.h"
#include "fuzz_support.h"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::string> palette = {"red", "green", "blue"};
    fuzz::refusing_quietly([&] {
        const std::vector<Json> shapes =
            read_pixel_csv_shapes(fuzz::as_text(data, size), {64, 48}, palette);
        // An accepted file must give at least one shape; text without any has to be refused by the
        // reader rather than returned as an empty list.
        QUORRIN_FUZZ_CHECK(!shapes.empty());
    });
    return 0;
}
