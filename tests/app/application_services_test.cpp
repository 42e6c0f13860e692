// The composition root: one of each service and controller, built in order, and the notifier
// that records every event with diagnostics before publishing it.
#include <gtest/gtest.h>

#include "app/application_controllers.h"
#include "app/application_services.h"
#include "qt_support/test_app.h"

namespace quorrin {
namespace {

using testing::EventRecorder;
using testing::TestApp;

TEST(ApplicationServices, FirstEventsInTheRingAreTheDocumentResetThenTheSelection) {
    TestApp fixture;
    ApplicationServices& services = fixture.app._ensure_application_services();
    const auto events = services.diagnostics.recent_events();
    // Only a lower bound is required, as further events may follow the first two. The checks below
    // compare just the start of each entry, because the payload is written after the event name.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].rfind("document.reset", 0), 0u) << events[0];
    EXPECT_EQ(events[1].rfind("selection.changed", 0), 0u) << events[1];
}

TEST(ApplicationServices, AccessorsHandOutTheSameObjectsForTheApplicationsLife) {
    TestApp fixture;
    OstrealApp& app = fixture.app;
    ApplicationServices& services = app._ensure_application_services();
    // Addresses are compared, not values, so an accessor that built a second object would fail
    // even if its contents were equal.
    EXPECT_EQ(&app._ensure_application_services(), &services);
    ApplicationControllers& controllers = app._ensure_controllers();
    EXPECT_EQ(&app._ensure_controllers(), &controllers);
    EXPECT_EQ(&services.controllers(), &controllers);
    EXPECT_EQ(&app._ensure_event_bus(), &services.events);
    EXPECT_EQ(&app._ensure_document_service(), &services.document);
    EXPECT_EQ(&app._ensure_document_commands(), &services.document_commands);
    EXPECT_EQ(&app._ensure_selection_service(), &services.selection);
    EXPECT_EQ(&app._ensure_workspace_service(), &services.workspace);
    EXPECT_EQ(&app._ensure_tool_state_service(), &services.tool_state);
    EXPECT_EQ(services.tool_state.active_tool, "polygon");
    // Ports and controllers know the application they were built for.
    EXPECT_EQ(&controllers.drawing.port().application(), &app);
    EXPECT_EQ(&controllers.dialogs.port().application(), &app);
    EXPECT_EQ(&controllers.transform.port().application(), &app);
    EXPECT_EQ(&controllers.recovery.service(), &services.recovery);
}

TEST(ApplicationServices, WithoutARootWindowTheControllersBuildAndNoErrorHooksInstall) {
    TestApp fixture;
    ApplicationControllers& controllers = fixture.app._ensure_controllers();
    // The refusal is reported through the return value, and the next check makes sure that the
    // failed attempt did not leave the hooks marked as installed.
    EXPECT_FALSE(controllers.errors.install());
    EXPECT_FALSE(controllers.errors.installed());
}

TEST(ApplicationServices, EventsInATransactionAreRecordedAtOnceAndDeliveredAtItsEnd) {
    TestApp fixture;
    ApplicationServices& services = fixture.app._ensure_application_services();
    EventRecorder recorder(services.events);
    services.events.transaction([&](EventBus&) {
        // Inside a transaction notify returns null because nothing has been published yet. The
        // diagnostics entry is already there, so an event is on record even before its subscribers
        // have seen it.
        EXPECT_EQ(services.notify("document.changed", Json{{"dirty", true}}), nullptr);
        EXPECT_EQ(services.diagnostics.recent_events().back(), "document.changed (dirty=True)");
        EXPECT_TRUE(recorder.events().empty());
    });
    // Checked after the transaction has returned, which is when the held event reaches the
    // recorder, and exactly once.
    EXPECT_EQ(recorder.names(), std::vector<std::string>{"document.changed"});

    // Outside a transaction the event is published at once, so the call returns it. The entry
    // below also shows how payloads are written: text in single quotes, and truth values as True.
    const auto published = fixture.app._domain_notify("tool.changed", Json{{"tool", "pan"}});
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(published->name, "tool.changed");
    EXPECT_EQ(services.diagnostics.recent_events().back(), "tool.changed (tool='pan')");
}

TEST(ApplicationServices, CrashReportsCarryTheApplicationContext) {
    TestApp fixture;
    OstrealApp& app = fixture.app;
    app.project_path = "/data/board.quorproj";
    app.set_current_tool("pan");
    // The document id is not a field of the app itself; the report has to pick it out of the
    // metadata held in the schema state.
    app.schema_state.document_metadata = Json{{"document_id", "abc"}};
    // The exception pointer is made directly, so the report is tested without throwing and
    // catching. The app state must be set before this call, since the details are returned with
    // the report.
    const ExceptionReport report = app._ensure_application_services().diagnostics.report_exception(
        std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_NE(report.details.find("/data/board.quorproj"), std::string::npos) << report.details;
    // The quotes are part of the search, so this matches the tool as a written text value and not
    // the same letters inside some longer word.
    EXPECT_NE(report.details.find("'pan'"), std::string::npos) << report.details;
    EXPECT_NE(report.details.find("'abc'"), std::string::npos) << report.details;
}

}  // namespace
}  // namespace quorrin
