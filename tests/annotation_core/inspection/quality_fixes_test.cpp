/*
 * Checks the repair of annotation findings, the zoom and scroll that bring a shape into view, and
 * the CSV report of findings. Most repair tests build shapes as JSON, scan them for findings and
 * feed these straight to the repair, so scanner and repairer must agree on codes and indices; one
 * test hands in handwritten findings instead. The view tests are plain arithmetic on boxes, canvas
 * and image sizes. The report tests write into a temporary directory, and one of them reads the
 * file back through Python's csv module.
 */
#include "annotation_core/inspection/quality_fixes.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/inspection/quality_rules.h"
#include "annotation_core/json/json_files.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// Four corners with no repeated closing point, so the outline is already in the form that the
// repair leaves behind.
Json fix_square(double x, double y, double side) {
    return Json::array({Json::array({x, y}), Json::array({x + side, y}),
                        Json::array({x + side, y + side}), Json::array({x, y + side})});
}

// The defaults give a shape whose group exists in the scanned document and whose class is unset.
// Keys in extra replace them, so a test spells out just the field it wants broken.
Json named(const std::string& name, Json extra = Json::object()) {
    Json shape = {{"name", name}, {"points", fix_square(10, 10, 20)}, {"group", "Default"}, {"class_id", -1}};
    for (const auto& [key, value] : extra.items()) shape[key] = value;
    return shape;
}

// Scans the list (one "Default" group, no classes, 1000 x 1000), repairs it in place.
QualityRepairs scan_and_repair(Json& shapes, Json classes = Json::array()) {
    // Both lists point at the same elements in the same order, so a finding's polygon_index
    // selects the right entry of live. The pointers go into the array itself, which must not grow
    // or shrink until the repair is done.
    std::vector<Json*> live;
    QualityDocument document;
    for (Json& shape : shapes) {
        live.push_back(&shape);
        document.shapes.push_back(&shape);
    }
    const Json groups = {{"Default", {{"visible", true}, {"locked", false}}}};
    // The document holds bare pointers to groups and classes, so both must stay alive through the
    // scan.
    document.group_meta = &groups;
    document.label_classes = &classes;
    document.image_size = cv::Size(1000, 1000);
    const Json findings = scan_annotation_document(document);
    return apply_quality_repairs(live, findings);
}

std::vector<std::string> fix_names(const Json& shapes) {
    std::vector<std::string> names;
    for (const Json& shape : shapes) names.push_back(shape["name"].get<std::string>());
    return names;
}

TEST(QualityRepairs, NamesBecomeTheFirstFreeCasefoldedName) {
    struct Case {
        std::vector<std::string> before;
        std::vector<std::string> after;
        long long count;
    };
    // Names are compared without regard to case or outer blanks, and a suffix is skipped when
    // taken: "part" clashes with "Part", finds PART_2 in use and becomes part_3. A blank name is
    // built from the one-based position, so index 3 gives Polygon_4, or Polygon_4_2 if that
    // exists.
    const std::vector<Case> cases = {
        {{"Part", "part"}, {"Part", "part_2"}, 1},
        {{"Part", "part", "PART_2"}, {"Part", "part_3", "PART_2"}, 1},
        {{"a", "b", "c", ""}, {"a", "b", "c", "Polygon_4"}, 1},
        {{"Polygon_4", "b", "c", "  "}, {"Polygon_4", "b", "c", "Polygon_4_2"}, 1},
        // Both later copies get their own suffix, the new names joining the names in use.
        {{" Bore ", "bore", "BORE"}, {" Bore ", "bore_2", "BORE_3"}, 2},
    };
    for (const Case& c : cases) {
        Json shapes = Json::array();
        for (std::size_t i = 0; i < c.before.size(); ++i) {
            // Squares of side 20 start at x = 0, 40, 80 and so on, which leaves gaps of 20. No two
            // shapes share an outline, so the expected count covers names alone.
            shapes.push_back(named(c.before[i], {{"points", fix_square(40.0 * i, 0, 20)}}));
        }
        const QualityRepairs repairs = scan_and_repair(shapes);
        EXPECT_EQ(fix_names(shapes), c.after) << c.before.size();
        EXPECT_EQ(repairs.count, c.count);
    }
}

