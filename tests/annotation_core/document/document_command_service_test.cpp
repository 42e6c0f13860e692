/*
 * Runs the document commands against a real document and selection, and checks both the resulting
 * state and the events published. The fixture hands one recording callback to both services, so
 * document and selection events land in a single list in the order they occur. A typical test sets
 * up shapes, clears that list, runs a command, then compares topics, payloads and fields. Refused
 * commands are also expected to leave the state and the event list untouched.
 */
#include "annotation_core/document/document_command_service.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "annotation_core/base/errors.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

class CommandTest : public ::testing::Test {
protected:
    // Clearing in the body drops whatever the services may publish during construction, so each
    // test starts with an empty list.
    CommandTest()
        : document(recorder()), selection(recorder()), commands(document, &selection) {
        events.clear();
    }

    // The callback captures the fixture itself and takes the payload by value, so a recorded event
    // stays as it was when published, whatever later commands do.
    Notifier recorder() {
        return [this](const std::string& topic, Json payload) {
            events.push_back({topic, std::move(payload)});
        };
    }
    std::vector<std::string> topics() const {
        std::vector<std::string> names;
        for (const auto& [topic, payload] : events) names.push_back(topic);
        return names;
    }
    // The payload of the latest event of that topic.
    const Json& payload(const std::string& topic) const {
        // Searching from the back matters when a command publishes a topic twice, as move_shape
        // with a group does: the second payload is returned. The reference points into events, so
        // it must not be kept across another command.
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->first == topic) return it->second;
        }
        // Throwing makes a missing event fail the test at once, since there is no payload to refer
        // to.
        throw std::logic_error("no " + topic);
    }
    // The name is written after the extra JSON is parsed, so it replaces any name given there. The
    // record has no pixel list.
    static ShapeRecord shape(const std::string& name, const char* extra = "{}") {
        Json data = J(extra);
        data["name"] = name;
        return ShapeRecord{std::move(data), nullptr};
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& s : document.shapes) result.push_back(s.data["name"]);
        return result;
    }
    // Drops the events of the setup itself, so that what a test reads afterwards comes from the
    // command under test.
    void four_shapes() {
        commands.set_shapes({shape("a"), shape("b"), shape("c"), shape("d")});
        events.clear();
    }

    // Declared ahead of the services because they write to it through the callback: members are
    // built in this order and destroyed in reverse, so the list outlives both. The command service
    // comes last since it is built from the other two.
    std::vector<std::pair<std::string, Json>> events;
    DocumentService document;
    SelectionService selection;
    DocumentCommandService commands;
};

// The order is part of the check: the command event comes first, then the general change event.
const std::vector<std::string> kPair = {"document.command", "document.changed"};
// Used where shapes can change index. The selection event comes before the document events, so a
// listener reacting to the change already finds remapped indices.
const std::vector<std::string> kSelectionPair = {"selection.changed", "document.command",
                                                 "document.changed"};

