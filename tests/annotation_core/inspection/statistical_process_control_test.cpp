/*
 * Builds inspection batches in memory, runs them through the batch analysis and checks the
 * statistics, run rules, ordering and defaults it reports for the measured series. The small
 * builders make rows, wrap them into items and pass those to build_batch_summary, whose result is
 * what analyze_inspection_batch expects. The tests that need files take the analysis one step
 * further, to write_spc_csv, and compare the written bytes or let numpy recompute the figures from
 * the saved batch. Expected numbers are worked out by hand from short series, so a changed rule or
 * divisor shows up as a different status, violation list or limit.
 */
#include "annotation_core/inspection/statistical_process_control.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/inspection/inspection_batch_report.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/json/value_semantics.h"
#include "core_support/json_fixture.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

using testing::J;
using testing::keys_of;
namespace fs = std::filesystem;

// A reference or tolerance left out becomes JSON null, which is how a series without specification
// limits is made. The shape, type "circle", occurrence and metric key together decide which series
// the row joins; metric merely repeats the key.
Json row(const std::string& shape, long long occurrence, const std::string& metric, Json actual,
         Json reference = nullptr, Json tolerance = nullptr) {
    return {{"shape", shape}, {"shape_type", "circle"}, {"occurrence", occurrence},
            {"metric_key", metric}, {"metric", metric}, {"reference", std::move(reference)},
            {"actual", std::move(actual)}, {"deviation", nullptr}, {"tolerance", std::move(tolerance)},
            {"status", "pass"}};
}

// The id and image name come from the index, so a sample can be traced back to its item: index 2
// gives "id2" and "p2.png", although the analysis numbers that sample's item 3.
Json spc_item(std::size_t index, Json rows) {
    return {{"id", fmt::format("id{}", index)}, {"image", fmt::format("p{}.png", index)},
            {"status", "PASS"}, {"report", {{"unit", "mm"}, {"rows", std::move(rows)}}}};
}

// One item per value, each with the one row of series "Bore|circle|1|diameter".
Json batch_of(const std::vector<double>& values, Json reference = nullptr, Json tolerance = nullptr) {
    Json::array_t items;
    for (std::size_t i = 0; i < values.size(); ++i) {
        items.push_back(spc_item(i, Json::array({row("Bore", 1, "diameter", values[i], reference, tolerance)})));
    }
    return build_batch_summary(std::move(items));
}

// Joins the violations as rule@sample in the order the analysis lists them, for example
// "six_point_trend@6;six_point_trend@7". Comparing this text therefore checks the order as well as
// the content, and an empty list gives an empty string.
std::string violations_text(const Json& series) {
    std::string text;
    for (const Json& v : series["violations"]) {
        text += fmt::format("{}{}@{}", text.empty() ? "" : ";", v["rule"].get<std::string>(), v["sample"].get<long long>());
    }
    return text;
}

