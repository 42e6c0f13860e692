/*
 * Checks the order, numbering and failure behaviour of event delivery by publishing to subscribers
 * that append what they receive to one shared log. The fixture gives each test a fresh bus and
 * log, so tokens and sequence numbers start again at 1. An event reaches its subscribers during
 * the publish call or, inside a transaction, is held until the outermost transaction ends. The
 * tests then read the log to see who was called, in which order and with which sequence number.
 */
#include "annotation_core/document/event_bus.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "annotation_core/base/errors.h"

namespace quorrin {
namespace {

struct Received {
    std::string who;
    std::string topic;
    Json payload;
    long long sequence;
};

class EventBusTest : public ::testing::Test {
protected:
    EventSubscriber recorder(std::string who) {
        // The lambda keeps its own copy of who but only the address of the fixture, so a recorder
        // must not run after the fixture is gone.
        return [this, who](const DomainEvent& e) {
            log.push_back({who, e.name, e.payload, e.sequence});
        };
    }
    EventBus bus;
    std::vector<Received> log;
};

TEST_F(EventBusTest, TokensCountUpAndAreNeverReused) {
    EXPECT_EQ(bus.subscribe("a", recorder("x")), 1);
    EXPECT_EQ(bus.subscribe("a", recorder("y")), 2);
    EXPECT_TRUE(bus.unsubscribe(1));
    // A token works once. Using it again, or using one that was not handed out, returns false and
    // throws nothing.
    EXPECT_FALSE(bus.unsubscribe(1));
    EXPECT_FALSE(bus.unsubscribe(42));
    // Token 1 is free by now, yet the next one is 3, so an old token cannot remove a later
    // subscription.
    EXPECT_EQ(bus.subscribe("a", recorder("z")), 3);
    EXPECT_EQ(bus.subscriber_count(), 2);
    EXPECT_THROW(bus.subscribe("a", EventSubscriber{}), TypeError);
    EXPECT_EQ(bus.subscriber_count(), 2);
}

TEST_F(EventBusTest, DeliversInSubscriptionOrderWhicheverIsTheWildcard) {
    bus.subscribe("doc", recorder("topic"));
    bus.subscribe("*", recorder("all"));
    bus.subscribe("other", recorder("other"));
    auto event = bus.publish("doc", {{"b", 1}, {"a", 2}});
    ASSERT_TRUE(event);
    EXPECT_EQ(event->sequence, 1);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].who, "topic");
    EXPECT_EQ(log[1].who, "all");
    EXPECT_EQ(log[0].payload.begin().key(), "b") << "payload keeps the publisher's order";
    bus.publish("other");
    // The wildcard receives this event too, but it subscribed before "other", so the last log
    // entry belongs to "other".
    EXPECT_EQ(log.back().who, "other");
    EXPECT_EQ(log.back().sequence, 2);
}

TEST_F(EventBusTest, TransactionMergesTopicsAtFirstPlaceWithLastPayload) {
    bus.subscribe("*", recorder("all"));
    std::shared_ptr<const DomainEvent> inside;
    bus.transaction([&](EventBus& b) {
        // A held event has no sequence number yet, so publish returns null here instead of an
        // event.
        inside = b.publish("A", {{"n", 1}});
        b.publish("B", {{"n", 2}});
        b.publish("A", {{"n", 3}});
        EXPECT_TRUE(log.empty());
    });
    EXPECT_EQ(inside, nullptr);
    // Three publishes become two events: A keeps its place before B but carries n = 3. Numbers are
    // given out at delivery, so the merged publish uses none and B gets 2.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].topic, "A");
    EXPECT_EQ(log[0].payload["n"], 3);
    EXPECT_EQ(log[0].sequence, 1);
    EXPECT_EQ(log[1].topic, "B");
    EXPECT_EQ(log[1].sequence, 2);
}

TEST_F(EventBusTest, NestedTransactionsDeliverOnlyAtTheOutermostEnd) {
    bus.subscribe("*", recorder("all"));
    bus.transaction([&](EventBus& b) {
        b.transaction([&](EventBus& inner) { inner.publish("A"); });
        EXPECT_TRUE(log.empty());
        b.publish("B");
    });
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].topic, "A");
    EXPECT_EQ(log[1].topic, "B");
}

TEST_F(EventBusTest, HeldEventsAreDeliveredWhenTheBodyRaises) {
    bus.subscribe("*", recorder("all"));
    EXPECT_THROW(bus.transaction([](EventBus& b) {
        b.publish("A");
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].topic, "A");
    bus.publish("after");
    EXPECT_EQ(log.back().sequence, 2) << "the bus is usable and out of the transaction";
}

TEST_F(EventBusTest, UnsubscribingDuringDeliveryCountsOnlyForLaterEvents) {
    int second_token = 0;
    bus.subscribe("t", [&](const DomainEvent&) {
        // The token is captured by reference because it is assigned only after this subscriber is
        // registered. Each delivery uses the subscribers present when it began: the first still
        // reaches "second" and skips the new "late", and the second reaches that "late" but not
        // the one added while it runs.
        bus.unsubscribe(second_token);
        bus.subscribe("t", recorder("late"));
    });
    second_token = bus.subscribe("t", recorder("second"));
    bus.publish("t");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].who, "second");
    log.clear();
    bus.publish("t");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].who, "late");
}

TEST_F(EventBusTest, NestedPublishIsDeliveredAtOnceWithTheNextSequence) {
    bus.subscribe("outer", [&](const DomainEvent&) { bus.publish("inner"); });
    bus.subscribe("*", recorder("all"));
    bus.publish("outer");
    ASSERT_EQ(log.size(), 2u);
    // The outer event takes number 1 before its subscribers run, so the inner one gets 2 yet is
    // logged first. Log order and sequence order can therefore differ.
    EXPECT_EQ(log[0].topic, "inner");
    EXPECT_EQ(log[0].sequence, 2);
    EXPECT_EQ(log[1].topic, "outer");
    EXPECT_EQ(log[1].sequence, 1);
}

TEST_F(EventBusTest, RaisingSubscriberStopsDeliveryAndUsesItsSequence) {
    bus.subscribe("t", [](const DomainEvent&) { throw ValueError("no"); });
    bus.subscribe("t", recorder("after"));
    EXPECT_THROW(bus.publish("t"), ValueError);
    EXPECT_TRUE(log.empty());
    bus.subscribe("u", recorder("u"));
    bus.publish("u");
    // The failed event has already used number 1, and it is not given out again.
    EXPECT_EQ(log.back().sequence, 2);
}

TEST_F(EventBusTest, FlushErrorDropsTheRemainingHeldEvents) {
    bus.subscribe("A", [](const DomainEvent&) { throw ValueError("no"); });
    bus.subscribe("*", recorder("all"));
    EXPECT_THROW(bus.transaction([](EventBus& b) {
        b.publish("A");
        b.publish("B");
    }),
                 ValueError);
    EXPECT_TRUE(log.empty());
    bus.publish("C");
    ASSERT_EQ(log.size(), 1u);
    // C being the only entry shows that B was discarded and not merely postponed to the next
    // publish.
    EXPECT_EQ(log[0].topic, "C");
}

}  // namespace
}  // namespace quorrin
