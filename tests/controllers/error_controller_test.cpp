/*
 * Drives the error reporting from a thrown exception to its visible and logged results. Each test
 * installs the controller's hooks, throws from a callback, an event handler, a worker or the main
 * thread, and then reads the recorded reports, the window's child widgets and the log file.
 * Reports raised on the interface thread are shown during the throw, whereas those of workers wait
 * until the test advances the fake scheduler by one poll interval. The hooks are set through free
 * functions and so outlive a single object; a test that sets its own must put back what it found.
 */
#include "controllers/error_controller.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "qt_support/fake_ui_scheduler.h"
#include "views/error_view.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Shows through the real window and remembers the order of the reports.
class RecordingView : public ErrorReportView {
public:
    using ErrorReportView::ErrorReportView;
    // The copy is stored before the base class is called, so a report is recorded even when its
    // window cannot be built. The test that deletes the root reads its report id from here.
    QWidget* show(const ExceptionReport& report) override {
        shown.push_back(report);
        return ErrorReportView::show(report);
    }
    std::vector<ExceptionReport> shown;
};

class ErrorControllerTest : public ::testing::Test {
protected:
    // Process id and test name go into the folder name, so test processes running side by side do
    // not share a log. The initialisers follow the declaration order below: the service needs the
    // folder, and the view and controller need the root.
    ErrorControllerTest()
        : log_dir_(fs::temp_directory_path() /
                   ("error-controller-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          diagnostics_(log_dir_),
          root_(new QWidget()),
          view_(root_),
          controller_(root_, diagnostics_, view_, scheduler_) {}
    // The hooks go first, so that nothing can report into a controller that is being destroyed.
    // The window is closed while its view still exists, and the log is closed before its folder is
    // removed.
    ~ErrorControllerTest() override {
        controller_.uninstall();
        view_.close();
        // A test may have deleted the root already. The QPointer is null then, and deleting null
        // does nothing.
        delete root_.data();
        diagnostics_.close();
        fs::remove_all(log_dir_);
    }

    // The file is read anew on each call, so a test sees what has been written up to that moment.
    // If it cannot be opened, the result is an empty string.
    std::string log() const {
        std::ifstream in(diagnostics_.log_path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Needs an open window: view_.window() is null before the first report and after a close.
    QString summary() const { return view_.window()->findChild<QLabel*>("summary")->text(); }

    fs::path log_dir_;
    DiagnosticsService diagnostics_;
    QPointer<QWidget> root_;
    RecordingView view_;
    testing::FakeUiScheduler scheduler_;
    ErrorController controller_;
};

TEST_F(ErrorControllerTest, TwoCallbackExceptionsShareOneWindowShowingTheSecond) {
    ASSERT_TRUE(controller_.install());
    // guarded() returns a callable and the trailing call runs it. The exception has to stop inside
    // that wrapper, or the test would fail here.
    guarded([] { throw std::runtime_error("first"); })();
    QWidget* first_window = view_.window();
    ASSERT_NE(first_window, nullptr);
    guarded([] { throw std::logic_error("second"); })();

    ASSERT_EQ(view_.shown.size(), 2u);
    EXPECT_EQ(view_.window(), first_window);
    EXPECT_EQ(view_.window()->windowTitle(), "Unexpected Error");
    // The reference stays valid because no further report is pushed into the vector in this test.
    const auto& second = view_.shown[1];
    EXPECT_EQ(second.source, "Tk callback");
    EXPECT_EQ(summary(), QString::fromUtf8("Reference: ") + second.report_id.c_str() +
                             QString::fromUtf8(" \u2014 std::logic_error: second"));
    EXPECT_EQ(view_.window()->findChild<QPlainTextEdit*>("details")->toPlainText().toStdString(),
              second.details);
    EXPECT_EQ(view_.window()->findChild<QLabel*>("log")->text().toStdString(),
              "Log file: " + diagnostics_.log_path().string());
    EXPECT_NE(view_.shown[0].report_id, second.report_id);
    EXPECT_THAT(log(), HasSubstr("CRASH REPORT " + view_.shown[0].report_id));
    EXPECT_THAT(log(), HasSubstr("CRASH REPORT " + second.report_id));
}

TEST_F(ErrorControllerTest, EventHandlerExceptionsAreCaughtByTheApplication) {
    struct Throwing : QObject {
        bool event(QEvent*) override { throw std::runtime_error("from an event handler"); }
    } target;
    ASSERT_TRUE(controller_.install());
    QEvent event(QEvent::User);
    // There is no guarded() around this call. sendEvent passes through the application's notify,
    // so that is where the exception has to be caught.
    QCoreApplication::sendEvent(&target, &event);
    ASSERT_EQ(view_.shown.size(), 1u);
    EXPECT_EQ(view_.shown[0].summary, "std::runtime_error: from an event handler");
}

TEST_F(ErrorControllerTest, WorkerReportsAreLoggedAtOnceAndShownInOrderByThePoll) {
    ASSERT_TRUE(controller_.install());
    // Each thread is joined before the next one starts, which settles the order of the reports.
    // The empty name covers a thread without one, reported as "Thread: unknown".
    for (const char* name : {"quorrin-task_0", "quorrin-task_1", ""}) {
        std::thread([name] {
            set_current_thread_name(name);
            run_reporting_exceptions([name] { throw std::runtime_error(std::string("in ") + name); });
        }).join();
    }
    EXPECT_EQ(view_.window(), nullptr);  // nothing is shown from the failing threads
    EXPECT_THAT(log(), HasSubstr(" | ERROR | quorrin-task_1 | CRASH REPORT "));

    // A single advance has to bring out all three waiting reports, not one for each poll.
    EXPECT_EQ(scheduler_.advance(ErrorController::POLL_INTERVAL_MS), 1);
    std::vector<std::string> sources;
    for (const auto& report : view_.shown) sources.push_back(report.source);
    EXPECT_THAT(sources, ElementsAre("Thread: quorrin-task_0", "Thread: quorrin-task_1",
                                     "Thread: unknown"));
    // The window shows the last report, whose thread name was empty, so nothing follows "in "
    // here.
    EXPECT_THAT(summary().toStdString(), HasSubstr("std::runtime_error: in "));
    EXPECT_THAT(scheduler_.pending_delays(), ElementsAre(ErrorController::POLL_INTERVAL_MS));
}

TEST_F(ErrorControllerTest, MainThreadExceptionsAreReported) {
    ASSERT_TRUE(controller_.install());
    dispatch_main_thread_exception(std::make_exception_ptr(std::runtime_error("top")));
    ASSERT_EQ(view_.shown.size(), 1u);
    EXPECT_EQ(view_.shown[0].source, "Main thread");
}

TEST_F(ErrorControllerTest, InstallOnceAndUninstallRestoresEarlierHooks) {
    EXPECT_FALSE(controller_.uninstall());
    std::vector<std::string> seen_by_previous;
    auto previous = std::make_shared<const ThreadExceptionHook>(
        [&](const ThreadExceptionArgs& args) { seen_by_previous.push_back(args.thread_name.value_or("?")); });
    // The hook found here is kept and put back at the end of the test.
    auto before = set_thread_exception_hook(previous);

    ASSERT_TRUE(controller_.install());
    EXPECT_FALSE(controller_.install());
    EXPECT_EQ(scheduler_.pending_delays().size(), 1u);  // no second poll

    EXPECT_TRUE(controller_.uninstall());
    EXPECT_TRUE(scheduler_.pending_delays().empty());
    // Compares pointers: uninstalling must restore the very object that was there, not an equal
    // one.
    EXPECT_EQ(thread_exception_hook(), previous);
    dispatch_thread_exception(std::make_exception_ptr(std::runtime_error("after")), "late");
    EXPECT_THAT(seen_by_previous, ElementsAre("late"));
    EXPECT_THAT(log(), ::testing::Not(HasSubstr("CRASH REPORT")));
    // The previous hook writes into a local vector by reference, so it has to be taken out before
    // that vector goes away.
    set_thread_exception_hook(before);
}

TEST_F(ErrorControllerTest, UninstallLeavesAHookSomeoneElseReplaced) {
    ASSERT_TRUE(controller_.install());
    auto other = std::make_shared<const ExceptionHook>([](const std::exception_ptr&) {});
    auto ours = set_main_thread_exception_hook(other);
    EXPECT_TRUE(controller_.uninstall());
    // Uninstalling leaves this hook alone because it is no longer the controller's own, yet it
    // still returns true.
    EXPECT_EQ(main_thread_exception_hook(), other);
    // The fixture's uninstall would not remove this foreign hook, so the test clears it before the
    // next one runs.
    set_main_thread_exception_hook(nullptr);
}

TEST_F(ErrorControllerTest, NoRootWindowMeansNoInstall) {
    ErrorReportView view(nullptr);
    ErrorController controller(nullptr, diagnostics_, view, scheduler_);
    EXPECT_FALSE(controller.install());
}

TEST_F(ErrorControllerTest, AWindowThatCannotBeBuiltIsLoggedAfterTheReport) {
    ASSERT_TRUE(controller_.install());
    // Deleting the root also leaves the hooks installed, which is the state of a crash during
    // shutdown.
    delete root_.data();
    guarded([] { throw std::runtime_error("late crash"); })();
    EXPECT_EQ(view_.window(), nullptr);
    const std::string text = log();
    const auto crash = text.find("CRASH REPORT " + view_.shown.at(0).report_id);
    const auto display = text.find("Unable to display error report: the main window no longer exists");
    ASSERT_NE(crash, std::string::npos);
    ASSERT_NE(display, std::string::npos);
    EXPECT_LT(crash, display);
    // With the root gone the poll ends instead of rescheduling.
    scheduler_.advance(ErrorController::POLL_INTERVAL_MS);
    EXPECT_TRUE(scheduler_.pending_delays().empty());
}

TEST_F(ErrorControllerTest, CopyDetailsPutsExactlyTheDetailsOnTheClipboard) {
    ASSERT_TRUE(controller_.install());
    guarded([] { throw std::runtime_error("copy me"); })();
    auto* copy = view_.window()->findChild<QPushButton*>("copy_details");
    ASSERT_NE(copy, nullptr);
    // Other text is put there first, so a button that copies nothing cannot pass on what an
    // earlier copy left behind.
    QGuiApplication::clipboard()->setText("something else");
    QTest::mouseClick(copy, Qt::LeftButton);
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(copied, view_.shown.at(0).details);
    EXPECT_THAT(copied, StartsWith("Report ID: "));
}

TEST_F(ErrorControllerTest, ClosedWindowIsReplacedByTheNextReport) {
    ASSERT_TRUE(controller_.install());
    guarded([] { throw std::runtime_error("one"); })();
    // Held as a QPointer because the click may destroy the window, and a plain pointer would then
    // dangle.
    QPointer<QWidget> first = view_.window();
    QTest::mouseClick(first->findChild<QPushButton*>("close"), Qt::LeftButton);
    EXPECT_EQ(view_.window(), nullptr);
    guarded([] { throw std::runtime_error("two"); })();
    ASSERT_NE(view_.window(), nullptr);
    EXPECT_TRUE(view_.window()->isVisible());
    EXPECT_THAT(summary().toStdString(), HasSubstr("two"));
}

}  // namespace
}  // namespace quorrin
