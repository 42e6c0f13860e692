// The COCO and YOLO imports of the application object on a 40 x 30 image: what the apply
// steps make of a parsed file, how a failure puts the document back, and the commands over
// the scripted dialogs and the background task runner.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/formats/coco_format.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/formats/dataset_import.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/formats/yolo_format.h"
#include "app/application_controllers.h"
#include "drawing_tools/gesture_history.h"
#include "qt_support/test_app.h"
#include "runtime/write_guard.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;

// The working image, the used mask and the first COCO image record all take this size; the import
// refuses a record whose size differs from the loaded image.
constexpr int kWidth = 40;
constexpr int kHeight = 30;

// Going through a vector of double makes the values real numbers, so 1 is stored as 1.0. This
// shows where points are compared as text.
Json flat(std::initializer_list<double> values) { return Json(std::vector<double>(values)); }

// Image 1 fits the loaded image in name and size, while image 2 fits in neither, so a test can aim
// an annotation at the open image or at a foreign one.
Json coco_root(Json annotations, Json categories = Json::array({{{"id", 1}, {"name", "cat"}}})) {
    return {{"images", Json::array({{{"id", 1}, {"file_name", "img.png"}, {"width", kWidth}, {"height", kHeight}},
                                    {{"id", 2}, {"file_name", "other.png"}, {"width", 8}, {"height", 8}}})},
            {"categories", std::move(categories)},
            {"annotations", std::move(annotations)}};
}

Json annotation(Json id, Json category, Json segmentation, Json extra = Json::object()) {
    Json record = {{"id", std::move(id)}, {"image_id", 1}, {"category_id", std::move(category)},
                   {"segmentation", std::move(segmentation)}};
    // Written last, so an extra key such as bbox is added and one that repeats a standard key
    // replaces it.
    for (auto& [key, value] : extra.items()) record[key] = value;
    return record;
}

std::vector<std::string> shape_names(OstrealApp& app) {
    std::vector<std::string> names;
    for (const ShapeRecord& shape : app.polygons()) names.push_back(shape_name(shape.data));
    return names;
}

std::vector<std::string> class_names(OstrealApp& app) {
    std::vector<std::string> names;
    for (const Json& label_class : app.label_classes()) names.push_back(label_class["name"]);
    return names;
}

// Starts each test with an image, a used mask and a temporary folder but no shapes or classes;
// tests that need existing content call seed_document.
class DatasetImportTest : public ::testing::Test {
protected:
    DatasetImportTest() {
        std::string pattern = (fs::temp_directory_path() / "dataset-io-XXXXXX").string();
        // mkdtemp replaces the X characters in the buffer it is given, so the pattern has to be a
        // writable string and not a literal.
        folder_ = ::mkdtemp(pattern.data());
        app.set_working_image(cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar(10, 20, 30)));
        app.used_mask = Occupancy(cv::Size(kWidth, kHeight));
        // The file name equals the one in the first record of coco_root, which is how the import
        // finds its image record. No such file is written.
        app.image_path = folder_ / "img.png";
    }
    ~DatasetImportTest() override { fs::remove_all(folder_); }

    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder_ / name;
        // Binary mode keeps the bytes as given, line ends included. The unnamed stream is closed
        // at the end of the statement, so the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    void seed_document() {
        app.set_label_classes(Json::array({{{"name", "cat"}, {"color", "#00FF00"}}}));
        ShapeRecord square{{{"points", Json::array({Json::array({1, 1}), Json::array({5, 1}),
                                                    Json::array({5, 5})})},
                            {"name", "Old"}, {"class_id", 0}},
                           nullptr};
        // Pixels are computed on the record before it is assigned, because set_polygons gets a
        // copy and later changes to the local record would not reach the document.
        app._refresh_polygon_pixels(square);
        app.set_polygons({square});
        app.rebuild_used_mask();
        // Last, so that the tests start from a clean document whatever the setup calls did to the
        // flag.
        app.set_unsaved_changes(false);
    }

    // Runs the started task to its end and delivers its outcome, within a bound.
    void finish_tasks() {
        BackgroundTaskController& tasks = app._ensure_controllers().tasks;
        // The deadline is in real time because the worker is a real thread, while the scheduler's
        // clock moves just when the loop advances it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (tasks.active_count() > 0 && std::chrono::steady_clock::now() < deadline) {
            // One poll interval per turn gives the runner the chance to notice that the worker is
            // done and deliver the outcome; yielding lets the worker run meanwhile.
            fixture.scheduler.advance(BackgroundTaskController::POLL_INTERVAL_MS);
            std::this_thread::yield();
        }
        // A fatal failure in a helper leaves the helper and not the test, so the caller goes on
        // and its own checks run as well.
        ASSERT_EQ(tasks.active_count(), 0u);
    }

    // Needs at least one prompt to have been shown, since it takes the last element without
    // looking at the size.
    const testing::PromptCall& last_prompt() const { return fixture.prompts.calls().back(); }

    TestApp fixture;
    OstrealApp& app = fixture.app;
    fs::path folder_;
};

