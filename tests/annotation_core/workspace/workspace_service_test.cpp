/*
 * Checks the workspace manifest rules and the service that holds one open workspace. The manifest
 * tests pass JSON straight to static functions and compare the exact refusal text, the migrated
 * payload and the warnings. The service tests attach a manifest in memory, act on it by index or
 * id, and read back the live records, the current index and the events sent through the callback.
 * The path tests build a real folder tree with symbolic links, because a stored path is judged
 * both by its text and by where its links lead.
 */
#include "annotation_core/workspace/workspace_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <regex>

#include "annotation_core/base/errors.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;
namespace fs = std::filesystem;

// Accepts whole seconds followed by a numeric offset, such as 2026-01-06T11:00:00+01:00. A
// trailing Z, a fraction or a missing offset does not match.
const std::regex kWorkspaceOffsetTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
// Lower-case hex only. The third group must start with 4 and the fourth with 8, 9, a or b, which
// marks a random UUID.
const std::regex kUuid4(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");

// Runs the call and hands back the exception text, so a test can compare wording directly. A call
// that does not throw yields "(no error)", which then shows up in the failed comparison. The
// exception type is lost here, so tests that care about it check it separately.
template <typename Fn>
std::string workspace_message(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

using testing::keys_of;

// A current manifest around the given items (JSON text of the list).
Json manifest_with(const std::string& items, const std::string& extra = "") {
    // The extra text is spliced in before the items key, so it must end with its own comma, as in
    // "extensions": [], while an empty string leaves the JSON valid. The items text is inserted
    // unquoted and must be a JSON list.
    return J(R"({"format": "QuorrinWorkspace", "schema_version": 2, "version": 2,
                 "workspace_id": "ws-1", "name": "Leaves", "data_directory": "data",)" +
             extra + R"("items": )" + items + "}");
}

// A minimal record with just the id and two paths derived from it. Status, split and tags are left
// out, so a test sees the defaults that validation fills in. Different ids give different paths,
// which the uniqueness rule needs.
Json item(const std::string& id) {
    return {{"id", id}, {"managed_image", "data/images/" + id + ".png"},
            {"state_file", "data/states/" + id + ".json"}};
}

// Keeps the order of the ids, so "b" in {"a", "b", "c"} sits at index 1. The index expectations of
// the service tests rely on this.
Json manifest_of_ids(const std::vector<std::string>& ids) {
    Json items = Json::array();
    for (const std::string& id : ids) items.push_back(item(id));
    Json manifest = manifest_with("[]");
    manifest["items"] = std::move(items);
    return manifest;
}

// Reads the ids in list order, which lets reorder and removal tests compare positions and not just
// membership.
std::vector<std::string> ids_of(const Json& items) {
    std::vector<std::string> ids;
    for (const Json& entry : items) ids.push_back(entry["id"].get<std::string>());
    return ids;
}

// --- migrate_manifest --------------------------------------------------------------------

TEST(WorkspaceManifest, RefusalsInCheckOrder) {
    // A valid first item. Placed before a faulty one, it shows that the loop over the items gets
    // past index 0 and that duplicates are found across items.
    const std::string ok_a = R"({"id": "a", "managed_image": "data/a.png", "state_file": "data/a.json"})";
    struct Case {
        Json manifest;
        const char* message;
    };
    // Many of these manifests carry several faults at once, and the expected message shows which
    // check wins. Schema version 3 with items set to 5 reports the version, because the version is
    // judged before the content. The item with a bad status, split and tags reports the status.
    // Moving a check in the service changes which message appears here, even if the same manifests
    // are still refused.
    const Case cases[] = {
        {J("[]"), "This is not a Quorrin multi-image workspace."},
        {J(R"({"version": 2, "items": [], "data_directory": "data"})"),
         "This is not a Quorrin multi-image workspace."},
        {J(R"({"format": "QuorrinProject", "schema_version": 2})"),
         "This is not a Quorrin multi-image workspace."},
        {J(R"({"format": "QuorrinWorkspace", "schema_version": 3, "items": 5})"),
         "QuorrinWorkspace schema v3 requires a newer application (this version supports up to v2)."},
        {J(R"({"format": "QuorrinWorkspace", "schema_version": -1})"),
         "Invalid QuorrinWorkspace schema version."},
        {J(R"({"format": "QuorrinWorkspace", "version": 0})"),
         "No QuorrinWorkspace migration is registered for v0."},
        {J(R"({"format": "QuorrinWorkspace", "schema_version": 2, "data_directory": "data"})"),
         "The workspace manifest is incomplete."},
        {J(R"({"format": "QuorrinWorkspace", "schema_version": 2, "data_directory": "", "items": [],
               "label_classes": 5})"),
         "The workspace manifest is incomplete."},
        {J(R"({"format": "QuorrinWorkspace", "schema_version": 2, "data_directory": "../data",
               "items": [], "label_classes": 5})"),
         "The workspace data directory must stay inside the workspace directory."},
        {J(R"({"format": "QuorrinWorkspace", "schema_version": 2, "data_directory": "/srv/data",
               "items": []})"),
         "The workspace data directory must stay inside the workspace directory."},
        {manifest_with("[5]", R"("label_classes": {}, "extensions": [],)"),
         "Workspace label classes must be an array."},
        {manifest_with("[5]", R"("extensions": [],)"), "Workspace extensions must be a JSON object."},
        {manifest_with("[" + ok_a + ", 5]"), "Every workspace item must be a JSON object."},
        {manifest_with(R"([{"id": "  ", "managed_image": "/etc/passwd"}])"),
         "Workspace item IDs must be present and unique."},
        {manifest_with(R"([{"managed_image": "data/a.png", "state_file": "data/a.json"}])"),
         "Workspace item IDs must be present and unique."},
        {manifest_with(R"([{"id": " a", "managed_image": "data/a.png", "state_file": "data/a.json"},
                           {"id": "a ", "managed_image": "data/b.png", "state_file": "data/b.json"}])"),
         "Workspace item IDs must be present and unique."},
        {manifest_with("[" + ok_a + R"(, {"id": "a", "managed_image": "../b.png"}])"),
         "Workspace item IDs must be present and unique."},
        {manifest_with(R"([{"id": "a", "managed_image": "../a.png", "state_file": "other/a.json"}])"),
         "Workspace item paths must stay inside the workspace directory."},
        {manifest_with(R"([{"id": "a", "managed_image": "data/a.png"}])"),
         "Workspace item paths must stay inside the workspace directory."},
        {manifest_with(R"([{"id": "a", "managed_image": "data/a.png", "state_file": "other/a.json",
                            "status": "bad"}])"),
         "Workspace item paths must stay inside the workspace data directory."},
        {manifest_with(R"([{"id": "a", "managed_image": "data", "state_file": "data/a.json"}])"),
         "Workspace item paths must stay inside the workspace data directory."},
        {manifest_with(R"([{"id": "a", "managed_image": "data/a.png", "state_file": "data/./a.png",
                            "status": "bad"}])"),
         "Workspace item image and state paths must be unique."},
        {manifest_with("[" + ok_a + R"(, {"id": "b", "managed_image": "data/b.png",
                                           "state_file": "data/x/../a.json", "tags": 5}])"),
         "Workspace item image and state paths must be unique."},
        {manifest_with(R"([{"id": "a", "managed_image": "data/a.png", "state_file": "data/a.json",
                            "status": "in progress", "split": "bad", "tags": 5}])"),
         "Unsupported workspace status: in progress"},
        {manifest_with(R"([{"id": "a", "managed_image": "data/a.png", "state_file": "data/a.json",
                            "split": "train", "tags": 5}])"),
         "Unsupported dataset split: train"},
        // Each item is checked completely before the next one is looked at.
        {manifest_with(R"([{"id": "a", "managed_image": "data/a.png", "state_file": "data/a.json",
                            "tags": 5}, {"id": "a"}])"),
         "Workspace item tags must be an array or comma-separated text."},
    };
    // Each manifest is run twice, first for the message and then for the type, since the message
    // helper hides the type. The copy taken beforehand proves that a refused manifest is left
    // unmodified.
    for (const Case& c : cases) {
        const Json before = c.manifest;
        EXPECT_EQ(workspace_message([&] { WorkspaceService::migrate_manifest(c.manifest); }), c.message)
            << c.manifest.dump();
        EXPECT_THROW(WorkspaceService::migrate_manifest(c.manifest), ValueError);
        EXPECT_EQ(c.manifest, before);
    }
}