TEST(StatisticalProcessControl, JudgesEachSeries) {
    // Nineteen zeros and one 10 give a mean of 0.5 and squared deviations of 19 * 0.25 + 90.25 =
    // 95. Divided by 19 that is a variance of 5, so the upper control limit is 0.5 + 3 * 2.236 =
    // 7.21 and only sample 10 lies beyond. Samples 1 to 9 and 11 to 20 are below the mean, which
    // makes runs of eight end at 8 and 9 and at 18, 19 and 20.
    std::vector<double> outlier(20, 0.0);
    outlier[9] = 10.0;
    // The flag capability says whether cp and cpk must be numbers. It is false when the limits are
    // absent and also when the deviation is zero, as for one sample or identical values, because
    // both indices divide by it.
    struct Case {
        const char* name;
        std::vector<double> values;
        Json reference, tolerance;
        const char* status;
        std::string violations;
        bool capability;
    };
    // A trend needs six strictly rising or falling samples and is reported at the last of them, so
    // seven rising values give two reports. In the falling case the tie 5, 5 spoils the first
    // window and only samples 2 to 7 count. For 9, 11, 9, 11 the deviation is sqrt(4/3) = 1.155:
    // tolerance 3 gives cp 6 / 6.93 = 0.87, which is low, and tolerance 4 gives 8 / 6.93 = 1.15,
    // which passes.
    const std::vector<Case> cases = {
        {"one sample", {4.5}, 4.0, 1.0, "INSUFFICIENT", "", false},
        {"six rising", {1, 2, 3, 4, 5, 6}, nullptr, nullptr, "OUT_OF_CONTROL", "six_point_trend@6", false},
        {"seven rising", {1, 2, 3, 4, 5, 6, 7}, nullptr, nullptr, "OUT_OF_CONTROL",
         "six_point_trend@6;six_point_trend@7", false},
        {"six falling after a tie", {5, 5, 4, 3, 2, 1, 0}, nullptr, nullptr, "OUT_OF_CONTROL",
         "six_point_trend@7", false},
        {"eight above", {0, 10, 10, 10, 10, 10, 10, 10, 10}, nullptr, nullptr, "OUT_OF_CONTROL",
         "eight_same_side@9", false},
        {"outlier", outlier, nullptr, nullptr, "OUT_OF_CONTROL",
         "beyond_3_sigma@10;eight_same_side@8;eight_same_side@9;eight_same_side@18;"
         "eight_same_side@19;eight_same_side@20", false},
        {"identical", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 0.1, 0.05, "STABLE", "", false},
        {"capability low", {9, 11, 9, 11}, 10.0, 3.0, "CAPABILITY_LOW", "", true},
        {"capable", {9, 11, 9, 11}, 10.0, 4.0, "STABLE", "", true},
        {"no limits", {9, 11, 9, 11}, nullptr, nullptr, "STABLE", "", false},
    };
    // The batch of a case holds a single series, so the two counters of the analysis can only be 0
    // or 1 and must follow the status of that series.
    for (const Case& c : cases) {
        const Json analysis = analyze_inspection_batch(batch_of(c.values, c.reference, c.tolerance));
        ASSERT_EQ(analysis["series"].size(), 1u) << c.name;
        const Json& series = analysis["series"][0];
        EXPECT_EQ(series["status"], c.status) << c.name;
        EXPECT_EQ(violations_text(series), c.violations) << c.name;
        EXPECT_EQ(series["count"], c.values.size()) << c.name;
        EXPECT_EQ(series["cp"].is_null(), !c.capability) << c.name;
        EXPECT_EQ(series["cpk"].is_null(), !c.capability) << c.name;
        // Testing the reference alone is enough here, since the cases give reference and tolerance
        // together or not at all.
        EXPECT_EQ(series["lower_spec_limit"].is_null(), c.reference.is_null()) << c.name;
        EXPECT_EQ(analysis["out_of_control_series"], std::string(c.status) == "OUT_OF_CONTROL" ? 1 : 0) << c.name;
        EXPECT_EQ(analysis["low_capability_series"], std::string(c.status) == "CAPABILITY_LOW" ? 1 : 0) << c.name;
    }

    // One sample has no spread to estimate: the deviation is reported as 0 and both control limits
    // fall on the value. The specification limits do not depend on the sample count and are still
    // 4 - 1 and 4 + 1.
    const Json one = analyze_inspection_batch(batch_of({4.5}, 4.0, 1.0))["series"][0];
    EXPECT_EQ(one["standard_deviation"], 0.0);
    EXPECT_EQ(one["lower_control_limit"], 4.5);
    EXPECT_EQ(one["upper_control_limit"], 4.5);
    EXPECT_EQ(one["lower_spec_limit"], 3.0);
    EXPECT_EQ(one["upper_spec_limit"], 5.0);
    // Exact equality is intended. Adding 0.1 nine times in floating point can round, and a mean
    // off by the last bit would put the nine equal samples on one side of it and raise
    // eight_same_side.
    const Json same = analyze_inspection_batch(batch_of(std::vector<double>(9, 0.1)))["series"][0];
    EXPECT_EQ(same["mean"], 0.1);
    EXPECT_EQ(same["standard_deviation"], 0.0);
    // The mean 10 is centred between the limits 7 and 13, so cpk is the distance 3 over three
    // deviations. The 4/3 is the sum of squares 4 divided by n - 1 = 3.
    const Json low = analyze_inspection_batch(batch_of({9, 11, 9, 11}, 10.0, 3.0))["series"][0];
    EXPECT_DOUBLE_EQ(low["cpk"].get<double>(), 3.0 / (3.0 * std::sqrt(4.0 / 3.0)));
}

