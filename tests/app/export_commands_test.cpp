// The File menu exports of the open image over scripted dialogs: preconditions, which shapes
// reach each format, the reports, failures that keep the user's old file, the full-resolution
// render, and the per-image Batch Export window on the task runner.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/formats/batch_export.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "app/application_controllers.h"
#include "core_support/python_oracle.h"
#include "qt_support/scratch_app_test.h"
#include "views/batch_export_dialog.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using oracle::python_literal;
using oracle::run_python;
using testing::rect;
using testing::ScratchAppTest;

// Drives the export commands of an application object whose prompts are scripted, then reads the
// written files back, partly with Python tools that share no code with the exporters. A test loads
// the four-shape document, scripts the path that the next save dialog returns, runs a command
// through exports() and compares last(), the newest prompt. Batch runs work on another thread:
// those tests hold the worker inside the fault hook, change or cancel something meanwhile, release
// it and call finish_tasks() before the final checks.
class ExportCommandsTest : public ScratchAppTest {
protected:
    ExportCommandsTest() : ScratchAppTest("export-commands") {}
    ~ExportCommandsTest() override {
        // Both hooks are set through free functions and would outlive the fixture: a write fault
        // left in place would break the next test, and the batch hooks refer to locals of a test
        // body that has already returned.
        set_atomic_write_fault_for_testing({});
        set_batch_export_fault_for_testing({});
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // topLevelWidgets() returns its list by value, so deleting a window does not disturb
            // the loop over it.
            if (dynamic_cast<BatchExportDialog*>(window)) delete window;
        }
    }

    // A 40 x 30 image with a red box, a blue box with a hole over it, an angle, and an unnamed
    // box in a hidden group.
    void load_document() {
        app.set_working_image(cv::Mat(30, 40, CV_8UC3, cv::Scalar(200, 200, 200)));
        // cv::Mat takes rows before columns, cv::Size takes width before height; both lines
        // describe the same image, 40 wide and 30 high.
        app.used_mask = Occupancy(cv::Size(40, 30));
        app.image_path = folder / "part.png";
        app.set_label_classes(Json::array({{{"name", "plate"}, {"color", "#ff0000"}}}));
        app.group_meta() = {{"Default", {{"visible", true}, {"locked", false}}},
                            {"Hidden", {{"visible", false}, {"locked", false}}}};
        app.layer_order() = {"Default", "Hidden"};
        // The tests read pixels by these positions: x 15, y 15 lies in the overlap of Red and
        // Blue, x 22, y 16 in Blue's hole, and x 35, y 5 in the box of the hidden group.
        const Json shapes = Json::array(
            {{{"name", "Red"}, {"points", rect(2, 2, 20, 20)}, {"color", "#ff0000"}, {"class_id", 0}},
             {{"name", "Blue"}, {"points", rect(10, 10, 30, 25)}, {"color", "#0000ff"},
              {"holes", Json::array({rect(20, 14, 24, 18)})}},
             {{"name", "Corner"}, {"shape_type", "angle"}, {"points", Json::array({{5, 27}, {15, 27}, {15, 22}})}},
             {{"points", rect(32, 2, 38, 8)}, {"group", "Hidden"}, {"color", "#00ff00"}}});
        std::vector<ShapeRecord> records;
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            // The index supplies the number in a missing name: the fourth box, at index 3, turns
            // up in the exports as "Poly4".
            records.push_back(app._deserialize_polygon(shapes[i], static_cast<long long>(i)));
        }
        app.set_polygons(std::move(records));
        // All four shapes are visible by their own flags, so the last box is hidden by its group
        // alone.
        app.set_polygon_visibility({true, true, true, true});
        // Comes after set_polygons(), because the occupancy is derived from the shapes then in
        // place.
        app.rebuild_used_mask();
    }
    ExportController& exports() { return app._ensure_controllers().export_; }
    // Needs at least one earlier prompt, since back() on an empty list is undefined.
    const testing::PromptCall& last() const { return t.prompts.calls().back(); }
    std::string out(const std::string& name) { return (folder / name).string(); }
    // The Batch Export window the command opens, or null when it opens none.
    BatchExportDialog* open_batch_dialog() {
        app.show_batch_export_dialog();
        BatchExportDialog* dialog = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // The command hands back no pointer, so the window is found by its type; with several
            // open, the last one in Qt's list is returned.
            if (auto* found = dynamic_cast<BatchExportDialog*>(window)) dialog = found;
        }
        return dialog;
    }
};

