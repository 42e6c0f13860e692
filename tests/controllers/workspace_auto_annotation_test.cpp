// Workspace auto-annotation through ObjectProposalController on a window-less application with
// a real workspace on disk: preparation and analysis, the apply transaction with its refusals,
// its restore after a failing step and its backups, and the production workflow profiles.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/assist/auto_annotation_history.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/inspection/inspection.h"
#include "annotation_core/inspection/workflow_profiles.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/workspace/workspace_files.h"
#include "annotation_core/workspace/workspace_records.h"
#include "annotation_core/workspace/workspace_service.h"
#include "controllers/object_proposal_controller.h"
#include "core_support/disc_pictures.h"
#include "core_support/python_oracle.h"
#include "core_support/refusal.h"
#include "qt_support/scratch_app_test.h"

namespace quorrin {
namespace {

using quorrin::testing::refusal;
namespace fs = std::filesystem;
using testing::write_disc_picture;

// Binary mode keeps the bytes unchanged, which the comparisons before and after an apply rely on.
// A file that cannot be opened gives an empty string instead of an error.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The corners run from (x, y) to the right, down and back, so auto_square(100, 20, 30, "A") has
// the corners (100, 20), (130, 20), (130, 50) and (100, 50).
Json auto_square(double x, double y, double side, const std::string& name) {
    return {{"shape_type", "polygon"},
            {"points", Json::array({Json::array({x, y}), Json::array({x + side, y}),
                                    Json::array({x + side, y + side}), Json::array({x, y + side})})},
            {"name", name}, {"color", "red"}, {"group", "Default"}, {"locked", false}};
}

// The usual path is make_workspace, then analyse, which prepares and runs the batch, then
// apply_workspace_batch with a request from all_items. files and backup_count show afterwards what
// the apply left on disk.
class AutoAnnotation : public testing::ScratchAppTest {
protected:
    AutoAnnotation() : ScratchAppTest("auto-annotation") {}
    // The fault hook is set through a free function and would outlive the test. It is emptied here
    // because the hook captures locals of the test body by reference, and a test can leave early.
    ~AutoAnnotation() override { set_auto_annotation_fault_for_testing({}); }

    // Grey with dark discs: one clean proposal per disc.
    fs::path image(const std::string& name, const std::vector<cv::Point>& discs) {
        return write_disc_picture(folder / "sources" / name, discs);
    }
    // Three items: the open one, one with two shapes (one hidden) in "Review", one never opened.
    void make_workspace() {
        // The pictures hold one, two and one discs, so a full apply adds four shapes. The first
        // item is the open one.
        app.create_workspace_at(folder / "set", {image("a.png", {{60, 60}}),
                                                 image("b.png", {{60, 60}, {180, 120}}),
                                                 image("c.png", {{170, 110}})});
        Json state = default_workspace_state();
        // The two arrays run in parallel: the second entry of polygon_visibility hides shape B.
        state["polygons"] = Json::array({auto_square(100, 20, 30, "A"), auto_square(150, 20, 20, "B")});
        state["polygon_visibility"] = Json::array({true, false});
        write_workspace_json(state_path(1), build_workspace_state_payload(state, state));
        // A status other than the usual start value lets the apply test see that an existing
        // "Review" is kept.
        items()[1]["status"] = "Review";
        app.save_workspace_manifest();
        // Without a state file the third item looks as if it had never been opened. The call does
        // not fail if the file was not there to begin with.
        fs::remove(state_path(2));
    }
    fs::path manifest_path() { return folder / "set.quorworkspace"; }
    // The index is looked up in the current item list, so it means another item, or none, once
    // items have been removed. Tests that remove items use the ids or names kept in the batch.
    fs::path state_path(std::size_t index) { return app._workspace_item_state_path(items()[index]); }
    std::vector<std::string> ids() {
        std::vector<std::string> result;
        for (const Json& item : items()) result.push_back(item["id"]);
        return result;
    }
    ProposalBatch analyse() {
        return controller.run_workspace_batch_analysis(controller.prepare_workspace_batch());
    }
    // The default threshold of 0 lets proposals through whatever their confidence, so tests that
    // are not about confidence can count on the full number.
    ApplyRequest all_items(double threshold = 0) {
        ApplyRequest request;
        request.selected_item_ids = ids();
        request.confidence_threshold_percent = threshold;
        return request;
    }
    // Every file of the workspace folder with its bytes, backups left out.
    std::map<std::string, std::string> files() {
        std::map<std::string, std::string> found;
        // The data folder is walked here and the manifest is added separately below, because it
        // lies beside set_data and not inside it.
        for (const auto& entry : fs::recursive_directory_iterator(folder / "set_data")) {
            if (entry.is_regular_file()) found[entry.path().string()] = read_bytes(entry.path());
        }
        found[manifest_path().string()] = read_bytes(manifest_path());
        // Backups remain on disk after a failed apply, so including them would make the before and
        // after maps differ even when the restore worked. backup_count checks them instead.
        std::erase_if(found, [](const auto& file) {
            return file.first.find(".pre-auto-") != std::string::npos;
        });
        return found;
    }
    // Searches the whole scratch folder, not just set_data, so that a backup stored next to the
    // manifest is counted too.
    std::size_t backup_count() {
        std::size_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.path().string().find(".pre-auto-") != std::string::npos) ++count;
        }
        return count;
    }

