// Renders the lesson screenshots from the program's real windows: a generated drawing of a
// machined plate is traced with the real tools, each window is opened the way a user opens it
// and grabbed with QWidget::grab, and the picture is written as PNG into the folder given on
// the command line. A picture that a lesson names and no window gave is a failure.
// A message box would wait for an answer for ever: the captures answer the confirmations and
// folder choosers of the operations they run themselves, and any other box fails its capture.
//
// Run through tools/help_capture/regenerate.sh (offscreen, with a private settings folder).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QImageWriter>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/help/help_content.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "platform/ui_helpers.h"
#include "ports/menu_labels.h"
#include "ports/prompts.h"
#include "ports/ui_scheduler.h"
#include "runtime/diagnostics.h"
#include "runtime/recovery_service.h"
#include "views/error_view.h"
#include "views/auto_annotation_change_view.h"
#include "views/inspection_gdt_dialog.h"
#include "views/inspection_recipe_window.h"
#include "views/recovery_view.h"
#include "views/spc_dashboard_window.h"
#include "views/workspace_proposal_batch_view.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// Lets layouts, idle callbacks and delayed redraws run.
void settle(int ms = 200) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// A machined plate on a drafting background: holes, a slot, a pocket and a gear-like boss.
cv::Mat sample_plate(int width, int height) {
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(236, 238, 240));
    for (int x = 0; x < width; x += 40) cv::line(image, {x, 0}, {x, height}, {226, 229, 233}, 1);
    for (int y = 0; y < height; y += 40) cv::line(image, {0, y}, {width, y}, {226, 229, 233}, 1);
    const cv::Scalar steel(120, 130, 142), dark(52, 58, 66), bore(236, 238, 240);
    cv::rectangle(image, {80, 90}, {width - 80, height - 90}, steel, cv::FILLED);
    cv::rectangle(image, {80, 90}, {width - 80, height - 90}, dark, 3);
    cv::circle(image, {220, 230}, 60, bore, cv::FILLED);
    cv::circle(image, {220, 230}, 60, dark, 3);
    cv::circle(image, {width - 220, 230}, 60, bore, cv::FILLED);
    cv::circle(image, {width - 220, 230}, 60, dark, 3);
    cv::ellipse(image, {width / 2, height / 2}, {150, 95}, 0, 0, 360, {90, 100, 112}, cv::FILLED);
    cv::ellipse(image, {width / 2, height / 2}, {150, 95}, 0, 0, 360, dark, 3);
    cv::rectangle(image, {180, height - 260}, {520, height - 170}, {96, 106, 118}, cv::FILLED);
    cv::rectangle(image, {180, height - 260}, {520, height - 170}, dark, 3);
    std::vector<cv::Point> boss;
    for (int i = 0; i < 24; ++i) {
        const double angle = i * CV_PI / 12.0;
        const double radius = i % 2 == 0 ? 110 : 90;
        boss.emplace_back(width - 300 + static_cast<int>(radius * std::cos(angle)),
                          height - 260 + static_cast<int>(radius * std::sin(angle)));
    }
    cv::fillPoly(image, std::vector<std::vector<cv::Point>>{boss}, {104, 114, 126});
    cv::polylines(image, std::vector<std::vector<cv::Point>>{boss}, true, dark, 3);
    cv::circle(image, {width - 300, height - 260}, 35, bore, cv::FILLED);
    cv::putText(image, "PLATE A-104  REV C", {100, height - 40}, cv::FONT_HERSHEY_SIMPLEX, 0.9,
                dark, 2, cv::LINE_AA);
    return image;
}

