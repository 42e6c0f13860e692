/*
 * Drives DocumentService through replace, normalize, snapshot and hand-over, and checks both the
 * resulting fields and the notifications. The fixture's recorder appends each published topic with
 * its payload to one list, so a test can also assert that nothing was published. Construction
 * already publishes a reset, so tests either count from the second event or clear the list first.
 * Replacing the content and editing fields before a call to normalize lead to the same invariants:
 * one visibility flag per shape, trimmed group names and an active class that exists.
 */
#include "annotation_core/document/document_service.h"

#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

class DocumentServiceTest : public ::testing::Test {
protected:
    // The callback keeps a pointer to the fixture, so a service using it must not outlive the
    // fixture. The services are locals of the test bodies and end first.
    Notifier recorder() {
        return [this](const std::string& topic, Json payload) {
            events.push_back({topic, std::move(payload)});
        };
    }
    // Builds a record without pixels, which is enough wherever only the JSON data is under test.
    static ShapeRecord shape(const char* text) { return ShapeRecord{J(text), nullptr}; }
    // Kept in order of publication, so an index names a particular notification.
    std::vector<std::pair<std::string, Json>> events;
};

TEST_F(DocumentServiceTest, NewServiceHoldsTheEmptyDocument) {
    DocumentService document(recorder());
    // The single event comes from the constructor; no other call has been made yet.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "document.reset");
    EXPECT_EQ(events[0].second, Json::object());
    EXPECT_TRUE(document.shapes.empty());
    // Even an empty document has the group Default, so a shape without a group has one to belong
    // to.
    EXPECT_EQ(document.groups, J(R"({"Default": {"visible": true, "locked": false}})"));
    EXPECT_EQ(document.layer_order, std::vector<std::string>{"Default"});
    EXPECT_EQ(document.label_classes, Json::array());
    EXPECT_EQ(document.active_class_index, std::nullopt);
    EXPECT_EQ(document.calibration, J(R"({"points": [], "ratio": 1.0, "unit": "px"})"));
    EXPECT_EQ(document.extensions, Json::object());
    EXPECT_FALSE(document.dirty);
    DocumentService silent;  // no notifier: nothing to publish to
    EXPECT_TRUE(silent.shapes.empty());
}

TEST_F(DocumentServiceTest, ReplacePadsVisibilityAndOrdersGroups) {
    DocumentService document(recorder());
    // The replacement gives no layer order and one flag for three shapes, so the remaining values
    // have to be worked out by replace.
    DocumentReplacement replacement;
    replacement.shapes = {shape(R"({"group": "B"})"), shape("{}"), shape(R"({"group": " A "})")};
    replacement.visibility = J("[false]");
    replacement.groups = J(R"({"B": {"visible": false, "color": "red"}, "A": {}})");
    replacement.dirty = true;
    document.replace(std::move(replacement));

    // Missing flags are filled with true: [false] for three shapes becomes false, true, true. The
    // given flag stays with the first shape.
    EXPECT_EQ(document.visibility, (std::vector<bool>{false, true, true}));
    // Default goes to the front although the given groups do not mention it; B and A follow in the
    // order in which they were given.
    EXPECT_EQ(document.layer_order, (std::vector<std::string>{"Default", "B", "A"}));
    // Only visible and locked are kept for a group, so the colour of B is dropped and absent flags
    // become visible and unlocked.
    EXPECT_EQ(document.groups, J(R"({"B": {"visible": false, "locked": false},
                                     "A": {"visible": true, "locked": false},
                                     "Default": {"visible": true, "locked": false}})"));
    EXPECT_EQ(document.shapes[1].data["group"], "Default");
    EXPECT_EQ(document.shapes[2].data["group"], "A");
    EXPECT_TRUE(document.dirty);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].first, "document.replaced");
    EXPECT_EQ(events[1].second, J(R"({"shape_count": 3, "dirty": true})"));
}

