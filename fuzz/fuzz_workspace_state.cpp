// The per-item workspace state file: migrated and written back as a state payload.
#include "annotation_core/json/json_io.h"
#include "annotation_core/workspace/workspace_records.h"
#include "fuzz_support.h"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::refusing_quietly([&] {
        Json state = parse_json(fuzz::as_text(data, size));
        if (!state.is_object()) return;
        MigrationResult result = migrate_workspace_state(std::move(state));
        dump_json(build_workspace_state_payload(result.payload));
    });
    return 0;
}