// Covers a manifest with no schema_version, where the version key alone decides that it is v1 and
// needs one migration step.
TEST(WorkspaceManifest, VersionOneMigratesAndFillsDefaults) {
    // The tags are comma-separated text with a blank entry and a repeat. "red, blue,,red" is
    // split, trimmed, stripped of the blank and reduced to the first of each value, giving ["red",
    // "blue"].
    const Json stored = J(R"({"format": "QuorrinWorkspace", "version": 1, "name": "Old",
        "data_directory": "data", "app_version": "1.0.0", "created_by_version": "1.0.0",
        "items": [{"id": "a", "managed_image": "data/a.png", "state_file": "data/a.json",
                   "tags": "red, blue,,red", "notes": null, "sha256": "abc"}]})");
    const Json before = stored;
    MigrationResult result = WorkspaceService::migrate_manifest(stored);
    EXPECT_EQ(stored, before) << "the manifest passed in is never changed";
    EXPECT_EQ(result.source_version, 1);
    EXPECT_EQ(result.steps, std::vector<std::string>{"QuorrinWorkspace: v1 -> v2"});
    EXPECT_FALSE(result.read_only);
    const Json& m = result.payload;
    // The stored manifest has no id and no times, so these are generated. Their values change from
    // run to run, and only their form can be checked.
    EXPECT_TRUE(std::regex_match(m["workspace_id"].get<std::string>(), kUuid4));
    EXPECT_TRUE(std::regex_match(m["updated_at"].get<std::string>(), kWorkspaceOffsetTime));
    EXPECT_TRUE(std::regex_match(m["created_at"].get<std::string>(), kWorkspaceOffsetTime));
    EXPECT_FALSE(m.contains("document_id"));
    EXPECT_EQ(m["app_version"], "2.2.0");
    EXPECT_EQ(m["saved_by_version"], "2.2.0");
    // The creating version is history and survives migration, while app_version and
    // saved_by_version are set to the running application.
    EXPECT_EQ(m["created_by_version"], "1.0.0");
    EXPECT_EQ(m["schema_version"], 2);
    EXPECT_EQ(m["version"], 2);
    EXPECT_EQ(m["label_classes"], Json::array());
    EXPECT_EQ(m["extensions"], Json::object());
    EXPECT_TRUE(m.contains("active_class_index") && m["active_class_index"].is_null());
    // The whole record is compared, so a field added or dropped by migration fails here. The null
    // notes become an empty string, and sha256 passes through untouched.
    EXPECT_EQ(m["items"][0], J(R"({"id": "a", "managed_image": "data/a.png",
        "state_file": "data/a.json", "tags": ["red", "blue"], "notes": "", "sha256": "abc",
        "status": "New", "split": "Unassigned"})"));
}

