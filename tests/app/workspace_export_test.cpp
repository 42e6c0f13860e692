// A workspace turned into a training set: the tree by split with merged COCO and YOLO files
// read back by Python, per-image formats, the request errors, failing items that leave nothing
// half-exported, and the item that was current loaded again afterwards.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/formats/batch_export.h"
#include "annotation_core/formats/workspace_export.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/workspace/workspace_service.h"
#include "app/application_controllers.h"
#include "core_support/python_oracle.h"
#include "qt_support/scratch_app_test.h"
#include "views/workspace_export_dialog.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using oracle::python_literal;
using oracle::run_python;
using testing::rect;
using testing::ScratchAppTest;

// Exports a small workspace of three images and checks the result from the manifest, the files on
// disk and, for several formats, a Python script that reads them back. make_workspace has to run
// before run, which writes to the "out" folder and returns the manifest; without a workspace the
// call throws. The items differ in split, shapes and colour, so a check can tell which one a file
// came from. A fault hook makes one format fail on demand, and the destructor removes it along
// with any export dialog still open.
class WorkspaceExportTest : public ScratchAppTest {
protected:
    WorkspaceExportTest() : ScratchAppTest("workspace-export") {}
    ~WorkspaceExportTest() override {
        // The hook is shared beyond one test, and the one set below refers to a local variable of
        // its test; left in place it would be called after that variable is gone.
        set_batch_export_fault_for_testing({});
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (dynamic_cast<WorkspaceExportDialog*>(window)) delete window;
        }
    }

    // Three 40 x 30 items named "same.png" (two) and "c.png", split Train, Validation and
    // Unassigned; item 0 has a class-0 box, item 1 an unclassified one, and item 1 is current.
    void make_workspace() {
        std::vector<fs::path> images;
        for (int i = 0; i < 3; ++i) {
            // The blue channel is 0, 20 or 40, so a pixel read from an exported image shows which
            // item it is. Rows come first: 30 high, 40 wide.
            cv::Mat bgr(30, 40, CV_8UC3, cv::Scalar(20 * i, 100, 200));
            // Each image has its own folder, since one folder cannot hold two files named
            // "same.png".
            const fs::path path = folder / "sources" / fmt::format("{}", i) / (i < 2 ? "same.png" : "c.png");
            // cv::imwrite does not create missing folders.
            fs::create_directories(path.parent_path());
            cv::imwrite(path.string(), bgr);
            images.push_back(path);
        }
        app.set_label_classes(Json::array({{{"name", "plate"}, {"color", "#ff0000"}}}));
        app.create_workspace_at(folder / "set", images);
        const char* splits[] = {"Train", "Validation", "Unassigned"};
        // The splits go straight into the item records, and the save at the end of this function
        // stores them.
        for (int i = 0; i < 3; ++i) items()[static_cast<std::size_t>(i)]["split"] = splits[i];
        // Needs item 0 to be the open one, as it is after the workspace is created; the second box
        // is drawn after the switch to item 1.
        draw(rect(2, 2, 20, 20), 0);
        ASSERT_TRUE(app.switch_workspace_item(1));
        draw(rect(5, 5, 15, 15), -1);
        ASSERT_TRUE(app.save_workspace(true));
    }
    // Adds the shape through the document commands of the open item. Class 0 is "plate"; -1 leaves
    // it unclassified, which the exports list as "Unclassified".
    void draw(const Json& points, long long class_id) {
        app._ensure_document_commands().add_shape(app._deserialize_polygon(
            Json{{"name", "S"}, {"points", points}, {"class_id", class_id}, {"color", "#ff0000"}}));
    }
    std::string stem(int i) { return workspace_export_stem(items()[static_cast<std::size_t>(i)]); }
    // A filter left at nullopt lets every status or split through.
    Json run(const std::vector<std::string>& formats, std::optional<std::set<std::string>> statuses = std::nullopt,
             std::optional<std::set<std::string>> splits = std::nullopt) {
        return app._ensure_controllers().workspace.run_batch_export(folder / "out", formats, statuses, splits);
    }
    // Returns an empty string when nothing is thrown, so a request that wrongly succeeds fails the
    // comparison with its message.
    std::string error_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }
};

