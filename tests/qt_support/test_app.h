// An application object without a window, over scripted ports, and a subscriber that records
// the events the bus delivers.
#pragma once

#include <string>
#include <vector>

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "annotation_core/document/event_bus.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "interactions/drawing_events.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"

namespace quorrin::testing {

struct TestApp {
    // The windows a window-less application opens have no owner. The ones still open are
    // closed with the fixture, while the application exists, so that none stays on screen for
    // later tests: a modal one would block the pointer for every window after it.
    ~TestApp() {
        std::vector<QPointer<QWidget>> open;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && !earlier_windows.contains(window)) open.emplace_back(window);
        }
        for (const QPointer<QWidget>& window : open) {
            if (window) window->close();
        }
    }

    const QWidgetList earlier_windows = QApplication::topLevelWidgets();
    FakeUiScheduler scheduler;
    FakePrompts prompts;
    OstrealApp app{nullptr, ApplicationPorts{scheduler, prompts}};
};

// The drawing events behind the application's drawing interaction port.
inline DrawingEvents& drawing_events(OstrealApp& app) {
    return static_cast<DrawingEventsPort&>(app._ensure_controllers().drawing.port()).events();
}

class EventRecorder {
public:
    explicit EventRecorder(EventBus& bus) : bus_(bus) {
        token_ = bus_.subscribe("*", [this](const DomainEvent& event) { events_.push_back(event); });
    }
    ~EventRecorder() { bus_.unsubscribe(token_); }
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const DomainEvent& event : events_) result.push_back(event.name);
        return result;
    }
    const std::vector<DomainEvent>& events() const { return events_; }
    void clear() { events_.clear(); }

private:
    EventBus& bus_;
    int token_ = 0;
    std::vector<DomainEvent> events_;
};

}  // namespace quorrin::testing
