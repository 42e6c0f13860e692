// The image, drawing and project commands: what they ask and show (exact titles and texts),
// what reaches the disk (read back by Python), and that failures leave the files, the open
// document and its dirty flag as they were. Headless, on small generated images.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QGraphicsView>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/base/version_info.h"
#include "annotation_core/formats/base64_codec.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_opening.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/geometry/occupancy.h"
#include "annotation_core/geometry/shape_bounds_grid.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/workspace/workspace_service.h"
#include "app/application_controllers.h"
#include "app/application_services.h"
#include "app/ostreal_app.h"
#include "core_support/damaged_images.h"
#include "core_support/exif_fixtures.h"
#include "core_support/python_oracle.h"
#include "ports/menu_labels.h"
#include "runtime/journal_baseline.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::FakePrompts;
using Path = std::optional<fs::path>;

// Forwards to the scripted prompts and keeps what each file dialog was given.
class DialogRecorder final : public Prompts {
public:
    // Filled by position in the two recording methods, so the order of the fields matters.
    struct Dialog {
        std::string kind;
        std::string title;
        std::vector<std::string> filters;  // "label: patterns"
        std::string default_extension;
        // The starting folder for an open dialog, the proposed file for a save dialog.
        fs::path initial;
    };

    // Keeps a reference only, so the scripted prompts must outlive the recorder.
    explicit DialogRecorder(FakePrompts& inner) : inner_(inner) {}
    std::vector<Dialog> dialogs;

    // Hands out the inner object's own bound prompts, so a dialog asked through those is not
    // recorded here.
    std::unique_ptr<Prompts> bound_to(QWidget* owner) override { return inner_.bound_to(owner); }
    void show_info(const std::string& t, const std::string& x) override { inner_.show_info(t, x); }
    void show_warning(const std::string& t, const std::string& x) override {
        inner_.show_warning(t, x);
    }
    void show_error(const std::string& t, const std::string& x) override { inner_.show_error(t, x); }
    bool ask_yes_no(const std::string& t, const std::string& x) override {
        return inner_.ask_yes_no(t, x);
    }
    bool ask_ok_cancel(const std::string& t, const std::string& x) override {
        return inner_.ask_ok_cancel(t, x);
    }
    YesNoCancel ask_yes_no_cancel(const std::string& t, const std::string& x) override {
        return inner_.ask_yes_no_cancel(t, x);
    }
    std::optional<bool> ask_yes_no_or_dismiss(const std::string& t, const std::string& x) override {
        return inner_.ask_yes_no_or_dismiss(t, x);
    }
    // Recorded before forwarding, so the dialog is on record even when the scripted answer is a
    // cancel or the inner call throws.
    Path ask_open_filename(const std::string& title, const std::vector<FileFilter>& filters,
                           const fs::path& initial_dir) override {
        dialogs.push_back({"open", title, described(filters), "", initial_dir});
        return inner_.ask_open_filename(title, filters, initial_dir);
    }
    // Forwarded without a record, as are the folder, colour and number questions; dialogs holds
    // only single-file open and save dialogs.
    std::vector<fs::path> ask_open_filenames(const std::string& title,
                                             const std::vector<FileFilter>& filters,
                                             const fs::path& initial_dir) override {
        return inner_.ask_open_filenames(title, filters, initial_dir);
    }
    Path ask_save_filename(const std::string& title, const std::vector<FileFilter>& filters,
                           const std::string& default_extension,
                           const fs::path& initial_file) override {
        dialogs.push_back({"save", title, described(filters), default_extension, initial_file});
        return inner_.ask_save_filename(title, filters, default_extension, initial_file);
    }
    Path ask_directory(const std::string& title, const fs::path& initial_dir) override {
        return inner_.ask_directory(title, initial_dir);
    }
    std::optional<std::string> ask_color(const std::string& title,
                                         const std::string& initial) override {
        return inner_.ask_color(title, initial);
    }
    std::optional<double> ask_float(const std::string& title, const std::string& prompt,
                                    std::optional<double> initial, double minimum) override {
        return inner_.ask_float(title, prompt, initial, minimum);
    }

private:
    // Joins each filter into one line that a test can compare as text: the label "Image files"
    // with the patterns *.jpg and *.png becomes "Image files: *.jpg *.png".
    static std::vector<std::string> described(const std::vector<FileFilter>& filters) {
        std::vector<std::string> result;
        for (const FileFilter& filter : filters) {
            result.push_back(fmt::format("{}: {}", filter.label, fmt::join(filter.patterns, " ")));
        }
        return result;
    }
    FakePrompts& inner_;
};

// 40 x 30, every pixel different: (5 x column, 7 x row, 100) in RGB.
cv::Mat gradient(int width = 40, int height = 30) {
    // The colours wrap round on larger images: 5 x 52 = 260 becomes 4 at column 52, and 7 x 37 =
    // 259 becomes 3 at row 37. Up to 52 columns and 37 rows each pixel is still unique, so a
    // shifted or transposed image shows up in a comparison.
    cv::Mat rgb(height, width, CV_8UC3);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            rgb.at<cv::Vec3b>(r, c) = cv::Vec3b(5 * c % 256, 7 * r % 256, 100);
        }
    }
    return rgb;
}

// Size and type are compared first because cv::norm raises an error on matrices that differ in
// either. A largest difference of 0 means that no channel of any pixel differs.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Lists the corners from the top left, without repeating the first: (2, 2) with size 5 gives (2,
// 2), (7, 2), (7, 7), (2, 7).
Json project_square(double x, double y, double size, const std::string& name) {
    return Json{{"points", Json::array({{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}})},
                {"name", name}};
}

std::string file_text(const fs::path& path) { return read_file_bytes(path); }