TEST_F(WorkspaceExportTest, DefaultFormatsMakeATreeByTrainingSplit) {
    make_workspace();
    EXPECT_NE(stem(0), stem(1)) << "two items of one name get different stems";
    EXPECT_EQ(stem(0).substr(0, 5), "same_");
    const Json manifest = run({"coco", "yolo", "binary_mask", "color_mask"});
    EXPECT_EQ(manifest["images_requested"], 3);
    EXPECT_EQ(manifest["images_completed"], 3);
    EXPECT_EQ(manifest["errors"], Json::array());
    EXPECT_EQ(manifest["warnings"],
              Json::array({"YOLO images with Unassigned split were exported under images/unassigned and are not "
                           "referenced by data.yaml."}));
    EXPECT_EQ(manifest["items"][1]["per_image_manifest"],
              (folder / "out" / "per_image" / stem(1) / (stem(1) + ".export_manifest.json")).string());
    EXPECT_EQ(workspace().current_index, 1) << "the item that was current is loaded again";
    // The single entry and single shape are the state of item 1 after it has been loaded again.
    EXPECT_EQ(app.history.entries().size(), 1u);
    EXPECT_EQ(app.polygons().size(), 1u);

    // The script is a format string, so the one pair of braces takes the output path; other braces
    // added to the Python code would have to be doubled.
    const std::string script = fmt::format(R"PY(
import json, os, yaml, cv2
o = {}
m = json.load(open(o + "/workspace.export_manifest.json"))
print(list(m.keys()))
coco = json.load(open(o + "/workspace.coco.json"))
print(coco["info"], [i["id"] for i in coco["images"]], [a["id"] for a in coco["annotations"]])
print([c["name"] for c in coco["categories"]])
print(all(os.path.exists(o + "/" + i["file_name"]) for i in coco["images"]))
for i in coco["images"]:
    stem = os.path.splitext(os.path.basename(i["file_name"]))[0]
    split = i["file_name"].split("/")[1]
    print(split, os.path.exists(o + "/labels/" + split + "/" + stem + ".txt"), cv2.imread(o + "/" + i["file_name"]).shape)
d = yaml.safe_load(open(o + "/data.yaml"))
print(d["train"], d["val"], d["test"], d["names"])
print(sorted(os.listdir(o + "/images")), sorted(os.listdir(o + "/labels")))
)PY",
                                           python_literal((folder / "out").string()));
    // Three images but two annotations, as the third has no shape; it still gets a label file. The
    // test folders exist although no item has that split. Shapes read (30, 40, 3) because OpenCV
    // gives the height first.
    EXPECT_EQ(run_python(script),
              "['format', 'created_at', 'workspace', 'source_workspace', 'formats', 'visible_only', "
              "'images_requested', 'images_completed', 'outputs', 'warnings', 'errors', 'items', 'manifest']\n"
              "{'description': 'set - Quorrin Studio', 'version': '1.0'} [1, 2, 3] [1, 2]\n"
              "['plate', 'Unclassified']\n"
              "True\n"
              "train True (30, 40, 3)\n"
              "val True (30, 40, 3)\n"
              "unassigned True (30, 40, 3)\n"
              "images/train images/val images/test {0: 'plate', 1: 'Unclassified'}\n"
              "['test', 'train', 'unassigned', 'val'] ['test', 'train', 'unassigned', 'val']\n");
}

// The LabelMe and VOC files named the managed copy "<id>.png", which is nowhere in the export,
// so LabelMe refused to open every one; they name the export's own copy of the image.
TEST_F(WorkspaceExportTest, PerImageFormatsNameTheExportedImageAndWriteNoDatasetFiles) {
    make_workspace();
    const Json manifest = run({"labelme", "voc"});
    // No merged dataset was asked for, so outputs is empty. The images are still copied, because
    // the per-image files refer to them.
    EXPECT_EQ(manifest["outputs"], Json::object());
    EXPECT_EQ(manifest["errors"], Json::array());
    EXPECT_FALSE(fs::exists(folder / "out" / "labels"));
    EXPECT_FALSE(fs::exists(folder / "out" / "workspace.coco.json"));
    EXPECT_FALSE(fs::exists(folder / "out" / "data.yaml"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(fs::exists(folder / "out" / "per_image" / stem(i) / (stem(i) + ".export_manifest.json")));
    }
    // LabelMe's own loader opens each file with the image it names; each VOC file names an
    // image of the export.
    const std::string script = fmt::format(R"PY(
import glob, cv2, numpy
import xml.etree.ElementTree as ET
from labelme.label_file import LabelFile
o = {}
for stem in [{}, {}, {}]:
    f = LabelFile(o + "/per_image/" + stem + "/" + stem + ".labelme.json")
    image = cv2.imdecode(numpy.frombuffer(f.imageData, numpy.uint8), cv2.IMREAD_COLOR)
    name = ET.parse(o + "/per_image/" + stem + "/" + stem + ".voc.xml").getroot().find("filename").text
    print(f.imagePath, image.shape, image[0, 0].tolist(), [s["label"] for s in f.shapes], name,
          glob.glob(o + "/images/*/" + name) != [])
)PY",
                                           python_literal((folder / "out").string()), python_literal(stem(0)),
                                           python_literal(stem(1)), python_literal(stem(2)));
    // The image path is relative to per_image/<stem>/, so two steps up lead to the export root.
    // The first colour value, 0, 20 or 40, confirms that each file opens its own image, and the
    // last item has no labels.
    EXPECT_EQ(run_python(script),
              fmt::format("../../images/train/{0}.png (30, 40, 3) [0, 100, 200] ['plate'] {0}.png True\n"
                          "../../images/val/{1}.png (30, 40, 3) [20, 100, 200] ['Unclassified'] {1}.png True\n"
                          "../../images/unassigned/{2}.png (30, 40, 3) [40, 100, 200] [] {2}.png True\n",
                          stem(0), stem(1), stem(2)));
}

