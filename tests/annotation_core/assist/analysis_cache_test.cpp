/*
 * Checks the cache of analysis results kept in a workspace manifest: how its keys are made, how it
 * is read, looked up and stored to, and when entries are evicted. Keys are compared with digests
 * that a Python script computes from the same mapping. The other tests build small manifests or
 * caches by hand, run one call on them and compare the resulting JSON, as text where JSON equality
 * would hide a difference. Two helpers supply the analyses and batch items.
 */
#include "annotation_core/assist/analysis_cache.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/json_io.h"
#include "core_support/json_fixture.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

using testing::J;
using testing::keys_of;
// The manifests below spell this key out in their JSON text, so the constant has to keep that same
// value for the lookups to find their entries.
const std::string kCacheKey(ANALYSIS_CACHE_KEY);

// Only the confidence varies between calls. The other values agree with each other: the points
// span x 1 to 30 and y 2 to 25, which gives the box 29 by 23, and the triangle covers half of it,
// 333.5.
AnalyzedObjectProposal analysis(double confidence) {
    AnalyzedObjectProposal a;
    a.proposal.points = {{1, 2}, {30, 2}, {30, 25}};
    a.proposal.confidence = confidence;
    a.proposal.area_pixels = 333.5;
    a.proposal.bounding_box = {1, 2, 29, 23};
    a.proposal.method = "closed-edge";
    return a;
}

ProposalBatchItem ready_item(std::string id, std::string key, std::vector<AnalyzedObjectProposal> analyses,
                             long long existing = 2) {
    ProposalBatchItem item;
    item.id = std::move(id);
    item.cache_key = std::move(key);
    item.status = std::string(BATCH_READY);
    item.analyses = std::move(analyses);
    item.existing_count = existing;
    return item;
}

// Each case is hashed here and in Python, and the digests must match. The non-ASCII class name
// makes the text encoding part of the check.
TEST(AnalysisCache, KeysAreTheDigestOfTheCanonicalMappingAPythonReaderComputes) {
    const Json classes = J(R"([{"id": "c-1", "name": "Schraube ø4", "color": "#ff0000",
                                "pattern": "S_#", "locked": false}])");
    struct Case {
        std::string id, image, state;
        AnalysisParameters parameters;
    };
    const std::vector<Case> cases = {
        {"a1", "ab12", "cd34", {}},
        // A whole minimum area stays a real in the key ("1.0"), the others are integers.
        {"", "", "", {1.0, 0, 200}},
    };
    // The classes travel as JSON text inside a Python literal and are parsed there, so Python
    // serializes its own copy of the mapping.
    std::string script = "import hashlib, json\nclasses = json.loads(" +
                         oracle::python_literal(dump_json(classes, {std::nullopt})) + ")\n";
    std::vector<std::string> ours;
    for (const Case& c : cases) {
        ours.push_back(analysis_cache_key(c.id, c.image, c.state, c.parameters, classes));
        // An empty image or state digest enters the mapping as "missing". std::to_string writes
        // 1.0 as "1.000000" and float() turns it back, so json.dumps prints 1.0; a minimum area
        // with more than six decimals would lose digits here.
        script += "print(hashlib.sha256(json.dumps({'item_id': " + oracle::python_literal(c.id) +
                  ", 'image_digest': " + oracle::python_literal(c.image.empty() ? "missing" : c.image) +
                  ", 'state_digest': " + oracle::python_literal(c.state.empty() ? "missing" : c.state) +
                  ", 'minimum_area_percent': float(" + std::to_string(c.parameters.minimum_area_percent) +
                  "), 'sensitivity': " + std::to_string(c.parameters.sensitivity) +
                  ", 'maximum_objects': " + std::to_string(c.parameters.maximum_objects) +
                  ", 'label_classes': classes}, sort_keys=True, separators=(',', ':'), "
                  "ensure_ascii=False).encode('utf-8')).hexdigest())\n";
    }
    // Python runs once for all cases and prints one digest per line, in the order of the keys. A
    // missing line leaves the expected text empty, so the comparison fails.
    std::istringstream lines(oracle::run_python(script));
    for (const std::string& key : ours) {
        std::string expected;
        std::getline(lines, expected);
        EXPECT_EQ(key, expected);
    }

    // Any class field, digest or parameter changes the key; thresholds are not part of it.
    Json recoloured = classes;
    recoloured[0]["color"] = "#00ff00";
    const std::string base = ours[0];
    EXPECT_NE(analysis_cache_key("a1", "ab12", "cd34", {}, recoloured), base);
    EXPECT_NE(analysis_cache_key("a1", "ab12", "cd35", {}, classes), base);
    EXPECT_NE(analysis_cache_key("a1", "ab12", "cd34", {0.25, 61, 20}, classes), base);
    // Spelling out 0.25, 60 and 20 gives the key of the default parameters, which shows that the
    // call above differs by its sensitivity of 61 alone.
    EXPECT_EQ(analysis_cache_key("a1", "ab12", "cd34", {0.25, 60, 20}, classes), base);
}