TEST(StatisticalProcessControl, SeriesKeysSamplesAndTheirOrder) {
    // Occurrences compare as numbers, names by code point: U+FF01 sorts before U+1F600, which
    // UTF-16 order would reverse, and no locale folds "ärm" next to "arm".
    const Json batch = build_batch_summary({
        spc_item(0, Json::array({row("Bore", 10, "diameter", 1.0), row("Bore", 2, "diameter", 2.0),
                             row("\xf0\x9f\x98\x80", 1, "area", 3.0), row("\xef\xbc\x81", 1, "area", 4.0),
                             row("\xc3\xa4rm", 1, "area", 5.0), row("arm", 1, "area", 6.0),
                             row("Bore", 2, "area", 7.0)})),
        {{"status", "ERROR"}, {"error", "unreadable"}},
        spc_item(2, J(R"([{"shape": "", "shape_type": "", "occurrence": "", "metric_key": "area", "actual": "8.5",
                       "reference": "x", "tolerance": Infinity},
                      {"shape": "Bore", "occurrence": 2, "metric_key": "diameter", "actual": null},
                      {"shape": "Bore", "occurrence": 2, "metric_key": "diameter", "actual": "n/a"},
                      {"shape": "Bore", "occurrence": 2, "metric_key": "diameter", "actual": Infinity},
                      {"shape": "Bore", "occurrence": 2, "metric_key": null, "actual": 3.0},
                      {"shape": "Bore", "occurrence": 2.5, "metric_key": "", "actual": 3.0}])"))});
    // The second item has no report. It adds no samples, yet it counts as an item and uses up a
    // sequence number, which is why the sample of the third item has sequence 3.
    const Json analysis = analyze_inspection_batch(batch);
    std::vector<std::string> ids;
    for (const Json& series : analysis["series"]) ids.push_back(series["id"].get<std::string>());
    // Occurrence 2 precedes 10, which a text comparison would reverse, and capital letters precede
    // small ones. The row with blank shape, type and occurrence becomes "Shape|polygon|1|area".
    // The rows with a null or empty metric key form no series, although their actual value is 3.0.
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "Bore|circle|2|area", "Bore|circle|2|diameter", "Bore|circle|10|diameter",
                       "Shape|polygon|1|area", "arm|circle|1|area", "\xc3\xa4rm|circle|1|area",
                       "\xef\xbc\x81|circle|1|area", "\xf0\x9f\x98\x80|circle|1|area"}));
    // The keys are compared as a list, so their order is fixed along with their names; a key added
    // or moved in the analysis has to be changed here too.
    EXPECT_EQ(keys_of(analysis),
              (std::vector<std::string>{"format", "schema_version", "generated_at", "workspace_name",
                                        "template_name", "item_count", "series_count",
                                        "out_of_control_series", "low_capability_series", "series"}));
    EXPECT_EQ(analysis["format"], "QuorrinSPCAnalysis");
    EXPECT_EQ(analysis["item_count"], 3);
    EXPECT_EQ(analysis["series_count"], 8);
    const Json& series = analysis["series"][3];
    EXPECT_EQ(keys_of(series),
              (std::vector<std::string>{"id", "shape", "shape_type", "occurrence", "metric_key", "count",
                                        "mean", "standard_deviation", "minimum", "maximum",
                                        "lower_control_limit", "upper_control_limit", "lower_spec_limit",
                                        "upper_spec_limit", "cp", "cpk", "status", "violations", "samples"}));
    EXPECT_EQ(series["occurrence"], 1);
    // The text "8.5" is read as a number, while a reference that is no number and an infinite
    // tolerance both become null instead of failing the analysis.
    EXPECT_EQ(series["samples"], J(R"([{"sequence": 3, "item_id": "id2", "image": "p2.png", "value": 8.5,
                                        "reference": null, "tolerance": null, "status": ""}])"));
    // Of the rows for this series only the 2.0 in the first item remains; null, "n/a" and Infinity
    // are dropped.
    const Json& bore = analysis["series"][1];
    EXPECT_EQ(bore["count"], 1) << "rows without a finite actual are left out";

    // Defaults of a loaded report: names, the item count and an image name for each sample.
    Json loaded = J(R"({"format": "QuorrinInspectionBatchReport", "total_items": 0, "items": [
        {"report": {"rows": [{"metric_key": "area", "actual": 1, "occurrence": "3"}]}}, {}, {}]})");
    // The stated total of 0 gives way to the three listed items. The occurrence "3" is accepted as
    // text, and the missing image name is made from the item's position counted from one.
    const Json defaults = analyze_inspection_batch(loaded);
    EXPECT_EQ(defaults["workspace_name"], "Workspace");
    EXPECT_EQ(defaults["template_name"], "Golden Template");
    EXPECT_EQ(defaults["item_count"], 3);
    EXPECT_EQ(defaults["series"][0]["id"], "Shape|polygon|3|area");
    EXPECT_EQ(defaults["series"][0]["samples"][0]["image"], "Item 1");
    EXPECT_EQ(defaults["series"][0]["samples"][0]["item_id"], "");
}

