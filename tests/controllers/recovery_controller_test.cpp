// Autosave and recovery: when snapshots are written and deleted, the timer, the offer of an
// earlier session's work in the "Recover Unsaved Work" window, and recovering from it.
#include "controllers/recovery_controller.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/json/json_files.h"
#include "app/application_controllers.h"
#include "app/application_services.h"
#include "controllers/background_task_controller.h"
#include "qt_support/layout_check.h"
#include "qt_support/test_app.h"
#include "views/recovery_view.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TestApp;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// An upper limit for waiting, not a delay: the search for a message box, the blocked workers and
// the wait for an autosave's worker give up after this long, so a broken test fails instead of
// hanging.
constexpr auto RECOVERY_BOUND = 10s;

// What the next message box showed; the box is answered with a button by its text.
struct BoxSeen {
    QString title;
    QString text;
    // Stays false, with title and text empty, when no message box appears before the deadline.
    bool shown = false;
};

// Looks for the box on each pass of whichever loop runs, never in a loop of its own: waiting
// here would hold the loop of a progress window shown before the box open.
void answer_box_when_shown(std::shared_ptr<BoxSeen> seen, QString button_text,
                           std::chrono::steady_clock::time_point until) {
    // Each pass is a single 5 ms shot that arms the next one itself. The lambda holds `seen` by
    // shared pointer, so a shot that fires after the test has dropped its copy still writes to
    // valid memory.
    QTimer::singleShot(5, [seen, button_text, until] {
        // The cast gives null both when nothing is modal and when the modal window is of another
        // kind, such as a progress window. Either way the search goes on until the deadline.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (std::chrono::steady_clock::now() < until) answer_box_when_shown(seen, button_text, until);
            return;
        }
        // Title and text are copied before a button is clicked, because the click ends the box's
        // loop and its owner may then destroy it.
        seen->shown = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        for (QAbstractButton* button : box->buttons()) {
            // Button texts may carry a '&' that marks the shortcut letter, so "&Yes" has to match
            // "Yes". `text()` returns a copy, so the button itself keeps its mark.
            if (button->text().remove('&') == button_text) {
                button->click();
                return;
            }
        }
        // No button has the wanted text. Closing the box anyway lets the code that opened it
        // return, so the test can go on to its checks.
        box->reject();
    });
}

// Call this before the action that opens the box: that action does not return until the box is
// closed, so nothing after it could answer. Read the result once the action has returned.
std::shared_ptr<BoxSeen> answer_next_box(const QString& button_text) {
    auto seen = std::make_shared<BoxSeen>();
    answer_box_when_shown(seen, button_text, std::chrono::steady_clock::now() + RECOVERY_BOUND);
    return seen;
}

// A project payload with `shapes` triangles on a 4 x 3 image.
Json recovery_project_payload(int shapes, const std::string& image_name = "leaf.png") {
    Json list = Json::array();
    for (int i = 0; i < shapes; ++i) {
        // The third corner moves with the index to keep neighbouring triangles apart while staying
        // inside the image: shape 0 ends at (0, 2), shape 2 at (2, 2), and shape 4 is "P5" ending
        // at (1, 2).
        list.push_back(Json{{"points", {{0, 0}, {3, 0}, {i % 3, 2}}}, {"name", "P" + std::to_string(i + 1)}});
    }
    // `cv::Mat` takes rows first, so 3, 4 is an image 4 wide and 3 high.
    const cv::Mat image(3, 4, CV_8UC3, cv::Scalar(10, 200, 30));
    return build_project_payload(AnnotationState(AnnotationState::Fields{.shapes = list}),
                                 encode_png_rgb(image), image_name, 4, 3, 0);
}

// Holds both runner threads until released, so that an autosave queued behind them has not
// ended yet.
class RunnerBlock {
public:
    // The future is shared because several workers wait on the same promise, and a plain future
    // can be waited on through one owner.
    explicit RunnerBlock(BackgroundTaskController& tasks) : gate_(release_.get_future().share()) {
        // One blocking task per worker: with fewer, a free thread would pick up the autosave at
        // once and the test could not act while it is queued.
        for (int i = 0; i < tasks.runner().max_workers(); ++i) {
            BackgroundTaskOptions options;
            options.show_progress = false;
            // The task captures its own copy of the gate instead of `this`, so it stays valid if
            // the task is still running when the RunnerBlock is destroyed.
            auto gate = gate_;
            tasks.start("Block",
                        [gate](const CancellationToken&, const ReportProgress&) -> std::any {
                            // The wait is bounded, so the threads come free even if nothing
                            // releases the gate.
                            gate.wait_for(RECOVERY_BOUND);
                            return {};
                        },
                        std::move(options));
        }
    }
    // Frees the workers also when a failed ASSERT leaves the test early, before its own call to
    // `release()`.
    ~RunnerBlock() { release(); }
    void release() {
        // Setting a promise twice throws. The flag lets a test release the gate explicitly and the
        // destructor then call this again.
        if (!released_) release_.set_value();
        released_ = true;
    }

private:
    // Must be declared before `gate_`: members are initialised in declaration order, and `gate_`
    // is made from this promise.
    std::promise<void> release_;
    std::shared_future<void> gate_;
    bool released_ = false;
};