// A v2 manifest needs no migration step, yet it comes back read-only because it holds top-level
// fields the application does not know.
TEST(WorkspaceManifest, CurrentManifestKeepsItsValuesAndReportsUnknownFields) {
    const Json stored = J(R"({"format": "QuorrinWorkspace", "schema_version": 2, "version": 2,
        "workspace_id": "ws-1", "name": "Leaves", "zeta": true, "legacy_flag": 1,
        "created_at": "2026-01-05T10:00:00", "updated_at": "2026-01-06T11:00:00+01:00",
        "created_by_version": "2.0.0", "saved_by_version": "2.1.0", "app_version": "2.1.0",
        "data_directory": "data", "label_classes": [{"name": "Leaf"}], "active_class_index": 0,
        "last_open_index": 1, "extensions": {"quorrin.audit": {"version": 1}},
        "items": [{"id": "a", "managed_image": "data/a.png", "state_file": "data/a.json",
                   "status": "Review", "split": "Test", "tags": ["x"], "notes": "ok",
                   "inspection_status": "pass", "unheard_of": 1}]})");
    MigrationResult result = WorkspaceService::migrate_manifest(stored);
    EXPECT_TRUE(result.steps.empty());
    EXPECT_FALSE(result.migrated());
    EXPECT_TRUE(result.read_only);
    // The names are listed alphabetically, although zeta comes first in the stored text. The
    // unknown field inside the item, unheard_of, is kept but not named in the warning.
    EXPECT_EQ(result.warnings, std::vector<std::string>{"Unknown workspace fields: legacy_flag, zeta"});
    Json expected = stored;
    // Only app_version is replaced for a current manifest. The saved_by_version stays at 2.1.0,
    // unlike in the v1 migration.
    expected["app_version"] = "2.2.0";
    EXPECT_EQ(result.payload, expected) << "both time forms and every other value are kept";
    EXPECT_EQ(keys_of(result.payload), keys_of(stored));
    // Both entry points must agree: validation gives the same payload that migration puts in its
    // result.
    EXPECT_EQ(WorkspaceService::validate_manifest(stored), result.payload);
}