// A missing extension, a list in its place, another version and a list of entries all read as an
// empty version 1 cache.
TEST(AnalysisCache, ReadsOnlyAVersionOneMappingAndCopiesIt) {
    struct Case {
        const char* manifest;
        Json expected_entries;
    };
    const Case cases[] = {
        {R"({})", Json::object()},
        {R"({"extensions": {"quorrin.auto_annotation_cache": []}})", Json::object()},
        {R"({"extensions": {"quorrin.auto_annotation_cache": {"version": 2, "entries": {"k": {}}}}})",
         Json::object()},
        {R"({"extensions": {"quorrin.auto_annotation_cache": {"version": 1, "entries": []}}})",
         Json::object()},
        {R"({"extensions": {"quorrin.auto_annotation_cache": {"version": 1, "entries": {"k": {"item_id": "a"}}}}})",
         J(R"({"k": {"item_id": "a"}})")},
    };
    for (const Case& c : cases) {
        const Json cache = analysis_cache(J(c.manifest));
        EXPECT_EQ(cache["version"], 1) << c.manifest;
        EXPECT_EQ(cache["entries"], c.expected_entries) << c.manifest;
    }
}

TEST(AnalysisCache, LookupRebuildsEntriesAndTreatsDamageAsAMissOrAnError) {
    const Json stored = analysis(0.8).to_mapping();
    Json cache = J(R"({"version": 1, "entries": {}})");
    // The count is stored as the text "3" and still has to read as the number 3.
    cache["entries"]["hit"] = {{"created_at", "2026-01-01T00:00:00+00:00"}, {"item_id", "a"},
                               {"existing_count", "3"}, {"analyses", Json::array({stored})}};
    cache["entries"]["no-count"] = {{"analyses", Json::array()}};
    cache["entries"]["not-a-mapping"] = 7;
    // The point has a single coordinate, so the analysis cannot be rebuilt and the whole entry
    // counts as a miss.
    cache["entries"]["bad-analysis"] = {{"existing_count", 1},
                                        {"analyses", J(R"([{"proposal": {"points": [[1]]}}])")}};
    cache["entries"]["bad-count"] = {{"existing_count", "many"}, {"analyses", Json::array()}};

    const std::optional<CachedAnalysis> hit = cached_analysis(cache, "hit");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->analyses, std::vector<AnalyzedObjectProposal>{analysis(0.8)});
    EXPECT_EQ(hit->existing_count, 3);
    EXPECT_EQ(hit->created_at, "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(cached_analysis(cache, "no-count")->existing_count, 0);
    EXPECT_FALSE(cached_analysis(cache, "absent"));
    EXPECT_FALSE(cached_analysis(cache, "not-a-mapping"));
    EXPECT_FALSE(cached_analysis(cache, "bad-analysis"));
    // Unlike a damaged analysis, a count that is not a number throws, even though the entry's list
    // of analyses is readable.
    EXPECT_THROW(cached_analysis(cache, "bad-count"), ValueError);
}

