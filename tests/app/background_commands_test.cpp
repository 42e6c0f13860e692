// The file commands whose heavy part runs on the task workers behind a modal progress window:
// they write the same bytes as the render or encoding done in place, show the window (with
// Cancel only where stopping is safe), apply their result once, drop it when the document
// changed meanwhile, and a cancel leaves no file and no change.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/formats/batch_export.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/interchange_service.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/formats/project_writer.h"
#include "annotation_core/inspection/inspection_batch_report.h"
#include "annotation_core/json/json_files.h"
#include "app/application_controllers.h"
#include "controllers/inspection_controller.h"
#include "controllers/project_controller.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/scratch_app_test.h"
#include "views/spc_dashboard_window.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::rect;
using testing::ScratchAppTest;

// Keeps every worker thread of a runner busy until released, so that the next task submitted
// stays queued: what the window shows and what a cancel or a change does can then be tried
// while the command waits for it.
class HeldWorkers {
public:
    explicit HeldWorkers(BackgroundTaskRunner& runner) {
        std::shared_future<void> released = release_.get_future().share();
        for (int i = 0; i < runner.max_workers(); ++i) {
            std::promise<void> started;
            std::future<void> running = started.get_future();
            handles_.push_back(runner.submit(
                [released, started = std::make_shared<std::promise<void>>(std::move(started))](
                    const CancellationToken&, const ReportProgress&) {
                    started->set_value();
                    released.wait();
                    return std::any();
                }));
            running.wait();
        }
    }
    ~HeldWorkers() { release(); }
    void release() {
        if (!released_) release_.set_value();
        released_ = true;
    }

private:
    std::promise<void> release_;
    bool released_ = false;
    std::vector<BackgroundTaskHandle> handles_;
};

// The visible progress window titled `title`, or null.
QWidget* command_progress_window(const std::string& title) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle().toStdString() == title &&
            window->findChild<QPushButton*>("cancel")) {
            return window;
        }
    }
    return nullptr;
}

class BackgroundCommandsTest;

struct MovedCommand {
    std::string title;  // of the progress window
    bool cancellable;
    std::function<void(BackgroundCommandsTest&)> prepare;  // scripts the dialogs
    std::function<bool(BackgroundCommandsTest&)> run;
    fs::path output;  // relative to the test's folder
    std::size_t infos;  // boxes the command itself shows when it is done
};

class BackgroundCommandsTest : public ScratchAppTest {
protected:
    BackgroundCommandsTest() : ScratchAppTest("background-commands") {}

    // A 40 x 30 image of distinct pixels with two boxes, not dirty.
    void load_document() {
        cv::Mat image(30, 40, CV_8UC3);
        for (int r = 0; r < image.rows; ++r) {
            for (int c = 0; c < image.cols; ++c) image.at<cv::Vec3b>(r, c) = cv::Vec3b(5 * c, 7 * r, 100);
        }
        app.set_working_image(image);
        app.used_mask = Occupancy(cv::Size(40, 30));
        app.image_path = folder / "part.png";
        std::vector<ShapeRecord> records;
        records.push_back(app._deserialize_polygon(
            Json{{"name", "Red"}, {"points", rect(2, 2, 20, 20)}, {"color", "#ff0000"}}, 0));
        records.push_back(app._deserialize_polygon(
            Json{{"name", "Blue"}, {"points", rect(10, 10, 30, 25)}, {"color", "#0000ff"}}, 1));
        app.set_polygons(std::move(records));
        app.set_polygon_visibility({true, true});
        app.rebuild_used_mask();
        app.set_unsaved_changes(false);
    }

    // A loaded batch of two items for the evidence package.
    void load_batch() {
        const Json items = Json::array(
            {{{"id", "a"}, {"image", "one.png"}, {"status", "PASS"}},
             {{"id", "b"}, {"image", "two.png"}, {"status", "FAIL"}}});
        atomic_write_json(folder / "batch.json", build_batch_summary(items.get<Json::array_t>(), "set", "Bracket"));
        app._ensure_controllers().inspection.load_spc_batch(folder / "batch.json");
    }