class RecoveryControllerTest : public ::testing::Test {
protected:
    // Every test app of the run shares one recovery folder: each test starts and ends empty.
    RecoveryControllerTest() { clear_folder(); }
    ~RecoveryControllerTest() override {
        // The shutdown comes first so that no further autosave can be requested. It leaves the
        // snapshots of other sessions, which `earlier_snapshot` creates, and the clearing below
        // removes those.
        controller().shutdown(true);
        clear_folder();
    }

    RecoveryController& controller() { return app._ensure_controllers().recovery; }
    // The window the controller drives through its port.
    RecoveryView& view() { return dynamic_cast<RecoveryView&>(controller().view()); }
    RecoveryService& service() { return app._ensure_application_services().recovery; }
    const fs::path& folder() { return service().directory(); }

    void clear_folder() {
        for (const auto& entry : fs::directory_iterator(service().directory())) fs::remove_all(entry.path());
    }
    // The directory is read in no defined order, so tests index the result only after checking
    // that it holds a single file. Files with another suffix are not counted.
    std::vector<fs::path> snapshot_files() {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder())) {
            if (entry.path().string().ends_with(RECOVERY_FILE_SUFFIX)) files.push_back(entry.path());
        }
        return files;
    }
    std::string log_text() {
        return read_file_bytes(app._ensure_application_services().diagnostics.log_path());
    }

    // A 40 x 30 image from a file, with one square, not yet dirty.
    void open_image(const fs::path& path = "/data/leaf.png") {
        // Rows come first here, but `cv::Size` below takes the width first: both describe an image
        // 40 wide and 30 high.
        app.set_working_image(cv::Mat(30, 40, CV_8UC3, cv::Scalar(200, 100, 50)));
        app.used_mask = Occupancy(cv::Size(40, 30));
        app.image_path = path;
        app.image_original_name = path.filename().string();
        app.set_polygons({ShapeRecord{
            Json{{"points", Json::array({{1, 1}, {9, 1}, {9, 9}, {1, 9}})}, {"name", "P1"}}, nullptr}});
        // The document ends up clean, so a test that wants an autosave has to call `edit()`
        // afterwards.
        app.set_unsaved_changes(false);
    }
    // One more edit of the document: it becomes dirty and changed.
    void edit() { app.set_unsaved_changes(true); }

    // Waits for the running autosave's worker, then lets the poll deliver its outcome.
    void finish_autosave() {
        const auto& handle = controller().in_flight();
        ASSERT_TRUE(handle);
        ASSERT_TRUE(handle->future->wait_for(RECOVERY_BOUND));
        // The finished worker alone changes nothing in the controller. Its outcome arrives with a
        // poll on the test scheduler, whose clock moves when a test advances it, so one poll
        // interval has to pass.
        fixture.scheduler.advance(BackgroundTaskController::POLL_INTERVAL_MS);
        ASSERT_FALSE(controller().in_flight());
    }

    // A snapshot left behind by a crashed session.
    RecoveryRecord earlier_snapshot(int shapes, const Json& source) {
        // A second service on the same folder stands for another session. Its snapshots are
        // therefore not among those the controller's own clean shutdown deletes, and the file
        // outlives this local object.
        RecoveryService earlier(folder());
        return earlier.create_snapshot(recovery_project_payload(shapes), source);
    }

    TestApp fixture;
    OstrealApp& app = fixture.app;
};

// The key is built from the kind, the path and the image name, which is the default image name of
// `recovery_project_payload`. The display name is the last part of the path: "/data/plan.quorproj"
// gives "plan.quorproj".
Json project_source(const std::string& path) {
    return Json{{"kind", "project"}, {"path", path},
                {"display_name", fs::path(path).filename().string()},
                {"document_key", document_key({"project", path, "leaf.png"})}};
}

// --- timer --------------------------------------------------------------------------------