TEST_F(DocumentServiceTest, ReplaceKeepsOnlyAValidActiveClass) {
    DocumentService document;
    // All calls go to the same document. Index 1 is accepted first, so the empty results after it
    // also show that a bad index clears the old one and does not leave it standing.
    auto replace_with = [&](Json active) {
        DocumentReplacement replacement;
        replacement.label_classes = J(R"([{"name": "a"}, {"name": "b"}])");
        replacement.active_class_index = std::move(active);
        document.replace(std::move(replacement));
        return document.active_class_index;
    };
    EXPECT_EQ(replace_with(J("1")), 1);
    // With two classes the valid indices are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(replace_with(J("2")), std::nullopt);
    EXPECT_EQ(replace_with(J("true")), std::nullopt);
    // The type counts as well as the value: 1.0 and true are not taken for the index 1.
    EXPECT_EQ(replace_with(J("1.0")), std::nullopt);
    EXPECT_EQ(replace_with(J("-1")), std::nullopt);
}

TEST_F(DocumentServiceTest, RefusedReplaceLeavesTheDocumentUnchanged) {
    DocumentService document(recorder());
    DocumentReplacement first;
    first.shapes = {shape(R"({"name": "keep"})")};
    document.replace(std::move(first));
    // Drops the reset and the first replace, so that the final check sees only what the refused
    // calls publish.
    events.clear();

    // Each pair holds a calibration and then extensions, and just one of the two is bad: first a
    // negative ratio, then extensions that are no mapping. Both checks therefore have to come
    // before the first change to the document.
    for (auto bad : {std::pair{J(R"({"ratio": -1})"), J("{}")}, std::pair{J("null"), J("[1]")}}) {
        DocumentReplacement replacement;
        replacement.shapes = {shape("{}"), shape("{}")};
        replacement.calibration = bad.first;
        replacement.extensions = bad.second;
        replacement.dirty = true;
        EXPECT_THROW(document.replace(std::move(replacement)), ValueError);
        // The refused replacement brings two shapes, so a partial store would show in the count as
        // well as in the name.
        ASSERT_EQ(document.shapes.size(), 1u);
        EXPECT_EQ(document.shapes[0].data["name"], "keep");
        EXPECT_FALSE(document.dirty);
    }
    EXPECT_TRUE(events.empty());
}

