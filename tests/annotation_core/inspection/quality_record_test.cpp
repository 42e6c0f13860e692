/*
 * Checks how an inspection batch summary, its process-control analysis and an audit validation are
 * folded into one quality record, and how that record is written as JSON and CSV. The fixture
 * supplies a batch with awkward rows and a scratch directory for the running test. The first test
 * builds the record, compares its blocks, writes both files and reads them back through Python, so
 * the output is judged by an independent reader. The second passes a bare loaded report with an
 * empty analysis to pin the defaults.
 */
#include "annotation_core/inspection/quality_record.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "annotation_core/inspection/inspection_batch_report.h"
#include "annotation_core/inspection/statistical_process_control.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "core_support/json_fixture.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

using testing::J;
using testing::keys_of;
namespace fs = std::filesystem;

class QualityRecord : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name in the path keep test processes that run side by side
        // out of each other's files.
        dir = fs::temp_directory_path() /
              ("quorrin-record-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A killed run skips TearDown and process ids are reused, so an old directory may exist
        // under this name and has to be emptied first.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;

    // A passing row, a missing metric, a missing feature (no metric key) and an item that
    // failed with an error.
    const Json batch = build_batch_summary(J(R"([
        {"id": "w1", "image": "plate 1.png", "status": "FAIL", "report": {"unit": "mm", "rows": [
            {"shape": "Bore", "shape_type": "circle", "occurrence": 2, "metric_key": "diameter",
             "metric": "Diameter", "reference": 10.0, "actual": 10.02, "deviation": 0.02,
             "tolerance": 0.05, "status": "pass"},
            {"shape": "Bore", "shape_type": "circle", "occurrence": 2, "metric_key": "area",
             "metric": "Area", "reference": 78.5, "actual": null, "deviation": null,
             "tolerance": 1e-05, "status": "missing"},
            {"shape": "Slot", "shape_type": "rectangle", "occurrence": 1, "metric_key": null,
             "metric": "Feature", "reference": null, "actual": null, "deviation": null,
             "tolerance": null, "status": "missing"},
            {"shape": "", "shape_type": "", "occurrence": 0, "metric_key": "length",
             "actual": 4, "status": null}]}},
        {"id": "w2", "image": "plate 2.png", "status": "ERROR", "error": "Image could not be read"}
    ])").get<Json::array_t>(), "Line 4", "Bracket");
};

