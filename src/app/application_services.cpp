/*
 * Wires the services together: each service that publishes gets a callback into notify, which
 * records the event and then hands it to the bus, while the controllers wait until something first
 * asks for them.
 */
#include "app/application_services.h"

#include "app/application_controllers.h"

namespace quorrin {

ApplicationServices::ApplicationServices(OstrealApp& app)
    : app(app),
      diagnostics(),
      recovery(),
      events(),
      document(notifier()),
      selection(notifier()),
      document_commands(document, &selection),
      workspace(notifier()),
      tool_state("polygon", notifier()) {}

ApplicationServices::~ApplicationServices() = default;

Notifier ApplicationServices::notifier() {
    return [this](const std::string& topic, Json payload) { notify(topic, std::move(payload)); };
}

std::shared_ptr<const DomainEvent> ApplicationServices::notify(const std::string& event_name,
                                                               Json payload) {
    // Recorded first because publish takes the payload by move; in the other order the diagnostics
    // would be given a moved-from value.
    diagnostics.record_event(event_name, payload);
    return events.publish(event_name, std::move(payload));
}

ApplicationControllers& ApplicationServices::controllers() {
    if (!controllers_) controllers_ = std::make_unique<ApplicationControllers>(app);
    return *controllers_;
}

}  // namespace quorrin
