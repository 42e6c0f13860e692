// The per-image export layer without the application: file-name stems, class names, the
// LabelMe, VOC, pixel CSV and mask writers read back by real readers, and the batch run with
// its failures, cancellation and manifest.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/formats/batch_export.h"
#include "annotation_core/formats/workspace_export.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using oracle::python_literal;
using oracle::run_python;

// Corners run from the top left along the top edge and back along the bottom, without repeating
// the first. The coordinates are stored as reals even when whole numbers are passed.
Json export_rect(double x0, double y0, double x1, double y1) {
    return Json::array({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

class BatchExportTest : public ::testing::Test {
protected:
    BatchExportTest() {
        std::string pattern = (fs::temp_directory_path() / "batch-export-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    ~BatchExportTest() override {
        // The fault hook outlives the fixture, so it is cleared here. Otherwise the fault set by
        // one test would strike the exports of the next.
        set_batch_export_fault_for_testing({});
        fs::remove_all(folder);
    }

    // A 40 x 30 image with a red box (class 0), a blue box with a hole (class 1, whose empty
    // name the document stores as "Class 2") overlapping it, an angle, and a box in a hidden
    // group (its stored name "Poly4").
    BatchExportSource source() {
        // Every call builds a fresh document and image, so a test may change its copy without
        // affecting another.
        AnnotationState::Fields fields;
        fields.shapes = Json::array(
            {{{"name", "Red"}, {"points", export_rect(2, 2, 20, 20)}, {"color", "#ff0000"}, {"class_id", 0}},
             {{"name", "Blue"}, {"points", export_rect(10, 10, 30, 25)}, {"color", "#0000ff"}, {"class_id", 1},
              {"holes", Json::array({export_rect(20, 14, 24, 18)})}},
             {{"name", "Corner"}, {"shape_type", "angle"}, {"points", Json::array({{5, 26}, {15, 26}, {15, 16}})}},
             {{"points", export_rect(32, 2, 38, 8)}, {"group", "Hidden"}, {"class_id", 7}}});
        fields.groups = {{"Default", {{"visible", true}, {"locked", false}}},
                         {"Hidden", {{"visible", false}, {"locked", false}}}};
        // A shape's class_id is an index into this list, so 0 and 1 are valid and the 7 of the
        // last shape has no class.
        fields.label_classes =
            Json::array({{{"name", "plate"}, {"color", "#ff0000"}}, {{"name", ""}, {"color", "#0000ff"}}});
        BatchExportSource result;
        result.document = AnnotationState(fields);
        // cv::Mat takes rows first: 30 rows and 40 columns make the image 40 wide and 30 high.
        result.image = cv::Mat(30, 40, CV_8UC3, cv::Scalar(10, 20, 30));
        result.image_filename = "part.png";
        return result;
    }
    // The pointers refer into the shapes of s. They must be taken after the last shape is
    // appended, and s must outlive them.
    std::vector<const Json*> pointers(const BatchExportSource& s) {
        std::vector<const Json*> shapes;
        for (const Json& shape : s.document.shapes) shapes.push_back(&shape);
        return shapes;
    }
    std::string path(const std::string& name) { return (folder / name).string(); }

    fs::path folder;
};

TEST(BatchExportNames, SafeStemsClassNamesAndCodes) {
    // In "a:b?c." both forbidden characters become underscores and the final dot goes, giving
    // "a_b_c". A run such as "<>|" yields a single underscore. A value that leaves nothing usable
    // falls back to "export", and a number is turned into text first.
    const std::vector<std::pair<Json, std::string>> stems = {
        {"a:b?c.", "a_b_c"}, {"???", "export"}, {"", "export"}, {nullptr, "export"},
        {" ..x_y.. ", "x_y"}, {"tab\there", "tab_here"}, {"a<>|b", "a_b"}, {12, "12"}};
    for (const auto& [value, expected] : stems) EXPECT_EQ(batch_safe_stem(value), expected) << value.dump();

    // Only an integer inside the list counts as a class, so 2, -1 and even the real 0.0 are
    // "Unclassified". A valid class with an empty name is called after its index, "Class_1".
    const Json classes = Json::array({{{"name", "plate"}}, {{"name", ""}}});
    const std::vector<std::pair<Json, std::string>> names = {
        {{{"class_id", 0}}, "plate"}, {{{"class_id", 1}}, "Class_1"}, {{{"class_id", 2}}, "Unclassified"},
        {{{"class_id", -1}}, "Unclassified"}, {{{"class_id", 0.0}}, "Unclassified"}, {Json::object(), "Unclassified"}};
    for (const auto& [shape, expected] : names) EXPECT_EQ(batch_class_name(shape, classes), expected) << shape.dump();

    // The number is used only when the name is missing. A name that is present but empty is kept
    // as it is.
    EXPECT_EQ(batch_shape_code(Json::object(), 3), "Poly3");
    EXPECT_EQ(batch_shape_code({{"name", ""}}, 3), "");
    EXPECT_EQ(batch_shape_code({{"name", "A"}}, 3), "A");
}

TEST_F(BatchExportTest, FilterByGroupClassAndVisibility) {
    BatchExportSource s = source();
    // Blue is switched off by its own flag, while the fourth shape keeps a true flag but sits in
    // an invisible group. The visible filter must drop both, leaving Red and Corner.
    s.document.visibility = {true, false, true, true};
    // Reduces each result to its shape codes. The fallback number 0 does not show in the results,
    // because the stored shapes have names.
    const auto names = [&](bool visible_only, std::optional<std::set<std::string>> groups,
                           std::optional<std::set<long long>> classes) {
        std::vector<std::string> result;
        for (const Json* shape : batch_filtered_shapes(s.document, visible_only, groups, classes)) {
            result.push_back(batch_shape_code(*shape, 0));
        }
        return result;
    };
    EXPECT_EQ(names(false, std::nullopt, std::nullopt), (std::vector<std::string>{"Red", "Blue", "Corner", "Poly4"}));
    EXPECT_EQ(names(true, std::nullopt, std::nullopt), (std::vector<std::string>{"Red", "Corner"}));
    // Without the visible filter, asking for an invisible group still returns its shape.
    EXPECT_EQ(names(false, std::set<std::string>{"Hidden"}, std::nullopt), (std::vector<std::string>{"Poly4"}));
    // Class 7 does not exist: that shape counts as unclassified (-1), like the angle.
    EXPECT_EQ(names(false, std::nullopt, std::set<long long>{-1}), (std::vector<std::string>{"Corner", "Poly4"}));
    EXPECT_EQ(names(false, std::nullopt, std::set<long long>{0, 1}), (std::vector<std::string>{"Red", "Blue"}));
}

TEST_F(BatchExportTest, LabelmeAndVocReadBackByTheirReaders) {
    BatchExportSource s = source();
    // Outlines beyond the image: one across its right edge, one wholly beyond it.
    s.document.shapes.push_back({{"name", "Wide"}, {"points", export_rect(-3.2, 4, 45, 9.5)}});
    s.document.shapes.push_back({{"name", "Out"}, {"points", export_rect(50, 40, 60, 45)}});
    // LabelMe's reader opens the image named in the file, relative to the file's folder, so the
    // picture has to exist beside part.json.
    cv::imwrite(path("part.png"), s.image);
    const ExportImageInfo image{"part.png", 40, 30};
    const std::vector<std::string> warnings =
        write_labelme_file(folder / "part.json", pointers(s), s.document.label_classes, image);
    // Only the lost hole of Blue is reported. The angle is left out without a warning.
    EXPECT_EQ(warnings, (std::vector<std::string>{"Blue: holes are not representable in LabelMe polygon format"}));
    write_voc_file(folder / "part.xml", pointers(s), s.document.label_classes, image);

    // The paths are inserted as Python literals, so quotes or backslashes in them cannot break the
    // script.
    const std::string script = fmt::format(R"PY(
from labelme.label_file import LabelFile
import xml.etree.ElementTree as ET
f = LabelFile({})
print(f.imagePath, [(s["label"], len(s["points"])) for s in f.shapes])
print(type(f.shapes[0]["points"][0][0]).__name__)
root = ET.parse({}).getroot()
print(root.find("filename").text, root.find("size/width").text, root.find("size/depth").text)
for o in root.findall("object"):
    b = o.find("bndbox")
    print(o.find("name").text, [b.find(k).text for k in ("xmin", "ymin", "xmax", "ymax")])
)PY",
                                           python_literal(path("part.json")), python_literal(path("part.xml")));
    // The angle appears in neither file, and class 7 reads as "Unclassified". VOC boxes are
    // limited to the last pixel, 39 across and 29 down: Wide runs from -3.2 to 45 and becomes 0 to
    // 39, its lower edge 9.5 rounds to 10, and Out collapses onto the corner pixel 39, 29.
    EXPECT_EQ(run_python(script),
              "part.png [('plate', 4), ('Class 2', 4), ('Unclassified', 4), ('Unclassified', 4), "
              "('Unclassified', 4)]\n"
              "float\n"
              "part.png 40 3\n"
              "plate ['2', '2', '20', '20']\n"
              "Class 2 ['10', '10', '30', '25']\n"
              "Unclassified ['32', '2', '38', '8']\n"
              "Unclassified ['0', '4', '39', '10']\n"
              "Unclassified ['39', '29', '39', '29']\n");
    // The key order of the file is LabelMe's own.
    const Json stored = read_json(folder / "part.json");
    std::vector<std::string> keys;
    for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
    // The label holds the class, so the shape's own name travels in the description.
    std::vector<std::string> descriptions;
    for (const Json& shape : stored["shapes"]) descriptions.push_back(shape["description"]);
    EXPECT_EQ(descriptions, (std::vector<std::string>{"Red", "Blue", "Poly4", "Wide", "Out"}));
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "flags", "shapes", "imagePath", "imageData",
                                              "imageHeight", "imageWidth"}));
}

