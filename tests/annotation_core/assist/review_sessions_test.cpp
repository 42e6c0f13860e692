/*
 * Checks that a review of proposed annotations can be saved inside a workspace manifest, loaded
 * again and resumed against files that may have changed. A batch with its decisions, class
 * overrides and thresholds is built into a session, which save_review_session places under the
 * manifest's extensions; loading reverses this, and resuming compares the stored digests with the
 * current files. The id links these steps: once a batch carries the id and creation time of its
 * session, later saves update that session instead of starting a new one. Python reads one saved
 * file as an independent check of the format.
 */
#include "annotation_core/assist/review_sessions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "core_support/json_fixture.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::J;
using testing::keys_of;

// A right triangle whose numbers agree with each other: legs of 29 and 23 give the area 29 * 23 /
// 2 = 333.5 and the size of the bounding box. No primitive fit is set, so these analyses also
// cover storing an absent fit.
AnalyzedObjectProposal review_analysis(double confidence, long long suggested = -1) {
    AnalyzedObjectProposal a;
    a.proposal.points = {{1, 2}, {30, 2}, {30, 25}};
    a.proposal.confidence = confidence;
    a.proposal.area_pixels = 333.5;
    a.proposal.bounding_box = {1, 2, 29, 23};
    a.proposal.method = "closed-edge";
    a.suggested_class_id = suggested;
    return a;
}

// Gives each proposal its own confidence, 0.6, 0.7 and so on, and suggests class 2 at odd
// positions and none at even ones, so swapped or lost analyses show up in comparisons. The digests
// are made-up text that matches no file; a test that resumes a session has to replace them.
ProposalBatchItem batch_item(std::string id, std::string status, int proposals) {
    ProposalBatchItem item;
    item.id = id;
    item.name = "image " + id;
    item.state_digest = "state-" + id;
    item.image_digest = "image-" + id;
    item.status = std::move(status);
    item.cache_key = "key-" + id;
    for (int i = 0; i < proposals; ++i) item.analyses.push_back(review_analysis(0.6 + 0.1 * i, i % 2 ? 2 : -1));
    // Reads item.status and not the parameter, which was moved from above.
    if (item.status == BATCH_READY) {
        item.existing_count = 3;
        item.eligible_count = proposals;
    } else {
        item.error = "Image could not be decoded.";
    }
    return item;
}

// Four items covering the three decision states and an error: a accepted {0, 2}, b rejected,
// c undecided with overrides (position 1 to no class, 3 to class 2), d failed.
struct SessionFixture {
    ProposalBatch batch;
    // The positions for a are given as 2, 0 on purpose, since the tests expect them back in rising
    // order. An empty entry, as for b, is a decision that accepts nothing, while leaving an item
    // out means that nobody has decided yet.
    ItemDecisions decisions{{"a", {2, 0}}, {"b", {}}};
    ItemClassOverrides overrides{{"c", {{1, -1}, {3, 2}}}};
    ClassThresholds thresholds{{-1, 55.0}, {2, 90.0}};
    SessionFixture() {
        batch.confidence_threshold_percent = 65.0;
        batch.items = {batch_item("a", "READY", 3), batch_item("b", "READY", 1),
                       batch_item("c", "READY", 4), batch_item("d", "ERROR", 0)};
    }
};