// A document made ready on a worker and handed over: stored, it must equal a plain replace of
// the same records, although its shapes are not walked again; a record changed after it was
// made ready must still be normalised.
TEST_F(DocumentServiceTest, ATakenReplacementStoresWhatAPlainReplaceStores) {
    // Returns a fresh replacement on each call, because replace takes over the one it is given.
    const auto make = [] {
        DocumentReplacement replacement;
        // Every shape but the last needs normalising: a padded group, no mapping at all, a
        // class index without its identifier, an identifier with a stale index, a boolean index.
        replacement.shapes = {shape(R"({"group": " B ", "class_name": "cat"})"), shape("null"),
                              shape(R"({"group": "A", "class_id": 1})"),
                              shape(R"({"class_id": 5, "class_uuid": "c-cat"})"),
                              shape(R"({"group": "B", "class_id": true})"),
                              shape(R"({"group": "A", "class_id": -1})")};
        // Two flags for six shapes, so the padding has to survive the hand-over too.
        replacement.visibility = J("[true, false]");
        replacement.groups = J(R"({" B ": {"locked": 1, "color": "red"}, "A": {}})");
        // The name "gone" belongs to no group, which leaves the layer order something to clean up.
        replacement.layer_order = {"A", "B", "gone"};
        replacement.label_classes = J(R"([{"id": "c-cat", "name": "cat"}, {"name": "dog"}])");
        replacement.active_class_index = 1;
        replacement.calibration = J(R"({"ratio": 0.5, "unit": "mm"})");
        replacement.extensions = J(R"({"note": "kept"})");
        replacement.dirty = true;
        return replacement;
    };
    DocumentService plain;
    plain.replace(make());
    DocumentService staging;
    staging.replace(make());
    // The staging document has normalised the content, and take_replacement hands it out marked as
    // normal. That mark, together with the stamps, is what lets the next replace skip the shapes.
    DocumentReplacement ready = staging.take_replacement();
    ASSERT_TRUE(ready.normal);
    std::vector<ShapeRevision> stamps;
    // Copied before storing, so that stamps renewed by replace would show up as a difference.
    for (const ShapeRecord& record : ready.shapes) stamps.push_back(record.revision);

    DocumentService stored(recorder());
    events.clear();
    // A copy is passed because ready is edited and stored again further down.
    stored.replace(DocumentReplacement(ready));
    ASSERT_EQ(stored.shapes.size(), plain.shapes.size());
    for (std::size_t i = 0; i < plain.shapes.size(); ++i) {
        EXPECT_EQ(stored.shapes[i].data, plain.shapes[i].data) << i;
        EXPECT_TRUE(stored.shapes[i].revision == stamps[i]) << "stamps made ready are kept";
    }
    EXPECT_EQ(stored.visibility, plain.visibility);
    EXPECT_EQ(stored.groups, plain.groups);
    EXPECT_EQ(stored.layer_order, plain.layer_order);
    EXPECT_EQ(stored.label_classes, plain.label_classes);
    EXPECT_EQ(stored.active_class_index, plain.active_class_index);
    EXPECT_EQ(stored.calibration, plain.calibration);
    EXPECT_EQ(stored.extensions, plain.extensions);
    EXPECT_EQ(stored.dirty, plain.dirty);
    // Comparing the stored form as well catches differences that the field by field checks above
    // could miss.
    EXPECT_EQ(stored.snapshot().to_mapping(), plain.snapshot().to_mapping()) << "what saving writes";
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "document.replaced");
    EXPECT_EQ(events[0].second, J(R"({"shape_count": 6, "dirty": true})"));

    // Changed after it was made ready (a new stamp), the first record is walked again; so are
    // all of them when their stamps are renewed on the way in.
    ready.shapes[0].data["group"] = " A ";
    // Without a new stamp the record would still pass for the one made ready, and the padded " A "
    // would be stored as it is.
    ready.shapes[0].revision.renew();
    stored.replace(DocumentReplacement(ready));
    EXPECT_EQ(stored.shapes[0].data["group"], "A");
    // From here the data is edited without renewing any stamp by hand. Clearing this flag makes
    // replace renew them itself, and that alone brings the padded groups back to "B".
    ready.journal_revisions = false;
    for (ShapeRecord& record : ready.shapes) record.data["group"] = " B ";
    stored.replace(std::move(ready));
    for (const ShapeRecord& record : stored.shapes) EXPECT_EQ(record.data["group"], "B");
}

TEST_F(DocumentServiceTest, TakeShapesEmptiesTheShapesAndPublishesNothing) {
    DocumentService document(recorder());
    DocumentReplacement replacement;
    replacement.shapes = {shape(R"({"name": "a"})"), shape(R"({"name": "b"})")};
    replacement.groups = J(R"({"G": {}})");
    document.replace(std::move(replacement));
    // A copy taken before the call, to compare with what the document still holds afterwards.
    const Json groups = document.groups;
    events.clear();

    const std::vector<ShapeRecord> taken = document.take_shapes();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].data["name"], "b");
    EXPECT_TRUE(document.shapes.empty());
    // The flags run parallel to the shapes, so they must go together; left behind, they would
    // apply to whatever shapes come next.
    EXPECT_TRUE(document.visibility.empty());
    EXPECT_EQ(document.groups, groups) << "only the shapes go";
    EXPECT_TRUE(events.empty());
    // Normalising the emptied document must not pad the flags again: no shapes means no flags.
    document.normalize();
    EXPECT_TRUE(document.visibility.empty());
}

