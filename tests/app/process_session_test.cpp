// The program as a process, driven by the scripted driver: a project named on the command line
// opens once the start-up is idle, work of a session killed after its autosave comes back
// through the recovery window of the next start, and a recovered snapshot is offered again
// only while its work is neither copied, saved nor given up; and one user's whole road through a
// workspace, from drawing to the inspection reports and the dataset, read back by independent
// readers. Each test gets fresh settings, log and recovery folders; every process is bounded and
// killed when it overruns.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/formats/project_payloads.h"
#include "runtime/recovery_service.h"
#include "annotation_core/base/version_info.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// Generous for a loaded two-core machine; the first autosave alone comes 15 s after start.
constexpr int RUN_TIMEOUT_MS = 90000;

const std::string BASE_TITLE = std::string(APP_NAME) + " v" + std::string(APP_DISPLAY_VERSION);

// One "DRIVER <kind> <json>" line of the driver's output.
struct Report {
    std::string kind;
    Json value;
};

std::vector<Report> parse_reports(const QByteArray& output) {
    std::vector<Report> reports;
    for (const QByteArray& raw : output.split('\n')) {
        const std::string line = raw.toStdString();
        if (line.rfind("DRIVER ", 0) != 0) continue;
        const std::size_t space = line.find(' ', 7);
        reports.push_back({line.substr(7, space - 7), parse_json(line.substr(space + 1))});
    }
    return reports;
}

std::vector<Json> reports_of(const std::vector<Report>& reports, const std::string& kind) {
    std::vector<Json> values;
    for (const Report& report : reports) {
        if (report.kind == kind) values.push_back(report.value);
    }
    return values;
}

Json session_square(double x, double y, double size, const std::string& name) {
    return Json{{"points", Json::array({{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}})},
                {"name", name}};
}

class ProcessSession : public ::testing::Test {
protected:
    fs::path folder(const char* name) const { return fs::path(root_.path().toStdString()) / name; }

    // A 120 x 90 project with two shapes, written as the program writes projects.
    fs::path write_project(const char* name) const {
        cv::Mat rgb(90, 120, CV_8UC3);
        for (int y = 0; y < rgb.rows; ++y) {
            for (int x = 0; x < rgb.cols; ++x) {
                rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 2), uchar(y * 2), 90);
            }
        }
        AnnotationState::Fields fields;
        fields.shapes = Json::array({session_square(10, 10, 20, "Leaf"),
                                     Json{{"points", Json::array({{40, 60}, {70, 60}, {55, 85}})},
                                          {"name", "Stem"}}});
        const fs::path path = folder(name);
        atomic_write_json(path, build_project_payload(AnnotationState(fields), encode_png_rgb(rgb),
                                                      "leaf.png", rgb.cols, rgb.rows, 0));
        return path;
    }

    void start(QProcess& process, const std::vector<std::string>& steps,
               const QStringList& program_arguments = {}) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QUORRIN_LOG_DIR", QString::fromStdString(folder("logs").string()));
        environment.insert("QUORRIN_RECOVERY_DIR", QString::fromStdString(recovery_folder().string()));
        environment.insert("QUORRIN_VARU_CONFIG_DIR",
                           QString::fromStdString(folder("settings").string()));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(root_.path());
        QStringList arguments;
        for (const std::string& step : steps) arguments << QString::fromStdString("--step=" + step);
        arguments << "--" << program_arguments;
        process.start(QUORRIN_TEST_DRIVER_EXE, arguments);
        ASSERT_TRUE(process.waitForStarted(RUN_TIMEOUT_MS)) << process.errorString().toStdString();
    }

    // Runs the driver to its end; a run that overruns is killed and fails the test.
    std::vector<Report> run(const std::vector<std::string>& steps,
                            const QStringList& program_arguments = {}) const {
        QProcess process;
        start(process, steps, program_arguments);
        if (!process.waitForFinished(RUN_TIMEOUT_MS)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "the driver did not end";
        }
        const QByteArray output = process.readAllStandardOutput();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString()
                                         << process.readAllStandardError().toStdString();
        return parse_reports(output);
    }

    fs::path recovery_folder() const { return folder("recovery"); }

    // The snapshot that a crashed session would have left of `project`, with a third shape.
    RecoveryRecord leave_snapshot_of(const fs::path& project) const {
        Json payload = read_json(project);
        payload["polygons"].push_back(session_square(60, 20, 30, "Petal"));
        const RecoverySource source{{"kind", "project"},
                                    {"path", project.string()},
                                    {"display_name", project.filename().string()},
                                    {"document_key",
                                     document_key({"project", project.string(), "leaf.png"})}};
        return RecoveryService(recovery_folder()).create_snapshot(std::move(payload), source);
    }

    std::vector<fs::path> snapshot_files() const {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(recovery_folder(), error)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > RECOVERY_FILE_SUFFIX.size() &&
                name.ends_with(RECOVERY_FILE_SUFFIX)) {
                files.push_back(entry.path());
            }
        }
        return files;
    }

    QTemporaryDir root_;
};