// The warning listed the kinds in a fixed order instead of the order they first occurred.
TEST_F(WorkspaceExportTest, YoloWarningListsKindsInTheOrderFirstCounted) {
    make_workspace();
    // Current item 1: after its box, a shape past the right edge, an angle, a shape with a hole.
    for (const Json& shape : {Json{{"name", "Out"}, {"points", rect(30, 5, 45, 10)}},
                              Json{{"name", "A"}, {"shape_type", "angle"}, {"points", Json::array({{1, 1}, {5, 5}, {9, 1}})}},
                              Json{{"name", "H"}, {"points", rect(2, 2, 20, 20)}, {"holes", Json::array({rect(5, 5, 8, 8)})}}}) {
        // Added to the open item without a save here, and the export still counts them. Their
        // order sets the order of the kinds in the warning.
        app._ensure_document_commands().add_shape(app._deserialize_polygon(shape));
    }
    // The filter leaves item 1 alone. The shape from x 30 to 45 exceeds the width of 40 and is
    // clipped, the angle is skipped, and the last shape counts for its hole.
    const Json manifest = run({"yolo"}, std::nullopt, std::set<std::string>{"Validation"});
    EXPECT_EQ(manifest["warnings"], Json::array({"same.png: YOLO warnings {'clipped': 1, 'skipped': 1, 'holes': 1}."}));
}

TEST_F(WorkspaceExportTest, RequestErrorsStopBeforeAnything) {
    // Has to come before make_workspace, while no workspace is open.
    EXPECT_EQ(error_of([&] { run({"coco"}); }), "Open a multi-image workspace first.");
    make_workspace();
    // An unknown format counts as no format, so the message is the one for an empty choice.
    EXPECT_EQ(error_of([&] { run({"pdf"}); }), "Select at least one export format.");
    EXPECT_EQ(error_of([&] { run({"coco"}, std::set<std::string>{"Approved"}); }),
              "No workspace images match the selected filters.");
    // Refused requests must not even create the output folder. Checked before the valid run below,
    // which does.
    EXPECT_FALSE(fs::exists(folder / "out"));
    // Only the Unassigned item: data.yaml still names the three split folders.
    const Json manifest = run({"yolo"}, std::nullopt, std::set<std::string>{"Unassigned"});
    EXPECT_EQ(manifest["images_requested"], 1);
    EXPECT_EQ(manifest["warnings"].size(), 1u);
    EXPECT_EQ(run_python(fmt::format("import yaml\nd = yaml.safe_load(open({}))\nprint(d['train'], d['val'], d['test'])",
                                     python_literal((folder / "out" / "data.yaml").string()))),
              "images/train images/val images/test\n");
}