TEST_F(DatasetImportTest, CocoAnnotationsBecomeShapesOfTheChosenImage) {
    // Three separate squares in one mask: a single annotation that has to give three shapes, named
    // blob, blob_1 and blob_2.
    cv::Mat three(kHeight, kWidth, CV_8UC1, cv::Scalar(0));
    cv::rectangle(three, cv::Rect(1, 1, 6, 6), 255, cv::FILLED);
    cv::rectangle(three, cv::Rect(12, 1, 6, 6), 255, cv::FILLED);
    cv::rectangle(three, cv::Rect(24, 1, 6, 6), 255, cv::FILLED);
    // A 2 x 2 speck, too small to become a shape. It adds nothing, and is not counted as skipped
    // either.
    cv::Mat tiny(kHeight, kWidth, CV_8UC1, cv::Scalar(0));
    cv::rectangle(tiny, cv::Rect(30, 20, 2, 2), 255, cv::FILLED);
    // Outlines of one annotation are numbered from 1 (part_1, part_2), a lone outline keeps the
    // plain name, and an annotation without a name is called after its class and id, as in dog_7.
    // The remaining records are refused or belong to the other image.
    const Json root = coco_root(Json::array({
        annotation(1, 1, Json::array({flat({1, 1, 9, 1, 9, 9}), flat({20, 20, 30, 20, 30, 28})}),
                   {{"name", "part"}}),
        annotation(2, 1, flat({1, 10, 9, 10, 9, 18}), {{"name", "single"}}),
        annotation(3, 1, encode_uncompressed_coco_rle(three), {{"name", "blob"}}),
        annotation(4, 1, encode_uncompressed_coco_rle(tiny), {{"name", "speck"}}),
        annotation(5, 1, flat({1, 1, 2, 2, 3, 3}), {{"name", "collinear"}}),
        annotation(6, 1, nullptr, {{"name", "flat box"}, {"bbox", flat({1, 1, 0, 5})}}),
        annotation(7, 2, nullptr, {{"bbox", flat({2, 20, 5.5, 4})}}),
        {{"id", 8}, {"image_id", 2}, {"category_id", 1}, {"segmentation", flat({0, 0, 5, 0, 5, 5})}},
        "not a record",
        annotation(9, 1, "text"),
    }), Json::array({{{"id", 1}, {"name", "cat"}, {"color", Json::array({255, 0, 0})}},
                     {{"id", 2}, {"name", "dog"}, {"color", "#ABCDEF"}},
                     {{"id", 3}, {"color", "red"}}}));
    // Imported counts shapes and not annotations: two from part, one from single, three from blob
    // and one from dog_7 make 7.
    const ImportCounts counts = app.load_coco_data(root, false);
    EXPECT_EQ(shape_names(app), (std::vector<std::string>{"part_1", "part_2", "single", "blob", "blob_1",
                                                          "blob_2", "dog_7"}));
    // collinear, the zero-width box, the record that is no mapping and the text segmentation;
    // the speck adds nothing, the other image's annotation is not counted.
    EXPECT_EQ(counts.imported, 7);
    EXPECT_EQ(counts.skipped, 4);
    // Categories become classes even when no annotation uses them. The third has no name, so it is
    // called after its id.
    EXPECT_EQ(class_names(app), (std::vector<std::string>{"cat", "dog", "Class_3"}));
    // A list of channels is turned into hex text, and hex text is kept with its letter case. The
    // word red is not accepted as a colour, so that class takes one from the palette.
    EXPECT_EQ(app.label_classes()[0]["color"], "#ff0000");
    EXPECT_EQ(app.label_classes()[1]["color"], "#ABCDEF");
    EXPECT_EQ(app.label_classes()[2]["color"], "#ffe119") << "the palette at the class count";
    EXPECT_EQ(app.label_classes()[2]["pattern"], "Class_3_#");
    const ShapeRecord& part = app.polygons()[0];
    // Written compactly to compare the points exactly: they stay real numbers, and the first point
    // is not repeated at the end.
    EXPECT_EQ(dump_json(part.data["points"], {.indent = std::nullopt, .item_separator = ","}),
              "[[1.0,1.0],[9.0,1.0],[9.0,9.0]]");
    EXPECT_EQ(part.data["group"], "COCO Import");
    EXPECT_EQ(part.data["color"], "#ff0000");
    EXPECT_EQ(part.data["class_id"], 0);
    EXPECT_TRUE(part.pixels && !part.pixels->empty());
    EXPECT_EQ(app.polygons()[6].data["class_id"], 1);
    EXPECT_TRUE(app.group_meta().contains("COCO Import"));
    EXPECT_EQ(app.layer_order().back(), "COCO Import");
    EXPECT_TRUE(app.unsaved_changes());
    EXPECT_EQ(app.history.entries().back().description, "Imported COCO annotations");
}