TEST_F(BatchExportTest, PixelCsvHasBomCrLfAndMinimalQuoting) {
    // Each entry is row then column, while the file lists x first: {5, 7} is written as "7,5".
    const PixelBuffer first = {{0, 1}, {0, 2}};
    const PixelBuffer second = {{5, 7}};
    // The second code holds a comma and quotes, so it is quoted with its inner quotes doubled. The
    // null buffer adds no row and must not be followed.
    write_pixel_csv(folder / "p.csv", {{"plain", &first}, {"a,\"b\"", &second}, {"none", nullptr}});
    // Compared as raw bytes, because a text reader could hide the byte order mark and the line
    // ends.
    EXPECT_EQ(read_file_bytes(folder / "p.csv"),
              "\xEF\xBB\xBFx,y,code\r\n1,0,plain\r\n2,0,plain\r\n7,5,\"a,\"\"b\"\"\"\r\n");
    // The utf-8-sig codec takes off the byte order mark, which would otherwise stick to the first
    // header. The empty newline argument leaves the line ends to the csv module.
    EXPECT_EQ(run_python(fmt::format("import csv\nprint(list(csv.reader(open({}, encoding='utf-8-sig', newline=''))))",
                                     python_literal(path("p.csv")))),
              "[['x', 'y', 'code'], ['1', '0', 'plain'], ['2', '0', 'plain'], ['7', '5', 'a,\"b\"']]\n");
}