// Item "a" replaces its old entry and "new" is added, so four entries become five for a limit of
// four. The failed item and the one without a key are skipped, which leaves a return value of 2.
TEST(AnalysisCache, StoresReadyItemsInPlaceAndEvictsTheOldestStampsInMappingOrder) {
    Json manifest = J(R"({"name": "W", "extensions": {"quorrin.auto_annotation_cache":
        {"version": 1, "entries": {
            "a": {"created_at": "2024-01-02T00:00:00+00:00", "item_id": "a"},
            "b": {"created_at": "2024-01-01T00:00:00+00:00", "item_id": "b"},
            "c": {"created_at": "2024-01-01T00:00:00+00:00", "item_id": "c"},
            "d": {"created_at": "2024-01-03T00:00:00+00:00", "item_id": "d"}}}}})");
    ProposalBatch batch;
    batch.items.push_back(ready_item("item-a", "a", {analysis(0.9), analysis(0.3)}, 4));
    batch.items.push_back(ready_item("item-n", "new", {}, 0));
    ProposalBatchItem failed = ready_item("item-f", "failed", {});
    failed.status = std::string(BATCH_ERROR);
    batch.items.push_back(failed);
    batch.items.push_back(ready_item("item-s", "", {}));  // rebuilt from a review: no key

    EXPECT_EQ(store_batch_analysis(manifest, batch, 4), 2u);
    const Json& entries = manifest["extensions"][kCacheKey]["entries"];
    // Five entries for four places: "b" goes, the earlier of the two oldest equal stamps.
    EXPECT_EQ(keys_of(entries), (std::vector<std::string>{"a", "c", "d", "new"}));
    // The members are compared in the order they are written, not sorted.
    EXPECT_EQ(keys_of(entries["a"]),
              (std::vector<std::string>{"created_at", "item_id", "existing_count", "analyses"}));
    EXPECT_EQ(entries["a"]["item_id"], "item-a");
    EXPECT_EQ(entries["a"]["existing_count"], 4);
    EXPECT_EQ(entries["a"]["analyses"], Json::array({analysis(0.9).to_mapping(), analysis(0.3).to_mapping()}));
    // Entries stored by one call share a stamp.
    EXPECT_EQ(entries["a"]["created_at"], entries["new"]["created_at"]);

    // An empty batch stores nothing but still enforces the limit: "c" and "d" have the older
    // stamps and go, leaving the two entries written above.
    EXPECT_EQ(store_batch_analysis(manifest, ProposalBatch{}, 2), 0u);
    EXPECT_EQ(keys_of(manifest["extensions"][kCacheKey]["entries"]),
              (std::vector<std::string>{"a", "new"}));
}

// Given the lists in their stored form, the store writes what converting writes: it keeps the
// replaced entry's list only when it is written the same, so a damaged entry is still replaced.
TEST(AnalysisCache, StoredFormsWriteWhatConvertingWritesAndReplaceEveryOtherEntry) {
    AnalyzedObjectProposal whole = analysis(1.0);  // written 1.0
    const Json form = Json::array({whole.to_mapping()});
    Json as_integer = form;
    // 1 == 1.0 holds for JSON values, but the texts are "1" and "1.0", so a comparison by value
    // would wrongly keep the old list.
    as_integer[0]["proposal"]["confidence"] = 1;  // equal as JSON, written apart
    Json negative_zero = form;
    // Negative zero equals zero as a number too, but keeps its sign when written.
    negative_zero[0]["class_confidence"] = -0.0;
    // Two analyses, while the batch items below hold one each, so this form does not describe them
    // and must not be written.
    const Json longer = Json::array({whole.to_mapping(), whole.to_mapping()});
    struct Case {
        const char* name;
        Json stored;  // the analyses of the entry the store replaces; null: no such member
        const Json* given;
    };
    const std::vector<Case> cases = {
        {"unchanged", form, &form},
        {"damaged", J(R"([{"proposal": {"points": [[1]]}}])"), &form},
        {"an integer for a real", as_integer, &form},
        {"negative zero", negative_zero, &form},
        {"no list", nullptr, &form},
        {"a form of another length", form, &longer},
        {"no form", form, nullptr},
    };
    for (const Case& c : cases) {
        Json manifest = J(R"({"extensions": {"quorrin.auto_annotation_cache": {"version": 1, "entries": {
            "k": {"created_at": "2024-01-01T00:00:00+00:00", "item_id": "item-k", "existing_count": 2}}}}})");
        // A null case leaves the entry without an "analyses" member instead of storing a null
        // there.
        if (!c.stored.is_null()) manifest["extensions"][kCacheKey]["entries"]["k"]["analyses"] = c.stored;
        ProposalBatch batch;
        batch.items.push_back(ready_item("item-k", "k", {whole}));
        batch.items.push_back(ready_item("item-new", "new", {whole}));
        // Copied before either store, so both calls start from the same manifest; the call without
        // forms gives the expected result.
        Json converted = manifest;
        store_batch_analysis(converted, batch);
        // Forms are looked up by item id, not by cache key. "item-new" has no earlier entry, so it
        // covers adding, while "item-k" covers replacing.
        StoredAnalysisForms forms{{"item-k", c.given}, {"item-new", c.given}};
        store_batch_analysis(manifest, batch, ANALYSIS_CACHE_MAXIMUM_ENTRIES, forms);
        const Json& ours = manifest["extensions"][kCacheKey]["entries"];
        const Json& theirs = converted["extensions"][kCacheKey]["entries"];
        EXPECT_EQ(keys_of(ours), keys_of(theirs)) << c.name;
        // Compared as text, since JSON equality would accept 1 for 1.0. The stamps are left out
        // because the two stores run at different moments.
        for (const char* key : {"k", "new"}) {
            EXPECT_EQ(dump_json(ours[key]["analyses"]), dump_json(theirs[key]["analyses"])) << c.name << " " << key;
        }
    }
}

}  // namespace
}  // namespace quorrin