TEST_F(RecoveryControllerTest, InstallSchedulesTheFirstTickAfter15SecondsAndTheOfferWhenIdle) {
    EXPECT_TRUE(controller().installed());
    // The app has installed the controller already, so a second install does nothing and reports
    // false.
    EXPECT_FALSE(controller().install());
    EXPECT_THAT(fixture.scheduler.pending_delays(), Contains(15000));

    // Snapshots of a crashed session are offered at the first idle pass, even with autosave off.
    app.autosave_enabled.set(false);
    const RecoveryRecord record = earlier_snapshot(2, project_source("/data/plan.quorproj"));
    // The snapshot exists but no idle pass has run yet, so the window has not been created.
    EXPECT_EQ(view().window(), nullptr);
    fixture.scheduler.run_idle();
    ASSERT_NE(view().window(), nullptr);
    EXPECT_TRUE(view().window()->isVisible());
    EXPECT_EQ(view().records().count(record.recovery_id), 1u);

    // Shutting down without the clean flag cancels the pending tick and makes the offer return
    // nothing, although the snapshot is still on disk. The controller can then be installed again,
    // which starts a fresh 15 s tick.
    controller().shutdown(false);
    EXPECT_FALSE(controller().installed());
    EXPECT_THAT(fixture.scheduler.pending_delays(), Not(Contains(15000)));
    EXPECT_TRUE(controller().offer_recoveries().empty());
    EXPECT_TRUE(controller().install());
    EXPECT_THAT(fixture.scheduler.pending_delays(), Contains(15000));
}

TEST_F(RecoveryControllerTest, TicksComeEveryIntervalOfAtLeast15SecondsAndRestartOnSettings) {
    struct Case {
        long long setting;
        long long expected_ms;
    };
    // The setting is in seconds and the timer in milliseconds, with a floor of 15 s: 5 and -3 both
    // become 15000, 15 sits exactly on the floor, and 120 passes through as 120000.
    for (const Case& c : {Case{5, 15000}, Case{15, 15000}, Case{120, 120000}, Case{-3, 15000}}) {
        app.autosave_interval_seconds.set(c.setting);
        controller().apply_settings();
        EXPECT_THAT(fixture.scheduler.pending_delays(), Contains(c.expected_ms)) << c.setting;
    }

    // The timer restarts from the moment the settings change, and only one tick is pending.
    app.autosave_interval_seconds.set(30);
    controller().apply_settings();
    open_image();
    edit();
    fixture.scheduler.advance(20000);
    controller().apply_settings();  // 10 s before the tick was due
    // The clock now stands at 49 s. The tick first planned for 30 s would have fired by now if the
    // second `apply_settings` had not cancelled it.
    fixture.scheduler.advance(29000);
    EXPECT_FALSE(controller().in_flight());
    // At 50 s, a full 30 s after the settings were applied again, the tick fires, starts the
    // autosave and plans the next tick.
    fixture.scheduler.advance(1000);
    ASSERT_TRUE(controller().in_flight());
    EXPECT_THAT(fixture.scheduler.pending_delays(), Contains(30000));
    finish_autosave();
    EXPECT_EQ(snapshot_files().size(), 1u);
}

TEST_F(RecoveryControllerTest, RetentionSettingsReachTheServiceRaisedToOne) {
    // A count of 0 is raised to 1, so at least one snapshot is retained. The age of 30 days is
    // already in range and passes unchanged.
    app.recovery_retention_count.set(0);
    app.recovery_max_age_days.set(30);
    controller().apply_settings();
    EXPECT_EQ(service().retention_count(), 1);
    EXPECT_EQ(service().max_age_days(), 30);
}

// --- autosave -----------------------------------------------------------------------------

TEST_F(RecoveryControllerTest, ASnapshotIsWrittenOnlyForADirtyChangedDocumentWithAnImage) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool starts;
    };
    // The cases run in order on one document, each starting from the state the one before left.
    // "dirty and changed" only switches autosave on, because the edit was made under "disabled".
    // "not installed" has to be last, since nothing installs the controller again.
    const std::vector<Case> cases = {
        {"no image", [&] { edit(); }, false},
        {"clean", [&] { open_image(); }, false},
        {"disabled", [&] { app.autosave_enabled.set(false); edit(); }, false},
        {"dirty and changed", [&] { app.autosave_enabled.set(true); }, true},
        {"unchanged since the snapshot", [] {}, false},
        {"changed again", [&] { edit(); }, true},
        {"not installed", [&] { edit(); controller().shutdown(false); }, false},
    };
    // Grows with the cases that start an autosave, so a refused request that still wrote a file
    // would show up as a wrong count.
    std::size_t expected_files = 0;
    for (const Case& c : cases) {
        c.arrange();
        EXPECT_EQ(controller().request_snapshot(), c.starts) << c.what;
        if (c.starts) {
            finish_autosave();
            ++expected_files;
        }
        EXPECT_EQ(snapshot_files().size(), expected_files) << c.what;
    }
    EXPECT_THAT(log_text(), HasSubstr("(1 shapes)"));
}