TEST_F(BatchExportTest, MasksKeepStrokeEdgesOrLaterShapesOnTopAndReachTheFileAsRgb) {
    BatchExportSource s = source();
    const cv::Size size(40, 30);
    const cv::Mat binary = union_mask(pointers(s), size);
    // The angle's anti-aliased stroke keeps its edge values in the File menu's binary mask.
    cv::Mat edges;
    // Picks the values that are neither background nor full, which only a smoothed edge produces.
    cv::inRange(binary, 1, 254, edges);
    EXPECT_GT(cv::countNonZero(edges), 0);
    // Indexed row first: x 22, y 16 lies in the hole, which spans 20 to 24 across and 14 to 18
    // down, and outside the red box.
    EXPECT_EQ(binary.at<uchar>(16, 22), 0) << "the hole of Blue stays empty";
    const cv::Mat color = color_mask(pointers(s), size);
    // The mask is in RGB order, so (0, 0, 255) is blue. The pixel at 12, 12 lies in both boxes,
    // and shape order decides which colour it gets.
    EXPECT_EQ(color.at<cv::Vec3b>(12, 12), cv::Vec3b(0, 0, 255)) << "the later blue shape covers the red one";
    EXPECT_EQ(color.at<cv::Vec3b>(5, 5), cv::Vec3b(255, 0, 0));

    // The batch masks leave the angle out entirely.
    const ExportMasks batch = batch_masks(pointers(s), size);
    cv::inRange(batch.binary, 1, 254, edges);
    EXPECT_EQ(cv::countNonZero(edges), 0);
    write_export_image(folder / "m.png", color);
    write_export_image(folder / "b.png", binary);
    // cv2 reads colour as BGR, so the red pixel must come back as [0, 0, 255], the reverse of the
    // mask in memory. Writing the mask without swapping channels would give [255, 0, 0]. The
    // binary mask must stay a single channel.
    EXPECT_EQ(run_python(fmt::format(R"PY(
import cv2
c = cv2.imread({}, cv2.IMREAD_UNCHANGED)
b = cv2.imread({}, cv2.IMREAD_UNCHANGED)
print(c.shape, c[5, 5].tolist(), c[12, 12].tolist(), b.shape, b.dtype)
)PY",
                                     python_literal(path("m.png")), python_literal(path("b.png")))),
              "(30, 40, 3) [0, 0, 255] [255, 0, 0] (30, 40) uint8\n");
}