    ObjectProposalController& controller = app._ensure_controllers().object_proposals;
};

TEST_F(AutoAnnotation, PreparationAndAnalysisFollowTheOpenWorkspace) {
    // No workspace is open yet at this point, which is why this check comes before make_workspace.
    EXPECT_EQ(refusal([&] { controller.prepare_workspace_batch(); }),
              "Open a multi-image workspace before batch discovery.");
    make_workspace();
    // With its picture gone the third item becomes an ERROR entry of the batch, while the other
    // two are still analysed.
    fs::remove(app._workspace_item_image_path(items()[2]));
    const ProposalBatch batch = analyse();
    ASSERT_EQ(batch.items.size(), 3u);
    EXPECT_EQ(batch.items[0].status, "READY");
    EXPECT_EQ(batch.items[1].status, "READY");
    // The hidden shape counts as existing, so the number is 2 although only one shape is visible.
    EXPECT_EQ(batch.items[1].existing_count, 2);
    EXPECT_EQ(batch.items[1].analyses.size(), 2u);
    EXPECT_EQ(batch.items[2].status, "ERROR");
    EXPECT_EQ(batch.items[2].state_digest, "missing");
    EXPECT_TRUE(fs::exists(state_path(0))) << "preparation saved the open item";

    // A batch prepared for one workspace is refused by the worker once another is open.
    std::shared_ptr<const PreparedBatch> prepared = controller.prepare_workspace_batch();
    // The prepared batch is still held here, so the refusal has to come from the analysis step
    // comparing it with the workspace now open.
    app.close_workspace();
    EXPECT_EQ(refusal([&] { controller.run_workspace_batch_analysis(prepared); }),
              "The active workspace changed after batch preparation.");
}


