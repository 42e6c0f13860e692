/*
 * Runs analyze_workspace_batch on small pictures and state files written to a temporary folder,
 * and checks the digests, statuses, cache use, progress and cancelling. The fixture follows the
 * path of the data: image and state write files, item turns an id into paths and a state digest,
 * and prepared wraps the items in the batch that is analysed. State files must be written before
 * item is called, because the digest is taken at that moment. A failing item is reported in its
 * own record, whereas a cancelled batch yields no result.
 */
#include "annotation_core/assist/workspace_batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/assist/analysis_cache.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/workspace/workspace_files.h"
#include "annotation_core/workspace/workspace_records.h"
#include "core_support/disc_pictures.h"
#include "core_support/json_fixture.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::write_disc_picture;
using testing::J;

// Lists the corners in order around the square from (x, y), so edges do not cross. Only the name
// and the place vary; colour and group are fixed so that digests differ for the intended reason
// alone.
Json batch_square(double x, double y, double side, const char* name) {
    return {{"points", Json::array({Json::array({x, y}), Json::array({x + side, y}),
                                    Json::array({x + side, y + side}), Json::array({x, y + side})})},
            {"name", name}, {"color", "red"}, {"group", "Default"}};
}

// A state file as the program writes it: the migrated, canonical payload.
Json state_with(const Json& shapes, double zoom = 1.0) {
    Json data = default_workspace_state();
    data["polygons"] = shapes;
    // The visibility list runs parallel to the polygons, one entry per shape, so it is rebuilt to
    // the same length here.
    data["polygon_visibility"] = Json::array();
    for (std::size_t i = 0; i < shapes.size(); ++i) data["polygon_visibility"].push_back(true);
    data["view"]["zoom"] = zoom;
    return migrate_workspace_state(data).payload;
}

// Each test gets its own folder, named after the test, so tests of this fixture do not see each
// other's pictures or states. The folder is removed again afterwards.
class WorkspaceBatch : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("workspace_batch_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The folder name can repeat from one run to the next, so leftovers of an aborted run are
        // cleared before the subfolders are made.
        fs::remove_all(root_);
        fs::create_directories(root_ / "images");
        fs::create_directories(root_ / "states");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Grey with dark discs at the given centres (BGR equals RGB for greys).
    fs::path image(const std::string& id, const std::vector<cv::Point>& discs) {
        return write_disc_picture(root_ / "images" / (id + ".png"), discs);
    }
    fs::path state(const std::string& id, const Json& payload) {
        const fs::path path = root_ / "states" / (id + ".json");
        write_workspace_json(path, payload);
        return path;
    }
    // Files need not exist: an id without a picture gives a path to nothing, which is how the
    // missing-image case is made, and an id without a state gets the digest "missing".
    PreparedBatchItem item(const std::string& id) {
        PreparedBatchItem prepared;
        prepared.id = id;
        prepared.name = "image " + id;
        prepared.image_path = root_ / "images" / (id + ".png");
        prepared.state_path = root_ / "states" / (id + ".json");
        prepared.state_digest = workspace_state_digest(prepared.state_path);
        return prepared;
    }
    // The batch gets an empty cache unless one is passed, so by default each item is analysed
    // afresh. The default state is what an item without a state file can fall back on.
    std::shared_ptr<PreparedBatch> prepared(std::vector<PreparedBatchItem> items, Json cache = Json::object()) {
        auto batch = std::make_shared<PreparedBatch>();
        batch->workspace_path = root_ / "w.quorworkspace";
        batch->workspace_name = "W";
        batch->items = std::move(items);
        batch->default_state = default_workspace_state();
        batch->analysis_cache = std::move(cache);
        return batch;
    }

    fs::path root_;
};

// Turns the proposals into Json so that two lists can be compared in one step, with their order
// and all mapped values.
Json analyses_of(const ProposalBatchItem& item) {
    Json list = Json::array();
    for (const AnalyzedObjectProposal& a : item.analyses) list.push_back(a.to_mapping());
    return list;
}

