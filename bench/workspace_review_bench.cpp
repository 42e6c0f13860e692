// The Workspace Auto-Annotation window on a staged batch of 5,000 proposals (250 items of 20,
// each with a primitive fit): staging the batch into the table without its save; one decision
// with the session save it triggers; and, for scale, writing the same manifest alone with
// atomic_write_json. Wall-clock time; the window is offscreen.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "annotation_core/assist/analysis_cache.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/assist/primitive_fitting.h"
#include "annotation_core/assist/review_sessions.h"
#include "annotation_core/workspace/workspace_files.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "controllers/object_proposal_controller.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"
#include "views/workspace_proposal_batch_view.h"
#include "qt_bench_main.h"

namespace fs = std::filesystem;
using namespace quorrin;

namespace {

constexpr int ITEMS = 250;
constexpr int PROPOSALS = 20;
constexpr int POINTS = 48;  // per outline

// Makes a circular outline on a grid five columns wide with a 30-pixel pitch. Index 7 lands in
// column 2, row 1, so its centre is (100, 70) and its radius 10 + 7 % 3 = 11. The radius is at
// most 12, so neighbouring outlines never touch.
AnalyzedObjectProposal proposal(int item, int index) {
    AnalyzedObjectProposal analysis;
    const double cx = 40 + 30 * (index % 5), cy = 40 + 30 * (index / 5), radius = 10 + index % 3;
    // The outline is kept twice: as points in the proposal and as JSON, the form the primitive fit
    // takes.
    Json points = Json::array();
    for (int k = 0; k < POINTS; ++k) {
        const double angle = 2 * M_PI * k / POINTS;
        const double x = cx + radius * std::cos(angle), y = cy + radius * std::sin(angle);
        analysis.proposal.points.emplace_back(x, y);
        points.push_back(Json::array({x, y}));
    }
    // Runs from 0.5 at index 0 to 0.975 at index 19, so a batch mixes weak and strong proposals.
    analysis.proposal.confidence = 0.5 + 0.025 * index;
    analysis.proposal.area_pixels = M_PI * radius * radius;
    // Left, top, width, height: index 0 gives 30, 30, 20, 20.
    analysis.proposal.bounding_box = {cx - radius, cy - radius, 2 * radius, 2 * radius};
    analysis.proposal.method = "closed-edge";
    analysis.primitive_fit = fit_shape_to_primitive(Json{{"points", std::move(points)}});
    // Cycles through -1, 0 and 1.
    analysis.suggested_class_id = (item + index) % 3 - 1;
    return analysis;
}

struct Fixture {
    fs::path root = fs::temp_directory_path() / "workspace_review_bench";
    // The scheduler and the prompts are declared before the app that is built on them, so they
    // also outlive it on destruction.
    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    std::unique_ptr<OstrealApp> app;
    ProposalBatch batch;
    // Obtained from the controller; the fixture closes it but never deletes it.
    WorkspaceProposalBatchWindow* window = nullptr;