TEST_F(AutoAnnotation, ApplyWritesEveryItemAsOneTransactionWithBackups) {
    make_workspace();
    const fs::path reviewed_state = state_path(1);
    ::chmod(reviewed_state.c_str(), 0640);
    // The first entry is the access time and the second the modification time. The nanosecond
    // parts differ so that a backup which swapped or rounded them would not give the
    // 1700000000222222222 expected below.
    const struct timespec times[2] = {{1700000000, 111111111}, {1700000000, 222222222}};
    ::utimensat(AT_FDCWD, reviewed_state.c_str(), times, 0);
    // Taken before the apply, since the state file is rewritten by it; the backup is later
    // compared with these bytes.
    const std::string reviewed_before = read_bytes(reviewed_state);
    (*app.workspace_data())["extensions"]["quorrin.auto_annotation_review"] = {{"version", 1}};
    // Saves the review entry to the manifest first, so that its absence after the apply shows it
    // was removed.
    app.save_workspace_manifest();

    const ProposalBatch batch = analyse();
    const ApplyResult result = controller.apply_workspace_batch(batch, all_items());
    EXPECT_EQ(result.updated_items, 3);
    // One proposal from the first picture, two from the second and one from the third.
    EXPECT_EQ(result.added, 4);
    // Preparation saved the open item, so it has a state file to back up, as does the reviewed
    // one.
    ASSERT_EQ(result.state_backups.size(), 2u) << "the never-opened item had no state to back up";
    EXPECT_FALSE(result.reload_error);

    const Json reviewed = read_json(reviewed_state);
    EXPECT_EQ(reviewed["polygons"].size(), 4u);
    // Shape B was stored as hidden and is visible after the apply, as are the two new shapes.
    EXPECT_EQ(reviewed["polygon_visibility"], Json::array({true, true, true, true}));
    // New names continue after the existing shapes: two were there, so the added ones become P3
    // and P4.
    EXPECT_EQ(reviewed["polygons"][2]["name"], "P3");
    EXPECT_EQ(reviewed["polygons"][3]["name"], "P4");
    EXPECT_EQ(items()[0]["status"], "In Progress");
    EXPECT_EQ(items()[1]["status"], "Review");
    EXPECT_EQ(items()[1]["object_count"], 4);
    EXPECT_TRUE(fs::exists(state_path(2)));
    EXPECT_EQ(app.polygons().size(), 1u) << "the open item was reloaded with its new shape";

    // Python reads the manifest independently of the C++ JSON code. Printing list(tx) also fixes
    // the order of the keys, because Python keeps the order in which they stand in the file.
    const std::string python = oracle::run_python(
        "import json, os\n"
        "m = json.load(open(" + oracle::python_literal(manifest_path().string()) + ", encoding='utf-8'))\n"
        "tx = m['extensions']['quorrin.auto_annotation_history']['transactions'][-1]\n"
        "print(list(tx))\n"
        "print(list(tx['items'][0]), list(tx['items'][0]['before_metadata']))\n"
        "print(tx['item_count'] == tx['updated_items'] == 3, tx['added_count'], tx['inspection'])\n"
        "print([(i['state_existed'], i['backup_file'] is None) for i in tx['items']])\n"
        "print('quorrin.auto_annotation_review' in m['extensions'],"
        " m['extensions']['quorrin.audit_trail']['events'][-1]['action'])\n"
        "b = os.path.join(os.path.dirname(" + oracle::python_literal(manifest_path().string()) +
        "), tx['items'][1]['backup_file'])\n"
        "s = os.stat(b)\n"
        "print(open(b, 'rb').read() == bytes.fromhex(" + oracle::python_literal([&] {
            std::string hex;
            static const char* digits = "0123456789abcdef";
            // Hex text lets arbitrary bytes travel inside Python source without escaping. The byte
            // 0x7b becomes "7" and "b" from c >> 4 and c & 15; the unsigned type keeps the index
            // from going negative.
            for (unsigned char c : reviewed_before) { hex += digits[c >> 4]; hex += digits[c & 15]; }
            return hex;
        }()) + "), s.st_mtime_ns, oct(s.st_mode & 0o777))\n"
        "print(os.path.exists(os.path.join(os.path.dirname(" + oracle::python_literal(manifest_path().string()) +
        "), tx['manifest_backup'])))\n");
    // The third tuple, (False, True), is the item without a state file: nothing existed, so it has
    // no backup. The None after the count 4 means no inspection was requested.
    EXPECT_EQ(python,
              "['status', 'added_count', 'updated_items', 'items', 'manifest_backup', 'inspection', "
              "'id', 'created_at', 'item_count']\n"
              "['item_id', 'name', 'state_file', 'backup_file', 'state_existed', 'before_digest', "
              "'after_digest', 'before_metadata', 'after_object_count', 'added_count'] "
              "['object_count', 'status', 'modified_at', 'inspection_status', 'inspection_checked_at', "
              "'inspection_failed_measurements']\n"
              "True 4 None\n"
              "[(True, False), (True, False), (False, True)]\n"
              "False auto_annotation.applied\n"
              "True 1700000000222222222 0o640\n"
              "True\n");
}