TEST_F(CommandTest, EventSequencesOfEachCommand) {
    struct Case {
        const char* name;
        std::function<void(DocumentCommandService&)> run;
        std::vector<std::string> topics;
        const char* action;  // of the last document.command; null when there is none
    };
    // Inserting before existing shapes publishes a selection event even though nothing is selected
    // here, while appending does not, because no index moves. update_shape reports itself as
    // "replace_shape". move_shape with a group therefore gives two pairs, one for the reorder and
    // one for the group update, and its last action is "replace_shape". The preview publishes
    // nothing at all.
    const std::vector<Case> cases = {
        {"reset", [](auto& c) { c.reset(); }, {"document.reset", "selection.changed"}, nullptr},
        {"replace_document", [](auto& c) { c.replace_document({}); },
         {"document.replaced", "selection.changed"}, nullptr},
        {"set_shapes", [](auto& c) { c.set_shapes({shape("x")}); }, kSelectionPair, "set_shapes"},
        {"add_shape at end", [](auto& c) { c.add_shape(shape("x")); }, kPair, "add_shape"},
        {"add_shape before", [](auto& c) { c.add_shape(shape("x"), true, 0); }, kSelectionPair,
         "add_shape"},
        {"add_shapes", [](auto& c) { c.add_shapes({}); }, kPair, "add_shapes"},
        {"replace_shape", [](auto& c) { c.replace_shape(0, shape("x")); }, kPair, "replace_shape"},
        {"update_shape", [](auto& c) { c.update_shape(0, J(R"({"color": "blue"})")); }, kPair,
         "replace_shape"},
        {"preview_replace_shape", [](auto& c) { c.preview_replace_shape(0, shape("x")); }, {},
         nullptr},
        {"update_shapes", [](auto& c) { c.update_shapes({0}); }, kPair, "update_shapes"},
        {"remove_shapes", [](auto& c) { c.remove_shapes({0}); },
         {"selection.changed", "document.command", "document.changed", "document.shapes_removed"},
         "remove_shapes"},
        {"reorder_shapes", [](auto& c) { c.reorder_shapes({3, 2, 1, 0}); }, kSelectionPair,
         "reorder_shapes"},
        {"move_shape with group", [](auto& c) { c.move_shape(0, 2, "G"); },
         {"selection.changed", "document.command", "document.changed", "document.command",
          "document.changed"},
         "replace_shape"},
        {"set_visibility", [](auto& c) { c.set_visibility(1, false); }, kPair, "set_visibility"},
        {"set_visibility_list", [](auto& c) { c.set_visibility_list({false}); }, kPair,
         "set_visibility_list"},
        {"set_all_visibility", [](auto& c) { c.set_all_visibility(false); }, kPair,
         "set_all_visibility"},
        {"set_groups", [](auto& c) { c.set_groups(J(R"({"A": {}})")); }, kPair, "set_groups"},
        {"update_group", [](auto& c) { c.update_group("A"); }, kPair, "update_group"},
        {"set_layer_order", [](auto& c) { c.set_layer_order({"Default"}); }, kPair,
         "set_layer_order"},
        {"set_label_classes", [](auto& c) { c.set_label_classes(J("[{}]")); }, kPair,
         "set_label_classes"},
        {"set_active_class", [](auto& c) { c.set_active_class(nullptr); }, kPair,
         "set_active_class"},
        {"add_label_class", [](auto& c) { c.add_label_class(J("{}")); }, kPair, "add_label_class"},
        {"set_calibration", [](auto& c) { c.set_calibration(nullptr); }, kPair, "set_calibration"},
        {"set_extensions", [](auto& c) { c.set_extensions(J("{}")); }, kPair, "set_extensions"},
        {"set_extension", [](auto& c) { c.set_extension("k", 1); }, kPair, "set_extension"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one document, and some empty it or remove shapes. Restoring four shapes
        // keeps the indices used by the next case valid.
        four_shapes();
        c.run(commands);
        EXPECT_EQ(topics(), c.topics);
        // payload throws when the topic was never published, so cases without a command event end
        // with the topic check.
        if (c.action) {
            EXPECT_EQ(payload("document.command")["action"], c.action);
            EXPECT_EQ(payload("document.changed")["action"], c.action);
        }
    }
}

TEST_F(CommandTest, FinishPublishesActionCountAndExtrasInOrderAndDirtyOnlyWhenGiven) {
    four_shapes();
    commands.set_visibility(2, false);
    // The command event carries the extras of its action, here index and visible, after the shape
    // count. The change event carries the dirty flag instead.
    EXPECT_EQ(events[0].second,
              J(R"({"action": "set_visibility", "shape_count": 4, "index": 2, "visible": false})"));
    EXPECT_EQ(events[1].second,
              J(R"({"action": "set_visibility", "dirty": false, "shape_count": 4})"));
    // The second argument is the new dirty state. The calls below show its three forms: true sets
    // the flag, leaving it out keeps it, and false clears it.
    commands.set_all_visibility(true, true);
    EXPECT_TRUE(document.dirty);
    commands.set_visibility(0, false);
    EXPECT_TRUE(document.dirty) << "no dirty argument leaves the flag";
    commands.set_visibility(0, true, false);
    EXPECT_FALSE(document.dirty);
}

TEST_F(CommandTest, AddShapeClampsAndShiftsTheSelection) {
    commands.set_shapes({shape("a"), shape("b"), shape("c")});
    selection.select(1);
    events.clear();
    // Index 99 is beyond the three shapes and is clamped to 3, the end. The shape is added hidden
    // so that its flag can be followed through the next insert.
    EXPECT_EQ(commands.add_shape(shape("end"), false, 99), 3);
    EXPECT_EQ(topics(), kPair);
    EXPECT_EQ(payload("document.command")["index"], 3);
    // Index -5 is clamped to 0, so each existing shape moves up by one: the selected index 1
    // becomes 2, and the hidden shape ends at index 4 with its false flag.
    EXPECT_EQ(commands.add_shape(shape("front"), true, -5), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"front", "a", "b", "c", "end"}));
    EXPECT_EQ(document.visibility, (std::vector<bool>{true, true, true, true, false}));
    EXPECT_EQ(selection.selected, std::vector<ShapeIndex>{2});
    EXPECT_EQ(selection.primary, 2);
}

