// Construction, reset, user settings, shape removal and closing of the application object.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <unistd.h>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/geometry/occupancy.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "app/application_controllers.h"
#include "app/application_entry.h"
#include "app/application_services.h"
#include "qt_support/test_app.h"
#include "runtime/config.h"

namespace quorrin {
namespace {

using testing::EventRecorder;
using testing::TestApp;

// Every test app shares the one settings path of the process; each test starts without a file.
class ApplicationLifecycle : public ::testing::Test {
protected:
    // Runs before the test body, so a TestApp built there finds no file left by an earlier test.
    // Removing a path that does not exist is no error.
    ApplicationLifecycle() { std::filesystem::remove(settings_path()); }
    // The throwing form of remove is used inside a destructor, where an escaping exception ends
    // the process. A test that leaves a non-empty folder at this path must therefore clear it
    // itself.
    ~ApplicationLifecycle() override { std::filesystem::remove(settings_path()); }

    static std::filesystem::path settings_path() { return CONFIG_PATH.str(); }
    static void write_settings(const std::string& text) {
        // An output stream does not create missing folders, so the parent has to exist first. The
        // temporary stream on the next line closes at the end of its statement, so the text is on
        // disk before an app is built.
        std::filesystem::create_directories(settings_path().parent_path());
        std::ofstream(settings_path()) << text;
    }
    static std::string log_text(OstrealApp& app) {
        return read_file_bytes(app._ensure_application_services().diagnostics.log_path());
    }
};

// Builds a 4 by 4 square with its top edge on y = 0 and its left edge at x, so x = 10 spans (10,
// 0) to (14, 4). The pixel list starts as null, meaning not yet computed.
ShapeRecord named_square(const std::string& name, double x) {
    return ShapeRecord{Json{{"points", Json::array({{x, 0}, {x + 4, 0}, {x + 4, 4}, {x, 4}})},
                            {"name", name}},
                       nullptr};
}

TEST_F(ApplicationLifecycle, StartsEmptyCleanWithOneHistoryEntryAndTheSettingsDefaults) {
    TestApp fixture;
    OstrealApp& app = fixture.app;
    // Created with 5, then the settings default once the (missing) file is loaded.
    EXPECT_EQ(app.snap_threshold.get(), 3);
    EXPECT_EQ(app.auto_close_threshold.get(), 3);
    EXPECT_EQ(app.naming_pattern.get(), "P#");
    EXPECT_FALSE(app.loupe_geometry);
    EXPECT_TRUE(app.polygons().empty());
    EXPECT_FALSE(app.unsaved_changes());
    EXPECT_EQ(app.layer_order(), std::vector<std::string>{"Default"});
    EXPECT_EQ(app.current_tool(), "polygon");
    EXPECT_EQ(app.available_colors.size(), 20u);
    EXPECT_EQ(app.available_colors.front(), "red");
    const auto history = app.history.get_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].description, "Application Started");
    EXPECT_EQ(history[0].image_snapshot, nullptr);
    EXPECT_TRUE(app._ensure_controllers().recovery.installed());
    EXPECT_NE(log_text(app).find("Application startup: Quorrin Studio 2.2.0"), std::string::npos);
}

TEST_F(ApplicationLifecycle, SettingsFileValuesAreClampedAndBadFilesFallBackToDefaults) {
    // 500 lies above the range of the snap threshold and comes back as 100, while the loupe
    // geometry text is taken over unchanged.
    write_settings(R"({"format": "QuorrinSettings", "version": 1,
                       "settings": {"snap_threshold": 500, "loupe_geometry": "300x300+10+10"}})");
    {
        // The inner scope ends the first app before the file is rewritten, so the second app reads
        // only the second file.
        TestApp fixture;
        EXPECT_EQ(fixture.app.snap_threshold.get(), 100);
        EXPECT_EQ(fixture.app.loupe_geometry, "300x300+10+10");
    }
    // The value 9 would be within range, so reading 3 afterwards shows that a file with a newer
    // version is refused as a whole and not taken over in part.
    write_settings(R"({"format": "QuorrinSettings", "version": 2, "settings": {"snap_threshold": 9}})");
    TestApp fixture;
    EXPECT_EQ(fixture.app.snap_threshold.get(), 3);
    EXPECT_NE(log_text(fixture.app).find("Failed to load settings: Settings were created by a newer "
                                         "application version."),
              std::string::npos);
}