TEST(StatisticalProcessControl, RefusesOtherFilesAndBrokenOccurrences) {
    // A wrong format, no format and a top-level array must end in the same message. Only
    // ValueError is caught, so an exception of an unrelated type, such as one from indexing the
    // array, would fail the test.
    for (const char* text : {R"({"format": "QuorrinSPCAnalysis", "items": []})", R"({"items": []})", "[]"}) {
        try {
            analyze_inspection_batch(J(text));
            ADD_FAILURE() << text;
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "SPC requires a Quorrin Inspection Batch Report.");
        }
    }
    // The row has a metric key and a finite value, so it is not skipped beforehand. Its occurrence
    // is text that is no whole number, and that refuses the whole analysis, not just the row.
    const Json broken = build_batch_summary(
        {spc_item(0, J(R"([{"shape": "A", "metric_key": "area", "actual": 1.0, "occurrence": "2.5"}])"))});
    EXPECT_THROW(analyze_inspection_batch(broken), ValueError);
}

// Gives each test a directory named after the process and the test, so tests running at the same
// time do not share files.
class SpcFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("quorrin-spc-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a directory left by an interrupted run could carry the same
        // name; it is emptied before use.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(SpcFiles, CsvWritesTheSeriesAndTheirViolationsInOneField) {
    std::vector<double> values(20, 0.0);
    values[9] = 10.0;
    // The limits become 0.25 and 0.75, far inside the spread, so cp is only 0.5 / 13.4 = 0.04. The
    // expected status is still OUT_OF_CONTROL, which shows that rule violations take precedence
    // over low capability.
    Json batch = batch_of(values, 0.5, 0.25);
    // The folder "evidence" does not exist yet, so the writer has to create the parent of its
    // target.
    const fs::path csv = dir / "evidence" / "spc-summary.csv";
    EXPECT_EQ(write_spc_csv(csv, analyze_inspection_batch(batch)), csv);
    // Binary mode keeps the byte order mark and the \r\n line ends as written, which text mode
    // would change on some platforms.
    std::ifstream in(csv, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes,
              "\xEF\xBB\xBF"
              "shape,shape_type,occurrence,metric,sample_count,mean,standard_deviation,minimum,maximum,"
              "lcl,ucl,lsl,usl,cp,cpk,status,rule_violations\r\n"
              "Bore,circle,1,diameter,20,0.5," + float_repr(std::sqrt(5.0)) + ",0.0,10.0," +
                  float_repr(0.5 - 3 * std::sqrt(5.0)) + "," + float_repr(0.5 + 3 * std::sqrt(5.0)) +
                  ",0.25,0.75," + float_repr(0.5 / (6 * std::sqrt(5.0))) + "," +
                  float_repr(0.25 / (3 * std::sqrt(5.0))) +
                  ",OUT_OF_CONTROL,beyond_3_sigma@10;eight_same_side@8;eight_same_side@9;"
                  "eight_same_side@18;eight_same_side@19;eight_same_side@20\r\n");
    // Values that are null in the analysis become empty fields: without a reference, lsl, usl, cp
    // and cpk leave a gap between the control limits and the status, and the violations field at
    // the end is empty.
    const Json one = analyze_inspection_batch(batch_of({2.0}));
    write_spc_csv(csv, one);
    std::ifstream again(csv, std::ios::binary);
    const std::string single((std::istreambuf_iterator<char>(again)), {});
    EXPECT_NE(single.find("\r\nBore,circle,1,diameter,1,2.0,0.0,2.0,2.0,2.0,2.0,,,,,INSUFFICIENT,\r\n"),
              std::string::npos);
}