    // Runs `command` with the workers held; `during` runs inside the command's wait with its
    // progress window (null when none is open), then the workers go free.
    bool run_held(const std::string& title, const std::function<bool()>& command,
                  const std::function<void(QWidget*)>& during) {
        HeldWorkers held(app._ensure_controllers().tasks.runner());
        bool ran = false;
        QTimer::singleShot(0, [&] {
            ran = true;
            during(command_progress_window(title));
            held.release();
        });
        const bool result = command();
        EXPECT_TRUE(ran) << title << ": the command did not wait for its task";
        return result;
    }

    std::size_t count_of(const std::string& kind) const {
        std::size_t count = 0;
        for (const testing::PromptCall& call : t.prompts.calls()) count += call.kind == kind;
        return count;
    }
    // What a timer or another task's result may do meanwhile.
    void change_document() {
        app._ensure_document_commands().add_shape(
            app._deserialize_polygon(Json{{"name", "Late"}, {"points", rect(1, 1, 5, 5)}}, 2));
        app.set_unsaved_changes(true);
    }
    ExportController& exports() { return app._ensure_controllers().export_; }

    // The commands moved to the workers, each with what it writes.
    static std::vector<MovedCommand> moved_commands() {
        using T = BackgroundCommandsTest;
        auto saving_to = [](const char* name) {
            return [name](T& test) { test.t.prompts.script(std::optional<fs::path>(test.folder / name)); };
        };
        return {
            {"Save Project", false, saving_to("saved.quorproj"),
             [](T& test) { return test.app._ensure_controllers().project.save_project(); }, "saved.quorproj", 0},
            {"Export Canvas", true, saving_to("canvas.png"),
             [](T& test) { return test.exports().export_canvas(true); }, "canvas.png", 1},
            {"SVG Export", true, saving_to("shapes.svg"), [](T& test) { return test.exports().export_svg(); },
             "shapes.svg", 1},
            {"Mask Export", true, saving_to("mask.png"), [](T& test) { return test.exports().save_mask(true); },
             "mask.png", 1},
            {"COCO Export", true, saving_to("coco.json"), [](T& test) { return test.exports().export_coco(); },
             "coco.json", 1},
            {"YOLO Export", true, saving_to("labels.txt"), [](T& test) { return test.exports().export_yolo(); },
             "labels.txt", 1},
            {"Evidence Package", true, [](T& test) { test.load_batch(); },
             [](T& test) {
                 test.app._ensure_controllers().inspection.export_evidence_package(test.folder / "evidence");
                 return true;
             },
             "evidence/inspection-report.pdf", 0},
        };
    }
};