TEST_F(ApplicationLifecycle, SavingClampsInTheFileOnly) {
    TestApp fixture;
    OstrealApp& app = fixture.app;
    // 99 is above the limit of 32 that applies to the saved value. The live variable keeps 99, so
    // saving must not write the clamped number back into the app.
    app.loupe_zoom.set(99);
    app.naming_pattern.set("Zone##");
    ASSERT_TRUE(app.save_user_settings());
    const Json saved = read_json(settings_path());
    EXPECT_EQ(saved["settings"]["loupe_zoom"], 32);
    EXPECT_EQ(saved["settings"]["naming_pattern"], "Zone##");
    EXPECT_EQ(app.loupe_zoom.get(), 99);

    // A folder where the file should be makes the write fail (also for root).
    std::filesystem::remove(settings_path());
    // The child folder makes the settings path a non-empty directory, which cannot be opened as a
    // file or replaced by one.
    std::filesystem::create_directories(settings_path() / "blocker");
    EXPECT_FALSE(app.save_user_settings());
    EXPECT_NE(log_text(app).find("Failed to save settings: "), std::string::npos);
    // The whole tree has to go here, because the plain remove in the fixture's destructor throws
    // on a non-empty folder.
    std::filesystem::remove_all(settings_path());
}

TEST_F(ApplicationLifecycle, ResetStateForgetsTheOpenDocumentButNotTheSettings) {
    TestApp fixture;
    OstrealApp& app = fixture.app;
    // Each value set from here on differs from its reset value, so the checks below can tell a
    // field that was reset from one that was never touched.
    app.set_polygons({named_square("A", 0)});
    app.project_path = "/p/a.quorproj";
    app.set_document_read_only(true);
    app.zoom = 3.0;
    app.color_index = 7;
    app.polygon_counter = 9;
    app.snap_threshold.set(11);
    app.img_contrast.set(2.0);
    app.reset_state();
    EXPECT_TRUE(app.polygons().empty());
    EXPECT_FALSE(app.project_path);
    EXPECT_FALSE(app.document_read_only());
    EXPECT_EQ(app.zoom, 1.0);
    EXPECT_EQ(app.color_index, 0);
    // The shape counter survives reset_state, unlike _reset_counters_for_new_workspace, which puts
    // it back to 1. The image contrast is reset although the snap threshold, set in the same way,
    // is kept.
    EXPECT_EQ(app.polygon_counter, 9);
    EXPECT_EQ(app.snap_threshold.get(), 11);
    EXPECT_EQ(app.img_contrast.get(), 1.0);
}

TEST_F(ApplicationLifecycle, NewImageCountersEmptyTheDocumentAndRestartHistory) {
    TestApp fixture;
    OstrealApp& app = fixture.app;
    // The matrix takes rows before columns, so this image is 40 wide and 30 high. cv::Size takes
    // the width first, hence the swapped numbers in the mask check.
    app.cv_image = cv::Mat(30, 40, CV_8UC3, cv::Scalar(1, 2, 3));
    app.set_polygons({named_square("A", 0)});
    app.set_unsaved_changes(true);
    app.polygon_counter = 5;
    app._reset_counters_for_new_workspace();
    EXPECT_TRUE(app.polygons().empty());
    EXPECT_FALSE(app.unsaved_changes());
    EXPECT_EQ(app.polygon_counter, 1);
    EXPECT_TRUE(app.history.get_history().empty());
    // The size is checked before the count because an empty mask would also count zero pixels.
    // Together the two checks show a blank mask that fits the current image.
    ASSERT_EQ(app.used_mask.mask().size(), cv::Size(40, 30));
    EXPECT_EQ(cv::countNonZero(app.used_mask.mask()), 0);
}