TEST_F(RecoveryControllerTest, OneAutosaveAtATimeOfTheDocumentAndImageAsRequested) {
    open_image();
    edit();
    // Both workers have to be occupied before the request, so that the autosave is queued and the
    // changes below happen while it waits.
    RunnerBlock block(app._ensure_controllers().tasks);
    ASSERT_TRUE(controller().request_snapshot());
    edit();
    EXPECT_FALSE(controller().request_snapshot()) << "one is still in flight";

    // Edits while the worker waits do not reach it: another image (images are replaced, never
    // edited in place, so the worker shares the one it was given), a second shape.
    app.set_working_image(cv::Mat(app.image.size(), app.image.type(), cv::Scalar(0, 0, 0)));
    // The document now has two shapes, while the waiting autosave was given one. The shape count
    // of 1 checked below shows that it kept the state from the time of the request.
    app.set_polygons({app.polygons()[0], ShapeRecord{Json{{"points", Json::array({{20, 20}, {30, 20}, {30, 28}})}, {"name", "P2"}}, nullptr}});
    block.release();
    finish_autosave();

    const std::vector<RecoveryRecord> listed = [&] {
        // A separate service reads the folder as another session would, so the details come from
        // the file and not from the controller's memory.
        RecoveryService other(folder());
        return other.list_recoveries();
    }();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].shape_count, 1);
    EXPECT_EQ(listed[0].source_kind, "image");
    EXPECT_EQ(listed[0].display_name, "leaf.png");
    EXPECT_EQ(listed[0].source_path, "/data/leaf.png");
    const Json project = service().read_project(listed[0].recovery_id).first;
    const cv::Mat image = decode_image_rgb(decode_embedded_image(project));
    // The colour is that of the image at the request, not the black one that replaced it. PNG is
    // lossless, so the pixel can be compared exactly.
    EXPECT_EQ(image.at<cv::Vec3b>(5, 5), cv::Vec3b(200, 100, 50));
    EXPECT_THAT(log_text(), HasSubstr("Autosave completed: " + listed[0].recovery_id + " (1 shapes)"));

    // The edits made meanwhile keep the serials apart: the next request writes again.
    EXPECT_TRUE(controller().request_snapshot());
    finish_autosave();
    EXPECT_EQ(snapshot_files().size(), 2u);
}

TEST_F(RecoveryControllerTest, AFailedAutosaveIsLoggedAndRetried) {
    open_image();
    edit();
    // An image the PNG encoder refuses makes the worker fail.
    const cv::Mat good = app.image;
    // Replaces the image header directly, without a further edit. `good` shares the original
    // pixels, which stay alive through it and are put back below.
    app.image = cv::Mat(30, 40, CV_16UC1, cv::Scalar(0));
    ASSERT_TRUE(controller().request_snapshot());
    finish_autosave();
    EXPECT_TRUE(snapshot_files().empty());
    EXPECT_THAT(log_text(), HasSubstr("Autosave failed: "));
    app.image = good;
    // There has been no edit since the failure. The request is accepted because a failed autosave
    // does not record its serial as saved; otherwise this work would wait for the next change to
    // be protected.
    EXPECT_TRUE(controller().request_snapshot()) << "the saved serial stayed";
    finish_autosave();
    EXPECT_EQ(snapshot_files().size(), 1u);
}

TEST_F(RecoveryControllerTest, TicksSnapshotOnlyWhileTheDocumentKeepsChanging) {
    open_image();
    edit();
    fixture.scheduler.advance(15000);
    finish_autosave();
    EXPECT_EQ(snapshot_files().size(), 1u);
    // The document is still dirty but has not changed since its snapshot, so the ticks in this
    // stretch start nothing.
    fixture.scheduler.advance(120000);
    EXPECT_FALSE(controller().in_flight());
    edit();
    // Stop at the tick that starts the autosave: a longer jump would run the polls after it,
    // which finish the autosave when its worker happens to be done already.
    for (int waited = 0; waited < 120000 && !controller().in_flight();
         waited += BackgroundTaskController::POLL_INTERVAL_MS) {
        fixture.scheduler.advance(BackgroundTaskController::POLL_INTERVAL_MS);
    }
    // If the loop ran out without an autosave starting, the first ASSERT of this helper reports
    // it.
    finish_autosave();
    EXPECT_EQ(snapshot_files().size(), 2u);
}

// --- saves and shutdown ---------------------------------------------------------------------

TEST_F(RecoveryControllerTest, SavingDeletesTheDocumentsSnapshotsAlthoughItsKeyChanged) {
    open_image();
    for (int i = 0; i < 2; ++i) {
        edit();
        ASSERT_TRUE(controller().request_snapshot());
        finish_autosave();
    }
    const RecoveryRecord other = earlier_snapshot(1, project_source("/data/other.quorproj"));
    // Two snapshots of the open image, written under its image key, and one from another session.
    ASSERT_EQ(snapshot_files().size(), 3u);
    // Save Project As binds the document to a project file before it reports the save.
    app.project_path = "/data/leaf.quorproj";
    app.set_unsaved_changes(false);
    // The return value is the number of snapshots deleted. Both were written under the image key
    // and the document now has a project key, so looking up the current key alone would find
    // neither.
    EXPECT_EQ(controller().mark_saved(), 2u);
    ASSERT_EQ(snapshot_files().size(), 1u);
    EXPECT_THAT(snapshot_files()[0].string(), HasSubstr(other.recovery_id));
}