TEST(WorkspaceManifest, PathLetterCaseFollowsTheSystem) {
    // The image of item a and the state file of item b differ only in letter case. They are the
    // same file where the system ignores case, and then break the rule that image and state paths
    // are unique across all items.
    const Json manifest = manifest_with(
        R"([{"id": "a", "managed_image": "data/Leaf.png", "state_file": "data/a.json"},
            {"id": "b", "managed_image": "data/b.png", "state_file": "data/leaf.PNG"}])");
    if (PATHS_IGNORE_CASE) {
        EXPECT_THROW(WorkspaceService::migrate_manifest(manifest), ValueError);
    } else {
        EXPECT_NO_THROW(WorkspaceService::migrate_manifest(manifest));
    }
}

TEST(WorkspaceManifest, NewManifestLayout) {
    Json manifest = WorkspaceService::new_manifest("Leaves", "Leaves_data", "2026-02-01T08:00:00");
    // A new manifest holds every listed key except the last one, in the order of the list. A key
    // added at the end of that list would therefore shift what this comparison leaves out.
    EXPECT_EQ(keys_of(manifest),
              std::vector<std::string>(WORKSPACE_MANIFEST_KEYS.begin(), WORKSPACE_MANIFEST_KEYS.end() - 1));
    EXPECT_TRUE(std::regex_match(manifest["workspace_id"].get<std::string>(), kUuid4));
    // Two calls must not share an id, even though nothing else identifies the workspace.
    EXPECT_NE(manifest["workspace_id"], WorkspaceService::new_manifest("x", "d", "t")["workspace_id"]);
    EXPECT_EQ(manifest["created_at"], "2026-02-01T08:00:00");
    EXPECT_EQ(manifest["updated_at"], "2026-02-01T08:00:00");
    EXPECT_EQ(manifest["last_open_index"], 0);
    // What the service creates must pass its own reader without unknown fields. The time given has
    // no offset and is returned exactly as it was passed.
    MigrationResult reread = WorkspaceService::migrate_manifest(manifest);
    EXPECT_FALSE(reread.read_only);
    EXPECT_EQ(reread.payload["created_at"], "2026-02-01T08:00:00");
}

// --- the open workspace --------------------------------------------------------------------

class WorkspaceServiceTest : public ::testing::Test {
protected:
    // The callback writes into the events member through this. That member is declared before the
    // service, so it is built earlier and destroyed later than the object that calls it.
    WorkspaceServiceTest()
        : service([this](const std::string& topic, Json payload) {
              events.push_back({topic, std::move(payload)});
          }) {}

    // Attaching sends its own events. They are cleared here so that a test can count just those
    // caused by the action it checks.
    void open(const std::vector<std::string>& ids, Json current = nullptr) {
        service.attach("/srv/ws/leaves.quorworkspace", manifest_of_ids(ids), current);
        events.clear();
    }

    // Topic and payload in the order they were sent, because some tests check the sequence as well
    // as the content.
    std::vector<std::pair<std::string, Json>> events;
    WorkspaceService service;
};