TEST_F(DatasetImportTest, CocoClassesMatchCaseFoldedAndUndeclaredIdsMakeClasses) {
    seed_document();
    // Ids are matched by value, so 1.0 finds category 1. The undeclared 5.0 gets a class named
    // after the number as written, hence Class_5.0. An empty name counts as no name, and the shape
    // becomes cat_9.
    const Json root = coco_root(Json::array({annotation(7, 1, flat({1, 1, 9, 1, 9, 9})),
                                             annotation(8, 5.0, flat({1, 1, 9, 1, 9, 9})),
                                             annotation(9, 1.0, flat({1, 1, 9, 1, 9, 9}), {{"name", ""}})}),
                                Json::array({{{"id", 1}, {"name", " CAT "}, {"color", "#123456"}}}));
    const ImportCounts counts = app.load_coco_data(root, true);
    EXPECT_EQ(counts.imported, 3);
    EXPECT_EQ(shape_names(app), (std::vector<std::string>{"cat_7", "Class_5.0_8", "cat_9"}))
        << "replace removed Old; 1.0 finds the category of 1";
    EXPECT_EQ(class_names(app), (std::vector<std::string>{"cat", "Class_5.0"}));
    EXPECT_EQ(app.label_classes()[0]["color"], "#00FF00") << "the existing class keeps its colour";
    EXPECT_EQ(app.polygons()[0].data["color"], "#00FF00");
}

TEST_F(DatasetImportTest, CocoFailureRestoresTheDocument) {
    seed_document();
    const Json before = app._capture_annotation_state().to_mapping();
    const std::size_t entries = app.history.entries().size();
    // The second annotation's category id is an array, which ends the import with an exception
    // instead of counting as a skip. With Replace on and a new class in the file, the old shapes,
    // the class list and the group all have something to be put back.
    const Json root = coco_root(Json::array({annotation(1, 1, flat({1, 1, 9, 1, 9, 9})),
                                             annotation(2, Json::array({1}), flat({1, 1, 9, 1, 9, 9}))}),
                                Json::array({{{"id", 1}, {"name", "new class"}}}));
    EXPECT_THROW(app.load_coco_data(root, true), TypeError);
    EXPECT_EQ(app._capture_annotation_state().to_mapping(), before);
    EXPECT_FALSE(app.unsaved_changes());
    EXPECT_EQ(app.history.entries().size(), entries);
    ASSERT_EQ(app.polygons().size(), 1u);
    // The pixels are checked apart from the mapping: a restored shape has to come back with them
    // and not just with its stored data.
    EXPECT_TRUE(app.polygons()[0].pixels && !app.polygons()[0].pixels->empty());
}

TEST_F(DatasetImportTest, CocoRefusals) {
    struct Case {
        const char* what;
        Json root;
        std::string message;
    };
    const Json shapes = Json::array({annotation(1, 1, flat({1, 1, 9, 1, 9, 9}))});
    // The record says 41 wide against the loaded 40: one pixel is enough for a refusal.
    Json wrong_size = coco_root(shapes);
    wrong_size["images"][0]["width"] = 41;
    Json unreadable_height = coco_root(shapes);
    unreadable_height["images"][0]["height"] = std::numeric_limits<double>::quiet_NaN();
    // Some roots break two rules and so fix the order of the checks. The one with null annotations
    // also has no images but reports the annotations, and the one with a bad category has no
    // images either but reports the category.
    const std::vector<Case> cases = {
        {"root", Json::array(), "The COCO root must be a JSON object."},
        {"images", {{"images", 3}}, "COCO 'images' must be an array."},
        {"annotations", {{"images", Json::array()}, {"annotations", nullptr}}, "COCO 'annotations' must be an array."},
        {"category", {{"categories", Json::array({1})}}, "Every COCO category must be a JSON object."},
        {"no images", {{"categories", Json::array()}}, "The COCO file contains no image records."},
        {"size", wrong_size, "The COCO image dimensions do not match the loaded image."},
        {"height", unreadable_height, "The COCO image height must be a whole number, not nan."},
    };
    for (const Case& c : cases) {
        try {
            app.load_coco_data(c.root, false);
            // Records the failure without leaving the loop, so the remaining cases still run. An
            // exception of another type is not caught here and fails the test.
            ADD_FAILURE() << c.what;
        } catch (const ValueError& error) {
            EXPECT_EQ(error.what(), c.message) << c.what;
        }
        // The refusal comes without leaving classes or the import group behind, so the next case
        // starts from the same empty document.
        EXPECT_TRUE(app.label_classes().empty()) << c.what;
        EXPECT_FALSE(app.group_meta().contains("COCO Import")) << c.what;
    }
}

