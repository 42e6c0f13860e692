// Reviewing workspace auto-annotation on the shown main window: the Tools entry opens the batch
// window, the analysis runs in its progress window, a double click reviews an item whose two
// proposals are accepted, another item is rejected, the window is closed and reopened (the
// review resumes), the accepted proposals lose their class, and the apply writes only the
// accepted item; the change center then restores the batch and deletes its backups.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/json/json_files.h"
#include "controllers/background_task_controller.h"
#include "core_support/disc_pictures.h"
#include "platform/free_text_spin_box.h"
#include "ports/menu_labels.h"
#include "qt_support/task_polling.h"
#include "qt_support/window_app.h"
#include "views/auto_annotation_change_view.h"
#include "views/workspace_item_proposal_review_view.h"
#include "views/workspace_proposal_batch_view.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::write_disc_picture;

// Drives one workspace of four generated pictures through the real windows and checks table cells,
// status lines and file bytes on the way. The fixture supplies the polling with its time limit,
// the picture writer and the lookups of the batch window and of an item's state file. The test is
// a single ordered chain: later stages depend on the decisions made and the files written by
// earlier ones, and the bytes read just before the apply serve as the reference for what follows
// it.
std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class WorkspaceReviewRoad : public testing::WindowAppTest {
protected:
    bool poll_until(const std::function<bool()>& done) {
        return testing::poll_tasks_until(scheduler, done, std::chrono::seconds(30));
    }
    // Grey pictures with three dark discs placed by `seed`.
    fs::path picture(int seed) {
        std::vector<cv::Point> discs;
        // The discs sit at x 45, 120 and 195, and their heights cycle with the seed: seed 0 gives
        // y 50, 70 and 90, seed 2 gives 90, 110 and 50. Seeds 0 to 3 therefore give four different
        // pictures.
        for (int k = 0; k < 3; ++k) discs.emplace_back(45 + 75 * k, 50 + 20 * ((seed + k) % 4));
        return write_disc_picture(base / "sources" / ("p" + std::to_string(seed) + ".png"), discs);
    }
    // Null both when no batch window is open and when there are several, so a test for null also
    // catches a window opened twice.
    WorkspaceProposalBatchWindow* batch_window() {
        auto windows = open_windows<WorkspaceProposalBatchWindow>();
        return windows.size() == 1 ? windows[0] : nullptr;
    }
    QString row_text(WorkspaceProposalBatchWindow* window, int row, int column) {
        return window->table()->topLevelItem(row)->text(column);
    }
    // Items are looked up by position in the live manifest; the test uses the same number for an
    // item and its table row.
    fs::path state_file(int item) {
        const Json& record = (*app->workspace_data())["items"][static_cast<std::size_t>(item)];
        return app->_workspace_absolute(record["state_file"]);
    }

    QTemporaryDir temporary;
    // Must stay below `temporary`: members are initialised in the order of declaration, and this
    // one reads its path.
    fs::path base{temporary.path().toStdString()};
};

