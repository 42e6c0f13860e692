// Recipes, process control and the evidence package through the inspection controller on a
// window-less application, with and without a workspace; the recipe batch and a cancelled
// batch through the task runner; the audit trail across the undo journal.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/version_info.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/inspection/recipe.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/workspace/audit_trail.h"
#include "annotation_core/workspace/workspace_records.h"
#include "app/application_controllers.h"
#include "controllers/background_task_controller.h"
#include "controllers/inspection_controller.h"
#include "core_support/python_oracle.h"
#include "core_support/refusal.h"
#include "qt_support/bracket_document.h"
#include "runtime/write_guard.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::bracket_images;
using testing::refusal;
using testing::ScratchAppTest;
using testing::square;
using testing::TestApp;

// Takes whatever holds an "extensions" member, be it the manifest or a document's extensions
// wrapped in an object. The names keep the order of the trail, so back() is the latest event.
std::vector<std::string> actions(const Json& holder) {
    std::vector<std::string> names;
    // Held in a local, so that the loop does not run over a part of a temporary that is already
    // gone.
    const Json trail = audit_trail(holder);
    for (const Json& event : trail["events"]) names.push_back(event["action"]);
    return names;
}

// Returns a copy, which stays as it was when the trail grows later.
Json events(const Json& holder) { return audit_trail(holder)["events"]; }

// Every file below the folder with its bytes, so "nothing changed" is one comparison.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
    // Maps each path to the SHA-256 of the file. Directories are left out, so an empty folder that
    // appears or vanishes does not count as a change.
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) contents[entry.path().string()] = file_sha256(entry.path());
    }
    return contents;
}

class InspectionRecipeTest : public ScratchAppTest {
protected:
    InspectionRecipeTest() : ScratchAppTest("inspection-recipe") {}

    // Adds the plate as shape 0 and the boss as shape 1. The undo test removes shape 1 and relies
    // on that order.
    void draw_bracket() {
        for (const Json& shape : {square("Plate", 20, 20, 100), square("Boss", 180, 40, 40)}) {
            app._ensure_document_commands().add_shape(app._deserialize_polygon(shape));
        }
    }
    InspectionController& inspection() { return app._ensure_controllers().inspection; }
    // The audit helpers expect an object with an "extensions" member, so the document's extensions
    // are wrapped to look like a manifest.
    std::vector<std::string> document_actions() {
        return actions(Json{{"extensions", app.document_extensions()}});
    }
    // Waits in real time for the worker, then advances the fake scheduler by one poll, in which
    // the callbacks run on the test's thread. A failed wait ends just this helper and not the test
    // that called it.
    void finish(const BackgroundTaskHandle& handle) {
        ASSERT_TRUE(handle.future->wait_for(std::chrono::seconds(60)));
        t.scheduler.advance(BackgroundTaskController::POLL_INTERVAL_MS);
    }
};

// ---- without a workspace --------------------------------------------------------------------

class LoneDocumentRecipeTest : public InspectionRecipeTest {
protected:
    LoneDocumentRecipeTest() {
        // cv::Mat takes rows first, so the image is 300 wide and 200 high. The flag is cleared at
        // the end so that tests start from a document that counts as saved.
        app.set_working_image(cv::Mat(200, 300, CV_8UC3, cv::Scalar::all(0)));
        draw_bracket();
        app.set_unsaved_changes(false);
    }
};