TEST_F(WorkspaceServiceTest, AttachAndDetach) {
    // With nothing open, the items read as an empty array and the root as an empty path, so
    // callers may ask before a workspace is attached.
    EXPECT_EQ(service.items(), Json::array());
    EXPECT_EQ(service.root(), fs::path());
    service.detach();
    EXPECT_TRUE(events.empty()) << "nothing was open";

    // The relative file name is resolved against the current directory, and the wanted item is
    // given by its id instead of its index.
    Json& held = service.attach("leaves.quorworkspace", manifest_of_ids({"a", "b", "c"}), "b");
    const fs::path expected = fs::current_path() / "leaves.quorworkspace";
    EXPECT_EQ(service.path, expected);
    // The returned reference is the service's own manifest, not a copy, so edits through it change
    // the open workspace.
    EXPECT_EQ(&held, &*service.data);
    EXPECT_EQ(held["items"][1]["status"], "New") << "validated";
    EXPECT_EQ(service.current_index, 1);
    ASSERT_EQ(events.size(), 2u);
    // The item event comes before the opened event, so the current item is already announced when
    // a listener hears that the workspace is open.
    EXPECT_EQ(events[0].first, "workspace.item_changed");
    EXPECT_EQ(events[0].second, J(R"({"index": 1, "item_id": "b"})"));
    EXPECT_EQ(events[1].first, "workspace.opened");
    EXPECT_EQ(events[1].second, Json({{"path", expected.string()}, {"item_count", 3}}));

    events.clear();
    // The new manifest has a single item, so index 4 is out of range. The id "b" is refused as
    // well: it exists in the open workspace, but the lookup uses the manifest being attached. The
    // target must be resolved before any state is replaced.
    EXPECT_THROW(service.attach("/elsewhere/other.quorworkspace", manifest_of_ids({"x"}), 4), IndexError);
    EXPECT_THROW(service.attach("/elsewhere/other.quorworkspace", manifest_of_ids({"x"}), "b"), IndexError);
    EXPECT_EQ(service.path, expected) << "a refused attach leaves the open workspace";
    EXPECT_EQ(ids_of(service.items()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(service.current_index, 1);
    EXPECT_TRUE(events.empty());

    // This has no format, version or data directory and would be refused by validation. The false
    // argument skips that check and stores the JSON as it is.
    Json raw = J(R"({"items": [{"id": "z"}]})");
    service.attach("/elsewhere/other.quorworkspace", raw, nullptr, false);
    EXPECT_EQ(*service.data, raw) << "taken over without validation";
    // A null current item selects nothing, so there is no item_changed event and the opened event
    // stands alone.
    EXPECT_EQ(service.current_index, std::nullopt);
    ASSERT_EQ(events.size(), 1u) << "replacing a workspace sends no workspace.closed";

    events.clear();
    service.detach();
    // Path, data and current index are cleared together. One left behind would describe a
    // workspace that is no longer open.
    EXPECT_FALSE(service.path || service.data || service.current_index);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (std::pair<std::string, Json>{"workspace.closed", {{"path", "/elsewhere/other.quorworkspace"}}}));
    service.detach();
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(WorkspaceServiceTest, IndexForAndSetCurrent) {
    open({"a", "b", "c"});
    // Strings are looked up as ids, so "1" is not read as a number and gives -1. Numbers are cut
    // to whole ones, 2.9 to 2 and true to 1, and 7 comes back although there are just three items.
    // The range is therefore left to the caller, as set_current shows. Null, arrays and unknown
    // ids give -1.
    const std::pair<Json, long long> cases[] = {
        {"b", 1}, {"zzz", -1}, {"1", -1}, {2, 2}, {7, 7}, {2.9, 2}, {true, 1},
        {nullptr, -1}, {Json::array(), -1}, {"", -1}};
    for (const auto& [key, index] : cases) EXPECT_EQ(service.index_for(key), index) << key.dump();

    Json& current = service.set_current("c");
    current["notes"] = "edited";
    EXPECT_EQ(service.items()[2]["notes"], "edited") << "the live record";
    EXPECT_EQ(service.current_index, 2);
    EXPECT_EQ(events.back().second, J(R"({"index": 2, "item_id": "c"})"));

    events.clear();
    // An unknown id resolves to -1 and ends in the same refusal as an index below zero or one
    // equal to the item count, here 3. The current index must not move before that check.
    for (const Json& bad : {Json("zzz"), Json(3), Json(-1)}) {
        EXPECT_EQ(workspace_message([&] { service.set_current(bad); }), "Workspace item index is out of range.");
    }
    EXPECT_EQ(service.current_index, 2);
    EXPECT_TRUE(events.empty());
}

TEST_F(WorkspaceServiceTest, AdjacentIndexClamps) {
    // Without a workspace there is no neighbour, which is different from index 0.
    EXPECT_EQ(service.adjacent_index(1), std::nullopt);
    open({"a", "b", "c"});
    // Right after opening, steps count from index 0: +1 gives 1, and -5 stops at 0.
    EXPECT_EQ(service.adjacent_index(1), 1);
    EXPECT_EQ(service.adjacent_index(-5), 0);
    service.set_current(2);
    EXPECT_EQ(service.adjacent_index(1), 2);
    EXPECT_EQ(service.adjacent_index(-1), 1);
    // The current index is 2, so adding the largest value directly would overflow a signed
    // integer. The result has to stop at the last item without forming that sum, and likewise at 0
    // for the smallest value.
    EXPECT_EQ(service.adjacent_index(std::numeric_limits<long long>::max()), 2);
    EXPECT_EQ(service.adjacent_index(std::numeric_limits<long long>::min()), 0);
    EXPECT_EQ(service.current_index, 2) << "does not move";
}

TEST_F(WorkspaceServiceTest, UpdateMetadata) {
    open({"a", "b", "c"});
    const Json before = service.items();
    // Each call has one bad argument among good ones. All three are checked before any record is
    // written, so even index 0, which exists, keeps its old values.
    EXPECT_EQ(workspace_message([&] { service.update_metadata({0}, "in progress", "Train"); }),
              "Unsupported workspace status: in progress");
    EXPECT_EQ(workspace_message([&] { service.update_metadata({0}, "Review", "Holdout"); }),
              "Unsupported dataset split: Holdout");
    EXPECT_EQ(workspace_message([&] { service.update_metadata({0}, "Review", "Train", 5); }),
              "Workspace item tags must be an array or comma-separated text.");
    EXPECT_EQ(service.items(), before) << "a refusal changes nothing";
    EXPECT_TRUE(events.empty());

    // Index 0 appears twice and counts once, while 9 and -1 lie outside 0 to 2 and are skipped.
    // That leaves two changed items, reported in rising order as [0, 2].
    EXPECT_EQ(service.update_metadata({2, 0, 0, 9, -1}, "Review", "Train", "x, y,x", "checked",
                                      "2026-03-01T10:00:00"),
              2);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (std::pair<std::string, Json>{"workspace.metadata_changed", J(R"({"indices": [0, 2]})")}));
    for (size_t i : {0u, 2u}) {
        const Json& entry = service.items()[i];
        EXPECT_EQ(entry["status"], "Review");
        EXPECT_EQ(entry["split"], "Train");
        EXPECT_EQ(entry["tags"], J(R"(["x", "y"])"));
        EXPECT_EQ(entry["notes"], "checked");
        EXPECT_EQ(entry["modified_at"], "2026-03-01T10:00:00");
    }
    // The item between the two changed ones was not named and keeps its default.
    EXPECT_EQ(service.items()[1]["status"], "New");

    service.update_metadata({0}, "Approved", "Test");
    // Leaving out tags and notes clears them, because the call replaces both. A caller who wants
    // to keep them must pass them again.
    EXPECT_EQ(service.items()[0]["tags"], Json::array());
    EXPECT_EQ(service.items()[0]["notes"], "");
    EXPECT_EQ(service.items()[0]["modified_at"], "2026-03-01T10:00:00") << "kept when none is given";

    events.clear();
    // When no index is valid the call is not an error. It returns 0 and stays silent, so listeners
    // do not refresh for nothing.
    EXPECT_EQ(service.update_metadata({5, -2}, "New", "Unassigned"), 0);
    EXPECT_TRUE(events.empty());
}

// The current index has to follow its item when the list shifts, so that the same image stays open
// after a move.
TEST_F(WorkspaceServiceTest, ReorderKeepsTheCurrentItem) {
    struct Case {
        std::optional<long long> current;
        long long source;
        long long target;
        std::vector<std::string> order;
        std::optional<long long> current_after;
    };
    // The source item is taken out and put back at the target. Moving 0 to 2 turns a, b, c into b,
    // c, a, so a current index of 1, item b, becomes 0. When the current item itself is moved, the
    // index becomes the target. Moving 0 to 1 does not reach item c, and its index stays at 2.
    const Case cases[] = {
        {2, 2, 0, {"c", "a", "b"}, 0},
        {0, 2, 0, {"c", "a", "b"}, 1},
        {1, 0, 2, {"b", "c", "a"}, 0},
        {0, 0, 2, {"b", "c", "a"}, 2},
        {2, 0, 1, {"b", "a", "c"}, 2},
        {std::nullopt, 1, 2, {"a", "c", "b"}, std::nullopt},
    };
    for (const Case& c : cases) {
        open({"a", "b", "c"});
        // Set directly, not through set_current, which would add an item event and break the count
        // of one below. It also allows the case with no current item.
        service.current_index = c.current;
        EXPECT_TRUE(service.reorder(c.source, c.target));
        EXPECT_EQ(ids_of(service.items()), c.order) << c.source << " -> " << c.target;
        EXPECT_EQ(service.current_index, c.current_after) << c.source << " -> " << c.target;
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].second, Json({{"source", c.source}, {"target", c.target}}));
    }
    open({"a", "b", "c"}, 2);
    // Both positions must name an existing item. A target of 3 equals the item count and is
    // refused, so it does not mean "append".
    for (auto [source, target] : {std::pair{0LL, 3LL}, {-1, 0}, {3, 0}}) {
        EXPECT_FALSE(service.reorder(source, target));
    }
    EXPECT_EQ(ids_of(service.items()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(events.empty());
}

TEST_F(WorkspaceServiceTest, RemoveIndices) {
    open({"a", "b", "c", "d"}, 2);
    // The repeated 0 is dropped and 9 is ignored. The rest is handled from the highest index down,
    // so that removing one item does not shift those still to be removed. The returned records
    // follow the same order, d and then a.
    WorkspaceService::Removal removal = service.remove_indices({3, 0, 0, 9});
    EXPECT_EQ(removal.indices, (std::vector<long long>{3, 0}));
    EXPECT_EQ(ids_of(Json(removal.items)), (std::vector<std::string>{"d", "a"}));
    EXPECT_EQ(ids_of(service.items()), (std::vector<std::string>{"b", "c"}));
    // The current item was c at index 2. One item before it was removed, so it now sits at 1.
    EXPECT_EQ(service.current_index, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (std::pair<std::string, Json>{"workspace.items_removed",
                                                       J(R"({"indices": [3, 0], "count": 2})")}));

    events.clear();
    // Just b and c are left, so 2 is already past the end.
    EXPECT_TRUE(service.remove_indices({-1, 2}).indices.empty());
    EXPECT_TRUE(events.empty());

    // Index 1 is c, the current item. No neighbour is chosen in its place, so the caller must
    // select one.
    service.remove_indices({1});
    EXPECT_EQ(service.current_index, std::nullopt) << "the current item was removed";
    EXPECT_EQ(ids_of(service.items()), std::vector<std::string>{"b"});
}

// --- paths on disk ------------------------------------------------------------------------

class WorkspacePathsTest : public ::testing::Test {
protected:
    // The tree is built once for the whole suite. The tests only read it, so they may run in any
    // order.
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "quorrin-workspace-XXXXXX").string();
        // mkdtemp replaces the trailing X characters inside the string itself, so pattern holds
        // the real folder name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // The temporary folder may itself lie behind a link. Resolving it first lets the expected
        // paths match what the service returns after following links.
        base = fs::canonical(pattern);
        ws = base / "ws";
        fs::create_directories(ws / "data" / "sub");
        fs::create_directories(base / "outside");
        fs::create_directories(base / "wsextra");
        std::ofstream(ws / "data" / "a.png") << "png";
        std::ofstream(base / "outside" / "secret.txt") << "secret";
        fs::create_directory_symlink(ws / "data" / "sub", ws / "data" / "inner_link");
        // A relative link target is read from the folder that holds the link. From ws/data, two
        // steps up reach the base folder, and the link ends in outside.
        fs::create_directory_symlink("../../outside", ws / "data" / "escape");
        // The target does not exist, so following the link normally fails. It still has to count
        // as outside, since a later write could create the file there.
        fs::create_symlink(base / "outside" / "missing.png", ws / "data" / "dangling");
        fs::create_symlink(base / "outside" / "secret.txt", ws / "data" / "file_escape");
        // Two links that point at each other never resolve to a file. They give a case where
        // resolving the path fails.
        fs::create_symlink("loop2", ws / "data" / "loop1");
        fs::create_symlink("loop1", ws / "data" / "loop2");
        fs::create_directory_symlink("..", ws / "data" / "up");
        // A folder whose name merely begins with the workspace folder's name.
        fs::create_directory_symlink(base / "wsextra", ws / "data" / "sibling");
        fs::create_directory_symlink(ws, base / "ws_link");
    }
    static void TearDownTestSuite() { fs::remove_all(base); }

    void SetUp() override {
        // Opened through a link to the folder: the root is the real folder.
        service.attach(base / "ws_link" / "leaves.quorworkspace", manifest_of_ids({"a"}));
    }

    static inline fs::path base;
    static inline fs::path ws;
    WorkspaceService service;
};