// Keeps a process from outliving its test.
struct KilledAtExit {
    QProcess& process;
    ~KilledAtExit() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// Waits until `done` holds, reading the process's output as it comes; false when the
// process ended first or the bound passed.
bool wait_for(QProcess& process, QByteArray& output, const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (process.state() == QProcess::NotRunning || clock.elapsed() > RUN_TIMEOUT_MS) return false;
        process.waitForReadyRead(200);
        output += process.readAllStandardOutput();
    }
    return true;
}

TEST_F(ProcessSession, ACommandLineProjectOpensOnceTheStartUpIsIdle) {
    const fs::path project = write_project("leaf.quorproj");
    // A relative name is made absolute against the working folder.
    const std::vector<Report> reports = run({"print", "quit"}, {"leaf.quorproj"});

    EXPECT_TRUE(reports_of(reports, "message").empty());
    const std::vector<Json> states = reports_of(reports, "state");
    ASSERT_EQ(states.size(), 1u);
    const Json& state = states.front();
    EXPECT_EQ(state["title"], BASE_TITLE + " - leaf.quorproj");
    EXPECT_EQ(state["project_path"], project.string());
    EXPECT_EQ(state["unsaved_changes"], false);
    EXPECT_EQ(state["image_size"], Json::array({120, 90}));
    EXPECT_EQ(state["history"], Json::array({"Initial Image Baseline"}));
    // Start-up and a PNG project leave the general image codecs (and their libraries) unloaded.
    EXPECT_EQ(state["image_codecs_loaded"], false);
    ASSERT_EQ(state["shapes"].size(), 2u);
    const std::vector<std::pair<std::string, Ring>> expected = {
        {"Leaf", {{10, 10}, {30, 10}, {30, 30}, {10, 30}}},
        {"Stem", {{40, 60}, {70, 60}, {55, 85}}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Json& shape = state["shapes"][i];
        EXPECT_EQ(shape_name(shape), expected[i].first);
        EXPECT_EQ(shape_points(shape), expected[i].second) << shape.dump();
        // The run-time pixel lists were built on load.
        EXPECT_GT(shape["pixel_count"].get<long long>(), 100) << shape.dump();
    }
}

TEST_F(ProcessSession, AnEmptyStartPaintsTheMainWindowOnce) {
    // Past the start-up's delayed layout of the panes.
    const std::vector<Report> reports = run({"wait:600", "print", "quit"});
    const std::vector<Json> states = reports_of(reports, "state");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["title"], BASE_TITLE);
    EXPECT_EQ(states[0]["main_window_paints"], 1);
}

// The recovery window comes first; the project named on the command line opens behind it.
TEST_F(ProcessSession, TheRecoveryOfferComesBeforeTheCommandLineDocument) {
    const fs::path project = write_project("leaf.quorproj");
    leave_snapshot_of(project);
    const std::vector<Report> reports = run({"offered", "print", "quit"}, {"leaf.quorproj"});

    const std::vector<Json> shown = reports_of(reports, "offer_shown");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["main_window_title"], BASE_TITLE);
    const std::vector<Json> offered = reports_of(reports, "offered");
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0]["rows"].size(), 1u);
    const std::vector<Json> states = reports_of(reports, "state");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["title"], BASE_TITLE + " - leaf.quorproj");
    EXPECT_EQ(states[0]["project_path"], project.string());
    EXPECT_EQ(states[0]["shapes"].size(), 2u);
}

TEST_F(ProcessSession, AnUnreadableCommandLineProjectIsReportedAndNothingOpens) {
    atomic_write_bytes(folder("broken.quorproj"), "{\"polygons\": [");
    const std::vector<Report> reports = run({"print", "quit"}, {"broken.quorproj"});

    const std::vector<Json> messages = reports_of(reports, "message");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["title"], "Open Project");
    const std::string text = messages[0]["text"].get<std::string>();
    EXPECT_EQ(text.rfind("Could not open:\n" + folder("broken.quorproj").string() + "\n\n", 0), 0u)
        << text;
    const std::vector<Json> states = reports_of(reports, "state");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["title"], BASE_TITLE);
    EXPECT_TRUE(states[0]["project_path"].is_null());
    EXPECT_TRUE(states[0]["shapes"].empty());
    EXPECT_TRUE(states[0]["image_size"].is_null());
    EXPECT_EQ(states[0]["history"], Json::array({"Application Started"}));
}