// Goes through a recipe's life in a lone document: the refusals before there is one, two
// revisions, a run, the file round trip and the missing image. The document's own extensions hold
// both the recipe and the trail here, as there is no manifest.
TEST_F(LoneDocumentRecipeTest, RecipeRevisionsFileRoundTripAndRunAreAuditedInTheDocument) {
    EXPECT_EQ(refusal([&] { inspection().create_recipe("Plan", "A"); }),
              "Create or load a Golden Template before creating a recipe.");
    EXPECT_EQ(refusal([&] { inspection().run_recipe(); }),
              "Create or load an inspection recipe before running it.");
    EXPECT_EQ(refusal([&] { inspection().save_recipe(folder / "x.quorrecipe"); }),
              "Create or load an inspection recipe before saving it.");
    EXPECT_TRUE(inspection().current_recipe().empty());

    inspection().create_template("Bracket", 0.5, 2.0, 1.0);
    // Creating the template has set the flag, so it is cleared to show that create_recipe sets it
    // by itself.
    app.set_unsaved_changes(false);
    const Json first = inspection().create_recipe("Plan", "A", "P-100", "first");
    // An event appended without the dirty flag would be lost when the clean document closes.
    EXPECT_TRUE(app.unsaved_changes());
    // Creating over the stored recipe makes a revision of it: the id and the creation time stay,
    // while the sequence goes from 1 to 2.
    const Json second = inspection().create_recipe("Plan", "B");
    EXPECT_EQ(second["id"], first["id"]);
    EXPECT_EQ(second["created_at"], first["created_at"]);
    EXPECT_EQ(first["sequence"], 1);
    EXPECT_EQ(second["sequence"], 2);
    EXPECT_EQ(inspection().current_recipe(), second);
    EXPECT_EQ(member(app.document_extensions(), INSPECTION_RECIPE_KEY), second);

    const RecipeEvaluation evaluation = inspection().run_recipe();
    EXPECT_EQ(evaluation.recipe_revision, "B");
    EXPECT_TRUE(evaluation.inspection_passed);
    // Two saves and one run, in that order. Creating the template leaves no event in the trail.
    EXPECT_EQ(document_actions(), (std::vector<std::string>{"inspection.recipe_saved",
                                                            "inspection.recipe_saved",
                                                            "inspection.recipe_run"}));
    // Index 2 is the run, after the two saves. Its details are compared as a whole below, so an
    // additional key would fail the test as well.
    const Json run_event = events(Json{{"extensions", app.document_extensions()}})[2];
    EXPECT_EQ(run_event["details"],
              (Json{{"recipe_id", second["id"]}, {"revision", "B"},
                    {"status", evaluation.status()}, {"quality_errors", evaluation.quality_error_count}}));
    // Checks the trail after three appends, which a rewritten or reordered event would break.
    EXPECT_TRUE(validate_audit_trail(Json{{"extensions", app.document_extensions()}}).valid);

    // Saved, removed, then loaded back: the recipe and its template return.
    const fs::path path = folder / "plan.quorrecipe";
    EXPECT_EQ(inspection().save_recipe(path), path);
    // Recipe and template are both removed, so that what is found after the load has to come from
    // the file.
    inspection().remove_recipe();
    inspection().remove_template();
    EXPECT_TRUE(inspection().current_recipe().empty());
    const Json loaded = inspection().load_recipe(path);
    EXPECT_EQ(loaded, second);
    // The recipe carries copies of the inspection and quality profiles, and loading it makes both
    // of them the document's current ones.
    EXPECT_EQ(inspection().current_profile(), second["inspection_profile"]);
    EXPECT_EQ(app.get_annotation_quality_profile(), second["quality_profile"]);

    // An empty Mat stands for having no image. The recipe is still loaded, so the run gets past
    // that check and reaches the one for the image.
    app.set_working_image(cv::Mat());
    EXPECT_EQ(refusal([&] { inspection().run_recipe(); }),
              "Load an image before running the inspection recipe.");
}

TEST_F(LoneDocumentRecipeTest, ReadOnlyDocumentRefusesRecipeChangesBeforeReadingAnything) {
    inspection().create_template("Bracket", 0.5, 2.0, 1.0);
    const Json recipe = inspection().create_recipe("Plan", "A");
    // A copy of the whole extension data, so that the comparison at the end covers the recipe, the
    // template and the audit trail together.
    const Json extensions = app.document_extensions();
    app.set_document_read_only(true);
    app.set_unsaved_changes(false);
    const std::vector<std::function<void()>> changes = {
        [&] { inspection().create_recipe("Plan", "B"); },
        [&] { inspection().activate_recipe(recipe); },
        [&] { inspection().remove_recipe(); },
        [&] { inspection().load_recipe(folder / "missing.quorrecipe"); },
    };
    // The load names a file that does not exist. Getting the read-only message and not a file
    // error shows that the lock is checked first.
    for (const auto& change : changes) {
        EXPECT_EQ(refusal(change), "The active document is read-only.");
    }
    EXPECT_EQ(app.document_extensions(), extensions);
    EXPECT_FALSE(app.unsaved_changes());
}

// Undo, redo and restore put back an older drawing, never an older audit trail.
TEST_F(LoneDocumentRecipeTest, AuditTrailSurvivesUndoRedoAndRestore) {
    // Starts a fresh history of up to 100 entries that asks the application for the document state
    // when it logs. The entry logged next becomes index 0, the one restored at the end.
    app.history = HistoryManager(100, [this] { return app._history_document_state(); });
    app.history.log_action("Loaded image", app.polygons(),
                           std::make_shared<const cv::Mat>(app.cv_image_raw.clone()),
                           app.measurement_calibration());
    inspection().create_template("Bracket", 0.5, 2.0, 1.0);
    // Removes the boss and logs the result, so entry 0 has two shapes and entry 1 has one.
    app._ensure_document_commands().remove_shapes({1}, true);
    app.history.log_action("Removed", app.polygons());
    inspection().create_recipe("Plan", "A");
    inspection().run_recipe();
    // Both events come after the last log_action call above, so neither entry was logged with them
    // in place. Putting an entry's extensions back whole would therefore lose them, which is what
    // the comparisons below would show.
    const std::vector<std::string> expected = document_actions();
    ASSERT_EQ(expected.size(), 2u);

    // Steps back to entry 0, which brings the removed shape back: one shape becomes two.
    ASSERT_TRUE(app.undo_last_polygon());
    EXPECT_EQ(app.polygons().size(), 2u);
    EXPECT_EQ(document_actions(), expected);
    ASSERT_TRUE(app.redo_polygon());
    EXPECT_EQ(app.polygons().size(), 1u);
    EXPECT_EQ(document_actions(), expected);
    // restore() hands back the state of entry 0 and leaves the document alone;
    // _apply_command_state then puts it into the document. Undo and redo above do both in one
    // call.
    std::optional<HistoryState> state = app.history.restore(0);
    ASSERT_TRUE(state);
    app._apply_command_state(std::move(*state));
    EXPECT_EQ(app.polygons().size(), 2u);
    EXPECT_EQ(document_actions(), expected);
}

