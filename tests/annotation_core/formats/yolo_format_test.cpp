/*
 * Tests the round trip between shapes and YOLO segmentation text, and the class names kept in
 * files beside a label. Shapes built as JSON go to the label builder, whose text, names and
 * warnings are compared exactly; lines of text go the other way through the parser and come back
 * as pixel points. The metadata tests feed generated YAML both to Python's parser and to the
 * reader used here. Tests that need files work in a temporary folder of their own, where the order
 * in which files appear decides which one answers.
 */
#include "annotation_core/formats/yolo_format.h"

#include <unistd.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// Takes doubles, so a whole number such as 10 is stored as the real 10.0; each point becomes a
// two-element array.
Json yolo_ring(std::initializer_list<std::pair<double, double>> points) {
    Json list = Json::array();
    for (const auto& [x, y] : points) list.push_back(Json::array({x, y}));
    return list;
}

// Keys in `extra` are set after the defaults and so replace them: passing a shape_type of "angle"
// turns the polygon into an angle.
Json yolo_shape(Json points, Json extra = Json::object()) {
    Json result = {{"shape_type", "polygon"}, {"points", std::move(points)}};
    for (auto& [key, value] : extra.items()) result[key] = value;
    return result;
}

// Owns a directory for the length of a test and deletes it with its contents on destruction, also
// when an ASSERT returns early. The process id keeps test programs running side by side apart, the
// counter keeps folders within one process apart.
class TempFolder {
public:
    TempFolder() : path_(fs::temp_directory_path() / ("quorrin-yolo-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(counter_++))) {
        fs::create_directories(path_);
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    // Text goes in as raw bytes, which lets tests store a byte-order mark or bytes that are not
    // valid UTF-8.
    void write(const std::string& name, const std::string& text) const { atomic_write_bytes(path_ / name, text); }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

TEST(yolo_labels, LinesNormaliseClampAndCountWarnings) {
    const Json classes = Json::array({{{"name", "a"}}});
    const std::vector<Json> shapes = {
        yolo_shape(yolo_ring({{10, 10}, {50, 10}, {30, 40}}), {{"class_id", 0}}),
        yolo_shape(yolo_ring({{100, 50}, {-3, 10}, {-5, 60}}), {{"class_id", 0}}),
        yolo_shape(yolo_ring({{0, 0}, {10, 0}, {10, 10}}),
                   {{"holes", Json::array({yolo_ring({{2, 2}, {4, 2}, {4, 4}})})}}),
        yolo_shape(yolo_ring({{1, 1}, {2, 2}, {3, 1}}), {{"shape_type", "angle"}}),
        yolo_shape(yolo_ring({{1, 1}, {2, 2}})),
    };
    const YoloLabels labels = build_yolo_segmentation(shapes, classes, 100, 50);
    // On a 100 by 50 image x is divided by 100 and y by 50, so (30, 40) gives 0.3 0.8. In the
    // second shape -3 and -5 clamp to 0 and y = 60 clamps to 1. The third is written by its
    // outline alone; its hole appears only in the warnings.
    EXPECT_EQ(labels.text,
              "0 0.10000000 0.20000000 0.50000000 0.20000000 0.30000000 0.80000000\n"
              "0 1.00000000 1.00000000 0.00000000 0.20000000 0.00000000 1.00000000\n"
              "1 0.00000000 0.00000000 0.10000000 0.00000000 0.10000000 0.20000000\n");
    // The third shape has no class_id, so it gets number 1, one past the given classes, and the
    // name for it is appended.
    EXPECT_EQ(labels.names, (std::vector<std::string>{"a", "Unclassified"}));
    // The kinds in the order they first occurred: a report lists them so.
    const auto warnings_text = [](const YoloLabels& built) {
        return dump_json(built.warnings, {.indent = std::nullopt, .item_separator = ", "});
    };
    // Warnings count shapes, not coordinates: the second shape has three values out of range yet
    // adds one to "clipped". The angle and the two-point outline make up the two skipped.
    EXPECT_EQ(warnings_text(labels), R"({"clipped": 1, "holes": 1, "skipped": 2})");
    // The same shapes in reverse, so the first warning met is now "skipped"; an object that sorted
    // its keys would fail one of the two comparisons.
    const std::vector<Json> reordered = {shapes[3], shapes[2], shapes[1]};
    EXPECT_EQ(warnings_text(build_yolo_segmentation(reordered, classes, 100, 50)),
              R"({"skipped": 1, "holes": 1, "clipped": 1})");

    // With no shapes the warnings must still be an object, not null, and no name for unclassified
    // shapes is added, as none needs it.
    const YoloLabels empty = build_yolo_segmentation({}, Json::array(), 10, 10);
    EXPECT_EQ(empty.text, "");
    EXPECT_TRUE(empty.warnings.is_object() && empty.warnings.empty());
    EXPECT_TRUE(empty.names.empty());
    // A negative zero is written as zero.
    EXPECT_EQ(
        build_yolo_segmentation({yolo_shape(yolo_ring({{-0.0, 0}, {5, 0}, {5, 5}}))}, Json::array(), 10, 10)
            .text,
        "0 0.00000000 0.00000000 0.50000000 0.00000000 0.50000000 0.50000000\n");
    // One side of zero and one negative side; both are refused even though there is no shape to
    // divide.
    for (auto [w, h] : {std::pair{0.0, 5.0}, std::pair{5.0, -1.0}}) {
        try {
            build_yolo_segmentation({}, Json::array(), w, h);
            ADD_FAILURE();
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "Image dimensions must be positive.");
        }
    }
}

TEST(yolo_labels, MetadataFilesAndPythonYamlReadsThem) {
    // Each name after the first would break if written bare in YAML or escaped carelessly: inner
    // quotes, a colon followed by a space, and a leading # that starts a comment.
    const std::vector<std::string> names = {"cat", "dog \"big\"", "é: x", "#hash"};
    const auto [classes, yaml] = yolo_metadata_text(names);
    EXPECT_EQ(classes, "cat\ndog \"big\"\né: x\n#hash\n");
    EXPECT_EQ(yaml, "# Quorrin Studio YOLO segmentation classes\nnames:\n  0: \"cat\"\n"
                    "  1: \"dog \\\"big\\\"\"\n  2: \"é: x\"\n  3: \"#hash\"\n");
    EXPECT_EQ(yolo_metadata_text({}), std::make_pair(std::string(), std::string(
        "# Quorrin Studio YOLO segmentation classes\nnames:\n")));
    const std::string dataset = yolo_dataset_yaml_text(names);
    // The script prints three lines: the names in key order for each of the two YAML texts, then
    // the dataset's train path.
    const std::string script = "import yaml, json\n"
                               "for text in (" + oracle::python_literal(yaml) + ", " +
                               oracle::python_literal(dataset) + "):\n"
                               "    data = yaml.safe_load(text)\n"
                               "    print(json.dumps([data['names'][k] for k in sorted(data['names'])]))\n"
                               "print(json.dumps(yaml.safe_load(" + oracle::python_literal(dataset) +
                               ")['train']))\n";
    // Python's json.dumps escapes non-ASCII letters and puts ", " between items by default, so the
    // expected text is dumped the same way.
    const std::string expected = dump_json(Json(names), {.indent = std::nullopt, .item_separator = ", ",
                                                          .ensure_ascii = true});
    EXPECT_EQ(oracle::run_python(script), expected + "\n" + expected + "\n\"images/train\"\n");
    // And our own reader takes both back.
    EXPECT_EQ(class_names_from_yaml_text(yaml), names);
    EXPECT_EQ(class_names_from_yaml_text(dataset), names);
}

TEST(yolo_labels, WriteMetadataReplacesBothFilesAtomically) {
    TempFolder folder;
    folder.write("classes.txt", "old\n");
    // The label path only supplies the folder and the stem: img.txt itself is never created, and
    // img.yaml and classes.txt are placed beside it.
    const fs::path yaml = write_yolo_metadata(folder.path() / "img.txt", {"a", "b"});
    EXPECT_EQ(yaml, folder.path() / "img.yaml");
    EXPECT_EQ(read_file_bytes(folder.path() / "classes.txt"), "a\nb\n");
    EXPECT_EQ(read_yolo_class_names(folder.path() / "img.txt"), (std::vector<std::string>{"a", "b"}));
    // A fault halfway through the YAML leaves its old content and no temporary file.
    folder.write("img.yaml", "names: ['kept']\n");
    // The hook stays in force for later atomic writes until it is reset, so it is set only after
    // the fixture files are in place.
    set_atomic_write_fault_for_testing([](const fs::path&) { throw OsError("x", "disk full"); });
    EXPECT_THROW(write_yolo_metadata(folder.path() / "img.txt", {"c"}), OsError);
    // Must be cleared before anything else writes, or the fault would carry over into the
    // following tests.
    set_atomic_write_fault_for_testing(nullptr);
    EXPECT_EQ(read_file_bytes(folder.path() / "img.yaml"), "names: ['kept']\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++files;
    // Just classes.txt and img.yaml; a temporary file left by the failed write would make three.
    EXPECT_EQ(files, 2u);
}

TEST(yolo_parse, LinesAreAcceptedOrCounted) {
    const std::vector<std::string> lines = {
        "0 0.1 0.1 0.2 0.2 0.3 0.3",
        "# a comment",
        "",
        "   ",
        "0 0.1 0.1 0.2 0.2",             // 4 values
        "0 0.1 0.1 0.2 0.2 0.3",         // 5 values
        "-1 0.1 0.1 0.2 0.2 0.3 0.3",    // negative class
        "1.0 0.1 0.1 0.2 0.2 0.3 0.3",   // class written as a real
        "0 0.1 0.1 0.2 1.5 0.3 0.3",     // outside 0..1
        "0 0.1 nan 0.2 0.2 0.3 0.3",     // not finite
        "0 0.1 x 0.2 0.2 0.3 0.3",       // not a number
        "3\t0 0  1 1\t0 1  ",             // ends allowed, any white space
        "100001 0.1 0.1 0.2 0.2 0.3 0.3", // beyond the class numbers names are made for
    };
    // Only the name of class 0 is given, so the parser has to make up names for the numbers above
    // it.
    const ParsedYolo parsed = parse_yolo(lines, 200, 100, std::vector<std::string>{"a"});
    ASSERT_EQ(parsed.rows.size(), 2u);
    EXPECT_EQ(parsed.rows[0].class_number, 0);
    // Fractions are scaled by 200 across and 100 down: 0.1 0.1 becomes (20, 10).
    EXPECT_EQ(parsed.rows[0].points, (std::vector<cv::Point2d>{{20, 10}, {40, 20}, {60, 30}}));
    EXPECT_EQ(parsed.rows[1].class_number, 3);
    EXPECT_EQ(parsed.rows[1].points, (std::vector<cv::Point2d>{{0, 0}, {200, 100}, {0, 100}}));
    // The comment, the empty line and the blank line are passed over uncounted; the other eight
    // rejected lines each count once.
    EXPECT_EQ(parsed.skipped, 8);
    // The list reaches up to 3, the highest number in an accepted row. The rejected 100001 does
    // not lengthen it.
    EXPECT_EQ(parsed.class_names, (std::vector<std::string>{"a", "Class_1", "Class_2", "Class_3"}));
    EXPECT_TRUE(parse_yolo({}, 1, 1).class_names.empty());
    // Infinity and NaN need a check of their own: infinity is positive, and NaN compares false
    // with everything, so a plain "not above zero" test lets both through.
    for (auto [w, h] : {std::pair{0.0, 1.0}, std::pair{1.0, std::numeric_limits<double>::infinity()},
                        std::pair{std::nan(""), 1.0}}) {
        try {
            parse_yolo({}, w, h);
            ADD_FAILURE();
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "YOLO image dimensions must be finite and positive.");
        }
    }
}

TEST(yolo_class_names, YamlForms) {
    struct Case {
        const char* what;
        std::string text;
        // No value means the text names no classes at all, which differs from an empty list.
        std::optional<std::vector<std::string>> names;
    };
    using V = std::vector<std::string>;
    // Numbers missing from a mapping are filled with Class_N up to the highest one: keys 1, '0'
    // and 3 give four names, the third being "Class_2".
    const std::vector<Case> cases = {
        {"inline list", "names: ['cat', \"dog\"]\n", V{"cat", "dog"}},
        {"inline tuple with numbers", "names: ('a', 2, 1.5)\n", V{"a", "2", "1.5"}},
        {"inline mapping by number or text", "names: {1: 'dog', '0': 'cat', 3: 'x'}\n",
         V{"cat", "dog", "Class_2"}},
        {"numbered lines with a gap", "nc: 2\nnames:\n  1: dog\n", V{"Class_0", "dog"}},
        {"numbered JSON and quoted values", "names:\n  0: \"c\\u00e9\"\n  1: 'it''s'\n  2: plain text\n",
         V{"cé", "it''s", "plain text"}},
        {"a sequence", "names:\n  - cat\n  - 'dog'\n  - \"é\"\n", V{"cat", "dog", "é"}},
        {"the block ends at an unindented line", "names:\n  - a\nother: 1\n  - b\n", V{"a"}},
        {"comments and blank lines inside", "names:\n# note\n\n  0: a\n  # x\n  1: b\n", V{"a", "b"}},
        {"an inline value that is no list goes on below", "names: dict\n  0: a\n", V{"a"}},
        {"a byte-order mark", "\xEF\xBB\xBFnames: ['a1']\n", V{"a1"}},
        {"no names", "train: x\n", std::nullopt},
        {"numbers beyond the bound are ignored", "names:\n  999999999: x\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(class_names_from_yaml_text(c.text), c.names) << c.what;
}

// Walks up the order of precedence: data.yaml is asked last, the YAML with the label's stem before
// it, and classes.txt first. Lower files stay in place throughout, so each new answer shows that
// the higher file won.
TEST(yolo_class_names, FilesBesideTheLabel) {
    TempFolder folder;
    const fs::path label = folder.path() / "img.txt";
    EXPECT_TRUE(read_yolo_class_names(label).empty());
    folder.write("data.yaml", "names: ['from', 'data']\n");
    EXPECT_EQ(read_yolo_class_names(label), (std::vector<std::string>{"from", "data"}));
    folder.write("img.yaml", "names:\n  0: own\n");
    EXPECT_EQ(read_yolo_class_names(label), (std::vector<std::string>{"own"}));
    folder.write("img.yaml", "names: []\n");
    EXPECT_TRUE(read_yolo_class_names(label).empty()) << "an empty inline list names no class";
    // Unlike the empty list just before, a YAML without a names key gives no answer, so the search
    // goes on to data.yaml.
    folder.write("img.yaml", "train: x\n");
    EXPECT_EQ(read_yolo_class_names(label), (std::vector<std::string>{"from", "data"}));
    // The byte-order mark, the spaces around a name, the carriage returns and the blank line must
    // all drop out, leaving two names.
    folder.write("classes.txt", "\xEF\xBB\xBF  cat \r\n\r\ndog\n");
    EXPECT_EQ(read_yolo_class_names(label), (std::vector<std::string>{"cat", "dog"}));
    folder.write("classes.txt", "");
    EXPECT_TRUE(read_yolo_class_names(label).empty()) << "an empty classes.txt is the answer";
    // The byte FF never occurs in UTF-8. Unreadable text raises an error and does not fall back to
    // the YAML files, which would hide the damage behind other names.
    folder.write("classes.txt", "bad \xFF\n");
    EXPECT_THROW(read_yolo_class_names(label), ValueError);
}

}  // namespace
}  // namespace quorrin