TEST_F(BatchExportTest, EveryFormatIsWrittenAndReadBack) {
    std::vector<std::string> all;
    // Takes the keys from the table itself, so a format added there joins this test, and the
    // expected file list has to grow with it.
    for (const BatchFormat& format : BATCH_FORMATS) all.emplace_back(format.key);
    BatchExportRequest request{folder / "out", all, "a:b?c.", false, std::nullopt, std::nullopt};
    const Json manifest = run_batch_export(source(), request);
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder / "out")) {
        // Names are taken relative to the output folder, so the yolo files keep their subfolder.
        // The sort that follows is needed because the walk has no fixed order.
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder / "out").string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"a_b_c.coco.json", "a_b_c.dxf", "a_b_c.export_manifest.json",
                                               "a_b_c.labelme.json", "a_b_c.mask.png", "a_b_c.mask_color.png",
                                               "a_b_c.pixels.csv", "a_b_c.svg", "a_b_c.voc.xml",
                                               "yolo/a_b_c.txt", "yolo/a_b_c.yaml", "yolo/classes.txt"}));
    // Counts the shapes chosen for the run, the hidden one and the angle included, not those each
    // format managed to write.
    EXPECT_EQ(manifest["annotation_count"], 4);
    EXPECT_EQ(manifest["groups"], "all");
    EXPECT_EQ(manifest["errors"], Json::object());
    EXPECT_EQ(manifest["outputs"]["yolo"].size(), 3u);
    // The angle is the shape that COCO and YOLO skip, and Blue causes both warnings about holes.
    // The comparison also fixes the order of the warnings.
    EXPECT_EQ(manifest["warnings"],
              Json::array({"COCO skipped 1 invalid shape(s).", "YOLO holes: 1 shape(s).", "YOLO skipped: 1 shape(s).",
                           "Blue: holes are not representable in LabelMe polygon format"}));
    // The manifest on disk must equal the returned one, its own entry under "manifest" included.
    EXPECT_EQ(read_json(folder / "out" / "a_b_c.export_manifest.json"), manifest);

    const fs::path out = folder / "out";
    const std::string script = fmt::format(R"PY(
import json, csv, yaml, ezdxf, subprocess
o = {}
m = json.load(open(o + "/a_b_c.export_manifest.json"))
print(list(m.keys()))
coco = json.load(open(o + "/a_b_c.coco.json"))
print(len(coco["annotations"]), [c["name"] for c in coco["categories"]])
print(yaml.safe_load(open(o + "/yolo/a_b_c.yaml"))["names"])
doc = ezdxf.readfile(o + "/a_b_c.dxf")
print(len(doc.audit().errors), len(doc.modelspace().query("LWPOLYLINE")))
png = subprocess.run(["rsvg-convert", o + "/a_b_c.svg"], capture_output=True, check=True).stdout
print(png[:4] == b"\x89PNG")
rows = list(csv.reader(open(o + "/a_b_c.pixels.csv", encoding="utf-8-sig", newline="")))
print(sorted(set(r[2] for r in rows[1:])))
)PY",
                                           python_literal(out.string()));
    // Three COCO annotations remain of four shapes because the angle is skipped, and it has no
    // rows in the pixel file either. "Unclassified" follows the two classes because class 7 does
    // not exist.
    EXPECT_EQ(run_python(script),
              "['created_at', 'image', 'annotation_count', 'visible_only', 'groups', 'class_ids', 'outputs', "
              "'errors', 'warnings', 'manifest']\n"
              "3 ['plate', 'Class 2', 'Unclassified']\n"
              "{0: 'plate', 1: 'Class 2', 2: 'Unclassified'}\n"
              "0 5\n"
              "True\n"
              "['Blue', 'Poly4', 'Red']\n");
}

