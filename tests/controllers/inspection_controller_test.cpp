// The golden-template workflow of the open document through its controller on a window-less
// application: capture, run, edits, removal, the file round trip and the read-only refusals.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/json/json_files.h"
#include "runtime/write_guard.h"
#include "app/application_controllers.h"
#include "controllers/inspection_controller.h"
#include "annotation_core/inspection/inspection_batch_run.h"
#include "annotation_core/workspace/workspace_records.h"
#include "controllers/background_task_controller.h"
#include "core_support/refusal.h"
#include "qt_support/bracket_document.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::bracket_images;
using testing::BracketDocumentTest;
using testing::refusal;
using testing::square;

class InspectionControllerTest : public BracketDocumentTest {
protected:
    InspectionControllerTest() : BracketDocumentTest("inspection-controller") {}

    // Looks at the document's own extension data and not at what the controller returns, so a
    // comparison with it proves that the template was stored. It hands out a reference, so use it
    // at once and do not hold it across a change of the template.
    const Json& stored() { return member(app.document_extensions(), INSPECTION_EXTENSION_KEY); }
    // Grows the boss about its own corner: its area and lengths change, the plate's do not.
    void grow_boss() {
        // Shape 1 has to be the boss, since the tests afterwards look for failing rows under that
        // name. The side of 48 must be far enough from the captured one to break the template's
        // tolerances.
        Json boss = square("Boss", 180, 40, 48);
        app._ensure_document_commands().replace_shape(1, ShapeRecord{boss, nullptr}, false);
    }
};

// Regression: two shapes of one name and type in different classes are both occurrence 1, and
// a tolerance set from either result row was refused as ambiguous; the row names its feature.
TEST_F(InspectionControllerTest, AToleranceFromAResultRowGoesToThatRowsFeatureAmongNamesakes) {
    // The two holes share name and type but differ in class and in size, 30 against 40. The sizes
    // are what lets the test tell their area rows apart later.
    Json first = square("Hole", 20, 20, 30);
    first["class_id"] = 0;
    Json second = square("Hole", 200, 40, 40);
    second["class_id"] = 1;
    std::vector<ShapeRecord> shapes;
    shapes.push_back({first, nullptr});
    shapes.push_back({second, nullptr});
    // Replaces the whole list, so the fixture's own shapes are gone and the template captures just
    // the two holes.
    app._ensure_document_commands().set_shapes(std::move(shapes), std::nullopt, false);
    inspection().create_template("Holes", 0.5, 2.0, 1.0);
    const Json features = inspection().current_profile()["features"];
    ASSERT_EQ(features.size(), 2u);
    // A precondition of the case: if the occurrences differed, name and occurrence alone would
    // identify the row and the feature index would go untested.
    ASSERT_EQ(features[0]["occurrence"], features[1]["occurrence"]);

    const InspectionReport report = inspection().run();
    // These pointers lead into report.rows. They stay valid because the report is const and lives
    // to the end of the test, while later runs return reports of their own.
    std::vector<const InspectionRow*> areas;
    for (const InspectionRow& row : report.rows) {
        if (row.metric_key == "area") areas.push_back(&row);
    }
    ASSERT_EQ(areas.size(), 2u);
    ASSERT_TRUE(areas[0]->feature_index && areas[1]->feature_index);
    EXPECT_NE(*areas[0]->feature_index, *areas[1]->feature_index);
    // Takes the row with the larger reference area whichever order the rows come in. With
    // references of 900 and 1600 the condition is true and index 1 is taken; with 1600 and 900 it
    // is index 0.
    const InspectionRow& larger = *areas[areas[0]->reference < areas[1]->reference ? 1 : 0];
    // The feature index goes in as a separate argument because the mapping does not carry it.
    // Without it, the mapping fits both holes equally well.
    inspection().set_tolerance(larger.to_mapping(), 7.0, larger.feature_index);
    for (const InspectionRow& row : inspection().run().rows) {
        if (row.metric_key != "area") continue;
        // Exactly one of the two area rows may change its source; the namesake has to stay on the
        // template-wide tolerance.
        const bool chosen = row.feature_index == larger.feature_index;
        EXPECT_EQ(row.tolerance_source, chosen ? "feature" : "global") << *row.feature_index;
        if (chosen) EXPECT_EQ(row.tolerance, 7.0);
    }
    // The stored report rows keep their fields: the index is not written.
    EXPECT_FALSE(larger.to_mapping().contains("feature_index"));
}