TEST(QualityRepairs, GeometryClassAndGroupRepairs) {
    Json closed = fix_square(10, 10, 20);
    closed.push_back(Json::array({10, 10}));  // repeats the closing point
    Json bad_hole = Json::array({Json::array({12, 12}), Json::array({"x", 13}), Json::array({14, 14})});
    // One defect per shape: a repeated closing point, class 7 where index 0 is the sole class, and
    // a group absent from the scanned groups.
    Json shapes = Json::array({
        named("closed", {{"points", closed}, {"holes", Json::array({bad_hole})}}),
        named("classed", {{"points", fix_square(100, 100, 20)}, {"class_id", 7}}),
        named("grouped", {{"points", fix_square(200, 200, 20)}, {"group", "Gone"}}),
    });
    const QualityRepairs repairs = scan_and_repair(shapes, Json::array({{{"name", "Only"}}}));
    EXPECT_EQ(shapes[0]["points"], Json::parse("[[10.0,10.0],[30.0,10.0],[30.0,30.0],[10.0,30.0]]"));
    EXPECT_EQ(shapes[0]["holes"][0], bad_hole);  // an invalid hole stays as stored
    EXPECT_EQ(shapes[1]["class_id"], -1);
    EXPECT_EQ(shapes[2]["group"], "Default");
    EXPECT_EQ(repairs.count, 3);
    // The list holds positions in the shape list, one for each repaired shape.
    EXPECT_EQ(repairs.changed, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(QualityRepairs, OnlyFixableFindingsOfShapesInTheListAct) {
    Json shapes = Json::array({named(""), named("b")});
    std::vector<Json*> live{&shapes[0], &shapes[1]};
    // Each finding fails for a different reason: not marked fixable although shape 0 really has no
    // name, no index, index 5 in a list of two, a negative index, and a code for which no repair
    // exists.
    const Json findings = Json::parse(R"([
        {"code": "missing_name", "polygon_index": 0, "fixable": false},
        {"code": "unknown_group", "polygon_index": null, "fixable": true},
        {"code": "missing_name", "polygon_index": 5, "fixable": true},
        {"code": "invalid_class", "polygon_index": -1, "fixable": true},
        {"code": "self_intersection", "polygon_index": 1, "fixable": true}
    ])");
    const Json before = shapes;
    const QualityRepairs repairs = apply_quality_repairs(live, findings);
    EXPECT_EQ(repairs.count, 0);
    EXPECT_TRUE(repairs.changed.empty());
    EXPECT_EQ(shapes, before);
}

TEST(QualityFocus, ZoomFramesTheBoxWithinLimits) {
    struct Case {
        cv::Rect2d box;
        cv::Size canvas;
        double zoom;
    };
    // The box may fill 0.65 of the canvas, 520 x 390 for 800 x 600, and the tighter axis decides.
    // The huge box would give 390 / 20000 = 0.0195 and is raised to 0.1.
    const std::vector<Case> cases = {
        {{50, 50, 0.2, 0.2}, {800, 600}, 6.0},       // a tiny shape: at most 6
        {{0, 0, 100, 50}, {800, 600}, 5.2},          // min(520/100, 390/50)
        {{0, 0, 20000, 20000}, {800, 600}, 0.1},     // a huge shape: at least 0.1
        {{0, 0, 100, 100}, {40, 40}, 0.65},          // the canvas counts as 100 x 100
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(quality_focus_view(c.box, c.canvas, {4000, 3000}).zoom, c.zoom) << c.box.width;
    }
}

TEST(QualityFocus, ScrollsOnlyAlongAnAxisTheZoomedImageExceeds) {
    // Zoom 1.3 (box 400 x 300 on 800 x 600): the image 1300 wide exceeds the canvas, 390 high
    // does not.
    const QualityFocusView view = quality_focus_view({800, 100, 400, 300}, {800, 600}, {1000, 300});
    EXPECT_DOUBLE_EQ(view.zoom, 1.3);
    ASSERT_TRUE(view.x_fraction);
    // The box centre is x = 1000, or 1300 when zoomed. Taking off half the canvas, 400, puts it in
    // the middle, and 900 / 1300 is the left edge as a share of the zoomed width.
    EXPECT_DOUBLE_EQ(*view.x_fraction, (1000 * 1.3 - 400) / 1300.0);
    EXPECT_FALSE(view.y_fraction);
    // A box beyond the image clamps to 1, one at the origin to 0.
    EXPECT_DOUBLE_EQ(*quality_focus_view({20000, 0, 1, 1}, {800, 600}, {10000, 10000}).x_fraction, 1.0);
    // At zoom 6 the centre lies at 3, and 3 - 300 is negative, hence the clamp.
    EXPECT_DOUBLE_EQ(*quality_focus_view({0, 0, 1, 1}, {800, 600}, {10000, 10000}).y_fraction, 0.0);
}

TEST(QualityFocus, OutlineBoxUsesTheCleanedOutline) {
    EXPECT_EQ(quality_outline_box(named("a")), cv::Rect2d(10, 10, 20, 20));
    // Without a usable outline there is no box at all, rather than an empty one at the origin.
    EXPECT_FALSE(quality_outline_box(Json{{"points", Json::array()}}));
    EXPECT_FALSE(quality_outline_box(Json{{"points", Json::parse(R"([[1, "x"], [2, 2]])")}}));
}

class QualityReport : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override {
        // The fault hook is global and outlives the fixture, so it is cleared here even when a
        // test fails; otherwise later writes in this process would fail too.
        set_atomic_write_fault_for_testing(nullptr);
        fs::remove_all(dir);
    }
    // Binary mode keeps the byte order mark and the \r\n line ends exactly as written.
    static std::string bytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // The process id keeps test processes running at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("quality_report_" + std::to_string(::getpid()));
};

