// The project file, read as Load Project reads it: migration to the current schema,
// normalisation, the embedded image decoded, and the document records built from it.
#include <opencv2/core.hpp>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/json/json_io.h"
#include "fuzz_support.h"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::refusing_quietly([&] {
        Json payload = parse_json(fuzz::as_text(data, size));
        if (!payload.is_object()) return;
        normalize_project_payload(payload);
        MigrationResult result = migrate_project_payload(std::move(payload));
        const cv::Mat image = decode_image_rgb(decode_embedded_image(result.payload));
        QUORRIN_FUZZ_CHECK(image.type() == CV_8UC3);
        result.payload.erase("image_data");
        AnnotationState::from_mapping(result.payload).to_mapping();
    });
    return 0;
}