TEST_F(ApplicationLifecycle, RemovingShapesReachesSubscribersAsOneRemoval) {
    TestApp fixture;
    OstrealApp& app = fixture.app;
    app.set_polygons({named_square("A", 0), named_square("B", 10), named_square("C", 20),
                      named_square("D", 30)});
    // D is selected before the recorder is created, so the event for this selection is not among
    // the recorded names.
    app.set_selected_polygon_indices({3});
    EventRecorder recorder(app._ensure_event_bus());
    // The indices are unsorted and 7 is beyond the last shape. The bad index is dropped without an
    // error and the removed records come back in document order: A, B, C.
    const auto removed = app._remove_document_shapes({2, 0, 1, 7});
    ASSERT_EQ(removed.size(), 3u);
    EXPECT_EQ(removed[0].data["name"], "A");
    EXPECT_EQ(removed[2].data["name"], "C");
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"selection.changed", "document.command",
                                                          "document.changed",
                                                          "document.shapes_removed"}));
    // The event lists the indices from high to low. Taken in that order, each removal leaves the
    // lower positions still to be removed unchanged.
    EXPECT_EQ(recorder.events()[3].payload["indices"], Json::array({2, 1, 0}));
    // D was selected at index 3. Three shapes before it are gone, so the selection follows it to 3
    // - 3 = 0 instead of being cleared.
    EXPECT_EQ(app.selected_polygon_indices(), std::vector<ShapeIndex>{0});
}

TEST_F(ApplicationLifecycle, SidePanelStateWithoutAWindowDoesNothing) {
    TestApp fixture;
    OstrealApp& app = fixture.app;
    // Both directions are tried, since showing the panel could otherwise create one even though
    // there is no window to hold it.
    app.toggle_side_panel_state(false);
    app.toggle_side_panel_state(true);
    EXPECT_EQ(app.side_panel(), nullptr);
}

TEST_F(ApplicationLifecycle, ACommandLineDocumentThatCannotBeReadIsReportedAndLeavesTheDocument) {
    TestApp fixture;
    const std::filesystem::path missing = "/nonexistent/folder/plan.quorproj";
    EXPECT_FALSE(open_command_line_document(fixture.app, missing));
    // A fatal check, because the next line indexes the first call and would read past the end of
    // an empty list.
    ASSERT_EQ(fixture.prompts.calls().size(), 1u);
    const auto& call = fixture.prompts.calls()[0];
    EXPECT_EQ(call.kind, "error");
    EXPECT_EQ(call.title, "Open Project");
    // A search from the right limited to position 0 can only match at the start, so this is a
    // prefix test. The size check after it proves that some reason follows the blank line without
    // fixing its wording.
    EXPECT_EQ(call.text.rfind("Could not open:\n" + missing.string() + "\n\n", 0), 0u) << call.text;
    EXPECT_GT(call.text.size(), ("Could not open:\n" + missing.string() + "\n\n").size());
    EXPECT_TRUE(fixture.app.polygons().empty());
}