TEST_F(LoneDocumentRecipeTest, SpcLoadsOnlyBatchReportsAndNeedsABatch) {
    EXPECT_EQ(refusal([&] { inspection().analyze_spc(); }),
              "Run Workspace Batch Inspection or load a batch report before SPC analysis.");
    EXPECT_EQ(refusal([&] { inspection().export_evidence_package(folder / "evidence"); }),
              "Run or load a Workspace Batch Inspection before exporting evidence.");
    const fs::path other = folder / "other.json";
    // The file is readable JSON and even has a list of items, so what makes the load refuse it is
    // its format value.
    atomic_write_json(other, Json{{"format", "QuorrinInspectionRecipe"}, {"items", Json::array()}});
    EXPECT_EQ(refusal([&] { inspection().load_spc_batch(other); }),
              "SPC requires a Quorrin Inspection Batch Report.");
    // A refused file must not become the current batch, or the next analysis would run on it.
    EXPECT_FALSE(inspection().last_batch());
    EXPECT_FALSE(fs::exists(folder / "evidence"));
}

// ---- on a three-image workspace ---------------------------------------------------------------

class WorkspaceRecipeTest : public InspectionRecipeTest {
protected:
    // The workspace has to exist first, because the shapes and the template go to the item it
    // opens.
    WorkspaceRecipeTest() {
        app.create_workspace_at(folder / "set", bracket_images(folder));
        draw_bracket();
        inspection().create_template("Bracket", 0.5, 2.0, 1.0);
    }
    Json& manifest() { return *app.workspace_data(); }
    // create_workspace_at was given "set" in this folder, and the manifest lies beside it under
    // that name with the workspace extension.
    fs::path manifest_path() { return folder / "set.quorworkspace"; }
};

TEST_F(WorkspaceRecipeTest, RecipeLivesInTheManifestAndItsEventsAreSavedThere) {
    const Json recipe = inspection().create_recipe("Plan", "A");
    // No save is called here, so finding the recipe on disk shows that create_recipe writes the
    // manifest itself.
    const Json on_disk = read_json(manifest_path());
    EXPECT_EQ(member(on_disk["extensions"], INSPECTION_RECIPE_KEY), recipe);
    EXPECT_EQ(actions(on_disk), std::vector<std::string>{"inspection.recipe_saved"});
    // The manifest's copy wins over the open item's.
    Json changed = recipe;
    // Just the manifest's copy in memory is changed to revision Z. The open item was not touched,
    // so reading Z tells which of the two copies is used.
    changed["revision"] = "Z";
    manifest()["extensions"][std::string(INSPECTION_RECIPE_KEY)] = changed;
    EXPECT_EQ(inspection().current_recipe()["revision"], "Z");

    inspection().remove_recipe();
    // The removal must reach the file as well, or the recipe would be back the next time the
    // workspace is opened.
    EXPECT_FALSE(read_json(manifest_path())["extensions"].contains(INSPECTION_RECIPE_KEY));
    EXPECT_TRUE(inspection().current_recipe().empty());
}

// A read-only workspace takes neither a recipe change nor a batch: the document, the
// manifest and the output folder stay as they were.
TEST_F(WorkspaceRecipeTest, ReadOnlyWorkspaceRefusesRecipeChangesAndBatchesUntouched) {
    // Recipe, recipe file and template are made before the lock, so that each change below would
    // succeed without it.
    const Json recipe = inspection().create_recipe("Plan", "A");
    const fs::path recipe_file = folder / "plan.quorrecipe";
    inspection().save_recipe(recipe_file);
    // Saves first so that the disk agrees with memory. Otherwise a pending change could be written
    // later and look like the work of a refused call.
    app.save_workspace(true);
    const Json extensions = app.document_extensions();
    const Json live = manifest();
    // Together the three snapshots cover the open document, the live manifest and the files on
    // disk. A report written to the output folder would show up in this last one, as that folder
    // lies below it.
    const auto files = folder_contents(folder);
    app._workspace_read_only = true;
    const std::vector<std::function<void()>> changes = {
        [&] { inspection().create_recipe("Plan", "B"); },
        [&] { inspection().activate_recipe(recipe); },
        [&] { inspection().remove_recipe(); },
        [&] { inspection().load_recipe(recipe_file); },
        [&] { inspection().run_workspace_recipe(folder / "out"); },
        [&] { inspection().run_workspace_batch(folder / "out"); },
    };
    // The calls run one after another against the same snapshots, so a change made by one of them
    // is still there to be found at the end.
    for (const auto& change : changes) EXPECT_EQ(refusal(change), WORKSPACE_READ_ONLY_MESSAGE);
    EXPECT_EQ(app.document_extensions(), extensions);
    EXPECT_EQ(manifest(), live);
    EXPECT_EQ(folder_contents(folder), files);
}