TEST_F(CommandTest, StoredRecordsAreTheOnesGiven) {
    ShapeRecord record = shape("a");
    record.pixels = std::make_shared<const PixelBuffer>(PixelBuffer{{0, 0}});
    // The address is taken before the record is moved, as the moved record no longer owns the
    // buffer. Comparing addresses proves that the buffer itself was kept, where comparing contents
    // would also accept a copy.
    const PixelBuffer* pixels = record.pixels.get();
    commands.add_shape(std::move(record));
    EXPECT_EQ(document.shapes[0].pixels.get(), pixels);
    const ShapeRecord& updated = commands.update_shape(0, J(R"({"color": "blue"})"));
    // The returned reference is the stored element, not a copy, so it must not be held across
    // commands that can rearrange the shapes.
    EXPECT_EQ(&updated, &document.shapes[0]);
    EXPECT_EQ(updated.data["color"], "blue");
    EXPECT_EQ(updated.pixels.get(), pixels) << "pixel lists are shared, never copied";
}

TEST_F(CommandTest, AddShapesPadsVisibilityAndAlwaysPublishes) {
    // One flag for two shapes: the first shape takes false and the missing flag defaults to true.
    // The result lists the indices the new shapes received.
    EXPECT_EQ(commands.add_shapes({shape("a"), shape("b")}, {false}),
              (std::vector<ShapeIndex>{0, 1}));
    EXPECT_EQ(document.visibility, (std::vector<bool>{false, true}));
    events.clear();
    // An empty batch still publishes both events, with a count of zero, so listeners must cope
    // with a change that adds nothing.
    EXPECT_TRUE(commands.add_shapes({}).empty());
    EXPECT_EQ(topics(), kPair);
    EXPECT_EQ(payload("document.command")["count"], 0);
}

TEST_F(CommandTest, UpdateShapesSkipsInvalidIndicesAndCallsInOrder) {
    four_shapes();
    std::vector<ShapeIndex> calls;
    // Index 99 does not exist and is skipped, and the repeated 3 counts once. The mutator then
    // runs in ascending order, 1 before 3, whatever order the caller gave.
    auto changed = commands.update_shapes({3, 1, 3, 99}, J(R"({"color": "blue"})"),
                                          [&](ShapeRecord& copy, ShapeIndex index) {
                                              calls.push_back(index);
                                              copy.data["seen"] = true;
                                          });
    EXPECT_EQ(changed, (std::vector<ShapeIndex>{1, 3}));
    EXPECT_EQ(calls, (std::vector<ShapeIndex>{1, 3}));
    EXPECT_EQ(payload("document.command")["indices"], J("[1, 3]"));
    EXPECT_EQ(document.shapes[1].data["color"], "blue");
    EXPECT_EQ(document.shapes[3].data["seen"], true);
    EXPECT_FALSE(document.shapes[0].data.contains("color"));
}

TEST_F(CommandTest, UpdateShapesIsAllOrNothingWhenAMutatorRaises) {
    // A failing mutator in the middle of a batch used to leave the earlier shapes changed.
    four_shapes();
    // By the time index 1 throws, shape 0 has already been through the patch and the mutator. The
    // work must therefore happen on copies that are stored only once the whole batch has
    // succeeded.
    EXPECT_THROW(commands.update_shapes({0, 1, 2}, J(R"({"color": "blue"})"),
                                        [](ShapeRecord&, ShapeIndex index) {
                                            if (index == 1) throw ValueError("bad");
                                        }),
                 ValueError);
    for (const auto& s : document.shapes) EXPECT_FALSE(s.data.contains("color"));
    EXPECT_TRUE(events.empty());

    // The single update follows the same rule: the mutator edits its copy before throwing, and
    // that edit must not reach the document. A null patch is accepted and leaves all the work to
    // the mutator.
    EXPECT_THROW(commands.update_shape(0, nullptr, [](ShapeRecord& copy) {
        copy.data["color"] = "x";
        throw ValueError("bad");
    }),
                 ValueError);
    EXPECT_FALSE(document.shapes[0].data.contains("color"));
    EXPECT_TRUE(events.empty());
}

