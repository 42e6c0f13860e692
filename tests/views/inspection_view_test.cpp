// The Inspection Twin window in a real main window, end to end through its widgets: the Tools
// entry, capture, a moved shape, the results, a tolerance and a datum, the heat overlay, the
// workspace batch through the progress window (finished and cancelled) and a document change.
// Then the window's small refusals on a window-less application.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/json/value_semantics.h"
#include "platform/free_text_spin_box.h"
#include "app/application_controllers.h"
#include "controllers/background_task_controller.h"
#include "controllers/inspection_controller.h"
#include "ports/menu_labels.h"
#include "qt_support/qt_wait.h"
#include "qt_support/window_app.h"
#include "views/inspection_gdt_dialog.h"
#include "views/inspection_recipe_window.h"
#include "views/inspection_texts.h"
#include "views/inspection_view.h"
#include "views/spc_dashboard_window.h"
#include "platform/window_placement.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

Json inspection_square(const std::string& name, double x, double y, double side) {
    return Json{{"name", name},
                {"points", Json::array({Json::array({x, y}), Json::array({x + side, y}),
                                        Json::array({x + side, y + side}),
                                        Json::array({x, y + side})})}};
}

std::vector<std::string> inspection_row_texts(const QTreeWidgetItem* item) {
    std::vector<std::string> texts;
    for (int c = 0; c < item->columnCount(); ++c) texts.push_back(item->text(c).toStdString());
    return texts;
}

class InspectionWindowTest : public testing::WindowAppTest {
protected:
    InspectionWindowTest() {
        std::string pattern = (fs::temp_directory_path() / "inspection-window-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    ~InspectionWindowTest() override {
        for (InspectionWindow* window : open_windows<InspectionWindow>()) window->close();
        QApplication::processEvents();
        fs::remove_all(folder);
    }
    // A two-image workspace whose open first item holds three squares.
    void open_workspace() {
        std::vector<fs::path> images;
        for (int i = 0; i < 2; ++i) {
            images.push_back(folder / "sources" / fmt::format("part{}.png", i));
            fs::create_directories(images.back().parent_path());
            cv::imwrite(images.back().string(), cv::Mat(150, 200, CV_8UC3, cv::Scalar(30, 60, 90 + 40 * i)));
        }
        app->create_workspace_at(folder / "set", images);
        for (const Json& shape : {inspection_square("Plate", 10, 10, 60), inspection_square("Boss", 100, 20, 30),
                                  inspection_square("Pin", 100, 90, 30)}) {
            commands().add_shape(app->_deserialize_polygon(shape));
        }
        QApplication::processEvents();
    }
    DocumentCommandService& commands() { return app->_ensure_document_commands(); }
    InspectionController& inspection() { return app->_ensure_controllers().inspection; }
    void press(InspectionWindow& window, const char* text) {
        QPushButton* button = window.button(QString::fromUtf8(text));
        ASSERT_NE(button, nullptr) << text;
        ASSERT_TRUE(button->isEnabled()) << text;
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    }
    int row_of(InspectionWindow& window, const std::string& shape, const std::string& metric) {
        QTreeWidget* table = window.table();
        for (int i = 0; i < table->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = table->topLevelItem(i);
            if (item->text(0).toStdString() == shape && item->text(1).toStdString() == metric) return i;
        }
        return -1;
    }
    void select_row(InspectionWindow& window, int row) {
        ASSERT_GE(row, 0);
        window.table()->clearSelection();
        window.table()->topLevelItem(row)->setSelected(true);
    }
    // The visible progress window of a task with that title, or null.
    QWidget* progress_window(const char* title) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->windowTitle() == title) return widget;
        }
        return nullptr;
    }
    // Polls the task controller until no task is left.
    void finish_tasks() {
        BackgroundTaskController& tasks = app->_ensure_controllers().tasks;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (tasks.active_count() > 0 && std::chrono::steady_clock::now() < until) {
            scheduler.advance(BackgroundTaskController::POLL_INTERVAL_MS);
            QApplication::processEvents();
        }
        ASSERT_EQ(tasks.active_count(), 0u);
    }
    const testing::PromptCall& last_box() { return prompts.calls().back(); }

    fs::path folder;
};