TEST_F(InspectionControllerTest, CaptureRunToleranceAndRemovalStoreThroughTheDocument) {
    EXPECT_TRUE(inspection().current_profile().empty());
    // Without a template the run is refused by an exception whose text the window can show.
    // refusal() turns that into a string to compare.
    EXPECT_EQ(refusal([&] { inspection().run(); }),
              "Create a golden template before running an inspection.");

    const Json profile = inspection().create_template("Bracket", 0.5, 2.0, 1.0);
    EXPECT_EQ(profile["name"], "Bracket");
    EXPECT_EQ(stored(), profile);
    EXPECT_TRUE(app.unsaved_changes());
    // The drawing has not changed since the capture, so it must pass against its own template.
    EXPECT_TRUE(inspection().run().passed);

    grow_boss();
    const InspectionReport report = inspection().run();
    ASSERT_FALSE(report.passed);
    // Kept as a mapping, which is the form set_tolerance takes. The loop does not stop at the
    // first match, so this ends up as the last failing boss row that has a metric.
    std::optional<Json> failing;
    for (const InspectionRow& row : report.rows) {
        if (row.status == "fail" && row.shape == "Boss" && row.metric_key) failing = row.to_mapping();
    }
    ASSERT_TRUE(failing);

    // The flag is cleared first, so that finding it set afterwards is the work of set_tolerance
    // and not left over from the capture or the edit.
    app.set_unsaved_changes(false);
    // No feature index is needed here, because a single feature bears this name.
    inspection().set_tolerance(*failing, 1.0e6);
    EXPECT_TRUE(app.unsaved_changes());
    // Starts as false, so a run that yields no matching row fails the test and does not pass by
    // default.
    bool widened = false;
    for (const InspectionRow& row : inspection().run().rows) {
        if (row.shape == "Boss" && row.metric_key == failing->at("metric_key").get<std::string>()) {
            widened = row.status == "pass" && row.tolerance == 1.0e6;
        }
    }
    EXPECT_TRUE(widened);
    // Clearing gives the row back its template-wide tolerance, so it fails again.
    inspection().set_tolerance(*failing, nullptr);
    EXPECT_FALSE(inspection().run().passed);

    // A row without a metric has nothing a tolerance could apply to, and is refused even though
    // the rest of it is valid.
    Json no_metric = *failing;
    no_metric["metric_key"] = nullptr;
    EXPECT_EQ(refusal([&] { inspection().set_tolerance(no_metric, 1.0); }),
              "Select a measurable result row.");

    const Json features = inspection().current_profile()["features"];
    // Marks the first feature as a datum and leaves the other settings empty. The second feature
    // is checked too, to show that the change stays with the one feature passed in.
    inspection().configure_gdt(features[0], true, std::nullopt, nullptr, 0);
    EXPECT_EQ(inspection().current_profile()["features"][0]["datum"], true);
    EXPECT_EQ(inspection().current_profile()["features"][1]["datum"], false);

    // This fixture has a lone document and no workspace, so there are no items to go through.
    EXPECT_EQ(refusal([&] { inspection().run_workspace_batch(folder / "out"); }),
              "Open a multi-image workspace before batch inspection.");

    app.set_unsaved_changes(false);
    inspection().remove_template();
    // The key itself has to go; a leftover null or empty template would still count as contained.
    EXPECT_FALSE(app.document_extensions().contains(INSPECTION_EXTENSION_KEY));
    EXPECT_TRUE(app.unsaved_changes());
    EXPECT_TRUE(inspection().current_profile().empty());
}

TEST_F(InspectionControllerTest, SavedTemplateLoadsBackIntoAnotherDocumentState) {
    const fs::path path = folder / "bracket.quorinspect";
    EXPECT_EQ(refusal([&] { inspection().save_template(path); }),
              "Create or load a golden template before saving it.");
    // The refusal has to come before the file is opened, or an empty file would remain.
    EXPECT_FALSE(fs::exists(path));

    const Json profile = inspection().create_template("Bracket", 0.25, 3.0, 2.0);
    EXPECT_EQ(inspection().save_template(path), path);
    // The file wraps the profile under a key of its own, while the document stores the bare
    // profile.
    EXPECT_EQ(read_json(path)["profile"], profile);

    // Template and flag are both cleared, so what the load brings back can come from nowhere but
    // the file.
    inspection().remove_template();
    app.set_unsaved_changes(false);
    EXPECT_EQ(inspection().load_template(path), profile);
    EXPECT_EQ(stored(), profile);
    EXPECT_TRUE(app.unsaved_changes());

    // A file that is not a template is refused and the stored one stays.
    const fs::path other = folder / "other.json";
    // Valid JSON with a foreign format value: the refusal rests on the content and not on a parse
    // error.
    atomic_write_json(other, Json{{"format", "something else"}});
    EXPECT_THROW(inspection().load_template(other), ValueError);
    EXPECT_EQ(stored(), profile);
}