TEST_F(QualityReport, ReadsBackWithPythonsCsv) {
    const Json findings = Json::parse(R"([
        {"severity": "Error", "code": "missing_name", "label": "Missing name", "polygon_index": 0,
         "related_index": null, "object": "Polygon 1", "message": "The shape has no name.", "fixable": true},
        {"severity": "Warning", "code": "duplicate_name", "label": "Duplicate name", "polygon_index": 3,
         "related_index": 1, "object": "Bore, \"left\"", "message": "Same name as\nBore.", "fixable": false},
        {"severity": "Error", "code": "rule_maximum_objects", "label": "Too many objects",
         "polygon_index": null, "related_index": null, "object": "Document", "message": "Ärger", "fixable": false}
    ])");
    const fs::path path = dir / "qa.csv";
    write_quality_report(path, findings);
    const std::string text = bytes(path);
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(text.find("Auto Fixable\r\n"), std::string::npos);
    // utf-8-sig drops the byte order mark, and newline='' leaves the line break inside the quoted
    // field to the csv reader. json.dumps escapes non-ASCII text, so the umlaut does not depend on
    // the console encoding.
    const std::string rows = oracle::run_python(
        "import csv, json\n"
        "with open(" + oracle::python_literal(path.string()) + ", encoding='utf-8-sig', newline='') as f:\n"
        "    print(json.dumps(list(csv.reader(f))))\n");
    // Indices are shown one-based, so 0 becomes "1" and related 1 becomes "2", while null becomes
    // an empty field.
    EXPECT_EQ(Json::parse(rows), Json::parse(R"([
        ["Severity", "Code", "Type", "Polygon Index", "Object", "Related Polygon", "Details", "Auto Fixable"],
        ["Error", "missing_name", "Missing name", "1", "Polygon 1", "", "The shape has no name.", "Yes"],
        ["Warning", "duplicate_name", "Duplicate name", "4", "Bore, \"left\"", "2", "Same name as\nBore.", "No"],
        ["Error", "rule_maximum_objects", "Too many objects", "", "Document", "", "Ärger", "No"]
    ])"));
}

TEST_F(QualityReport, EmptyListGivesTheHeaderOnly) {
    EXPECT_EQ(quality_report_csv(Json::array()),
              "\xEF\xBB\xBFSeverity,Code,Type,Polygon Index,Object,Related Polygon,Details,Auto Fixable\r\n");
}

// A report that failed midway used to leave a partial file in place of the earlier report.
TEST_F(QualityReport, FailedWriteKeepsTheEarlierReport) {
    const fs::path path = dir / "qa.csv";
    write_quality_report(path, Json::array());
    const std::string earlier = bytes(path);
    // The hook throws in place of a real disk error, and the exception must reach the caller of
    // write_quality_report.
    set_atomic_write_fault_for_testing([](const fs::path& temp) { throw OsError(temp.string(), "disk full"); });
    Json many = Json::array();
    for (int i = 0; i < 50; ++i) {
        many.push_back({{"severity", "Info"}, {"code", "hidden_shape"}, {"polygon_index", i},
                        {"fixable", false}, {"message", "hidden"}});
    }
    EXPECT_THROW(write_quality_report(path, many), OsError);
    EXPECT_EQ(bytes(path), earlier);
    // One entry means that the earlier report is there and no temporary file was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quorrin
