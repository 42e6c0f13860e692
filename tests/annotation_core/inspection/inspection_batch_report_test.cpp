/*
 * Checks how the results of an inspection batch are summed up and written to disk. Items go
 * through build_batch_summary into a JSON report, which feeds the CSV and JSON writers directly
 * and the statistical analysis and quality record in turn. The file tests share a fixture with a
 * temporary folder of its own, and they use two ways to interrupt a write: a fault hook that acts
 * as a failing disk, and a checkpoint callback that throws. After either one the earlier file must
 * be intact and alone in the folder. Python's csv module serves as an independent reader of the
 * CSV.
 */
#include "annotation_core/inspection/inspection_batch_report.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <limits>
#include <regex>

#include "annotation_core/base/errors.h"
#include "annotation_core/inspection/quality_record.h"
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

// Opened in binary so that the byte order mark and the CRLF line ends arrive unchanged. A file
// that cannot be opened reads as an empty string.
std::string report_read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The rows Python's csv module reads from a file in the program's dialect.
Json python_csv_rows(const fs::path& path) {
    // The utf-8-sig codec removes the byte order mark, which would otherwise stick to the first
    // column's name, and newline='' leaves line ends to the csv reader.
    return parse_json(oracle::run_python(
        "import csv, json\n"
        "with open(" + oracle::python_literal(path.string()) +
        ", encoding='utf-8-sig', newline='') as f:\n"
        "    print(json.dumps(list(csv.reader(f)), ensure_ascii=False))\n"));
}

// Gives each test an empty folder and clears it away afterwards. The process id and test name in
// the path keep parallel runs apart, and tests may count the folder's entries because nothing else
// is put there.
class BatchFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("quorrin-batch-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left; a leftover file would
        // upset the entry counts.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The hook is not part of the fixture, so a test that ends early while it is set would
        // otherwise pass its fault on to the next one.
        set_atomic_write_fault_for_testing({});
        fs::remove_all(dir);
    }
    fs::path dir;
};

Json::array_t items_of(const Json& list) { return list.get<Json::array_t>(); }

TEST(BatchSummary, CountsStatusesKeepsItemsAndFillsEmptyNames) {
    // Statuses are counted by exact match: "pass" in lower case, the number 1 and a missing status
    // go into no counter. The total is 6 while passed, failed and error are 1 each, so the three
    // need not add up to the total.
    const Json items = J(R"([
        {"id": "a", "image": "one.png", "status": "PASS", "report": {"rows": [{"x": 1}]}},
        {"id": "b", "image": "two.png", "status": "FAIL"},
        {"id": "c", "image": "three.png", "status": "ERROR", "error": "bad"},
        {"id": "d", "image": "four.png", "status": "pass"},
        {"id": "e", "image": "five.png", "status": 1},
        {"id": "f"}])");
    const Json report = build_batch_summary(items_of(items));
    EXPECT_EQ(keys_of(report),
              (std::vector<std::string>{"format", "schema_version", "generated_at", "workspace_name",
                                        "template_name", "total_items", "passed_items", "failed_items",
                                        "error_items", "items"}));
    EXPECT_EQ(report["format"], "QuorrinInspectionBatchReport");
    EXPECT_EQ(report["schema_version"], 1);
    // Date and time to the second with a numeric offset from UTC such as +02:00; a trailing Z or
    // fractional seconds would not match.
    EXPECT_TRUE(std::regex_match(report["generated_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")));
    EXPECT_EQ(report["workspace_name"], "Workspace");
    EXPECT_EQ(report["template_name"], "Golden Template");
    EXPECT_EQ(report["total_items"], 6);
    EXPECT_EQ(report["passed_items"], 1);
    EXPECT_EQ(report["failed_items"], 1);
    EXPECT_EQ(report["error_items"], 1);
    // The items are carried over unchanged, including those that no counter took.
    EXPECT_EQ(report["items"], items);

    const Json named = build_batch_summary({}, "Line 4", "Bracket");
    EXPECT_EQ(named["workspace_name"], "Line 4");
    EXPECT_EQ(named["template_name"], "Bracket");
    EXPECT_EQ(named["total_items"], 0);
    EXPECT_EQ(named["items"], Json::array());
}