TEST_F(InspectionControllerTest, ReadOnlyDocumentRefusesEveryChangeBeforeReadingAnything) {
    const Json profile = inspection().create_template("Bracket", 0.5, 2.0, 1.0);
    const fs::path path = folder / "kept.quorinspect";
    inspection().save_template(path);
    // Grown before the document is locked, so that the run at the end has a difference to fail on.
    grow_boss();
    // Ends up as the last row that has a metric, so the tolerance change below would be valid if
    // the document were not read-only.
    Json row;
    for (const InspectionRow& r : inspection().run().rows) {
        if (r.metric_key) row = r.to_mapping();
    }
    app.set_document_read_only(true);
    app.set_unsaved_changes(false);
    // Each change is valid apart from the lock, except for the load, whose file does not exist.
    // Seeing the read-only message there proves that the lock is checked before the path.
    const std::vector<std::function<void()>> changes = {
        [&] { inspection().create_template("Other", 1.0, 1.0, 1.0); },
        [&] { inspection().remove_template(); },
        // The missing file is not even looked at.
        [&] { inspection().load_template(folder / "missing.quorinspect"); },
        [&] { inspection().set_tolerance(row, 5.0); },
        [&] { inspection().configure_gdt(profile["features"][0], true); },
    };
    for (const auto& change : changes) {
        EXPECT_EQ(refusal(change), "The active document is read-only.");
    }
    EXPECT_EQ(stored(), profile);
    EXPECT_FALSE(app.unsaved_changes());
    // Reading stays possible.
    EXPECT_FALSE(inspection().run().passed);
    // Saving writes to a separate file and leaves the document alone, so the lock does not stop
    // it.
    EXPECT_EQ(inspection().save_template(folder / "copy.quorinspect"), folder / "copy.quorinspect");
}

// A three-image workspace whose first, open item carries the template.
class InspectionBatchTest : public InspectionControllerTest {
protected:
    // The order matters. Creating the workspace opens its first item, the shapes are then drawn on
    // that item, and the template is captured from them. The other two items get no drawing, which
    // is why a batch reports their features as missing.
    InspectionBatchTest() {
        app.create_workspace_at(folder / "set", bracket_images(folder));
        for (const Json& shape : {square("Plate", 20, 20, 100), square("Boss", 180, 40, 40)}) {
            app._ensure_document_commands().add_shape(app._deserialize_polygon(shape));
        }
        inspection().create_template("Bracket", 0.5, 2.0, 1.0);
    }
    // Needs an open workspace. It returns the live manifest and not a copy, so changes made by the
    // controller show up here at once.
    Json& manifest() { return *app.workspace_data(); }
    // Waits for the task's end, then lets the next poll deliver it.
    void finish(const BackgroundTaskHandle& handle) {
        // The worker runs in real time, but the fake scheduler moves only when told to. The
        // batch's callbacks therefore run on the test's thread, inside the advance below.
        ASSERT_TRUE(handle.future->wait_for(std::chrono::seconds(60)));
        t.scheduler.advance(BackgroundTaskController::POLL_INTERVAL_MS);
    }
    // Counts 0 when the manifest has no trail yet, so a test can compare before and after without
    // caring which case it starts from.
    std::size_t audit_events() {
        const Json& trail = member(member(manifest(), "extensions"), "quorrin.audit_trail");
        return trail.is_object() ? trail["events"].size() : 0;
    }
};

