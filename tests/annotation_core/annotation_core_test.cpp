// The services behind the application object, built from their own headers, work together over
// one event bus.
#include "annotation_core/assist/auto_annotation_history.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/document/document_service.h"
#include "annotation_core/document/event_bus.h"
#include "annotation_core/document/selection_service.h"
#include "annotation_core/document/tool_state_service.h"
#include "annotation_core/workspace/workspace_service.h"

#include <gtest/gtest.h>

namespace quorrin {
namespace {

// The bus and the topic list are declared before the services, so they are destroyed after them
// and the references captured by the lambdas stay valid.
TEST(AnnotationCorePackage, ServicesComposeOverOneEventBus) {
    EventBus bus;
    std::vector<std::string> topics;
    bus.subscribe("*", [&](const DomainEvent& event) { topics.push_back(event.name); });
    // One notifier is shared by the four services that publish; the command service gets none and
    // works through the document and the selection.
    Notifier notify = [&](const std::string& topic, Json payload) { bus.publish(topic, std::move(payload)); };
    DocumentService document(notify);
    SelectionService selection(notify);
    DocumentCommandService commands(document, &selection);
    ToolStateService tools("polygon", notify);
    WorkspaceService workspace(notify);
    // The exact list also shows that constructing the command, tool state and workspace services
    // publishes nothing.
    EXPECT_EQ(topics, (std::vector<std::string>{"document.reset", "selection.changed"}));
    commands.add_shape(ShapeRecord{Json{{"points", {{0, 0}, {4, 0}, {0, 4}}}}, nullptr});
    // Only the last topic is compared, so other events may come before it.
    EXPECT_EQ(topics.back(), "document.changed");
    EXPECT_EQ(serialize_shape(document.shapes[0], 0)["name"], "Poly1");
    EXPECT_EQ(PERSISTED_SHAPE_KEYS.size(), 18u);
    EXPECT_FALSE(AUTO_ANNOTATION_HISTORY_KEY.empty());
}

}  // namespace
}  // namespace quorrin