TEST(ReviewSessions, TheStoredSessionReadsBackInPythonWithTextKeysAndThreeDecisionStates) {
    SessionFixture f;
    Json manifest = J(R"({"name": "W", "items": []})");
    // The batch has no session yet, so the given time becomes both the creation and the update
    // time, as the printed line confirms.
    save_review_session(manifest, build_review_session(f.batch, f.decisions, f.overrides, f.thresholds,
                                                       "2026-03-04T05:06:07"));
    const fs::path path = fs::temp_directory_path() / "review_session_python.json";
    atomic_write_json(path, manifest);
    // Printing list(s) and list(i) exposes the key order, and repr shows that the threshold is
    // still a float, 65.0 and not 65.
    const std::string printed = oracle::run_python(
        "import json\n"
        "m = json.load(open(" + oracle::python_literal(path.string()) + ", encoding='utf-8'))\n"
        "s = m['extensions']['quorrin.auto_annotation_review']\n"
        "print(list(s))\n"
        "print(s['version'], s['created_at'], s['updated_at'], repr(s['confidence_threshold_percent']))\n"
        "print(s['class_thresholds'])\n"
        "for i in s['items']:\n"
        "    print(i['id'], list(i), i['decision'], i['class_overrides'], i['error'], len(i['analyses']),\n"
        "          i['existing_count'], i['image_digest'])\n");
    fs::remove(path);
    // JSON object keys are text, so the class ids and proposal positions appear as '-1' or '3'
    // while the override values stay integers. An empty list for b and None for c and d keep a
    // rejection apart from a missing decision.
    EXPECT_EQ(printed,
              "['version', 'id', 'created_at', 'updated_at', 'confidence_threshold_percent', "
              "'class_thresholds', 'items']\n"
              "1 2026-03-04T05:06:07 2026-03-04T05:06:07 65.0\n"
              "{'-1': 55.0, '2': 90.0}\n"
              "a ['id', 'name', 'state_digest', 'status', 'existing_count', 'eligible_count', 'error', "
              "'analyses', 'decision', 'class_overrides', 'image_digest'] [0, 2] {} None 3 3 image-a\n"
              "b ['id', 'name', 'state_digest', 'status', 'existing_count', 'eligible_count', 'error', "
              "'analyses', 'decision', 'class_overrides', 'image_digest'] [] {} None 1 3 image-b\n"
              "c ['id', 'name', 'state_digest', 'status', 'existing_count', 'eligible_count', 'error', "
              "'analyses', 'decision', 'class_overrides', 'image_digest'] None {'1': -1, '3': 2} None 4 3 image-c\n"
              "d ['id', 'name', 'state_digest', 'status', 'existing_count', 'eligible_count', 'error', "
              "'analyses', 'decision', 'class_overrides', 'image_digest'] None {} Image could not be decoded. 0 0 "
              "image-d\n");
}

TEST(ReviewSessions, LoadRebuildsIntegersAndDecisionsAndLaterSavesKeepTheSessionIdentity) {
    SessionFixture f;
    Json manifest = Json::object();  // no extensions yet
    const ReviewSession first = build_review_session(f.batch, f.decisions, f.overrides, f.thresholds,
                                                     "2026-03-04T05:06:07");
    // The manifest starts without an extensions object, so saving has to create it.
    save_review_session(manifest, first);
    // Through text and back, as the file is read.
    const std::optional<ReviewSession> loaded = load_review_session(parse_json(dump_json(manifest)));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->id, first.id);
    EXPECT_EQ(loaded->id.size(), 36u);
    // Equality with the original map shows that the text keys became integers again, including the
    // negative one.
    EXPECT_EQ(loaded->class_thresholds, f.thresholds);
    ASSERT_EQ(loaded->items.size(), 4u);
    EXPECT_EQ(loaded->items[0].decision, ProposalDecision({0, 2}));
    // The rejected item must load with an empty decision and the undecided one with no decision.
    // If the two were merged, an unreviewed image would count as rejected, or the other way round.
    EXPECT_EQ(loaded->items[1].decision, ProposalDecision{});
    EXPECT_FALSE(loaded->items[2].decision);
    EXPECT_EQ(loaded->items[2].class_overrides, (ProposalClassOverrides{{1, -1}, {3, 2}}));
    EXPECT_EQ(loaded->items[0].analyses, f.batch.items[0].analyses);
    EXPECT_EQ(loaded->items[3].error, "Image could not be decoded.");

    // The batch remembers the session it was saved as; thresholds fall back to the batch's.
    f.batch.session_id = first.id;
    // The creation time has to be carried over together with the id, because a later build takes
    // it from the batch and uses the passed time only for the update.
    f.batch.created_at = first.created_at;
    f.batch.class_thresholds = ClassThresholds{{0, 10.0}};
    const ReviewSession later = build_review_session(f.batch, {}, {}, std::nullopt, "2026-03-04T09:00:00");
    EXPECT_EQ(later.id, first.id);
    EXPECT_EQ(later.created_at, "2026-03-04T05:06:07");
    EXPECT_EQ(later.updated_at, "2026-03-04T09:00:00");
    EXPECT_EQ(later.class_thresholds, (ClassThresholds{{0, 10.0}}));
    // Saved over the first: the same session's proposals stay, its decisions are replaced.
    save_review_session(manifest, later);
    const std::optional<ReviewSession> replaced = load_review_session(parse_json(dump_json(manifest)));
    ASSERT_TRUE(replaced);
    // The second session was built with no decisions, so the earlier choice for a must be gone and
    // not merged in.
    EXPECT_FALSE(replaced->items[0].decision);
    EXPECT_EQ(replaced->items[2].analyses, f.batch.items[2].analyses);
    EXPECT_EQ(replaced->updated_at, "2026-03-04T09:00:00");
    // A batch without a session id gets a fresh one, so an unrelated review cannot take over the
    // stored session.
    EXPECT_NE(build_review_session(ProposalBatch{}).id, first.id);
}