// A save that overtakes a running autosave must not leave that snapshot behind: after a crash
// it would offer work that was saved.
TEST_F(RecoveryControllerTest, ASnapshotOvertakenByASaveIsDeletedWhenItArrives) {
    open_image();
    edit();
    RunnerBlock block(app._ensure_controllers().tasks);
    ASSERT_TRUE(controller().request_snapshot());
    app.set_unsaved_changes(false);
    // Nothing has been written yet, so there is nothing to delete. The save still has to be
    // remembered, because the queued worker writes its file afterwards.
    EXPECT_EQ(controller().mark_saved(), 0u);
    block.release();
    // The file is deleted when the poll delivers the outcome, not when the worker ends.
    finish_autosave();
    EXPECT_TRUE(snapshot_files().empty());
}

TEST_F(RecoveryControllerTest, DecliningToSaveInTheSavePromptDeletesTheSnapshots) {
    open_image();
    edit();
    ASSERT_TRUE(controller().request_snapshot());
    finish_autosave();
    fixture.prompts.script(YesNoCancel::no);
    // Answering No lets the caller go on, hence true, and counts as giving up the changes, so the
    // snapshots that protect them go too.
    EXPECT_TRUE(app._prompt_for_save("loading a new image"));
    EXPECT_TRUE(snapshot_files().empty());
}

TEST_F(RecoveryControllerTest, ACleanShutdownDeletesThisSessionsSnapshotsOnly) {
    open_image();
    edit();
    ASSERT_TRUE(controller().request_snapshot());
    finish_autosave();
    const RecoveryRecord crashed = earlier_snapshot(1, project_source("/data/plan.quorproj"));
    controller().shutdown(true);
    // A repeated clean shutdown is harmless, and the snapshot of the other session survives both
    // calls.
    controller().shutdown(true);
    ASSERT_EQ(snapshot_files().size(), 1u);
    EXPECT_THAT(snapshot_files()[0].string(), HasSubstr(crashed.recovery_id));
    EXPECT_FALSE(controller().request_snapshot());
    // After a clean shutdown the service itself refuses to write, by throwing, so a direct caller
    // cannot add a snapshot after the clean-up.
    EXPECT_THROW(service().create_snapshot(recovery_project_payload(1)), std::runtime_error);

    // After a crash the next start lists them, "Saved At" to the second.
    RecoveryService next_start(folder());
    const auto listed = next_start.list_recoveries();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].recovery_id, crashed.recovery_id);
}

// --- the offer and its window -------------------------------------------------------------

TEST_F(RecoveryControllerTest, TheOfferShowsTheWindowWithOneRowPerSnapshotNewestFirst) {
    const RecoveryRecord image = earlier_snapshot(
        3, Json{{"kind", "image"}, {"path", nullptr}, {"display_name", "embedded_image"}, {"document_key", "k1"}});
    const RecoveryRecord project = earlier_snapshot(2, project_source("/data/plan.quorproj"));
    const std::vector<RecoveryRecord> offered = controller().offer_recoveries();
    ASSERT_EQ(offered.size(), 2u);
    // The project snapshot was created second, so it comes first in the list.
    EXPECT_EQ(offered[0].recovery_id, project.recovery_id);

    QWidget* window = view().window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Recover Unsaved Work");
    testing::expect_opens_at_least(*window, QSize(860, 480));
    // `expandedTo` takes the larger value in each direction, so the two sides are equal only if
    // the minimum is at least 700 x 400 in both. A minimum of 600 x 500 would expand to 700 x 500
    // and fail.
    EXPECT_EQ(window->minimumSize().expandedTo(QSize(700, 400)), window->minimumSize());
    EXPECT_FALSE(window->isModal());
    QTreeWidget* tree = view().tree();
    ASSERT_NE(tree, nullptr);
    const QStringList headings = {"Saved At", "Source", "Document", "Objects", "Original Location"};
    const std::vector<int> widths = {145, 90, 170, 65};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tree->headerItem()->text(i), headings[i]);
    // Four widths for five columns: the last section stretches to fill the window, so it has no
    // fixed width to check.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tree->columnWidth(i), widths[i]) << i;
    EXPECT_EQ(tree->header()->minimumSectionSize(), 55);
    EXPECT_TRUE(tree->header()->stretchLastSection());

    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* first = tree->topLevelItem(0);
    QTreeWidgetItem* second = tree->topLevelItem(1);
    // The first 19 characters hold the date and the time to the second, and the 'T' between them
    // becomes a space. Whatever follows in the stored time is cut off.
    const QString saved_at = QString::fromStdString(project.created_at.substr(0, 19)).replace('T', ' ');
    EXPECT_EQ(first->text(0), saved_at);
    EXPECT_EQ(first->text(0).size(), 19);
    EXPECT_EQ(first->text(1), "Project");
    EXPECT_EQ(first->text(2), "plan.quorproj");
    EXPECT_EQ(first->text(3), "2");
    EXPECT_EQ(first->text(4), "/data/plan.quorproj");
    EXPECT_EQ(second->text(1), "Image");
    EXPECT_EQ(second->text(2), "embedded_image");
    EXPECT_EQ(second->text(3), "3");
    // A source without a path is shown with this text in place of a location.
    EXPECT_EQ(second->text(4), "Unsaved image");
    // The newest row is already selected when the window opens, so its buttons have a snapshot to
    // act on without a click on the list.
    EXPECT_EQ(tree->selectedItems(), QList<QTreeWidgetItem*>{first});

    // A second offer refills the one window.
    EXPECT_EQ(controller().offer_recoveries().size(), 2u);
    EXPECT_EQ(view().window(), window);
}