TEST_F(AutoAnnotation, AFailingStepLeavesEveryFileAndTheManifestAsBefore) {
    struct Case {
        const char* step;
        // Counts from 1 within the named step, so {"write", 2} lets the first write succeed and
        // fails at the second. The restore then has a file that was really changed to put back.
        int on_call;
    };
    const Case cases[] = {{"backup", 1}, {"backup", 2}, {"write", 2}, {"manifest", 1},
                          {"manifest", 2}, {"journal", 1}};
    for (const Case& c : cases) {
        // Each case starts from an empty folder, because backups from the previous case would
        // otherwise be counted again.
        fs::remove_all(folder);
        fs::create_directories(folder);
        make_workspace();
        const ProposalBatch batch = analyse();
        // The snapshot comes after the analysis, since preparing the batch saves the open item and
        // so changes files itself.
        const std::map<std::string, std::string> before = files();
        // Dereferencing makes a copy. Holding only the pointer would compare the manifest with
        // itself.
        const Json manifest_before = *app.workspace_data();
        int calls = 0;
        set_auto_annotation_fault_for_testing([&](std::string_view step, const fs::path& path) {
            // The && raises the counter only when the step matches, so calls to other steps do not
            // use up the count.
            if (step == c.step && ++calls == c.on_call) throw OsError(path.string(), "injected failure");
        });
        // The message has to begin with the injected text, because find must return 0 and a
        // missing text gives npos.
        EXPECT_EQ(refusal<OsError>([&] { controller.apply_workspace_batch(batch, all_items()); })
                      .find("injected failure"), 0u) << c.step << " " << c.on_call;
        set_auto_annotation_fault_for_testing({});
        EXPECT_EQ(files(), before) << c.step << " " << c.on_call;
        // Files alone are not enough: the manifest held in memory must be rolled back as well, or
        // the next save would write the failed changes.
        EXPECT_EQ(*app.workspace_data(), manifest_before) << c.step << " " << c.on_call;
        // Only a failure of the very first backup leaves none behind. If the second one fails, the
        // first is already on disk.
        EXPECT_EQ(backup_count() > 0, std::string(c.step) != "backup" || c.on_call > 1)
            << "backups stay on disk: " << c.step << " " << c.on_call;
    }
}