TEST_F(ProcessSession, WorkOfAKilledSessionIsRecoveredFromItsAutosaveInTheNextStart) {
    const fs::path project = write_project("leaf.quorproj");

    // First session: a polygon drawn on the loaded project, then nothing until the kill.
    Json before;
    {
        QProcess process;
        KilledAtExit guard{process};
        start(process, {"draw:60,20;90,20;90,50;60,50", "print", "hold"}, {"leaf.quorproj"});
        QByteArray output;
        ASSERT_TRUE(wait_for(process, output, [&] { return !reports_of(parse_reports(output), "state").empty(); }))
            << output.toStdString();
        before = reports_of(parse_reports(output), "state").front();
        ASSERT_EQ(before["shapes"].size(), 3u) << before.dump();
        EXPECT_EQ(before["unsaved_changes"], true);
        EXPECT_EQ(before["history"].back(), "Added polygon");
        const Ring drawn = shape_points(before["shapes"][2]);
        ASSERT_FALSE(drawn.empty());
        for (const cv::Point2d& point : drawn) {
            EXPECT_TRUE(std::abs(point.x - 60) <= 1 || std::abs(point.x - 90) <= 1) << point;
            EXPECT_TRUE(std::abs(point.y - 20) <= 1 || std::abs(point.y - 50) <= 1) << point;
        }

        // The first autosave tick comes 15 s after start; its file appears by an atomic rename.
        ASSERT_TRUE(wait_for(process, output, [&] { return !snapshot_files().empty(); }))
            << "no snapshot was written";
        process.kill();  // SIGKILL: no shutdown step runs
        ASSERT_TRUE(process.waitForFinished(RUN_TIMEOUT_MS));
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    }
    ASSERT_EQ(snapshot_files().size(), 1u);

    // Second session, same folders: the window offers the work, Recover brings it back.
    const std::vector<Report> reports = run({"recover", "print", "quit"});
    const std::vector<Json> windows = reports_of(reports, "recovery_window");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]["title"], "Recover Unsaved Work");
    ASSERT_EQ(windows[0]["rows"].size(), 1u);
    const Json& row = windows[0]["rows"][0];
    EXPECT_EQ(row[1], "Project");
    EXPECT_EQ(row[2], "leaf.quorproj");
    EXPECT_EQ(row[3], "3");
    EXPECT_EQ(row[4], project.string());

    const std::vector<Json> messages = reports_of(reports, "message");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["title"], "Recovery Complete");
    EXPECT_EQ(messages[0]["text"],
              "Recovered work is open as an unsaved document. Use Save Project As to keep it.");

    const std::vector<Json> states = reports_of(reports, "state");
    ASSERT_EQ(states.size(), 1u);
    const Json& after = states.front();
    EXPECT_EQ(after["shapes"], before["shapes"]);
    EXPECT_EQ(after["image_size"], before["image_size"]);
    EXPECT_EQ(after["history"], Json::array({"Recovered Autosave"}));
    EXPECT_EQ(after["unsaved_changes"], true);
    EXPECT_TRUE(after["project_path"].is_null());
    EXPECT_EQ(after["title"], BASE_TITLE);
}

// The copy holds the recovered work in a project of its own, so the snapshot goes with the
// recovery: it used to be offered at every start until discarded.
TEST_F(ProcessSession, OpenAsCopyDeletesTheSnapshotAndTheNextStartOffersNothing) {
    const fs::path project = write_project("leaf.quorproj");
    leave_snapshot_of(project);

    const std::vector<Report> reports = run({"open_copy", "print", "quit"});
    ASSERT_EQ(reports_of(reports, "recovery_window").size(), 1u);
    const std::vector<Json> states = reports_of(reports, "state");
    ASSERT_EQ(states.size(), 1u);
    const Json& state = states.front();
    ASSERT_TRUE(state["project_path"].is_string()) << state.dump();
    const fs::path copy = state["project_path"].get<std::string>();
    EXPECT_EQ(copy.parent_path(), RecoveryService(recovery_folder()).copy_directory());
    EXPECT_EQ(state["unsaved_changes"], false);
    EXPECT_EQ(state["shapes"].size(), 3u);
    const std::vector<Json> messages = reports_of(reports, "message");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["text"],
              "Recovered work was opened as a separate project:\n" + copy.string());
    EXPECT_TRUE(snapshot_files().empty());

    const std::vector<Report> next_start = run({"offered", "quit"});
    const std::vector<Json> offered = reports_of(next_start, "offered");
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_TRUE(offered[0]["rows"].empty()) << offered[0].dump();
    EXPECT_EQ(read_json(copy)["polygons"].size(), 3u);
}