TEST_F(RecoveryControllerTest, ButtonsNeedASelectedRowAndDiscardAsksFirst) {
    const RecoveryRecord older = earlier_snapshot(1, project_source("/data/a.quorproj"));
    const RecoveryRecord newer = earlier_snapshot(1, project_source("/data/b.quorproj"));
    controller().offer_recoveries();
    QWidget* window = view().window();
    ASSERT_NE(window, nullptr);
    QTreeWidget* tree = view().tree();
    auto button = [&](const char* name) { return window->findChild<QPushButton*>(name); };
    EXPECT_EQ(button("recover")->text(), "Recover");
    EXPECT_EQ(button("open_copy")->text(), "Open as Copy");
    EXPECT_EQ(button("discard")->text(), "Discard");
    EXPECT_EQ(button("later")->text(), "Later");

    // Removes the selection made on opening, so that the three buttons have no snapshot to act on.
    tree->clearSelection();
    for (const char* name : {"recover", "open_copy", "discard"}) {
        // Armed afresh for each click, because a watcher answers one box and then stops.
        auto seen = answer_next_box("OK");
        QTest::mouseClick(button(name), Qt::LeftButton);
        EXPECT_TRUE(seen->shown) << name;
        EXPECT_EQ(seen->title, "Recovery") << name;
        EXPECT_EQ(seen->text, "Select a recovery snapshot first.") << name;
    }
    EXPECT_EQ(snapshot_files().size(), 2u);
    EXPECT_EQ(view().window(), window);
    EXPECT_TRUE(app.polygons().empty());

    // Row 0 is the newest snapshot, b.quorproj, so the discard confirmed below leaves a.quorproj.
    tree->setCurrentItem(tree->topLevelItem(0));
    auto declined = answer_next_box("No");
    QTest::mouseClick(button("discard"), Qt::LeftButton);
    EXPECT_EQ(declined->title, "Discard Recovery");
    EXPECT_EQ(declined->text, "Permanently discard the selected recovery snapshot?");
    EXPECT_EQ(snapshot_files().size(), 2u);

    auto accepted = answer_next_box("Yes");
    QTest::mouseClick(button("discard"), Qt::LeftButton);
    ASSERT_TRUE(accepted->shown);
    ASSERT_EQ(snapshot_files().size(), 1u);
    EXPECT_THAT(snapshot_files()[0].string(), HasSubstr(older.recovery_id));
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(4), "/data/a.quorproj");

    // Discarding the last snapshot closes the window.
    EXPECT_TRUE(controller().discard(older.recovery_id));
    EXPECT_EQ(view().window(), nullptr);
    EXPECT_FALSE(controller().discard(newer.recovery_id));
}

TEST_F(RecoveryControllerTest, LaterClosesTheWindowAndKeepsTheSnapshots) {
    earlier_snapshot(1, project_source("/data/a.quorproj"));
    controller().offer_recoveries();
    // A QPointer becomes null when the widget is destroyed, so it can show that the window was
    // really deleted and not just hidden.
    QPointer<QWidget> window = view().window();
    QTest::mouseClick(window->findChild<QPushButton*>("later"), Qt::LeftButton);
    EXPECT_EQ(view().window(), nullptr);
    // No event loop runs in the test, so a deletion that was deferred has to be carried out
    // explicitly before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(snapshot_files().size(), 1u);
}

TEST_F(RecoveryControllerTest, WhatWaitsForTheOfferRunsOnAnIdlePassAfterIt) {
    earlier_snapshot(1, project_source("/data/a.quorproj"));
    std::vector<std::string> order;
    const std::size_t idle_before = fixture.scheduler.pending_idle();
    // The callback records whether the window exists at the moment it runs, which shows its order
    // relative to the offer.
    controller().after_offer([&] {
        order.push_back(view().window() ? "after the offer" : "before the offer");
    });
    EXPECT_EQ(fixture.scheduler.pending_idle(), idle_before) << "held until the offer returns";
    fixture.scheduler.run_idle();
    EXPECT_THAT(order, ElementsAre("after the offer"));

    // Once the offer has run, the next idle pass runs it.
    controller().after_offer([&] { order.push_back("later"); });
    // The offer is over, so the callback goes straight into the idle queue instead of being held
    // back.
    EXPECT_EQ(fixture.scheduler.pending_idle(), 1u);
    fixture.scheduler.run_idle();
    EXPECT_THAT(order, ElementsAre("after the offer", "later"));
}

