// Restoring and deleting auto-annotation transactions through ObjectProposalController on a
// generated workspace with a real apply behind it: byte-exact restores with safety copies,
// partial restores, the refusals that change nothing, a fault in the middle of a restore, the
// backup deletion and its path check, and the open item's unsaved edits.
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "annotation_core/assist/auto_annotation_history.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/workspace/audit_trail.h"
#include "annotation_core/workspace/workspace_files.h"
#include "core_support/python_oracle.h"
#include "core_support/refusal.h"
#include "qt_support/auto_annotation_workspace.h"

namespace quorrin {
namespace {

using quorrin::testing::refusal;
namespace fs = std::filesystem;

// Applies real proposals to a generated three-item workspace, then restores or deletes through the
// controller and compares raw file contents, manifest items and the stored transaction with what
// they were before. The three items differ: item 0 is the open one, item 1 already has a state
// file, and item 2 has none until the apply writes it. A transaction has to be applied before it
// can be restored, and fully restored before its backups can be deleted, so the tests follow that
// order. Fault hooks and hand edits break single steps, and some tables of cases rebuild the
// workspace for each case.
Json metadata_of(const Json& item) {
    Json kept = Json::object();
    for (const char* key : {"object_count", "status", "modified_at", "inspection_status",
                            "inspection_checked_at", "inspection_failed_measurements"}) {
        // An absent key stays absent in the copy, so a field that the apply added and the restore
        // left behind shows up as a difference.
        if (item.contains(key)) kept[key] = item[key];
    }
    return kept;
}

class ChangeCenter : public ::testing::Test, protected testing::AutoAnnotationWorkspace {
protected:
    // Returns a copy taken from the manifest in memory, so it does not follow later changes; an
    // unknown id gives a JSON null. Call it again after a restore to see the new status.
    Json transaction(const std::string& id) {
        const Json journal = auto_annotation_history(*app.workspace_data());
        for (const Json& stored : journal["transactions"]) {
            if (stored["id"] == id) return stored;
        }
        return nullptr;
    }
    // Empties the folder first, so that backups and safety copies of one case are not counted in
    // the next.
    void restart() {
        fs::remove_all(folder);
        fs::create_directories(folder);
        make_workspace();
    }
};

TEST_F(ChangeCenter, RestoringTheBatchPutsStateFilesAndManifestItemsBackExactly) {
    make_workspace();
    const std::string reviewed_before = testing::read_bytes(state_path(1));
    // Regression (failed about once in 15 runs under load): the preparation saves the open item
    // silently, which may stamp it in the next second, so the items are taken after it.
    const ProposalBatch batch = controller.run_workspace_batch_analysis(controller.prepare_workspace_batch());
    const Json metadata_before = Json::array({metadata_of(items()[0]), metadata_of(items()[1]),
                                              metadata_of(items()[2])});
    ApplyRequest request;
    for (std::size_t index : {0u, 1u, 2u}) request.selected_item_ids.push_back(items()[index]["id"]);
    request.confidence_threshold_percent = 0;
    const std::string id = controller.apply_workspace_batch(batch, request).transaction_id;
    ASSERT_EQ(app.polygons().size(), 1u);
    // The safety copies keep the permissions and time of the file they copy.
    ::chmod(state_path(1).c_str(), 0640);
    // The first entry is the access time and the second the modification time. The odd nanoseconds
    // would expose a copy that keeps whole seconds only, and changing mode and times leaves the
    // contents alone, so the restore is not blocked.
    const struct timespec times[2] = {{1700000000, 5}, {1700000000, 123456789}};
    ::utimensat(AT_FDCWD, state_path(1).c_str(), times, 0);
    const std::string reviewed_applied = testing::read_bytes(state_path(1));

    // The apply saves the open item silently before it copies it, and that save may stamp the
    // next second: the copy it took is what the restore must give back, byte for byte.
    std::string open_applied_from;
    const Json applied = transaction(id);
    for (const Json& item : applied["items"]) {
        if (item["item_id"] == item_id(0)) {
            open_applied_from = testing::read_bytes(workspace().absolute(item["backup_file"]));
        }
    }
    ASSERT_FALSE(open_applied_from.empty());

    const RollbackResult result = controller.rollback_auto_annotation_change(id);
    EXPECT_EQ(result.restored_items, 3);
    EXPECT_EQ(result.status, "rolled_back");
    ASSERT_EQ(result.safety_backups.size(), 3u) << "the item created by the apply has a state file now";
    EXPECT_EQ(files_with(".pre-rollback-").size(), 3u);

    EXPECT_EQ(testing::read_bytes(state_path(0)), open_applied_from);
    EXPECT_EQ(testing::read_bytes(state_path(1)), reviewed_before);
    EXPECT_FALSE(fs::exists(state_path(2))) << "the apply created it; the restore removes it";
    EXPECT_EQ(Json::array({metadata_of(items()[0]), metadata_of(items()[1]), metadata_of(items()[2])}),
              metadata_before);
    EXPECT_TRUE(app.polygons().empty()) << "the open item shows its restored state";

    const fs::path safety = result.safety_backups[1];
    EXPECT_EQ(safety.string().rfind(state_path(1).string() + ".pre-rollback-", 0), 0u);
    EXPECT_EQ(testing::read_bytes(safety), reviewed_applied);
    struct stat info{};
    ASSERT_EQ(::stat(safety.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries and keeps the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123456789);

    // The journal and the audit trail as another reader sees the manifest file.
    const std::string python = oracle::run_python(
        "import json\n"
        "m = json.load(open(" + oracle::python_literal(manifest_path().string()) + ", encoding='utf-8'))\n"
        "tx = m['extensions']['quorrin.auto_annotation_history']['transactions'][-1]\n"
        "print(list(tx)[-1], tx['status'], len(tx['last_rollback_at']))\n"
        "print([list(i)[-2:] for i in tx['items']], {i['rolled_back'] for i in tx['items']})\n"
        "e = m['extensions']['quorrin.audit_trail']['events'][-1]\n"
        "print(e['action'], e['details'] == {'transaction_id': tx['id'], 'restored_items': 3,"
        " 'status': 'rolled_back'})\n");
    // Python's json keeps the key order of the file, so the output also shows that the restore's
    // keys were added last. The set {True} means that no item is left unrestored.
    EXPECT_EQ(python,
              "last_rollback_at rolled_back 19\n"
              "[['rolled_back', 'rolled_back_at'], ['rolled_back', 'rolled_back_at'], "
              "['rolled_back', 'rolled_back_at']] {True}\n"
              "auto_annotation.rolled_back True\n");
}

TEST_F(ChangeCenter, PartialRestoresMoveTheStatusAndRestoreOnlyWhatIsLeft) {
    make_workspace();
    const std::string id = apply_all();
    const std::string reviewed_applied = testing::read_bytes(state_path(1));
    struct Step {
        // No value means all items that are still unrestored, not all items of the transaction.
        std::optional<std::vector<std::string>> ids;
        std::string outcome;  // status, or the refusal
        long long restored;
    };
    // The steps share one transaction, so their order matters: step 0 takes item 2, asking for it
    // again is refused just like an unknown id, step 3 takes the two of three items that are left,
    // and step 4 finds nothing to do.
    const std::vector<Step> steps = {
        {std::vector<std::string>{item_id(2)}, "partially_rolled_back", 1},
        {std::vector<std::string>{item_id(2)}, "Select at least one unrestored item from this transaction.", 0},
        {std::vector<std::string>{"no such item"}, "Select at least one unrestored item from this transaction.", 0},
        {std::nullopt, "rolled_back", 2},
        {std::nullopt, "This transaction has already been fully restored.", 0},
    };
    std::size_t safety_copies = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        // A new result for each step: a refused call assigns nothing to it, so restored_items
        // keeps its default of 0, which the refusals expect.
        RollbackResult result;
        const std::string outcome = refusal([&] { result = controller.rollback_auto_annotation_change(id, step.ids); });
        // refusal gives "accepted" when the call went through and the error's message otherwise,
        // so one expected string serves both kinds of step.
        EXPECT_EQ(outcome == "accepted" ? result.status : outcome, step.outcome) << "step " << i;
        EXPECT_EQ(result.restored_items, step.restored) << "step " << i;
        safety_copies += result.safety_backups.size();
        // The running total is 1, 1, 1, 3, 3: one copy for each restored item and none for a
        // refused call.
        EXPECT_EQ(files_with(".pre-rollback-").size(), safety_copies) << "step " << i;
        if (i == 0) {
            EXPECT_EQ(testing::read_bytes(state_path(1)), reviewed_applied) << "items not selected stay";
            EXPECT_EQ(transaction(id)["status"], "partially_rolled_back");
        }
    }
    const Json stored = transaction(id);
    EXPECT_EQ(stored["status"], "rolled_back");
    // The last event counts the 2 items of the final restore, not all 3, and the refused step
    // after it added no event of its own.
    EXPECT_EQ(audit_trail(*app.workspace_data())["events"].back()["details"]["restored_items"], 2);
}

TEST_F(ChangeCenter, ARefusedRestoreChangesNoFile) {
    using Ids = std::optional<std::vector<std::string>>;
    struct Case {
        std::string label;
        // Changes the workspace, the id or the selection; returns the expected refusal.
        std::function<std::string(std::string& id, Ids& ids)> change;
    };
    // The changes run only after restart and apply_all, so the ids and paths they look up are
    // those of the case's own workspace.
    const std::vector<Case> cases = {
        {"one of two selected items edited",
         [&](std::string& id, Ids& ids) {
             // Item 1 alone could be restored. Naming both shows that all selected items are
             // checked before the first file is written; restoring one by one would already have
             // changed item 1.
             ids = std::vector<std::string>{item_id(1), item_id(2)};
             Json state = read_json(state_path(2));
             state["polygons"][0]["name"] = "Renamed";
             write_workspace_json(state_path(2), state);
             return transaction(id)["items"][2]["name"].get<std::string>() +
                    " changed after auto-annotation; restore is blocked to protect newer work.";
         }},
        {"backup removed by hand",
         [&](std::string& id, Ids&) {
             // Item 1 had a state file before the apply, so it has a backup to lose; item 2 was
             // created by the apply and has none.
             const fs::path backup = workspace().absolute(transaction(id)["items"][1]["backup_file"]);
             fs::remove(backup);
             return "Required backup is missing: " + backup.string();
         }},
        {"unknown transaction",
         [](std::string& id, Ids&) {
             id = "gone";
             return std::string("The selected auto-annotation transaction no longer exists.");
         }},
        {"no workspace",
         [&](std::string&, Ids&) {
             app._detach_workspace();
             return std::string("Open a workspace before restoring changes.");
         }},
    };
    for (const Case& c : cases) {
        restart();
        std::string id = apply_all();
        Ids ids;
        const std::string expected = c.change(id, ids);
        // Taken after the case's own change, so that only what the refused call does could make a
        // difference.
        const auto before = files();
        // A missing backup is a file error, the other refusals are the user's sentences.
        const auto call = [&] { controller.rollback_auto_annotation_change(id, ids); };
        const std::string message = c.label == "backup removed by hand" ? refusal<OsError>(call) : refusal(call);
        EXPECT_EQ(message, expected) << c.label;
        EXPECT_EQ(files(), before) << c.label;
        EXPECT_TRUE(files_with(".pre-rollback-").empty()) << c.label;
    }
}

TEST_F(ChangeCenter, AFaultWhileRestoringLeavesStateFilesAndTheManifestAsBefore) {
    struct Case {
        const char* step;
        int on_call;
        std::size_t safety_copies;  // left on disk
    };
    // With safety 2, the first copy is made and the second fails, which leaves 1. With restore 3,
    // all 3 copies exist and two items have got past their restore step, so those must be put
    // back. The journal, audit and manifest faults strike with all three copies made and need the
    // same undoing.
    const Case cases[] = {{"safety", 2, 1}, {"restore", 3, 3}, {"journal", 1, 3}, {"audit", 1, 3},
                          {"manifest", 1, 3}};
    for (const Case& c : cases) {
        restart();
        const std::string id = apply_all();
        auto before = files();
        // files() covers the disk; the manifest in memory is compared on its own, since a failed
        // restore has to undo its changes there too.
        const Json manifest_before = *app.workspace_data();
        int calls = 0;
        set_auto_annotation_fault_for_testing([&](std::string_view step, const fs::path& path) {
            if (step == c.step && ++calls == c.on_call) throw OsError(path.string(), "injected failure");
        });
        EXPECT_EQ(refusal<OsError>([&] { controller.rollback_auto_annotation_change(id); }).find("injected failure"),
                  0u) << c.step;
        // Cleared within the case: the hook refers to `calls` and `c`, which end with this pass,
        // and the next apply must run without faults.
        set_auto_annotation_fault_for_testing({});
        EXPECT_EQ(*app.workspace_data(), manifest_before) << c.step;
        const std::vector<fs::path> safety = files_with(".pre-rollback-");
        EXPECT_EQ(safety.size(), c.safety_copies) << c.step;
        auto after = files();
        // Safety copies are allowed to outlive a failed restore, so they are taken out before the
        // rest is compared.
        for (const fs::path& copy : safety) after.erase(copy.string());
        EXPECT_EQ(after, before) << c.step;
    }
}

TEST_F(ChangeCenter, BackupsAreDeletedOnlyAfterAFullRestore) {
    make_workspace();
    const std::string id = apply_all();
    const std::vector<fs::path> backups = files_with(".pre-auto-");
    ASSERT_EQ(backups.size(), 3u) << "the manifest's and two state files'";

    EXPECT_EQ(refusal([&] { controller.delete_auto_annotation_backups("gone"); }),
              "The selected transaction no longer exists.");
    controller.rollback_auto_annotation_change(id, std::vector<std::string>{item_id(0)});
    EXPECT_EQ(refusal([&] { controller.delete_auto_annotation_backups(id); }),
              "Backups can be deleted only after the transaction is fully restored.");
    EXPECT_EQ(files_with(".pre-auto-"), backups);

    controller.rollback_auto_annotation_change(id);
    const std::vector<fs::path> safety = files_with(".pre-rollback-");
    // One of the three backups disappears beforehand; the deletion passes over it and counts the 2
    // that remain.
    fs::remove(backups[0]);
    EXPECT_EQ(controller.delete_auto_annotation_backups(id), 2) << "only files that were there count";
    EXPECT_TRUE(files_with(".pre-auto-").empty());
    EXPECT_EQ(files_with(".pre-rollback-"), safety) << "safety copies are never deleted";
    const Json stored = read_json(manifest_path())["extensions"]["quorrin.auto_annotation_history"]["transactions"][0];
    EXPECT_EQ(stored["backups_deleted"], true);
    EXPECT_EQ(stored["backups_deleted_at"].get<std::string>().size(), 19u);
}

// A journal edited by hand once made the deletion remove whatever it named, the managed image
// included; only the apply's own backup names are accepted now, all checked before the first
// deletion.
TEST_F(ChangeCenter, BackupDeletionRefusesPathsThatAreNotTheApplysBackups) {
    make_workspace();
    const std::string id = apply_all();
    // Without the full restore, the refusals below would come from the status check and never
    // reach the path check.
    controller.rollback_auto_annotation_change(id);
    const Json stored = transaction(id);
    const std::string state_file = stored["items"][1]["state_file"];
    const std::string image_file = workspace_item_managed_image(items()[1]);
    ASSERT_TRUE(fs::is_regular_file(workspace().absolute(image_file)));
    struct Case {
        const char* key;  // "manifest_backup" or the second item's "backup_file"
        std::string path;
    };
    // Each path fails in its own way: a live image, a live state file, a malformed time stamp, a
    // well-formed one behind the wrong file, the manifest itself, and a state file's backup name
    // in the manifest's field. A name must therefore fit the entry that holds it, not just look
    // like a backup.
    const std::vector<Case> cases = {
        {"backup_file", image_file},
        {"backup_file", state_file},
        {"backup_file", state_file + ".pre-auto-2026.bak"},
        {"backup_file", image_file + ".pre-auto-20260101-101010-123456.bak"},
        {"manifest_backup", "set.quorworkspace"},
        {"manifest_backup", state_file + ".pre-auto-20260101-101010-123456.bak"},
    };
    for (const Case& c : cases) {
        Json edited = stored;
        if (std::string(c.key) == "manifest_backup") {
            edited["manifest_backup"] = c.path;
        } else {
            edited["items"][1]["backup_file"] = c.path;
        }
        Json manifest = *app.workspace_data();
        manifest["extensions"]["quorrin.auto_annotation_history"]["transactions"][0] = edited;
        *app.workspace_data() = manifest;
        const auto before = files();
        EXPECT_EQ(refusal([&] { controller.delete_auto_annotation_backups(id); }),
                  "The transaction names " + c.path + ", which is not one of its backups; no backup was deleted.")
            << c.path;
        EXPECT_EQ(files(), before) << c.path;
    }

    // The first file that cannot be deleted stops the deletion; the transaction stays unmarked.
    Json manifest = *app.workspace_data();
    manifest["extensions"]["quorrin.auto_annotation_history"]["transactions"][0] = stored;
    *app.workspace_data() = manifest;
    int calls = 0;
    set_auto_annotation_fault_for_testing([&](std::string_view step, const fs::path& path) {
        if (step == "delete" && ++calls == 2) throw OsError(path.string(), "injected failure");
    });
    EXPECT_EQ(refusal<OsError>([&] { controller.delete_auto_annotation_backups(id); }).find("injected failure"), 0u);
    set_auto_annotation_fault_for_testing({});
    // The first of three backups was deleted before the second call failed, so 2 remain. The
    // missing mark lets the second attempt run, and it deletes those 2.
    EXPECT_EQ(files_with(".pre-auto-").size(), 2u);
    EXPECT_FALSE(transaction(id).contains("backups_deleted"));
    EXPECT_EQ(controller.delete_auto_annotation_backups(id), 2);
}

// A restore once reopened the open item without saving it, dropping its unsaved edits.
TEST_F(ChangeCenter, TheOpenItemsUnsavedEditsAreSavedAndProtected) {
    make_workspace();
    const std::string id = apply_all();
    DocumentCommandService& commands = app._ensure_document_commands();
    commands.add_shape(app._deserialize_polygon(testing::square_shape(5, 5, 20, "Edited")), true, std::nullopt, true);
    ASSERT_TRUE(app.unsaved_changes());

    // A save that fails refuses the restore before anything is touched.
    set_workspace_write_fault_for_testing([](const fs::path& path) { throw OsError(path.string(), "disk full"); });
    const auto before = files();
    EXPECT_EQ(refusal<OsError>([&] { controller.rollback_auto_annotation_change(id); }),
              "The workspace could not be saved before restoring changes.");
    set_workspace_write_fault_for_testing({});
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(app.unsaved_changes());

    // Now the save goes through, and the saved edit makes item 0 differ from what the apply wrote,
    // which is what blocks the restore.
    EXPECT_EQ(refusal([&] { controller.rollback_auto_annotation_change(id); }),
              transaction(id)["items"][0]["name"].get<std::string>() +
                  " changed after auto-annotation; restore is blocked to protect newer work.");
    EXPECT_EQ(read_json(state_path(0))["polygons"].size(), 2u) << "the edit was saved";
    EXPECT_TRUE(files_with(".pre-rollback-").empty());

    commands.add_shape(app._deserialize_polygon(testing::square_shape(5, 40, 20, "Second")), true, std::nullopt, true);
    controller.rollback_auto_annotation_change(id, std::vector<std::string>{item_id(1), item_id(2)});
    // The open item is not among the selected ones but is saved all the same: one shape from the
    // apply, then Edited, then Second, in that order.
    ASSERT_EQ(app.polygons().size(), 3u);
    EXPECT_EQ(app.polygons()[2].data["name"], "Second");
    EXPECT_FALSE(app.unsaved_changes());
}

}  // namespace
}  // namespace quorrin
