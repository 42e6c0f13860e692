// The template batch over copied item inputs: verdicts from each item's own files, the error
// items, manifest order under parallel work, and stopping between items and inside one.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "annotation_core/document/document_records.h"
#include "annotation_core/inspection/inspection.h"
#include "annotation_core/inspection/inspection_batch_run.h"
#include "annotation_core/inspection/recipe.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/workspace/workspace_files.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

Json run_square(const std::string& name, double x, double y, double side) {
    return Json{{"name", name},
                {"points", Json::array({Json::array({x, y}), Json::array({x + side, y}),
                                        Json::array({x + side, y + side}),
                                        Json::array({x, y + side})})}};
}

class InspectionBatchRunTest : public ::testing::Test {
protected:
    InspectionBatchRunTest() {
        folder = fs::temp_directory_path() / ("inspection-batch-run-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const Json shapes = Json::array({run_square("Plate", 20, 20, 100), run_square("Boss", 180, 40, 40)});
        std::vector<const Json*> pointers = {&shapes[0], &shapes[1]};
        profile = create_golden_template(pointers, Json{{"ratio", 1.0}, {"unit", "px"}});
    }
    ~InspectionBatchRunTest() override { fs::remove_all(folder); }

    // An item whose image file exists and whose state holds `shapes` (none: no state file).
    InspectionBatchInput item(const std::string& name, const Json& shapes,
                              const Json& calibration = nullptr) {
        InspectionBatchInput input{name + "-id", name, folder / (name + ".png"),
                                   folder / (name + ".json"), {}};
        atomic_write_bytes(input.image_path, "not decoded");
        if (!shapes.is_null()) {
            Json state = default_workspace_state();
            state["polygons"] = shapes;
            if (!calibration.is_null()) state["measurement_calibration"] = calibration;
            atomic_write_json(input.state_path, state);
        }
        return input;
    }

    fs::path folder;
    Json profile;
};

TEST_F(InspectionBatchRunTest, EachItemIsJudgedFromItsOwnFilesAndErrorsStayPerItem) {
    const Json same = Json::array({run_square("Plate", 30, 25, 100), run_square("Boss", 190, 45, 40)});
    const Json grown = Json::array({run_square("Plate", 20, 20, 100), run_square("Boss", 180, 40, 60)});
    InspectionBatchInput missing = item("gone", same);
    fs::remove(missing.image_path);
    InspectionBatchInput unresolved = item("unsafe", same);
    unresolved.error = "The workspace path leaves the workspace folder.";
    const std::vector<InspectionBatchInput> inputs = {
        item("same", same), item("grown", grown), item("blank", nullptr), missing, unresolved,
        item("millimetres", nullptr)};

    InspectionBatchRun run = inspect_batch_inputs(inputs, profile);
    ASSERT_EQ(run.completed, inputs.size());
    ASSERT_EQ(run.items.size(), inputs.size());
    std::vector<std::string> statuses;
    for (const Json& entry : run.items) statuses.push_back(entry["status"]);
    EXPECT_EQ(statuses, (std::vector<std::string>{"PASS", "FAIL", "FAIL", "ERROR", "ERROR", "FAIL"}));
    EXPECT_EQ(run.items[0]["id"], "same-id");
    EXPECT_EQ(run.items[0]["image"], "same");
    // The shifted copy is aligned back; the blank item misses every feature.
    EXPECT_EQ(run.items[0]["report"]["failed_measurements"], 0);
    EXPECT_EQ(run.items[2]["report"]["missing_features"], 2);
    EXPECT_EQ(run.items[3]["error"], "Managed image is missing: " + missing.image_path.string());
    EXPECT_FALSE(run.items[3].contains("report"));
    EXPECT_EQ(run.items[4]["error"], unresolved.error);

    // Against a template calibrated in millimetres the empty "px" drawing is a unit mismatch.
    const Json shapes = Json::array({run_square("Plate", 20, 20, 100)});
    std::vector<const Json*> pointers = {&shapes[0]};
    const Json metric = create_golden_template(pointers, Json{{"ratio", 10.0}, {"unit", "mm"}});
    const Json mismatch = inspect_batch_input(inputs[5], metric);
    EXPECT_EQ(mismatch["status"], "ERROR");
    EXPECT_NE(mismatch["error"].get<std::string>().find("mm"), std::string::npos);
    EXPECT_EQ(inspect_batch_input(inputs[2], metric)["error"], mismatch["error"]);
}

TEST_F(InspectionBatchRunTest, ManyItemsKeepTheirOrderAndAStopSkipsTheRest) {
    std::vector<InspectionBatchInput> inputs;
    for (int i = 0; i < 40; ++i) {
        const double side = i % 3 == 0 ? 40 : 55;
        inputs.push_back(item("i" + std::to_string(i),
                              Json::array({run_square("Plate", 20, 20, 100), run_square("Boss", 180, 40, side)})));
    }
    std::atomic<std::size_t> reports{0};
    const InspectionBatchRun run =
        inspect_batch_inputs(inputs, profile, {}, [&](std::size_t) { ++reports; });
    ASSERT_EQ(run.items.size(), inputs.size());
    EXPECT_EQ(reports.load(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(run.items[i]["image"], inputs[i].image);
        EXPECT_EQ(run.items[i]["status"], i % 3 == 0 ? "PASS" : "FAIL");
        EXPECT_EQ(run.items[i], inspect_batch_input(inputs[i], profile));
    }

    // A stop requested once the first item is done: no further item is started, those in
    // flight end at their next shape, and only whole items are kept.
    std::atomic<std::size_t> finished{0};
    const InspectionBatchRun stopped = inspect_batch_inputs(
        inputs, profile, [&] { return finished.load() >= 1; }, [&](std::size_t) { ++finished; });
    EXPECT_GE(stopped.completed, 1u);
    EXPECT_LT(stopped.completed, inputs.size());
    ASSERT_EQ(stopped.items.size(), stopped.completed);
    for (const Json& kept : stopped.items) {
        EXPECT_EQ(kept, run.items[std::stoul(kept["image"].get<std::string>().substr(1))]);
    }
}

// A stop requested while an item is inspected used to wait for the whole item, which on a
// large drawing took seconds: the item ends at its next shape or feature and is left out.
TEST_F(InspectionBatchRunTest, AStopInsideAnItemEndsItThere) {
    const InspectionBatchInput input =
        item("one", Json::array({run_square("Plate", 20, 20, 100), run_square("Boss", 180, 40, 40)}));
    const Json recipe = build_inspection_recipe({.name = "R", .revision = "A", .inspection_profile = profile});
    const RecipeBatchContext context{recipe, Json::array(), [](const fs::path&) { return cv::Size(400, 300); }};
    using Run = std::function<InspectionBatchRun(const std::function<bool()>&)>;
    const std::pair<const char*, Run> batches[] = {
        {"template", [&](const auto& cancelled) { return inspect_batch_inputs({input}, profile, cancelled); }},
        {"recipe", [&](const auto& cancelled) { return evaluate_recipe_batch_inputs({input}, context, cancelled); }},
    };
    for (const auto& [name, run] : batches) {
        SCOPED_TRACE(name);
        ASSERT_EQ(run({}).completed, 1u);
        // Not yet when the item starts, then at once.
        int asked = 0;
        const InspectionBatchRun stopped = run([&] { return asked++ >= 1; });
        EXPECT_GE(asked, 2);
        EXPECT_EQ(stopped.completed, 0u);
        EXPECT_TRUE(stopped.items.empty());
    }
}

// A template captured from classed shapes names their classes by identifier, while an item's
// state file keeps only the class index: the items used to miss every classed feature.
TEST_F(InspectionBatchRunTest, ClassedShapesMatchThroughTheWorkspaceCatalog) {
    const Json catalog = Json::array({{{"name", "plate"}, {"id", "6a1c0e0e-0000-4000-8000-000000000001"}}});
    Json live = run_square("Plate", 20, 20, 100);
    live["class_id"] = 0;
    live["class_uuid"] = catalog[0]["id"];
    std::vector<const Json*> pointers = {&live};
    const Json classed = create_golden_template(pointers, Json{{"ratio", 1.0}, {"unit", "px"}});
    ASSERT_EQ(classed["features"][0]["class_uuid"], catalog[0]["id"]);

    Json stored = run_square("Plate", 25, 20, 100);
    stored["class_id"] = 0;
    const InspectionBatchInput input = item("classed", Json::array({stored}));
    const Json judged = inspect_batch_inputs({input}, classed, {}, {}, catalog).items.at(0);
    EXPECT_EQ(judged["status"], "PASS") << judged.dump();
    EXPECT_EQ(judged["report"]["missing_features"], 0);
    // Without the catalog the class cannot be told, and the feature is missing.
    EXPECT_EQ(inspect_batch_input(input, classed)["report"]["missing_features"], 1);
}

}  // namespace
}  // namespace quorrin