class ProjectControllerTest : public ::testing::Test {
protected:
    // mkdtemp writes the generated name over the X characters in place, so it needs a modifiable
    // string and cannot take a literal. Each test gets a folder of its own.
    ProjectControllerTest() {
        std::string pattern = (fs::temp_directory_path() / "project-controller-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    // The write fault is shared by the whole process. Clearing it here keeps a test that stopped
    // early at a failed ASSERT from breaking the writes of the tests that follow.
    ~ProjectControllerTest() override {
        set_atomic_write_fault_for_testing({});
        fs::remove_all(folder);
    }

    ProjectController& project() { return app._ensure_controllers().project; }

    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder / name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out. An existing file of that name is overwritten.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Load Image of a PNG of `rgb`; the document must be clean.
    void load_png(const cv::Mat& rgb, const std::string& name = "scan.png") {
        // With unsaved changes the first question would be whether to save, and the scripted path
        // would not be the answer to it. That is why callers clear the flag before using this
        // helper again.
        prompts.script(Path(write(name, encode_png_rgb(rgb))));
        ASSERT_TRUE(project().load_image());
    }

    // Two squares (one in the hidden group "Roof"), two classes with the second active, a
    // calibration and an extension; dirty.
    void seed_document() {
        // Groups and classes are set before the shapes that refer to them are read in.
        app.set_group_meta(Json{{"Default", {{"visible", true}, {"locked", false}}},
                                {"Roof", {{"visible", false}, {"locked", true}}}});
        app.set_layer_order({"Default", "Roof"});
        app.set_label_classes(Json::array({{{"name", "Cell"}, {"color", "#00FF00"}},
                                           {{"name", "Wall"}, {"color", "#0000FF"}}}));
        // The second class rather than the first, because 0 is what an unusable index falls back
        // to: a lost index would then look the same as a kept one.
        app.set_active_class_index(1);
        Json roof = project_square(20, 10, 6, "Roof 1");
        roof["group"] = "Roof";
        roof["class_id"] = 1;
        std::vector<ShapeRecord> shapes = {app._deserialize_polygon(project_square(2, 2, 5, "P1"), 0),
                                           app._deserialize_polygon(roof, 1)};
        app.set_polygons(std::move(shapes));
        app.set_measurement_calibration(
            Json{{"points", Json::array({{0, 0}, {10, 0}})}, {"ratio", 2.5}, {"unit", "mm"}});
        app.set_document_extensions(Json{{"vendor.notes", {{"reviewed", true}, {"pages", 3}}}});
        app.rebuild_used_mask();
        // Comes last, so the document is left with unsaved changes whatever the calls before it do
        // to the flag.
        app.mark_unsaved();
    }

    // The shapes in the form that is written to disk, which lets a test compare a document before
    // and after a round trip without looking at caches such as the pixels.
    std::vector<Json> stored_shapes() {
        std::vector<Json> result;
        for (std::size_t i = 0; i < app.polygons().size(); ++i) {
            result.push_back(app._serialize_polygon(app.polygons()[i], static_cast<long long>(i)));
        }
        return result;
    }

    std::vector<std::string> history_descriptions() {
        std::vector<std::string> result;
        for (const HistoryEntry& entry : app.history.history()) result.push_back(entry.description);
        return result;
    }

    // Returns only the prompts shown since the previous call and moves the mark past them. Tests
    // call it once and drop the result to skip the prompts of their own preparation.
    std::vector<testing::PromptCall> take_calls() {
        std::vector<testing::PromptCall> calls(prompts.calls().begin() + seen_calls,
                                               prompts.calls().end());
        seen_calls = prompts.calls().size();
        return calls;
    }

    std::string log_text() {
        return read_file_bytes(app._ensure_application_services().diagnostics.log_path());
    }

    fs::path folder;
    // The order of these members matters. The recorder refers to prompts, and app refers to
    // scheduler and recorder, so they are built in this order and destroyed in reverse, with the
    // application going first.
    testing::FakeUiScheduler scheduler;
    FakePrompts prompts;
    DialogRecorder recorder{prompts};
    // The null pointer means that there is no main window, so the fixture runs headless.
    OstrealApp app{nullptr, ApplicationPorts{scheduler, recorder}};
    std::size_t seen_calls = 0;
};

// --- projects ----------------------------------------------------------------------------

TEST_F(ProjectControllerTest, SavedProjectLoadsBackWithItsDocumentIdentityAndAdjustedImage) {
    // Saves a document with an adjusted image, reads the file with Python, replaces the document
    // by another image and loads the project again, comparing each part with what was recorded
    // before the save.
    load_png(gradient());
    seed_document();
    // A brightness preview in force: the project stores what is shown.
    cv::Mat adjusted = gradient() + cv::Scalar(20, 20, 20);
    app.set_display_image(adjusted);
    // Recorded before the save, so that the comparison after loading is against the original
    // document and not against something read back.
    const std::vector<Json> shapes = stored_shapes();
    const Json classes = app.label_classes();
    const Json calibration = app.measurement_calibration();

    const fs::path path = folder / "plan.quorproj";
    prompts.script(Path(path));
    ASSERT_TRUE(project().save_project());
    EXPECT_EQ(app.project_path, path);
    EXPECT_FALSE(app.unsaved_changes());
    ASSERT_EQ(recorder.dialogs.size(), 2u);  // the image's open dialog, then the save dialog
    const DialogRecorder::Dialog& save = recorder.dialogs[1];
    EXPECT_EQ(save.title, "Save Project As");
    EXPECT_EQ(save.filters, (std::vector<std::string>{"Quorrin Project: *.quorproj", "All Files: *.*"}));
    EXPECT_EQ(save.default_extension, ".quorproj");
    EXPECT_EQ(save.initial, "project.quorproj");
    const std::string document_id = app.schema_state.document_metadata.value("document_id", "");
    // The length of a UUID in its usual text form: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(document_id.size(), 36u);

    // Read by Python so that an error made alike by the program's own writer and reader cannot
    // cancel out. The doubled braces are fmt escapes for single ones; the two plain pairs take the
    // path and nothing else.
    const Json python = Json::parse(oracle::run_python(fmt::format(R"(
import base64, json, cv2, numpy as np
with open({}, encoding="utf-8") as f:
    d = json.load(f)
img = cv2.imdecode(np.frombuffer(base64.b64decode(d["image_data"], validate=True), np.uint8),
                   cv2.IMREAD_UNCHANGED)
print(json.dumps({{"keys": list(d), "shape": list(img.shape), "bgr": img[1, 2].tolist(),
                  "names": [p["name"] for p in d["polygons"]], "id": d["document_id"],
                  "values": [d["format"], d["schema_version"], d["image_filename"],
                             d["image_width"], d["image_height"], d["active_class_index"],
                             d["measurement_calibration"]["unit"]]}}))
)", oracle::python_literal(path.string()))));
    // Compared as a list, so the order of the keys in the file is checked along with their
    // presence.
    EXPECT_EQ(python["keys"],
              Json::array({"polygons", "polygon_visibility", "group_meta", "layer_order",
                           "label_classes", "measurement_calibration", "extensions", "app_version",
                           "document_id", "created_at", "updated_at", "created_by_version",
                           "saved_by_version", "format", "schema_version", "image_data",
                           "image_filename", "image_width", "image_height", "active_class_index"}));
    EXPECT_EQ(python["shape"], Json::array({30, 40, 3}));
    // Row 1, column 2 of the gradient is (10, 7, 100) in RGB. Adding 20 gives (30, 27, 120), which
    // OpenCV in Python reports in the order blue, green, red.
    EXPECT_EQ(python["bgr"], Json::array({120, 27, 30}));  // the adjusted pixel, stored as PNG
    EXPECT_EQ(python["names"], Json::array({"P1", "Roof 1"}));
    EXPECT_EQ(python["id"], document_id);
    EXPECT_EQ(python["values"], Json::array({"QuorrinProject", 3, "scan.png", 40, 30, 1, "mm"}));

    // A later save writes to the bound file without asking; Save As asks with the file itself.
    app.mark_unsaved();
    ASSERT_TRUE(project().save_project());
    EXPECT_EQ(recorder.dialogs.size(), 2u);
    app.mark_unsaved();
    // An empty path is what a cancelled file dialog returns.
    prompts.script(Path());
    EXPECT_FALSE(project().save_project(true));
    EXPECT_EQ(recorder.dialogs.back().initial, path);
    EXPECT_TRUE(app.unsaved_changes());  // a cancelled Save As changes nothing
    // Otherwise the next load would first ask about unsaved changes, for which no answer is
    // scripted.
    app.set_unsaved_changes(false);

    // Another document, then Load Project.
    load_png(gradient(12, 8), "other.png");
    take_calls();
    prompts.script(Path(path));
    ASSERT_TRUE(project().load_project());
    const auto calls = take_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].title, "Load Project");
    EXPECT_EQ(calls[1].kind, "info");
    EXPECT_EQ(calls[1].title, "Loaded");
    EXPECT_EQ(calls[1].text, "Project loaded from: " + path.string());
    EXPECT_EQ(recorder.dialogs.back().filters,
              (std::vector<std::string>{"Quorrin Projects: *.quorproj", "All Files: *.*"}));

    // From here on each part of the document is compared with its state before the save.
    EXPECT_EQ(stored_shapes(), shapes);
    EXPECT_EQ(app.label_classes(), classes);
    EXPECT_EQ(app.active_class_index(), 1);
    EXPECT_EQ(app.measurement_calibration(), calibration);
    EXPECT_EQ(app.document_extensions(), (Json{{"vendor.notes", {{"reviewed", true}, {"pages", 3}}}}));
    EXPECT_EQ(app.layer_order(), (std::vector<std::string>{"Default", "Roof"}));
    EXPECT_EQ(app.group_meta()["Roof"], (Json{{"visible", false}, {"locked", true}}));
    EXPECT_EQ(app.schema_state.document_metadata.value("document_id", ""), document_id);
    EXPECT_TRUE(same_pixels(app.cv_image, adjusted));
    // The raw image equals the adjusted one as well: the project stores only what was shown, so
    // the brightness is part of the pixels after loading and the earlier values do not come back.
    EXPECT_TRUE(same_pixels(app.cv_image_raw, adjusted));
    // The image came out of the project and not from a file of its own, so there is no path, while
    // the name of the first file is kept.
    EXPECT_FALSE(app.image_path);
    EXPECT_EQ(app.image_original_name, "scan.png");
    EXPECT_EQ(app.project_path, path);
    EXPECT_FALSE(app.unsaved_changes());
    EXPECT_FALSE(app.document_read_only());
    ASSERT_EQ(app.used_mask.mask().size(), cv::Size(40, 30));
    // at() takes the row first. Row 4, column 4 lies inside P1, which covers 2 to 7 both ways; row
    // 20, column 4 lies below it.
    EXPECT_EQ(app.used_mask.mask().at<unsigned char>(4, 4), 255);
    EXPECT_EQ(app.used_mask.mask().at<unsigned char>(20, 4), 0);
    ASSERT_TRUE(app.polygons()[0].pixels);
    EXPECT_FALSE(app.polygons()[0].pixels->empty());
    // Loading starts the history afresh, so undo cannot lead back into the document that was
    // replaced.
    EXPECT_EQ(history_descriptions(), std::vector<std::string>{"Initial Image Baseline"});
}

TEST_F(ProjectControllerTest, AMigratedProjectIsBackedUpOnceBeforeItsFirstWriteEvenWhenThatFails) {
    // An older layout: it gives format_version instead of schema_version, has no classes, and
    // names an active class, 7, that cannot exist.
    Json legacy = {{"format_version", 2},
                   {"polygons", Json::array({project_square(1, 1, 4, "A1")})},
                   {"image_data", base64_encode(encode_png_rgb(gradient()))},
                   {"image_filename", "legacy.png"},
                   {"active_class_index", 7}};
    const fs::path path = folder / "legacy.quorproj";
    atomic_write_json(path, legacy);
    // Kept as bytes, since the backup must equal the file as it was and not merely hold the same
    // data.
    const std::string original = file_text(path);

    prompts.script(Path(path));
    ASSERT_TRUE(project().load_project());
    ASSERT_EQ(prompts.calls().back().title, "Loaded");
    EXPECT_EQ(prompts.calls().back().text,
              "Project loaded from: " + path.string() +
                  "\n\nSchema migration applied in memory:\n- QuorrinProject: v2 -> v3"
                  "\nThe original file will be backed up before its first save.");
    // No classes: one "Default" in red, active.
    ASSERT_EQ(app.label_classes().size(), 1u);
    EXPECT_EQ(app.label_classes()[0]["name"], "Default");
    EXPECT_EQ(app.label_classes()[0]["color"], "#FF0000");
    EXPECT_EQ(app.active_class_index(), 0);

    // The write fails after the backup is made: the backup stays, the file and flag too.
    const fs::path backup = folder / "legacy.quorproj.pre-v2.bak";
    app.mark_unsaved();
    set_atomic_write_fault_for_testing([&](const fs::path& temporary) {
        // The fault is consulted for each atomic write. While the backup is being written it does
        // not exist yet, so that write passes; by the time the project itself is written the
        // backup is there and the write throws.
        if (!fs::exists(backup)) return;  // the backup's own copy goes through
        throw OsError(temporary.string(), "No space left on device");
    });
    EXPECT_FALSE(project().save_project());
    EXPECT_EQ(prompts.calls().back().title, "Save Project");
    // rfind with position 0 looks only at the start of the text, so this checks the opening words
    // and leaves the rest of the message open.
    EXPECT_EQ(prompts.calls().back().text.rfind("Could not save project:\n", 0), 0u);
    // Removed before the retry below, which has to succeed.
    set_atomic_write_fault_for_testing({});
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(file_text(backup), original);
    EXPECT_EQ(file_text(path), original);
    EXPECT_TRUE(app.unsaved_changes());

    // The first of these saves rewrites the file in the new layout. The second would replace the
    // backup with that new content if a backup were made on each save.
    ASSERT_TRUE(project().save_project());
    ASSERT_TRUE(project().save_project());
    EXPECT_EQ(file_text(backup), original);
    EXPECT_NE(file_text(path), original);
    const std::string line = "Legacy schema backup created: " + backup.string();
    const std::string log = log_text();
    const auto first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    // Searching again from one character past the first hit finds nothing, so the line was logged
    // exactly once over the failed save and both good ones.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);
    EXPECT_EQ(read_json(path)["schema_version"], 3);
}

TEST_F(ProjectControllerTest, TheActiveClassIsKeptOnlyWhenItIsAWholeIndexOfTheClasses) {
    AnnotationState::Fields fields;
    fields.label_classes = Json::array(
        {{{"name", "A"}, {"color", "#111111"}}, {{"name", "B"}, {"color", "#222222"}},
         {{"name", "C"}, {"color", "#333333"}}});
    const Json base = build_project_payload(AnnotationState(fields), encode_png_rgb(gradient()),
                                            "a.png", 40, 30, 0);
    // With three classes the valid indexes are 0 to 2. Too large, negative, text, fractional and
    // null values each fall back to 0, and the text "2" is not read as a number.
    const std::vector<std::pair<Json, long long>> cases = {
        {2, 2}, {7, 0}, {-1, 0}, {"2", 0}, {1.5, 0}, {nullptr, 0}};
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.dump());
        // Copied for each case, so only the active class differs from a valid payload.
        Json payload = base;
        payload["active_class_index"] = stored;
        ASSERT_TRUE(project().load_project_payload(payload));
        EXPECT_EQ(app.active_class_index(), expected);
        // The payload is handed over directly and not read from a file, so there is no file to
        // bind the document to.
        EXPECT_FALSE(app.project_path);
        EXPECT_TRUE(prompts.calls().empty());  // not announced by default
    }
}

