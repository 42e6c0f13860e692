/*
 * Tests of HistoryManager, the undo and redo journal of a document's shapes. A test edits the
 * document, then calls log_action, which records the shapes passed in and asks the provider, if
 * there is one, for a snapshot of the whole document. undo, redo and restore move through the
 * entries and return the state that is then current, while state_at only reads one; putting a
 * state back into the document is left to the caller. Recorded values are compared to show that
 * entries stay as they were, and pointers to show which parts entries share.
 */
#include "runtime/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

#include "annotation_core/document/document_service.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

// A live document of named shapes, recorded the way the application records it: the journal's
// provider snapshots the same document whose shapes are passed in.
class HistoryTest : public ::testing::Test {
protected:
    // A triangle whose left corner lies at x, with a pixel buffer that depends on x too, so shapes
    // made with different x differ in both parts.
    static ShapeRecord shape(const std::string& name, double x = 0.0) {
        Json data = {{"points", {{x, 0.0}, {x + 4.0, 0.0}, {x + 4.0, 3.0}}},
                     {"color", "red"},
                     {"name", name},
                     {"group", "Default"},
                     {"locked", false}};
        return ShapeRecord{std::move(data), std::make_shared<const PixelBuffer>(
                                                PixelBuffer{{0, static_cast<int>(x)}})};
    }
    // All pixels have the same value, so reading one of them is enough to tell which image a state
    // carries.
    static SharedImage image(int value) {
        return std::make_shared<const cv::Mat>(4, 5, CV_8UC3, cv::Scalar(value, value, value));
    }
    // Gives -1 when there is no image, a value no 8-bit pixel can have, so a missing image cannot
    // pass for a black one.
    static int pixel(const SharedImage& image) {
        return image ? image->at<cv::Vec3b>(0, 0)[0] : -1;
    }
    static Json calibration(double ratio) {
        return {{"points", Json::array()}, {"ratio", ratio}, {"unit", "mm"}};
    }
    // The lambda reads the fixture's document each time it is called, so a snapshot shows the
    // document at the moment of recording. It holds a pointer to the fixture and must not be used
    // after it.
    StateProvider provider() {
        return [this] {
            return DocumentSnapshot::from_state(document.snapshot(), document.active_class_index);
        };
    }
    // The cap is signed so that tests can pass zero and negative values.
    HistoryManager journal(long long cap = 100) { return HistoryManager(cap, provider()); }
    static std::vector<std::string> names(const std::vector<ShapeRecord>& shapes) {
        std::vector<std::string> result;
        for (const ShapeRecord& s : shapes) result.push_back(s.data["name"]);
        return result;
    }
    static std::vector<std::string> descriptions(const std::vector<HistoryEntry>& entries) {
        std::vector<std::string> result;
        for (const HistoryEntry& e : entries) result.push_back(e.description);
        return result;
    }
    // Records a gesture that appends one shape.
    void add(HistoryManager& history, const std::string& name) {
        // The document is changed first and recorded afterwards: an entry holds the state after
        // its action, and undo returns to the entry before it.
        document.shapes.push_back(shape(name));
        history.log_action(name, document.shapes);
    }

    DocumentService document;
};

TEST_F(HistoryTest, BaselineIsTheFloorAndUndoReturnsItsImageAndCalibration) {
    HistoryManager history = journal();
    history.log_action("Initial Image Baseline", document.shapes, image(10), calibration(2.0));
    // The first entry is the floor. With nothing before it, undo returns no state and leaves
    // nothing behind for redo.
    EXPECT_FALSE(history.can_undo());
    EXPECT_FALSE(history.undo());
    EXPECT_FALSE(history.redo());

    add(history, "A");
    ASSERT_TRUE(history.can_undo());
    // undo returns the entry that is now the newest, here the baseline, and not the one that was
    // taken off.
    std::optional<HistoryState> state = history.undo();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->description, "Initial Image Baseline");
    EXPECT_TRUE(state->snapshot.empty());
    EXPECT_EQ(pixel(state->image_snapshot), 10);
    EXPECT_EQ(state->calibration_snapshot, calibration(2.0));
    ASSERT_TRUE(state->document_snapshot);
    EXPECT_TRUE(state->document_snapshot->polygons.empty());
    EXPECT_TRUE(history.can_redo());
    // The undone entry has left the history and waits on the redo stack, so one entry remains.
    EXPECT_EQ(history.get_history().size(), 1u);

    state = history.redo();
    ASSERT_TRUE(state);
    EXPECT_EQ(names(state->snapshot), std::vector<std::string>{"A"});
    EXPECT_EQ(pixel(state->image_snapshot), 10);  // inherited from the baseline
    EXPECT_FALSE(history.can_redo());
}

