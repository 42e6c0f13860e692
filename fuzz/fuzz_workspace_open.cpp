// Opening a workspace manifest: migrated, every item's managed image looked up inside the
// workspace folder, and the item to open chosen.
#include "annotation_core/json/json_io.h"
#include "annotation_core/workspace/workspace_files.h"
#include "fuzz_support.h"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::refusing_quietly([&] {
        const Json manifest = parse_json(fuzz::as_text(data, size));
        if (!manifest.is_object()) return;
        const WorkspaceOpenPlan plan = plan_workspace_open("/fuzz/workspace/set.quorworkspace", manifest);
        const Json& items = plan.migration.payload["items"];
        QUORRIN_FUZZ_CHECK(items.is_array());
        for (const Json& item : items) QUORRIN_FUZZ_CHECK(item["missing"].is_boolean());
        // Nothing exists below /fuzz: no item can be opened.
        QUORRIN_FUZZ_CHECK(!plan.item_to_open);
    });
    return 0;
}