TEST_F(WorkspaceRecipeTest, RecipeBatchStampsEveryItemAndWritesOnlyTheReportsSwitchedOn) {
    EXPECT_EQ(refusal([&] { inspection().run_workspace_recipe(folder / "out"); }),
              "Create or load an inspection recipe before batch execution.");
    Json recipe = inspection().create_recipe("Plan", "A");
    // Changes a copy and makes it the current recipe. The sequence is still 1 in the batch below,
    // so activating a recipe does not count as a new revision.
    recipe["reporting"]["write_pdf"] = false;
    inspection().activate_recipe(recipe);
    const Json& items = manifest()["items"];
    // The third item loses its image, so the batch has one item with a drawing, one without and
    // one that cannot be inspected.
    fs::remove(app._workspace_item_image_path(items[2]));

    std::optional<Json> result;
    finish(inspection().run_workspace_recipe(folder / "out", {.done = [&](const Json& r) { result = r; }}));
    ASSERT_TRUE(result);
    // With the PDF switched off, the result must not name it either, since a caller would take the
    // path for an existing file.
    EXPECT_FALSE(result->contains("pdf"));
    EXPECT_FALSE(fs::exists(folder / "out" / "recipe-report.pdf"));
    EXPECT_TRUE(fs::exists((*result)["json"].get<std::string>()));
    EXPECT_TRUE(fs::exists((*result)["csv"].get<std::string>()));

    const Json& batch = (*result)["batch"];
    EXPECT_EQ(batch["template_name"], "Bracket");
    EXPECT_EQ(batch["recipe_id"], recipe["id"]);
    EXPECT_EQ(batch["recipe_sequence"], 1);
    ASSERT_EQ(batch["items"].size(), 3u);
    EXPECT_TRUE(batch["items"][0]["report"]["passed"].get<bool>());
    EXPECT_EQ(batch["items"][1]["status"], "FAIL");  // no state file: every feature missing
    // A drawing without shapes still goes through the quality check, so its entry has this list as
    // well as the failed inspection.
    EXPECT_TRUE(batch["items"][1].contains("quality_issues"));
    EXPECT_EQ(batch["items"][2]["status"], "ERROR");
    EXPECT_EQ(batch["items"][2]["error"],
              "Managed image is missing: " + app._workspace_item_image_path(items[2]).string());
    EXPECT_EQ(read_json(folder / "out" / "recipe-results.json")["recipe_name"], "Plan");
    ASSERT_TRUE(inspection().last_batch());
    EXPECT_EQ(*inspection().last_batch(), batch);

    // Read from disk, to show that the stamps were saved along with the batch.
    const Json on_disk = read_json(manifest_path());
    // The stamps go on all three items, including the one in error, and name the recipe and
    // revision that produced the status.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Json& item = on_disk["items"][i];
        EXPECT_EQ(item["inspection_status"], batch["items"][i]["status"]);
        EXPECT_EQ(item["inspection_recipe_id"], recipe["id"]);
        EXPECT_EQ(item["inspection_recipe_revision"], "A");
        EXPECT_FALSE(item["inspection_checked_at"].get<std::string>().empty());
    }
    EXPECT_EQ(on_disk["items"][1]["inspection_failed_measurements"],
              batch["items"][1]["report"]["failed_measurements"]);
    // An item in error has no report to take counts from. It is stamped with 0 for both, so the
    // fields are present on it too.
    EXPECT_EQ(on_disk["items"][2]["inspection_failed_measurements"], 0);
    EXPECT_EQ(on_disk["items"][2]["inspection_quality_errors"], 0);
    EXPECT_EQ(actions(on_disk).back(), "inspection.recipe_workspace_batch");
    EXPECT_EQ(events(on_disk).back()["details"]["error_items"], 1);

    // An image that is there but cannot be read is that item's error too.
    const fs::path broken = app._workspace_item_image_path(items[2]);
    // Puts a file back under the same name that exists but holds no image data. This gets past the
    // check for a missing file and fails in the decoding.
    std::ofstream(broken) << "not an image";
    // Cleared so that the second batch has to deliver a result of its own; the first one would
    // otherwise satisfy the assertion.
    result.reset();
    finish(inspection().run_workspace_recipe(folder / "out", {.done = [&](const Json& r) { result = r; }}));
    ASSERT_TRUE(result);
    const Json& again = (*result)["batch"]["items"][2];
    EXPECT_EQ(again["status"], "ERROR");
    EXPECT_NE(again["error"].get<std::string>().find(broken.string()), std::string::npos);
    EXPECT_EQ(read_json(manifest_path())["items"][2]["inspection_status"], "ERROR");
}