TEST_F(AutoAnnotation, ApplyRefusesBeforeAnyWriteWhatChangedSinceTheAnalysis) {
    make_workspace();
    // Only the path is kept from this call. The picture is deleted with the folder in each round
    // and written again under the same name before the analysis.
    const std::string relink_source = image("other.png", {{100, 100}}).string();
    struct Case {
        std::string label;
        // The change may alter the batch, the request, the manifest in memory or files on disk.
        // The expected text is built from the batch, which still knows the name of an item that
        // has been removed.
        std::function<void(ProposalBatch&, ApplyRequest&)> change;
        std::function<std::string(const ProposalBatch&)> expected;
    };
    const std::vector<Case> cases = {
        {"nothing selected", [](ProposalBatch&, ApplyRequest& r) { r.selected_item_ids.clear(); },
         [](const ProposalBatch&) { return std::string("Select at least one workspace item."); }},
        {"shapes moved", [&](ProposalBatch&, ApplyRequest&) {
             Json state = read_json(state_path(1));
             // Moving one corner from x 100 to 101 is enough to make the state differ from the one
             // that was analysed.
             state["polygons"][0]["points"][0][0] = 101.0;
             write_workspace_json(state_path(1), state);
         },
         [](const ProposalBatch& b) { return b.items[1].name + " changed after analysis; run batch analysis again."; }},
        {"image relinked", [&](ProposalBatch&, ApplyRequest&) {
             // A failing ASSERT in a lambda leaves only the lambda, so the rest of the case would
             // still run.
             ASSERT_TRUE(app.relink_workspace_item(2, relink_source));
         },
         [](const ProposalBatch& b) { return b.items[2].name + " changed after analysis; run batch analysis again."; }},
        {"item removed", [&](ProposalBatch&, ApplyRequest&) { app.remove_workspace_items({2}); },
         [](const ProposalBatch& b) {
             return b.items[2].name + " is no longer part of the workspace; run batch analysis again.";
         }},
        {"position out of range", [](ProposalBatch& b, ApplyRequest& r) {
             // The second item has two proposals, so its valid positions are 0 and 1. Position 0
             // is valid, and the 2 makes the selection as a whole invalid.
             r.accepted_proposal_indices = std::map<std::string, std::set<long long>>{{b.items[1].id, {0, 2}}};
         },
         [](const ProposalBatch& b) { return "The reviewed proposal selection for " + b.items[1].name + " is invalid."; }},
        {"nothing ready", [](ProposalBatch& b, ApplyRequest&) {
             for (ProposalBatchItem& item : b.items) item.status = "STALE";
         },
         [](const ProposalBatch&) { return std::string("No proposals meet the selected confidence threshold."); }},
        {"newer journal", [&](ProposalBatch&, ApplyRequest&) {
             (*app.workspace_data())["extensions"]["quorrin.auto_annotation_history"] = {
                 {"version", 2}, {"transactions", Json::array()}};
         },
         [](const ProposalBatch&) { return std::string("The auto-annotation history was written by a newer version."); }},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        make_workspace();
        image("other.png", {{100, 100}});
        ProposalBatch batch = analyse();
        ApplyRequest request = all_items();
        c.change(batch, request);
        // Taken after the change, because some cases write to the workspace themselves and only
        // the effect of the refused apply is of interest.
        const std::map<std::string, std::string> before = files();
        EXPECT_EQ(refusal([&] { controller.apply_workspace_batch(batch, request); }), c.expected(batch))
            << c.label;
        EXPECT_EQ(files(), before) << c.label;
        // No backup means the refusal came before the transaction began, not from a restore after
        // it.
        EXPECT_EQ(backup_count(), 0u) << c.label;
    }
}

TEST_F(AutoAnnotation, TheThresholdIsInclusiveAndReviewedPositionsWinOverIt) {
    make_workspace();
    ProposalBatch batch = analyse();
    ProposalBatchItem& two = batch.items[1];
    ASSERT_EQ(two.analyses.size(), 2u);
    // With a threshold of 70 percent, 0.7 sits exactly on the limit and is accepted while 0.699 is
    // not, which gives one added shape.
    two.analyses[0].proposal.confidence = 0.7;
    two.analyses[1].proposal.confidence = 0.699;
    ApplyRequest request = all_items(70);
    request.selected_item_ids = {two.id};
    EXPECT_EQ(controller.apply_workspace_batch(batch, request).added, 1);

    // The first apply changed the state of this item, so the old batch would be refused as out of
    // date and a new analysis is needed.
    ProposalBatch again = analyse();
    ApplyRequest reviewed;
    reviewed.selected_item_ids = {again.items[1].id};
    // Naming position 0 limits the apply to that one proposal of the item.
    reviewed.accepted_proposal_indices = std::map<std::string, std::set<long long>>{{again.items[1].id, {0}}};
    reviewed.class_overrides_by_item[again.items[1].id] = {{0, -1}};
    EXPECT_EQ(controller.apply_workspace_batch(again, reviewed).added, 1);
}