// Loose parts on a light tray, for the workspace analyses: washers, a bracket, a cover and a
// cog. Each `variant` leaves a different part out and moves the others a little, as parts
// photographed one tray after the other would.
cv::Mat sample_tray(int width, int height, int variant) {
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(232, 234, 236));
    for (int x = 0; x < width; x += 40) cv::line(image, {x, 0}, {x, height}, {224, 227, 231}, 1);
    for (int y = 0; y < height; y += 40) cv::line(image, {0, y}, {width, y}, {224, 227, 231}, 1);
    const cv::Scalar steel(104, 114, 126), dark(52, 58, 66), tray(232, 234, 236);
    const int shift = 14 * variant;
    if (variant != 1) {
        cv::circle(image, {250 + shift, 240}, 95, steel, cv::FILLED);
        cv::circle(image, {250 + shift, 240}, 38, tray, cv::FILLED);
    }
    if (variant != 2) {
        cv::circle(image, {560, 200 + shift}, 70, steel, cv::FILLED);
        cv::circle(image, {560, 200 + shift}, 26, tray, cv::FILLED);
    }
    cv::rectangle(image, {820 + shift, 120}, {1260 + shift, 300}, steel, cv::FILLED);
    cv::circle(image, {900 + shift, 210}, 28, tray, cv::FILLED);
    cv::circle(image, {1180 + shift, 210}, 28, tray, cv::FILLED);
    cv::ellipse(image, {420, 600 - shift}, {210, 120}, 0, 0, 360, steel, cv::FILLED);
    if (variant != 3) {
        std::vector<cv::Point> cog;
        for (int i = 0; i < 24; ++i) {
            const double angle = i * CV_PI / 12.0;
            const double radius = i % 2 == 0 ? 135 : 110;
            cog.emplace_back(1020 - shift + static_cast<int>(radius * std::cos(angle)),
                             590 + static_cast<int>(radius * std::sin(angle)));
        }
        cv::fillPoly(image, std::vector<std::vector<cv::Point>>{cog}, steel);
        cv::circle(image, {1020 - shift, 590}, 40, tray, cv::FILLED);
    }
    cv::putText(image, "TRAY " + std::to_string(301 + variant), {60, height - 30}, cv::FONT_HERSHEY_SIMPLEX,
                0.9, dark, 2, cv::LINE_AA);
    return image;
}

// The program's own boxes and choosers, with the answers a user would give while the capture
// drives an operation: yes to its confirmation, a scratch folder for its output, and its
// closing message written to the console instead of a box nobody would close.
class CapturePrompts final : public Prompts {
public:
    explicit CapturePrompts(QWidget* parent, bool follow_user = true)
        : real_(parent, follow_user), script_(std::make_shared<Script>()),
          answering(script_->answering), next_folder(script_->next_folder) {}

    // A window's own port shares the script: what the capture answers, it answers there too.
    std::unique_ptr<Prompts> bound_to(QWidget* owner) override {
        return std::unique_ptr<Prompts>(new CapturePrompts(owner, script_));
    }

    void show_info(const std::string& title, const std::string& text) override {
        if (answering) {
            std::printf("  %s: %s\n", title.c_str(), text.c_str());
            return;
        }
        real_.show_info(title, text);
    }
    void show_warning(const std::string& title, const std::string& text) override {
        real_.show_warning(title, text);
    }
    void show_error(const std::string& title, const std::string& text) override {
        real_.show_error(title, text);
    }
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        return answering || real_.ask_yes_no(title, text);
    }
    bool ask_ok_cancel(const std::string& title, const std::string& text) override {
        return answering || real_.ask_ok_cancel(title, text);
    }
    YesNoCancel ask_yes_no_cancel(const std::string& title, const std::string& text) override {
        return answering ? YesNoCancel::yes : real_.ask_yes_no_cancel(title, text);
    }
    std::optional<bool> ask_yes_no_or_dismiss(const std::string& title, const std::string& text) override {
        return answering ? std::optional<bool>(true) : real_.ask_yes_no_or_dismiss(title, text);
    }
    std::optional<fs::path> ask_open_filename(const std::string& title, const std::vector<FileFilter>& filters,
                                              const fs::path& initial_dir) override {
        return real_.ask_open_filename(title, filters, initial_dir);
    }
    std::vector<fs::path> ask_open_filenames(const std::string& title, const std::vector<FileFilter>& filters,
                                             const fs::path& initial_dir) override {
        return real_.ask_open_filenames(title, filters, initial_dir);
    }
    std::optional<fs::path> ask_save_filename(const std::string& title, const std::vector<FileFilter>& filters,
                                              const std::string& default_extension,
                                              const fs::path& initial_file) override {
        return real_.ask_save_filename(title, filters, default_extension, initial_file);
    }
    std::optional<fs::path> ask_directory(const std::string& title, const fs::path& initial_dir) override {
        if (next_folder) return std::exchange(next_folder, std::nullopt);
        return real_.ask_directory(title, initial_dir);
    }
    std::optional<std::string> ask_color(const std::string& title, const std::string& initial_color) override {
        return real_.ask_color(title, initial_color);
    }
    std::optional<double> ask_float(const std::string& title, const std::string& prompt,
                                    std::optional<double> initial, double minimum) override {
        return real_.ask_float(title, prompt, initial, minimum);
    }

private:
    struct Script {
        bool answering = false;               // confirm, and print closing messages
        std::optional<fs::path> next_folder;  // the next folder chooser's answer
    };
    CapturePrompts(QWidget* owner, std::shared_ptr<Script> script)
        : real_(owner), script_(std::move(script)), answering(script_->answering),
          next_folder(script_->next_folder) {}

    QtPrompts real_;
    std::shared_ptr<Script> script_;