TEST_F(BackgroundCommandsTest, TheWorkersWriteWhatTheInterfaceThreadWrote) {
    load_document();
    struct Case {
        const char* file;
        std::function<bool()> command;
        std::function<void(const fs::path&)> in_place;  // the same output made on this thread
    };
    const Case cases[] = {
        {"canvas.png", [&] { return exports().export_canvas(true); },
         [&](const fs::path& path) { write_rgb_png(path, exports().adapter().render_full_resolution()); }},
        {"shapes.svg", [&] { return exports().export_svg(); },
         [&](const fs::path& path) {
             atomic_write_bytes(path, InterchangeService::export_("svg", app._capture_annotation_state(), 40, 30,
                                                                  "part.png", encode_png_rgb(app.cv_image))
                                          .text());
         }},
        {"mask.png", [&] { return exports().save_mask(true); },
         [&](const fs::path& path) {
             std::vector<const Json*> shapes;
             for (const ShapeRecord& shape : app.polygons()) shapes.push_back(&shape.data);
             write_export_image(path, color_mask(shapes, app.cv_image.size()));
         }},
        {"coco.json", [&] { return exports().export_coco(); },
         [&](const fs::path& path) { atomic_write_json(path, app.build_coco_dataset().first, 2); }},
        {"labels.txt", [&] { return exports().export_yolo(); },
         [&](const fs::path& path) { atomic_write_bytes(path, app.build_yolo_segmentation().text); }},
        {"saved.quorproj", [&] { return app._ensure_controllers().project.save_project(); },
         [&](const fs::path& path) {
             // The payload as written (its times are the save's) with the image encoded here.
             write_project_file(path, read_json(folder / "saved.quorproj"), app.image);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        t.prompts.script(std::optional<fs::path>(folder / c.file));
        ASSERT_TRUE(c.command());
        c.in_place(folder / "reference");
        EXPECT_EQ(read_file_bytes(folder / c.file), read_file_bytes(folder / "reference"));
    }
    EXPECT_EQ(count_of("info"), 5u) << "each export says once that it is done; a save says nothing";
    EXPECT_FALSE(app.unsaved_changes());
    EXPECT_EQ(app._ensure_controllers().tasks.active_count(), 0u);
}

TEST_F(BackgroundCommandsTest, EachCommandWaitsBehindAModalWindowAndAppliesItsResultOnce) {
    for (const MovedCommand& command : moved_commands()) {
        SCOPED_TRACE(command.title);
        load_document();
        command.prepare(*this);
        const std::size_t infos = count_of("info");
        const bool done = run_held(command.title, [&] { return command.run(*this); }, [&](QWidget* window) {
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
            auto* cancel = window->findChild<QPushButton*>("cancel");
            EXPECT_EQ(cancel->isVisible(), command.cancellable);
            // The close button of a window without Cancel changes nothing.
            if (!command.cancellable) window->close();
        });
        EXPECT_TRUE(done);
        EXPECT_TRUE(fs::exists(folder / command.output));
        EXPECT_EQ(command_progress_window(command.title), nullptr) << "the window closes with its task";
        EXPECT_EQ(count_of("info") - infos, command.infos);
        EXPECT_FALSE(app.unsaved_changes());
    }
}

TEST_F(BackgroundCommandsTest, CancelLeavesNoFileAndNoChange) {
    for (const MovedCommand& command : moved_commands()) {
        if (!command.cancellable) continue;
        SCOPED_TRACE(command.title);
        load_document();
        command.prepare(*this);
        const std::size_t boxes = count_of("info") + count_of("warning") + count_of("error");
        bool cancelled = false;
        try {
            EXPECT_FALSE(run_held(command.title, [&] { return command.run(*this); }, [&](QWidget* window) {
                ASSERT_NE(window, nullptr);
                window->findChild<QPushButton*>("cancel")->click();
            }));
        } catch (const TaskCancelled&) {
            cancelled = true;  // the evidence package says it to its window
        }
        EXPECT_EQ(cancelled, command.title == "Evidence Package");
        const fs::path written = folder / command.output;
        EXPECT_FALSE(fs::exists(written));
        if (fs::exists(written.parent_path()) && written.parent_path() != folder) {
            EXPECT_TRUE(fs::is_empty(written.parent_path())) << "no file is left, staged or not";
        }
        EXPECT_EQ(count_of("info") + count_of("warning") + count_of("error"), boxes)
            << "nothing is reported as written";
        EXPECT_EQ(app.polygons().size(), 2u);
        EXPECT_FALSE(app.unsaved_changes());
    }
}

// Regression: the SPC dashboard read and analysed its batch report on the interface thread
// (4.4 s for a report of 166 MB). The report is read, and a batch in memory analysed, behind a
// progress window; Cancel there opens nothing and keeps the batch in memory as it was.
TEST_F(BackgroundCommandsTest, TheSpcDashboardReadsItsReportBehindAProgressWindow) {
    InspectionController& inspection = app._ensure_controllers().inspection;
    const Json items = Json::array({{{"id", "a"}, {"image", "one.png"}, {"status", "PASS"}}});
    atomic_write_json(folder / "batch.json", build_batch_summary(items.get<Json::array_t>(), "set", "Bracket"));
    const auto dashboards = [] {
        std::size_t count = 0;
        for (QWidget* window : QApplication::topLevelWidgets()) count += dynamic_cast<SpcDashboardWindow*>(window) != nullptr;
        return count;
    };
    const auto open_dashboard = [&](bool cancel) {
        return run_held(InspectionController::SPC_TASK_TITLE,
                        [&] { return show_spc_dashboard(nullptr, app, inspection) != nullptr; },
                        [&](QWidget* window) {
                            ASSERT_NE(window, nullptr);
                            EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
                            if (cancel) window->findChild<QPushButton*>("cancel")->click();
                        });
    };
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "read");
        t.prompts.script(std::optional<fs::path>(folder / "batch.json"));
        const std::size_t before = dashboards();
        EXPECT_EQ(open_dashboard(cancel), !cancel);
        EXPECT_EQ(dashboards() - before, cancel ? 0u : 1u);
        EXPECT_EQ(inspection.last_batch() != nullptr, !cancel);
        EXPECT_EQ(t.prompts.calls().back().kind, "open") << "no box about the cancel";
    }
    // The batch in memory: analysed behind the window, no file asked for.
    const std::size_t asked = t.prompts.calls().size();
    EXPECT_TRUE(open_dashboard(false));
    EXPECT_EQ(t.prompts.calls().size(), asked);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (dynamic_cast<SpcDashboardWindow*>(window)) window->deleteLater();
    }
}