TEST_F(WorkspaceBatch, DigestsMatchAPythonReaderAndCoverTheShapesAlone) {
    // Past one 1 MiB chunk, so the chunked reading is exercised.
    std::string bytes(1536 * 1024 + 7, '\0');
    // The fixed seed gives the same bytes in each run. The size is 1,572,871 bytes: one full chunk
    // of 1,048,576 and a partial one of 524,295, so both kinds of read occur.
    std::mt19937 random(7);
    for (char& byte : bytes) byte = static_cast<char>(random());
    const fs::path blob = root_ / "images" / "blob.png";
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before either side reads them.
    std::ofstream(blob, std::ios::binary) << bytes;

    // The non-ASCII name checks the encoding: the digest is taken over the UTF-8 character itself,
    // not over an escape sequence, as ensure_ascii=False does on the Python side.
    const Json shapes = Json::array({batch_square(10, 10, 30, "A"), batch_square(60, 60, 20, "Pøly")});
    const fs::path plain = state("plain", state_with(shapes));
    const fs::path zoomed = state("zoomed", state_with(shapes, 2.5));
    Json moved_shapes = shapes;
    moved_shapes[1]["points"][0][0] = 61.0;
    const fs::path moved = state("moved", state_with(moved_shapes));
    const fs::path broken = root_ / "states" / "broken.json";
    std::ofstream(broken) << "{\"polygons\": [";
    const fs::path non_finite = root_ / "states" / "nan.json";
    // Python's json.load accepts a bare NaN, so this file is not broken in the same way as the one
    // above. It is the canonical form that cannot hold the value, and the digest falls back to the
    // raw bytes.
    std::ofstream(non_finite) << R"({"polygons": [{"points": [[1, 1], [5, 5], [9, 1]], "angle_value": NaN}]})";

    // Prints four digests, one per line, and the getline calls below rely on that order. The
    // shapes digest is defined by sorted keys, no spaces and only the polygons, so any change in
    // how the C++ side writes them shows up here.
    const std::string python = oracle::run_python(
        "import hashlib, json\n"
        "def raw(p): return hashlib.sha256(open(p, 'rb').read()).hexdigest()\n"
        "def shapes(p):\n"
        "    d = json.load(open(p, encoding='utf-8'))\n"
        "    return hashlib.sha256(json.dumps({'polygons': d.get('polygons') or []}, sort_keys=True,"
        " separators=(',', ':'), ensure_ascii=False, allow_nan=False).encode('utf-8')).hexdigest()\n"
        "print(raw(" + oracle::python_literal(blob.string()) + "))\n"
        "print(shapes(" + oracle::python_literal(plain.string()) + "))\n"
        "print(raw(" + oracle::python_literal(broken.string()) + "))\n"
        "print(raw(" + oracle::python_literal(non_finite.string()) + "))\n");
    std::istringstream lines(python);
    std::string expected;
    std::getline(lines, expected);
    EXPECT_EQ(workspace_image_digest(blob), expected);
    std::getline(lines, expected);
    EXPECT_EQ(workspace_state_digest(plain), expected);
    std::getline(lines, expected);
    EXPECT_EQ(workspace_state_digest(broken), expected) << "unreadable: the raw bytes' digest";
    std::getline(lines, expected);
    EXPECT_EQ(workspace_state_digest(non_finite), expected) << "non-finite: the raw bytes' digest";

    EXPECT_EQ(workspace_state_digest(zoomed), workspace_state_digest(plain)) << "the view is not part of it";
    // One coordinate changed from 60 to 61 is enough to change the digest, so an edited shape is
    // noticed while zooming is not.
    EXPECT_NE(workspace_state_digest(moved), workspace_state_digest(plain));
    EXPECT_EQ(workspace_state_digest(root_ / "states" / "none.json"), "missing");
    EXPECT_EQ(workspace_image_digest(root_ / "images"), "missing") << "a folder is no regular file";
}