    Fixture() {
        // Clears what an interrupted run may have left, so the workspace is always created in an
        // empty directory.
        fs::remove_all(root);
        fs::create_directories(root / "sources");
        std::vector<fs::path> sources;
        for (int i = 0; i < ITEMS; ++i) {
            const fs::path source = root / "sources" / ("p" + std::to_string(i) + ".png");
            // The first channel takes the item number, which stays below 256 for 250 items, so no
            // two images have the same pixels.
            cv::imwrite(source.string(), cv::Mat(24, 32, CV_8UC3, cv::Scalar(i % 256, 90, 90)));
            sources.push_back(source);
        }
        app = std::make_unique<OstrealApp>(nullptr, ApplicationPorts{scheduler, prompts});
        app->create_workspace_at(root / "set", sources);
        ObjectProposalController& controller = app->_ensure_controllers().object_proposals;
        // The cast gives null if the controller returns another kind of window, hence the check in
        // the destructor.
        window = dynamic_cast<WorkspaceProposalBatchWindow*>(controller.show_workspace_batch());
        batch.workspace_path = fs::absolute(*app->workspace_path());
        int at = 0;
        std::vector<AnalyzedObjectProposal> template_analyses;
        // The primitive fits are computed once for these 20 proposals and then copied into all 250
        // items, which spares setup 5,000 fits.
        for (int p = 0; p < PROPOSALS; ++p) template_analyses.push_back(proposal(0, p));
        // Ids come from the app's own records, so each batch item refers to an item that exists in
        // the open workspace.
        for (const Json& record : (*app->workspace_data())["items"]) {
            ProposalBatchItem item;
            item.id = record["id"].get<std::string>();
            item.name = "image " + std::to_string(at);
            item.status = "READY";
            item.state_digest = std::string(64, 'a');
            item.image_digest = std::string(64, 'b');
            item.cache_key = std::to_string(at);
            item.existing_count = 0;
            item.analyses = template_analyses;
            for (AnalyzedObjectProposal& analysis : item.analyses) {
                // Shifts the class as if proposal() had been called with this item's number. The
                // template was made for item 0, so adding 1 recovers index % 3. For item 4 and
                // index 2 the template holds 1, and (4 + 1 + 1) % 3 - 1 = -1, the same as (4 + 2)
                // % 3 - 1.
                analysis.suggested_class_id = (at + analysis.suggested_class_id + 1) % 3 - 1;
            }
            item.eligible_count = eligible_count(item.analyses, 70);
            batch.items.push_back(std::move(item));
            ++at;
        }
    }
    ~Fixture() {
        // The window is closed while the app still exists, and the files are removed only once the
        // app is gone.
        if (window) window->close();
        app.reset();
        fs::remove_all(root);
    }
};

// Set by main only while the benchmarks run; fixture() must not be called outside that span.
Fixture* shared_fixture = nullptr;
Fixture& fixture() { return *shared_fixture; }

void BM_StageBatchWithoutSave(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Copying 5,000 proposals happens before the clock starts and the copy is then moved in,
        // so manual timing covers the staging alone.
        ProposalBatch copy = f.batch;
        const auto start = std::chrono::steady_clock::now();
        f.window->stage_batch(std::move(copy));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["proposals"] = ITEMS * PROPOSALS;
}
BENCHMARK(BM_StageBatchWithoutSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// What "Accept Selected for Batch" costs the batch window: the table row and the session save.
void BM_DecisionWithSessionSave(benchmark::State& state) {
    Fixture& f = fixture();
    f.window->stage_batch(f.batch);
    int item = 0;
    for (auto _ : state) {
        // Each iteration decides on the next item, so ten iterations touch items 0 to 9 and no
        // decision repeats an earlier one.
        f.window->record_decision(f.batch.items[static_cast<std::size_t>(item++ % ITEMS)].id, {0, 3, 7});
    }
}
BENCHMARK(BM_DecisionWithSessionSave)->Unit(benchmark::kMillisecond)->Iterations(10);

// The parts of that save before the write: the session record, and the cache update.
void BM_SessionRecordAndCacheUpdate(benchmark::State& state) {
    Fixture& f = fixture();
    // A copy, so the saves below leave the app's own manifest as it was.
    Json manifest = *f.app->workspace_data();
    ItemDecisions decisions{{f.batch.items[0].id, {0}}};
    // Saved once before, as the window's batch is from its first save on.
    ProposalBatch batch = f.batch;
    const ReviewSession first = build_review_session(batch, decisions);
    batch.session_id = first.id;
    batch.created_at = first.created_at;
    // Must come before the loop: the timed saves then meet a manifest that already holds a
    // session.
    save_review_session(manifest, first);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ReviewSession session = build_review_session(batch, decisions);
        const auto built = std::chrono::steady_clock::now();
        save_review_session(manifest, session);
        const auto saved = std::chrono::steady_clock::now();
        // Runs after the session save because it reads that session's stored analyses back from
        // the manifest; that lookup counts towards cache_ms.
        store_batch_analysis(manifest, batch, ANALYSIS_CACHE_MAXIMUM_ENTRIES,
                             stored_session_analyses(manifest, session.id));
        const auto cached = std::chrono::steady_clock::now();
        // Each iteration overwrites these counters, so the report shows the last iteration's
        // split, not an average.
        state.counters["build_ms"] = std::chrono::duration<double, std::milli>(built - start).count();
        state.counters["store_ms"] = std::chrono::duration<double, std::milli>(saved - built).count();
        state.counters["cache_ms"] = std::chrono::duration<double, std::milli>(cached - saved).count();
    }
}
BENCHMARK(BM_SessionRecordAndCacheUpdate)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same manifest (session and cache included) written alone.
void BM_ManifestWriteAlone(benchmark::State& state) {
    Fixture& f = fixture();
    f.window->stage_batch(f.batch);
    // Staging and one decision come before the manifest is copied, so the copy includes the
    // session and cache they save.
    f.window->record_decision(f.batch.items[0].id, {0});
    const Json manifest = *f.app->workspace_data();
    const fs::path path = *f.app->workspace_path();
    for (auto _ : state) atomic_write_json(path, manifest);
    state.counters["bytes"] = static_cast<double>(fs::file_size(path));
}
BENCHMARK(BM_ManifestWriteAlone)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same through the workspace's own manifest writer, which the save uses.
void BM_ManifestWorkspaceWriter(benchmark::State& state) {
    Fixture& f = fixture();
    // Stages nothing itself and takes the manifest as the earlier cases left it, so comparing it
    // with the case above needs both run in order.
    const Json manifest = *f.app->workspace_data();
    const fs::path path = *f.app->workspace_path();
    for (auto _ : state) write_workspace_json(path, manifest);
}
BENCHMARK(BM_ManifestWorkspaceWriter)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "workspace-review-bench", [] {
        // Lives inside the callback, so the window and app are torn down before run_qt_benchmarks
        // returns.
        Fixture shared;
        shared_fixture = &shared;
        benchmark::RunSpecifiedBenchmarks();
        // Cleared before the fixture is destroyed, so the pointer never dangles.
        shared_fixture = nullptr;
    });
}