// A cancel used to be looked at only before the file was touched, so Cancel waited for the whole
// build and write of a large export; the window said nothing of what was being done.
TEST_F(BackgroundCommandsTest, ExportsStopInsideTheirWriteAndSayWhatTheyWrite) {
    struct Case {
        const char* file;
        const char* title;
        std::function<bool()> command;
    };
    const Case cases[] = {{"canvas.png", "Export Canvas", [&] { return exports().export_canvas(true); }},
                          {"shapes.svg", "SVG Export", [&] { return exports().export_svg(); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        load_document();
        std::promise<void> reached;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::future<void> writing = reached.get_future();
        std::once_flag first;
        // The worker is held once the first piece of the file is out.
        set_atomic_write_fault_for_testing([&](const fs::path&) {
            std::call_once(first, [&] { reached.set_value(); });
            released.wait();
        });
        const std::string expected = std::string("Writing ") + c.file + "...";
        std::string shown;
        int waited = 0;
        QTimer poll;
        poll.setInterval(2);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (writing.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
            QWidget* window = command_progress_window(c.title);
            // The window takes the worker's reports on its own beat.
            if (window) shown = window->findChild<QLabel*>("message")->text().toStdString();
            if (shown != expected && ++waited < 500) return;
            poll.stop();
            if (window) window->findChild<QPushButton*>("cancel")->click();
            release.set_value();
        });
        poll.start();
        t.prompts.script(std::optional<fs::path>(folder / c.file));
        EXPECT_FALSE(c.command());
        set_atomic_write_fault_for_testing({});
        EXPECT_EQ(shown, expected);
        EXPECT_FALSE(fs::exists(folder / c.file)) << "a cancel during the write leaves no file";
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_NE(entry.path().filename().string().front(), '.') << "no temporary file is left";
        }
    }
    EXPECT_EQ(count_of("info"), 0u);
}

// The evidence package's window showed "Preparing operation..." and a bar stuck at 40 % for
// most of the export: it names each file of the batch as it is written, and its bar moves on
// with each of them and while the report's pages are laid out and drawn.
TEST_F(BackgroundCommandsTest, TheEvidencePackageWindowNamesEachFileAndItsBarMovesOn) {
    // Enough items for a report of several pages.
    Json::array_t items;
    for (int i = 0; i < 60; ++i) {
        items.push_back(Json{{"id", std::to_string(i)}, {"image", std::to_string(i) + ".png"}, {"status", "PASS"},
                             {"report", {{"unit", "mm"}, {"rows", Json::array({{{"shape", "Bore"},
                                                                                {"shape_type", "circle"},
                                                                                {"occurrence", 1},
                                                                                {"metric_key", "diameter"},
                                                                                {"metric", "Diameter"},
                                                                                {"reference", 10.0},
                                                                                {"actual", 10.0 + i * 1e-3},
                                                                                {"deviation", i * 1e-3},
                                                                                {"tolerance", 0.1},
                                                                                {"status", "pass"}}})}}}});
    }
    atomic_write_json(folder / "batch.json", build_batch_summary(std::move(items), "set", "Bracket"));
    app._ensure_controllers().inspection.load_spc_batch(folder / "batch.json");

    // What the window shows each time its bar moves.
    std::vector<std::pair<std::string, double>> shown;
    run_held("Evidence Package",
             [&] {
                 app._ensure_controllers().inspection.export_evidence_package(folder / "evidence");
                 return true;
             },
             [&](QWidget* window) {
                 ASSERT_NE(window, nullptr);
                 auto* bar = window->findChild<QProgressBar*>("progress");
                 auto* message = window->findChild<QLabel*>("message");
                 QObject::connect(bar, &QProgressBar::valueChanged, [&shown, bar, message](int value) {
                     if (bar->maximum() > 0) {
                         shown.emplace_back(message->text().toStdString(), static_cast<double>(value) / bar->maximum());
                     }
                 });
             });
    ASSERT_TRUE(fs::exists(folder / "evidence" / "inspection-report.pdf"));
    ASSERT_FALSE(shown.empty());

    std::vector<std::string> files;
    std::map<std::string, std::set<double>> fractions;
    double before = 0;
    for (const auto& [text, fraction] : shown) {
        SCOPED_TRACE(text);
        EXPECT_GE(fraction, before) << "the bar never goes back";
        before = fraction;
        if (files.empty() || files.back() != text) files.push_back(text);
        fractions[text].insert(fraction);
    }
    EXPECT_GE(before, 0.9);
    const std::vector<std::string> in_order = {"Writing inspection-results.json...",
                                               "Writing inspection-measurements.csv...",
                                               "Writing inspection-report.pdf...", "Writing spc-analysis.json...",
                                               "Writing spc-summary.csv..."};
    auto at = files.begin();
    for (const std::string& file : in_order) {
        at = std::find(at, files.end(), file);
        EXPECT_NE(at, files.end()) << file << " was not named, or not in order: " << ::testing::PrintToString(files);
    }
    // It moved in six jumps, none while the pages were laid out.
    EXPECT_GE(fractions["Writing inspection-report.pdf..."].size(), 20u)
        << "the bar moves while the report is laid out and drawn";
}

