// Workflow profile exchange files (".quorworkflow") and stored profile stores: an accepted file
// gives a profile that exports and parses back to the same profile, and a store read from any
// manifest value never fails and lists only profiles that normalise again unchanged.
#include <string>

#include "annotation_core/inspection/workflow_profiles.h"
#include "annotation_core/json/json_io.h"
#include "fuzz_support.h"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::refusing_quietly([&] {
        const Json payload = parse_json(fuzz::as_text(data, size));
        Json manifest = Json::object();
        manifest["extensions"][std::string(WORKFLOW_PROFILES_KEY)] = payload;
        const Json store = workflow_profiles(manifest);
        for (const Json& profile : store["profiles"]) {
            QUORRIN_FUZZ_CHECK(dump_json(normalize_workflow_profile(profile)) == dump_json(profile));
        }
        fuzz::refusing_quietly([&] {
            const Json profile = parse_workflow_profile_payload(payload);
            const Json again = parse_workflow_profile_payload(build_workflow_profile_payload(profile));
            QUORRIN_FUZZ_CHECK(dump_json(again) == dump_json(profile));
        });
    });
    return 0;
}