TEST_F(AutoAnnotation, EditsMadeToTheOpenItemSinceTheAnalysisAreNeverLost) {
    make_workspace();
    const ProposalBatch batch = analyse();
    app._ensure_document_commands().add_shape(app._deserialize_polygon(auto_square(5, 5, 20, "Edited")), true, std::nullopt, true);
    ASSERT_TRUE(app.unsaved_changes());

    // The open item is saved first; its digest then no longer matches, so it is refused.
    EXPECT_EQ(refusal([&] { controller.apply_workspace_batch(batch, all_items()); }),
              batch.items[0].name + " changed after analysis; run batch analysis again.");
    // The one shape on disk is the edit, written when the open item was saved. The refused apply
    // added no proposal to it.
    EXPECT_EQ(read_json(state_path(0))["polygons"].size(), 1u);

    // Applying to the other items reloads the open one with the edit kept.
    app._ensure_document_commands().add_shape(app._deserialize_polygon(auto_square(5, 40, 20, "Second")), true, std::nullopt, true);
    ApplyRequest others = all_items();
    // The same batch can still be used for these two, because the refused call changed neither of
    // their states.
    others.selected_item_ids = {batch.items[1].id, batch.items[2].id};
    controller.apply_workspace_batch(batch, others);
    // Both edits survive the reload, including the second, which had not been saved when the apply
    // was called.
    ASSERT_EQ(app.polygons().size(), 2u);
    EXPECT_EQ(app.polygons()[1].data["name"], "Second");
}

TEST_F(AutoAnnotation, AnInspectionErrorIsRecordedPerItemAndTheShapesAreStillWritten) {
    make_workspace();
    const ProposalBatch batch = analyse();
    // The documents are calibrated in px, so a template in mm cannot be compared with them and the
    // inspection of each item ends in an error.
    const Json millimetres = {{"points", Json::array()}, {"ratio", 2.0}, {"unit", "mm"}};
    const Json shape = auto_square(10, 10, 30, "Plate");
    ApplyRequest request = all_items();
    // The template function takes pointers to the shapes, so the local variable has to stay alive
    // during the call.
    request.inspection_profile = create_golden_template(std::vector<const Json*>{&shape}, millimetres);
    const ApplyResult result = controller.apply_workspace_batch(batch, request);
    EXPECT_EQ(result.updated_items, 3);
    ASSERT_TRUE(result.inspection.is_object());
    EXPECT_EQ(result.inspection["errors"], 3);
    EXPECT_EQ(result.inspection["passed"], 0);
    EXPECT_EQ(result.inspection["items"][0]["status"], "ERROR");
    EXPECT_EQ(result.inspection["items"][0]["error"],
              "Calibration unit mismatch: template uses mm, current document uses px.");
    EXPECT_EQ(items()[1]["inspection_status"], "ERROR");
    // An inspection that could not run is kept apart from one that failed: the status is ERROR and
    // the number of failed measurements stays 0.
    EXPECT_EQ(items()[1]["inspection_failed_measurements"], 0);
    EXPECT_EQ(read_json(state_path(1))["polygons"].size(), 4u);
    const Json journal = auto_annotation_history(*app.workspace_data());
    // The journal entry of the transaction carries the inspection summary too, so the errors can
    // still be found after the result object is gone.
    EXPECT_EQ(journal["transactions"].back()["inspection"]["errors"], 3);
}

// --- production workflow profiles -------------------------------------------------------------