// The cache update takes these lists for the items' converted analyses, so they must be that
// after a later save too, and only for the session saved.
TEST(ReviewSessions, TheStoredListsAreTheConvertedAnalysesOfTheSameSessionOnly) {
    SessionFixture f;
    Json manifest = Json::object();
    const ReviewSession first = build_review_session(f.batch, f.decisions);
    save_review_session(manifest, first);
    // Without this the second build would get a new id, and the lookup by the first id would find
    // nothing.
    f.batch.session_id = first.id;
    save_review_session(manifest, build_review_session(f.batch, {}));
    const StoredAnalysisForms forms = stored_session_analyses(manifest, first.id);
    ASSERT_EQ(forms.size(), 4u);
    for (const ProposalBatchItem& item : f.batch.items) {
        // Starts as an array because a default Json is null. Item d has no analyses, and its
        // stored list must be an empty array, not null.
        Json converted = Json::array();
        for (const AnalyzedObjectProposal& review_analysis : item.analyses) converted.push_back(review_analysis.to_mapping());
        ASSERT_NE(forms.at(item.id), nullptr);
        // Comparing the text and not the values makes key order and the spelling of numbers count
        // too.
        EXPECT_EQ(dump_json(*forms.at(item.id)), dump_json(converted)) << item.id;
    }
    EXPECT_TRUE(stored_session_analyses(manifest, "another session").empty());
    EXPECT_TRUE(stored_session_analyses(Json::object(), first.id).empty());
    // An id stored twice offers no list.
    Json& items = manifest["extensions"][std::string(REVIEW_SESSION_KEY)]["items"];
    const Json twice = items[0];
    items.push_back(twice);
    // The id stays in the map with a null pointer, so a caller must test the pointer and not just
    // the presence of the id. With two entries for a there is no telling which list is the right
    // one.
    EXPECT_EQ(stored_session_analyses(manifest, first.id).at("a"), nullptr);
}

TEST(ReviewSessions, OnlyAStoredMappingOfVersionOneLoadsAndClearSaysWhetherOneWasThere) {
    const std::string key(REVIEW_SESSION_KEY);
    // Covers a missing or null extensions value, a session that is absent or not an object, and a
    // version that is absent, 2 or the text "1". All of them simply mean that there is no session,
    // without an error.
    for (const char* text : {R"({})", R"({"extensions": null})", R"({"extensions": {}})",
                             R"({"extensions": {"quorrin.auto_annotation_review": [1]}})",
                             R"({"extensions": {"quorrin.auto_annotation_review": {"items": []}}})",
                             R"({"extensions": {"quorrin.auto_annotation_review": {"version": 2}}})",
                             R"({"extensions": {"quorrin.auto_annotation_review": {"version": "1"}}})"}) {
        EXPECT_FALSE(load_review_session(J(text))) << text;
    }
    // Version 1 alone is enough to load, even with no items. Clearing removes just this key and
    // leaves the other extension in place.
    Json manifest = J(R"({"extensions": {"other": 1, "quorrin.auto_annotation_review": {"version": 1}}})");
    EXPECT_TRUE(load_review_session(manifest));
    EXPECT_TRUE(clear_review_session(manifest));
    EXPECT_FALSE(clear_review_session(manifest));
    EXPECT_EQ(manifest, J(R"({"extensions": {"other": 1}})"));
    Json empty = Json::object();
    EXPECT_FALSE(clear_review_session(empty));

    // An analysis that cannot be rebuilt is the caller's error, not a silent empty session.
    const Json broken = J(R"({"extensions": {"quorrin.auto_annotation_review": {"version": 1,
        "items": [{"id": "a", "analyses": [{"proposal": {"points": [[1, "x"]]}}]}]}}})");
    // The second coordinate is text, which rebuilding the analysis refuses, and loading passes
    // that error on.
    EXPECT_ANY_THROW(load_review_session(broken));
}

// Gives a test a small workspace on disk, with the images and states folders that the manifest
// entries point into.
class ReviewResume : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("review_resume_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        // The folder name can repeat between runs, so leftovers from one that did not reach
        // TearDown are removed first.
        fs::remove_all(root_);
        fs::create_directories(root_ / "images");
        fs::create_directories(root_ / "states");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Binary mode keeps the bytes exactly as given. The temporary stream closes at the end of the
    // statement, so the file is complete before a digest is taken from it.
    void write(const std::string& relative, const std::string& bytes) {
        std::ofstream(root_ / relative, std::ios::binary) << bytes;
    }
    // Paths are stored relative to the workspace; the callback given to resume_review_session
    // joins them to root_.
    Json manifest_item(const std::string& id, const std::string& image) {
        return Json{{"id", id}, {"managed_image", "images/" + image}, {"state_file", "states/" + id + ".json"}};
    }
    fs::path root_;
};