// A per-image format that failed (here a DXF) used to take the item's image and labels out of
// the dataset as well; they are whole and stay, and the format's error is listed.
TEST_F(WorkspaceExportTest, FailedItemsLeaveNoHalfExportedFilesAndAFailedFormatKeepsTheDataset) {
    make_workspace();
    // Item 0's managed image is gone; item 2's DXF fails.
    fs::remove(app._workspace_item_image_path(items()[0]));
    // Item 0 fails on its missing image before any DXF is written, so the first DXF run belongs to
    // item 1 and the second to item 2.
    int dxf_runs = 0;
    set_batch_export_fault_for_testing([&](const std::string& key) {
        if (key == "dxf" && ++dxf_runs == 2) throw OsError("", "DXF writer failed");
    });
    const std::string missing = app._workspace_item_image_path(items()[0]).string();
    const Json manifest = run({"coco", "yolo", "dxf"});
    EXPECT_EQ(manifest["images_requested"], 3);
    // Item 2 counts as completed despite its DXF error, since its image and labels were written;
    // only item 0 is missing from the count.
    EXPECT_EQ(manifest["images_completed"], 2);
    EXPECT_EQ(manifest["errors"],
              Json::array({{{"image", "same.png"}, {"error", "Managed image is missing: " + missing}},
                           {{"image", "c.png"}, {"error", "dxf: DXF writer failed"}}}));
    const Json coco = read_json(folder / "out" / "workspace.coco.json");
    ASSERT_EQ(coco["images"].size(), 2u);
    // Ids follow the position in the workspace, starting at 1, so they do not shift when an item
    // fails.
    EXPECT_EQ(coco["images"][0]["id"], 2) << "the missing item's image id stays unused";
    EXPECT_EQ(coco["images"][1]["id"], 3);
    EXPECT_EQ(coco["images"][1]["file_name"], "images/unassigned/" + stem(2) + ".png");
    EXPECT_FALSE(fs::exists(folder / "out" / "images" / "train" / (stem(0) + ".png")));
    EXPECT_TRUE(fs::exists(folder / "out" / "images" / "unassigned" / (stem(2) + ".png")));
    EXPECT_TRUE(fs::exists(folder / "out" / "labels" / "unassigned" / (stem(2) + ".txt")));
    EXPECT_TRUE(fs::exists(folder / "out" / "labels" / "val" / (stem(1) + ".txt")));
    // The failed item has no entry here, so index 1 is the third image.
    ASSERT_EQ(manifest["items"].size(), 2u);
    EXPECT_EQ(manifest["items"][1]["image"], "c.png");
    EXPECT_TRUE(fs::exists(manifest["items"][1]["per_image_manifest"].get<std::string>()));
    EXPECT_EQ(workspace().current_index, 1);
}

TEST_F(WorkspaceExportTest, MenuDialogWithItsDefaultTicksReports) {
    // The comma makes the call run first and then reads the last prompt it produced.
    EXPECT_EQ((app._ensure_controllers().workspace.show_batch_export(), t.prompts.calls().back().text),
              "Open a workspace first.");
    make_workspace();
    app._ensure_controllers().workspace.show_batch_export();
    auto* dialog = dynamic_cast<WorkspaceExportDialog*>(app.workspace_export_window.data());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Batch Export Workspace");
    EXPECT_EQ(dialog->folder_entry->text().toStdString(), (folder / "exports").string());
    std::vector<std::string> ticked;
    // Goes through the format table, so the ticked keys come out in table order whatever the
    // layout of the dialog.
    for (const BatchFormat& format : BATCH_FORMATS) {
        if (dialog->format_checks.at(std::string(format.key))->isChecked()) ticked.emplace_back(format.key);
    }
    EXPECT_EQ(ticked, (std::vector<std::string>{"coco", "yolo", "binary_mask", "color_mask"}));
    EXPECT_EQ(dialog->status_choice->count(), 5);
    EXPECT_EQ(dialog->split_choice->currentText(), "All splits");
    dialog->export_button->click();
    // Refers to an entry in the list of recorded prompts, so it is read in full before the next
    // click adds another.
    const auto& box = t.prompts.calls().back();
    EXPECT_EQ(box.kind, "info");
    EXPECT_EQ(box.title, "Workspace Export");
    // The one warning is about the image with the Unassigned split. The path shows that the export
    // went to the folder the dialog suggested.
    EXPECT_EQ(box.text, "Workspace export completed.\n\nImages: 3/3\nWarnings: 1\nErrors: 0\n\nManifest:\n" +
                            (folder / "exports" / "workspace.export_manifest.json").string());
    // No item has this status, so the second export is refused while the files of the first
    // remain.
    dialog->status_choice->setCurrentText("Approved");
    dialog->export_button->click();
    EXPECT_EQ(t.prompts.calls().back().text, "No workspace images match the selected filters.");
    EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
}

}  // namespace
}  // namespace quorrin