// Every shape is a step of the render, and so are every run of grid lines and every band of
// the image's copy, so a cancel ends it between two of them.
TEST_F(BackgroundCommandsTest, FullCanvasRenderStopsBetweenShapes) {
    load_document();
    std::vector<std::pair<std::size_t, std::size_t>> steps;
    EXPECT_THROW(exports().adapter().render_full_resolution([&](std::size_t done, std::size_t total) {
        steps.emplace_back(done, total);
        if (steps.size() == 3) throw TaskCancelled();
    }),
                 TaskCancelled);
    EXPECT_EQ(steps, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 4}, {1, 4}, {2, 4}}));

    // A grid of 1 px is 70 lines on the 40 x 30 image, in two runs after the shapes: a fine
    // grid on a large image once took minutes with no step between its lines.
    app.show_grid.set(true);
    app.grid_density.set(1);
    app.min_zoom_for_grid.set(100);
    steps.clear();
    EXPECT_THROW(exports().adapter().render_full_resolution([&](std::size_t done, std::size_t total) {
        steps.emplace_back(done, total);
        if (done == 5) throw TaskCancelled();
    }),
                 TaskCancelled);
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps.back(), (std::pair<std::size_t, std::size_t>{5, 6}));

    // An image of 600 rows is copied in three bands, the cancel looked at between two.
    app.show_grid.set(false);
    app.set_working_image(cv::Mat(600, 40, CV_8UC3, cv::Scalar(1, 2, 3)));
    steps.clear();
    exports().adapter().render_full_resolution([&](std::size_t done, std::size_t total) { steps.emplace_back(done, total); });
    EXPECT_EQ(steps, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 4}, {0, 4}, {0, 4}, {1, 4}, {2, 4}, {3, 4}}));
}

// The project is written from the copy taken when the save began: a change made meanwhile is
// not in the file, so the document must stay unsaved (the file itself is whole).
TEST_F(BackgroundCommandsTest, ASaveDuringWhichTheDocumentChangedLeavesItUnsaved) {
    load_document();
    t.prompts.script(std::optional<fs::path>(folder / "saved.quorproj"));
    EXPECT_FALSE(run_held("Save Project", [&] { return app._ensure_controllers().project.save_project(); },
                          [&](QWidget*) { change_document(); }));
    EXPECT_TRUE(app.unsaved_changes());
    EXPECT_EQ(t.prompts.calls().back().kind, "warning");
    EXPECT_EQ(t.prompts.calls().back().title, "Save Project");
    EXPECT_EQ(read_json(folder / "saved.quorproj")["polygons"].size(), 2u);
    EXPECT_EQ(app.project_path, folder / "saved.quorproj") << "later saves go to the same file";

    // Saved again, the file holds the change and the document is clean.
    EXPECT_TRUE(app._ensure_controllers().project.save_project());
    EXPECT_FALSE(app.unsaved_changes());
    EXPECT_EQ(read_json(folder / "saved.quorproj")["polygons"].size(), 3u);
}