// A dataset export's item run: LabelMe opens the copy of the image the files name, which sits
// beside neither file; the manifest still names the image itself.
TEST_F(BatchExportTest, ItemRunNamesTheGivenImageCopy) {
    const BatchExportSource s = source();
    fs::create_directories(folder / "images" / "train");
    cv::imwrite(path("images/train/p_1.png"), s.image);
    // The files land two folders below the root, in per_image/p_1, so the image reference climbs
    // two levels before going down to images/train.
    const Json manifest =
        run_item_batch_export(s, {folder / "per_image" / "p_1", {"labelme", "voc"}, "p_1", false, {}, {}},
                              "../../images/train/p_1.png");
    EXPECT_EQ(manifest["image"], "part.png");
    EXPECT_EQ(manifest["errors"], Json::object());
    const std::string script = fmt::format(R"PY(
from labelme.label_file import LabelFile
import xml.etree.ElementTree as ET
o = {}
f = LabelFile(o + "/per_image/p_1/p_1.labelme.json")
print(f.imagePath, f.imageData[:4] == b"\x89PNG", len(f.shapes))
print(ET.parse(o + "/per_image/p_1/p_1.voc.xml").getroot().find("filename").text)
)PY",
                                           python_literal(folder.string()));
    // The PNG signature in imageData shows that the reader found the copy through the relative
    // path. VOC holds only the base name, and the angle is missing from the three shapes.
    EXPECT_EQ(run_python(script), "../../images/train/p_1.png True 3\np_1.png\n");
}

TEST_F(BatchExportTest, FailingFormatIsRecordedAndTheRestWritten) {
    // The hook is given the key of each format and throws for one alone. The manifest records the
    // error's text, which puts the reason before the path.
    set_batch_export_fault_for_testing([](const std::string& key) {
        if (key == "dxf") throw OsError("/x.dxf", "No space left on device");
    });
    std::vector<std::string> all;
    for (const BatchFormat& format : BATCH_FORMATS) all.emplace_back(format.key);
    const Json manifest = run_batch_export(source(), {folder, all, "p", false, std::nullopt, std::nullopt});
    EXPECT_EQ(manifest["errors"], (Json{{"dxf", "No space left on device: /x.dxf"}}));
    // Nine formats were asked for, and the failed one has no entry among the outputs.
    EXPECT_EQ(manifest["outputs"].size(), 8u);
    EXPECT_FALSE(fs::exists(folder / "p.dxf"));
}

TEST_F(BatchExportTest, CancelStopsBeforeTheNextFormatAndWritesNoManifest) {
    int checks = 0;
    BatchExportHooks hooks;
    // The run's safe points: before anything, then before each format; the fourth is the
    // third format's.
    hooks.checkpoint = [&] {
        // Calls one to three pass: the start, VOC and LabelMe. The fourth comes before the CSV
        // file is begun, so exactly two outputs exist.
        if (++checks == 4) throw std::runtime_error("cancelled");
    };
    std::vector<std::pair<long long, std::string>> reports;
    hooks.progress = [&](long long done, long long, const std::string& text) { reports.emplace_back(done, text); };
    // Unlike a failing format, an exception from the checkpoint leaves the run and is not recorded
    // as an error.
    EXPECT_THROW(run_batch_export(source(), {folder, {"voc", "labelme", "csv", "svg"}, "p", false, {}, {}}, hooks),
                 std::runtime_error);
    EXPECT_TRUE(fs::exists(folder / "p.voc.xml"));
    EXPECT_TRUE(fs::exists(folder / "p.labelme.json"));
    EXPECT_FALSE(fs::exists(folder / "p.pixels.csv"));
    EXPECT_FALSE(fs::exists(folder / "p.export_manifest.json"));
    // Asserted first because the next lines index the first three reports.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[0], (std::pair<long long, std::string>{0, "Preparing Batch Export..."}));
    EXPECT_EQ(reports[1], (std::pair<long long, std::string>{0, "Exporting VOC (1/4)..."}));
    // The count goes up only after a format is finished: it is still 0 while the first is
    // announced and 1 once that one is done.
    EXPECT_EQ(reports[2], (std::pair<long long, std::string>{1, "Completed 1 of 4 formats."}));
}

TEST_F(BatchExportTest, RequestErrors) {
    BatchExportSource empty = source();
    empty.image = cv::Mat();
    // The inner handler checks the message and throws again, so EXPECT_THROW still sees the
    // exception and fails if there was none.
    EXPECT_THROW(
        {
            try {
                run_batch_export(empty, {folder, {"coco"}, std::nullopt, false, {}, {}});
            } catch (const ValueError& error) {
                EXPECT_STREQ(error.what(), "Load an image before running Batch Export.");
                throw;
            }
        },
        ValueError);
    try {
        // Keys are matched with their case, so "COCO" is as unknown as "pdf" and the request is
        // left with no format.
        run_batch_export(source(), {folder, {"pdf", "COCO"}, std::nullopt, false, {}, {}});
        ADD_FAILURE() << "no known format";
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "Select at least one export format.");
    }
}

}  // namespace
}  // namespace quorrin