public:
    bool& answering;
    std::optional<fs::path>& next_folder;
};

// Answers the capture's prompts while it lives.
class Answering {
public:
    explicit Answering(CapturePrompts& prompts) : prompts_(prompts) { prompts_.answering = true; }
    ~Answering() { prompts_.answering = false; }
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;

private:
    CapturePrompts& prompts_;
};

class Capture {
public:
    Capture(fs::path out, fs::path scratch)
        : out_(std::move(out)), scratch_(std::move(scratch)) {
        root_->resize(1440, 900);
        root_->show();
        app_ = std::make_unique<OstrealApp>(root_, ApplicationPorts{scheduler_, prompts_});
        // A message box would wait for an answer for ever: the one a capture asked for is
        // pictured over its window and closed; any other is reported and dismissed, and its
        // capture fails.
        boxes_.setInterval(100);
        QObject::connect(&boxes_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            if (!box_picture_.empty() && box_under_) {
                settle(100);
                // Low on the right, clear of the window's buttons.
                const QImage under = box_under_->grab().toImage();
                const QPoint corner(std::max(0, under.width() - box->width() - 40),
                                    std::max(0, under.height() - box->height() - 40));
                save(composed(under, *box, corner), box_picture_.c_str());
                box_picture_.clear();
                box->accept();
                return;
            }
            fail("a picture", "a message box opened: " + box->text().toStdString());
            box->reject();
        });
        boxes_.start();
        settle();
    }
    ~Capture() {
        app_.reset();
        delete root_;
    }

    int run() {
        fresh_document();
        trace_plate();
        grab_main("01-getting-started.png");
        grab_main("02-workspace-tour.png");
        controllers().inspector.focus(ShapeIndex{0}, true, true);
        settle();
        grab_main("03-first-project.png");
        show_classes_tab();
        grab_main("06-layers-classes.png");
        show_layers_tab();
        controllers().inspector.clear(true);

        fresh_document();
        const QPoint pointer = QCursor::pos();
        draw_open_polygon();
        grab_main("07-polygon-drawing.png");
        app_->cancel_current_polygon();
        // Off the canvas again, so no later picture shows a hover preview or its coordinates.
        QCursor::setPos(pointer);
        settle(60);

        fresh_document();
        draw_engineering_shapes();
        grab_main("08-engineering-shapes.png");

        fresh_document();
        trace_plate();
        controllers().inspector.focus(ShapeIndex{4}, true, true);
        if (QWidget* panel = controllers().transform.activate_transform()) {
            settle();
            save(over_main_window(panel), "09-transform-editor.png");
            panel->close();
        } else {
            grab_main("09-transform-editor.png");
        }
        app_->set_tool("select");

        fresh_document();
        draw_overlapping_pair();
        grab_main("10-boolean-tools.png");

        fresh_document();
        trace_plate();
        commands().set_calibration(Json{{"ratio", 4.0}, {"unit", "mm"}});
        app_->update_polygon_listbox();
        app_->draw_overlay();
        grab_main("11-calibration-measurement.png");

        if (QWidget* adjustments = controllers().dialogs.image_adjustments()) {
            settle();
            // The adjustment window over the main window, where the navigation tools are.
            save(over_main_window(adjustments), "12-image-navigation.png");
            adjustments->close();
            settle();
        }

        grab_assistance_windows();
        grab_recovery_center();
        grab_workspace_manager();
        grab_auto_annotation_windows();
        grab_inspection_windows();

        if (QWidget* preferences = controllers().dialogs.preferences()) {
            settle();
            save(preferences->grab().toImage(), "25-preferences.png");
            preferences->close();
            settle();
        }
        if (QAction* history = app_->menu_registry().action(MenuId::Edit,
                                                             menu_labels::HISTORY_VIEWER)) {
            history->trigger();
            settle();
            if (QWidget* viewer = app_->history_window) {
                save(viewer->grab().toImage(), "26-keyboard-shortcuts.png");
                viewer->close();
                settle();
            }
        }
        grab_error_window();
        check_every_lesson_picture();
        return failures_;
    }