TEST_F(HistoryTest, RecordAfterUndoDiscardsTheUndoneBranch) {
    HistoryManager history = journal();
    history.log_action("Application Started", document.shapes);
    add(history, "A");
    history.undo();
    // The document still holds A, as undo does not touch it, but the journal must give up the
    // undone entry A. Otherwise a redo would bring back a state that does not follow from B.
    add(history, "B");
    EXPECT_FALSE(history.can_redo());
    EXPECT_FALSE(history.redo());
    EXPECT_EQ(descriptions(history.history()),
              (std::vector<std::string>{"Application Started", "B"}));
}

TEST_F(HistoryTest, RestoreStacksLaterEntriesSoRedoReplaysThemInOrder) {
    HistoryManager history = journal();
    history.log_action("base", document.shapes);
    // The history is now base, one, two, three at the positions 0 to 3, so -1 and 4 are the
    // nearest positions outside it.
    for (const char* name : {"one", "two", "three"}) add(history, name);

    for (long long outside : {-1LL, 4LL}) EXPECT_FALSE(history.restore(outside));
    EXPECT_EQ(history.history().size(), 4u);
    EXPECT_EQ(history.restore(3)->description, "three");  // newest: nothing moves
    EXPECT_FALSE(history.can_redo());

    // Restoring position 1 takes off three first and then two, so two lies on top of the redo
    // stack, at the end of redo_entries, and is the next to be redone.
    std::optional<HistoryState> state = history.restore(1);
    ASSERT_TRUE(state);
    EXPECT_EQ(names(state->snapshot), std::vector<std::string>{"one"});
    EXPECT_EQ(descriptions(history.history()), (std::vector<std::string>{"base", "one"}));
    EXPECT_EQ(descriptions(history.redo_entries()), (std::vector<std::string>{"three", "two"}));
    EXPECT_EQ(history.redo()->description, "two");
    EXPECT_EQ(history.redo()->description, "three");
    EXPECT_FALSE(history.redo());

    // Entries an earlier undo stacked come back only after the restored ones.
    history.undo();
    // The undo has stacked three; restoring position 0 adds two and then one on top of it. Redo
    // takes from the top and so replays one, two, three in their first order.
    history.restore(0);
    std::vector<std::string> replayed;
    while (auto redone = history.redo()) replayed.push_back(redone->description);
    EXPECT_EQ(replayed, (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(HistoryTest, StatesTakeImageAndCalibrationFromTheNearestEntryWithAnImage) {
    HistoryManager history(100);  // no provider
    // The names s0 to s4 match the positions, so the loop below can work out the expected shape
    // from the index.
    history.record("load", {shape("s0")}, image(1), calibration(2.0));
    history.record("edit", {shape("s1")});
    history.record("warp", {shape("s2")}, image(2));                 // image, no calibration
    history.record("calibrate", {shape("s3")}, nullptr, calibration(5.0));  // no image
    history.record("edit", {shape("s4")});

    struct Case {
        long long index;
        int image;
        std::optional<Json> calibration;
    };
    // Image and calibration come as a pair from the nearest entry, at or before the index, that
    // has an image. Entry 1 takes both from entry 0. Entry 2 has an image without calibration, so
    // the older 2.0 must not be used, and the 5.0 of entry 3 is ignored because that entry has no
    // image.
    for (const Case& c : {Case{0, 1, calibration(2.0)}, Case{1, 1, calibration(2.0)},
                          Case{2, 2, std::nullopt}, Case{3, 2, std::nullopt},
                          Case{4, 2, std::nullopt}}) {
        SCOPED_TRACE(c.index);
        std::optional<HistoryState> state = history.state_at(c.index);
        ASSERT_TRUE(state);
        EXPECT_EQ(names(state->snapshot), std::vector<std::string>{fmt::format("s{}", c.index)});
        EXPECT_EQ(pixel(state->image_snapshot), c.image);
        EXPECT_EQ(state->calibration_snapshot, c.calibration);
        // Without a provider the journal keeps shapes alone, so neither the state nor the entry
        // has a document snapshot.
        EXPECT_FALSE(state->document_snapshot);
        EXPECT_FALSE(history.history()[c.index].document_snapshot);
        EXPECT_EQ(names(*history.get_snapshot(c.index)), names(state->snapshot));
    }
    for (long long outside : {-1LL, 5LL}) {
        EXPECT_FALSE(history.state_at(outside));
        EXPECT_FALSE(history.get_snapshot(outside));
    }
    // Looking at states must not move entries or fill the redo stack, unlike restore with the same
    // index.
    EXPECT_EQ(history.history().size(), 5u);
    EXPECT_FALSE(history.can_redo());
}

TEST_F(HistoryTest, CapDropsTheOldestAndRenumbersTheLog) {
    // The default constructor: a cap of 100 and no provider.
    HistoryManager history;
    EXPECT_EQ(history.max_entries(), 100u);
    history.log_action("Application Started", document.shapes);
    // With the start entry this makes 101 recorded actions, one over the cap, so "Application
    // Started" is dropped.
    for (int i = 1; i <= 100; ++i) {
        history.log_action(fmt::format("gesture {}", i), document.shapes);
    }

    std::vector<std::string> log = history.get_log_strings();
    ASSERT_EQ(log.size(), 100u);
    const std::string stamp = R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\])";
    // The numbers in the log are positions counted from 1 and not fixed to an entry: "gesture 1"
    // was recorded second but is now first. MatchesRegex has to match the whole string, so extra
    // text would fail.
    EXPECT_THAT(log[0], ::testing::MatchesRegex(R"(1\. )" + stamp + " gesture 1"));
    EXPECT_THAT(log[99], ::testing::MatchesRegex(R"(100\. \[.*\] gesture 100)"));
}

TEST_F(HistoryTest, CapBelowOneBehavesAsOne) {
    for (long long cap : {0LL, -5LL}) {
        SCOPED_TRACE(cap);
        // Both rounds use the fixture's document, so the shape added in the round before has to go
        // first.
        document.shapes.clear();
        HistoryManager history = journal(cap);
        EXPECT_EQ(history.max_entries(), 1u);
        history.log_action("load", document.shapes, image(7), calibration(3.0));
        // With room for one entry, recording A pushes out the load at once, and the only entry
        // left is the floor, so there is nothing to undo.
        add(history, "A");
        ASSERT_EQ(history.history().size(), 1u);
        EXPECT_FALSE(history.can_undo());
        std::optional<HistoryState> state = history.state_at(0);
        EXPECT_EQ(names(state->snapshot), std::vector<std::string>{"A"});
        EXPECT_EQ(pixel(state->image_snapshot), 7);  // taken over from the dropped load
        EXPECT_EQ(state->calibration_snapshot, calibration(3.0));
    }
}

TEST_F(HistoryTest, UndoingPastAWarpBringsBackTheImageOfADroppedBaseline) {
    HistoryManager history = journal();
    history.log_action("Initial Image Baseline", document.shapes, image(1), calibration(2.0));
    // The baseline and 99 shapes fill the cap of 100 exactly, so recording the warp afterwards
    // drops the baseline, the one entry that held the first image.
    for (int i = 1; i <= 99; ++i) add(history, fmt::format("s{}", i));
    document.shapes.clear();
    history.log_action("Applied Perspective Warp", document.shapes, image(2), calibration(1.0));

    ASSERT_EQ(history.history().size(), 100u);
    EXPECT_EQ(history.history().front().description, "s1");
    // Undoing the warp leads to s99, which has no image of its own. Its state must show image 1
    // and calibration 2.0 from the dropped baseline; image 2 belongs to the warp.
    std::optional<HistoryState> state = history.undo();
    EXPECT_EQ(state->description, "s99");
    EXPECT_EQ(pixel(state->image_snapshot), 1);
    EXPECT_EQ(state->calibration_snapshot, calibration(2.0));
    EXPECT_EQ(state->document_snapshot->polygons.size(), 99u);
    // The new oldest entry must have the baseline's image as well, not only the entry next to the
    // warp.
    state = history.restore(0);
    EXPECT_EQ(state->description, "s1");
    EXPECT_EQ(pixel(state->image_snapshot), 1);
    EXPECT_EQ(state->calibration_snapshot, calibration(2.0));
    EXPECT_EQ(state->document_snapshot->polygons.size(), 1u);
}

TEST_F(HistoryTest, ProviderErrorLeavesTheJournalAsItWas) {
    bool fail = false;
    HistoryManager history(100, [&]() -> DocumentSnapshot {
        if (fail) throw std::runtime_error("provider failed");
        return DocumentSnapshot::from_state(document.snapshot(), std::nullopt);
    });
    history.log_action("base", document.shapes);
    add(history, "A");
    // The undo puts A on the redo stack, so the failing call has something to lose there.
    history.undo();
    fail = true;
    // Recording normally discards the undone entries. Both lists must be unchanged after the
    // throw, so the provider has to run before the journal alters either of them.
    EXPECT_THROW(history.log_action("B", document.shapes), std::runtime_error);
    EXPECT_EQ(descriptions(history.history()), std::vector<std::string>{"base"});
    EXPECT_EQ(descriptions(history.redo_entries()), std::vector<std::string>{"A"});
}

TEST_F(HistoryTest, EntriesAreIsolatedFromTheLiveDocumentAndFromCallers) {
    HistoryManager history = journal();
    document.shapes = {shape("A"), shape("B", 10.0)};
    document.label_classes = J(R"([{"name": "leaf"}])");
    document.active_class_index = 0;
    // The returned entry is a copy that the test keeps, in order to change it further down.
    HistoryEntry entry = history.log_action("two shapes", document.shapes);
    const Json recorded = history.state_at(0)->document_snapshot->to_mapping();

    // Gestures edit the live records in place.
    document.shapes[0].data["points"][0][0] = 99.0;
    document.shapes[1].data["name"] = "renamed";
    document.label_classes[0]["name"] = "stem";
    document.active_class_index.reset();

    std::optional<HistoryState> state = history.state_at(0);
    EXPECT_EQ(state->snapshot[0].data["points"][0][0], 0.0);
    EXPECT_EQ(names(state->snapshot), (std::vector<std::string>{"A", "B"}));
    // The pixel buffer is constant and may be shared, so the state holds the same pointer as the
    // entry and not a copy of the pixels.
    EXPECT_EQ(state->snapshot[1].pixels, entry.snapshot[1]->pixels);
    EXPECT_EQ(state->document_snapshot->to_mapping(), recorded);
    EXPECT_EQ(recorded["label_classes"][0]["name"], "leaf");
    EXPECT_EQ(recorded["active_class_index"], 0);

    // A caller's changes to what it was handed stay its own; shared parts are read-only.
    static_assert(std::is_const_v<std::remove_reference_t<decltype(*entry.snapshot[0])>>);
    static_assert(std::is_const_v<std::remove_reference_t<decltype(*entry.document_snapshot)>>);
    // A state carries its own shape records and its own document snapshot. Renaming a shape,
    // changing a class or clearing the lists must not show when the same position is read again.
    state->snapshot[0].data["name"] = "changed";
    state->document_snapshot->label_classes[0]["name"] = "changed";
    state->document_snapshot->polygons.clear();
    entry.snapshot.clear();
    std::optional<HistoryState> again = history.state_at(0);
    EXPECT_EQ(names(again->snapshot), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(again->document_snapshot->to_mapping(), recorded);
    EXPECT_EQ(history.history()[0].snapshot.size(), 2u);
}

TEST_F(HistoryTest, UnchangedShapesAreSharedBetweenEntries) {
    HistoryManager history = journal();
    // Four shapes with one changed later, so there are unchanged ones both before and after it.
    document.shapes = {shape("A"), shape("B", 10.0), shape("C", 20.0), shape("D", 30.0)};
    history.log_action("base", document.shapes);
    document.shapes[1].data["points"][0][0] = 11.0;
    document.shapes[1].revision.renew();  // an edit in place, as the editing accessors do it
    history.log_action("moved vertex", document.shapes);
    // Removing the first shape moves the others down one place. They must still be recognised as
    // unchanged although their positions differ.
    document.shapes.erase(document.shapes.begin());
    history.log_action("removed A", document.shapes);

    std::vector<HistoryEntry> entries = history.history();
    const auto& base = entries[0].snapshot;
    const auto& moved = entries[1].snapshot;
    const auto& removed = entries[2].snapshot;
    // These compare shared pointers: equal means that both entries hold the very same recorded
    // shape, not merely one with the same content.
    EXPECT_EQ(moved[0], base[0]);
    EXPECT_NE(moved[1], base[1]);
    EXPECT_EQ(moved[2], base[2]);
    EXPECT_EQ(moved[3], base[3]);
    // The second list without its first element must equal the third, including the moved vertex,
    // which was recorded once and is reused.
    EXPECT_EQ((std::vector<SharedShape>(removed.begin(), removed.end())),
              (std::vector<SharedShape>(moved.begin() + 1, moved.end())));
    EXPECT_EQ(history.state_at(0)->snapshot[1].data["points"][0][0], 10.0);

    // The document's stored shapes reuse the recorded ones when they are the same values.
    for (const HistoryEntry& entry : entries) {
        ASSERT_EQ(entry.document_snapshot->polygons.size(), entry.snapshot.size());
        for (std::size_t i = 0; i < entry.snapshot.size(); ++i) {
            // The polygon points into the recorded shape itself, so the JSON of a shape is kept
            // once for both lists of the entry.
            EXPECT_EQ(entry.document_snapshot->polygons[i].get(), &entry.snapshot[i]->data);
        }
    }
}

// JSON's == treats these pairs as equal, but they are written differently, so an entry must not
// reuse the earlier value.
TEST_F(HistoryTest, ValuesThatOnlyCompareEqualAreNotShared) {
    struct Case {
        const char* name;
        Json before;
        Json after;
    };
    // Each pair compares equal but prints differently: 1 and 1.0, 0.0 and -0.0, and two objects
    // with their keys in another order. Saving an earlier value in place of a later one would
    // change the written file.
    for (const Case& c : {Case{"integer to real", 1, 1.0}, Case{"zero sign", 0.0, -0.0},
                          Case{"key order", J(R"({"a": 1, "b": 2})"), J(R"({"b": 2, "a": 1})")}}) {
        SCOPED_TRACE(c.name);
        DocumentService live;
        HistoryManager history(
            100, [&] { return DocumentSnapshot::from_state(live.snapshot(), std::nullopt); });
        live.shapes = {shape("A")};
        live.shapes[0].data["extra"] = c.before;
        // A number is also put into a coordinate, so the stored polygon is checked as well as the
        // recorded shape. An object cannot be a coordinate, so that case keeps 0.0 there.
        live.shapes[0].data["points"][0][0] = c.before.is_number() ? c.before : Json(0.0);
        history.log_action("before", live.shapes);
        live.shapes[0].data["extra"] = c.after;
        live.shapes[0].data["points"][0][0] = c.after.is_number() ? c.after : Json(0.0);
        // The new revision marks the record as changed, so the journal has to look at the values
        // and decide whether the old ones can be reused.
        live.shapes[0].revision.renew();
        history.log_action("after", live.shapes);

        std::optional<HistoryState> state = history.state_at(1);
        // Compared as text, since == would accept just the mix-up this test is about.
        EXPECT_EQ(state->snapshot[0].data["extra"].dump(), c.after.dump());
        const Json& stored = *state->document_snapshot->polygons[0];
        EXPECT_EQ(stored["points"][0][0].dump(), live.shapes[0].data["points"][0][0].dump());
        EXPECT_EQ(history.state_at(0)->snapshot[0].data["extra"].dump(), c.before.dump());
    }
}

// Recorded the way the application records: the provider snapshots the document against the
// journal's newest entry. The shapes a gesture left alone keep their stored values across
// entries, also after an undo, and each changed shape is kept once.
TEST_F(HistoryTest, EntriesTakenAgainstTheNewestEntryShareTheUnchangedStoredShapes) {
    HistoryManager history(100, [&] {
        // The newest entry is looked up at each call, so after an undo the comparison is made
        // against the entry that is then last. With no entries the null pointer means there is
        // nothing to compare with.
        const std::deque<HistoryEntry>& entries = history.entries();
        return DocumentSnapshot::of_document(
            document, entries.empty() ? nullptr : entries.back().document_snapshot.get());
    });
    document.shapes = {shape("A"), shape("B", 10.0), shape("C", 20.0)};
    for (ShapeRecord& s : document.shapes) s.data["hover"] = false;  // not stored
    history.log_action("base", document.shapes);
    // Kept as a value, to show at the end that later sharing did not alter the first entry.
    const Json base = history.entries()[0].document_snapshot->to_mapping();
    document.shapes[1].data["points"][0][0] = 11.0;
    document.shapes[1].revision.renew();
    history.log_action("moved B", document.shapes);
    history.undo();
    // After the undo the newest entry is the base, where B was at 10.0. B has been given two new
    // revisions since then, but its value is the recorded one again, so only C differs from the
    // base.
    document.shapes[1].data["points"][0][0] = 10.0;
    document.shapes[1].revision.renew();
    document.shapes[2].data["color"] = "blue";
    document.shapes[2].revision.renew();
    history.log_action("recoloured C", document.shapes);

    // Returns the list by value; its elements are pointers, so comparing them still tells whether
    // two entries hold the same polygon.
    auto polygons = [&](std::size_t entry) {
        return history.entries()[entry].document_snapshot->polygons;
    };
    const auto first = polygons(0);
    const auto second = polygons(1);
    EXPECT_EQ(second[0], first[0]);
    EXPECT_EQ(second[1], first[1]) << "back to its recorded value";
    EXPECT_NE(second[2], first[2]);
    EXPECT_EQ((*second[2])["color"], "blue");

    const DocumentSnapshot& latest = *history.entries()[1].document_snapshot;
    // The live data has the extra "hover" key, so it cannot be the stored polygon and is held
    // separately. It must then be the recorded shape's own data.
    EXPECT_EQ(latest.sources[2].get(), &history.entries()[1].snapshot[2]->data)
        << "the changed shape's live data is the recorded shape's, not another copy";
    EXPECT_EQ(history.undo()->document_snapshot->to_mapping(), base);
}

}  // namespace
// A gesture copies only the chunks of the entry's lists that hold a changed shape; the entries
// before it keep sharing the rest. Edits next to a shared shape, in its chunk, in the last
// chunk (which grows and shrinks) and before everything (which moves every shape) must leave
// each entry as it was recorded, through state_at, undo and redo.
TEST_F(HistoryTest, EntriesKeepTheirShapesWhenLaterEditsChangeTheChunksTheyShare) {
    HistoryManager history(100, [&] {
        const std::deque<HistoryEntry>& entries = history.entries();
        return DocumentSnapshot::of_document(
            document, entries.empty() ? nullptr : entries.back().document_snapshot.get());
    });
    constexpr std::size_t chunk = SharedRecordList::CHUNK_SIZE;
    // Two full chunks and a last one with room to spare when a chunk holds more than 40 shapes.
    // The x of each shape is its index, so a shape in the wrong place is noticed.
    for (std::size_t i = 0; i < 2 * chunk + 40; ++i)
        document.shapes.push_back(shape("S" + std::to_string(i), static_cast<double>(i)));
    // Seven places into the second chunk, so the neighbours on both sides lie in the same chunk.
    const std::size_t middle = chunk + 7;
    const auto move_shape = [&](std::size_t i) {
        // The new x is negative and depends on the index, so it differs from the first value and
        // from that of the other moved shapes.
        document.shapes[i].data["points"][0][0] = -1.0 - static_cast<double>(i);
        document.shapes[i].revision.renew();
    };
    struct Edit {
        const char* name;
        std::function<void()> apply;
    };
    // The order matters, because each edit works on what the earlier ones left. Removing the two
    // last shapes also takes the one just appended, and after the first shape is removed index 3
    // means the shape that was at 4.
    const std::vector<Edit> edits = {
        {"moved a shape in the second chunk", [&] { move_shape(middle); }},
        {"moved its neighbours", [&] { move_shape(middle - 1); move_shape(middle + 1); }},
        {"appended a shape", [&] { document.shapes.push_back(shape("T", 5.0)); }},
        {"removed two shapes at the end", [&] { document.shapes.resize(document.shapes.size() - 2); }},
        {"moved the shared shape back", [&] {
             document.shapes[middle].data["points"][0][0] = static_cast<double>(middle);
             document.shapes[middle].revision.renew();
         }},
        {"removed the first shape", [&] { document.shapes.erase(document.shapes.begin()); }},
        {"moved a shape in the first chunk", [&] { move_shape(3); }},
    };

    // The expected content, one element per entry: the live shape data and the mapping of the
    // document at the time of recording.
    std::vector<std::vector<Json>> shapes;
    std::vector<Json> stored;
    const auto record = [&](const char* name) {
        history.log_action(name, document.shapes);
        std::vector<Json> data;
        for (const ShapeRecord& s : document.shapes) data.push_back(s.data);
        shapes.push_back(std::move(data));
        // A reference from copies, not from the journal.
        DocumentService copy;
        copy.shapes = document.shapes;
        // Made through a separate document with no earlier snapshot to compare against, so it
        // shows what an entry must contain however much the journal shares.
        stored.push_back(DocumentSnapshot::from_state(copy.snapshot(), std::nullopt).to_mapping());
    };
    record("base");
    for (const Edit& edit : edits) {
        edit.apply();
        record(edit.name);
    }

    const std::deque<HistoryEntry>& entries = history.entries();
    // The first move copies the second chunk only, in every list.
    const HistoryEntry& base = entries[0];
    const HistoryEntry& moved = entries[1];
    for (std::size_t c : {0u, 1u, 2u}) {
        SCOPED_TRACE(c);
        // The moved shape lies in chunk 1, so that chunk alone may differ. The lists run in
        // parallel and are cut at the same places, so this holds for all five.
        const bool shared = c != 1;
        EXPECT_EQ(moved.snapshot.shares_chunk(c, base.snapshot), shared);
        EXPECT_EQ(moved.document_snapshot->polygons.shares_chunk(c, base.document_snapshot->polygons), shared);
        EXPECT_EQ(moved.document_snapshot->sources.shares_chunk(c, base.document_snapshot->sources), shared);
        EXPECT_EQ(moved.document_snapshot->source_revisions.shares_chunk(
                      c, base.document_snapshot->source_revisions), shared);
        EXPECT_EQ(moved.document_snapshot->restored_revisions.shares_chunk(
                      c, base.document_snapshot->restored_revisions), shared);
    }
    // Copying a chunk copies pointers and not shapes, so a neighbour in the copied chunk is still
    // the same object.
    EXPECT_EQ(moved.snapshot[middle + 1], base.snapshot[middle + 1]) << "an unchanged neighbour";

    const auto expect_entry = [&](const std::optional<HistoryState>& state, std::size_t i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(state && state->document_snapshot);
        ASSERT_EQ(state->snapshot.size(), shapes[i].size());
        for (std::size_t k = 0; k < shapes[i].size(); ++k) {
            // Compared strictly and not with ==, which would treat 1 and 1.0 as the same value.
            ASSERT_TRUE(identical_json(state->snapshot[k].data, shapes[i][k])) << k;
        }
        EXPECT_EQ(state->document_snapshot->to_mapping().dump(), stored[i].dump());
    };
    for (std::size_t i = 0; i < shapes.size(); ++i) expect_entry(history.state_at(static_cast<long long>(i)), i);
    // The seven edits and the base make eight entries. The first undo leads to position 6, and the
    // loop goes on down to 0; the redos then climb from 1 back to 7.
    for (std::size_t i = shapes.size() - 1; i-- > 0;) expect_entry(history.undo(), i);
    for (std::size_t i = 1; i < shapes.size(); ++i) expect_entry(history.redo(), i);
}

}  // namespace quorrin