// Recover opens the work unsaved: its snapshot is what survives another crash, so it stays
// until the user saves the document or says No to saving it.
TEST_F(ProcessSession, ARecoveredSnapshotStaysUntilTheUserDeclinesToSaveItsDocument) {
    const fs::path project = write_project("leaf.quorproj");
    const RecoveryRecord record = leave_snapshot_of(project);

    // Recovered, then the session ends without a decision about the document.
    const std::vector<Report> undecided = run({"recover", "quit"});
    ASSERT_EQ(reports_of(undecided, "recovery_window").size(), 1u);
    ASSERT_EQ(snapshot_files().size(), 1u);
    EXPECT_NE(snapshot_files()[0].string().find(record.recovery_id), std::string::npos);

    // The next start offers it again; recovered and closed with No to saving, it goes.
    const std::vector<Report> declined = run({"offered", "recover", "answer:No", "close"});
    const std::vector<Json> offered = reports_of(declined, "offered");
    ASSERT_EQ(offered.size(), 1u);
    ASSERT_EQ(offered[0]["rows"].size(), 1u);
    EXPECT_EQ(offered[0]["rows"][0][3], "3");
    std::vector<std::string> titles;
    for (const Json& message : reports_of(declined, "message")) titles.push_back(message["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"Recovery Complete", "Save changes?"}));
    EXPECT_TRUE(snapshot_files().empty());

    const std::vector<Report> next_start = run({"offered", "quit"});
    const std::vector<Json> last = reports_of(next_start, "offered");
    ASSERT_EQ(last.size(), 1u);
    EXPECT_TRUE(last[0]["rows"].empty()) << last[0].dump();
}

// Three parts on a light ground: a dark disc of radius 40 at (70 + i, 90) and a dark plate
// from (150, 50 + i) to (210, 130).
std::vector<fs::path> write_parts(const fs::path& folder) {
    std::vector<fs::path> paths;
    for (int i = 0; i < 3; ++i) {
        cv::Mat bgr(180, 240, CV_8UC3, cv::Scalar(225, 225, 225));
        cv::circle(bgr, {70 + i, 90}, 40, cv::Scalar(40, 40, 40), cv::FILLED, cv::LINE_AA);
        cv::rectangle(bgr, cv::Point(150, 50 + i), cv::Point(210, 130), cv::Scalar(60, 60, 60), cv::FILLED);
        paths.push_back(folder / fmt::format("part{}.png", i));
        cv::imwrite(paths.back().string(), bgr);
    }
    return paths;
}

std::pair<cv::Point2d, cv::Point2d> bounds(const Ring& ring) {
    cv::Point2d low(1e9, 1e9), high(-1e9, -1e9);
    for (const cv::Point2d& p : ring) {
        low = {std::min(low.x, p.x), std::min(low.y, p.y)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y)};
    }
    return {low, high};
}

// The user's road: a workspace of three parts; on the first a rough outline refined by the
// smart boundary and recognised as a circle, a drawn plate, two classes set in the inspector,
// the golden template and the quality approval; the second detected and approved with the
// quality warnings; the third drawn and approved; then the inspection batch and the dataset.
TEST_F(ProcessSession, TheWholeRoadFromDrawingToReportsAndDataset) {
    const std::vector<fs::path> parts = write_parts(folder(""));
    const fs::path workspace = folder("road.quorworkspace");
    const fs::path reports_folder = folder("inspection");
    const fs::path dataset = folder("dataset");
    QElapsedTimer clock;
    clock.start();
    const std::vector<Report> reports = run({
        fmt::format("workspace:{};{};{};{}", workspace.string(), parts[0].string(), parts[1].string(),
                    parts[2].string()),
        "draw:117,90;103,123;70,137;37,123;23,90;37,57;70,43;103,57",  // loosely around the disc
        "select:0", "smart_boundary", "select:0", "recognise",
        "draw:150,50;210,50;210,130;150,130",
        "class:disc", "class:plate", "assign:0=disc", "assign:1=plate",
        "template", "approve",
        "item:1", "detect", "approve",
        "item:2", "draw:145,45;215,45;215,135;145,135", "approve",
        "item:0", "inspect:" + reports_folder.string(),
        "export:" + dataset.string() + ";coco,yolo,labelme", "quit"});
    const qint64 wall_ms = clock.elapsed();
    RecordProperty("wall_ms", static_cast<int>(wall_ms));
    EXPECT_LT(wall_ms, 60000) << "the road took " << wall_ms << " ms";
    ASSERT_FALSE(reports_of(reports, "export").empty()) << "the road stopped early";

    EXPECT_EQ(reports_of(reports, "workspace")[0]["added"], 3);
    // The guide was 7 pixels outside the disc all round; the refined outline follows its edge.
    const auto [low, high] = bounds(shape_points(reports_of(reports, "smart_boundary")[0]["shape"]));
    EXPECT_NEAR(low.x, 30, 2.5);
    EXPECT_NEAR(high.x, 110, 2.5);
    EXPECT_NEAR(low.y, 50, 2.5);
    EXPECT_NEAR(high.y, 130, 2.5);
    const Json recognised = reports_of(reports, "recognised")[0];
    EXPECT_EQ(recognised["fit"]["shape_type"], "circle");
    EXPECT_EQ(recognised["shape"]["shape_type"], "circle");
    EXPECT_NEAR(recognised["shape"]["center"][0].get<double>(), 70, 1.0);
    EXPECT_NEAR(recognised["shape"]["center"][1].get<double>(), 90, 1.0);
    EXPECT_NEAR(recognised["shape"]["radius"].get<double>(), 40.5, 1.0);
    std::vector<long long> assigned;
    for (const Json& value : reports_of(reports, "assigned")) assigned.push_back(value["class_id"]);
    EXPECT_EQ(assigned, (std::vector<long long>{0, 1}));
    EXPECT_EQ(reports_of(reports, "template")[0]["features"], 2);
    const Json detected = reports_of(reports, "detected")[0];
    EXPECT_EQ(detected["shapes"], 2);
    EXPECT_EQ(detected["history"], "Kept 2 auto-detected polygons");

    // Quality Control's rows: the detected shapes have no class, which warns but lets the
    // item be approved.
    std::vector<std::string> summaries;
    for (const Json& value : reports_of(reports, "quality")) summaries.push_back(value["summary"]);
    EXPECT_EQ(summaries, (std::vector<std::string>{
                             "2 shapes checked \u2014 0 errors, 0 warnings, 0 informational items",
                             "2 shapes checked \u2014 0 errors, 2 warnings, 0 informational items",
                             "1 shapes checked \u2014 0 errors, 0 warnings, 0 informational items"}));
    std::vector<std::string> approvals;
    for (const Json& value : reports_of(reports, "approved")) approvals.push_back(value["status"]);
    EXPECT_EQ(approvals, std::vector<std::string>(3, "Approved"));
    std::vector<std::string> titles;
    for (const Json& message : reports_of(reports, "message")) titles.push_back(message["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"Golden Template", "Quality Approval", "Auto Detect Polygons",
                                               "Preview Updated", "Quality Approval", "Quality Approval"}));
    const Json inspection = reports_of(reports, "inspection").at(0);
    EXPECT_EQ(inspection["json"], (reports_folder / "inspection-results.json").string());
    const Json exported = reports_of(reports, "export")[0];
    EXPECT_EQ(exported["images_completed"], 3);
    EXPECT_EQ(exported["errors"], Json::array());

    // Every file, read back by readers that share no code with the program.
    const std::string script = fmt::format(R"PY(
import csv, glob, json, os, subprocess, yaml
from labelme.label_file import LabelFile
w, r, d = {}, {}, {}
out = {{}}
m = json.load(open(w))
out["manifest"] = [[i["status"], os.path.basename(i["source_path"])] for i in m["items"]]
out["classes"] = [c["name"] for c in m["label_classes"]]
b = json.load(open(r + "/inspection-results.json"))
out["batch"] = [b["total_items"], b["passed_items"], b["failed_items"], b["error_items"]]
out["verdicts"] = [[i["image"], i["status"], i["report"]["missing_features"]] for i in b["items"]]
rows = list(csv.DictReader(open(r + "/inspection-results.csv", encoding="utf-8-sig", newline="")))
out["csv"] = sorted(set((row["image"], row["inspection_status"]) for row in rows))
text = subprocess.run(["pdftotext", "-layout", r + "/inspection-report.pdf", "-"], capture_output=True,
                      text=True, check=True).stdout
out["pdf"] = [t[1:3] for t in map(str.split, text.splitlines()) if len(t) > 2 and t[0].isdigit() and t[1].endswith(".png")][:3]
coco = json.load(open(d + "/workspace.coco.json"))
names = {{c["id"]: c["name"] for c in coco["categories"]}}
files = {{i["id"]: os.path.basename(i["file_name"]) for i in coco["images"]}}
out["coco_images"] = [[os.path.exists(d + "/" + i["file_name"]), i["width"], i["height"]] for i in coco["images"]]
out["coco"] = sorted([files[a["image_id"]][:5], names[a["category_id"]], a["bbox"]] for a in coco["annotations"])
data = yaml.safe_load(open(d + "/data.yaml"))
out["yolo_names"] = data["names"]
yolo = []
for path in sorted(glob.glob(d + "/labels/*/*.txt")):
    for line in open(path):
        values = line.split()
        coords = [float(v) for v in values[1:]]
        yolo.append([os.path.basename(path)[:5], int(values[0]), len(coords) % 2 == 0 and all(0 <= c <= 1 for c in coords)])
out["yolo"] = sorted(yolo)
labelme = []
for path in sorted(glob.glob(d + "/per_image/*/*.labelme.json")):
    # LabelMe opens the image the file names, the dataset's own copy, from the file's folder.
    f = LabelFile(path)
    labelme.append([os.path.basename(os.path.dirname(path))[:5], sorted(s["label"] for s in f.shapes)])
out["labelme"] = labelme
print(json.dumps(out))
)PY",
        oracle::python_literal(workspace.string()), oracle::python_literal(reports_folder.string()),
        oracle::python_literal(dataset.string()));
    const Json read = parse_json(oracle::run_python(script));
    EXPECT_EQ(read["manifest"], parse_json(R"([["Approved", "part0.png"], ["Approved", "part1.png"],
                                                ["Approved", "part2.png"]])"));
    EXPECT_EQ(read["classes"], Json::array({"disc", "plate"}));
    // The first part passes its own template; the detected shapes carry no class and are no
    // recognised circle, so the second misses both features; the third's plate is too large.
    EXPECT_EQ(read["batch"], Json::array({3, 1, 2, 0}));
    EXPECT_EQ(read["verdicts"], parse_json(R"([["part0.png", "PASS", 0], ["part1.png", "FAIL", 2],
                                                ["part2.png", "FAIL", 1]])"));
    EXPECT_EQ(read["csv"], parse_json(R"([["part0.png", "PASS"], ["part1.png", "FAIL"], ["part2.png", "FAIL"]])"));
    EXPECT_EQ(read["pdf"], parse_json(R"([["part0.png", "PASS"], ["part1.png", "FAIL"], ["part2.png", "FAIL"]])"));
    EXPECT_EQ(read["coco_images"], parse_json("[[true, 240, 180], [true, 240, 180], [true, 240, 180]]"));
    // Each annotation's box is its object's pixels (the disc's with its smoothed rim), within
    // a pixel and a half.
    const Json boxes = parse_json(R"([
        ["part0", "disc", [29, 49, 82, 82]], ["part0", "plate", [150, 50, 61, 81]],
        ["part1", "Unclassified", [30, 49, 82, 82]], ["part1", "Unclassified", [150, 51, 61, 80]],
        ["part2", "plate", [145, 45, 71, 91]]])");
    ASSERT_EQ(read["coco"].size(), boxes.size()) << read["coco"].dump();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(read["coco"][i][0], boxes[i][0]);
        EXPECT_EQ(read["coco"][i][1], boxes[i][1]);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(read["coco"][i][2][k].get<double>(), boxes[i][2][k].get<double>(), 1.5)
                << read["coco"][i].dump();
        }
    }
    EXPECT_EQ(read["yolo_names"], parse_json(R"({"0": "disc", "1": "plate", "2": "Unclassified"})"));
    EXPECT_EQ(read["yolo"], parse_json(R"([["part0", 0, true], ["part0", 1, true], ["part1", 2, true],
                                            ["part1", 2, true], ["part2", 1, true]])"));
    EXPECT_EQ(read["labelme"], parse_json(R"([["part0", ["disc", "plate"]], ["part1", ["Unclassified", "Unclassified"]],
                                               ["part2", ["plate"]]])"));
}

}  // namespace
}  // namespace quorrin