// --- recovering ---------------------------------------------------------------------------

TEST_F(RecoveryControllerTest, RecoverAsksAboutTheOpenWorkFirstAndCancelKeepsEverything) {
    const RecoveryRecord record = earlier_snapshot(2, project_source("/data/plan.quorproj"));
    controller().offer_recoveries();
    open_image();
    edit();
    fixture.prompts.script(YesNoCancel::cancel);
    // The question comes before anything is replaced. Cancel therefore leaves the document, its
    // path, the snapshot and the window as they were.
    EXPECT_FALSE(controller().recover(record.recovery_id));
    ASSERT_EQ(fixture.prompts.calls().size(), 1u);
    EXPECT_EQ(fixture.prompts.calls()[0].title, "Unsaved Changes");
    EXPECT_THAT(fixture.prompts.calls()[0].text, HasSubstr("recovering unsaved work"));
    EXPECT_EQ(app.polygons().size(), 1u);
    EXPECT_TRUE(app.unsaved_changes());
    EXPECT_EQ(app.image_path, fs::path("/data/leaf.png"));
    EXPECT_EQ(snapshot_files().size(), 1u);
    EXPECT_NE(view().window(), nullptr);
}

TEST_F(RecoveryControllerTest, RecoverOpensAnUnsavedDocumentAndKeepsTheSnapshotUntilItIsSaved) {
    const RecoveryRecord record = earlier_snapshot(2, project_source("/data/plan.quorproj"));
    controller().offer_recoveries();
    auto seen = answer_next_box("OK");
    // The completion box is shown inside this call, so the watcher above has to be in place for
    // the call to return.
    ASSERT_TRUE(controller().recover(record.recovery_id));
    EXPECT_TRUE(fixture.prompts.calls().empty()) << "a clean document needs no question";
    EXPECT_EQ(seen->title, "Recovery Complete");
    EXPECT_EQ(seen->text,
              "Recovered work is open as an unsaved document. Use Save Project As to keep it.");
    EXPECT_EQ(view().window(), nullptr);

    EXPECT_EQ(app.polygons().size(), 2u);
    EXPECT_TRUE(app.unsaved_changes());
    // The snapshot came from a project, yet the document is not bound to that file, so the
    // original project is not taken as the place to save to.
    EXPECT_FALSE(app.project_path);
    ASSERT_EQ(app.history.get_history().size(), 1u);
    EXPECT_EQ(app.history.get_history()[0].description, "Recovered Autosave");
    const auto events = app._ensure_application_services().diagnostics.recent_events();
    EXPECT_THAT(events.back(), HasSubstr("recovery.opened"));
    EXPECT_THAT(events.back(), HasSubstr("mode='unsaved'"));
    EXPECT_THAT(events.back(), HasSubstr("source_kind='project'"));

    // A second crash now would still find it; the next snapshot of the document replaces it.
    ASSERT_EQ(snapshot_files().size(), 1u);
    // No `edit()` is needed: the recovered document counts as changed, so it is due for a snapshot
    // of its own at once.
    ASSERT_TRUE(controller().request_snapshot());
    finish_autosave();
    const auto files = snapshot_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_THAT(files[0].string(), Not(HasSubstr(record.recovery_id)));
    // Without a project path the document is described as an image, although the snapshot it came
    // from had a project as its source.
    EXPECT_EQ(controller().current_source()["kind"], "image");
    EXPECT_EQ(controller().mark_saved(), 1u);
    EXPECT_TRUE(snapshot_files().empty());
}

TEST_F(RecoveryControllerTest, OpenAsCopyWritesASeparateProjectAndOpensItClean) {
    const RecoveryRecord record = earlier_snapshot(2, project_source("/data/plan.quorproj"));
    controller().offer_recoveries();
    auto seen = answer_next_box("OK");
    // The second argument chooses the copy: the work is written to a new project file in the
    // service's copy directory and opened from there.
    ASSERT_TRUE(controller().recover(record.recovery_id, true));
    ASSERT_TRUE(app.project_path);
    EXPECT_EQ(app.project_path->parent_path(), service().copy_directory());
    EXPECT_TRUE(fs::exists(*app.project_path));
    EXPECT_EQ(seen->text.toStdString(),
              "Recovered work was opened as a separate project:\n" + app.project_path->string());
    EXPECT_FALSE(app.unsaved_changes());
    EXPECT_EQ(app.history.get_history()[0].description, "Recovered Autosave");

    // The copy holds the work: the snapshot goes at once, so the next start offers nothing,
    // although the clean copy is never saved and the snapshot belongs to another session.
    EXPECT_TRUE(snapshot_files().empty());
    EXPECT_TRUE(RecoveryService(folder()).list_recoveries().empty());
    const Json copied = read_json(*app.project_path);
    EXPECT_EQ(copied["polygons"].size(), 2u);
    // The snapshot went during the recovery, so a save finds nothing more to delete.
    EXPECT_EQ(controller().mark_saved(), 0u);
}