// numpy recomputes the statistics and the run rules of three seeded series of 500 samples from
// the batch file and compares them with the written summary.
TEST_F(SpcFiles, SummaryAgreesWithNumpyOnSeededSeries) {
    // The seed makes runs repeatable with one standard library. The library decides how
    // normal_distribution draws, so values may differ elsewhere; the test holds no expected
    // figures and compares two calculations over the same batch.
    std::mt19937 random(34);
    std::normal_distribution<double> bore(10.0, 0.02), slot(25.0, 0.4), drift(3.0, 0.001);
    Json::array_t items;
    for (std::size_t i = 0; i < 500; ++i) {
        // The third series climbs by 1e-5 per item, about 0.005 over 500 items or five times its
        // own deviation of 0.001. Its early samples therefore tend to lie below the mean and its
        // late ones above, which exercises the run rule.
        items.push_back(spc_item(i, Json::array({row("Bore", 1, "diameter", bore(random), 10.0, 0.05),
                                             row("Slot", 1, "length", slot(random), 25.0, 1.0),
                                             row("Pin", 3, "x", drift(random) + i * 1e-5, 3.0, 0.01)})));
    }
    const Json batch = build_batch_summary(std::move(items));
    const fs::path batch_path = dir / "inspection-results.json";
    const fs::path csv = dir / "spc-summary.csv";
    write_report_json(batch_path, batch);
    write_spc_csv(csv, analyze_inspection_batch(batch));
    // The script groups rows by the same four-part key and sorts the keys as tuples with a numeric
    // occurrence, so the CSV must list Bore, Pin, Slot. Figures may differ by a relative 1e-9, but
    // the violation text must match exactly, rule by rule and then by sample. Five differences of
    // one sign stand for six samples, hence the + 6, and ddof=1 selects the n - 1 divisor.
    const std::string output = oracle::run_python(
        "import csv, json, numpy as np\n"
        "batch = json.load(open(" + oracle::python_literal(batch_path.string()) + "))\n"
        "series = {}\n"
        "for item in batch['items']:\n"
        "    for r in item['report']['rows']:\n"
        "        series.setdefault((r['shape'], r['shape_type'], int(r['occurrence']), r['metric_key']), []).append(r)\n"
        "rows = list(csv.DictReader(open(" + oracle::python_literal(csv.string()) +
        ", encoding='utf-8-sig', newline='')))\n"
        "assert [(r['shape'], r['metric']) for r in rows] == [(k[0], k[3]) for k in sorted(series)]\n"
        "bad = []\n"
        "def close(name, ours, theirs):\n"
        "    if abs(ours - theirs) > 1e-9 * max(abs(theirs), 1e-300): bad.append((name, ours, theirs))\n"
        "for key, written in zip(sorted(series), rows):\n"
        "    v = np.array([r['actual'] for r in series[key]])\n"
        "    lsl = np.mean([r['reference'] - r['tolerance'] for r in series[key]])\n"
        "    usl = np.mean([r['reference'] + r['tolerance'] for r in series[key]])\n"
        "    m, s = v.mean(), v.std(ddof=1)\n"
        "    expected = {'mean': m, 'standard_deviation': s, 'lcl': m - 3 * s, 'ucl': m + 3 * s,\n"
        "                'lsl': lsl, 'usl': usl, 'cp': (usl - lsl) / (6 * s),\n"
        "                'cpk': min(usl - m, m - lsl) / (3 * s), 'minimum': v.min(), 'maximum': v.max()}\n"
        "    for name, value in expected.items(): close(key[0] + ' ' + name, float(written[name]), value)\n"
        "    rules = [f'beyond_3_sigma@{i + 1}' for i in range(len(v)) if v[i] < m - 3 * s or v[i] > m + 3 * s]\n"
        "    d = np.diff(v)\n"
        "    rules += [f'six_point_trend@{i + 6}' for i in range(len(v) - 5)\n"
        "              if (d[i:i + 5] > 0).all() or (d[i:i + 5] < 0).all()]\n"
        "    rules += [f'eight_same_side@{i + 8}' for i in range(len(v) - 7)\n"
        "              if (v[i:i + 8] > m).all() or (v[i:i + 8] < m).all()]\n"
        "    if ';'.join(rules) != written['rule_violations']: bad.append((key[0], rules, written['rule_violations']))\n"
        "    if int(written['sample_count']) != len(v): bad.append((key[0], 'count'))\n"
        "print(len(rows), bad)\n");
    // Three series were compared and the list of mismatches is empty; on failure the printed list
    // names the series and both values.
    EXPECT_EQ(output, "3 []\n");
}

}  // namespace
}  // namespace quorrin