// An image decoded, or a drawing read, for a document the user agreed to leave must not replace
// a changed one.
TEST_F(BackgroundCommandsTest, LoadsAreDroppedWhenTheDocumentChangedOrTheyWereCancelled) {
    cv::Mat other(12, 16, CV_8UC3, cv::Scalar(9, 8, 7));
    write_rgb_png(folder / "other.png", other);
    // Two regions of one code on the 40 x 30 image: two shapes.
    std::string csv = "x,y,code\n";
    for (int y = 3; y <= 6; ++y) {
        for (int x = 3; x <= 8; ++x) csv += std::to_string(x) + "," + std::to_string(y) + ",Spot\n";
    }
    csv += "30,20,Spot\n30,21,Spot\n31,20,Spot\n31,21,Spot\n";
    atomic_write_bytes(folder / "regions.csv", csv);
    struct Load {
        const char* title;
        fs::path file;
        std::function<bool()> run;
    };
    const Load loads[] = {
        {"Load Image", folder / "other.png", [&] { return app._ensure_controllers().project.load_image(); }},
        {"Load Drawing", folder / "regions.csv", [&] { return app._ensure_controllers().project.load_drawing(); }},
    };
    struct Case {
        const char* name;
        std::function<void(QWidget*)> during;
        std::size_t warnings;
    };
    const Case cases[] = {
        {"changed", [&](QWidget*) { change_document(); }, 1},
        {"cancelled", [](QWidget* window) { window->findChild<QPushButton*>("cancel")->click(); }, 0},
    };
    for (const Load& load : loads) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(load.title) + ", " + c.name);
            load_document();
            t.prompts.script(std::optional<fs::path>(load.file));
            const std::size_t warnings = count_of("warning");
            EXPECT_FALSE(run_held(load.title, load.run, [&](QWidget* window) {
                ASSERT_NE(window, nullptr);
                EXPECT_TRUE(window->findChild<QPushButton*>("cancel")->isVisible());
                c.during(window);
            }));
            EXPECT_EQ(count_of("warning") - warnings, c.warnings);
            if (c.warnings) {
                EXPECT_EQ(t.prompts.calls().back().title, load.title);
            }
            EXPECT_EQ(app.cv_image.size(), cv::Size(40, 30)) << "the open image stays";
            EXPECT_EQ(app.image_path, folder / "part.png");
            EXPECT_EQ(app.polygons().size(), c.warnings ? 3u : 2u) << "the open shapes stay";
        }
    }
    t.prompts.script(std::optional<fs::path>(folder / "other.png"));
    app.set_unsaved_changes(false);
    ASSERT_TRUE(app._ensure_controllers().project.load_image());
    EXPECT_EQ(cv::norm(app.cv_image, other, cv::NORM_INF), 0.0);
    EXPECT_TRUE(app.polygons().empty());

    load_document();
    t.prompts.script(std::optional<fs::path>(folder / "regions.csv"));
    ASSERT_TRUE(app._ensure_controllers().project.load_drawing());
    ASSERT_EQ(app.polygons().size(), 2u);
    EXPECT_FALSE(app.unsaved_changes());
    EXPECT_EQ(app.history.entries().back().description, "Loaded Drawing Baseline");
    // The same document as the reading done in place.
    const std::vector<ShapeRecord> read = app.polygons();
    const cv::Mat occupancy = app.used_mask.mask().clone();
    app.load_from_csv(folder / "regions.csv");
    ASSERT_EQ(app.polygons().size(), read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(app.polygons()[i].data, read[i].data);
        ASSERT_TRUE(read[i].pixels && !read[i].pixels->empty()) << "rasterised for this image";
        EXPECT_EQ(*app.polygons()[i].pixels, *read[i].pixels);
    }
    EXPECT_EQ(cv::countNonZero(app.used_mask.mask() != occupancy), 0);
}