// The number a new shape of an opened project takes is worked out with its preparation, for
// the naming pattern in use then; a pattern changed before the project is stored has it worked
// out again.
TEST_F(ProjectControllerTest, AnOpenedProjectsNextShapeNumberIsThatOfThePatternInUse) {
    AnnotationState::Fields fields;
    // The highest number under the pattern P# is 12, so the next is 13. "Roof" does not match the
    // pattern and has no say in it.
    fields.shapes = Json::array({project_square(1, 1, 4, "P3"), project_square(8, 1, 4, "P12"),
                                 project_square(15, 1, 4, "Roof")});
    const Json payload =
        build_project_payload(AnnotationState(fields), encode_png_rgb(gradient()), "a.png", 40, 30, 0);
    ASSERT_EQ(app.naming_pattern.get(), "P#");
    ASSERT_TRUE(project().load_project_payload(payload));
    EXPECT_EQ(app.polygon_counter, 13);
    // Three shapes were loaded, and the colour index goes on from 3.
    EXPECT_EQ(app.color_index, 3);

    // What was worked out ahead is taken for its own pattern only: 99 shows it was taken.
    const std::vector<std::pair<NamingAhead, long long>> cases = {{{"P#", 99}, 99}, {{"Q#", 99}, 13}};
    for (const auto& [ahead, expected] : cases) {
        SCOPED_TRACE(ahead.pattern);
        ProjectLoadOptions options;
        options.naming = ahead;
        // Prepared anew in each round because loading takes the prepared project over.
        ASSERT_TRUE(project().load_prepared_project(migrate_and_prepare_project(payload), std::move(options)));
        EXPECT_EQ(app.polygon_counter, expected);
        EXPECT_EQ(app.color_index, 3);
    }
}