// The worker is held after its first item until Cancel is pressed: the batch then writes
// nothing, keeps no batch and leaves the manifest alone.
TEST_F(WorkspaceRecipeTest, CancelAfterTheFirstItemWritesAndChangesNothing) {
    // The template batch comes first, while there is no recipe yet. The recipe is created in the
    // second pass, and the same checks are then made with it in place.
    for (const bool recipe_batch : {false, true}) {
        SCOPED_TRACE(recipe_batch ? "recipe" : "template");
        if (recipe_batch) inspection().create_recipe("Plan", "A");
        app.save_workspace(true);
        // Two signals that let the threads take turns: the worker sets the first when it stops
        // after an item, and the test sets the second to let it go on.
        std::promise<void> reached;
        std::promise<void> released;
        std::shared_future<void> release = released.get_future().share();
        bool cancelled = false;
        bool done = false;
        InspectionController::BatchCallbacks callbacks;
        callbacks.done = [&](const Json&) { done = true; };
        callbacks.cancelled = [&] { cancelled = true; };
        // Called on the worker, which is why it can block there while the test's thread presses
        // Cancel. It takes the shared future by value and the promise by reference.
        callbacks.item_inspected = [&reached, release](std::size_t inspected) {
            // Stops at the first item alone. A second set_value on the same promise would throw.
            if (inspected == 1) {
                reached.set_value();
                release.wait();
            }
        };
        const fs::path out = folder / "out";
        const BackgroundTaskHandle handle =
            recipe_batch ? inspection().run_workspace_recipe(out, callbacks)
                         : inspection().run_workspace_batch(out, callbacks);
        ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        // Taken once the batch's own silent save is done (it may stamp a later second than the
        // save above): from here on a cancelled batch may write nothing.
        const Json live = manifest();
        const auto files = folder_contents(folder);
        // Cancel is pressed while the worker is still held, so the request is in place before the
        // worker can move on. In the reverse order the batch might finish first.
        handle.cancel();
        released.set_value();
        finish(handle);
        EXPECT_TRUE(cancelled);
        EXPECT_FALSE(done);
        EXPECT_FALSE(inspection().last_batch());
        Json after = manifest();
        Json before = live;
        // The time stamp may differ by a save made around the cancelling, and is left out of the
        // comparison. The remaining content has to be equal.
        after.erase("updated_at");
        before.erase("updated_at");
        EXPECT_EQ(after, before);
        EXPECT_EQ(read_json(manifest_path()), manifest());
        auto now = folder_contents(folder);
        auto then = files;
        // The manifest's hash covers that time stamp too, so the file is taken out of both maps.
        // Its content has been compared just above.
        now.erase(manifest_path().string());
        then.erase(manifest_path().string());
        EXPECT_EQ(now, then);  // the empty output folder holds no file
    }
}

// A write of each batch report (under its temporary name) runs `hook` once it is half done.
class ReportWriteHook {
public:
    // The folder is made absolute because it is compared with the parent of the temporary path as
    // it stands; writes elsewhere, such as those of the manifest, pass by. The installed function
    // captures this object, so it must not be copied or moved while it is in use.
    ReportWriteHook(const fs::path& folder, std::function<void(const std::string& file)> hook)
        : folder_(fs::absolute(folder)), hook_(std::move(hook)) {
        set_atomic_write_fault_for_testing([this](const fs::path& temporary) {
            if (temporary.parent_path() == folder_) hook_(temporary.filename().string());
        });
    }
    // Takes the function out again before the members it uses are destroyed, so a later write
    // cannot call into a dead object.
    ~ReportWriteHook() { set_atomic_write_fault_for_testing({}); }

private:
    fs::path folder_;
    // Runs on the thread that writes the report. It may block to hold the write, or throw to make
    // it fail; the tests below do both.
    std::function<void(const std::string&)> hook_;
};

// The temporary file has the report's name within its own, so the test is for containment and not
// for equality.
bool names(const std::string& temporary, const std::string& report) {
    return temporary.find(report) != std::string::npos;
}

// A workspace of 300 images, whose first, open item carries the template.
class LargeWorkspaceBatchTest : public InspectionRecipeTest {
protected:
    LargeWorkspaceBatchTest() {
        std::vector<fs::path> images;
        // Each image is 30 wide and 20 high. The colour repeats after 256 images, so number 256
        // has the colour of number 0, but the file names stay distinct. The count makes the PDF
        // long enough to be interrupted in the middle.
        for (int i = 0; i < 300; ++i) {
            images.push_back(folder / "sources" / ("img" + std::to_string(i) + ".png"));
            fs::create_directories(images.back().parent_path());
            cv::imwrite(images.back().string(), cv::Mat(20, 30, CV_8UC3, cv::Scalar(10, 20, i % 256)));
        }
        app.create_workspace_at(folder / "set", images);
        draw_bracket();
        inspection().create_template("Bracket", 0.5, 2.0, 1.0);
    }
    Json& manifest() { return *app.workspace_data(); }
    fs::path manifest_path() { return folder / "set.quorworkspace"; }
};