private:
    ApplicationControllers& controllers() { return app_->_ensure_controllers(); }
    DocumentCommandService& commands() { return app_->_ensure_document_commands(); }

    void fresh_document() {
        app_->reset_state();
        app_->set_working_image(sample_plate(1400, 860));
        app_->image_path = scratch_ / "plate-a104.png";
        app_->used_mask = Occupancy(cv::Size(1400, 860));
        app_->history = HistoryManager(100, [this] { return app_->_history_document_state(); });
        app_->history.log_action("Loaded image", app_->polygons());
        app_->zoom = 0.75;
        app_->_apply_document_access_mode();
        app_->update_polygon_listbox();
        app_->draw_overlay();
        settle();
    }

    QPoint view_point(double x, double y) {
        return app_->canvas_view()->mapFromScene(QPointF(x * app_->zoom, y * app_->zoom));
    }
    void mouse(QEvent::Type type, double x, double y, Qt::MouseButton button,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* viewport = app_->canvas_view()->viewport();
        const QPointF at = view_point(x, y);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton
                                      : type == QEvent::MouseMove && button == Qt::NoButton
                                          ? Qt::NoButton
                                          : Qt::MouseButtons(button == Qt::NoButton ? Qt::LeftButton
                                                                                   : button);
        QMouseEvent event(type, at, viewport->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : button, held, modifiers);
        QApplication::sendEvent(viewport, &event);
    }
    void click(double x, double y, Qt::MouseButton button = Qt::LeftButton) {
        mouse(QEvent::MouseButtonPress, x, y, button);
        mouse(QEvent::MouseButtonRelease, x, y, button);
    }
    void drag(double x0, double y0, double x1, double y1,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        mouse(QEvent::MouseButtonPress, x0, y0, Qt::LeftButton, modifiers);
        for (int step = 1; step <= 6; ++step) {
            mouse(QEvent::MouseMove, x0 + (x1 - x0) * step / 6.0, y0 + (y1 - y0) * step / 6.0,
                  Qt::LeftButton, modifiers);
        }
        mouse(QEvent::MouseButtonRelease, x1, y1, Qt::LeftButton, modifiers);
    }
    // The pointer itself goes there too: a redraw places the live preview where the platform
    // says the pointer is, which offscreen stays near the window's corner unless it is moved.
    void hover(double x, double y) {
        QWidget* viewport = app_->canvas_view()->viewport();
        QCursor::setPos(viewport->mapToGlobal(view_point(x, y)));
        mouse(QEvent::MouseMove, x, y, Qt::NoButton);
    }

    void polygon(const std::vector<cv::Point2d>& points) {
        app_->set_tool("polygon");
        for (const cv::Point2d& point : points) click(point.x, point.y);
        click(points.front().x, points.front().y);
        settle(60);
    }

    // The plate's outline, two bores, the pocket and the slot, traced with the real tools.
    void trace_plate() {
        polygon({{80, 90}, {1320, 90}, {1320, 770}, {80, 770}});
        app_->set_tool("circle");
        drag(220, 230, 280, 230);
        drag(1180, 230, 1240, 230);
        app_->set_tool("ellipse");
        drag(700, 430, 850, 525);
        app_->set_tool("rectangle");
        drag(180, 600, 520, 690);
        app_->set_tool("select");
        settle();
    }

    // Five vertices around the boss and the pointer back beside the first: the live edge is
    // the one that closes the outline.
    void draw_open_polygon() {
        app_->set_tool("polygon");
        for (const cv::Point2d& point : std::vector<cv::Point2d>{
                 {990, 490}, {1100, 470}, {1210, 560}, {1190, 700}, {1060, 720}}) {
            click(point.x, point.y);
        }
        hover(996, 497);
        settle();
    }

    // One of each parametric shape, drawn with its own gesture.
    void draw_engineering_shapes() {
        app_->set_tool("circle");
        drag(220, 230, 280, 230);
        app_->set_tool("ellipse");
        drag(700, 430, 850, 525);
        app_->set_tool("rectangle");
        drag(180, 600, 520, 690);
        // Rotated: Ctrl while the base edge is drawn, then a click for the depth.
        drag(360, 300, 560, 200, Qt::ControlModifier);
        click(585, 250);
        app_->set_tool("angle");
        click(1000, 300);
        click(1200, 200);
        click(1180, 380);
        // A B-spline whose last control point is its first closes into one smooth outline.
        app_->set_tool("bspline");
        for (const cv::Point2d& point : std::vector<cv::Point2d>{
                 {620, 610}, {760, 570}, {900, 640}, {860, 750}, {700, 745}, {600, 700}, {620, 610}}) {
            click(point.x, point.y);
        }
        click(700, 660, Qt::RightButton);
        // A three-point arc, closed by a straight edge with the polygon tool's right-click.
        app_->set_tool("three_point_curve");
        drag(640, 300, 880, 300);
        click(760, 160);
        app_->set_tool("polygon");
        click(760, 260, Qt::RightButton);
        app_->set_tool("select");
        settle();
    }

    void draw_overlapping_pair() {
        polygon({{500, 250}, {820, 250}, {820, 520}, {500, 520}});
        polygon({{700, 380}, {1000, 380}, {1000, 640}, {700, 640}});
        app_->set_tool("merge_tool");
        click(600, 300);
        click(950, 600);
        settle();
    }

    void show_tab(const QString& label) {
        for (QTabWidget* tabs : root_->findChildren<QTabWidget*>()) {
            for (int i = 0; i < tabs->count(); ++i) {
                if (tabs->tabText(i) == label) tabs->setCurrentIndex(i);
            }
        }
        settle();
    }
    void show_classes_tab() {
        for (const auto& [name, colour] : {std::pair{"Bore", "#1769aa"}, std::pair{"Pocket", "#c27612"},
                                           std::pair{"Outline", "#17823b"}}) {
            commands().add_label_class(Json{{"name", name}, {"color", colour}});
        }
        app_->update_polygon_listbox();
        // The Classes list is filled by its own refresh, not by the layers tree's.
        app_->refresh_classes_list();
        show_tab("Classes");
    }
    void show_layers_tab() { show_tab("Layers"); }

    // The main window with a tool window drawn over its canvas, as the user sees both.
    QImage over_main_window(QWidget* window) {
        settle();
        const QImage main = root_->grab().toImage();
        return composed(main, *window, QPoint(std::max(0, main.width() - window->width() - 420), 70));
    }
    // `window` drawn over `background` at `corner`, with a thin frame.
    static QImage composed(const QImage& background, QWidget& window, QPoint corner) {
        QImage result = background.convertToFormat(QImage::Format_RGB888);
        const QImage picture = window.grab().toImage();
        QPainter painter(&result);
        painter.fillRect(QRect(corner - QPoint(1, 1), picture.size() + QSize(2, 2)), QColor("#5f6368"));
        painter.drawImage(corner, picture);
        return result;
    }

    void grab_main(const char* name) {
        settle();
        save(root_->grab().toImage(), name);
    }

    // The window that `open` shows, by the start of its title, once its own analysis ran.
    QWidget* opened(const std::function<void()>& open, const QString& title, int wait_ms = 400) {
        open();
        settle(wait_ms);
        return window_titled(title);
    }
    void grab_window(const char* name, const std::function<void()>& open, const QString& title,
                     int wait_ms = 400) {
        if (QWidget* window = opened(open, title, wait_ms)) {
            save(window->grab().toImage(), name);
            window->close();
            settle();
        } else {
            fail(name, "the window did not open");
        }
    }
    static void press(QWidget& window, const QString& text) {
        for (QPushButton* button : window.findChildren<QPushButton*>()) {
            if (button->text() == text) button->click();
        }
    }

    // The assisted tools: a rough guide around the left bore, then on the traced plate a bore
    // to recognise and the windows that work on the whole document.
    void grab_assistance_windows() {
        fresh_document();
        std::vector<cv::Point2d> guide;
        for (int k = 0; k < 12; ++k) {
            const double angle = k * CV_PI / 6.0;
            guide.emplace_back(220 + 78 * std::cos(angle), 230 + 74 * std::sin(angle));
        }
        polygon(guide);
        app_->set_tool("select");
        const auto guide_index = static_cast<ShapeIndex>(app_->polygons().size() - 1);
        controllers().inspector.focus(guide_index, true, true);
        settle();
        grab_window("13-smart-boundary.png", [this] { controllers().smart_boundary.show(); },
                    "Smart Boundary from Image", 1500);
        fresh_document();
        trace_plate();
        controllers().inspector.focus(ShapeIndex{1}, true, true);
        if (QWidget* window = opened([this] { controllers().primitive_fit.show(); },
                                     "Recognize Engineering Geometry")) {
            press(*window, "Analyze");
            settle();
            save(window->grab().toImage(), "18-geometry-recognition.png");
            window->close();
            settle();
        } else {
            fail("18-geometry-recognition.png", "the window did not open");
        }
        grab_window("18-engineering-constraints.png",
                    [this] { controllers().engineering_constraints.show(); },
                    "Engineering Geometric Constraints");
        controllers().inspector.clear(true);
        grab_window("17-quality-control.png", [this] { app_->show_annotation_quality_control(); },
                    "Annotation Quality Control");
        grab_window("24-batch-export.png", [this] { app_->show_batch_export_dialog(); }, "Batch Export");
        // Discovery leaves out what is already traced: it looks at the untraced plate.
        fresh_document();
        grab_window("14-object-discovery.png", [this] { controllers().object_proposals.show(); },
                    "Discover Multiple Objects", 2500);
    }

    // Plates numbered from `first_serial`, each written as its own image: the workspace keeps one
    // copy of equal images.
    std::vector<fs::path> numbered_plates(const std::string& stem, int first_serial, int count) {
        std::vector<fs::path> images;
        for (int i = 0; i < count; ++i) {
            cv::Mat bgr;
            cv::cvtColor(sample_plate(1400, 860), bgr, cv::COLOR_RGB2BGR);
            cv::putText(bgr, "S/N " + std::to_string(first_serial + i), {1100, 820}, cv::FONT_HERSHEY_SIMPLEX,
                        0.9, {66, 58, 52}, 2, cv::LINE_AA);
            const fs::path path = scratch_ / (stem + "-" + std::to_string(first_serial + i) + ".png");
            cv::imwrite(path.string(), bgr);
            images.push_back(path);
        }
        return images;
    }

    // Whether `done` came true within `ms`, the events running meanwhile.
    static bool wait_for(const std::function<bool()>& done, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms) settle(50);
        return done();
    }

    static void select_rows(QTreeWidget& table, const std::vector<int>& rows) {
        table.clearSelection();
        for (int row : rows) {
            if (QTreeWidgetItem* item = table.topLevelItem(row)) item->setSelected(true);
        }
        settle(60);
    }

    // A workspace of four trays, one part of the first already traced, analysed by the
    // workspace auto-annotation window and reviewed: two items accepted at the threshold, one
    // rejected and one still to review. Applying the accepted reviews gives the change
    // center its transaction.
    void grab_auto_annotation_windows() {
        try {
            std::vector<fs::path> trays;
            for (int variant = 0; variant < 4; ++variant) {
                cv::Mat bgr;
                cv::cvtColor(sample_tray(1400, 860, variant), bgr, cv::COLOR_RGB2BGR);
                trays.push_back(scratch_ / ("tray-" + std::to_string(301 + variant) + ".png"));
                cv::imwrite(trays.back().string(), bgr);
            }
            app_->create_workspace_at(scratch_ / "auto" / "trays.quorworkspace", trays, std::string("Trays"));
            // The bracket of the first tray is traced already: the analysis leaves it out.
            if (!app_->switch_workspace_item(Json(0))) throw std::runtime_error("an item did not open");
            commands().add_shape(app_->_deserialize_polygon(Json{
                {"name", "Bracket"}, {"points", Json::array({{820, 120}, {1260, 120}, {1260, 300}, {820, 300}})}}));
            app_->mark_unsaved();
            auto* batch = dynamic_cast<WorkspaceProposalBatchWindow*>(
                opened([this] { controllers().object_proposals.show_workspace_batch(); }, "Workspace Auto-Annotation"));
            if (batch == nullptr) throw std::runtime_error("the Workspace Auto-Annotation window did not open");
            // Wide enough for every label of the policy and every button.
            batch->resize(1180, 700);
            press(*batch, "Analyze Workspace");
            if (!wait_for([batch] { return batch->batch().has_value(); }, 120000)) {
                throw std::runtime_error("the workspace analysis did not finish");
            }
            select_rows(*batch->table(), {0, 1});
            press(*batch, "Accept Threshold for Selected");
            select_rows(*batch->table(), {2});
            press(*batch, "Reject Selected");
            select_rows(*batch->table(), {3});
            save(batch->grab().toImage(), "15-workspace-auto-annotation.png");
            {
                Answering answers(prompts_);
                press(*batch, "Apply Accepted Reviews");
            }
            settle();
            batch->close();
            settle();
            auto* changes = dynamic_cast<AutoAnnotationChangeWindow*>(
                opened([this] { controllers().object_proposals.show_change_center(); }, "Auto-Annotation Change Center"));
            if (changes == nullptr) throw std::runtime_error("the change center did not open");
            select_rows(*changes->item_table(), {0});
            save(changes->grab().toImage(), "16-change-center.png");
            changes->close();
            settle();
            app_->_detach_workspace();
        } catch (const std::exception& error) {
            fail("15-workspace-auto-annotation.png", error.what());
        }
        settle();
    }

    // The plate's bores and outline on each item of a workspace of four plates machined a
    // little differently, the template of the first, a workspace batch, the windows that show
    // its results, and the workspace's production profiles.
    void grab_inspection_windows() {
        try {
            app_->create_workspace_at(scratch_ / "line" / "line.quorworkspace", numbered_plates("line", 201, 4),
                                      std::string("Line 2"));
            for (long long i = 3; i >= 0; --i) {
                if (!app_->switch_workspace_item(Json(i))) throw std::runtime_error("an item did not open");
                const double wear = 0.6 * static_cast<double>(i);
                add_circle("Bore left", 220, 230, 60 + wear);
                add_circle("Bore right", 1180 + wear, 230, 60);
                commands().add_shape(app_->_deserialize_polygon(Json{
                    {"name", "Outline"},
                    {"points", Json::array({{80, 90}, {1320 + wear, 90}, {1320 + wear, 770}, {80, 770}})}}));
                app_->mark_unsaved();
            }
            InspectionController& inspection = controllers().inspection;
            inspection.create_template("Plate A-104 Rev C", 0.5, 2.0, 1.0);
            QWidget* twin = opened([&] { inspection.show(); }, "Inspection Twin \u2014 Golden Template");
            if (twin == nullptr) throw std::runtime_error("the Inspection Twin did not open");
            press(*twin, "Run Inspection");
            settle();
            save(twin->grab().toImage(), "19-inspection-twin.png");
            {
                InspectionGdtDialog gdt(twin, inspection, app_->prompts(), inspection.current_profile(), {});
                gdt.show();
                settle();
                save(gdt.grab().toImage(), "20-gdt-controls.png");
            }
            // The recipe manager opened from the Twin, its form filled in and the template captured.
            press(*twin, "Inspection Recipe...");
            settle();
            if (auto* recipe = dynamic_cast<InspectionRecipeWindow*>(window_titled("Inspection Recipe"))) {
                recipe->name_entry()->setText("Plate A-104 final inspection");
                recipe->revision_entry()->setText("C");
                recipe->part_number_entry()->setText("A-104");
                recipe->notes()->setPlainText("Line 2, after deburring. Bores and outline against Rev C.");
                {
                    Answering answers(prompts_);
                    press(*recipe, "Capture / Update");
                }
                settle();
                save(recipe->grab().toImage(), "19-inspection-recipe.png");
                recipe->close();
                settle();
            } else {
                fail("19-inspection-recipe.png", "the recipe manager did not open");
            }
            bool finished = false;
            InspectionController::BatchCallbacks callbacks;
            callbacks.done = [&finished](const Json&) { finished = true; };
            inspection.run_workspace_batch(scratch_ / "line-reports", std::move(callbacks));
            if (!wait_for([&finished] { return finished; }, 20000)) {
                throw std::runtime_error("the workspace batch did not finish");
            }
            settle();
            // The Twin's evidence export, with the message that reports the package.
            box_picture_ = "22-evidence-workflow.png";
            box_under_ = twin;
            fs::create_directories(scratch_ / "line-evidence");
            prompts_.next_folder = scratch_ / "line-evidence";
            press(*twin, "Export Evidence Package\u2026");
            settle();
            if (!box_picture_.empty()) {
                box_picture_.clear();
                fail("22-evidence-workflow.png", "the evidence export showed no message");
            }
            {
                SpcDashboardWindow spc(root_, inspection.analyze_spc());
                spc.resize(1100, 760);
                spc.show();
                settle(400);
                save(spc.grab().toImage(), "21-spc-dashboard.png");
            }
            twin->close();
            // Profiles belong to a workspace.
            grab_window("23-workflow-profiles.png",
                        [this] { controllers().object_proposals.show_workflow_profiles(); },
                        "Production Workflow Profiles");
            app_->_detach_workspace();
        } catch (const std::exception& error) {
            fail("19-inspection-twin.png", error.what());
        }
        settle();
    }
    void add_circle(const std::string& name, double x, double y, double radius) {
        Json points = Json::array();
        for (int k = 0; k < 72; ++k) {
            const double angle = k * CV_PI / 36.0;
            points.push_back({x + radius * std::cos(angle), y + radius * std::sin(angle)});
        }
        commands().add_shape(app_->_deserialize_polygon(
            Json{{"name", name}, {"points", std::move(points)}, {"shape_type", "circle"},
                 {"center", {x, y}}, {"radius", radius}, {"radii", {radius, radius}}}));
    }

    void grab_recovery_center() {
        RecoveryView view(root_);
        std::vector<RecoveryRecord> records = {
            {"4f2a9c0e11d04e8b9a0c6b3e2f1d7a55", (scratch_ / "a.recovery.json").string(),
             "2026-03-14T16:42:08.512331+01:00", "project", "plate-a104.quorproj",
             (scratch_ / "plate-a104.quorproj").string(), 12, "", std::nullopt},
            {"9b1e5d3c0a6f4c2e8d7b1a0f9e8c7d66", (scratch_ / "b.recovery.json").string(),
             "2026-03-14T11:05:51.004187+01:00", "standalone", "Recovered document", std::nullopt,
             5, "", std::nullopt},
        };
        const auto nothing = [](const std::string&) {};
        if (QWidget* window = view.show(records, nothing, nothing, nothing)) {
            settle();
            save(window->grab().toImage(), "04-recovery-center.png");
        }
        view.close();
        settle();
    }

    void grab_workspace_manager() {
        std::vector<fs::path> images;
        for (int i = 0; i < 4; ++i) {
            cv::Mat rgb = sample_plate(700 + 60 * i, 430 + 40 * i);
            cv::Mat bgr;
            cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
            const fs::path path = scratch_ / ("plate-" + std::to_string(101 + i) + ".png");
            cv::imwrite(path.string(), bgr);
            images.push_back(path);
        }
        try {
            app_->create_workspace_at(scratch_ / "workspace" / "plates.quorworkspace", images,
                                      std::string("Plates"));
            settle();
            controllers().workspace.show_manager();
            settle(400);
            if (QWidget* manager = window_titled("Multi-Image Workspace Manager")) {
                save(manager->grab().toImage(), "05-workspace-manager.png");
                manager->close();
            } else {
                fail("05-workspace-manager.png", "the manager window did not open");
            }
            app_->_detach_workspace();
        } catch (const std::exception& error) {
            fail("05-workspace-manager.png", error.what());
        }
        settle();
    }

    void grab_error_window() {
        ErrorReportView view(root_);
        ExceptionReport report;
        report.report_id = "7C21E0B94F3A";
        report.timestamp = "2026-03-14T16:42:08+01:00";
        report.source = "Main thread";
        report.summary = "ValueError: The selected contour has fewer than three points.";
        report.details = "Quorrin Studio 2.2.0\nReference: 7C21E0B94F3A\n\n" + report.summary;
        report.log_path = (scratch_ / "logs" / "application.log").string();
        if (QWidget* window = view.show(report)) {
            settle();
            save(window->grab().toImage(), "27-troubleshooting.png");
        }
        view.close();
        settle();
    }

    // Every picture a lesson names comes from a real window.
    void check_every_lesson_picture() {
        for (const HelpTopic& topic : HELP_TOPICS) {
            for (const HelpBlock& block : topic.blocks) {
                if (block.kind != HelpBlockKind::image) continue;
                const std::string& file = block.pairs[0].first;
                if (std::find(written_.begin(), written_.end(), file) == written_.end()) {
                    fail(file.c_str(), "no window gave this picture");
                }
            }
        }
    }

    QWidget* window_titled(const QString& title) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->windowTitle().startsWith(title)) return window;
        }
        return nullptr;
    }

    void save(const QImage& image, const char* name) {
        const fs::path path = out_ / name;
        QImageWriter writer(QString::fromStdString(path.string()), "png");
        if (image.isNull() || !writer.write(image.convertToFormat(QImage::Format_RGB888))) {
            fail(name, writer.errorString().toStdString());
            return;
        }
        written_.emplace_back(name);
        std::printf("captured: %s (%dx%d)\n", name, image.width(), image.height());
    }
    void fail(const char* name, const std::string& why) {
        std::fprintf(stderr, "could not capture %s: %s\n", name, why.c_str());
        ++failures_;
    }

    fs::path out_;
    fs::path scratch_;
    QtUiScheduler scheduler_;
    QTimer boxes_;
    QPointer<QMainWindow> root_ = new QMainWindow;
    CapturePrompts prompts_{root_};
    std::unique_ptr<OstrealApp> app_;
    // The message box to picture over `box_under_` when it opens.
    std::string box_picture_;
    QPointer<QWidget> box_under_;
    std::vector<std::string> written_;
    int failures_ = 0;
};

}  // namespace
}  // namespace quorrin

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: help_capture <output folder>\n");
        return 2;
    }
    QApplication application(argc, argv);
    quorrin::apply_modern_theme(application);
    const std::filesystem::path out(argv[1]);
    std::filesystem::create_directories(out);
    QTemporaryDir scratch;
    int failures = 0;
    {
        quorrin::Capture capture(out, scratch.path().toStdString());
        failures = capture.run();
    }
    return failures == 0 ? 0 : 1;
}