// Two refusals for two stages: the first is for text that is no acceptable relative path, the
// second for a path whose real location lies outside once links are followed.
constexpr const char* kUnsafe = "Workspace path must be a safe relative path.";
constexpr const char* kOutside = "Workspace path points outside the workspace directory.";

TEST_F(WorkspacePathsTest, AbsoluteResolvesOnlyInsideTheWorkspace) {
    // Every expected path below is built on this real folder, not on the link the workspace was
    // opened through.
    EXPECT_EQ(service.root(), ws);
    struct Case {
        const char* stored;
        const char* expected;  // below the workspace folder, or the refusal
    };
    // A step up is fine while it stays below the root, so data/sub/../a.png passes and
    // data/../../outside does not. A backslash counts as a separator on every platform. The file
    // need not exist, as data/new/b.png shows. A link that stays inside is followed and its real
    // path returned: data/up leads to the root, so data/up/data/a.png becomes data/a.png.
    const Case cases[] = {
        {"data/a.png", "data/a.png"},
        {"data/sub/../a.png", "data/a.png"},
        {"data\\a.png", "data/a.png"},
        {"leaves.quorworkspace", "leaves.quorworkspace"},
        {"data/new/b.png", "data/new/b.png"},
        {"data/inner_link/x.png", "data/sub/x.png"},
        {"data/up/data/a.png", "data/a.png"},
        {"data/escape/secret.txt", kOutside},
        {"data/escape", kOutside},
        {"data/dangling", kOutside},
        {"data/file_escape", kOutside},
        {"data/loop1", kOutside},
        {"data/sibling/a.png", kOutside},
        {"../outside/secret.txt", kUnsafe},
        {"data/../../outside", kUnsafe},
        {"", kUnsafe},
        {".", kUnsafe},
        {"/etc/passwd", kUnsafe},
        {"C:/Windows", kUnsafe},
    };
    for (const Case& c : cases) {
        const std::string expected = c.expected;
        // Compared as std::string, because comparing the char pointers would compare addresses and
        // not text.
        if (expected == kUnsafe || expected == kOutside) {
            EXPECT_EQ(workspace_message([&] { service.absolute(c.stored); }), expected) << c.stored;
        } else {
            EXPECT_EQ(service.absolute(c.stored), ws / expected) << c.stored;
        }
    }
    // A stored value may be any JSON type, and one that is not a string gets the same refusal as a
    // bad path.
    EXPECT_EQ(workspace_message([&] { service.absolute(5); }), kUnsafe);
}