// Regression: Cancel pressed while the reports were written was not heeded: the batch wrote
// all three reports, kept the batch, appended its audit event, stamped the items and said it
// had completed. Now the stop request is looked at between two reports and before they are put
// in place: nothing is left of the batch, and the reports an earlier batch wrote stay.
TEST_F(LargeWorkspaceBatchTest, CancelWhileWritingTheReportsLeavesNoReportAndChangesNothing) {
    // Names the report during whose writing Cancel is pressed. The three cases cover the JSON, the
    // CSV and the PDF, and both kinds of batch.
    struct Case {
        bool recipe_batch;
        std::string cancelled_during;
    };
    for (const Case& c : {Case{false, "inspection-results.json"}, Case{true, "recipe-results.csv"},
                          Case{false, "inspection-report.pdf"}}) {
        SCOPED_TRACE(c.cancelled_during);
        // The recipe is created just when a case needs it and is missing, so the template cases
        // before it run without one.
        if (c.recipe_batch && inspection().current_recipe().empty()) inspection().create_recipe("Plan", "A");
        const fs::path out = folder / "out";
        fs::create_directories(out);
        // Six files stand in for the reports of an earlier batch, three for each kind. Their text
        // differs from a real report, so a replaced file changes its hash.
        for (const char* name : {"inspection-results.json", "inspection-results.csv", "inspection-report.pdf",
                                 "recipe-results.json", "recipe-results.csv", "recipe-report.pdf"}) {
            std::ofstream(out / name) << "earlier batch";
        }
        const auto earlier = folder_contents(out);
        std::promise<void> reached;
        std::promise<void> released;
        std::shared_future<void> release = released.get_future().share();
        // Read and set on the worker while the test's thread waits. exchange(true) returns the old
        // value, so the first matching write is held and later ones go through; the promise is
        // thus set once.
        std::atomic<bool> held = false;
        // Declared after the promises and the flag it refers to, so it is destroyed before them
        // and the next pass can install its own.
        const ReportWriteHook hook(out, [&](const std::string& temporary) {
            if (names(temporary, c.cancelled_during) && !held.exchange(true)) {
                reached.set_value();
                release.wait();
            }
        });
        bool cancelled = false;
        bool done = false;
        InspectionController::BatchCallbacks callbacks;
        callbacks.done = [&](const Json&) { done = true; };
        callbacks.cancelled = [&] { cancelled = true; };
        const BackgroundTaskHandle handle = c.recipe_batch ? inspection().run_workspace_recipe(out, callbacks)
                                                           : inspection().run_workspace_batch(out, callbacks);
        // Waits longer than the other tests do, since 300 items are inspected before the first
        // report is written.
        ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
        // Taken once the batch's own silent save is done, which stays.
        const Json live = manifest();
        // The request is made while a report is half written. That write may still end, and the
        // batch has to notice the request afterwards, before the reports are put in place.
        handle.cancel();
        released.set_value();
        finish(handle);
        EXPECT_TRUE(cancelled);
        EXPECT_FALSE(done);
        EXPECT_FALSE(inspection().last_batch());
        EXPECT_EQ(manifest(), live);  // no audit event, no item stamp
        EXPECT_EQ(read_json(manifest_path()), live);
        EXPECT_EQ(folder_contents(out), earlier);  // every report of the earlier batch, no other file
    }
}