TEST_F(DocumentServiceTest, NormalizeRestoresInvariantsInPlace) {
    DocumentService document(recorder());
    // The fields are set directly and break the invariants on purpose, as an edit in place might.
    document.shapes = {shape(R"({"group": "  ", "pixels_note": 1})"), shape(R"({"group": "Solo"})")};
    // Four flags for two shapes: the surplus at the end is cut, and the first two keep their
    // values.
    document.visibility = {false, true, true, false};
    // Both keys trim to "G". The first entry wins, so G stays hidden and the locked value of the
    // second is not merged in.
    document.groups = J(R"({"G": {"visible": false, "color": "red"}, " G ": {"locked": 1}})");
    document.layer_order = {" G ", "G", "Missing"};
    document.label_classes = J(R"([{"id": "x"}, {"id": "x"}])");
    document.active_class_index = 5;
    events.clear();
    document.normalize();

    EXPECT_EQ(document.visibility, (std::vector<bool>{false, true}));
    EXPECT_EQ(document.groups, J(R"({"G": {"visible": false, "locked": false},
                                     "Default": {"visible": true, "locked": false}})"));
    // " G " and "Missing" match no group and are dropped, G stays, and Default is put in front.
    EXPECT_EQ(document.layer_order, (std::vector<std::string>{"Default", "G"}))
        << "layer-order names are compared untrimmed";
    EXPECT_EQ(document.shapes[0].data["group"], "Default");
    EXPECT_EQ(document.shapes[1].data["group"], "Solo");
    // A shape may name a group that has no entry: normalize keeps the name on the shape and adds
    // no group for it.
    EXPECT_FALSE(document.groups.contains("Solo"));
    EXPECT_TRUE(document.shapes[0].data.contains("pixels_note")) << "run-time keys survive";
    EXPECT_NE(document.label_classes[0]["id"], document.label_classes[1]["id"]);
    // Index 5 lies beyond the two classes and is cleared, not moved to the last one.
    EXPECT_EQ(document.active_class_index, std::nullopt);
    // Normalising is silent, so a caller that wants listeners to know has to publish separately,
    // for example through mark_dirty.
    EXPECT_TRUE(events.empty());

    document.calibration = J(R"({"ratio": 0})");
    EXPECT_THROW(document.normalize(), ValueError);
}

TEST_F(DocumentServiceTest, SnapshotIsDetachedAndCarriesNoPixels) {
    DocumentService document;
    DocumentReplacement replacement;
    // The key extra is not a persisted one, so it may live on the record but must not reach the
    // snapshot.
    ShapeRecord live = shape(R"({"points": [[0, 0], [4, 0], [4, 4]], "name": "T", "extra": 1})");
    live.pixels = std::make_shared<const PixelBuffer>(PixelBuffer{{1, 2}, {1, 3}});
    replacement.shapes.push_back(std::move(live));
    document.replace(std::move(replacement));

    AnnotationState state = document.snapshot();
    ASSERT_EQ(state.shapes.size(), 1u);
    EXPECT_FALSE(state.shapes[0].contains("extra"));
    EXPECT_FALSE(state.shapes[0].contains("pixels"));
    // Checked with ASSERT because the next line dereferences the list. Taking a snapshot must
    // leave the live pixels where they are.
    ASSERT_TRUE(document.shapes[0].pixels);
    EXPECT_EQ(document.shapes[0].pixels->size(), 2u);
    // Changing the snapshot must not show in the document; shared JSON would rename the live shape
    // as well.
    state.shapes[0]["name"] = "changed";
    EXPECT_EQ(document.shapes[0].data["name"], "T");
}

TEST_F(DocumentServiceTest, MarkDirtyAlwaysPublishes) {
    DocumentService document(recorder());
    events.clear();
    // A new document is already not dirty, so this call changes nothing and still has to publish.
    document.mark_dirty(false);
    document.mark_dirty();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "document.changed");
    EXPECT_EQ(events[0].second, J(R"({"dirty": false, "shape_count": 0})"));
    EXPECT_EQ(events[1].second, J(R"({"dirty": true, "shape_count": 0})"));
    EXPECT_TRUE(document.dirty);
}

}  // namespace
}  // namespace quorrin
