// Opening a large workspace: migrating and validating a 10,000-item manifest must stay well
// under the time a user notices (200 ms on 8 cores).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "annotation_core/base/identifiers.h"
#include "annotation_core/workspace/workspace_service.h"

namespace {

using namespace quorrin;

// Items as the workspace files write them: paths, source details, metadata and inspection
// stamps, with tags stored as comma-separated text to be cleaned.
Json large_manifest(int item_count, int version) {
    Json items = Json::array();
    // Goes to the underlying array to reserve room for every item up front, so the 10,000 appends
    // never reallocate it. get_ref needs the value to be an array already, which is why items
    // starts as Json::array() and not as null.
    items.get_ref<Json::array_t&>().reserve(static_cast<size_t>(item_count));
    for (int i = 0; i < item_count; ++i) {
        const std::string id = uuid4_hex();
        // The remainders vary the records from item to item. For i = 21 the status is New (21 % 3
        // = 0), the split Train (21 % 5 = 1), the note "check the stem" (21 % 7 = 0), the object
        // count 4 and the last tag 3. Every tag text repeats "leaf", so a duplicate is there in
        // each item.
        items.push_back({{"id", id},
                         {"display_name", fmt::format("leaf_{:05}.png", i)},
                         {"source_name", fmt::format("leaf_{:05}.png", i)},
                         {"source_path", fmt::format("/srv/photos/batch{}/leaf_{:05}.png", i % 40, i)},
                         {"sha256", sha256_hex(id)},
                         {"managed_image", fmt::format("Leaves_data/images/{}.png", id)},
                         {"state_file", fmt::format("Leaves_data/states/{}.json", id)},
                         {"width", 4000},
                         {"height", 3000},
                         {"object_count", i % 17},
                         {"status", i % 3 ? "In Progress" : "New"},
                         {"split", i % 5 ? "Train" : "Validation"},
                         {"tags", "leaf, batch, leaf, " + std::to_string(i % 9)},
                         {"notes", i % 7 ? "" : "check the stem"},
                         {"added_at", "2026-01-05T10:00:00"},
                         {"modified_at", "2026-01-06T11:00:00"},
                         {"missing", false},
                         {"inspection_status", "pass"}});
    }
    Json manifest = {{"format", "QuorrinWorkspace"},
                     {"version", version},
                     {"name", "Leaves"},
                     {"data_directory", "Leaves_data"},
                     {"items", std::move(items)}};
    // Only version 2 carries schema_version beside version; a version 1 manifest goes without the
    // key.
    if (version == 2) manifest["schema_version"] = 2;
    return manifest;
}

void BM_MigrateManifest(benchmark::State& state) {
    // Built before the loop, so generating ids and hashes is not timed. The argument is the
    // manifest version, 1 or 2.
    const Json manifest = large_manifest(10000, static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(WorkspaceService::migrate_manifest(manifest));
}
BENCHMARK(BM_MigrateManifest)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ValidateManifest(benchmark::State& state) {
    // The generated manifest goes through validation once here, so the loop times validating a
    // manifest that has already passed, not the raw one.
    const Json manifest = WorkspaceService::validate_manifest(large_manifest(10000, 2));
    for (auto _ : state) benchmark::DoNotOptimize(WorkspaceService::validate_manifest(manifest));
}
BENCHMARK(BM_ValidateManifest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