TEST(BatchSummary, NumberForm) {
    const double inf = std::numeric_limits<double>::infinity();
    // The results fit six decimals with trailing zeros removed: 4e-7 becomes 0.000000 and then
    // "0", and -1e-9 keeps its sign as "-0". Large values are written out without an exponent.
    // Text that reads as a number is put in the same form, "2.50" giving "2.5", other text passes
    // through, and null gives an empty cell.
    const std::vector<std::pair<Json, std::string>> cases = {
        {10.0, "10"}, {-0.125, "-0.125"}, {1.5, "1.5"}, {2, "2"}, {-0.25, "-0.25"},
        {0.0, "0"}, {-1e-9, "-0"}, {4e-7, "0"}, {1234567.0000004, "1234567"},
        {1e20, "100000000000000000000"}, {inf, "inf"}, {-inf, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"}, {nullptr, ""}, {"2.50", "2.5"},
        {" 7 ", "7"}, {true, "1"}, {"n/a", "n/a"}, {"", ""}};
    for (const auto& [value, text] : cases) EXPECT_EQ(batch_number_text(value), text) << dump_json(value);
}

TEST_F(BatchFiles, CsvHasOneRowPerMeasurementAndOneForAnItemWithoutRows) {
    // The first item has two measurements, the second has an error and no report, and the third
    // has a report with no rows and no status. Together they give four data rows.
    const Json report = build_batch_summary(items_of(J(R"([
        {"id": "7", "image": "Plate, \"A\".png", "status": "FAIL", "report": {"unit": "mm", "rows": [
            {"shape": "Bore", "shape_type": "circle", "occurrence": 2, "metric": "Diameter",
             "metric_key": "diameter", "reference": 10.0, "actual": 9.875, "deviation": -0.125,
             "tolerance": null, "status": "fail"},
            {"shape": "Slot", "shape_type": "rectangle", "occurrence": 1, "metric": "Feature",
             "metric_key": null, "reference": null, "actual": null, "deviation": null,
             "tolerance": null, "status": "missing"}]}},
        {"id": "", "image": "broken.png", "status": "ERROR", "error": "Image could not be read"},
        {"image": "no status.png", "report": {"unit": "px", "rows": []}}])")),
                                            "Line", "Bracket");
    const fs::path csv = dir / "out" / "inspection-results.csv";
    // The "out" folder does not exist yet, so the writer has to create it; it returns the path it
    // wrote.
    EXPECT_EQ(write_batch_csv(csv, report), csv);
    const std::string bytes = report_read_bytes(csv);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    // Takes the header line with its line feed but without the three-byte mark: from offset 3 up
    // to and including position p is p - 2 bytes.
    EXPECT_EQ(bytes.substr(3, bytes.find('\n') - 2),
              "workspace_item_id,image,inspection_status,shape,shape_type,occurrence,measurement,"
              "reference,actual,deviation,tolerance,unit,measurement_status,error\r\n");
    // A cell with a comma or a quote is put in quotes, and quotes inside it are doubled. The null
    // tolerance leaves two commas side by side, and the measurement status is written in capitals.
    EXPECT_NE(bytes.find("7,\"Plate, \"\"A\"\".png\",FAIL,Bore,circle,2,Diameter,10,9.875,-0.125,,mm,FAIL,\r\n"),
              std::string::npos);
    // Item columns and the unit are repeated for each measurement. An item without rows leaves the
    // measurement columns empty, even the unit its report names, and a missing status is written
    // as ERROR.
    EXPECT_EQ(python_csv_rows(csv), J(R"([
        ["workspace_item_id", "image", "inspection_status", "shape", "shape_type", "occurrence",
         "measurement", "reference", "actual", "deviation", "tolerance", "unit", "measurement_status", "error"],
        ["7", "Plate, \"A\".png", "FAIL", "Bore", "circle", "2", "Diameter", "10", "9.875", "-0.125", "", "mm", "FAIL", ""],
        ["7", "Plate, \"A\".png", "FAIL", "Slot", "rectangle", "1", "Feature", "", "", "", "", "mm", "MISSING", ""],
        ["", "broken.png", "ERROR", "", "", "", "", "", "", "", "", "", "", "Image could not be read"],
        ["", "no status.png", "ERROR", "", "", "", "", "", "", "", "", "", "", ""]])"));
}

// Every writer of these reports replaces its file in one step: a disk that fails midway keeps
// the earlier file and leaves no temporary beside it.
TEST_F(BatchFiles, FailedWritesKeepTheEarlierFileAndLeaveNoTemporary) {
    const Json batch = build_batch_summary(items_of(J(R"([{"id": "1", "status": "PASS", "report":
        {"unit": "mm", "rows": [{"shape": "A", "metric_key": "area", "actual": 1.0, "status": "pass"}]}}])")));
    // The analysis is made from the batch and the record from both, so each writer gets the kind
    // of document it expects.
    const Json analysis = analyze_inspection_batch(batch);
    const Json record = build_industrial_quality_record(batch, analysis, AuditValidation{});
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> writers = {
        {"batch csv", [&](const fs::path& p) { write_batch_csv(p, batch); }},
        {"spc csv", [&](const fs::path& p) { write_spc_csv(p, analysis); }},
        {"record csv", [&](const fs::path& p) { write_mes_qms_csv(p, record); }},
        {"report json", [&](const fs::path& p) { write_report_json(p, record); }}};
    const fs::path target = dir / "results";
    for (const auto& [name, write] : writers) {
        { std::ofstream(target, std::ios::binary) << "old"; }
        // The hook is given the path of the temporary file and throws in place of a full disk,
        // before the target has been replaced.
        set_atomic_write_fault_for_testing([](const fs::path& temp) { throw OsError(temp.string(), "disk full"); });
        EXPECT_THROW(write(target), OsError) << name;
        set_atomic_write_fault_for_testing({});
        EXPECT_EQ(report_read_bytes(target), "old") << name;
        // One directory entry means just the target is left; a temporary beside it would make two.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << name;
        // The same call without the fault has to succeed, which shows that the exception above
        // came from the hook and not from the writer's input.
        write(target);
        EXPECT_NE(report_read_bytes(target), "old") << name;
    }
    // A folder that cannot be created: a regular file stands where it should be.
    EXPECT_THROW(write_batch_csv(target / "inner.csv", batch), OsError);
}

// Cancel reaches the report writers through their checkpoint: the JSON is streamed with one
// call per piece and the CSV calls it per item, so what the checkpoint throws stops the write
// at once (not once the whole file is made), keeping the earlier file and no temporary.
TEST_F(BatchFiles, AStopRequestEndsTheReportWriteAtItsNextCheckpoint) {
    Json::array_t items;
    const Json rows = J(R"([{"shape": "Bore", "metric": "Diameter", "actual": 9.875, "reference": 10.0,
                              "deviation": -0.125, "tolerance": 0.1, "status": "fail"}])");
    // Enough items that the JSON goes out in several pieces; a short report might finish before a
    // second checkpoint.
    for (int i = 0; i < 20000; ++i) {
        items.push_back({{"id", std::to_string(i)}, {"image", "part.png"}, {"status", "FAIL"},
                         {"report", {{"unit", "mm"}, {"rows", rows}}}});
    }
    const Json batch = build_batch_summary(std::move(items));
    // Not derived from std::exception, so a handler for that type cannot swallow or convert it; it
    // has to reach the caller as thrown.
    struct Stop {};
    const std::vector<std::pair<const char*, std::function<void(const fs::path&, const std::function<void()>&)>>>
        writers = {{"json", [&](const fs::path& p, const std::function<void()>& c) { write_report_json(p, batch, c); }},
                   {"csv", [&](const fs::path& p, const std::function<void()>& c) { write_batch_csv(p, batch, c); }}};
    const fs::path target = dir / "results";
    for (const auto& [name, write] : writers) {
        { std::ofstream(target, std::ios::binary) << "old"; }
        int calls = 0;
        // Throwing at the second call lets the write begin first, so the stop falls in the middle
        // of the work.
        EXPECT_THROW(write(target, [&] {
            if (++calls == 2) throw Stop();
        }), Stop) << name;
        // Exactly two calls: after the throw the writer does not ask again, neither to continue
        // nor while cleaning up.
        EXPECT_EQ(calls, 2) << name;
        EXPECT_EQ(report_read_bytes(target), "old") << name;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << name;
        calls = 0;
        // A callback that counts and never throws must not change the outcome: the write completes
        // and replaces the old file.
        write(target, [&] { ++calls; });
        EXPECT_GT(calls, 2) << name << ": the file of several pieces was written whole";
        EXPECT_NE(report_read_bytes(target), "old") << name;
    }
}

}  // namespace
}  // namespace quorrin