// Opening shows the project at once and leaves no refresh for idle: run later, it rebuilt the
// layers tree and redrew the canvas a second time, in the same stretch as the first paint.
TEST_F(ProjectControllerTest, AnOpenedProjectIsShownOnceWithNoRefreshLeftForLater) {
    auto surface = std::make_unique<testing::FakeCanvasSurface>(200, 150);
    // Kept before the surface is moved into app, which then owns it. The reference stays good as
    // long as app.canvas is not replaced.
    testing::FakeCanvasSurface& canvas = *surface;
    app.canvas = std::move(surface);
    CanvasController& refresh = app._ensure_controllers().canvas;
    // Bound before the project opens, so that what opening announces could leave a refresh
    // waiting. Without this the check on flush_pending would pass for no reason.
    refresh.bind_domain_events();
    AnnotationState::Fields fields;
    fields.shapes = Json::array({project_square(1, 1, 4, "P3"), project_square(8, 1, 4, "P12")});
    const Json payload =
        build_project_payload(AnnotationState(fields), encode_png_rgb(gradient()), "a.png", 40, 30, 0);
    ASSERT_TRUE(project().load_prepared_project(migrate_and_prepare_project(payload), {}));
    // False means that nothing was waiting to be redrawn.
    EXPECT_FALSE(refresh.flush_pending());
    std::vector<std::string> labels;
    for (const testing::RecordedItem& item : canvas.items()) {
        // Black text items are passed over; the shape names are looked for among the others.
        if (item.kind == testing::CanvasItemKind::text && item.text_style.color != "black") labels.push_back(item.text);
    }
    // A superset is enough, because other text may be drawn on the canvas besides the names.
    EXPECT_THAT(labels, ::testing::IsSupersetOf({"P3", "P12"}));
    refresh.shutdown();
}

// An opened project's draw order and label lengths are worked out on the worker that prepares
// it, for the document as it will be stored. They are taken only for exactly that document:
// what was worked out for other stamps, groups or layer order is worked out again, so that
// the redraw is the one of the document worked out from nothing.
TEST_F(ProjectControllerTest, AnOpenedProjectsPreparedDrawOrderAndLabelsAreTakenOnlyWhereTheyFit) {
    auto surface = std::make_unique<testing::FakeCanvasSurface>(200, 150);
    testing::FakeCanvasSurface& canvas = *surface;
    app.canvas = std::move(surface);
    AnnotationState::Fields fields;
    // Far left of the view once it is scrolled: only its long label reaches in.
    const std::string long_name(120, 'M');
    // R is first in the list but sits in the group Roof, which is drawn after Default, so list
    // order and draw order differ. R, D and E lie within x 960 to 1160; the square with the long
    // name ends at x 20.
    Json roof = project_square(1060, 50, 20, "R");
    roof["group"] = "Roof";
    fields.shapes = Json::array({std::move(roof), project_square(1000, 80, 20, "D"),
                                 project_square(0, 50, 20, long_name),
                                 project_square(1100, 20, 20, "E")});
    fields.groups = Json{{"Default", {{"visible", true}, {"locked", false}}},
                         {"Roof", {{"visible", true}, {"locked", false}}}};
    const Json payload = build_project_payload(AnnotationState(fields), encode_png_rgb(gradient(1200, 300)),
                                               "a.png", 1200, 300, 0);
    // What is planted is made from the stored document, changed as the case says; a marked
    // order (reversed) shows whether it was taken.
    using Change = std::function<void(DocumentReplacement&)>;
    // Opens the same payload each time and returns the draw order together with the names drawn.
    // Without a change nothing is planted, which gives the result worked out from nothing.
    auto open = [&](const Change* change, bool marked = false) {
        PreparedProject prepared = migrate_and_prepare_project(payload);
        ProjectLoadOptions options;
        // Recorded before the copy below is made, because recording may normalise shapes, and the
        // planted document has to start from the shapes as they will be stored.
        options.baseline = std::make_shared<JournalBaseline>(record_journal_baseline(prepared.replacement));
        if (change) {
            // A copy, so that the change affects only what the planted overlay is worked out from.
            // The project being opened stays as it was.
            DocumentReplacement planted = prepared.replacement;
            (*change)(planted);
            options.overlay = OstrealApp::overlay_ahead(planted, options.baseline->entry.snapshot);
            std::vector<std::size_t>& order = options.overlay->draw_order.order;
            if (marked) std::reverse(order.begin(), order.end());
        }
        EXPECT_TRUE(project().load_prepared_project(std::move(prepared), std::move(options)));
        const std::vector<std::size_t> order = app._iter_polygon_indices_in_draw_order();
        canvas.x_view_moveto(0.8);  // the view shows x 960 to 1160
        app.draw_overlay();
        std::vector<std::string> labels;
        for (const testing::RecordedItem& item : canvas.items()) {
            // Skips black text and the "100 px" item, which is drawn in another colour but is no
            // shape name.
            if (item.kind == testing::CanvasItemKind::text && item.text_style.color != "black" &&
                item.text != "100 px") {
                labels.push_back(item.text);
            }
        }
        return std::pair(order, labels);
    };
    // The reference for the cases below. Default comes first with shapes 1, 2 and 3, then Roof
    // with shape 0. The long name is drawn although its square is out of view.
    const auto [fresh_order, fresh_labels] = open(nullptr);
    ASSERT_EQ(fresh_order, (std::vector<std::size_t>{1, 2, 3, 0}));
    ASSERT_EQ(fresh_labels, (std::vector<std::string>{"D", long_name, "E", "R"}));

    const Change unchanged = [](DocumentReplacement&) {};
    // With nothing changed, the reversed order comes back, which proves that a fitting overlay is
    // really used. Without this the refusals below could pass with the overlay ignored altogether.
    EXPECT_EQ(open(&unchanged, true).first, (std::vector<std::size_t>{0, 3, 2, 1}));

    auto edit = [](DocumentReplacement& document, std::size_t index, const char* key, Json value) {
        document.shapes[index].data[key] = std::move(value);
        // The overlay is matched by stamps, so the revision has to be renewed along with the data;
        // a changed value under the old stamp would not look like another document.
        document.shapes[index].revision.renew();
    };
    struct Stale {
        const char* what;
        Change change;
        bool order_refused;  // else the order still holds: only the group decides it
    };
    const std::vector<Stale> cases = {
        {"another group", [&](DocumentReplacement& d) { edit(d, 0, "group", "Default"); }, true},
        {"another layer order", [](DocumentReplacement& d) { d.layer_order = {"Roof", "Default"}; }, true},
        {"a shape fewer", [](DocumentReplacement& d) { d.shapes.pop_back(); }, true},
        {"a shorter label", [&](DocumentReplacement& d) { edit(d, 2, "name", "L"); }, false},
    };
    for (const Stale& c : cases) {
        SCOPED_TRACE(c.what);
        // The order is reversed only where it must be refused. For the shorter label it still fits
        // and is taken, so a reversed one would show. There the names matter: with the length of
        // "L" the long label would be judged out of view and go missing.
        const auto [order, labels] = open(&c.change, c.order_refused);
        EXPECT_EQ(order, fresh_order);
        EXPECT_EQ(labels, fresh_labels);
    }
}