TEST_F(WorkspaceReviewRoad, AnalyzeReviewRejectReopenAndApplyOnlyTheAcceptedItem) {
    app->create_workspace_at(base / "set", {picture(0), picture(1), picture(2), picture(3)});
    ASSERT_TRUE(choose(MenuId::Tools, menu_labels::WORKSPACE_AUTO_ANNOTATION));
    WorkspaceProposalBatchWindow* window = batch_window();
    ASSERT_NE(window, nullptr);

    window->confidence_field()->set_text_value("1");  // every proposal eligible
    QTest::mouseClick(window->button("Analyze Workspace"), Qt::LeftButton);
    // Remembers a sighting made while polling. The progress window is there only during the run,
    // so looking for it after the loop would come too late.
    bool progress_seen = false;
    ASSERT_TRUE(poll_until([&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            progress_seen = progress_seen || (top != window && top->isVisible() &&
                                              top->windowTitle() == "Workspace Auto-Annotation" &&
                                              top->findChild<QLabel*>("message") != nullptr);
        }
        return window->status_label()->text().startsWith("Staged");
    }));
    EXPECT_TRUE(progress_seen) << "the analysis ran in its progress window";
    ASSERT_EQ(window->table()->topLevelItemCount(), 4);
    ASSERT_EQ(row_text(window, 0, 6), "Needs Review");
    // The review below selects proposal rows 0 and 1, so the item needs at least two.
    ASSERT_GE(row_text(window, 0, 2).toInt(), 2);

    // A double click reviews the row; two proposals are accepted there.
    QTreeWidget* table = window->table();
    const QRect first = table->visualItemRect(table->topLevelItem(0));
    // visualItemRect answers in viewport coordinates, so the clicks go to the viewport and not to
    // the tree widget around it.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, first.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, first.center());
    auto reviews = open_windows<ItemProposalReviewWindow>();
    ASSERT_EQ(reviews.size(), 1u);
    ItemProposalReviewWindow* review = reviews[0];
    EXPECT_EQ(review->windowTitle(), "Review Auto-Annotation \u2014 " + row_text(window, 0, 0));
    // Drops any selection the window opened with, so that Accept covers exactly the two rows
    // chosen here.
    review->table()->clearSelection();
    review->table()->topLevelItem(0)->setSelected(true);
    review->table()->topLevelItem(1)->setSelected(true);
    QTest::mouseClick(review->accept_button(), Qt::LeftButton);
    EXPECT_EQ(row_text(window, 0, 6), "Accepted 2");
    EXPECT_EQ(row_text(window, 0, 3), "2");

    // Row 0 was clicked for the review; left selected, it would be rejected along with row 1.
    table->clearSelection();
    table->topLevelItem(1)->setSelected(true);
    QTest::mouseClick(window->button("Reject Selected"), Qt::LeftButton);
    EXPECT_EQ(row_text(window, 1, 6), "Rejected");

    // Closed and reopened: the review resumes from the manifest.
    QTest::mouseClick(window->button("Close"), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(batch_window(), nullptr);
    ASSERT_TRUE(choose(MenuId::Tools, menu_labels::WORKSPACE_AUTO_ANNOTATION));
    // The earlier `window` and `table` pointers belong to the closed window, so everything from
    // here on goes through the new one.
    window = batch_window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->status_label()->text().startsWith("Resumed review saved at "));
    EXPECT_EQ(window->confidence_field()->text_value(), "1");
    EXPECT_EQ(row_text(window, 0, 6), "Accepted 2");
    EXPECT_EQ(row_text(window, 1, 6), "Rejected");
    EXPECT_EQ(row_text(window, 2, 6), "Needs Review");

    window->table()->topLevelItem(0)->setSelected(true);
    window->bulk_class_choice()->setCurrentText("Unassigned");
    QTest::mouseClick(window->button("Assign to Accepted in Selected Items"), Qt::LeftButton);

    const std::string accepted_before = bytes_of(state_file(0));
    const std::string rejected_before = bytes_of(state_file(1));
    // The answer has to be in place before the click, because the click runs the handler, prompts
    // included, before it returns.
    prompts.script(true);
    QTest::mouseClick(window->button("Apply Accepted Reviews"), Qt::LeftButton);
    ASSERT_FALSE(prompts.calls().empty());
    const auto& info = prompts.calls().back();
    EXPECT_EQ(info.kind, "info");
    EXPECT_EQ(info.title, "Workspace Auto-Annotation");
    // rfind limited to position 0 is a prefix test: the counts and the folder are fixed, the rest
    // of the backup's path is left open.
    EXPECT_EQ(info.text.rfind("Added 2 annotations to 1 items.\nManifest backup: " + base.string(), 0), 0u)
        << info.text;
    EXPECT_EQ(window->status_label()->text(), "Added 2 annotations to 1 workspace items.");
    EXPECT_FALSE(window->button("Apply Accepted Reviews")->isEnabled());
    EXPECT_EQ(window->table()->topLevelItemCount(), 4) << "the rows stay";

    const Json written = read_json(state_file(0));
    ASSERT_EQ(written["polygons"].size(), 2u);
    for (const Json& shape : written["polygons"]) {
        // The stored form of the Unassigned choice made above.
        EXPECT_EQ(shape["class_id"], -1);
        EXPECT_EQ(shape["name"].get<std::string>().rfind("P", 0), 0u) << "the global pattern";
    }
    EXPECT_EQ(bytes_of(state_file(1)), rejected_before) << "the rejected item is not written";
    // Read back from disk, so this shows that the finished review has also left the saved
    // manifest, even though row 2 was never decided.
    EXPECT_FALSE(read_json(*app->workspace_path())["extensions"].contains("quorrin.auto_annotation_review"));

    // The change center restores the whole batch byte for byte, then deletes its backups.
    ASSERT_TRUE(choose(MenuId::Tools, menu_labels::CHANGE_CENTER));
    auto centers = open_windows<AutoAnnotationChangeWindow>();
    ASSERT_EQ(centers.size(), 1u);
    prompts.script(true);
    QTest::mouseClick(centers[0]->restore_batch_button(), Qt::LeftButton);
    EXPECT_EQ(centers[0]->status_label()->text(), "Restored 1 workspace item(s).");
    EXPECT_EQ(bytes_of(state_file(0)), accepted_before);
    prompts.script(true);
    QTest::mouseClick(centers[0]->delete_button(), Qt::LeftButton);
    // One backup of the manifest and one of the single state file that was written.
    EXPECT_EQ(centers[0]->status_label()->text(), "Deleted 2 backup file(s).");
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
        EXPECT_EQ(entry.path().filename().string().find(".pre-auto-"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(prompts.unanswered(), 0u);
}

}  // namespace
}  // namespace quorrin