TEST_F(InspectionWindowTest, CaptureRunTolerancesDatumOverlayBatchAndDocumentChange) {
    open_workspace();
    ASSERT_TRUE(choose(MenuId::Tools, menu_labels::INSPECTION_TWIN));
    ASSERT_EQ(open_windows<InspectionWindow>().size(), 1u);
    InspectionWindow& window = *open_windows<InspectionWindow>()[0];
    EXPECT_EQ(window.windowTitle(), "Inspection Twin \u2014 Golden Template");
    EXPECT_EQ(window.parentWidget(), root.data());
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->transientParent(), nullptr);
    EXPECT_EQ(window.minimumSize(), QSize(780, 500));
    EXPECT_EQ(window.summary_line()->text(), "No golden template is stored in this document.");
    EXPECT_EQ(window.alignment_line()->text(), "Alignment: not run");
    EXPECT_FALSE(window.button("Show Deviation Overlay")->isEnabled());
    // The entry again raises the same window.
    ASSERT_TRUE(choose(MenuId::Tools, menu_labels::INSPECTION_TWIN));
    EXPECT_EQ(open_windows<InspectionWindow>().size(), 1u);

    // Capture with a field that holds no number, then with good fields.
    window.name_entry()->setText("Bracket");
    window.linear_entry()->setText("half");
    press(window, "Capture / Replace Golden Template");
    EXPECT_EQ(last_box().kind, "error");
    EXPECT_EQ(last_box().title, "Golden Template");
    EXPECT_EQ(last_box().text, "Linear \u00b1 must be a number.");
    EXPECT_TRUE(inspection().current_profile().empty());
    window.linear_entry()->setText("0.5");
    press(window, "Capture / Replace Golden Template");
    EXPECT_EQ(last_box().kind, "info");
    EXPECT_EQ(last_box().text,
              "The current calibrated geometry is now the golden reference. Save the project or "
              "workspace to keep it.");
    EXPECT_EQ(window.summary_line()->text(), "Stored: 3 measurable shape(s), unit: px");

    // The boss moves 6 px to the right.
    commands().replace_shape(1, app->_deserialize_polygon(inspection_square("Boss", 106, 20, 30)), false);
    press(window, "Run Inspection");
    EXPECT_EQ(window.summary_line()->text().left(7), QString("FAIL \u2014 "));
    EXPECT_TRUE(window.alignment_line()->text().startsWith("Alignment: ")) << window.alignment_line()->text().toStdString();
    EXPECT_TRUE(window.alignment_line()->text().contains("3 anchor(s)"));
    ASSERT_TRUE(window.last_report());
    EXPECT_EQ(window.table()->topLevelItemCount(), static_cast<int>(window.last_report()->rows.size()));
    // Every shape is an anchor: the similarity fit spreads the boss's move over all three.
    EXPECT_EQ(window.summary_line()->text(), "FAIL \u2014 0 passed, 12 failed, 0 missing, 0 extra");
    EXPECT_EQ(window.alignment_line()->text(),
              "Alignment: similarity, 3 anchor(s), rotation -1.236\u00b0, scale 0.975803, RMS 2.3517 px");
    ASSERT_TRUE(window.last_report());
    EXPECT_EQ(window.table()->topLevelItemCount(), 12);
    const int boss_position = row_of(window, "Boss", "Position deviation");
    ASSERT_GE(boss_position, 0);
    EXPECT_EQ(inspection_row_texts(window.table()->topLevelItem(boss_position)),
              (std::vector<std::string>{"Boss", "Position deviation", "0.0000", "2.7653", "+2.7653",
                                        "0.5000", "FAIL"}));
    EXPECT_EQ(window.table()->topLevelItem(boss_position)->foreground(0).color(), QColor("#c53131"));

    // A tolerance of its own for the plate's perimeter, asked from its current value, lets
    // that row pass.
    select_row(window, row_of(window, "Plate", "Perimeter"));
    prompts.script(std::optional<double>(6.0));
    press(window, "Set Tolerance for Selected Measurement...");
    ASSERT_FALSE(prompts.number_asks().empty());
    EXPECT_EQ(prompts.number_asks().back().initial, 0.5);
    EXPECT_EQ(prompts.number_asks().back().minimum, 0.0);
    EXPECT_EQ(last_box().kind, "float");
    EXPECT_EQ(last_box().title, "Measurement Tolerance");
    EXPECT_EQ(last_box().text, "Absolute allowed deviation for this shape and measurement:");
    const QTreeWidgetItem* perimeter = window.table()->topLevelItem(row_of(window, "Plate", "Perimeter"));
    EXPECT_EQ(perimeter->text(5), "6.0000 *");
    EXPECT_EQ(perimeter->text(6), "PASS");
    EXPECT_EQ(perimeter->foreground(6).color(), QColor("#17823b"));
    EXPECT_EQ(window.summary_line()->text(), "FAIL \u2014 1 passed, 11 failed, 0 missing, 0 extra");
    // Back to the global value; without a selected row the window says what to do.
    select_row(window, row_of(window, "Plate", "Perimeter"));
    press(window, "Use Global Tolerance");
    EXPECT_EQ(window.table()->topLevelItem(row_of(window, "Plate", "Perimeter"))->text(5), "0.5000");
    window.table()->clearSelection();
    press(window, "Use Global Tolerance");
    EXPECT_EQ(last_box().text, "Select a measurable result row first.");

    // The pin (third feature) becomes a datum in the modal GD&T dialog.
    bool dialog_seen = false;
    QTimer::singleShot(0, [&] {
        InspectionGdtDialog* dialog = nullptr;
        testing::process_events_until([&] {
            dialog = dynamic_cast<InspectionGdtDialog*>(QApplication::activeModalWidget());
            return dialog != nullptr;
        });
        if (!dialog) return;
        dialog_seen = true;
        EXPECT_EQ(dialog->windowTitle(), "Basic GD&T Feature Controls");
        EXPECT_EQ(dialog->parentWidget(), &window);
        EXPECT_EQ(dialog->feature_list()->itemText(2).toStdString(), "3. Pin [polygon]");
        EXPECT_EQ(dialog->characteristic_list()->currentText().toStdString(), "Position");
        EXPECT_EQ(dialog->tolerance_box()->text_value().toStdString(), "0.5");
        dialog->characteristic_list()->setCurrentText("Orientation");
        EXPECT_EQ(dialog->tolerance_box()->text_value().toStdString(), "1.0");  // the angle tolerance
        dialog->characteristic_list()->setCurrentText("Position");
        dialog->feature_list()->setCurrentIndex(2);
        dialog->datum_box()->setChecked(true);
        QTest::mouseClick(dialog->save_button(), Qt::LeftButton);
    });
    press(window, "Configure Basic GD&&T\u2026");  // shown as "GD&T"
    EXPECT_TRUE(dialog_seen);
    const Json features = inspection().current_profile()["features"];
    EXPECT_EQ(features[2]["name"], "Pin");
    EXPECT_EQ(features[2]["datum"], true);
    EXPECT_FALSE(truthy(member(features[1], "datum")));

    // The heat overlay, at the image's own size.
    press(window, "Run Inspection");
    press(window, "Show Deviation Overlay");
    DeviationOverlayWindow* overlay = window.overlay_window();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->windowTitle(), "Inspection Twin \u2014 Boundary Deviation Overlay");
    EXPECT_EQ(overlay->legend()->text(),
              "Boundary deviation:  Green \u2264 50% tolerance    Yellow \u2264 tolerance    Red > tolerance");
    EXPECT_EQ(overlay->picture()->pixmap().size(), QSize(200, 150));
    press(window, "Show Deviation Overlay");  // replaced, not added
    QApplication::processEvents();
    EXPECT_EQ(open_windows<DeviationOverlayWindow>().size(), 1u);

    // The batch through the progress window, then a cancelled one that writes nothing.
    prompts.script(std::optional<fs::path>(folder / "out"));
    press(window, "Run Workspace Batch...");
    EXPECT_NE(progress_window("Workspace Batch Inspection"), nullptr);
    finish_tasks();
    EXPECT_EQ(last_box().kind, "info");
    EXPECT_EQ(last_box().title, "Workspace Batch Inspection");
    EXPECT_EQ(last_box().text,
              fmt::format("Inspection completed for 2 item(s).\n\nPassed: 0\nFailed: 2\nErrors: 0\n\n"
                          "CSV: {}\nPDF: {}",
                          (folder / "out" / "inspection-results.csv").string(),
                          (folder / "out" / "inspection-report.pdf").string()));

    // The evidence package of that batch.
    prompts.script(std::optional<fs::path>(folder / "evidence"));
    press(window, "Export Evidence Package\u2026");
    EXPECT_EQ(last_box().title, "Evidence Package");
    EXPECT_EQ(last_box().text, "Evidence package created with 8 signed artifacts.\nAudit chain: valid\nManifest: " +
                                   (folder / "evidence" / "evidence-manifest.json").string());

    BackgroundTaskRunner& runner = app->_ensure_controllers().tasks.runner();
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::vector<BackgroundTaskHandle> blockers;
    for (int i = 0; i < runner.max_workers(); ++i) {
        blockers.push_back(runner.submit([opened](const CancellationToken&, const ReportProgress&) {
            opened.wait();
            return std::any();
        }));
    }
    prompts.script(std::optional<fs::path>(folder / "again"));
    press(window, "Run Workspace Batch...");
    QWidget* progress = progress_window("Workspace Batch Inspection");
    ASSERT_NE(progress, nullptr);
    QPushButton* cancel = progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
    gate.set_value();
    finish_tasks();
    EXPECT_EQ(last_box().text, "The operation was cancelled.");
    EXPECT_FALSE(fs::exists(folder / "again" / "inspection-results.json"));

    // Another image: the report is forgotten with the drawing it came from.
    ASSERT_TRUE(window.button("Show Deviation Overlay")->isEnabled());
    ASSERT_GT(window.table()->topLevelItemCount(), 0);
    ASSERT_TRUE(app->switch_workspace_item(Json(1)));
    QApplication::processEvents();
    EXPECT_EQ(window.table()->topLevelItemCount(), 0);
    EXPECT_FALSE(window.button("Show Deviation Overlay")->isEnabled());
    EXPECT_EQ(window.alignment_line()->text(), "Alignment: not run");
    EXPECT_FALSE(window.last_report());

}