TEST_F(WorkspaceBatch, AnalysesItemsInManifestOrderWithTheirErrorsAndExclusions) {
    // The square from 30 to 90 covers the disc at (60, 60) but not the one at (170, 110), so one
    // proposal remains and its box has to start beyond 120.
    image("two", {{60, 60}, {170, 110}});
    state("two", state_with(Json::array({batch_square(30, 30, 60, "Cover")})));
    image("fresh", {{120, 90}});
    state("odd", J(R"({"format": "QuorrinWorkspaceState", "schema_version": 2, "polygons": [],
                       "unknown_field": 1})"));
    image("odd", {{120, 90}});
    // The order given here is deliberate: a good item, one without a state, one without a picture,
    // and one with an unsupported state. The results are read by position, so they must keep this
    // order even when items finish in another.
    auto batch = prepared({item("two"), item("fresh"), item("gone"), item("odd")});

    std::vector<std::tuple<std::size_t, std::size_t, std::string>> progress;
    const std::optional<ProposalBatch> result = analyze_workspace_batch(
        batch, {}, {}, [&](std::size_t done, std::size_t n, const std::string& text) {
            progress.emplace_back(done, n, text);
        });
    ASSERT_TRUE(result);
    ASSERT_EQ(result->items.size(), 4u);
    const ProposalBatchItem& two = result->items[0];
    const ProposalBatchItem& fresh = result->items[1];
    const ProposalBatchItem& gone = result->items[2];
    const ProposalBatchItem& odd = result->items[3];

    EXPECT_EQ(two.status, "READY");
    EXPECT_EQ(two.existing_count, 1);
    ASSERT_EQ(two.analyses.size(), 1u) << "the covered disc is excluded";
    EXPECT_GT(two.analyses[0].bounding_box()[0], 120);
    EXPECT_EQ(two.image_digest, workspace_image_digest(two.image_path));

    EXPECT_EQ(fresh.status, "READY");
    EXPECT_EQ(fresh.state_digest, "missing");
    EXPECT_EQ(fresh.existing_count, 0);
    EXPECT_EQ(fresh.analyses.size(), 1u);

    EXPECT_EQ(gone.status, "ERROR");
    EXPECT_EQ(gone.error, "Managed image is missing: " + gone.image_path.string());
    // The count is optional and stays unset for an item that failed, which differs from the 0 of
    // an item that has no shapes.
    EXPECT_FALSE(gone.existing_count);
    EXPECT_EQ(gone.image_digest, "missing");

    EXPECT_EQ(odd.status, "ERROR");
    EXPECT_EQ(odd.error->rfind("Workspace state contains unsupported fields and is read-only: ", 0), 0u)
        << *odd.error;

    EXPECT_EQ(result->cache_hits, 0);
    // Items that end in an error count as misses too: two were analysed and two failed, giving 4.
    EXPECT_EQ(result->cache_misses, 4);
    EXPECT_EQ(result->analysis_parameters, (AnalysisParameters{0.25, 60, 20}));
    // One report per item and a final one make five. The done count may repeat, since an item can
    // be announced before an earlier one has finished, so the loop tests for "not smaller" and not
    // for "larger".
    ASSERT_EQ(progress.size(), 5u);
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(std::get<0>(progress[i]), std::get<0>(progress[i - 1])) << "progress never goes back";
    }
    EXPECT_EQ(progress.back(), std::make_tuple(std::size_t{4}, std::size_t{4},
                                               std::string("Workspace analysis complete")));
    EXPECT_EQ(std::get<2>(progress.front()).rfind("Analyzing image ", 0), 0u);
    // The ellipsis takes three bytes in UTF-8, so the last three bytes of the text are compared.
    EXPECT_EQ(std::get<2>(progress.front()).substr(std::get<2>(progress.front()).size() - 3), "\u2026");
}