TEST_F(ExportCommandsTest, PreconditionsStopBeforeAnyDialog) {
    struct Case {
        std::function<bool(ExportController&)> command;
        std::string kind, title, text;
    };
    // Nothing is loaded here, so each command stops at its first check. The canvas export appears
    // twice because its two modes need different things: true needs an image, false a canvas that
    // is ready.
    const std::vector<Case> cases = {
        {[](ExportController& e) { return e.export_csv(); }, "info", "Info", "No polygons drawn."},
        {[](ExportController& e) { return e.export_labelme(); }, "error", "Error", "No image loaded."},
        {[](ExportController& e) { return e.export_voc(); }, "error", "Error", "No image loaded."},
        {[](ExportController& e) { return e.export_coco(); }, "error", "COCO Export",
         "Load an image before exporting COCO annotations."},
        {[](ExportController& e) { return e.export_yolo(); }, "error", "YOLO Export",
         "Load an image before exporting YOLO annotations."},
        {[](ExportController& e) { return e.export_svg(); }, "info", "Info", "No image or polygons to export."},
        {[](ExportController& e) { return e.export_dxf(); }, "info", "Info", "No polygons to export."},
        {[](ExportController& e) { return e.save_mask(true); }, "error", "Error", "No image/mask available to save."},
        {[](ExportController& e) { return e.export_canvas(true); }, "error", "Error", "No image loaded."},
        {[](ExportController& e) { return e.export_canvas(false); }, "error", "Error", "Canvas is not ready."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(c.command(exports()));
        EXPECT_EQ(last().kind, c.kind);
        EXPECT_EQ(last().title, c.title);
        EXPECT_EQ(last().text, c.text);
    }
    // Covers the whole loop at once: no command got as far as asking for a path.
    EXPECT_TRUE(t.prompts.save_dialogs().empty());
    app.show_batch_export_dialog();
    EXPECT_EQ(last().title + ": " + last().text, "Batch Export: Load an image first.");
}

TEST_F(ExportCommandsTest, EachCommandWritesWhatItsFormatHoldsAndReports) {
    load_document();
    struct Case {
        std::function<bool(ExportController&)> command;
        std::string file, dialog, extension, title, text;
    };
    // LabelMe and Pascal VOC are expected to pass an empty dialog title; the other commands name
    // theirs.
    const std::vector<Case> cases = {
        {[](ExportController& e) { return e.export_csv(); }, "d.csv", "Save CSV File", ".csv", "Exported",
         "CSV file saved:\n"},
        {[](ExportController& e) { return e.export_labelme(); }, "d.json", "", ".json", "Exported",
         "Saved in LabelMe format:\n"},
        {[](ExportController& e) { return e.export_voc(); }, "d.xml", "", ".xml", "Exported",
         "Saved in Pascal VOC format:\n"},
        {[](ExportController& e) { return e.export_coco(); }, "d.coco.json", "Export COCO Instance Segmentation",
         ".json", "COCO Export", "COCO annotations saved:\n"},
        {[](ExportController& e) { return e.export_yolo(); }, "d.txt", "Export YOLO Segmentation Labels", ".txt",
         "YOLO Export", "YOLO labels saved:\n"},
        {[](ExportController& e) { return e.export_svg(); }, "d.svg", "Export to SVG", ".svg", "Exported",
         "SVG file saved:\n"},
        {[](ExportController& e) { return e.export_dxf(); }, "d.dxf", "Export to CAD (DXF)", ".dxf", "Exported",
         "CAD DXF file saved at 1:1 scale:\n"},
        {[](ExportController& e) { return e.save_mask(false); }, "bin.png", "Save Mask Image", ".png", "Saved",
         "Mask saved to:\n"},
        {[](ExportController& e) { return e.save_mask(true); }, "col.png", "Save Mask Image", ".png", "Saved",
         "Mask saved to:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The answer has to be in place before the command runs, because the scripted dialog
        // returns at once instead of waiting for a user.
        t.prompts.script(std::optional<fs::path>(folder / c.file));
        EXPECT_TRUE(c.command(exports()));
        EXPECT_EQ(t.prompts.save_dialogs().back().title, c.dialog);
        EXPECT_EQ(t.prompts.save_dialogs().back().default_extension, c.extension);
        EXPECT_EQ(last().title, c.title);
        // Compares just the lead and the path, since warnings may follow them. The two longer
        // reports are compared in full below.
        EXPECT_EQ(last().text.substr(0, c.text.size() + out(c.file).size()), c.text + out(c.file));
    }
    // Index 4 is the YOLO case. The proposed name takes the stem of the image, so "part.png" gives
    // "part.txt".
    EXPECT_EQ(t.prompts.save_dialogs()[4].initial_file, fs::path("part.txt"));
    std::vector<std::string> reports;
    for (const auto& call : t.prompts.calls()) {
        if (call.kind == "info") reports.push_back(call.text);
    }
    // With one info box per command, reports[i] belongs to cases[i]. The assertion also stops the
    // test before the indexing below could run past the end.
    ASSERT_EQ(reports.size(), cases.size());
    EXPECT_EQ(reports[1], "Saved in LabelMe format:\n" + out("d.json") +
                              "\n\nWarnings:\nBlue: holes are not representable in LabelMe polygon format");
    // The shape with a hole is Blue. One of the four shapes is skipped as invalid, which leaves
    // the three label lines that the script counts in d.txt.
    EXPECT_EQ(reports[4], "YOLO labels saved:\n" + out("d.txt") + "\nClass metadata:\n" + out("d.yaml") +
                              "\n\n1 shape(s) contain holes; outer boundaries were exported.\n"
                              "1 invalid shape(s) were skipped.");

    // The hidden group's box (green, at x 32..38) is in every file but the SVG; the CSV holds
    // the stored pixels, the angle's stroke included and the hole left out.
    const std::string script = fmt::format(R"PY(
import json, csv, cv2, ezdxf, subprocess, xml.etree.ElementTree as ET
o = {}
rows = list(csv.reader(open(o + "/d.csv", encoding="utf-8-sig", newline="")))
codes = [r[2] for r in rows[1:]]
print(rows[0], sorted(set(codes)), ["22", "16", "Blue"] in rows, any(r[2] == "Corner" for r in rows))
print([s["description"] for s in json.load(open(o + "/d.json"))["shapes"]])
print(len(ET.parse(o + "/d.xml").getroot().findall("object")))
print(len(json.load(open(o + "/d.coco.json"))["annotations"]), len(open(o + "/d.txt").read().splitlines()))
print(len(ezdxf.readfile(o + "/d.dxf").modelspace().query("LWPOLYLINE")) >= 3)
b = cv2.imread(o + "/bin.png", cv2.IMREAD_UNCHANGED)
c = cv2.imread(o + "/col.png", cv2.IMREAD_UNCHANGED)
print(b[5, 35], c[5, 35].tolist(), c[15, 15].tolist(), 0 < b[27, 10] <= 255)
png = subprocess.run(["rsvg-convert", o + "/d.svg"], capture_output=True, check=True).stdout
svg = cv2.imdecode(__import__("numpy").frombuffer(png, "uint8"), cv2.IMREAD_COLOR)
print(svg[5, 35].tolist())
)PY",
                                           python_literal(folder.string()));
    // The first False says that x 22, y 16, inside Blue's hole, is not in the CSV. OpenCV reads
    // pixels as BGR, so [0, 255, 0] is the green box of the hidden group and [255, 0, 0] is Blue,
    // which covers Red in the mask. The SVG shows the plain background, 200, where the green box
    // would be.
    EXPECT_EQ(run_python(script),
              "['x', 'y', 'code'] ['Blue', 'Corner', 'Poly4', 'Red'] False True\n"
              "['Red', 'Blue', 'Poly4']\n"
              "3\n"
              "3 3\n"
              "True\n"
              "255 [0, 255, 0] [255, 0, 0] True\n"
              "[200, 200, 200]\n");
}

TEST_F(ExportCommandsTest, CancelledDialogWritesNothingAndAFailedWriteKeepsTheOldFile) {
    load_document();
    // An optional without a path is how the script expresses a cancelled dialog.
    t.prompts.script(std::optional<fs::path>());
    EXPECT_FALSE(exports().export_csv());
    for (const auto& call : t.prompts.calls()) EXPECT_NE(call.kind, "info") << "a cancelled dialog shows nothing";

    struct Case {
        std::function<bool(ExportController&)> command;
        std::string file, title, lead;
    };
    const std::vector<Case> cases = {
        {[](ExportController& e) { return e.export_csv(); }, "old.csv", "CSV Export", "Could not save the CSV file:\n"},
        {[](ExportController& e) { return e.export_labelme(); }, "old.json", "LabelMe Export",
         "Could not save annotations:\n"},
        {[](ExportController& e) { return e.export_voc(); }, "old.xml", "Pascal VOC Export",
         "Could not save annotations:\n"},
        {[](ExportController& e) { return e.save_mask(false); }, "old.png", "Mask Export",
         "Could not save the mask image:\n"},
        {[](ExportController& e) { return e.export_dxf(); }, "old.dxf", "Export Error", "Failed to create DXF: "},
    };
    // The earlier files are written before the hook is set, so these set-up writes cannot run into
    // the fault themselves.
    for (const Case& c : cases) atomic_write_bytes(folder / c.file, "the user's earlier file");
    // Throwing while only the temporary file is concerned imitates a full disk before the new
    // content has taken the place of the old file.
    set_atomic_write_fault_for_testing([](const fs::path& temporary) {
        throw OsError(temporary.string(), "No space left on device");
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        t.prompts.script(std::optional<fs::path>(folder / c.file));
        EXPECT_FALSE(c.command(exports()));
        EXPECT_EQ(last().title, c.title);
        // Only the lead is compared, because the rest of the text carries the details of the
        // error.
        EXPECT_EQ(last().text.substr(0, c.lead.size()), c.lead);
        EXPECT_EQ(read_file_bytes(folder / c.file), "the user's earlier file");
    }
}

TEST_F(ExportCommandsTest, FullResolutionRenderFillsOnceOutlinesAndGrid) {
    load_document();
    app.show_grid.set(true);
    app.grid_density.set(1);
    // The canvas shows no grid at 100 % below its threshold, and neither does the picture: a
    // grid of 1 px used to cover every pixel of it.
    app.min_zoom_for_grid.set(101);
    {
        const cv::Mat rgb = exports().adapter().render_full_resolution();
        // at() takes the row first, so this is x 35, y 5, inside the hidden box, and the next line
        // is x 38, y 28, outside all shapes. With a spacing of 1 px a drawn grid would have
        // coloured both.
        EXPECT_EQ(rgb.at<cv::Vec3b>(5, 35), cv::Vec3b(200, 200, 200));
        EXPECT_EQ(rgb.at<cv::Vec3b>(28, 38), cv::Vec3b(200, 200, 200));
    }
    app.min_zoom_for_grid.set(100);
    // A spacing of 50 is larger than the 40 x 30 picture, so only the lines at x = 0 and y = 0
    // fall inside it.
    app.grid_density.set(50);
    app.set_highlight_only_index(0);
    // Without names, no text lies over the fills the test reads.
    app.edit_polygon(0).data["name"] = "";
    app.edit_polygon(1).data["name"] = "";
    const cv::Mat rgb = exports().adapter().render_full_resolution();
    ASSERT_EQ(rgb.size(), cv::Size(40, 30));
    // Inside red only, the overlap, blue only, the hidden box and untouched background.
    const cv::Vec3b red_tint = rgb.at<cv::Vec3b>(5, 5);
    // The render is in RGB order, so element 0 is red and element 2 is blue, the reverse of what
    // cv2 reads from a file.
    EXPECT_GT(red_tint[0], red_tint[2]);
    // The overlap must equal the pure red tint exactly, which shows that Blue's fill is not
    // blended on top. The colour mask decides the other way: there the later shape wins.
    EXPECT_EQ(rgb.at<cv::Vec3b>(15, 15), red_tint) << "the first shape drawn owns the overlap";
    // Row 22, column 26 is inside Blue, to the right of Red and below the hole, which ends at y
    // 18.
    const cv::Vec3b blue_tint = rgb.at<cv::Vec3b>(22, 26);
    EXPECT_GT(blue_tint[2], blue_tint[0]);
    EXPECT_EQ(rgb.at<cv::Vec3b>(5, 35), cv::Vec3b(200, 200, 200)) << "hidden shapes are neither filled nor drawn";
    EXPECT_EQ(rgb.at<cv::Vec3b>(2, 11), cv::Vec3b(255, 255, 0)) << "the highlighted outline is yellow";
    // Grid at x = 0 (y = 0 is covered by nothing else on the right side).
    EXPECT_EQ(rgb.at<cv::Vec3b>(28, 0), cv::Vec3b(237, 237, 237));
    EXPECT_EQ(rgb.at<cv::Vec3b>(0, 39), cv::Vec3b(237, 237, 237));

    t.prompts.script(std::optional<fs::path>(folder / "canvas.png"));
    EXPECT_TRUE(exports().export_canvas(true));
    EXPECT_EQ(last().text, "Full-resolution canvas saved:\n" + out("canvas.png"));
    // The [::-1] turns cv2's BGR pixel into RGB before the comparison with red_tint, so a file
    // written with swapped channels would print False.
    EXPECT_EQ(run_python(fmt::format("import cv2\nm = cv2.imread({}, cv2.IMREAD_UNCHANGED)\nprint(m.shape, m[5, 5][::-1].tolist() == {})",
                                     python_literal(out("canvas.png")),
                                     fmt::format("[{}, {}, {}]", red_tint[0], red_tint[1], red_tint[2]))),
              "(30, 40, 3) True\n");
}

// The batch worker reads the copy made when Export was pressed: timers and redraws still run
// under the progress window, and a change they make must reach neither the files nor a race.
TEST_F(ExportCommandsTest, BatchWindowRunsOnACapturedCopy) {
    load_document();
    BatchExportDialog* dialog = open_batch_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Batch Export");
    // Folder and prefix are prefilled from the image path: part.png in the scratch folder gives
    // that folder and "part".
    EXPECT_EQ(dialog->folder_entry->text().toStdString(), folder.string());
    EXPECT_EQ(dialog->prefix_entry->text(), "part");
    EXPECT_EQ(dialog->groups_list->count(), 2);
    // One more entry than the document's single label class.
    EXPECT_EQ(dialog->classes_list->count(), 2);
    // Each format's preset tick is checked first and then overwritten, which leaves LabelMe and
    // CSV as the two formats of this run.
    for (const BatchFormat& format : BATCH_FORMATS) {
        EXPECT_EQ(dialog->format_checks.at(std::string(format.key))->isChecked(), format.ticked);
        dialog->format_checks.at(std::string(format.key))->setChecked(format.key == "labelme" || format.key == "csv");
    }
    dialog->folder_entry->setText(QString::fromStdString((folder / "batch").string()));

    // reached tells the test that the worker has entered the hook, and release lets it go on. The
    // shared future can be waited on by each call of the hook; once released, later waits return
    // at once.
    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::once_flag first;
    set_batch_export_fault_for_testing([&](const std::string&) {
        // The hook runs once per format, and a second set_value() on the same promise would throw,
        // so only the first call may signal.
        std::call_once(first, [&] { reached.set_value(); });
        released.wait();
    });
    dialog->export_button->click();
    // While a run is active the button stays disabled, so a second click cannot start another one
    // beside it.
    EXPECT_FALSE(dialog->export_button->isEnabled());
    // The wait is bounded, so a run that never gets to the hook fails here instead of hanging.
    // After it the worker stands still until release is set.
    ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // What a timer could do meanwhile: a new image and document.
    t.scheduler.after(0, [&] {
        app.set_polygons({});
        // The new image is 8 pixels wide, so the width of 40 in the LabelMe file below can come
        // from the captured copy only.
        app.set_working_image(cv::Mat(8, 8, CV_8UC3, cv::Scalar(0, 0, 0)));
    });
    t.scheduler.advance(1);
    // The worker may go on only now that the live document has changed; released earlier, it could
    // finish on the unchanged document and the test would prove nothing.
    release.set_value();
    finish_tasks();
    EXPECT_TRUE(dialog->export_button->isEnabled());
    EXPECT_EQ(last().kind, "info");
    // The four annotations are those of the captured shapes, for the live document is empty by
    // this time.
    EXPECT_EQ(last().text, "Batch export finished.\n\nFormats completed: 2\nFormats failed: 0\nWarnings: 1\n"
                           "Annotations exported: 4\n\nManifest:\n" +
                               (folder / "batch" / "part.export_manifest.json").string());
    const Json labelme = read_json(folder / "batch" / "part.labelme.json");
    // Three of the four shapes: the angle is left out, as in the single LabelMe export.
    EXPECT_EQ(labelme["shapes"].size(), 3u);
    EXPECT_EQ(labelme["imageWidth"], 40);
    EXPECT_TRUE(app.polygons().empty()) << "the live document is left as the callback made it";

    // A run whose format fails reports it in a warning box, and refusals come before any run.
    load_document();
    // Replaces the hook that waited. It throws for one key only, so one of the two ticked formats
    // fails and the summary becomes a warning.
    set_batch_export_fault_for_testing([](const std::string& key) {
        if (key == "csv") throw ValueError("disk full");
    });
    dialog->export_button->click();
    finish_tasks();
    EXPECT_EQ(last().kind, "warning");
    EXPECT_NE(last().text.find("Formats failed: 1"), std::string::npos);
    EXPECT_NE(last().text.find("\n\nFailures:\ncsv: disk full"), std::string::npos);
    // Each step adds a missing choice without restoring the one before, so the texts also fix the
    // order of the checks: folder first, then groups, then classes.
    dialog->classes_list->clearSelection();
    dialog->export_button->click();
    EXPECT_EQ(last().text, "Select at least one class.");
    dialog->groups_list->clearSelection();
    dialog->export_button->click();
    EXPECT_EQ(last().text, "Select at least one group.");
    // A folder made of blanks counts as empty.
    dialog->folder_entry->setText("  ");
    dialog->export_button->click();
    EXPECT_EQ(last().title + ": " + last().text, "Batch Export: Choose an output folder.");
    // The refused clicks must not have left a task running.
    EXPECT_EQ(app._ensure_controllers().tasks.active_count(), 0u);
}

TEST_F(ExportCommandsTest, BatchCancelIsReportedAndLeavesNoManifest) {
    load_document();
    BatchExportDialog* dialog = open_batch_dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->folder_entry->setText(QString::fromStdString((folder / "batch").string()));
    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Acts on one key only, so formats that come before LabelMe are written without a pause, and
    // the promise is set just once.
    set_batch_export_fault_for_testing([&](const std::string& key) {
        if (key != "labelme") return;
        reached.set_value();
        released.wait();
    });
    // Makes sure that the format at which the hook stops is part of the run, whatever its preset
    // tick.
    dialog->format_checks.at("labelme")->setChecked(true);
    dialog->export_button->click();
    ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The worker is still held inside LabelMe when the cancel arrives, which makes the outcome
    // repeatable: COCO has been written, while the mask and the manifest have not.
    app._ensure_controllers().tasks.cancel_all();
    release.set_value();
    finish_tasks();
    EXPECT_EQ(last().text, "Batch export was cancelled safely.");
    EXPECT_TRUE(fs::exists(folder / "batch" / "part.coco.json")) << "formats written before the cancel stay";
    EXPECT_FALSE(fs::exists(folder / "batch" / "part.mask.png"));
    // The manifest comes with a finished batch, so its absence marks the folder as incomplete.
    EXPECT_FALSE(fs::exists(folder / "batch" / "part.export_manifest.json"));
    EXPECT_TRUE(dialog->export_button->isEnabled());
}

}  // namespace
}  // namespace quorrin