TEST_F(AutoAnnotation, ProfilesCaptureActivateImportAndExportThePolicies) {
    const std::string no_workspace = "Open a workspace before managing workflow profiles.";
    EXPECT_EQ(refusal([&] { controller.activate_workflow_profile("x"); }), no_workspace);
    EXPECT_EQ(refusal([&] { controller.delete_workflow_profile("x"); }), no_workspace);
    // The file does not exist either, yet the message is about the workspace, so that check comes
    // before the file is read.
    EXPECT_EQ(refusal([&] { controller.import_workflow_profile(folder / "none.quorworkflow"); }), no_workspace);
    EXPECT_EQ(refusal([&] { controller.save_workflow_profile("P", Json::object()); }),
              "Open a workspace before saving a workflow profile.");
    EXPECT_FALSE(controller.active_workflow_profile());

    make_workspace();
    const Json strict = {{"maximum_objects", 5}, {"require_assigned_class", true}};
    app.save_annotation_quality_profile(strict);
    // The name loses its outer spaces and the sensitivity its fraction: 60.9 is stored as 60, not
    // rounded to 61. The quality profile is taken from the workspace as it stands, so the strict
    // one has to be saved first.
    const Json saved = controller.save_workflow_profile(" Line A ", {{"sensitivity", 60.9}});
    EXPECT_EQ(saved["name"], "Line A");
    EXPECT_EQ(saved["auto_annotation"]["sensitivity"], 60);
    EXPECT_EQ(saved["quality_profile"]["maximum_objects"], 5);
    EXPECT_EQ(controller.active_workflow_profile()->at("id"), saved["id"]);
    // Reading the manifest file, not the copy in memory, shows that saving a profile writes it out
    // at once.
    const Json on_disk = read_json(manifest_path());
    EXPECT_EQ(on_disk["extensions"]["quorrin.audit_trail"]["events"].back()["action"], "workflow_profile.saved");

    const fs::path exported = controller.export_workflow_profile(saved["id"], folder / "line.quorworkflow");
    EXPECT_EQ(refusal([&] { controller.export_workflow_profile("gone", folder / "x.quorworkflow"); }),
              "The selected workflow profile no longer exists.");
    // Empties the quality profile so that the value 5 can come back only through an activation,
    // not by having stayed there.
    app.save_annotation_quality_profile(Json::object());
    const Json first = controller.import_workflow_profile(exported);
    const Json second = controller.import_workflow_profile(exported);
    // Imports get a new id even when the same file is read twice, so they cannot replace the
    // original. The creation time is carried over from the file, and the latest import becomes the
    // active profile.
    EXPECT_NE(first["id"], saved["id"]);
    EXPECT_NE(first["id"], second["id"]);
    EXPECT_EQ(first["created_at"], saved["created_at"]);
    EXPECT_EQ(controller.workflow_profile_store()["active_id"], second["id"]);
    EXPECT_EQ(app.get_annotation_quality_profile()["maximum_objects"], 0) << "an import restores nothing";

    // Activation restores the quality profile; an empty template leaves the document clean.
    app.set_unsaved_changes(false);
    // Activates the first import while the second is active, so this is a real change of profile.
    controller.activate_workflow_profile(first["id"]);
    EXPECT_EQ(app.get_annotation_quality_profile()["maximum_objects"], 5);
    EXPECT_FALSE(app.unsaved_changes());
    EXPECT_EQ(read_json(manifest_path())["extensions"]["quorrin.audit_trail"]["events"].back()["action"],
              "workflow_profile.activated");

    EXPECT_TRUE(controller.delete_workflow_profile(first["id"]));
    EXPECT_FALSE(controller.delete_workflow_profile(first["id"]));
    // Three profiles existed, the saved one and two imports, so one deletion leaves two. The
    // repeated deletion returns false and removes nothing more.
    EXPECT_EQ(controller.workflow_profile_store()["profiles"].size(), 2u);

    // A profile saved with the document's golden template brings it back, marking the document.
    const Json shape = auto_square(10, 10, 30, "Plate");
    const Json golden = create_golden_template(std::vector<const Json*>{&shape}, Json{{"points", Json::array()}, {"ratio", 1.0}, {"unit", "px"}});
    app._ensure_document_commands().set_extension(std::string(INSPECTION_EXTENSION_KEY), golden, true);
    const Json with_template = controller.save_workflow_profile("Templated", Json::object());
    EXPECT_EQ(with_template["inspection_profile"]["name"], golden["name"]);
    // The template is taken off the document and the unsaved mark is cleared, so that both checks
    // after the activation can succeed only through what the profile restores.
    app._ensure_document_commands().set_extension(std::string(INSPECTION_EXTENSION_KEY), nullptr, false);
    app.set_unsaved_changes(false);
    controller.activate_workflow_profile(with_template["id"]);
    EXPECT_TRUE(app.unsaved_changes());
    EXPECT_EQ(app._ensure_controllers().inspection.current_profile()["name"], golden["name"]);
}

}  // namespace
}  // namespace quorrin