TEST_F(QualityRecord, RecordsEveryMeasuredCharacteristicAndTheLot) {
    const Json analysis = analyze_inspection_batch(batch);
    Json manifest = Json::object();
    for (int i = 0; i < 4; ++i) append_audit_event(manifest, "inspection.run");
    // Editing the third event after it was appended must break the trail at index 2. The count
    // still covers the four events, so the audit block below has event_count 4 with valid false.
    manifest["extensions"][std::string(AUDIT_KEY)]["events"][2]["actor"] = "someone else";
    const Json record = build_industrial_quality_record(batch, analysis, validate_audit_trail(manifest));

    EXPECT_EQ(keys_of(record),
              (std::vector<std::string>{"format", "schema_version", "generated_at", "source", "workspace",
                                        "inspection_plan", "lot_summary", "process_summary", "audit",
                                        "measurements"}));
    EXPECT_EQ(record["format"], "QuorrinIndustrialQualityRecord");
    EXPECT_EQ(record["source"], "Quorrin Studio");
    EXPECT_EQ(record["workspace"], "Line 4");
    EXPECT_EQ(record["inspection_plan"], "Bracket");
    // Item w1 is FAIL and counts as failed, while w2 is ERROR and counts only under errors, so 0 +
    // 1 + 1 gives the 2 samples.
    EXPECT_EQ(record["lot_summary"], J(R"({"samples": 2, "passed": 0, "failed": 1, "errors": 1})"));
    // A series needs a measured value: the diameter at 10.02 and the length at 4 have one, the
    // area row has a null actual. That leaves two series beside three measurements.
    EXPECT_EQ(record["process_summary"], J(R"({"series": 2, "out_of_control": 0, "low_capability": 0})"));
    EXPECT_EQ(record["audit"], J(R"({"valid": false, "event_count": 4, "invalid_index": 2})"));
    // Slot has no metric_key and gives no measurement, and w2 has an error instead of a report.
    // The area row still counts, because it names its characteristic even without a value.
    ASSERT_EQ(record["measurements"].size(), 3u);
    EXPECT_EQ(keys_of(record["measurements"][0]),
              (std::vector<std::string>{"sample_id", "sample_name", "inspection_status", "characteristic_id",
                                        "feature", "feature_type", "occurrence", "characteristic", "nominal",
                                        "actual", "deviation", "tolerance", "unit", "result"}));
    // The characteristic ids are the ids of the process-control series.
    EXPECT_EQ(record["measurements"][0]["characteristic_id"], analysis["series"][0]["id"]);
    // The area row at measurement 1 has no series, so the indexes shift: measurement 2 pairs with
    // series 1.
    EXPECT_EQ(record["measurements"][2]["characteristic_id"], analysis["series"][1]["id"]);
    // Empty shape and type and occurrence 0 are replaced by Shape, polygon and 1 in the id only.
    // The feature, feature_type and occurrence fields keep the stored values, as the read-back
    // below shows.
    EXPECT_EQ(record["measurements"][2]["characteristic_id"], "Shape|polygon|1|length");

    const fs::path json = dir / "mes-qms-quality-record.json";
    // SetUp does not create the "mes" folder, so the CSV can only be read back if the writer makes
    // it.
    const fs::path csv = dir / "mes" / "mes-qms-measurements.csv";
    write_report_json(json, record);
    EXPECT_EQ(write_mes_qms_csv(csv, record), csv);
    // parse_constant makes Python raise on NaN or Infinity, which its json module would otherwise
    // accept. The utf-8-sig codec drops a leading byte order mark that would otherwise stick to
    // the first header name.
    const std::string read_back = oracle::run_python(
        "import csv, json\n"
        "def refuse(token): raise ValueError(token)\n"
        "record = json.load(open(" + oracle::python_literal(json.string()) +
        ", encoding='utf-8'), parse_constant=refuse)\n"
        "rows = list(csv.reader(open(" + oracle::python_literal(csv.string()) +
        ", encoding='utf-8-sig', newline='')))\n"
        "print(json.dumps({'measurements': record['measurements'], 'rows': rows}))\n");
    // Row statuses come out in upper case, and a null status becomes empty text. In the CSV a null
    // turns into an empty cell, while numbers keep their form: 10.0 stays "10.0", the integer 4
    // stays "4".
    EXPECT_EQ(parse_json(read_back), J(R"({"measurements": [
        {"sample_id": "w1", "sample_name": "plate 1.png", "inspection_status": "FAIL",
         "characteristic_id": "Bore|circle|2|diameter", "feature": "Bore", "feature_type": "circle",
         "occurrence": 2, "characteristic": "diameter", "nominal": 10.0, "actual": 10.02,
         "deviation": 0.02, "tolerance": 0.05, "unit": "mm", "result": "PASS"},
        {"sample_id": "w1", "sample_name": "plate 1.png", "inspection_status": "FAIL",
         "characteristic_id": "Bore|circle|2|area", "feature": "Bore", "feature_type": "circle",
         "occurrence": 2, "characteristic": "area", "nominal": 78.5, "actual": null,
         "deviation": null, "tolerance": 1e-05, "unit": "mm", "result": "MISSING"},
        {"sample_id": "w1", "sample_name": "plate 1.png", "inspection_status": "FAIL",
         "characteristic_id": "Shape|polygon|1|length", "feature": "", "feature_type": "",
         "occurrence": 0, "characteristic": "length", "nominal": null, "actual": 4,
         "deviation": null, "tolerance": null, "unit": "mm", "result": ""}],
      "rows": [
        ["sample_id", "sample_name", "inspection_status", "characteristic_id", "feature", "feature_type",
         "occurrence", "characteristic", "nominal", "actual", "deviation", "tolerance", "unit", "result"],
        ["w1", "plate 1.png", "FAIL", "Bore|circle|2|diameter", "Bore", "circle", "2", "diameter",
         "10.0", "10.02", "0.02", "0.05", "mm", "PASS"],
        ["w1", "plate 1.png", "FAIL", "Bore|circle|2|area", "Bore", "circle", "2", "area",
         "78.5", "", "", "1e-05", "mm", "MISSING"],
        ["w1", "plate 1.png", "FAIL", "Shape|polygon|1|length", "", "", "0", "length",
         "", "4", "", "", "mm", ""]]})"));
}

TEST_F(QualityRecord, LoadedReportsWithoutKeysTakeTheDefaults) {
    // The item has no id, image or status and the report no unit or summary, so whatever the
    // record says about them has to come from a default.
    const Json loaded = J(R"({"format": "QuorrinInspectionBatchReport", "items": [
        {"report": {"rows": [{"metric_key": "area", "actual": 2.5, "occurrence": "2", "status": "fail"}]}}]})");
    const Json record = build_industrial_quality_record(loaded, Json::object(), AuditValidation{});
    EXPECT_TRUE(record["workspace"].is_null());
    EXPECT_TRUE(record["inspection_plan"].is_null());
    // The counts come from the absent summary and not from the items, so they are 0 although one
    // item is present.
    EXPECT_EQ(record["lot_summary"], J(R"({"samples": 0, "passed": 0, "failed": 0, "errors": 0})"));
    EXPECT_EQ(record["process_summary"], J(R"({"series": 0, "out_of_control": 0, "low_capability": 0})"));
    EXPECT_EQ(record["audit"], J(R"({"valid": true, "event_count": 0, "invalid_index": null})"));
    const Json& measurement = record["measurements"][0];
    EXPECT_EQ(measurement["sample_id"], "");
    EXPECT_EQ(measurement["sample_name"], "");
    // An item without a status reads as ERROR, independent of its row, whose own "fail" still
    // gives the result FAIL.
    EXPECT_EQ(measurement["inspection_status"], "ERROR");
    // The occurrence is stored as the text "2" and still yields 2 in the id, the same way the
    // analysis builds it.
    EXPECT_EQ(measurement["characteristic_id"], "Shape|polygon|2|area");
    EXPECT_EQ(measurement["characteristic_id"], analyze_inspection_batch(loaded)["series"][0]["id"]);
    EXPECT_TRUE(measurement["unit"].is_null());
    EXPECT_EQ(measurement["result"], "FAIL");
}

}  // namespace
}  // namespace quorrin