TEST_F(WorkspacePathsTest, RelativeGivesTheStoredForm) {
    struct Case {
        fs::path absolute;
        const char* expected;
    };
    // The result is taken from the real location, so a file reached through ws_link or inner_link
    // gets the same stored form as when it is reached directly. The root itself is refused, also
    // when reached through data/up, because it has no name below itself. The folder wsextra fails
    // although its path starts with the same characters as ws, so whole path parts must be
    // compared.
    const Case cases[] = {
        {ws / "data" / "a.png", "data/a.png"},
        {base / "ws_link" / "data" / "a.png", "data/a.png"},
        {ws / "data" / "inner_link" / "x.png", "data/sub/x.png"},
        {ws / "data" / "sub" / ".." / "a.png", "data/a.png"},
        {ws / "data" / "up" / "leaves.quorworkspace", "leaves.quorworkspace"},
        {ws, kOutside},
        {ws / "data" / "up", kOutside},
        {base / "outside" / "secret.txt", kOutside},
        {ws / "data" / "escape" / "secret.txt", kOutside},
        {ws / "data" / "dangling", kOutside},
        {ws / ".." / "outside", kOutside},
        {base / "wsextra" / "a.png", kOutside},
    };
    for (const Case& c : cases) {
        const std::string expected = c.expected;
        if (expected == kOutside) {
            EXPECT_EQ(workspace_message([&] { service.relative(c.absolute); }), expected) << c.absolute;
        } else {
            EXPECT_EQ(service.relative(c.absolute), expected) << c.absolute;
        }
    }
}

// A service with no workspace has no root to resolve against. Both directions refuse, and relative
// has a message of its own for this case.
TEST(WorkspacePaths, NeedAnOpenWorkspace) {
    WorkspaceService service;
    EXPECT_EQ(workspace_message([&] { service.absolute("data/a.png"); }), kUnsafe);
    EXPECT_EQ(workspace_message([&] { service.relative("/srv/ws/data/a.png"); }),
              "Workspace path must resolve inside the workspace directory.");
}

}  // namespace
}  // namespace quorrin