// Regression: the batch's PDF was drawn without a look at the stop request, so Cancel pressed
// while it was drawn waited for its last page (most of a 300-item batch's run). Each page is
// reported and the request is looked at before it: the batch ends within the page being drawn.
TEST_F(LargeWorkspaceBatchTest, CancelWhileThePdfIsDrawnStopsAtTheNextPage) {
    // Picks out the PDF's progress reports from those of the inspection and of the other files,
    // which come through the same queue.
    const std::string message = "Writing inspection-report.pdf...";
    bool cancelled = false;
    bool done = false;
    InspectionController::BatchCallbacks callbacks;
    callbacks.done = [&](const Json&) { done = true; };
    callbacks.cancelled = [&] { cancelled = true; };
    const fs::path out = folder / "out";
    const BackgroundTaskHandle handle = inspection().run_workspace_batch(out, callbacks);
    // The task's progress is read here: the scheduler that would pass it on runs only on demand.
    long long page_count = 0;
    // Empties the queue of progress reports, so a call sees just what has come in since the one
    // before. It returns the highest page among them, or -1 if there was none, and sets page_count
    // as soon as a report has a total.
    const auto last_page = [&] {
        long long last = -1;
        for (const TaskProgress& report : handle.progress_events->drain()) {
            if (report.message == message && report.total) {
                last = std::max(last, report.completed);
                page_count = *report.total;
            }
        }
        return last;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Looks once a millisecond until the PDF has given its page count. The loop also ends when the
    // task is over or 120 seconds have passed, and the assertion below then fails with its
    // message.
    while (page_count == 0 && !handle.done() && std::chrono::steady_clock::now() < deadline) {
        last_page();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Enough pages must be left to draw; with a short PDF the batch could end by itself and the
    // bound below would say nothing.
    ASSERT_GT(page_count, 100) << "the PDF reports its pages as it draws them";
    handle.cancel();
    // What was reported by the time Cancel was pressed, and then what came after.
    const long long at_cancel = last_page();
    finish(handle);
    // At most the page being drawn may still follow. If page 7 was the last one reported at the
    // time of the Cancel, 8 is allowed and 9 is not. With no further report the value is -1, which
    // passes too.
    EXPECT_LE(last_page(), std::max(at_cancel, 0LL) + 1);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(done);
    EXPECT_FALSE(inspection().last_batch());
    // is_empty throws when the folder does not exist, so this also expects the batch to have
    // created it.
    EXPECT_TRUE(fs::is_empty(out)) << "no report, staged or in place";
}

// A report that cannot be written fails the batch; the reports written before it are in place
// (no earlier copy of them is kept), and the batch records nothing.
TEST_F(WorkspaceRecipeTest, AFailedReportKeepsTheReportsWrittenBeforeIt) {
    const fs::path out = folder / "out";
    fs::create_directories(out);
    // An earlier PDF lies there, to show that a failed write does not damage the file it was going
    // to replace.
    std::ofstream(out / "inspection-report.pdf") << "earlier batch";
    // Lets the JSON and the CSV through and throws while the PDF is half written, as a full disk
    // would.
    const ReportWriteHook hook(out, [](const std::string& temporary) {
        if (names(temporary, "inspection-report.pdf")) throw OsError(temporary, "No space left on device");
    });
    std::optional<std::string> failure;
    InspectionController::BatchCallbacks callbacks;
    // Called with the exception the worker ended on. Rethrowing it is how its type and text are
    // read; another type than OsError would leave this callback uncaught.
    callbacks.failed = [&](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const OsError& e) {
            failure = e.what();
        }
    };
    // Counted before the batch and compared with the file on disk afterwards, so an event that was
    // saved despite the failure would be found.
    const std::size_t events_before = events(manifest()).size();
    finish(inspection().run_workspace_batch(out, callbacks));
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("No space left on device"), std::string::npos);
    EXPECT_EQ(read_json(out / "inspection-results.json")["total_items"], 3);
    EXPECT_TRUE(fs::exists(out / "inspection-results.csv"));
    // The new PDF existed just under its temporary name, so the earlier content is still in place.
    EXPECT_EQ(read_file_bytes(out / "inspection-report.pdf"), "earlier batch");
    // Three entries: the new JSON, the new CSV and the earlier PDF. A temporary file left behind
    // would make it four.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 3);
    EXPECT_FALSE(inspection().last_batch());
    EXPECT_EQ(events(read_json(manifest_path())).size(), events_before);
}

TEST_F(WorkspaceRecipeTest, AnotherImageTellsTheWindowToForgetItsReport) {
    int forgotten = 0;
    // The listener refers to a local counter, which is why it is taken out again before the test
    // ends.
    inspection().set_document_replaced_listener([&] { ++forgotten; });
    inspection().run();
    // A run reads the document without replacing it, so the report being shown must not be
    // dropped.
    EXPECT_EQ(forgotten, 0);
    ASSERT_TRUE(app.switch_workspace_item(Json(1)));
    // A switch may notify more than once, so the test asks for at least one call and measures the
    // next step from the count reached.
    EXPECT_GE(forgotten, 1);
    const int after_switch = forgotten;
    app.reset_state();
    EXPECT_GT(forgotten, after_switch);
    // An empty function has to be accepted: the switch that follows replaces the document with no
    // listener set.
    inspection().set_document_replaced_listener({});
    ASSERT_TRUE(app.switch_workspace_item(Json(0)));
    // Going back to the first item finds its template again, so the switch and the reset did not
    // cost the item its stored data.
    EXPECT_EQ(inspection().current_profile()["name"], "Bracket");
}

// ---- evidence -------------------------------------------------------------------------------

// Reads the package back with Python's own json, csv and hashlib.
std::string python_reading(const fs::path& directory) {
    // Recomputes the hash and size of each file listed in the manifest, then opens the data files.
    // The CSV files are read as utf-8-sig, which drops a leading byte order mark. Row 0 is the
    // header, so len(rows) - 1 counts the events and rows[1][3] is the fourth column of the first
    // one.
    return oracle::run_python(
        "import csv, hashlib, json, os\n"
        "d = " + oracle::python_literal(directory.string()) + "\n"
        "m = json.load(open(os.path.join(d, 'evidence-manifest.json'), encoding='utf-8'))\n"
        "ok = all(hashlib.sha256(open(os.path.join(d, f['path']), 'rb').read()).hexdigest() == f['sha256']\n"
        "         and os.path.getsize(os.path.join(d, f['path'])) == f['bytes'] for f in m['files'])\n"
        "print(m['format'], len(m['files']), ok)\n"
        "print(sorted(f['path'] for f in m['files']))\n"
        "print(m['metadata']['audit_chain_valid'], m['metadata']['audit_event_count'])\n"
        "rows = list(csv.reader(open(os.path.join(d, 'audit-trail.csv'), encoding='utf-8-sig', newline='')))\n"
        "print(len(rows) - 1, rows[1][3])\n"
        "batch = json.load(open(os.path.join(d, 'inspection-results.json'), encoding='utf-8'))\n"
        "spc = json.load(open(os.path.join(d, 'spc-analysis.json'), encoding='utf-8'))\n"
        "record = json.load(open(os.path.join(d, 'mes-qms-quality-record.json'), encoding='utf-8'))\n"
        "print(batch['total_items'], spc['item_count'], record['audit']['valid'])\n"
        "for name in ('inspection-measurements.csv', 'spc-summary.csv', 'mes-qms-measurements.csv'):\n"
        "    rows = list(csv.reader(open(os.path.join(d, name), encoding='utf-8-sig', newline='')))\n"
        "    print(name, len(rows) > 1)\n"
        "print(open(os.path.join(d, 'inspection-report.pdf'), 'rb').read(5))\n");
}

