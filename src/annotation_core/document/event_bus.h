// The synchronous publish-and-subscribe hub through which the core's changes reach the rest
// of the program. Everything runs on the user-interface thread; the bus holds no lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "annotation_core/json/json_types.h"

namespace quorrin {

// One published event. All subscribers of an event receive the same object.
struct DomainEvent {
    std::string name;
    Json payload;  // mapping of payload key -> value, in the publisher's order
    long long sequence = 0;
};

using EventSubscriber = std::function<void(const DomainEvent&)>;
// What the core's services publish through: a topic and its named payload values.
using Notifier = std::function<void(const std::string& topic, Json payload)>;

class EventBus {
public:
    EventBus() = default;
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    // Registers `callback` for `event_name`, or for every topic with "*". Returns the token
    // (1, 2, ...; never reused). An empty callback raises TypeError.
    int subscribe(const std::string& event_name, EventSubscriber callback);
    // Returns whether the token was subscribed.
    bool unsubscribe(int token);

    // Delivers the event now to the matching subscribers in subscription order and returns
    // it; inside a transaction holds it and returns null. A subscriber's error passes on.
    std::shared_ptr<const DomainEvent> publish(const std::string& event_name,
                                               Json payload = Json::object());

    // Runs `body` with events held; when the outermost transaction ends, each held topic is
    // published once with its last payload, at the place where it was first held. Held events
    // are delivered also when `body` raises; the error then passes on.
    void transaction(const std::function<void(EventBus&)>& body);

    int subscriber_count() const { return static_cast<int>(subscriptions_.size()); }

private:
    struct Subscription {
        int token;
        std::string topic;
        EventSubscriber callback;
    };

    void flush_pending();

    std::vector<std::shared_ptr<const Subscription>> subscriptions_;
    int next_token_ = 1;
    long long sequence_ = 0;
    int depth_ = 0;
    std::vector<std::pair<std::string, Json>> pending_;
};

}  // namespace quorrin
