// The drawing file, read as Load Drawing reads a JSON drawing: migration and the document
// records built from it.
#include "annotation_core/document/annotation_state.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/json/json_io.h"
#include "fuzz_support.h"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::refusing_quietly([&] {
        Json payload = parse_json(fuzz::as_text(data, size));
        if (!payload.is_object()) return;
        MigrationResult result = migrate_drawing_payload(std::move(payload));
        AnnotationState::from_mapping(result.payload).to_mapping();
    });
    return 0;
}
