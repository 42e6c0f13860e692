// The program with a script: the same start-up as the real executable, then scripted steps run
// on the user-interface thread once the start-up (recovery offer, command-line document) is
// done, each reported on standard output as "DRIVER <kind> <one-line JSON>".
//
//   quorrin_test_driver [--step=STEP ...] [-- PROGRAM ARGUMENTS]
//
// Steps, in order:
//   draw:X,Y;X,Y;...  clicks the image points with the polygon tool, then the first one again
//                     (the auto-close that commits the polygon)
//   print             the document: window title, project path, dirty flag, shapes, history
//   recover           waits for the recovery window, reports its rows and presses Recover
//   open_copy         the same, pressing Open as Copy
//   offered           reports the rows of the recovery window now open, none when it is not
//   wait:MS           lets MS milliseconds of the event loop pass
//   answer:TEXT       later message boxes are answered with the button of that text
//   hold              waits for ever (the test ends the process)
//   quit              destroys the main window, which ends the event loop; the steps after it
//                     run as after any other exit
//   close             closes the main window as its close button does, save prompt included
// The road through the subsystems (paths are absolute; the commands behind file dialogs are
// called with the path a user would have picked):
//   workspace:PATH;IMAGE;...   a new workspace at PATH with the images, its first item open
//   item:N            switches to workspace item N (the current one saved first)
//   select:N          focuses shape N as a click on its layers-tree row does
//   class:NAME        Classes > Add Class, the dialog filled with NAME and Create pressed
//   assign:N=CLASS    focuses shape N and picks CLASS in the inspector's class list
//   detect            Tools > Auto Detect Polygons: Yes, Detect Polygons, then Keep
//   smart_boundary    analyses the selected shape with the smart boundary and accepts the contour
//   smart_boundary_window  opens Tools > Smart Boundary from Image... as the menu does
//   menu:N/LABEL      runs the entry LABEL of the menu numbered N in MenuId's order (0: File)
//   recognise         recognises the selected shape as a primitive and applies it
//   approve           opens Quality Control, reports its rows and presses Approve Current Item
//   template          opens the Inspection Twin and presses Capture / Replace Golden Template
//   inspect:FOLDER    the workspace inspection batch into FOLDER, waiting for its end
//   export:FOLDER;FORMAT,...  the workspace dataset export into FOLDER
// Any message box that opens is reported ("message", with the title of the window it opens
// over) and answered with its escape button, or
// with the button that the last answer step named. Each recovery window that appears is
// reported ("offer_shown") with the main window's title at that moment; "print" also gives how
// often the main window has been painted since the process started.
// A step that cannot finish within STEP_TIMEOUT_MS ends the process with status 3.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <stdexcept>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/workspace/workspace_service.h"
#include "app/application_controllers.h"
#include "app/application_entry.h"
#include "app/ostreal_app.h"
#include "ports/canvas_surface.h"
#include "ports/menu_registry.h"
#include "views/annotation_qa_window.h"
#include "views/detection_dialog.h"

namespace {

using quorrin::Json;
using quorrin::OstrealApp;

constexpr int POLL_MS = 50;
constexpr qint64 STEP_TIMEOUT_MS = 60000;

void report(const std::string& kind, const Json& value) {
    quorrin::JsonWriteOptions one_line;
    one_line.indent = std::nullopt;
    std::cout << "DRIVER " << kind << ' ' << quorrin::dump_json(value, one_line) << std::endl;
}

std::string text_of(const QString& text) { return text.toUtf8().toStdString(); }

// Watches every event from the moment the application object exists, before the program
// builds its window.
class StartupWatch : public QObject {
public:
    int main_window_paints = 0;

    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && qobject_cast<QMainWindow*>(object) != nullptr) {
            ++main_window_paints;
        }
        if (event->type() == QEvent::Show && object->objectName() == "recovery_window") {
            std::string title;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* main = qobject_cast<QMainWindow*>(widget)) title = text_of(main->windowTitle());
            }
            report("offer_shown", Json{{"main_window_title", title}});
        }
        return false;
    }
};

StartupWatch* startup_watch = nullptr;

void install_startup_watch() {
    startup_watch = new StartupWatch;
    qApp->installEventFilter(startup_watch);
}
Q_COREAPP_STARTUP_FUNCTION(install_startup_watch)