// The shape index and the occupancy of an opened project are made on the worker that prepares
// it, before recording its first journal entry normalises some shapes: once stored they must be
// those of its shapes as the document holds them, measured from nothing, with nothing left of
// the document it replaced.
TEST_F(ProjectControllerTest, AnOpenedProjectsPreparedIndexAndOccupancyAreThoseOfItsStoredShapes) {
    // Gives the document that is about to be replaced shapes of its own, so leftovers in the index
    // or the occupancy would show in the comparison.
    load_png(gradient());
    seed_document();
    (void)app.shape_bounds();  // the replaced document's index, with its two squares
    AnnotationState::Fields fields;
    fields.label_classes = Json::array({{{"name", "Cell"}, {"color", "#00FF00"}}});
    Json stale_class = project_square(12, 4, 9, "stale class");
    stale_class["class_id"] = 4;  // no such class: reconciled when stored
    Json unnamed = project_square(1, 18, 6, "");
    // Removes the key altogether, so the shape has no name at all instead of an empty one.
    unnamed.erase("name");
    // The circle's single stored point lies on its rim, 5 above the centre (30, 20), so its extent
    // cannot be had from the points alone.
    fields.shapes = Json::array({project_square(3, 3, 4, "A"), std::move(stale_class), std::move(unnamed),
                                 Json{{"shape_type", "circle"}, {"center", {30, 20}}, {"radius", 5},
                                      {"points", Json::array({{30, 15}})}, {"name", "round"}}});
    ASSERT_TRUE(project().load_project_payload(
        build_project_payload(AnnotationState(fields), encode_png_rgb(gradient()), "b.png", 40, 30, 0)));

    const std::vector<ShapeRecord>& shapes = app.polygons();
    ASSERT_EQ(shapes.size(), 4u);
    const ShapeBoundsGrid& index = app.shape_bounds();
    ShapeBoundsGrid fresh;
    // An index built only from the stored shapes, as the measure for the one that was prepared
    // ahead.
    fresh.sync(shapes);
    ASSERT_EQ(index.size(), shapes.size());
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(i);
        // Checked first, since two missing extents would compare equal and hide a shape that could
        // not be measured.
        ASSERT_TRUE(shape_extent(shapes[i].data));
        EXPECT_EQ(index.extent(i), shape_extent(shapes[i].data));
    }
    // Probes with 2 x 2 areas every 3 px, from just outside the top left to the far edge of the 40
    // x 30 image. The smallest shape is 4 px wide, so none can fall between the probes, and empty
    // places are asked about too.
    for (int y = -2; y < 32; y += 3) {
        for (int x = -2; x < 42; x += 3) {
            const cv::Rect2d area(x, y, 2, 2);
            EXPECT_EQ(index.query(area), fresh.query(area)) << x << ", " << y;
        }
    }
    EXPECT_EQ(cv::countNonZero(app.used_mask.mask() != build_used_mask(shapes, cv::Size(40, 30))), 0);
}

TEST_F(ProjectControllerTest, ABadProjectIsRefusedAndThePreviousDocumentStaysOpen) {
    load_png(gradient());
    seed_document();
    const std::vector<Json> shapes = stored_shapes();
    const cv::Mat image = app.cv_image.clone();
    const std::size_t history_length = app.history.history().size();

    // An image of 8 x 8 instead of 40 x 30, so a variant that was taken by mistake would be seen
    // at once in the image as well as in the shapes.
    const Json good = build_project_payload(AnnotationState(), encode_png_rgb(gradient(8, 8)),
                                            "x.png", 8, 8, 0);
    // Changes one key of a valid payload, so each file has a single reason to be refused.
    auto variant = [&](const char* key, Json value) {
        Json payload = good;
        payload[key] = std::move(value);
        return dump_json(payload);
    };
    const std::vector<std::pair<const char*, std::string>> files = {
        {"not JSON", "{\"polygons\": ["},
        {"newer schema", variant("schema_version", 9)},
        {"foreign format", variant("format", "SomethingElse")},
        {"image text that is no Base64", variant("image_data", "@@@@")},
        {"Base64 that is no image", variant("image_data", base64_encode("plain text"))},
        {"an image cut short", variant("image_data", base64_encode(fixtures::damaged_images()[0].bytes))},
        {"bad calibration", variant("measurement_calibration", Json{{"ratio", "wide"}})},
    };
    for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        const fs::path path = write("bad.quorproj", bytes);
        take_calls();
        // The answers are scripted in the order they are asked for: the question about unsaved
        // work, then the file dialog.
        prompts.script(YesNoCancel::no);  // the document is dirty: go on without saving
        prompts.script(Path(path));
        EXPECT_FALSE(project().load_project());
        const auto calls = take_calls();
        // The question, the dialog and the error message, and nothing more.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[2].title, "Load Error");
        // Checks the text up to "Error: " and leaves the reason open, since it differs from case
        // to case.
        EXPECT_EQ(calls[2].text.rfind("Failed to load project:\n" + path.string() + "\n\nError: ", 0),
                  0u)
            << calls[2].text;
        EXPECT_EQ(stored_shapes(), shapes);
        EXPECT_TRUE(same_pixels(app.cv_image, image));
        EXPECT_EQ(app.image_path, folder / "scan.png");
        EXPECT_FALSE(app.project_path);
        // Answering no to the save question does not clear the flag by itself. When the load then
        // fails, the work still counts as unsaved.
        EXPECT_TRUE(app.unsaved_changes());
        EXPECT_EQ(app.history.history().size(), history_length);
    }
}

TEST_F(ProjectControllerTest, AFailedWriteKeepsTheOldFileTheBindingAndTheDirtyFlag) {
    load_png(gradient());
    seed_document();
    const fs::path path = folder / "kept.quorproj";
    prompts.script(Path(path));
    ASSERT_TRUE(project().save_project());
    // The bytes of the good save, which the failing writes below must leave untouched.
    const std::string saved = file_text(path);
    app.mark_unsaved();

    // A folder that is a regular file, which fails for root too.
    const fs::path blocker = write("blocker", "x");
    prompts.script(Path(blocker / "new.quorproj"));
    // Passing true asks for a new place even though the project is already bound to a file.
    EXPECT_FALSE(project().save_project(true));
    EXPECT_EQ(prompts.calls().back().title, "Save Project");
    // The binding moves to a new file only once that file has been written.
    EXPECT_EQ(app.project_path, path);

    // A disk that fails midway through rewriting the bound file.
    set_atomic_write_fault_for_testing(
        [](const fs::path& temporary) { throw OsError(temporary.string(), "Input/output error"); });
    EXPECT_FALSE(project().save_project());
    EXPECT_EQ(prompts.calls().back().title, "Save Project");
    EXPECT_NE(prompts.calls().back().text.find("Input/output error"), std::string::npos);
    // The fault is still in force here, so the drawing fails in the same way after its dialog has
    // been answered.
    prompts.script(Path(folder / "drawing.json"));
    EXPECT_FALSE(project().save_drawing());
    EXPECT_EQ(prompts.calls().back().title, "Save Drawing");
    EXPECT_EQ(prompts.calls().back().text.rfind("Could not save drawing:\n", 0), 0u);

    EXPECT_EQ(file_text(path), saved);
    EXPECT_FALSE(fs::exists(folder / "drawing.json"));
    EXPECT_TRUE(app.unsaved_changes());
    EXPECT_EQ(app.project_path, path);
    // Lists the whole folder, so a temporary file left behind by a failed write would be found
    // too. The order of a directory listing is unspecified, hence the sort.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"blocker", "kept.quorproj", "scan.png"}));
}