TEST_F(ApplicationLifecycle, ACommandLineProjectOpensWithoutAnyBox) {
    TestApp fixture;
    OstrealApp& app = fixture.app;
    // Six rows by eight columns, which matches the width 8 and height 6 handed to the payload
    // below and the size expected after loading.
    const cv::Mat image(6, 8, CV_8UC3, cv::Scalar(10, 20, 30));
    AnnotationState::Fields fields;
    fields.shapes = Json::array({{{"points", Json::array({{1, 1}, {5, 1}, {5, 4}})}, {"name", "A"}}});
    const Json payload = build_project_payload(AnnotationState(fields), encode_png_rgb(image),
                                               "board.png", 8, 6, std::nullopt);
    // The process id in the name keeps test processes that run at the same time from sharing the
    // file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("quorrin-command-line-open-" + std::to_string(::getpid()) + ".quorproj");
    atomic_write_json(path, payload);
    EXPECT_TRUE(open_command_line_document(app, path));
    // Deleted before the checks, so a fatal failure further down cannot leave the file behind.
    std::filesystem::remove(path);
    EXPECT_TRUE(fixture.prompts.calls().empty());
    EXPECT_EQ(app.project_path, path);
    ASSERT_EQ(app.polygons().size(), 1u);
    EXPECT_EQ(app.polygons()[0].data["name"], "A");
    EXPECT_EQ(app.cv_image.size(), cv::Size(8, 6));
    EXPECT_FALSE(app.unsaved_changes());
}

TEST_F(ApplicationLifecycle, ClosingACleanDocumentShutsDownWithoutAsking) {
    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    // The guarded pointer turns null when the window is destroyed, which lets the test see the
    // deletion and makes the final delete harmless in that case.
    QPointer<QMainWindow> root = new QMainWindow;
    {
        // The scheduler and prompts are passed in from the outer scope, so they outlive the app.
        // The inner scope also ends the app before the final delete of the window.
        OstrealApp app(root, ApplicationPorts{scheduler, prompts});
        EXPECT_TRUE(app._ensure_controllers().errors.installed());
        app.on_app_close();
        EXPECT_TRUE(prompts.calls().empty());
        EXPECT_FALSE(app._ensure_controllers().errors.installed());
        EXPECT_FALSE(app._ensure_controllers().recovery.installed());
        EXPECT_NE(log_text(app).find("Application shutdown requested"), std::string::npos);
        // No event loop runs in this test, so a deletion requested with deleteLater stays queued
        // until it is delivered by hand. Without this line the window would still exist at the
        // next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(root.isNull());
    }
    // Does nothing once the window is gone, and frees it if an expectation above failed and it is
    // still there.
    delete root;
}

TEST_F(ApplicationLifecycle, ClosingADirtyDocumentAsksAndNoStillCloses) {
    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    QPointer<QMainWindow> root = new QMainWindow;
    {
        OstrealApp app(root, ApplicationPorts{scheduler, prompts});
        app.set_unsaved_changes(true);
        // The answer must be queued before the close, because the question is asked while close()
        // is still running. Here false stands for No: discard the changes and go on closing.
        prompts.script(false);
        root->show();
        root->close();  // the window manager's close request reaches on_app_close
        ASSERT_EQ(prompts.calls().size(), 1u);
        EXPECT_EQ(prompts.calls()[0].title, "Save changes?");
        EXPECT_EQ(prompts.calls()[0].text,
                  "You have unsaved changes in this project.\nDo you want to save the project "
                  "before exiting?");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(root.isNull());
    }
    delete root;
}

TEST_F(ApplicationLifecycle, DismissingTheSaveQuestionKeepsTheWindowOpenAndRunsNoShutdownStep) {
    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    QPointer<QMainWindow> root = new QMainWindow;
    {
        OstrealApp app(root, ApplicationPorts{scheduler, prompts});
        app.set_unsaved_changes(true);
        prompts.script(YesNoCancel::cancel);  // Escape, or the box's own close button
        // The size is noted just before the close so that the search below starts there. Otherwise
        // a shutdown line written by an earlier test would be found and fail this one.
        const std::size_t log_size = log_text(app).size();  // the log is shared by the tests
        app.on_app_close();
        ASSERT_EQ(prompts.calls().size(), 1u);
        EXPECT_EQ(prompts.calls()[0].title, "Save changes?");
        EXPECT_TRUE(app.unsaved_changes());
        EXPECT_TRUE(app._ensure_controllers().errors.installed());
        EXPECT_TRUE(app._ensure_controllers().recovery.installed());
        EXPECT_EQ(log_text(app).find("Application shutdown requested", log_size), std::string::npos);
        // Delivers pending deletions even though none is expected, so the next check would catch a
        // window that had only been marked for deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(root.isNull());
    }
    delete root;
}