// The summary follows the open drawing: it used to keep the first image's template line after
// a switch to an image without one, while Run Inspection said there was no template.
TEST_F(InspectionWindowTest, TheSummaryFollowsTheWorkspaceItemShown) {
    open_workspace();
    ASSERT_TRUE(choose(MenuId::Tools, menu_labels::INSPECTION_TWIN));
    InspectionWindow& window = *open_windows<InspectionWindow>()[0];
    press(window, "Capture / Replace Golden Template");
    ASSERT_EQ(window.summary_line()->text(), "Stored: 3 measurable shape(s), unit: px");

    ASSERT_TRUE(app->switch_workspace_item(Json(1)));
    QApplication::processEvents();
    EXPECT_EQ(window.summary_line()->text().toStdString(), INSPECTION_NO_TEMPLATE_TEXT);
    EXPECT_EQ(window.table()->topLevelItemCount(), 0);

    ASSERT_TRUE(app->switch_workspace_item(Json(0)));
    QApplication::processEvents();
    EXPECT_EQ(window.summary_line()->text(), "Stored: 3 measurable shape(s), unit: px");
}

// Tools > "Inspection Recipe..." opens the Twin first, then its one manager, whose workspace run
// goes through the progress window; closing the Twin takes the manager and the dashboards.
TEST_F(InspectionWindowTest, RecipeManagerRunsTheWorkspaceAndClosesWithTheTwin) {
    open_workspace();
    inspection().create_template("Bracket", 0.5, 2.0, 1.0);
    ASSERT_TRUE(choose(MenuId::Tools, menu_labels::INSPECTION_RECIPE));
    ASSERT_EQ(open_windows<InspectionWindow>().size(), 1u);
    InspectionWindow& twin = *open_windows<InspectionWindow>()[0];
    QPointer<InspectionRecipeWindow> manager = twin.recipe_window();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->isVisible());
    // Kept above the main window, not behind it with the Twin.
    EXPECT_TRUE(is_transient_to(*manager, *root));
    // The entry and the Twin's button raise the same manager.
    ASSERT_TRUE(choose(MenuId::Tools, menu_labels::INSPECTION_RECIPE));
    press(twin, "Inspection Recipe...");
    EXPECT_EQ(open_windows<InspectionRecipeWindow>().size(), 1u);
    EXPECT_EQ(twin.recipe_window(), manager.data());

    const auto run_workspace = [&] {
        QTest::mouseClick(manager->button("Run Workspace..."), Qt::LeftButton);
        QApplication::processEvents();
    };
    // Without a recipe the run is refused before any task; a cancelled folder dialog does nothing.
    prompts.script(std::optional<fs::path>(folder / "out"));
    run_workspace();
    EXPECT_EQ(last_box().kind, "error");
    EXPECT_EQ(last_box().title, "Inspection Recipe");
    EXPECT_EQ(last_box().text, "Create or load an inspection recipe before batch execution.");
    QTest::mouseClick(manager->button("Capture / Update"), Qt::LeftButton);
    prompts.script(std::optional<fs::path>());
    run_workspace();
    EXPECT_EQ(last_box().title, "Select Inspection Recipe Output Folder");

    prompts.script(std::optional<fs::path>(folder / "out"));
    run_workspace();
    EXPECT_NE(progress_window("Workspace Recipe Batch"), nullptr);
    finish_tasks();
    EXPECT_EQ(last_box().kind, "info");
    EXPECT_EQ(last_box().title, "Inspection Recipe");
    // The second image has no shapes: every feature of the template is missing there.
    EXPECT_EQ(last_box().text, "Recipe completed for 2 item(s).\n\nPassed: 1\nFailed: 1\nErrors: 0\n\nOutput: " +
                                   (folder / "out").string());
    EXPECT_TRUE(fs::exists(folder / "out" / "recipe-results.json"));
    ASSERT_TRUE(inspection().last_batch());

    // A report that cannot be written fails in the task; its error reaches a box all the same.
    fs::create_directories(folder / "blocked" / "recipe-results.json");
    prompts.script(std::optional<fs::path>(folder / "blocked"));
    run_workspace();
    EXPECT_NE(progress_window("Workspace Recipe Batch"), nullptr);
    finish_tasks();
    EXPECT_EQ(last_box().kind, "error");
    EXPECT_EQ(last_box().title, "Inspection Recipe");
    EXPECT_NE(last_box().text.find("recipe-results.json"), std::string::npos) << last_box().text;

    // A loaded recipe's template shows in the Twin's fields.
    const fs::path saved = folder / "plan.quorrecipe";
    prompts.script(std::optional<fs::path>(saved));
    QTest::mouseClick(manager->button("Save..."), Qt::LeftButton);
    twin.name_entry()->setText("typed");
    prompts.script(std::optional<fs::path>(saved));
    QTest::mouseClick(manager->button("Load..."), Qt::LeftButton);
    EXPECT_EQ(twin.name_entry()->text(), "Bracket");
    EXPECT_EQ(twin.summary_line()->text(), "Stored: 3 measurable shape(s), unit: px");

    // The batch in memory opens a dashboard without asking; the Twin's close takes it along.
    const std::size_t asked = prompts.calls().size();
    press(twin, "SPC Dashboard\u2026");
    EXPECT_EQ(prompts.calls().size(), asked);
    ASSERT_EQ(open_windows<SpcDashboardWindow>().size(), 1u);
    QPointer<SpcDashboardWindow> dashboard = open_windows<SpcDashboardWindow>()[0];
    twin.close();
    EXPECT_EQ(manager, nullptr);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dashboard, nullptr);
    EXPECT_TRUE(open_windows<InspectionWindow>().empty());
}