TEST_F(ReviewResume, ChangedStateOrImageMarksStaleAndDropsTheDecisionAndGoneItemsAreDropped) {
    // Five items, all decided and analysed from the files below: a stays, b's shapes change,
    // c is relinked to another picture, d leaves the workspace, e was saved without an image
    // digest.
    Json manifest = J(R"({"name": "W", "items": []})");
    ProposalBatch batch;
    for (const std::string id : {"a", "b", "c", "d", "e"}) {
        write("images/" + id + ".png", "picture " + id);
        write("states/" + id + ".json", R"({"polygons": []})");
        manifest["items"].push_back(manifest_item(id, id + ".png"));
        ProposalBatchItem item = batch_item(id, "READY", 2);
        // Real digests replace the made-up ones from batch_item. Otherwise no item could match its
        // files and a would turn stale as well.
        item.state_digest = workspace_state_digest(root_ / "states" / (id + ".json"));
        item.image_digest = id == "e" ? "" : workspace_image_digest(root_ / "images" / (id + ".png"));
        batch.items.push_back(std::move(item));
    }
    ItemDecisions decisions;
    ItemClassOverrides overrides;
    for (const std::string id : {"a", "b", "c", "d", "e"}) {
        // Every item gets the same decision and override, so any difference after resuming comes
        // from the state of its files.
        decisions[id] = {1};
        overrides[id] = {{0, -1}};
    }
    batch.confidence_threshold_percent = 80.0;
    save_review_session(manifest, build_review_session(batch, decisions, overrides, ClassThresholds{{-1, 40.0}}));

    write("states/b.json", R"({"polygons": [{"name": "P1", "points": [[1, 1], [5, 1], [5, 5]]}]})");
    // The old picture of c stays on disk unchanged. Only the manifest now names another file, so
    // resuming has to follow the manifest's path to notice the change.
    write("images/c.relink-01.png", "another picture");
    manifest["items"][2]["managed_image"] = "images/c.relink-01.png";
    // Index 3 is d. Its files remain on disk, so it is dropped because the manifest no longer
    // lists it.
    manifest["items"].erase(3);

    auto prepared = std::make_shared<PreparedBatch>();
    prepared->workspace_path = root_ / "w.quorworkspace";
    prepared->workspace_name = "W";
    // The edits above touched only the manifest's items, so the session still holds the digests
    // from the time of saving.
    const std::optional<ReviewSession> session = load_review_session(manifest);
    ASSERT_TRUE(session);
    const ResumedReview review = resume_review_session(
        *session, manifest, prepared, [this](const Json& relative) { return root_ / relative.get<std::string>(); });

    std::vector<std::string> rows;
    for (const ProposalBatchItem& item : review.batch.items) {
        // Adds a mark when a cache key is present. The expected rows have none, even though
        // batch_item set one, since the key is not part of the stored session.
        rows.push_back(item.id + " " + item.status + (item.cache_key.empty() ? "" : " cached"));
    }
    // Item e is stale although its files never changed: with no saved image digest there is
    // nothing to prove that the picture is the same.
    EXPECT_EQ(rows, (std::vector<std::string>{"a READY", "b STALE", "c STALE", "e STALE"}));
    EXPECT_EQ(review.decisions, (ItemDecisions{{"a", {1}}}));
    // The four are a, b, c and e; the overrides of d went with its item.
    EXPECT_EQ(review.class_overrides.size(), 4u);  // overrides are kept, stale or not
    EXPECT_EQ(review.class_thresholds, (ClassThresholds{{-1, 40.0}}));
    EXPECT_EQ(review.batch.class_thresholds, (ClassThresholds{{-1, 40.0}}));
    EXPECT_EQ(review.batch.confidence_threshold_percent, 80.0);
    // Carrying the id and creation time in the batch lets the next save continue this session.
    EXPECT_EQ(review.batch.session_id, session->id);
    EXPECT_EQ(review.batch.created_at, session->created_at);
    EXPECT_EQ(review.updated_at, session->updated_at);
    EXPECT_EQ(review.batch.prepared, prepared);
    // Position 2 is c, and its path is the relinked picture, so it comes from the current
    // manifest.
    EXPECT_EQ(review.batch.items[2].image_path, root_ / "images/c.relink-01.png");
    EXPECT_EQ(review.batch.items[0].state_path, root_ / "states/a.json");
    // The untouched item keeps what apply checks against.
    EXPECT_EQ(review.batch.items[0].image_digest, batch.items[0].image_digest);
    EXPECT_EQ(review.batch.items[0].analyses, batch.items[0].analyses);
}

}  // namespace
}  // namespace quorrin