TEST_F(CommandTest, RemoveShapesHighestFirstAndRemapsSelection) {
    four_shapes();
    selection.select(1);
    selection.select(3, true);
    events.clear();
    // The repeated 2 counts once and 7 is ignored. Removing index 2 before index 0 means the first
    // removal does not shift the second.
    auto removed = commands.remove_shapes({0, 2, 2, 7});
    ASSERT_EQ(removed.size(), 2u);
    // The records come back in ascending index order, unlike the indices in the events, which
    // follow the order of removal.
    EXPECT_EQ(removed[0].data["name"], "a");
    EXPECT_EQ(removed[1].data["name"], "c");
    EXPECT_EQ(names(), (std::vector<std::string>{"b", "d"}));
    EXPECT_EQ(payload("document.command")["indices"], J("[2, 0]"));
    EXPECT_EQ(payload("document.shapes_removed"), J(R"({"indices": [2, 0], "shape_count": 2})"));
    // With a and c gone, b moves from 1 to 0 and d from 3 to 1. The selection follows the shapes,
    // and d stays the primary one.
    EXPECT_EQ(selection.selected, (std::vector<ShapeIndex>{0, 1}));
    EXPECT_EQ(selection.primary, 1);

    events.clear();
    // With no valid index the full event sequence is still published, just with an empty index
    // list.
    EXPECT_TRUE(commands.remove_shapes({-1, 5}).empty());
    EXPECT_EQ(topics(), (std::vector<std::string>{"selection.changed", "document.command",
                                                  "document.changed", "document.shapes_removed"}));
    EXPECT_EQ(payload("document.shapes_removed")["indices"], Json::array());
}