TEST_F(InspectionBatchTest, BatchInspectsEveryItemInTheBackgroundThenRecordsIt) {
    const Json& items = manifest()["items"];
    // With its image gone the third item cannot be inspected. It must be recorded as an error
    // without stopping the other two.
    fs::remove(app._workspace_item_image_path(items[2]));
    const std::size_t events_before = audit_events();

    std::optional<Json> result;
    const BackgroundTaskHandle handle = inspection().run_workspace_batch(
        folder / "out", {.done = [&](const Json& r) { result = r; }});
    // The callback writes to a local by reference, which holds because finish() delivers it before
    // the test goes on.
    finish(handle);
    ASSERT_TRUE(result);

    const Json& batch = (*result)["batch"];
    ASSERT_EQ(batch["items"].size(), 3u);
    EXPECT_EQ(batch["items"][0]["status"], "PASS");  // the open item, saved before the run
    EXPECT_EQ(batch["items"][1]["status"], "FAIL");  // no state file: an empty drawing
    EXPECT_EQ(batch["items"][1]["report"]["missing_features"], 2);
    EXPECT_EQ(batch["items"][2]["status"], "ERROR");
    EXPECT_EQ(batch["items"][2]["error"],
              "Managed image is missing: " + app._workspace_item_image_path(items[2]).string());
    EXPECT_EQ(batch["template_name"], "Bracket");
    ASSERT_TRUE(inspection().last_batch());
    EXPECT_EQ(*inspection().last_batch(), batch);

    // The same items run directly give the same verdicts.
    std::vector<InspectionBatchInput> inputs;
    // inputs.size() is the number of items already collected and thus the index of the current
    // one: 0 for the first item, 2 for the third. The image name is taken from the batch so that
    // the two results can be compared whole.
    for (const Json& item : items) {
        const std::string image = batch["items"][inputs.size()]["image"];
        inputs.push_back({workspace_item_id(item), image,
                          app._workspace_item_image_path(item),
                          app._workspace_item_state_path(item), {}});
    }
    // Runs the same inspection on the test's thread without the task runner, so a difference would
    // come from the way the controller prepares its items.
    const InspectionBatchRun direct = inspect_batch_inputs(inputs, inspection().current_profile());
    EXPECT_EQ(Json(direct.items), batch["items"]);

    for (const char* key : {"json", "csv", "pdf"}) {
        EXPECT_TRUE(fs::exists((*result)[key].get<std::string>())) << key;
    }
    // The total includes the item that ended in an error.
    EXPECT_EQ(read_json(folder / "out" / "inspection-results.json")["total_items"], 3);
    // One audit event, saved with the manifest; template batches stamp no item.
    EXPECT_EQ(audit_events(), events_before + 1);
    // Read back from disk, because the live manifest would show the event even if it had not been
    // saved.
    const Json on_disk = read_json(folder / "set.quorworkspace");
    EXPECT_EQ(member(member(on_disk, "extensions"), "quorrin.audit_trail")["events"].back()["action"],
              "inspection.workspace_batch");
    for (const Json& item : on_disk["items"]) EXPECT_FALSE(item.contains("inspection_status"));
}

// Freeing a 100-item batch takes about a second: the batch that another replaces is freed by
// a worker, not by the user-interface thread that replaces it.
TEST_F(InspectionBatchTest, AReplacedBatchIsFreedByAWorker) {
    finish(inspection().run_workspace_batch(folder / "out"));
    // A weak pointer, because a shared one held here would itself keep the first batch alive.
    const std::weak_ptr<const Json> first = inspection().last_batch();
    ASSERT_FALSE(first.expired());
    // The next batch has ended on its worker; it replaces the first when its end is delivered.
    const BackgroundTaskHandle second = inspection().run_workspace_batch(folder / "out");
    ASSERT_TRUE(second.future->wait_for(std::chrono::seconds(60)));
    // Both workers held: a release handed to them waits, one done here would not.
    std::promise<void> open_gate;
    // A shared future can be copied into each held task, so setting one promise releases them
    // together.
    const std::shared_future<void> gate = open_gate.get_future().share();
    BackgroundTaskRunner& runner = app._ensure_controllers().tasks.runner();
    std::vector<BackgroundTaskHandle> held;
    // One blocking task for each worker, so that nothing queued afterwards can start before the
    // gate opens.
    for (int i = 0; i < runner.max_workers(); ++i) {
        held.push_back(runner.submit([gate](const CancellationToken&, const ReportProgress&) {
            gate.wait();
            return std::any();
        }));
    }
    // Delivers the end of the second batch, and with it the replacement. The first batch must
    // still be alive after this, because its release is queued behind the held workers.
    t.scheduler.advance(BackgroundTaskController::POLL_INTERVAL_MS);
    EXPECT_FALSE(first.expired());
    ASSERT_TRUE(inspection().last_batch());
    EXPECT_NE(inspection().last_batch(), first.lock());

    open_gate.set_value();
    for (const BackgroundTaskHandle& task : held) ASSERT_TRUE(task.future->wait_for(std::chrono::seconds(60)));
    // The release runs at some point after the gate opens, so the test polls for it: up to 6000
    // waits of 10 ms, which is 60 seconds.
    for (int i = 0; i < 6000 && !first.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(first.expired());
}

TEST_F(InspectionBatchTest, RefusalsComeBeforeAnythingIsWritten) {
    app._workspace_read_only = true;
    EXPECT_EQ(refusal([&] { inspection().run_workspace_batch(folder / "out"); }),
              WORKSPACE_READ_ONLY_MESSAGE);
    // The lock is lifted again, or its message would hide the check for a missing template.
    app._workspace_read_only = false;
    inspection().remove_template();
    EXPECT_EQ(refusal([&] { inspection().run_workspace_batch(folder / "out"); }),
              "Create or load a golden template before batch inspection.");
    // Neither refusal may have created the output folder, since both come before the task is
    // started.
    EXPECT_FALSE(fs::exists(folder / "out"));
    EXPECT_FALSE(inspection().last_batch());
}

}  // namespace
}  // namespace quorrin
