// Workspace auto-annotation on the shown main window: the profile window from the Tools menu,
// then the analysis as a background task in its progress window, cancelled while it waits for
// a worker, started again, and applied.
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/json/json_files.h"
#include "controllers/background_task_controller.h"
#include "controllers/object_proposal_controller.h"
#include "core_support/disc_pictures.h"
#include "ports/menu_labels.h"
#include "qt_support/task_polling.h"
#include "qt_support/window_app.h"
#include "views/workflow_profile_view.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::write_disc_picture;

// Takes an analysis from a chosen profile to shapes applied in a workspace, using the shown main
// window for the profile and the Cancel button and the controller for the rest. The progress
// window is found by its title and its "message" label, and a null result means that none is
// visible. Results arrive through callbacks, so the test polls the scheduler until one has set its
// variable. A profile is saved before the first analysis starts.
QWidget* auto_progress_window(const QString& title) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle() == title && window->findChild<QLabel*>("message")) {
            return window;
        }
    }
    return nullptr;
}

class AutoAnnotationRoad : public testing::WindowAppTest {
protected:
    // Gives up after 20 seconds and returns false, so a callback that does not come fails the test
    // instead of hanging it.
    bool poll_until(const std::function<bool()>& done) {
        return testing::poll_tasks_until(scheduler, done, std::chrono::seconds(20));
    }
    fs::path image(const std::string& name, const std::vector<cv::Point>& discs) {
        return write_disc_picture(folder / "sources" / name, discs);
    }

    // Declared before folder, which is built from its path. QTemporaryDir removes the directory
    // when it is destroyed.
    QTemporaryDir temporary;
    fs::path folder{temporary.path().toStdString()};
};

TEST_F(AutoAnnotationRoad, ProfileWindowThenAnalysisCancelledAgainAndApplied) {
    app->create_workspace_at(folder / "set", {image("a.png", {{60, 60}}), image("b.png", {{170, 110}})});
    ASSERT_TRUE(choose(MenuId::Tools, menu_labels::WORKFLOW_PROFILES));
    auto windows = open_windows<WorkflowProfileWindow>();
    ASSERT_EQ(windows.size(), 1u);
    windows[0]->name_field()->setText("Night shift");
    for (QPushButton* button : windows[0]->findChildren<QPushButton*>()) {
        if (button->text() == "Save New / Update Selected") QTest::mouseClick(button, Qt::LeftButton);
    }
    ObjectProposalController& controller = app->_ensure_controllers().object_proposals;
    ASSERT_TRUE(controller.active_workflow_profile());
    EXPECT_EQ(controller.active_workflow_profile()->at("name"), "Night shift");

    // Both task threads are held, so the analysis waits in the queue while Cancel is pressed.
    BackgroundTaskRunner& runner = app->_ensure_controllers().tasks.runner();
    std::promise<void> release;
    // A shared future can be copied into both tasks, so one set_value lets both go on.
    std::shared_future<void> gate = release.get_future().share();
    for (int i = 0; i < 2; ++i) {
        runner.submit([gate](const CancellationToken&, const ReportProgress&) -> std::any {
            gate.wait();
            return {};
        });
    }
    // The callbacks hold references to these locals, so the test has to wait for each run to
    // finish before it returns.
    bool cancelled = false;
    std::optional<ProposalBatch> analysed;
    ObjectProposalController::BatchCallbacks callbacks;
    callbacks.on_cancelled = [&] { cancelled = true; };
    callbacks.on_success = [&](ProposalBatch batch) { analysed = std::move(batch); };
    controller.start_workspace_batch_analysis({}, callbacks);
    QWidget* progress = auto_progress_window("Workspace Auto-Annotation");
    ASSERT_NE(progress, nullptr);
    QTest::mouseClick(progress->findChild<QPushButton*>("cancel"), Qt::LeftButton);
    // Opened only after the click. The other way round, a freed thread could start the analysis
    // before it is cancelled.
    release.set_value();
    ASSERT_TRUE(poll_until([&] { return cancelled; }));
    // A cancelled run must not deliver a batch as well, and its window has to be gone before the
    // next run opens one.
    EXPECT_FALSE(analysed);
    EXPECT_EQ(auto_progress_window("Workspace Auto-Annotation"), nullptr);

    controller.start_workspace_batch_analysis({}, callbacks);
    // Waits for the batch this time, because cancelled is still true from the first run.
    ASSERT_TRUE(poll_until([&] { return analysed.has_value(); }));
    ASSERT_EQ(analysed->items.size(), 2u);
    EXPECT_EQ(analysed->items[0].status, "READY");

    ApplyRequest request;
    for (const ProposalBatchItem& item : analysed->items) request.selected_item_ids.push_back(item.id);
    request.confidence_threshold_percent = 0;
    const ApplyResult result = controller.apply_workspace_batch(*analysed, request);
    // Both workspace items receive shapes, but polygons holds those of the open item only, hence 1
    // below.
    EXPECT_EQ(result.updated_items, 2);
    EXPECT_EQ(app->polygons().size(), 1u) << "the open item shows its new shape";
}

}  // namespace
}  // namespace quorrin