// A close asked for while a save runs behind its progress window used to run at once, inside
// the save's wait (asking about the work being saved), or was dropped by the window system.
TEST_F(ApplicationLifecycle, ClosingDuringASaveWaitsForTheSaveThenCloses) {
    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    QPointer<QMainWindow> root = new QMainWindow;
    std::string pattern = (std::filesystem::temp_directory_path() / "close-during-save-XXXXXX").string();
    // mkdtemp overwrites the trailing X characters in place, so it needs the writable buffer of
    // the string and not a constant one.
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    {
        OstrealApp app(root, ApplicationPorts{scheduler, prompts});
        root->show();
        app.set_working_image(cv::Mat(30, 40, CV_8UC3, cv::Scalar(1, 2, 3)));
        // The mask is given the same 40 by 30 size as the image before a shape is added through
        // the document commands.
        app.used_mask = Occupancy(cv::Size(40, 30));
        app._ensure_document_commands().add_shape(named_square("A", 2));
        app.set_unsaved_changes(true);

        // One promise reports that the write has begun and the other lets it go on. Together they
        // hold the save at a known point, so the close surely arrives in the middle of it.
        std::promise<void> reached;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::future<void> writing = reached.get_future();
        std::once_flag first;
        // The hook blocks the thread that writes until the timer below releases it. The test
        // therefore depends on the save writing on another thread while this one keeps handling
        // events; a write on this thread would hang for good.
        set_atomic_write_fault_for_testing([&](const std::filesystem::path&) {
            // The hook may run for more than one write, and setting a promise twice throws, so
            // only the first call reports. The shared future can be waited on repeatedly, so later
            // calls pass straight through after the release.
            std::call_once(first, [&] { reached.set_value(); });
            released.wait();
        });
        bool open_during_save = false;
        QTimer poll;
        poll.setInterval(2);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // A wait of zero seconds only asks whether the write has started. Blocking here would
            // stop the event handling that the save relies on.
            if (writing.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
            // Stopped first so that this part runs once, even if events are handled during the
            // close. A second run would set the release promise again and throw.
            poll.stop();
            root->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Read after the deferred deletions were delivered and before the write is released,
            // so it tells whether the window outlived a close request made during the save.
            open_during_save = !root.isNull();
            release.set_value();
        });
        poll.start();
        // Answers the save location question, which is the single prompt counted below. A question
        // about unsaved changes would raise the count to 2.
        prompts.script(std::optional<std::filesystem::path>(folder / "saved.quorproj"));
        const bool saved = app._ensure_controllers().project.save_project();
        // The hook refers to local variables of this scope, so it must be taken out before they go
        // away. An expectation comes only afterwards.
        set_atomic_write_fault_for_testing({});
        EXPECT_TRUE(saved);
        EXPECT_TRUE(open_during_save);
        EXPECT_EQ(prompts.calls().size(), 1u) << "no question while the save runs";
        EXPECT_FALSE(app.unsaved_changes());
        EXPECT_TRUE(std::filesystem::exists(folder / "saved.quorproj"));

        // Once the save has ended the close goes on as asked: nothing left to save.
        scheduler.advance(1000);
        EXPECT_EQ(prompts.calls().size(), 1u);
        EXPECT_FALSE(app._ensure_controllers().errors.installed());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(root.isNull());
    }
    delete root;
    std::filesystem::remove_all(folder);
}