TEST_F(ProjectControllerTest, RefusedSavesAndCancelledDialogsChangeNothing) {
    // Ctrl+S before any image reaches Save Project, which refuses.
    PointerEvent none;
    // Looks the shortcut up in the application's own table and runs its handler, so the test also
    // covers which command Ctrl+S is tied to.
    for (const KeyBinding& binding : app.key_bindings()) {
        if (binding.key == Qt::Key_S && binding.control) binding.handler(none);
    }
    ASSERT_EQ(prompts.calls().size(), 1u);
    EXPECT_EQ(prompts.calls()[0].title, "Error");
    EXPECT_EQ(prompts.calls()[0].text, "No image is loaded to save in project.");

    load_png(gradient());
    seed_document();
    app.set_document_read_only(true);
    // No dialog answer is scripted here: the read-only refusal has to come before any file is
    // asked for.
    EXPECT_FALSE(project().save_project());
    EXPECT_EQ(prompts.calls().back().title, "Read-Only Document");
    EXPECT_EQ(prompts.calls().back().text,
              "This project contains unsupported fields. Export is available, but saving is "
              "disabled to prevent data loss.");
    EXPECT_FALSE(project().save_drawing());
    EXPECT_EQ(prompts.calls().back().text,
              "This file contains unsupported fields and cannot be saved by this version.");
    app.set_document_read_only(false);

    const std::vector<Json> shapes = stored_shapes();
    struct Command {
        const char* what;
        std::function<bool()> run;
        bool asks_first;  // the save prompt of a dirty document
    };
    // The order of this list is relied on below, where the recorded dialogs are counted back from
    // the end.
    const std::vector<Command> commands = {
        {"Load Image", [&] { return project().load_image(); }, true},
        {"Load Drawing", [&] { return project().load_drawing(); }, true},
        {"Load Project", [&] { return project().load_project(); }, true},
        {"Save Drawing", [&] { return project().save_drawing(); }, false},
        {"Save Project", [&] { return project().save_project(); }, false},
    };
    for (const Command& command : commands) {
        SCOPED_TRACE(command.what);
        if (command.asks_first) prompts.script(YesNoCancel::no);
        prompts.script(Path());
        EXPECT_FALSE(command.run());
        // Shows that the command really asked each scripted question. One that returned false
        // early would leave an answer behind.
        EXPECT_EQ(prompts.unanswered(), 0u);
        EXPECT_EQ(stored_shapes(), shapes);
        EXPECT_TRUE(app.unsaved_changes());
        EXPECT_EQ(app.image_path, folder / "scan.png");
    }
    // Each of the five commands opened one dialog, so counting from the end the last is Save
    // Project, 2 back is Save Drawing, 3 back Load Project and 4 back Load Drawing.
    EXPECT_EQ(recorder.dialogs[recorder.dialogs.size() - 4].filters,
              (std::vector<std::string>{"Supported Files: *.json *.csv", "JSON Files: *.json",
                                        "CSV Files: *.csv"}));
    EXPECT_EQ(recorder.dialogs[recorder.dialogs.size() - 2].filters,
              std::vector<std::string>{"JSON Files: *.json"});
    EXPECT_EQ(recorder.dialogs[recorder.dialogs.size() - 2].default_extension, ".json");
}

// A file with fields of the wrong kind once opened as an empty or invisible document with no
// word, and the next save wrote that over the file.
// Save Project As once wrote a copy without what could not be read and then made the document
// editable: a read-only document is now refused by every save, before any dialog.
TEST_F(ProjectControllerTest, AFileWithFieldsOfTheWrongKindOpensReadOnlyAndIsNeverSaved) {
    const Json good = project_square(2, 2, 5, "Good");
    Json garbage = project_square(10, 10, 5, "Garbage");
    // Three kinds of unusable point: a pair of texts, a single number and a bare text.
    garbage["points"] = Json::array({Json::array({"a", "b"}), Json::array({1}), "x"});
    Json numeric = project_square(20, 10, 5, "Numeric");
    numeric["color"] = 12345;
    // A case with a warning expects a read-only document and refused saves; one without expects a
    // document that can be saved. The names are those of the shapes still loaded, so the garbled
    // one is absent from its list.
    struct Case {
        const char* file;
        Json polygons;
        std::string warning;  // empty: the file opens writable
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"not-a-list.quorproj", "not a list", "Unreadable top-level fields: polygons", {}},
        {"garbage.quorproj", Json::array({good, garbage}), "Shape 2 has unreadable fields: points",
         {"Good"}},
        {"numeric.quorproj", Json::array({numeric, good}), "", {"Numeric", "Good"}},
    };
    const std::string png = base64_encode(encode_png_rgb(gradient()));
    // Goes through the key table, so the read-only check is tested on the path a user takes and
    // not only on the direct call.
    auto press_ctrl_s = [&] {
        PointerEvent none;
        for (const KeyBinding& binding : app.key_bindings()) {
            if (binding.key == Qt::Key_S && binding.control) binding.handler(none);
        }
    };
    auto loaded_names = [&] {
        std::vector<std::string> names;
        for (const Json& shape : stored_shapes()) names.push_back(shape["name"]);
        return names;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = folder / c.file;
        // Written with the current format and version, so no migration text gets into the message
        // compared below.
        atomic_write_json(path, Json{{"polygons", c.polygons}, {"format", "QuorrinProject"},
                                     {"schema_version", 3}, {"image_data", png}});
        const std::string original = file_text(path);
        take_calls();
        prompts.script(Path(path));
        ASSERT_TRUE(project().load_project());
        const auto calls = take_calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].title, "Loaded");
        EXPECT_EQ(calls[1].text, "Project loaded from: " + path.string() +
                                     (c.warning.empty() ? "" : "\n\nOpened read-only:\n" + c.warning));
        // Read-only exactly when something could not be read. A value that is odd but can be kept
        // does not lock the document.
        EXPECT_EQ(app.document_read_only(), !c.warning.empty());
        EXPECT_EQ(loaded_names(), c.names);

        if (c.warning.empty()) {
            // A numeric colour is drawn in the default colour and stored back as it was.
            app.mark_unsaved();
            // The project is bound to its file by the load, so this saves without a dialog.
            press_ctrl_s();
            EXPECT_EQ(read_json(path)["polygons"][0]["color"], 12345);
            continue;
        }
        const std::string refusal =
            "This project contains unsupported fields. Export is available, but saving is "
            "disabled to prevent data loss.";
        press_ctrl_s();
        // Unscripted: a file dialog would throw. (The menu entry's state: AccessMode tests.)
        EXPECT_FALSE(project().save_project(true));
        const auto refused = take_calls();
        // One refusal for Ctrl+S and one for Save As.
        ASSERT_EQ(refused.size(), 2u);
        for (const auto& call : refused) {
            EXPECT_EQ(call.title, "Read-Only Document");
            EXPECT_EQ(call.text, refusal);
        }
        // Compared as bytes: the part that could not be read has to stay in the file exactly as it
        // was.
        EXPECT_EQ(file_text(path), original);
        EXPECT_TRUE(app.document_read_only());
        EXPECT_EQ(app.project_path, path);
    }
}

// --- images ------------------------------------------------------------------------------