// The safety net of an unsaved recovery lasts until the user decides about the document.
TEST_F(RecoveryControllerTest, AnUnsavedRecoveryKeepsItsSnapshotUntilSavedOrAbandoned) {
    struct Case {
        const char* what;
        std::function<void()> act;
        std::size_t left;
    };
    // `left` is the number of snapshots expected after the action. Saving or answering No settles
    // the matter and removes the snapshot; Cancel leaves it open and keeps it.
    const std::vector<Case> cases = {
        {"saved", [&] { controller().mark_saved(); }, 0},
        {"declined to save",
         [&] {
             fixture.prompts.script(YesNoCancel::no);
             EXPECT_TRUE(app._prompt_for_save("closing"));
         },
         0},
        {"cancelled the save prompt",
         [&] {
             fixture.prompts.script(YesNoCancel::cancel);
             EXPECT_FALSE(app._prompt_for_save("closing"));
         },
         1},
        {"clean exit of this session", [&] { controller().shutdown(true); }, 1},
        {"closed with No to saving",
         [&] {
             fixture.prompts.script(false);
             app.on_app_close();
             ASSERT_EQ(fixture.prompts.calls().back().title, "Save changes?");
         },
         0},
    };
    for (const Case& c : cases) {
        // Cases that keep their snapshot would otherwise add to the count of the next one.
        clear_folder();
        app.set_unsaved_changes(false);  // nothing to ask about before the recovery
        const RecoveryRecord record = earlier_snapshot(2, project_source("/data/plan.quorproj"));
        // The result is not checked here, but the watcher is needed: without it the completion box
        // would hold `recover` open.
        auto seen = answer_next_box("OK");
        ASSERT_TRUE(controller().recover(record.recovery_id)) << c.what;
        ASSERT_EQ(snapshot_files().size(), 1u) << c.what;
        c.act();
        EXPECT_EQ(snapshot_files().size(), c.left) << c.what;
    }
}

TEST_F(RecoveryControllerTest, DecliningToSaveASameKeyDocumentDoesNotLoseTheSnapshot) {
    // The crashed session's image is open again, edited and autosaved under the same key.
    const Json image_source = Json{{"kind", "image"}, {"path", "/data/leaf.png"},
                                   {"display_name", "leaf.png"},
                                   {"document_key", document_key({"image", "/data/leaf.png", "leaf.png"})}};
    const RecoveryRecord record = earlier_snapshot(2, image_source);
    open_image();
    edit();
    // Checks the premise of the test: the open document and the crashed session's snapshot must
    // share a key, or the deletion below could not reach the wrong file.
    ASSERT_EQ(controller().current_source()["document_key"], image_source["document_key"]);
    ASSERT_TRUE(controller().request_snapshot());
    finish_autosave();
    fixture.prompts.script(YesNoCancel::no);
    auto seen = answer_next_box("OK");
    // Two snapshots with the same key exist at this point. Answering No gives up the open document
    // and deletes by that document, which must not take along the snapshot being recovered.
    ASSERT_TRUE(controller().recover(record.recovery_id));
    EXPECT_EQ(app.polygons().size(), 2u);
    EXPECT_EQ(snapshot_files().size(), 1u) << "the recovered work is still protected";
}

TEST_F(RecoveryControllerTest, ARecoveryFailureIsLoggedShownAndKeepsTheWindowOpen) {
    const RecoveryRecord record = earlier_snapshot(1, project_source("/data/plan.quorproj"));
    controller().offer_recoveries();
    // The window still lists the snapshot, so the recovery starts with an id whose file is gone.
    fs::remove(record.path);  // deleted meanwhile
    auto seen = answer_next_box("OK");
    EXPECT_FALSE(controller().recover(record.recovery_id));
    EXPECT_EQ(seen->title, "Recovery Failed");
    EXPECT_TRUE(seen->text.startsWith("The snapshot could not be recovered:\n")) << seen->text.toStdString();
    // The text must be longer than its fixed first line, which means that a reason follows it.
    EXPECT_GT(seen->text.size(), QString("The snapshot could not be recovered:\n").size());
    // The window stays open after a failure, so the user can still choose another snapshot.
    EXPECT_NE(view().window(), nullptr);
    EXPECT_THAT(log_text(), HasSubstr("Recovery failed for " + record.recovery_id + ": "));
}

}  // namespace
}  // namespace quorrin