TEST_F(WorkspaceBatch, OneThreadAndManyGiveEqualBatches) {
    std::vector<PreparedBatchItem> items;
    for (int i = 0; i < 9; ++i) {
        const std::string id = "i" + std::to_string(i);
        // The discs move with i, from (40, 50) and (180, 40) to (160, 50) and (180, 120), so each
        // picture has its own answer and results attached to the wrong item would be noticed.
        image(id, {{40 + 15 * i, 50}, {180, 40 + 10 * i}});
        items.push_back(item(id));
    }
    auto batch = prepared(items);
    // Both runs start from the same batch with an empty cache, and nothing is stored between them,
    // so the second run has to compute its results and cannot repeat the first by lookup.
    const ProposalBatch serial = *analyze_workspace_batch(batch, {.threads = 1});
    const ProposalBatch parallel = *analyze_workspace_batch(batch, {.threads = 8});
    ASSERT_EQ(serial.items.size(), parallel.items.size());
    for (std::size_t i = 0; i < serial.items.size(); ++i) {
        EXPECT_EQ(serial.items[i].id, parallel.items[i].id);
        EXPECT_EQ(serial.items[i].status, "READY");
        EXPECT_FALSE(serial.items[i].analyses.empty());
        EXPECT_EQ(analyses_of(serial.items[i]), analyses_of(parallel.items[i]));
        EXPECT_EQ(serial.items[i].cache_key, parallel.items[i].cache_key);
    }
}

// A bad option applies to the whole batch, yet it does not throw: the minimum area of 50 exceeds
// the limit of 25, and each record carries the message with nothing eligible.
TEST_F(WorkspaceBatch, ADetectorRangeErrorMakesEveryItemAnError) {
    image("a", {{60, 60}});
    image("b", {{60, 60}});
    const ProposalBatch result =
        *analyze_workspace_batch(prepared({item("a"), item("b")}), {.minimum_area_percent = 50});
    for (const ProposalBatchItem& record : result.items) {
        EXPECT_EQ(record.status, "ERROR");
        EXPECT_EQ(record.error, "Minimum area must be between 0.01% and 25%.");
        EXPECT_EQ(record.eligible_count, 0);
    }
}

// The detector was given the truncated sensitivity, so a typed 100.5 or -0.5 was analysed as
// 100 or 0 instead of being refused by the detector's range check.
TEST_F(WorkspaceBatch, TheDetectorChecksTheParametersAsTyped) {
    image("a", {{60, 60}});
    image("b", {{120, 90}});
    struct Case {
        BatchAnalysisOptions options;
        std::optional<std::string> error;
        // The value kept in the result's parameters is truncated toward zero: 100.5 becomes 100
        // and -0.5 becomes 0. Both would look valid, so the error has to come from the number as
        // typed.
        long long keyed_sensitivity;
    };
    const std::string sensitivity_error = "Sensitivity must be between 0 and 100.";
    const std::vector<Case> cases = {
        {{.sensitivity = 100.5}, sensitivity_error, 100},
        {{.sensitivity = -0.5}, sensitivity_error, 0},
        {{.sensitivity = 100}, std::nullopt, 100},
        {{.maximum_objects = 200.9}, std::nullopt, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("sensitivity {}, maximum {}", c.options.sensitivity, c.options.maximum_objects));
        const ProposalBatch result = *analyze_workspace_batch(prepared({item("a"), item("b")}), c.options);
        EXPECT_EQ(result.analysis_parameters.sensitivity, c.keyed_sensitivity);
        for (const ProposalBatchItem& record : result.items) {
            // The rows without an error must be READY with at least one proposal, so a run that
            // silently found nothing does not pass.
            EXPECT_EQ(record.status, c.error ? "ERROR" : "READY");
            EXPECT_EQ(record.error, c.error);
            EXPECT_EQ(record.analyses.empty(), c.error.has_value());
        }
    }
}