TEST_F(ProjectControllerTest, ExifRotatedJpegAndWebpLoadUpright) {
    // Left half red, right half blue, stored 40 wide and 20 high.
    cv::Mat stored(20, 40, CV_8UC3, cv::Scalar(255, 0, 0));
    // Blue fills columns 24 to 39, so the border between the colours is off centre and stays far
    // from the corners sampled below.
    stored(cv::Rect(24, 0, 16, 20)).setTo(cv::Scalar(0, 0, 255));
    struct Case {
        const char* name;
        std::string bytes;
        cv::Vec3b top_left, bottom_right;
    };
    const cv::Vec3b red(255, 0, 0), blue(0, 0, 255);
    const std::vector<Case> cases = {
        // Turned a quarter clockwise: the left edge becomes the top.
        {"turned.jpg", fixtures::jpeg_with_orientation(stored, 6), red, blue},
        // A quarter anticlockwise: the right edge becomes the top.
        {"turned.webp", fixtures::webp_with_orientation(stored, 8), blue, red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = write(c.name, c.bytes);
        prompts.script(Path(path));
        ASSERT_TRUE(project().load_image());
        // Width and height change places: an image stored as 40 x 20 is 20 wide and 40 high once
        // upright.
        ASSERT_EQ(app.cv_image.size(), cv::Size(20, 40));
        // JPEG and WebP may change colours slightly, so up to 8 per channel is allowed. Row 2 and
        // row 37 are near opposite ends, and only the right turn puts the expected colour at each;
        // the opposite turn would swap them.
        EXPECT_LE(cv::norm(app.cv_image.at<cv::Vec3b>(2, 2), c.top_left, cv::NORM_INF), 8);
        EXPECT_LE(cv::norm(app.cv_image.at<cv::Vec3b>(37, 17), c.bottom_right, cv::NORM_INF), 8);
        EXPECT_TRUE(same_pixels(app.image, app.cv_image));
        EXPECT_TRUE(same_pixels(app.cv_image_raw, app.cv_image));
        // The occupancy has to take the upright size as well, or shapes drawn on the image would
        // not line up with it.
        EXPECT_EQ(app.used_mask.mask().size(), cv::Size(20, 40));
        EXPECT_EQ(app.image_path, path);
        EXPECT_EQ(app.image_original_name, c.name);
    }
}

TEST_F(ProjectControllerTest, LoadImageStartsAnEmptyCleanDocumentOrReportsTheFileItCannotRead) {
    load_png(gradient());
    seed_document();
    app.set_unsaved_changes(false);
    // Set by hand, so the test can see the binding survive each failed load and go with the first
    // good one.
    app.project_path = folder / "old.quorproj";
    // A reference into a growing list, so it is used only before the next dialog is recorded;
    // adding an entry can move the others.
    const auto& dialog = recorder.dialogs.back();
    EXPECT_EQ(dialog.kind, "open");
    EXPECT_EQ(dialog.title, "");
    EXPECT_EQ(dialog.filters,
              (std::vector<std::string>{"Image files: *.jpg *.jpeg *.png *.bmp *.tif *.tiff *.webp",
                                        "All files: *.*"}));

    const fs::path broken = write("broken.png", "not an image");
    prompts.script(Path(broken));
    EXPECT_FALSE(project().load_image());
    EXPECT_EQ(prompts.calls().back().title, "Error");
    EXPECT_EQ(prompts.calls().back().text,
              "Failed to load image:\n" + broken.string() + "\n\nUnsupported or damaged image file.");
    EXPECT_EQ(app.polygons().size(), 2u);
    EXPECT_EQ(app.project_path, folder / "old.quorproj");
    // Files cut short or broken are refused the same way, not opened with made-up rows.
    for (const fixtures::DamagedImage& file : fixtures::damaged_images()) {
        // The shapes and the current image must outlast each of these files, and one fixed message
        // covers all kinds of damage.
        SCOPED_TRACE(file.what);
        const fs::path path = write(file.file_name, file.bytes);
        prompts.script(Path(path));
        EXPECT_FALSE(project().load_image());
        EXPECT_EQ(prompts.calls().back().title, "Error");
        EXPECT_EQ(prompts.calls().back().text,
                  "Failed to load image:\n" + path.string() + "\n\nUnsupported or damaged image file.");
        EXPECT_EQ(app.image_path, folder / "scan.png");
    }
    EXPECT_EQ(app.polygons().size(), 2u);

    load_png(gradient(16, 12), "next.png");
    // A good load drops the whole old document: shapes, classes, occupancy, project binding and
    // history, with numbering back at 1.
    EXPECT_TRUE(app.polygons().empty());
    EXPECT_FALSE(app.project_path);
    EXPECT_FALSE(app.unsaved_changes());
    EXPECT_EQ(app.polygon_counter, 1);
    EXPECT_EQ(app.label_classes(), Json::array());
    EXPECT_EQ(cv::countNonZero(app.used_mask.mask()), 0);
    EXPECT_EQ(history_descriptions(), std::vector<std::string>{"Initial Image Baseline"});
    // The baseline holds the new image itself, which gives undo a picture to go back to.
    ASSERT_TRUE(app.history.history()[0].image_snapshot);
    EXPECT_TRUE(same_pixels(*app.history.history()[0].image_snapshot, gradient(16, 12)));
}

TEST_F(ProjectControllerTest, LoadImageAsksAboutUnsavedWorkFirst) {
    const std::string question =
        "You have unsaved changes. Do you want to save the project before loading a new image?";
    struct Case {
        YesNoCancel answer;
        bool loads;
        std::vector<std::string> kinds;  // the questions asked, in order
    };
    // Cancel ends the command before any file dialog. Yes brings up a save dialog as well, because
    // the document made in each round is not bound to a project file.
    const std::vector<Case> cases = {
        {YesNoCancel::cancel, false, {"yes_no_cancel"}},
        {YesNoCancel::no, true, {"yes_no_cancel", "open"}},
        {YesNoCancel::yes, true, {"yes_no_cancel", "save", "open"}},
    };
    const fs::path next = write("next.png", encode_png_rgb(gradient(10, 10)));
    for (const Case& c : cases) {
        load_png(gradient());
        seed_document();
        take_calls();
        prompts.script(c.answer);
        // Scripted between the answer and the image path, in the order in which the dialogs come
        // up.
        if (c.answer == YesNoCancel::yes) prompts.script(Path(folder / "saved.quorproj"));
        if (c.loads) prompts.script(Path(next));
        EXPECT_EQ(project().load_image(), c.loads);
        const auto calls = take_calls();
        std::vector<std::string> kinds;
        for (const auto& call : calls) kinds.push_back(call.kind);
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(calls[0].title, "Unsaved Changes");
        EXPECT_EQ(calls[0].text, question);
        // The shapes are gone and the flag is cleared exactly when the image was loaded; after a
        // cancel both are as before.
        EXPECT_EQ(app.polygons().empty(), c.loads);
        EXPECT_EQ(app.unsaved_changes(), !c.loads);
        // After a cancel the document still has unsaved changes, and the next round's load would
        // ask about them.
        app.set_unsaved_changes(false);
    }
    // Only the yes round writes this file. Both shapes in it show that the save came before the
    // old document was dropped.
    EXPECT_EQ(read_json(folder / "saved.quorproj")["polygons"].size(), 2u);
}

TEST_F(ProjectControllerTest, LoadingDetachesAnOpenWorkspaceAfterThePromptHasSavedIt) {
    WorkspaceService& workspace = app._ensure_workspace_service();
    workspace.attach(folder / "ws.quorworkspace",
                     WorkspaceService::new_manifest("ws", "data", iso_local_seconds()));
    app._workspace_read_only = true;  // its silent save succeeds without writing
    load_png(gradient());
    EXPECT_FALSE(workspace.data);
    EXPECT_FALSE(app._workspace_read_only);
    // A single call also shows that no question about unsaved changes was put.
    ASSERT_EQ(prompts.calls().size(), 1u);  // the open dialog only
    EXPECT_EQ(prompts.calls()[0].kind, "open");

    // Attached again, because the image load above detached it; this time a project payload has to
    // do the same.
    workspace.attach(folder / "ws.quorworkspace",
                     WorkspaceService::new_manifest("ws", "data", iso_local_seconds()));
    app._workspace_read_only = true;
    ASSERT_TRUE(project().load_project_payload(build_project_payload(
        AnnotationState(), encode_png_rgb(gradient(8, 8)), "x.png", 8, 8, 0)));
    EXPECT_FALSE(workspace.data);
}

// --- drawings ----------------------------------------------------------------------------

TEST_F(ProjectControllerTest, SavedDrawingLoadsBackOntoTheImageAndKeepsItsIdentity) {
    load_png(gradient());
    seed_document();
    const std::vector<Json> shapes = stored_shapes();
    const Json classes = app.label_classes();
    const fs::path path = folder / "shapes.json";
    prompts.script(Path(path));
    ASSERT_TRUE(project().save_drawing());
    EXPECT_EQ(prompts.calls().back().title, "Saved");
    EXPECT_EQ(prompts.calls().back().text, "Progress saved to: " + path.string());
    EXPECT_FALSE(app.unsaved_changes());
    // Saving a drawing clears the unsaved flag but does not bind the document to a project file.
    EXPECT_FALSE(app.project_path);
    const std::string document_id = app.schema_state.document_metadata.value("document_id", "");
    const std::string created_at = app.schema_state.document_metadata.value("created_at", "");
    ASSERT_FALSE(document_id.empty());
    EXPECT_EQ(app.schema_state.document_metadata.value("format", ""), "QuorrinDrawing");

    // A second save keeps the identity and creation time.
    prompts.script(Path(path));
    ASSERT_TRUE(project().save_drawing());
    const Json written = read_json(path);
    // Read from the file and not from memory, so the identity is known to have been written a
    // second time unchanged.
    EXPECT_EQ(written["document_id"], document_id);
    EXPECT_EQ(written["created_at"], created_at);

    // Another file name for the same pixels, so the path checked below shows that loading a
    // drawing leaves the current image in place.
    load_png(gradient(), "fresh.png");
    prompts.script(Path(path));
    ASSERT_TRUE(project().load_drawing());
    EXPECT_EQ(stored_shapes(), shapes);
    EXPECT_EQ(app.label_classes(), classes);
    EXPECT_EQ(app.measurement_calibration()["ratio"], 2.5);
    EXPECT_EQ(app.document_extensions()["vendor.notes"]["pages"], 3);
    EXPECT_EQ(app.schema_state.document_metadata.value("document_id", ""), document_id);
    EXPECT_EQ(app.image_path, folder / "fresh.png");
    EXPECT_FALSE(app.unsaved_changes());
    EXPECT_EQ(history_descriptions(), std::vector<std::string>{"Loaded Drawing Baseline"});
    EXPECT_EQ(prompts.calls().back().kind, "open");  // a current drawing: no migration box

    // The text is laid out like a CSV header, yet the file is refused under a .txt name.
    const fs::path other = write("shapes.txt", "x,y,code\n");
    prompts.script(Path(other));
    EXPECT_FALSE(project().load_drawing());
    EXPECT_EQ(prompts.calls().back().text,
              "Failed to load drawing:\n" + other.string() + "\n\nUnsupported file format");
}

TEST_F(ProjectControllerTest, AMigratedDrawingSaysSoAndAReadOnlyOneListsItsFields) {
    load_png(gradient());
    const Json shape = project_square(1, 1, 3, "A1");
    // With neither a format nor a version in it, the file is taken as version 1.
    const fs::path legacy = write("legacy.json", dump_json(Json{{"polygons", Json::array({shape})}}));
    prompts.script(Path(legacy));
    ASSERT_TRUE(project().load_drawing());
    EXPECT_EQ(prompts.calls().back().title, "Drawing Migration");
    EXPECT_EQ(prompts.calls().back().text,
              "Drawing migrated in memory:\n- QuorrinDrawing: v1 -> v2\nThe original file will be "
              "backed up before its first save.");
    // Saved under another name, and the backup of the file that was loaded is made all the same.
    prompts.script(Path(folder / "copy.json"));
    ASSERT_TRUE(project().save_drawing());
    EXPECT_TRUE(fs::exists(folder / "legacy.json.pre-v1.bak"));

    // A current drawing with a field this version does not know opens read-only, silently.
    Json current = read_json(folder / "copy.json");
    current["polygons"][0]["sparkle"] = true;
    const fs::path unknown = write("unknown.json", dump_json(current));
    const std::size_t before = prompts.calls().size();
    prompts.script(Path(unknown));
    ASSERT_TRUE(project().load_drawing());
    // The one new call is the open dialog; no box mentions that the document is read-only.
    EXPECT_EQ(prompts.calls().size(), before + 1);
    EXPECT_TRUE(app.document_read_only());
}

// --- the window --------------------------------------------------------------------------

TEST(ProjectControllerWindow, TheWindowFitsTheImageOrIsMaximisedForOneLargerThanTheScreen) {
    testing::FakeUiScheduler scheduler;
    FakePrompts prompts;
    // The window must outlive the application built on it, so app lives in the inner block and the
    // window is deleted after that block ends.
    QPointer<QMainWindow> root = new QMainWindow;
    root->show();
    {
        OstrealApp app(root, ApplicationPorts{scheduler, prompts});
        // Loads an empty project whose image has the given size, without any file or dialog.
        auto load = [&](int width, int height) {
            return app._ensure_controllers().project.load_project_payload(build_project_payload(
                AnnotationState(), encode_png_rgb(gradient(width, height)), "w.png", width,
                height, 0));
        };
        ASSERT_TRUE(load(120, 90));
        // Lets Qt deliver the pending resize and layout events; before that the sizes checked
        // below could still be the old ones.
        QCoreApplication::processEvents();
        EXPECT_FALSE(root->windowState() & Qt::WindowMaximized);
        // The canvas, not the whole window, holds the image and the room below it (the four
        // screens people use are checked in main_window_screens_test).
        const QWidget* viewport = app.canvas_view()->viewport();
        EXPECT_GE(viewport->width(), 120);
        // The image height plus 50 px of room below it.
        EXPECT_GE(viewport->height(), 90 + 50);
        EXPECT_TRUE(app.menu_registry().entry_enabled(MenuId::Project, menu_labels::SAVE_PROJECT));
        EXPECT_TRUE(app.menu_registry().entry_enabled(MenuId::Drawing, menu_labels::LOAD_DRAWING));
        EXPECT_FALSE(app.menu_registry().entry_enabled(MenuId::File, menu_labels::EXPORT_CSV));
        EXPECT_EQ(root->windowTitle().toStdString(), std::string(APP_NAME) + " v" +
                                                         std::string(APP_DISPLAY_VERSION));

        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        // One pixel wider than the screen and only 10 high, so the width alone must be enough to
        // maximise the window.
        ASSERT_TRUE(load(screen.width() + 1, 10));
        EXPECT_TRUE(root->windowState() & Qt::WindowMaximized);
    }
    delete root;
}

}  // namespace
}  // namespace quorrin
