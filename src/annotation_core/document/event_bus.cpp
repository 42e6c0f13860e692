/*
 * Delivers events to subscribers synchronously, or holds them while a transaction is open. The
 * depth counter decides which: above zero, publish() only updates the pending list; when it
 * returns to zero, the list is flushed through publish() itself.
 */
#include "annotation_core/document/event_bus.h"

#include <algorithm>
#include <exception>

#include "annotation_core/base/errors.h"

namespace quorrin {

int EventBus::subscribe(const std::string& event_name, EventSubscriber callback) {
    if (!callback) throw TypeError("Event subscriber must be callable.");
    int token = next_token_++;
    subscriptions_.push_back(
        std::make_shared<const Subscription>(Subscription{token, event_name, std::move(callback)}));
    return token;
}

bool EventBus::unsubscribe(int token) {
    auto it = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                           [token](const auto& s) { return s->token == token; });
    if (it == subscriptions_.end()) return false;
    subscriptions_.erase(it);
    return true;
}

std::shared_ptr<const DomainEvent> EventBus::publish(const std::string& event_name, Json payload) {
    if (depth_ > 0) {
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const auto& held) { return held.first == event_name; });
        if (it != pending_.end()) {
            it->second = std::move(payload);
        } else {
            pending_.emplace_back(event_name, std::move(payload));
        }
        return nullptr;
    }
    // The number is taken on delivery, so a held event is numbered when it is flushed, not when it
    // was first published.
    auto event = std::make_shared<const DomainEvent>(
        DomainEvent{event_name, std::move(payload), ++sequence_});
    // Subscriptions made or removed during delivery count only for later events.
    const auto snapshot = subscriptions_;
    // The copied list shares ownership of the subscriptions, so a callback that unsubscribes
    // itself stays alive until the loop ends.
    for (const auto& subscription : snapshot) {
        if (subscription->topic == event->name || subscription->topic == "*") {
            subscription->callback(*event);
        }
    }
    return event;
}

void EventBus::flush_pending() {
    if (depth_ != 0 || pending_.empty()) return;
    // Emptied before delivery, so a transaction opened by a subscriber starts with a pending list
    // of its own.
    auto held = std::move(pending_);
    pending_.clear();
    for (auto& [topic, payload] : held) publish(topic, std::move(payload));
}

void EventBus::transaction(const std::function<void(EventBus&)>& body) {
    ++depth_;
    std::exception_ptr failure;
    try {
        body(*this);
    } catch (...) {
        failure = std::current_exception();
    }
    // Lowered before the flush, or publish() would hold the events again. A nested transaction
    // goes from 2 to 1 and flushes nothing.
    --depth_;
    flush_pending();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quorrin