// "10,20;30,20;30,40" as image points.
std::vector<cv::Point2d> parse_points(const std::string& text) {
    std::vector<cv::Point2d> points;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(start, end - start);
        const std::size_t comma = pair.find(',');
        if (comma == std::string::npos) throw std::invalid_argument("bad point: " + pair);
        points.emplace_back(std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1)));
        start = end + 1;
    }
    return points;
}

// "a;b;c" as its parts.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The visible top-level window of type W, if any.
template <class W>
W* open_window() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = dynamic_cast<W*>(widget); window && window->isVisible()) return window;
    }
    return nullptr;
}

QPushButton* button_in(QWidget& window, const QString& text) {
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

class ScriptRunner {
public:
    ScriptRunner(OstrealApp& app, std::vector<std::string> steps)
        : app_(app), steps_(std::move(steps)) {
        watcher_.setInterval(POLL_MS);
        QObject::connect(&watcher_, &QTimer::timeout, [this] { answer_message_box(); });
    }

    // Message boxes are answered from the first event loop pass on (the command-line
    // document may show one); the steps start on an idle pass after the start-up offer and
    // the command-line document.
    void start() {
        watcher_.start();
        app_._ensure_controllers().recovery.after_offer([this] {
            step_clock_.start();
            schedule_attempt(0);
        });
    }

private:
    // Each attempt runs from a timer of its own: Qt does not fire a timer again while its own
    // slot runs, so the watcher stays free to answer a box that a step opens.
    void schedule_attempt(int delay_ms) {
        QTimer::singleShot(delay_ms, &context_, [this] { attempt(); });
    }

    void attempt() {
        if (next_ >= steps_.size()) return;
        bool finished = false;
        try {
            finished = run(steps_[next_]);
        } catch (const std::exception& error) {
            fail(std::string("step failed: ") + error.what());
        }
        if (finished) {
            report("done", Json{{"step", steps_[next_]}});
            ++next_;
            step_clock_.restart();
            schedule_attempt(0);
            return;
        }
        if (steps_[next_] != "hold" && step_clock_.elapsed() > STEP_TIMEOUT_MS) fail("step timed out");
        schedule_attempt(POLL_MS);
    }

    [[noreturn]] void fail(const std::string& why) {
        report("error", Json{{"step", next_ < steps_.size() ? steps_[next_] : ""}, {"error", why}});
        std::_Exit(3);
    }

    // True when the step is complete; false to be tried again on the next tick.
    bool run(const std::string& step) {
        if (step.rfind("draw:", 0) == 0) return draw(parse_points(step.substr(5)));
        if (step == "print") return print_document();
        if (step == "recover") return press_in_recovery_window("recover");
        if (step == "open_copy") return press_in_recovery_window("open_copy");
        if (step == "offered") {
            QWidget* window = recovery_window();
            report("offered", Json{{"rows", window ? window_rows(*window) : Json::array()}});
            return true;
        }
        if (step.rfind("answer:", 0) == 0) {
            answer_ = QString::fromStdString(step.substr(7));
            return true;
        }
        if (step == "close") {
            app_.root()->close();
            return true;
        }
        if (step == "hold") return false;
        if (const std::optional<bool> done = run_road_step(step)) return *done;
        if (step.rfind("wait:", 0) == 0) return step_clock_.elapsed() >= std::stoll(step.substr(5));
        if (step == "quit") {
            // As the smoke test ends: the main window goes without the close handler and its
            // save prompt, which ends the event loop; the steps after it still run.
            delete app_.root();
            return true;
        }
        fail("unknown step");
    }

    void answer_message_box() {
        QWidget* modal = QApplication::activeModalWidget();
        if (fill_ && modal != nullptr && modal->isVisible() && modal->objectName() == fill_->first) {
            const std::function<void(QWidget&)> fill = std::move(fill_->second);
            fill_.reset();
            fill(*modal);
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr || !box->isVisible()) return;
        // "over": the title of the window the box belongs to, the one it returns to.
        const QWidget* owner = box->parentWidget() ? box->parentWidget()->window() : nullptr;
        report("message", Json{{"title", text_of(box->windowTitle())},
                               {"text", text_of(box->text())},
                               {"over", owner ? text_of(owner->windowTitle()) : std::string()}});
        QAbstractButton* answer = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            if (answer_ && button->text().remove('&') == *answer_) answer = button;
        }
        if (answer == nullptr) answer = box->escapeButton() ? box->escapeButton() : box->defaultButton();
        if (answer == nullptr && !box->buttons().isEmpty()) answer = box->buttons().front();
        if (answer != nullptr) answer->click();
    }

    // The window point whose image pixel is `point`: the centre of the pixel on the canvas,
    // through the canvas's own window-to-canvas mapping (an offset and a scale).
    quorrin::PointerEvent event_at(cv::Point2d point) const {
        const double zoom = app_.zoom;
        const quorrin::CanvasPoint origin = app_.canvas->canvas_point({0, 0});
        const quorrin::CanvasPoint unit = app_.canvas->canvas_point({1, 1});
        quorrin::PointerEvent event;
        event.x = ((point.x + 0.5) * zoom - origin.x) / (unit.x - origin.x);
        event.y = ((point.y + 0.5) * zoom - origin.y) / (unit.y - origin.y);
        return app_.locate_pointer(event);
    }

    bool draw(const std::vector<cv::Point2d>& points) {
        if (!app_.canvas || app_.cv_image.empty()) fail("no canvas or no image to draw on");
        for (const cv::Point2d& point : points) app_.add_point(event_at(point));
        if (!points.empty()) app_.add_point(event_at(points.front()));
        return true;
    }

    bool print_document() {
        Json shapes = Json::array();
        const std::vector<quorrin::ShapeRecord>& live = app_.polygons();
        for (std::size_t i = 0; i < live.size(); ++i) {
            Json shape = app_._serialize_polygon(live[i], static_cast<long long>(i));
            shape["pixel_count"] = live[i].pixels ? live[i].pixels->size() : 0;
            shapes.push_back(std::move(shape));
        }
        Json history = Json::array();
        for (const quorrin::HistoryEntry& entry : app_.history.history()) {
            history.push_back(entry.description);
        }
        QMainWindow* root = app_.root();
        report("state",
               Json{{"title", root ? text_of(root->windowTitle()) : std::string()},
                    {"project_path", app_.project_path ? Json(app_.project_path->string()) : Json()},
                    {"unsaved_changes", app_.unsaved_changes()},
                    {"image_size", app_.cv_image.empty()
                                       ? Json()
                                       : Json::array({app_.cv_image.cols, app_.cv_image.rows})},
                    {"shapes", std::move(shapes)},
                    {"history", std::move(history)},
                    {"image_codecs_loaded", maps_library("libopencv_imgcodecs")},
                    {"main_window_paints", startup_watch ? startup_watch->main_window_paints : -1}});
        return true;
    }

    // Whether the process has a library whose path contains `name` mapped.
    static bool maps_library(const std::string& name) {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            if (line.find(name) != std::string::npos) return true;
        }
        return false;
    }

    static QWidget* recovery_window() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "recovery_window" && widget->isVisible()) return widget;
        }
        return nullptr;
    }

    Json window_rows(QWidget& window) {
        auto* tree = window.findChild<QTreeWidget*>("recoveries");
        if (tree == nullptr) fail("the recovery window has no rows");
        Json rows = Json::array();
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            Json row = Json::array();
            for (int column = 0; column < tree->columnCount(); ++column) {
                row.push_back(text_of(tree->topLevelItem(i)->text(column)));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    bool press_in_recovery_window(const char* button_name) {
        QWidget* window = recovery_window();
        if (window == nullptr) return false;
        auto* button = window->findChild<QPushButton*>(button_name);
        if (button == nullptr) fail(std::string("the recovery window has no button ") + button_name);
        report("recovery_window",
               Json{{"title", text_of(window->windowTitle())}, {"rows", window_rows(*window)}});
        button->click();
        return true;
    }

    // ---- the road through the subsystems ---------------------------------------------------

    // The step's outcome, or nothing for a step that is not one of the road's.
    std::optional<bool> run_road_step(const std::string& step) {
        const std::size_t colon = step.find(':');
        const std::string name = step.substr(0, colon);
        const std::string argument = colon == std::string::npos ? std::string() : step.substr(colon + 1);
        quorrin::ApplicationControllers& controllers = app_._ensure_controllers();
        if (name == "workspace") {
            const std::vector<std::string> parts = split(argument, ';');
            const std::vector<std::filesystem::path> images(parts.begin() + 1, parts.end());
            const auto [added, skipped] = app_.create_workspace_at(parts.front(), images);
            report("workspace", Json{{"added", added}, {"skipped", skipped}, {"item", current_item()}});
            return true;
        }
        if (name == "item") {
            if (!app_.switch_workspace_item(Json(std::stoll(argument)))) fail("the item did not open");
            report("item", Json{{"item", current_item()}, {"shapes", app_.polygons().size()}});
            return true;
        }
        if (name == "select") {
            if (!controllers.inspector.focus(std::stoll(argument), true, true)) fail("no such shape");
            return true;
        }
        if (name == "class") return add_class(argument);
        if (name == "assign") return assign_class(argument);
        if (name == "detect") return detect();
        if (name == "smart_boundary_window") {
            controllers.smart_boundary.show();
            return true;
        }
        if (name == "menu") {
            const std::size_t slash = argument.find('/');
            if (slash == std::string::npos) fail("menu:N/LABEL");
            const auto menu = static_cast<quorrin::MenuId>(std::stoi(argument.substr(0, slash)));
            app_.menu_registry().action(menu, argument.substr(slash + 1))->trigger();
            return true;
        }
        if (name == "smart_boundary") {
            const quorrin::SmartBoundaryAnalysis analysis = controllers.smart_boundary.analyze_selected();
            const quorrin::ShapeRecord applied = controllers.smart_boundary.apply_analysis(analysis);
            report("smart_boundary", Json{{"index", analysis.index}, {"shape", applied.data}});
            return true;
        }
        if (name == "recognise") {
            auto [index, fit] = controllers.primitive_fit.analyze_selected();
            report("recognised", Json{{"index", index},
                                      {"fit", fit->to_mapping()},
                                      {"shape", controllers.primitive_fit.apply_fit(index, fit)}});
            return true;
        }
        if (name == "approve") return approve();
        if (name == "template") return capture_template();
        if (name == "inspect") return inspect(argument);
        if (name == "export") {
            const std::vector<std::string> parts = split(argument, ';');
            const Json manifest =
                controllers.workspace.run_batch_export(parts.at(0), split(parts.at(1), ','));
            report("export", Json{{"images_completed", manifest["images_completed"]},
                                  {"errors", manifest["errors"]},
                                  {"warnings", manifest["warnings"]}});
            return true;
        }
        return std::nullopt;
    }

    Json current_item() {
        const auto& index = app_._ensure_workspace_service().current_index;
        return index ? Json(*index) : Json();
    }

    bool add_class(const std::string& class_name) {
        fill_.emplace("new_class_dialog", [class_name](QWidget& dialog) {
            dialog.findChild<QLineEdit*>("class_name")->setText(QString::fromStdString(class_name));
            dialog.findChild<QPushButton*>("class_submit")->click();
        });
        // The dialog is modal: the watcher fills it while this call waits.
        app_._ensure_controllers().dialogs.add_class();
        if (fill_) fail("the class dialog did not open");
        report("class", Json{{"label_classes", app_.label_classes()}});
        return true;
    }

    bool assign_class(const std::string& argument) {
        const std::size_t equals = argument.find('=');
        const long long index = std::stoll(argument.substr(0, equals));
        const QString class_name = QString::fromStdString(argument.substr(equals + 1));
        if (!app_._ensure_controllers().inspector.focus(index, true)) fail("no such shape");
        auto* combo = app_.root()->findChild<QComboBox*>("inspector_class_combo");
        const int choice = combo ? combo->findText(class_name) : -1;
        if (choice < 0) fail("the inspector offers no class " + class_name.toStdString());
        combo->setCurrentIndex(choice);
        Q_EMIT combo->activated(choice);
        report("assigned", Json{{"index", index}, {"class_id", quorrin::shape_class_id(
                                                                  app_.polygons().at(index).data)}});
        return true;
    }

    // Three ticks: the confirmation and the dialog's first detection, then waiting for its
    // preview, then Keep.
    bool detect() {
        if (phase_ == 0) {
            saved_answer_ = answer_;
            answer_ = QString("Yes");
            app_.auto_detect_polygons();
            answer_ = saved_answer_;
            auto* dialog = open_window<quorrin::DetectionDialog>();
            if (dialog == nullptr) fail("the detection dialog did not open");
            button_in(*dialog, "Detect Polygons")->click();
            phase_ = 1;
            return false;
        }
        auto* dialog = open_window<quorrin::DetectionDialog>();
        if (dialog == nullptr) fail("the detection dialog closed");
        if (dialog->detection_task() != nullptr || QApplication::activeModalWidget() != dialog) return false;
        const std::size_t before = app_.polygons().size();
        button_in(*dialog, "Keep")->click();
        phase_ = 0;
        report("detected", Json{{"shapes", app_.polygons().size()}, {"preview", before},
                                {"history", app_.history.history().back().description}});
        return true;
    }

    bool approve() {
        app_.show_annotation_quality_control();
        auto* window = dynamic_cast<quorrin::AnnotationQAWindow*>(app_.qa_window.data());
        if (window == nullptr) fail("the Quality Control window did not open");
        Json rows = Json::array();
        QTreeWidget* table = window->table();
        for (int i = 0; i < table->topLevelItemCount(); ++i) {
            rows.push_back(text_of(table->topLevelItem(i)->text(0)) + ": " +
                           text_of(table->topLevelItem(i)->text(3)));
        }
        report("quality", Json{{"rows", rows}, {"summary", text_of(window->summary()->text())}});
        QPushButton* approve = button_in(*window, "Approve Current Item");
        if (approve == nullptr || !approve->isEnabled()) fail("Approve Current Item cannot be pressed");
        approve->click();
        window->close();
        const Json& items = app_._ensure_workspace_service().items();
        report("approved", Json{{"item", current_item()},
                                {"status", items.at(current_item().get<std::size_t>())["status"]}});
        return true;
    }

    bool capture_template() {
        QWidget* window = app_._ensure_controllers().inspection.show();
        QPushButton* capture = window ? button_in(*window, "Capture / Replace Golden Template") : nullptr;
        if (capture == nullptr) fail("the Inspection Twin has no capture button");
        capture->click();
        const Json profile = app_._ensure_controllers().inspection.current_profile();
        report("template", Json{{"name", profile.value("name", Json())},
                                {"features", profile.value("features", Json::array()).size()}});
        window->close();
        return true;
    }

    // The batch runs on a worker behind its progress window; the step waits for its end.
    bool inspect(const std::string& folder) {
        if (phase_ == 0) {
            batch_result_.reset();
            quorrin::InspectionController::BatchCallbacks callbacks;
            callbacks.done = [this](const Json& result) { batch_result_ = result; };
            callbacks.failed = [this](const std::exception_ptr& error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& failure) {
                    fail(std::string("the batch failed: ") + failure.what());
                }
            };
            callbacks.cancelled = [this] { fail("the batch was cancelled"); };
            app_._ensure_controllers().inspection.run_workspace_batch(folder, std::move(callbacks));
            phase_ = 1;
            return false;
        }
        if (!batch_result_) return false;
        phase_ = 0;
        const Json& batch = (*batch_result_)["batch"];
        report("inspection", Json{{"json", (*batch_result_)["json"]},
                                  {"csv", (*batch_result_)["csv"]},
                                  {"pdf", (*batch_result_)["pdf"]},
                                  {"summary", batch.value("summary", Json())}});
        return true;
    }

    OstrealApp& app_;
    std::vector<std::string> steps_;
    int phase_ = 0;  // where a step of several ticks stands
    std::optional<QString> saved_answer_;
    std::optional<Json> batch_result_;
    // A modal dialog a step opens, by object name, and what the watcher does with it.
    std::optional<std::pair<QString, std::function<void(QWidget&)>>> fill_;
    std::size_t next_ = 0;
    std::optional<QString> answer_;  // the button text message boxes get, else their escape
    QTimer watcher_;
    QObject context_;  // pending attempts go with the runner
    QElapsedTimer step_clock_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> steps;
    // The program sees its own path and what follows "--".
    std::vector<char*> program = {argv[0]};
    bool program_arguments = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (program_arguments) {
            program.push_back(argv[i]);
        } else if (argument == "--") {
            program_arguments = true;
        } else if (argument.rfind("--step=", 0) == 0) {
            steps.push_back(argument.substr(7));
        } else {
            std::cerr << "unknown driver argument: " << argument << '\n';
            return 2;
        }
    }
    int program_argc = static_cast<int>(program.size());
    program.push_back(nullptr);
    std::optional<ScriptRunner> runner;
    return quorrin::run_application(program_argc, program.data(), [&](OstrealApp& app) {
        runner.emplace(app, steps);
        runner->start();
        // Its timer goes while the application object and the event loop's objects still exist.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&runner] { runner.reset(); });
    });
}