TEST_F(CommandTest, ReorderAndMoveShapes) {
    commands.set_shapes({shape("a"), shape("b"), shape("c")}, std::vector<bool>{true, true, false});
    selection.select(2);
    // Each entry names the old index that goes to that position: position 0 takes old shape 2,
    // which is c. Visibility moves along, so c's false flag comes first, and the selected index 2
    // becomes 0.
    commands.reorder_shapes({2, 0, 1});
    EXPECT_EQ(names(), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(document.visibility, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(selection.primary, 0);
    EXPECT_EQ(payload("document.command")["order"], J("[2, 0, 1]"));

    events.clear();
    // The three lists fail in different ways: a repeated index, a missing index, and one that is
    // out of range although the length is right.
    for (std::vector<ShapeIndex> bad : {std::vector<ShapeIndex>{0, 0, 1}, {0, 1}, {0, 1, 3}}) {
        try {
            commands.reorder_shapes(bad);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "order must contain every shape index exactly once");
        }
    }
    EXPECT_TRUE(events.empty());

    // The target 10 is clamped to the last position, so c moves from 0 to 2 and the result is 2.
    // The group is then written to the shape at its new index, not at the old one.
    EXPECT_EQ(commands.move_shape(0, 10, "Top"), 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(document.shapes[2].data["group"], "Top");
    EXPECT_THROW(commands.move_shape(5, 0), IndexError);
}

TEST_F(CommandTest, SetShapesKeepsLeadingVisibilityFlags) {
    commands.set_shapes({shape("a"), shape("b"), shape("c")}, std::vector<bool>{false, true, false});
    // Leaving the visibility out keeps the old flags by position, so x and y inherit false and
    // true from a and b, and the third flag is dropped.
    commands.set_shapes({shape("x"), shape("y")});
    EXPECT_EQ(document.visibility, (std::vector<bool>{false, true}));
    // An empty list is not the same as no list. The old flags are discarded and each shape
    // defaults to visible; otherwise x would have stayed hidden.
    commands.set_shapes({shape("x"), shape("y"), shape("z")}, std::vector<bool>{});
    EXPECT_EQ(document.visibility, (std::vector<bool>{true, true, true}));
}

TEST_F(CommandTest, PreviewReplaceChangesNothingElse) {
    four_shapes();
    // Set by hand so that a preview which cleared the flag would be noticed.
    document.dirty = true;
    // The padded group name shows that the record is stored exactly as given. Normalising would
    // have trimmed it, as happens after an ordinary command.
    commands.preview_replace_shape(1, shape("moved", R"({"group": "  padded "})"));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(document.dirty);
    EXPECT_EQ(document.shapes[1].data["group"], "  padded ") << "no normalisation";
}

TEST_F(CommandTest, IndexErrorsComeBeforeAnyChange) {
    four_shapes();
    try {
        // With four shapes, 4 is the first index past the end. The error text is just the index in
        // digits.
        commands.replace_shape(4, shape("x"));
        FAIL();
    } catch (const IndexError& error) {
        EXPECT_STREQ(error.what(), "4");
    }
    EXPECT_THROW(commands.preview_replace_shape(-1, shape("x")), IndexError);
    EXPECT_THROW(commands.update_shape(9), IndexError);
    EXPECT_THROW(commands.set_visibility(4, false), IndexError);
    EXPECT_TRUE(events.empty());
    // Checked after all the refused calls, so a replacement made before the index check would show
    // up here.
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

// --- groups ------------------------------------------------------------------------------

TEST_F(CommandTest, UpdateAndRemoveGroup) {
    commands.set_shapes({shape("w", R"({"group": "Walls"})"), shape("a")});
    commands.update_group("Walls", J(R"({"visible": false, "note": 1})"));
    // Only the two flags are stored: update_group leaves out the unknown "note" key. The new group
    // is placed at the end of the layer order.
    EXPECT_EQ(document.groups["Walls"], J(R"({"visible": false, "locked": false})"));
    EXPECT_EQ(document.layer_order, (std::vector<std::string>{"Default", "Walls"}));

    events.clear();
    // No destination is given, so the shapes go to Default. The destination is updated as a group
    // first, which explains the first pair of events, and the removal itself publishes the second
    // pair.
    commands.remove_group("Walls");
    EXPECT_EQ(topics(), (std::vector<std::string>{"document.command", "document.changed",
                                                  "document.command", "document.changed"}));
    EXPECT_EQ(events[0].second["action"], "update_group");
    EXPECT_EQ(events[0].second["group"], "Default");
    EXPECT_EQ(events[2].second,
              J(R"({"action": "remove_group", "shape_count": 2, "group": "Walls",
                    "destination": "Default"})"));
    EXPECT_EQ(document.shapes[0].data["group"], "Default");
    EXPECT_FALSE(document.groups.contains("Walls"));
}

TEST_F(CommandTest, RemoveGroupRefusals) {
    commands.set_shapes({shape("w", R"({"group": "Walls"})")});
    commands.update_group("Walls");
    commands.update_group("Empty");
    events.clear();
    // Returns "accepted" when nothing is thrown, so a refusal that fails to happen shows up as a
    // readable mismatch.
    auto message_of = [&](auto&& run) -> std::string {
        try {
            run();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "accepted";
    };
    EXPECT_EQ(message_of([&] { commands.remove_group("Default", std::nullopt); }),
              "Default group cannot be removed");
    EXPECT_THROW(commands.remove_group("Nope"), KeyError);
    EXPECT_EQ(message_of([&] { commands.remove_group("Walls", "Walls"); }),
              "destination group must differ from removed group");
    // Without a destination the shapes in the group would have nowhere to go, so the removal is
    // refused. The same call works for "Empty" below, because no shape uses it.
    EXPECT_EQ(message_of([&] { commands.remove_group("Walls", std::nullopt); }),
              "group contains shapes");
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(document.groups.contains("Walls"));

    commands.remove_group("Empty", std::nullopt);
    // The event keeps the destination key and sets it to null, so listeners can read the key in
    // both situations.
    EXPECT_TRUE(payload("document.command")["destination"].is_null());
}

// A shape edited in place between commands is in the group that the normalisation after the
// command would store: " A " is in A and "" in Default. Untrimmed names used to be missed.
TEST_F(CommandTest, GroupCommandsFindShapesEditedInPlaceByTheirNormalisedGroup) {
    commands.set_shapes({shape("s"), shape("t"), shape("u")});
    commands.update_group("A");
    commands.update_group("B");
    // Written straight into the record, so nothing has trimmed the name yet. If the command
    // compared raw text, B would look empty and be removed while a shape still belongs to it.
    document.shapes[1].data["group"] = " B";
    EXPECT_THROW(commands.remove_group("B", std::nullopt), ValueError);
    EXPECT_TRUE(document.groups.contains("B"));

    document.shapes[0].data["group"] = " A ";
    commands.rename_group("A", "C");
    EXPECT_EQ(document.shapes[0].data["group"], "C");

    // A blank group counts as Default, so renaming Default has to take this shape along. Default
    // may be renamed, though it cannot be removed.
    document.shapes[2].data["group"] = "";
    commands.rename_group("Default", "Base");
    EXPECT_EQ(document.shapes[2].data["group"], "Base");
}

TEST_F(CommandTest, RenameGroupKeepsLayerPosition) {
    commands.set_shapes({shape("s", R"({"group": "A"})")});
    // C follows A in the layer order, so a rename that appended the new name there would give a
    // different order.
    commands.set_groups(J(R"({"A": {}, "C": {}})"), std::vector<std::string>{"Default", "A", "C"});
    commands.rename_group("A", "B");
    EXPECT_EQ(document.layer_order, (std::vector<std::string>{"Default", "B", "C"}));
    EXPECT_EQ(document.shapes[0].data["group"], "B");
    EXPECT_EQ(std::prev(document.groups.end()).key(), "B") << "the entry moves to the end";
    EXPECT_EQ(payload("document.command")["old_name"], "A");
    // A no longer exists after the rename, which is a KeyError, while taking the name of the
    // existing group C is a ValueError.
    EXPECT_THROW(commands.rename_group("A", "Z"), KeyError);
    EXPECT_THROW(commands.rename_group("B", "C"), ValueError);
}

TEST_F(CommandTest, SetLayerOrderChecksAndCompletes) {
    commands.set_groups(J(R"({"Default": {}, "A": {}, "B": {}})"));
    auto message_of = [&](std::vector<std::string> order) -> std::string {
        try {
            commands.set_layer_order(order);
        } catch (const ValueError& error) {
            return error.what();
        }
        return "accepted";
    };
    EXPECT_EQ(message_of({"B", "B"}), "layer order cannot contain duplicates");
    // The message lists the unknown names together instead of stopping at the first one.
    EXPECT_EQ(message_of({"B", "Q", "R"}), "unknown groups in layer order: ['Q', 'R']");
    // A partial order is completed: Default goes to the front, the given B follows, and the group
    // left out, A, is appended at the end.
    EXPECT_EQ(message_of({"B"}), "accepted");
    EXPECT_EQ(document.layer_order, (std::vector<std::string>{"Default", "B", "A"}));
}

// --- label classes -----------------------------------------------------------------------

TEST_F(CommandTest, AddAndSetLabelClasses) {
    // The second argument makes the new class the active one. No id is given, so the command has
    // to create one.
    long long index = commands.add_label_class(J(R"({"name": "Car"})"), true);
    EXPECT_EQ(index, 0);
    // A reference into the class list, so it is read only before the next command adds to that
    // list.
    const Json& car = document.label_classes[0];
    EXPECT_EQ(car["id"].get<std::string>().size(), 36u);
    // In the usual 36 character form with hyphens, the version digit is at position 14, after
    // groups of eight and four digits and two hyphens.
    EXPECT_EQ(car["id"].get<std::string>()[14], '4') << "a version 4 identifier";
    EXPECT_EQ(car["color"], "#FF0000");
    EXPECT_EQ(car["pattern"], "Car_#");
    EXPECT_EQ(car["locked"], false);
    EXPECT_EQ(document.active_class_index, 0);

    commands.add_label_class(J(R"({"id": null, "name": "Kept"})"));
    EXPECT_EQ(document.label_classes[1]["id"].get<std::string>()[14], '5')
        << "an id key, even null, is left to normalisation";

    commands.set_label_classes(J(R"([{"name": "a"}, {"name": "b"}])"));
    // Class 0 was active until the list was replaced without an active index, which clears it
    // although index 0 would still exist.
    EXPECT_EQ(document.active_class_index, std::nullopt);
    EXPECT_EQ(commands.set_active_class(1), 1);
    // Out of range values clear the active class instead of throwing. The boolean true is not
    // taken as index 1, although two classes exist here.
    EXPECT_EQ(commands.set_active_class(5), std::nullopt);
    EXPECT_EQ(commands.set_active_class(true), std::nullopt);
}

// The given list is normalised once, when the command finishes: the active index is kept only
// within the normalised list, and the shapes are linked to its classes.
TEST_F(CommandTest, SetLabelClassesKeepsAnActiveIndexWithinTheNormalisedList) {
    struct Case {
        const char* classes;
        Json active;
        std::optional<long long> kept;
    };
    // Index 1 is the last one in a list of two, and 2 is already outside. The mapping and the
    // plain string are not lists, so the index given with them is dropped, even 0.
    const std::vector<Case> cases = {
        {R"([{"id": "c0"}, {"id": "c1"}])", 1, 1},
        {R"([{"id": "c0"}, {"id": "c1"}])", 2, std::nullopt},
        {R"({"c0": {}, "c1": {}})", 1, std::nullopt},
        {R"("c0")", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        commands.set_label_classes(J(c.classes), c.active);
        EXPECT_EQ(document.active_class_index, c.kept) << c.classes;
    }
    commands.set_label_classes(J(R"([{"id": "c0"}, {"id": "c1"}])"));
    commands.set_shapes({shape("a", R"({"class_uuid": "c1", "class_id": 1})")});
    // The shape refers to "c1", which moves from index 1 to 0, and its class_id has to follow. The
    // first holder of a repeated identifier keeps it, so the link remains unambiguous.
    commands.set_label_classes(J(R"([{"id": "c1"}, {"id": "c0"}, {"id": "c1"}])"));
    EXPECT_EQ(document.shapes[0].data["class_id"], 0) << "the shape follows its class";
    EXPECT_NE(document.label_classes[2]["id"], "c1") << "a repeated id is replaced";
}

TEST_F(CommandTest, UpdateLabelClassRelinksShapes) {
    commands.set_label_classes(J(R"([{"id": "c0"}, {"id": "c1"}])"));
    // The first shape contradicts itself: its identifier points to index 1 while its class_id says
    // 4. The identifier decides, so class_id is corrected to 1.
    commands.set_shapes({shape("a", R"({"class_uuid": "c1", "class_id": 4})"),
                         shape("b", R"({"class_id": 0})")});
    Json merged = commands.update_label_class(1, J(R"({"name": "Truck"})"));
    EXPECT_EQ(merged["name"], "Truck");
    EXPECT_EQ(document.shapes[0].data["class_id"], 1);
    EXPECT_EQ(document.shapes[0].data["class_uuid"], "c1");
    EXPECT_EQ(document.label_classes[1]["name"], "Truck");
    EXPECT_EQ(payload("document.command")["index"], 1);
    // Two classes exist, so 2 is just past the end and is refused rather than adding a class.
    EXPECT_THROW(commands.update_label_class(2, J("{}")), IndexError);
}

TEST_F(CommandTest, RemoveLabelClassRemapsEveryReference) {
    commands.set_label_classes(J(R"([{"id": "c0"}, {"id": "c1"}, {"id": "c2"}])"), 2);
    commands.set_shapes({shape("one", R"({"class_id": 1})"), shape("two", R"({"class_id": 2})"),
                         shape("zero", R"({"class_id": 0})")});
    // These counts are keyed by class index written as text, so they go wrong unless removing a
    // class renumbers them too.
    commands.set_extension("quorrin.quality_profile",
                           J(R"({"class_counts": {"0": 5, "1": 6, "2": 7}})"));
    Json removed = commands.remove_label_class(1);
    EXPECT_EQ(removed["id"], "c1");
    // Comparing the whole object also shows that no class_uuid is left behind. The shape of the
    // removed class stays in the document with class_id -1.
    EXPECT_EQ(document.shapes[0].data, J(R"({"class_id": -1, "name": "one", "group": "Default"})"));
    // Classes above the removed one move down: this shape goes from 2 to 1 but keeps its
    // identifier "c2". The active index makes the same step.
    EXPECT_EQ(document.shapes[1].data["class_id"], 1);
    EXPECT_EQ(document.shapes[1].data["class_uuid"], "c2");
    EXPECT_EQ(document.shapes[2].data["class_id"], 0);
    EXPECT_EQ(document.active_class_index, 1);
    // The count 6 of the removed class disappears, and the 7 stored under "2" moves to "1".
    EXPECT_EQ(document.extensions["quorrin.quality_profile"]["class_counts"],
              J(R"({"0": 5, "1": 7})"));
    EXPECT_THROW(commands.remove_label_class(5), IndexError);
}

// --- calibration and extensions ----------------------------------------------------------

TEST_F(CommandTest, CalibrationAndExtensions) {
    // A valid calibration goes in first, so that the refused one below can be seen to leave it in
    // place.
    commands.set_calibration(J(R"({"points": [[0, 0], [10, 0]], "ratio": 2, "unit": "mm"})"));
    events.clear();
    try {
        commands.set_calibration(J(R"({"points": [[0, 0]]})"));
        FAIL();
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "Measurement calibration must contain zero or two points.");
    }
    EXPECT_EQ(document.calibration["unit"], "mm");
    EXPECT_THROW(commands.set_extensions(J("[1]")), ValueError);
    EXPECT_TRUE(events.empty());

    // A null value removes the key. Removing one that does not exist is no error and still
    // publishes both events.
    commands.set_extension("absent", nullptr);
    EXPECT_EQ(topics(), kPair);
    EXPECT_EQ(payload("document.command")["extension"], "absent");
    commands.set_extension("k", J(R"({"v": 1})"));
    commands.set_extension("k", nullptr);
    EXPECT_FALSE(document.extensions.contains("k"));
}

// Views skip shapes whose stamps they have seen, so every way a shape's data can change must
// give it a fresh stamp, and only the undo journal's own records may keep theirs.
TEST_F(CommandTest, ShapeStampsChangeWithTheDataAndOnlyWithIt) {
    // In normal form already (a group and a class reference), as live records are.
    const ShapeRecord a = shape("a", R"({"group": "Default", "class_id": -1})");
    ShapeRecord copy = a;
    EXPECT_EQ(copy.revision, a.revision) << "a copy holds the same data";
    // Assignment differs from copy construction: the target gets a new stamp of its own rather
    // than taking over that of the source.
    ShapeRecord assigned = shape("b");
    assigned = a;
    EXPECT_NE(assigned.revision, a.revision) << "what is assigned may have been edited since";

    commands.add_shape(a);
    EXPECT_NE(document.shapes[0].revision, a.revision) << "records from outside are stamped anew";
    commands.set_shapes({a, shape("b", R"({"group": "G"})")});
    EXPECT_NE(document.shapes[0].revision, a.revision);
    commands.restore_journal_shapes({a, shape("b", R"({"group": "G"})")});
    EXPECT_EQ(document.shapes[0].revision, a.revision) << "the journal's records keep theirs";
    // Makes sure that G has a group entry, because rename_group throws KeyError for a group it
    // cannot find.
    commands.update_group("G");

    const auto stamps = [&] {
        std::vector<std::uint64_t> values;
        for (const ShapeRecord& s : document.shapes) values.push_back(s.revision.value());
        return values;
    };
    // Each entry of renewed tells whether the command must change the stamp of the shape at that
    // index.
    struct Case {
        const char* name;
        std::function<void()> command;
        std::vector<bool> renewed;
    };
    // The cases depend on their order, as they share one document. The rename to H prepares the
    // last case. The first class list finds shape 0 with class_id -1, so nothing links to it. The
    // update then links that shape to class 0, and only for that reason does the next identifier
    // change reach it.
    const Case cases[] = {
        {"a command that changes no shape", [&] { commands.set_all_visibility(false); }, {false, false}},
        {"a group renamed", [&] { commands.rename_group("G", "H"); }, {false, true}},
        {"a class list no shape refers to", [&] {
             commands.set_label_classes(J(R"([{"name": "Car", "id": "c-1"}])"));
         }, {false, false}},
        {"a shape updated", [&] { commands.update_shape(0, J(R"({"color": "blue", "class_id": 0})")); },
         {true, false}},
        {"the class's identifier changed", [&] {
             // The old identifier "c-1" is gone from the list, so the shape is linked by its
             // class_id 0 and takes the new one. Its data changes, and so must its stamp.
             commands.set_label_classes(J(R"([{"name": "Car", "id": "c-2"}])"));
             EXPECT_EQ(document.shapes[0].data["class_uuid"], "c-2");
         }, {true, false}},
        {"the class list again", [&] {
             commands.set_label_classes(J(R"([{"name": "Car", "id": "c-2"}])"));
         }, {false, false}},
        {"a group's name with blanks, trimmed by normalising", [&] {
             document.shapes[1].data["group"] = " H ";
             // An edit made directly on the data does not touch the stamp, so the code making it
             // has to renew it. The value is read after this step, so the check below measures
             // normalize alone.
             document.shapes[1].revision.renew();
             const std::uint64_t before = document.shapes[1].revision.value();
             document.normalize();
             EXPECT_NE(document.shapes[1].revision.value(), before);
             EXPECT_EQ(document.shapes[1].data["group"], "H");
         }, {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint64_t> before = stamps();
        c.command();
        const std::vector<std::uint64_t> after = stamps();
        // Fatal, because the loop below uses the same index for both lists of stamps.
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i] != before[i], c.renewed[i]) << i;
    }
}

// A shape inserted or removed moves the shapes after it to other indices without changing
// them: they keep their stamps (and their visibility), so views redraw only the one shape.
TEST_F(CommandTest, InsertingOrRemovingAShapeKeepsTheStampsOfTheOthers) {
    commands.set_shapes({shape("a"), shape("b"), shape("c"), shape("d")});
    // Alternating flags make it visible if a flag stays at its index instead of moving with its
    // shape.
    commands.set_visibility_list({true, false, true, false});
    const auto stamps = [&] {
        std::vector<std::uint64_t> values;
        for (const ShapeRecord& s : document.shapes) values.push_back(s.revision.value());
        return values;
    };
    const std::vector<std::uint64_t> before = stamps();
    commands.add_shape(shape("new"), true, 1);
    std::vector<std::uint64_t> after = stamps();
    ASSERT_EQ(after.size(), 5u);
    // The stamp of the new shape cannot be known beforehand, so after[1] is compared with itself.
    // The check concerns the other four, which move around it.
    EXPECT_EQ(after, (std::vector<std::uint64_t>{before[0], after[1], before[1], before[2], before[3]}));
    EXPECT_EQ(document.visibility, (std::vector<bool>{true, true, false, true, false}));

    // The order is now a, new, b, c, d, so index 3 is c and index 0 is a. They are returned in
    // ascending order with the stamps they had, and the new shape, b and d remain.
    const std::vector<ShapeRecord> removed = commands.remove_shapes({3, 0});
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0].revision.value(), before[0]);
    EXPECT_EQ(removed[1].revision.value(), before[2]);
    EXPECT_EQ(stamps(), (std::vector<std::uint64_t>{after[1], before[1], before[3]}));
    EXPECT_EQ(document.visibility, (std::vector<bool>{true, false, false}));
}

}  // namespace
}  // namespace quorrin