TEST_F(WorkspaceRecipeTest, EvidenceWithoutAWorkspaceCarriesOneEventOfItsOwn) {
    // A batch file from an earlier session, loaded for process control into a lone document.
    finish(inspection().run_workspace_batch(folder / "batch"));
    ASSERT_TRUE(inspection().last_batch());
    const fs::path batch_file = folder / "batch" / "inspection-results.json";
    // The workspace is closed so that nothing but the batch file is passed on to the second
    // application.
    ASSERT_TRUE(app.close_workspace());
    // A second application without a workspace, so its controller starts with neither a batch nor
    // a trail.
    TestApp other;
    InspectionController& lone = other.app._ensure_controllers().inspection;
    const Json analysis = lone.load_spc_batch(batch_file);
    EXPECT_EQ(analysis["item_count"], 3);
    // The loaded file has become the current batch, so analysing it again without a path gives the
    // same series.
    EXPECT_EQ(lone.analyze_spc()["series"], analysis["series"]);
    ASSERT_TRUE(lone.last_batch());

    const Json result = lone.export_evidence_package(folder / "evidence");
    const fs::path directory = result["directory"].get<std::string>();
    // The eight files are those the manifest lists. The manifest itself is not among them, since
    // it cannot contain its own hash.
    EXPECT_EQ(result["files"].size(), 8u);
    // The one event is the export itself, put into the package although no trail is kept in the
    // application, as the checks further down show.
    EXPECT_EQ(result["audit"], (Json{{"valid", true}, {"event_count", 1}, {"invalid_index", nullptr}}));
    EXPECT_EQ(result["manifest"], read_json(directory / "evidence-manifest.json"));
    // The loaded batch is written again as it was read.
    EXPECT_EQ(read_json(directory / "inspection-results.json"), read_json(batch_file));
    EXPECT_EQ(read_json(directory / "evidence-manifest.json")["metadata"]["application_version"],
              std::string(APP_VERSION));
    // No trail was kept anywhere: neither the document nor a manifest holds one.
    EXPECT_FALSE(other.app.document_extensions().contains(AUDIT_KEY));
    // The export must not create a workspace or mark the document as changed just to have a place
    // for its event.
    EXPECT_FALSE(other.app.workspace_data());
    EXPECT_FALSE(other.app.unsaved_changes());

    // The expected lines follow the script's print calls in order: format, file count and hash
    // check, file names, chain state, the one audit event, item counts, the three CSV files and
    // the first bytes of the PDF.
    EXPECT_EQ(python_reading(directory),
              "QuorrinEvidenceManifest 8 True\n"
              "['audit-trail.csv', 'inspection-measurements.csv', 'inspection-report.pdf', "
              "'inspection-results.json', 'mes-qms-measurements.csv', 'mes-qms-quality-record.json', "
              "'spc-analysis.json', 'spc-summary.csv']\n"
              "True 1\n"
              "1 inspection.evidence_export\n"
              "3 3 True\n"
              "inspection-measurements.csv True\n"
              "spc-summary.csv True\n"
              "mes-qms-measurements.csv True\n"
              "b'%PDF-'\n");
}

TEST_F(WorkspaceRecipeTest, EvidenceInAWorkspaceAppendsToItsSavedTrail) {
    finish(inspection().run_workspace_batch(folder / "batch"));
    const Json result = inspection().export_evidence_package(folder / "evidence");
    const Json on_disk = read_json(manifest_path());
    EXPECT_EQ(actions(on_disk).back(), "inspection.evidence_export");
    // The whole object is compared, so a missing or additional detail fails. The series count is
    // worked out again from the batch the controller still holds.
    EXPECT_EQ(events(on_disk).back()["details"],
              (Json{{"workspace", "set"}, {"template", "Bracket"}, {"item_count", 3},
                    {"series_count", inspection().analyze_spc()["series_count"]}}));
    // The trail on disk already includes the export, so equal counts mean that the package counts
    // its own event too.
    EXPECT_EQ(result["audit"]["event_count"], events(on_disk).size());
    EXPECT_TRUE(result["audit"]["valid"].get<bool>());
}

}  // namespace
}  // namespace quorrin