// A recipe batch that ends after the Twin closed (taking the manager that started it along)
// tells its outcome over the main window; it used to go through the deleted manager.
TEST_F(InspectionWindowTest, ARecipeBatchEndingAfterTheTwinClosedIsToldOverTheMainWindow) {
    open_workspace();
    inspection().create_template("Bracket", 0.5, 2.0, 1.0);
    fs::create_directories(folder / "blocked" / "recipe-results.json");
    const struct {
        const char* output;
        const char* kind;
        const char* text;  // the start of the box's text
    } cases[] = {
        {"out", "info", "Recipe completed for 2 item(s)."},
        {"blocked", "error", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(choose(MenuId::Tools, menu_labels::INSPECTION_RECIPE));
        ASSERT_EQ(open_windows<InspectionWindow>().size(), 1u);
        QPointer<InspectionWindow> twin = open_windows<InspectionWindow>()[0];
        QPointer<InspectionRecipeWindow> manager = twin->recipe_window();
        ASSERT_NE(manager, nullptr);
        QTest::mouseClick(manager->button("Capture / Update"), Qt::LeftButton);
        prompts.script(std::optional<fs::path>(folder / c.output));
        QTest::mouseClick(manager->button("Run Workspace..."), Qt::LeftButton);
        QApplication::processEvents();
        ASSERT_EQ(app->_ensure_controllers().tasks.active_count(), 1u) << c.output;
        const std::size_t boxes = prompts.calls().size();

        twin->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(manager, nullptr);
        finish_tasks();
        ASSERT_EQ(prompts.calls().size(), boxes + 1) << c.output;
        EXPECT_EQ(last_box().kind, c.kind) << last_box().text;
        EXPECT_EQ(last_box().title, "Inspection Recipe");
        EXPECT_EQ(last_box().text.rfind(c.text, 0), 0u) << last_box().text;
        EXPECT_EQ(last_box().owner, nullptr) << c.output;
    }
}

// The window's refusals that need no main window.
class InspectionWindowAlone : public ::testing::Test {
protected:
    InspectionWindowAlone() {
        app.set_working_image(cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(0)));
    }
    InspectionWindow& window() {
        return *static_cast<InspectionWindow*>(app._ensure_controllers().inspection.show());
    }
    testing::TestApp test;
    OstrealApp& app = test.app;
};