// Recovering a large snapshot decoded and rasterised it on the interface thread for seconds:
// the payload is prepared behind a window without Cancel and becomes the document only after
// its task has ended; a bad payload or a change made meanwhile leaves the open document.
TEST_F(BackgroundCommandsTest, APayloadIsPreparedBehindAWindowAndAppliedOnlyAfterItsTask) {
    const cv::Mat image(12, 16, CV_8UC3, cv::Scalar(9, 8, 7));
    const Json shapes = Json::array({{{"name", "A"}, {"points", rect(1, 1, 6, 6)}},
                                     {{"name", "B"}, {"points", rect(8, 2, 14, 9)}},
                                     {{"name", "C"}, {"points", rect(2, 8, 6, 11)}}});
    const Json payload = build_project_payload(AnnotationState(AnnotationState::Fields{.shapes = shapes}),
                                               encode_png_rgb(image), "snap.png", 16, 12, 0);
    ProjectController& project = app._ensure_controllers().project;
    auto recovered = [] {
        ProjectLoadOptions options;
        options.recovered = true;
        options.dirty = true;
        return options;
    };
    load_document();
    EXPECT_TRUE(run_held("Load Project", [&] { return project.load_project_payload(payload, recovered()); },
                         [&](QWidget* window) {
                             ASSERT_NE(window, nullptr);
                             EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
                             EXPECT_FALSE(window->findChild<QPushButton*>("cancel")->isVisible());
                             EXPECT_EQ(app.polygons().size(), 2u) << "applied before its task ended";
                             EXPECT_EQ(app.cv_image.size(), cv::Size(40, 30));
                         }));
    EXPECT_EQ(command_progress_window("Load Project"), nullptr);
    ASSERT_EQ(app.polygons().size(), 3u);
    EXPECT_EQ(cv::norm(app.cv_image, image, cv::NORM_INF), 0.0);
    EXPECT_EQ(app.image_original_name, "snap.png");
    EXPECT_GT(cv::countNonZero(app.used_mask.mask()), 0);
    EXPECT_TRUE(app.unsaved_changes());
    ASSERT_EQ(app.history.entries().size(), 1u);
    EXPECT_EQ(app.history.entries().front().description, "Recovered Autosave");

    struct Case {
        const char* name;
        Json payload;
        std::function<void()> during;
        std::size_t shapes_after;  // the open document's, the change included
    };
    Json bad_image = payload;
    bad_image["image_data"] = "not Base64!";
    const Case cases[] = {
        {"undecodable image", bad_image, [] {}, 2},
        {"document changed meanwhile", payload, [&] { change_document(); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load_document();
        EXPECT_THROW(run_held("Load Project", [&] { return project.load_project_payload(c.payload, recovered()); },
                              [&](QWidget*) { c.during(); }),
                     ValueError);
        EXPECT_EQ(command_progress_window("Load Project"), nullptr);
        EXPECT_EQ(app.polygons().size(), c.shapes_after);
        EXPECT_EQ(app.cv_image.size(), cv::Size(40, 30)) << "the open image stays";
        EXPECT_EQ(app.image_path, folder / "part.png");
    }
}

// Placing a new 40-megapixel image used to build its fill composite (a full copy of the image)
// on the interface thread before the first redraw: the image shows first and the composite
// comes from a worker.
TEST_F(BackgroundCommandsTest, APlacedImageShowsAtOnceAndItsFillsAreComposedElsewhere) {
    auto surface = std::make_unique<testing::FakeCanvasSurface>(200, 150);
    testing::FakeCanvasSurface* canvas = surface.get();
    app.canvas = std::move(surface);
    load_document();
    app.draw_overlay();
    const cv::Mat other(12, 16, CV_8UC3, cv::Scalar(9, 8, 7));
    write_rgb_png(folder / "other.png", other);
    t.prompts.script(std::optional<fs::path>(folder / "other.png"));
    const auto composites = app.fill_composite_count();
    ASSERT_TRUE(app._ensure_controllers().project.load_image());
    EXPECT_EQ(app.fill_composite_count(), composites) << "nothing composed on this thread";
    const std::vector<testing::RecordedItem> items = canvas->items();
    ASSERT_FALSE(items.empty());
    ASSERT_EQ(items.front().kind, testing::CanvasItemKind::image);
    EXPECT_EQ(items.front().image.size(), QSize(16, 12));
    EXPECT_EQ(items.front().image.pixelColor(3, 3), QColor(9, 8, 7));
    ASSERT_EQ(app.history.entries().size(), 1u);
    EXPECT_EQ(app.history.entries().front().image_snapshot->size(), cv::Size(16, 12));
}

}  // namespace
}  // namespace quorrin
