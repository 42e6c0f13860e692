// The workspace manifest: checked, migrated and opened, its items' paths resolved inside the
// workspace folder.
#include "annotation_core/json/json_io.h"
#include "annotation_core/workspace/workspace_service.h"
#include "fuzz_support.h"

using namespace quorrin;

// Parses the input, passes over anything but an object, and moves the migrated manifest into a
// fresh service. The three item readers run for their errors alone and their results are dropped;
// an exception that refusing_quietly does not catch is a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::refusing_quietly([&] {
        const Json manifest = parse_json(fuzz::as_text(data, size));
        if (!manifest.is_object()) return;
        MigrationResult result = WorkspaceService::migrate_manifest(manifest);
        WorkspaceService service;
        service.attach("/fuzz/workspace/set.quorws", std::move(result.payload));
        for (const Json& item : service.items()) {
            workspace_item_id(item);
            workspace_item_managed_image(item);
            workspace_item_state_file(item);
        }
    });
    return 0;
}