// A scheduler that fails to cancel the main window's start-up layout pass (the one 200 ms
// callback), so one step of the shutdown sequence throws.
class FailingCancelScheduler final : public UiScheduler {
public:
    CallbackId after(int ms, std::function<void()> fn) override {
        const CallbackId id = inner.after(ms, std::move(fn));
        // Remembers the id while still passing the callback on as usual. If several were scheduled
        // with 200 ms, the latest would be the one whose cancel fails.
        if (ms == 200) poisoned = id;
        return id;
    }
    CallbackId after_idle(std::function<void()> fn) override { return inner.after_idle(std::move(fn)); }
    bool cancel(CallbackId id) override {
        // Throws before the inner scheduler is reached, so the callback stays pending there. While
        // poisoned is empty no id compares equal to it, and cancelling works normally.
        if (id == poisoned) throw std::runtime_error("timer table damaged");
        return inner.cancel(id);
    }
    void cancel_all() override { inner.cancel_all(); }
    testing::FakeUiScheduler inner;
    std::optional<CallbackId> poisoned;
};

TEST_F(ApplicationLifecycle, AFailingShutdownStepIsLoggedAndTheLaterStepsStillRun) {
    FailingCancelScheduler scheduler;
    testing::FakePrompts prompts;
    QPointer<QMainWindow> root = new QMainWindow;
    {
        OstrealApp app(root, ApplicationPorts{scheduler, prompts});
        // Without a 200 ms callback nothing would throw and the test would prove nothing, so it
        // stops here in that case.
        ASSERT_TRUE(scheduler.poisoned);  // pending until the shutdown cancels it
        app.on_app_close();
        const std::string log = log_text(app);
        EXPECT_NE(log.find("Shutdown step failed (scheduled callbacks): timer table damaged"),
                  std::string::npos);
        EXPECT_FALSE(app._ensure_controllers().errors.installed());  // the last step ran
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(root.isNull());
    }
    delete root;
}

}  // namespace
}  // namespace quorrin

namespace quorrin {
namespace {

TEST(ApplicationGeometry, ReseedingAndPixelListsFollowTheDocumentAndImage) {
    testing::TestApp fixture;
    OstrealApp& app = fixture.app;
    std::vector<ShapeRecord> shapes;
    // Only the shape at index 3 has a name. More shapes than the 20 colors are used, so the color
    // choice has to wrap around.
    for (int i = 0; i < 25; ++i) shapes.push_back(named_square(i == 3 ? "P41" : "", i * 5.0));
    app.set_polygons(std::move(shapes));
    app._reseed_naming_and_colors();
    // The highest number in use is 41 from P41, so the next free one is 42. The count of 25 shapes
    // plays no part.
    EXPECT_EQ(app.polygon_counter, 42);
    EXPECT_EQ(app.available_colors[app.color_index % 20], "cyan");

    ShapeRecord square = named_square("A", 1);
    // The pixel list must become an empty list and not stay null, which is why the pointer is
    // checked before it is read.
    app._refresh_polygon_pixels(square);  // no image: no pixels
    ASSERT_NE(square.pixels, nullptr);
    EXPECT_TRUE(square.pixels->empty());
    app.cv_image = cv::Mat(10, 10, CV_8UC3, cv::Scalar(0, 0, 0));
    app._refresh_polygon_pixels(square);
    // Both edges count as covered, so a square of side 4 holds 5 x 5 = 25 pixels. The coordinate
    // pair is row first, so the first pixel {0, 1} is row 0, column 1.
    EXPECT_EQ(square.pixels->size(), 25u);  // columns 1..5, rows 0..4
    EXPECT_EQ(square.pixels->front(), (PixelCoord{0, 1}));

    app.set_measurement_calibration(Json{{"points", Json::array()}, {"ratio", 4.0}, {"unit", "mm"}});
    // Lengths are divided by the ratio and areas by its square: 10 / 4 = 2.5 and 32 / (4 x 4) = 2.
    EXPECT_DOUBLE_EQ(app.get_real_distance(10.0), 2.5);
    EXPECT_DOUBLE_EQ(app.get_real_area(32.0), 2.0);
}

}  // namespace
}  // namespace quorrin