TEST_F(WorkspaceBatch, ARerunServesTheCacheAndTheKeyTakesTruncatedParameters) {
    image("a", {{60, 60}, {170, 110}});
    image("b", {{120, 90}});
    auto first_batch = prepared({item("a"), item("b")});
    // Typed 60.5 and 60 share their key.
    const ProposalBatch first = *analyze_workspace_batch(first_batch, {.sensitivity = 60.5});
    const ProposalBatch fresh_at_60 = *analyze_workspace_batch(first_batch, {.sensitivity = 60});
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(first.items[i].status, "READY");
        EXPECT_EQ(first.items[i].cache_key, fresh_at_60.items[i].cache_key);
    }

    Json manifest = J(R"({"name": "W"})");
    // Storing is a separate step: it writes the results into the manifest and returns how many
    // entries it stored, here one for each READY item.
    EXPECT_EQ(store_batch_analysis(manifest, first), 2u);
    // The confidence threshold is changed but is not part of the key, so both items still hit.
    // Eligible counts are worked out again from the cached proposals, and a threshold of 0 lets
    // all of them through.
    const ProposalBatch rerun = *analyze_workspace_batch(
        prepared({item("a"), item("b")}, analysis_cache(manifest)),
        {.sensitivity = 60, .confidence_threshold_percent = 0});
    EXPECT_EQ(rerun.cache_hits, 2);
    EXPECT_EQ(rerun.cache_misses, 0);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(rerun.items[i].cache_hit);
        EXPECT_EQ(analyses_of(rerun.items[i]), analyses_of(first.items[i]));
        EXPECT_EQ(rerun.items[i].eligible_count, static_cast<long long>(first.items[i].analyses.size()))
            << "eligible counts follow the new threshold";
    }

    // A damaged entry is analysed again; a count that does not convert is that item's error.
    Json& entries = manifest["extensions"][std::string(ANALYSIS_CACHE_KEY)]["entries"];
    entries[first.items[0].cache_key]["analyses"] = J(R"([{"proposal": {"points": 5}}])");
    entries[first.items[1].cache_key]["existing_count"] = "several";
    // The empty options still find the stored entries because the default sensitivity is 60, the
    // value in their key. Without that match both entries would be skipped and the damage would go
    // untested.
    const ProposalBatch damaged = *analyze_workspace_batch(
        prepared({item("a"), item("b")}, analysis_cache(manifest)), {});
    EXPECT_EQ(damaged.items[0].status, "READY");
    EXPECT_FALSE(damaged.items[0].cache_hit);
    EXPECT_EQ(damaged.items[1].status, "ERROR");
    EXPECT_EQ(damaged.items[1].error,
              "The analysis cache's existing_count must be a whole number, not 'several'.");
}

TEST_F(WorkspaceBatch, CancellingStopsNewItemsAndReturnsNothing) {
    std::vector<PreparedBatchItem> items;
    for (int i = 0; i < 10; ++i) {
        image("c" + std::to_string(i), {{60, 60}});
        items.push_back(item("c" + std::to_string(i)));
    }
    // The request is made on the fourth question: the predicate answers false for 1, 2 and 3 and
    // true from 4 on. With one thread, and one question before each item, exactly three items
    // start.
    int asked = 0;
    std::size_t started = 0;
    const std::optional<ProposalBatch> result = analyze_workspace_batch(
        prepared(items), {.threads = 1}, [&] { return ++asked > 3; },
        [&](std::size_t, std::size_t, const std::string& text) {
            // The closing message is left out of the count, so started counts the items that were
            // announced.
            if (text != "Workspace analysis complete") ++started;
        });
    // The result is empty and not a batch of three items, so a caller cannot take a partial
    // analysis for a complete one.
    EXPECT_FALSE(result);
    EXPECT_EQ(started, 3u) << "three items ran to their end, none after the request";
}

}  // namespace
}  // namespace quorrin