// The builds the workspace exports use refuse without an image with the same texts the export
// commands show.
TEST_F(DatasetImportTest, ExportBuildsRefuseWithoutAnImage) {
    // An empty matrix is how the tests put the application in the state of having no image.
    app.set_working_image(cv::Mat());
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { app.build_coco_dataset(); }, "Load an image before exporting COCO annotations."},
        {[&] { app.build_yolo_segmentation(); }, "Load an image before exporting YOLO annotations."},
    };
    for (const auto& [build, message] : cases) {
        try {
            build();
            ADD_FAILURE() << message;
        } catch (const ValueError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

// In a workspace the image file is "<id>.png"; the source name still finds its record among
// several of the same size.
TEST_F(DatasetImportTest, CocoMatchesTheSourceNameOfAWorkspaceCopy) {
    // This file name fits no record, so the match depends on the source name. IMG.png differs from
    // the record's img.png in letter case and still finds it.
    app.image_path = folder_ / "0123456789abcdef0123456789abcdef.png";
    app.image_original_name = "IMG.png";
    Json root = coco_root(Json::array({annotation(1, 1, flat({1, 1, 9, 1, 9, 9})),
                                       {{"id", 2}, {"image_id", 2}, {"category_id", 1},
                                        {"segmentation", flat({1, 1, 9, 1, 9, 9})}}}));
    // Gives the second record the loaded size as well, so size alone cannot decide. The one
    // imported shape then comes from the annotation of image 1.
    root["images"][1] = {{"id", 2}, {"file_name", "x.png"}, {"width", kWidth}, {"height", kHeight}};
    EXPECT_EQ(app.load_coco_data(root, false).imported, 1);
    // Without the source name two records fit by size and neither by name, and the import refuses
    // instead of picking one.
    app.image_original_name.reset();
    EXPECT_THROW(app.load_coco_data(root, false), ValueError);
}

TEST_F(DatasetImportTest, YoloRowsAreNumberedPerClassIncludingRefusedOnes) {
    ParsedYolo parsed;
    // The first row has three equal points and is refused, but it still uses up number 1 of its
    // class, so the next row becomes cat_2. With the 2 rows the parser already skipped, that makes
    // 3.
    parsed.rows = {{0, {{5, 5}, {5, 5}, {5, 5}}}, {0, {{1, 1}, {9, 1}, {9, 9}}}, {1, {{1, 1}, {9, 1}, {1, 9}}}};
    parsed.class_names = {"cat", "dog", "unused"};
    parsed.skipped = 2;
    const ImportCounts counts = app._apply_yolo_parse_result(parsed, false);
    EXPECT_EQ(shape_names(app), (std::vector<std::string>{"cat_2", "dog_1"}));
    EXPECT_EQ(counts.imported, 2);
    EXPECT_EQ(counts.skipped, 3);
    // A class is made for each name in the list, including the one that no row uses.
    EXPECT_EQ(class_names(app), (std::vector<std::string>{"cat", "dog", "unused"}));
    EXPECT_EQ(app.polygons()[1].data["group"], "YOLO Import");
    EXPECT_EQ(app.history.entries().back().description, "Imported YOLO segmentation labels");
    // Without names the class is called after its number, so class 1 gives Class_1, and the
    // numbering of its shapes starts again at 1. Replace removes the two shapes from before.
    const ImportCounts lines = app.load_yolo_lines({"1 0.1 0.1 0.5 0.1 0.5 0.5", "bad"}, std::nullopt, true);
    EXPECT_EQ(lines.imported, 1);
    EXPECT_EQ(lines.skipped, 1);
    EXPECT_EQ(shape_names(app), (std::vector<std::string>{"Class_1_1"}));
}

// A name matches an earlier class whatever its case and spacing, also one made many names
// before it.
TEST_F(DatasetImportTest, YoloNamesMatchClassesMadeManyNamesBefore) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("n" + std::to_string(i));
    // Position 40 holds N0 and position 41 holds n39 with spaces around it; both repeat earlier
    // names, so 42 names give 40 classes.
    names.push_back("N0");
    names.push_back(" n39 ");
    // The class number in a row is a position in the name list and not in the class list: 40 leads
    // to class 0, 41 to class 39 and 7 to class 7.
    const ImportCounts counts = app.load_yolo_lines(
        {"40 0.1 0.1 0.5 0.1 0.5 0.5", "41 0.1 0.1 0.5 0.1 0.5 0.5", "7 0.1 0.1 0.5 0.1 0.5 0.5"},
        names, false);
    EXPECT_EQ(counts.imported, 3);
    ASSERT_EQ(app.label_classes().size(), 40u);
    EXPECT_EQ(app.polygons()[0].data["class_id"], 0);
    EXPECT_EQ(app.polygons()[1].data["class_id"], 39);
    EXPECT_EQ(app.polygons()[2].data["class_id"], 7);
}

// Every padded class was its own command (normalisation and refresh each time): a row of
// class 4000 froze the window for 25 s. The classes now come in one command.
TEST_F(DatasetImportTest, YoloPaddedClassesComeInOneCommandWithTheirPaletteColours) {
    seed_document();  // the class "cat"
    // Created after seeding, so the command that made the class cat is not counted.
    testing::EventRecorder events(app._ensure_event_bus());
    // The row uses class 1500 but four names are given, so the parser fills the list up to 1501
    // entries, numbers 0 to 1500.
    ParsedYolo parsed = parse_yolo({"1500 0.1 0.1 0.5 0.1 0.5 0.5"}, kWidth, kHeight,
                                   std::vector<std::string>{" CAT ", "", "dog", "Dog"});
    ASSERT_EQ(parsed.class_names.size(), 1501u);
    const ImportCounts counts = app._apply_yolo_parse_result(parsed, false);
    EXPECT_EQ(counts.imported, 1);

    int class_commands = 0;
    for (const DomainEvent& event : events.events()) {
        // The default text covers commands whose payload has no action. Matching part of the
        // action name counts a command that adds one class as well as one that adds many.
        if (event.name == "document.command" &&
            event.payload.value("action", "").find("label_class") != std::string::npos) {
            ++class_commands;
        }
    }
    EXPECT_EQ(class_commands, 1);
    const Json& classes = app.label_classes();
    // Of the 1501 names, CAT finds the seeded class and Dog finds dog. The empty name, dog and the
    // 1497 padded ones are new, which with cat makes 1500. From there on Class_4 sits at position
    // 3, one below its number.
    ASSERT_EQ(classes.size(), 1500u) << "cat reused; Unclassified, dog, then Class_4 to Class_1500";
    EXPECT_EQ(classes[0]["color"], "#00FF00");
    EXPECT_EQ(classes[1]["name"], "Unclassified");
    EXPECT_EQ(classes[2]["name"], "dog");
    EXPECT_EQ(classes[3]["name"], "Class_4");
    EXPECT_EQ(classes[1499]["name"], "Class_1500");
    std::set<std::string> ids;
    for (std::size_t i = 1; i < classes.size(); ++i) {
        // The palette colour follows the position in the class list and not the class number, and
        // it starts over after ten: Class_4 at position 3 takes colour 3.
        EXPECT_EQ(classes[i]["color"], std::string(DEFAULT_CLASS_COLORS[i % 10])) << i;
        EXPECT_EQ(classes[i]["pattern"], classes[i]["name"].get<std::string>() + "_#");
        ids.insert(classes[i]["id"].get<std::string>());
    }
    // The loop leaves out the seeded class, so 1499 different identifiers mean that no two of the
    // new classes share one.
    EXPECT_EQ(ids.size(), 1499u);
    EXPECT_EQ(app.polygons().back().data["class_id"], 1499);
    EXPECT_EQ(shape_name(app.polygons().back().data), "Class_1500_1");
    // "Dog" is the class "dog": number 3 has no class of its own.
    EXPECT_EQ(app.load_yolo_lines({"3 0.1 0.1 0.5 0.1 0.5 0.5"}, std::vector<std::string>{"cat", "x", "y", "Dog"},
                                  false).imported, 1);
    EXPECT_EQ(app.polygons().back().data["class_id"], 2);
    EXPECT_EQ(app.label_classes().size(), 1502u) << "x and y are new";
}

// A failure after Replace removed the shapes once lost them; now the document comes back.
TEST_F(DatasetImportTest, YoloFailureRestoresTheDocument) {
    seed_document();
    const Json before = app._capture_annotation_state().to_mapping();
    const std::size_t entries = app.history.entries().size();
    // The shapes come after Replace removed the old ones: failing there must bring them back.
    const int token = app._ensure_event_bus().subscribe("document.command", [&](const DomainEvent& event) {
        // An exception thrown by a subscriber comes out of the import itself, so the failure
        // happens in the middle of the work and not while the rows are checked.
        if (event.payload.value("action", "") == "add_shapes") throw std::runtime_error("disk on fire");
    });
    ParsedYolo parsed;
    parsed.rows = {{0, {{1, 1}, {9, 1}, {9, 9}}}, {0, {{1, 1}, {9, 1}, {1, 9}}}};
    parsed.class_names = {"fresh"};
    EXPECT_THROW(app._apply_yolo_parse_result(parsed, true), std::runtime_error);
    // Removed before the checks, so that no later add_shapes command runs into the handler, which
    // also refers to this test's local state.
    app._ensure_event_bus().unsubscribe(token);
    EXPECT_EQ(app._capture_annotation_state().to_mapping(), before);
    EXPECT_FALSE(app.unsaved_changes());
    EXPECT_EQ(app.history.entries().size(), entries);
}

// The document operations one command each, as imports made them before they were gathered
// into a few commands: what a gathered import must leave is what these leave.
class StepByStepTarget : public DatasetImportTarget {
public:
    explicit StepByStepTarget(OstrealApp& app) : app_(app) {}
    long long ensure_class(const Json& name, const Json& color) override {
        return app_._ensure_dataset_class(name, color);
    }
    std::string class_name(long long index) const override {
        return app_.label_classes()[static_cast<std::size_t>(index)]["name"];
    }
    std::string class_color(long long index) const override {
        const Json& color = member(app_.label_classes()[static_cast<std::size_t>(index)], "color");
        // A class without a colour text gives red, the same colour that an imported outline
        // without a class gets.
        return color.is_string() ? color.get<std::string>() : "#ff0000";
    }
    void remove_all_shapes() override { app_._ensure_document_commands().set_shapes({}); }
    void ensure_group(const std::string& name) override { app_._ensure_import_group(name); }
    bool append_outline(const Json& points, long long class_index, const std::string& name,
                        const std::string& group) override {
        return app_._append_imported_polygon(points, class_index, name, group);
    }
    long long add_mask_shapes(const MaskPatch& patch, long long class_index, const std::string& name,
                              const std::string& group) override {
        const MaskShapeProperties properties{Json(class_color(class_index)), name, group, class_index};
        // The whole image-size mask, as imports traced it before they took patches.
        cv::Mat mask = cv::Mat::zeros(app_.cv_image.size(), CV_8UC1);
        // A patch holds just the part of the mask inside its bounds, so it is copied to its place
        // in the full-size mask. The region shares memory with mask, and copyTo writes into it
        // because size and type agree. An empty patch leaves the mask blank.
        if (!patch.bounds.empty()) patch.mask.copyTo(mask(patch.bounds));
        return static_cast<long long>(app_._create_polygons_from_mask(mask, properties).size());
    }

private:
    OstrealApp& app_;
};

// The stored document with the random class identifiers replaced by their class positions,
// the active class, the shapes' pixel counts and the dirty flag.
Json comparable_document(OstrealApp& app) {
    Json stored = app._capture_annotation_state().to_mapping();
    std::map<std::string, std::string> positions;
    for (std::size_t i = 0; i < stored["label_classes"].size(); ++i) {
        // Held by reference, so the assignment below replaces the identifier in the stored
        // document; its old text is entered in the map first, because the shapes still refer to
        // it.
        Json& id = stored["label_classes"][i]["id"];
        positions[id.get<std::string>()] = "class " + std::to_string(i);
        id = positions[id.get<std::string>()];
    }
    for (Json& shape : stored["polygons"]) {
        // at() throws on an identifier that no class has, so a shape pointing at a missing class
        // fails the test instead of being compared as it is.
        if (shape.contains("class_uuid")) shape["class_uuid"] = positions.at(shape["class_uuid"].get<std::string>());
    }
    Json pixels = Json::array();
    // A shape without pixels counts as 0, which keeps this list as long as the shape list.
    for (const ShapeRecord& shape : app.polygons()) pixels.push_back(shape.pixels ? shape.pixels->size() : 0);
    stored["pixels"] = std::move(pixels);
    stored["active_class_index"] = app.active_class_index() ? Json(*app.active_class_index()) : Json();
    stored["dirty"] = app.unsaved_changes();
    return stored;
}

// Adding each shape and class in a command of its own normalised the whole document each
// time: 16,000 rows took a minute. They now come in a few commands and leave the document
// the step-by-step import left, with one history entry that undo takes back.
TEST_F(DatasetImportTest, LargeImportsComeInAFewCommandsAndMatchTheStepByStepResult) {
    // A square with a hole and a second, separate square, so that the patch and the full-size mask
    // have to agree on holes as well as on several pieces.
    cv::Mat mask(kHeight, kWidth, CV_8UC1, cv::Scalar(0));
    cv::rectangle(mask, cv::Rect(1, 1, 9, 9), 255, cv::FILLED);
    cv::rectangle(mask, cv::Rect(4, 4, 3, 3), 0, cv::FILLED);
    cv::rectangle(mask, cv::Rect(20, 2, 6, 6), 255, cv::FILLED);
    // Mixes the kinds an import meets: two outlines in one annotation, a mask, a box, a line
    // without area, and the categories 9 and 12, which the file does not declare.
    Json annotations = Json::array({
        annotation(1, 1, Json::array({flat({1, 1, 9, 1, 9, 9}), flat({20, 20, 30, 20, 30, 28})}), {{"name", "part"}}),
        annotation(2, 2, encode_uncompressed_coco_rle(mask)),
        annotation(3, 9, nullptr, {{"bbox", flat({2, 20, 5.5, 4})}}),
        annotation(4, 1, flat({1, 1, 2, 2, 3, 3})),
        annotation(5, 12, flat({30, 1, 38, 1, 38, 9.5})),
    });
    // Sixty triangles that go through the three declared categories in turn. The largest x is 29 +
    // 8 = 37, inside the 40 pixel image, and the ids from 10 on do not meet those above.
    for (int i = 0; i < 60; ++i) {
        const double x = i % 30;
        annotations.push_back(annotation(10 + i, 1 + i % 3, flat({x, 10, x + 8, 10, x + 4, 18})));
    }
    const Json root = coco_root(annotations, Json::array({{{"id", 1}, {"name", " CAT "}, {"color", "#123456"}},
                                                          {{"id", 2}, {"name", "dog"}, {"color", Json::array({9, 8, 7})}},
                                                          {{"id", 3}}}));
    const CocoImageInfo image{"img.png", std::nullopt, kWidth, kHeight};
    std::vector<std::string> rows;
    // Row 0 is class 0 with its first corner at 0.1, 0.1. The class runs from 0 to 6 with three
    // names given, so the others are padded. The last two corners share x = 0.5 and the first lies
    // at 0.1, so each triangle has an area.
    for (int i = 0; i < 60; ++i) rows.push_back(fmt::format("{} 0.1 0.{} 0.5 0.1 0.5 0.5", i % 7, i % 9 + 1));
    rows.push_back("3 0.2 0.2 0.2 0.2 0.2 0.2");  // refused: no area
    // Dog finds the class dog that the COCO import made just before, while bird is new.
    const std::vector<std::string> names{"cat", "bird", "Dog"};

    for (const bool replace : {false, true}) {
        seed_document();
        app.set_active_class_index(0);
        // Gives the history a state from before the imports, to which the two undo steps below can
        // return.
        app.history.log_action("Seeded", app.polygons());
        const Json before = comparable_document(app);
        const std::size_t entries = app.history.entries().size();
        testing::TestApp reference_fixture;
        OstrealApp& reference = reference_fixture.app;
        // The reference application gets its own image data, so nothing done on one side can reach
        // the other through shared pixels.
        reference.set_working_image(app.cv_image.clone());
        reference.used_mask = Occupancy(cv::Size(kWidth, kHeight));
        reference.set_label_classes(app.label_classes());
        std::vector<ShapeRecord> shapes = app.polygons();
        reference.set_polygons(std::move(shapes));
        reference.set_active_class_index(0);
        reference.history.log_action("Seeded", reference.polygons());
        // Last, after the commands that build the reference, so that both documents start clean
        // and their dirty flags can be compared.
        reference.set_unsaved_changes(false);

        testing::EventRecorder events(app._ensure_event_bus());
        const ImportCounts coco = app.load_coco_data(root, replace);
        StepByStepTarget target(reference);
        // Runs the import with the target that gives one command per step. What it leaves is the
        // expected result for the gathered import above.
        const ImportCounts expected_coco = apply_coco_import(root, image, replace, target);
        reference._finish_dataset_import("Imported COCO annotations");
        EXPECT_EQ(coco.imported, expected_coco.imported);
        EXPECT_EQ(coco.skipped, expected_coco.skipped);
        EXPECT_EQ(dump_json(comparable_document(app)), dump_json(comparable_document(reference))) << replace;

        const ImportCounts yolo = app.load_yolo_lines(rows, names, replace);
        const ParsedYolo parsed = parse_yolo(rows, kWidth, kHeight, names);
        std::vector<long long> classes;
        // Names that match an existing class return its position, so several class numbers may
        // lead to the same class. The list stays parallel to class_names.
        for (const std::string& name : parsed.class_names) classes.push_back(reference._ensure_dataset_class(Json(name)));
        // The order is that of the import: classes first, then the removal for Replace, then the
        // group, then the shapes. History and layer order would show a different one.
        if (replace) reference._ensure_document_commands().set_shapes({});
        reference._ensure_import_group("YOLO Import");
        std::vector<long long> per_class(parsed.class_names.size(), 0);
        long long refused = 0;
        for (const YoloRow& row : parsed.rows) {
            const auto k = static_cast<std::size_t>(row.class_number);
            Json points = Json::array();
            for (const cv::Point2d& point : row.points) points.push_back(Json::array({point.x, point.y}));
            // The counter goes up before the outline is tried, so a refused row uses up its number
            // here just as it does in the import.
            const std::string name = parsed.class_names[k] + "_" + std::to_string(++per_class[k]);
            if (!reference._append_imported_polygon(points, classes[k], name, "YOLO Import")) ++refused;
        }
        reference._finish_dataset_import("Imported YOLO segmentation labels");
        // Skipped adds up two stages: rows the parser could not read, and rows that were read but
        // whose outline was refused, here the one whose corners are all equal.
        EXPECT_EQ(yolo.skipped, parsed.skipped + refused);
        EXPECT_EQ(refused, 1);
        EXPECT_EQ(dump_json(comparable_document(app)), dump_json(comparable_document(reference))) << replace;

        std::size_t commands = 0;
        // The comparison adds 1 for a command and 0 for other events. Single commands for over
        // sixty shapes per import would go far past the bound of ten.
        for (const DomainEvent& event : events.events()) commands += event.name == "document.command";
        EXPECT_LE(commands, 10u) << "two imports of " << app.polygons().size() << " shapes";
        EXPECT_EQ(app.history.entries().size(), entries + 2) << "one entry per import";

        // The first step takes back the YOLO import and the second the COCO import, because each
        // left one entry.
        ASSERT_EQ(move_through_journal(app, JournalStep::undo), true);
        ASSERT_EQ(move_through_journal(app, JournalStep::undo), true);
        Json undone = comparable_document(app);
        undone["dirty"] = false;  // undo marks the document unsaved
        EXPECT_EQ(dump_json(undone), dump_json(before)) << "undo takes both imports back exactly";
        EXPECT_EQ(app.history.entries().size(), entries);
        // seed_document resets neither the commands nor the history, so both are emptied here
        // before the second pass uses the same application.
        app._ensure_document_commands().reset();
        app.history.clear();
    }
}

TEST_F(DatasetImportTest, ImportedOutlinesAreChecked) {
    struct Case {
        const char* what;
        Json points;
        bool added;
    };
    // The two accepted rows show that coordinates given as text are read as numbers. In the fifth
    // row 1.00000001 counts as the same point as 1, which leaves two distinct points, too few for
    // an outline.
    const std::vector<Case> cases = {
        {"triangle", Json::array({flat({1, 1}), flat({9, 1}), flat({9, 9})}), true},
        {"text numbers", Json::array({Json::array({"1", "1"}), flat({9, 1}), flat({9, 9})}), true},
        {"a point with one value", Json::array({flat({1}), flat({9, 1}), flat({9, 9})}), false},
        {"not finite", Json::array({flat({1, 1}), flat({9, 1}), Json::array({9, "inf"})}), false},
        {"two distinct points", Json::array({flat({1, 1}), flat({9, 1}), flat({1.00000001, 1})}), false},
        {"no area", Json::array({flat({1, 1}), flat({2, 2}), flat({3, 3})}), false},
    };
    for (const Case& c : cases) {
        // Class -1 stands for no class; the shape is still added and takes the colour red, as
        // checked below.
        EXPECT_EQ(app._append_imported_polygon(c.points, -1, "n", "Default"), c.added) << c.what;
    }
    EXPECT_EQ(app.polygons().size(), 2u);
    EXPECT_EQ(app.polygons()[0].data["color"], "#ff0000");
    EXPECT_EQ(DatasetIOMixin::_dataset_color("red", "#fallbk"), "#fallbk");
    // Channels are limited to 0 to 255 and text numbers are read: 300 becomes ff, -4 becomes 00
    // and "16" becomes 10 in hex. In the next check one unreadable channel makes the whole list
    // give the fallback.
    EXPECT_EQ(DatasetIOMixin::_dataset_color(Json::array({300, -4, "16"}), "x"), "#ff0010");
    EXPECT_EQ(DatasetIOMixin::_dataset_color(Json::array({1, "a", 2}), "x"), "x");
    EXPECT_EQ(DatasetIOMixin::_dataset_color("#AbCdEf", "x"), "#AbCdEf");
}

TEST_F(DatasetImportTest, CocoCommandReadsOnTheRunnerAndReports) {
    seed_document();
    // The file starts with a UTF-8 byte order mark, which the reader has to accept. The second
    // annotation has a single point, and is the one reported as skipped.
    const fs::path file = write("data.json", "\xEF\xBB\xBF" + dump_json(coco_root(Json::array(
        {annotation(1, 1, flat({1, 1, 9, 1, 9, 9})), annotation(2, 1, flat({1, 1}))}))));
    fixture.prompts.script(std::optional<fs::path>(file));
    fixture.prompts.script(YesNoCancel::yes);
    // True means that the task was started and not that the import is done; the document changes
    // when finish_tasks delivers the result.
    ASSERT_TRUE(app.import_coco_annotations());
    EXPECT_EQ(shape_names(app), (std::vector<std::string>{"Old"})) << "nothing changes before the result";
    finish_tasks();
    EXPECT_EQ(shape_names(app), (std::vector<std::string>{"cat_1"}));
    EXPECT_EQ(last_prompt().kind, "info");
    EXPECT_EQ(last_prompt().title, "COCO Import");
    EXPECT_EQ(last_prompt().text, "Imported 1 shape(s). Skipped 1 invalid annotation(s).");
    // The question is the last prompt but one, since the result message came after it.
    const testing::PromptCall& question = fixture.prompts.calls()[fixture.prompts.calls().size() - 2];
    EXPECT_EQ(question.kind, "yes_no_cancel");
    EXPECT_EQ(question.text, "Replace existing annotations?\n\nYes = Replace, No = Append");
}

TEST_F(DatasetImportTest, CommandFailuresAreShownAndChangeNothing) {
    struct Case {
        const char* what;
        std::string bytes;
        bool read_only;
        std::string title;
        std::string text;
    };
    const std::string valid = dump_json(coco_root(Json::array({annotation(1, 1, flat({1, 1, 9, 1, 9, 9}))})));
    const std::vector<Case> cases = {
        {"invalid JSON", "{\"images\": [", false, "COCO Import", "Could not import COCO annotations:\n"},
        {"a list at the root", "[]", false, "COCO Import",
         "Could not import COCO annotations:\nThe COCO root must be a JSON object."},
        {"read-only", valid, true, "COCO Import",
         std::string("Could not import COCO annotations:\n") + DOCUMENT_READ_ONLY_MESSAGE},
    };
    for (const Case& c : cases) {
        // Set anew for each row, so a flag from one case does not carry over to the next.
        app.set_document_read_only(c.read_only);
        fixture.prompts.script(std::optional<fs::path>(write("in.json", c.bytes)));
        // Even a file that cannot be imported gives true here, because the reading starts first
        // and the failure arrives later as an error prompt.
        ASSERT_TRUE(app.import_coco_annotations()) << c.what;
        finish_tasks();
        EXPECT_EQ(last_prompt().kind, "error") << c.what;
        EXPECT_EQ(last_prompt().title, c.title) << c.what;
        // Compares the beginning alone: for broken JSON the text goes on with the parser's own
        // details, which the table does not fix.
        EXPECT_TRUE(last_prompt().text.starts_with(c.text)) << c.what << ": " << last_prompt().text;
        EXPECT_TRUE(app.polygons().empty()) << c.what;
        EXPECT_TRUE(app.label_classes().empty()) << c.what;
    }
    app.set_document_read_only(false);

    // An empty optional stands for a dialog closed without a choice. The command then returns
    // false, as it also does below when no image is loaded.
    fixture.prompts.script(std::optional<fs::path>());
    EXPECT_FALSE(app.import_yolo_segmentation()) << "the dialog was cancelled";
    app.set_working_image(cv::Mat());
    EXPECT_FALSE(app.import_coco_annotations());
    EXPECT_EQ(last_prompt().text, "Load the referenced image first.");
}

TEST_F(DatasetImportTest, YoloCommandFindsClassNamesBesideTheLabel) {
    // The file with the names shares the folder and the base name of the label file; the command
    // is not told about it.
    write("labels.yaml", "names:\n  0: \"tree\"\n");
    // The second row has a class and just three numbers, too few for an outline, so it is counted
    // as skipped while the first row is still imported.
    const fs::path label = write("labels.txt", "0 0.1 0.1 0.5 0.1 0.5 0.5\n5 0.1 0.1 0.5\n");
    fixture.prompts.script(std::optional<fs::path>(label));
    ASSERT_TRUE(app.import_yolo_segmentation());
    finish_tasks();
    EXPECT_EQ(shape_names(app), (std::vector<std::string>{"tree_1"}));
    EXPECT_EQ(last_prompt().text, "Imported 1 shape(s). Skipped 1 invalid row(s).");
}

}  // namespace
}  // namespace quorrin