TEST_F(InspectionWindowAlone, RemovingNothingAsksNothingAndMissingFeaturesReadAsAmberDashes) {
    window();
    QPushButton* remove = window().button("Remove Template");
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_TRUE(test.prompts.calls().empty());

    // A template from one shape, and then a drawing without it.
    app._ensure_document_commands().add_shape(app._deserialize_polygon(inspection_square("Plate", 10, 10, 60)));
    QTest::mouseClick(window().button("Capture / Replace Golden Template"), Qt::LeftButton);
    app._ensure_document_commands().remove_shapes({0});
    QTest::mouseClick(window().button("Run Inspection"), Qt::LeftButton);
    QTreeWidget* table = window().table();
    ASSERT_GT(table->topLevelItemCount(), 0);
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = table->topLevelItem(i);
        for (int c = 2; c <= 5; ++c) EXPECT_EQ(item->text(c), "\u2014");
        EXPECT_EQ(item->text(6), "MISSING");
        EXPECT_EQ(item->foreground(0).color(), QColor("#c27612"));
    }
    EXPECT_EQ(window().alignment_line()->text(), "Alignment unavailable \u2014 template has no compatible anchors.");
    EXPECT_FALSE(window().button("Show Deviation Overlay")->isEnabled());  // no deviation features
    QTest::mouseClick(window().button("Set Tolerance for Selected Measurement..."), Qt::LeftButton);
    EXPECT_EQ(test.prompts.calls().back().text, "Select a measurable result row first.");

    // Confirmed removal empties everything.
    test.prompts.script(true);
    QTest::mouseClick(window().button("Remove Template"), Qt::LeftButton);
    EXPECT_EQ(test.prompts.calls().back().title, "Remove Golden Template");
    EXPECT_EQ(window().summary_line()->text(), "No golden template is stored in this document.");
    EXPECT_EQ(table->topLevelItemCount(), 0);
}

TEST_F(InspectionWindowAlone, AStoredProfileThatCannotBeReadIsSaidAtOpening) {
    app._ensure_document_commands().set_extension(std::string(INSPECTION_EXTENSION_KEY),
                                                  Json{{"schema_version", 99}}, false);
    window();
    EXPECT_EQ(window().summary_line()->text(), "Stored inspection profile could not be read.");
    ASSERT_FALSE(test.prompts.calls().empty());
    EXPECT_EQ(test.prompts.calls().back().title, "Inspection Profile");
    EXPECT_EQ(test.prompts.calls().back().text, "Unsupported inspection profile version: 99");
    // The box comes over the window with the summary already on screen, not before it.
    EXPECT_EQ(test.prompts.calls().back().owner, &window());
    EXPECT_TRUE(test.prompts.calls().back().owner_shown);
    const std::size_t calls = test.prompts.calls().size();
    window();
    EXPECT_EQ(test.prompts.calls().size(), calls) << "raising the open window says nothing again";
}

}  // namespace
}  // namespace quorrin
