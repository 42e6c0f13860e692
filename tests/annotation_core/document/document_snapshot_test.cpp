/*
 * Follows one document between the live DocumentService, the stored AnnotationState and the
 * DocumentSnapshot that brings back an earlier moment. A snapshot supplies the stored data, while
 * shape records kept beside it supply pixels and revision stamps; to_replacement and
 * restore_in_place join the two, and replace makes the result live. Comparisons look at identity
 * as well as content, because pixel lists and stored shapes are shared when nothing changed. Code
 * that edits a record in place renews its stamp before the next snapshot or restore.
 */
#include "annotation_core/document/document_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "annotation_core/base/errors.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

// A document in canonical form (nothing that normalising the live document would drop), so a
// round trip must give it back unchanged, key order included.
const char* kDocument = R"({
    "polygons": [
        {"points": [[0, 0], [4, 0], [4, 3]], "color": "red", "name": "A1", "group": "A",
         "locked": false, "class_id": 1, "class_uuid": "c-2"},
        {"points": [[9, 9], [12, 9], [12, 14]], "color": "#00FF00", "name": "Free",
         "group": "Default", "locked": true, "class_id": -1, "shape_type": "polygon"}
    ],
    "polygon_visibility": [true, false],
    "group_meta": {"Default": {"visible": true, "locked": false},
                   "A": {"visible": false, "locked": true}},
    "layer_order": ["Default", "A"],
    "label_classes": [
        {"id": "c-1", "name": "Tree", "color": "#00AA00", "pattern": "Tree_#", "locked": false},
        {"id": "c-2", "name": "Car", "color": "#123456", "pattern": "Car_#", "locked": false}
    ],
    "measurement_calibration": {"points": [[1.0, 2.0], [11.0, 2.0]], "ratio": 2.5, "unit": "mm"},
    "extensions": {"review": {"class_id": 1, "notes": ["x"]}}
})";

// Each call allocates a new list. Comparing two of these pointers therefore tells whether a list
// was shared, even where the contents are equal.
PixelList pixels(int column) {
    return std::make_shared<const PixelBuffer>(PixelBuffer{{0, column}, {1, column}});
}

// The fixture document, its two shapes with pixel lists of their own.
void replace_with_fixture(DocumentService& document) {
    // A replacement made from a state has no pixels, so they are attached by hand before the
    // document takes the records.
    DocumentReplacement original = DocumentReplacement::from_state(AnnotationState::from_mapping(J(kDocument)), 0);
    original.shapes[0].pixels = pixels(3);
    original.shapes[1].pixels = pixels(7);
    document.replace(std::move(original));
}

TEST(DocumentConversions, AStateMadeTheDocumentComesBackAsTheSameState) {
    const AnnotationState state = AnnotationState::from_mapping(J(kDocument));
    // A clone is handed over so that the original stays available for the comparisons below.
    DocumentReplacement replacement = DocumentReplacement::from_state(state.clone(), 1, true);
    ASSERT_EQ(replacement.shapes.size(), 2u);
    EXPECT_EQ(replacement.shapes[0].data, state.shapes[0]);
    EXPECT_FALSE(replacement.shapes[0].pixels) << "the caller rasterises on its image";

    DocumentService document;
    document.replace(std::move(replacement));
    EXPECT_EQ(document.active_class_index, 1);
    EXPECT_TRUE(document.dirty);
    EXPECT_EQ(document.detached_state().to_mapping(), state.to_mapping());
    // The snapshot equals the literal itself, which holds only because the literal is already in
    // canonical form.
    EXPECT_EQ(document.snapshot().to_mapping(), J(kDocument)) << "already canonical";

    // Without further arguments from_state gives no active class and a document that is not dirty,
    // and an empty state must match a newly built service.
    DocumentService defaults;
    defaults.replace(DocumentReplacement::from_state(AnnotationState()));
    EXPECT_EQ(defaults.active_class_index, std::nullopt);
    EXPECT_FALSE(defaults.dirty);
    EXPECT_EQ(defaults.detached_state().to_mapping(), DocumentService().snapshot().to_mapping());
}

// An undo restores in place: it keeps the live records that still hold their stored shape and
// replaces only the others. Whatever the live list went through since, the records it ends
// with must equal those a restore from copies gives, stamps included, and a refused restore
// must give back exactly the records it took.
TEST(DocumentConversions, ARestoreInPlaceGivesTheRecordsOfARestoreFromCopies) {
    // Equal data is not enough: the stamp has to agree too, since a later restore or store relies
    // on it. Pixels are compared separately by pointer.
    const auto same_records = [](const std::vector<ShapeRecord>& a,
                                 const std::vector<ShapeRecord>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!identical_json(a[i].data, b[i].data) || !(a[i].revision == b[i].revision))
                return false;
        }
        return true;
    };
    struct Case {
        const char* name;
        // Applied to the live list after the snapshot was taken, to stand for the user's edits
        // since then.
        std::function<void(std::vector<ShapeRecord>&)> edit;
        std::vector<std::size_t> replaced;  // the positions the restore takes records from
    };
    // A position is listed when the live list held a record there that cannot stay. After the
    // first shape is removed, the second one sits at position 0, does not match and is taken out;
    // position 1 held nothing, so it is not listed. In the same way an added third record gives 2,
    // and an emptied list gives none although both shapes must be brought back.
    const Case cases[] = {
        {"nothing changed", [](auto&) {}, {}},
        {"one vertex moved",
         [](auto& live) {
             live[1].data["points"][0][0] = 10;
             // The stamp has to change with the data; an old stamp would claim that the record
             // still holds its recorded shape.
             live[1].revision.renew();
         },
         {1}},
        {"first removed", [](auto& live) { live.erase(live.begin()); }, {0}},
        {"one added",
         [](auto& live) {
             live.push_back({J(R"({"points": [[1, 1], [5, 1], [5, 4]], "name": "New"})"),
                             pixels(9)});
         },
         {2}},
        {"all replaced by one", [](auto& live) { live = {live[1]}; }, {0}},
        {"emptied", [](auto& live) { live.clear(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentService document;
        replace_with_fixture(document);
        // Taken before the edit, as are the recorded copies below; together they describe the
        // state to return to.
        const DocumentSnapshot snapshot = DocumentSnapshot::of_document(document);
        std::vector<std::shared_ptr<const ShapeRecord>> recorded;
        for (const ShapeRecord& shape : document.shapes)
            recorded.push_back(std::make_shared<const ShapeRecord>(shape));
        c.edit(document.shapes);
        // Kept to check the put back records, because the restore empties the live list.
        const std::vector<ShapeRecord> edited = document.shapes;

        DocumentService from_copies;
        // The reference result: a second document filled from copies, without touching the edited
        // one.
        from_copies.replace(snapshot.to_replacement(recorded, true));

        ReplacedShapes replaced;
        // The live list is an argument that gets consumed, and replaced receives the records taken
        // out of it together with its old length. Both are needed to undo this step if the
        // document refuses the result.
        DocumentReplacement in_place =
            snapshot.restore_in_place(recorded, true, document.shapes, replaced);
        EXPECT_TRUE(document.shapes.empty()) << "taken over";
        EXPECT_EQ(replaced.positions, c.replaced);
        EXPECT_EQ(replaced.former_size, edited.size());
        ASSERT_EQ(in_place.shapes.size(), recorded.size());
        for (std::size_t i = 0; i < in_place.shapes.size(); ++i) {
            // Kept and replaced records alike must end with the recorded pixel list itself, not an
            // equal copy.
            EXPECT_EQ(in_place.shapes[i].pixels, recorded[i]->pixels) << i;
        }

        // Refused: the very records come back.
        std::vector<ShapeRecord> handed = std::move(in_place.shapes);
        // Works from the restored records and replaced alone, without a document. It must also
        // bring back the old length, for instance three records where the restore left two.
        DocumentSnapshot::put_back(handed, replaced);
        EXPECT_TRUE(same_records(handed, edited));
        for (std::size_t i = 0; i < handed.size(); ++i)
            EXPECT_EQ(handed[i].pixels, edited[i].pixels) << i;

        // The records return to the document, and the restore is run once more, this time to the
        // end. It shows that a refused attempt leaves nothing behind that would spoil the next
        // one.
        document.shapes = std::move(handed);
        DocumentReplacement again =
            snapshot.restore_in_place(recorded, true, document.shapes, replaced);
        document.replace(std::move(again));
        // The records that stayed in place must carry the same stamps as those stored from copies,
        // so that later code cannot tell the two routes apart.
        EXPECT_TRUE(same_records(document.shapes, from_copies.shapes));
        EXPECT_EQ(document.snapshot().to_mapping(), from_copies.snapshot().to_mapping());
    }
}

// A refusal leaves the replacement whole, so that the records handed over can be taken back.
TEST(DocumentConversions, ARefusedReplacementKeepsItsShapes) {
    DocumentService document;
    DocumentReplacement replacement = DocumentReplacement::from_state(
        AnnotationState::from_mapping(J(kDocument)), 0);
    // Only the calibration is bad, so the refusal comes while the shapes are still valid and
    // waiting to be moved.
    replacement.calibration = J(R"({"points": [], "ratio": -1.0, "unit": "px"})");
    EXPECT_THROW(document.replace(std::move(replacement)), ValueError);
    // The std::move above is only a cast, so reading the object again is meaningful: replace must
    // not take the shapes until its checks have passed.
    EXPECT_EQ(replacement.shapes.size(), 2u);
    EXPECT_TRUE(document.shapes.empty());
}

TEST(DocumentConversions, ASnapshotBringsBackTheDocumentItWasTakenOf) {
    DocumentService document;
    replace_with_fixture(document);
    const DocumentSnapshot snapshot = DocumentSnapshot::of_document(document);
    const Json recorded_mapping = snapshot.to_mapping();
    // The copied records share their pixel lists with the live ones, which is what the pointer
    // comparison below relies on.
    const std::vector<ShapeRecord> recorded = document.shapes;

    DocumentService restored;
    restored.replace(snapshot.to_replacement(recorded, true));
    EXPECT_EQ(DocumentSnapshot::of_document(restored).to_mapping(), recorded_mapping);
    EXPECT_EQ(restored.active_class_index, 0);
    EXPECT_TRUE(restored.dirty);
    EXPECT_EQ(restored.shapes[0].pixels, recorded[0].pixels) << "stored as recorded: kept";

    // A recorded shape that stores differently, or none at that position, gives no pixels.
    std::vector<ShapeRecord> edited = {recorded[0]};
    edited[0].data["points"][0][0] = 1;
    edited[0].revision.renew();
    // One edited record is offered for two stored shapes. The first no longer matches its stored
    // form and the second has no partner, so neither gets pixels that could belong to another
    // outline.
    DocumentReplacement again = snapshot.to_replacement(edited, false);
    EXPECT_FALSE(again.shapes[0].pixels);
    EXPECT_FALSE(again.shapes[1].pixels);
    EXPECT_FALSE(again.dirty);
    // The data comes from the snapshot and not from the edited record, so the changed coordinate
    // does not leak in.
    EXPECT_EQ(again.shapes[0].data, recorded_mapping["polygons"][0]);
}

TEST(DocumentConversions, SnapshotMappingListsTheDocumentKeysAndActiveClass) {
    DocumentService document;
    // Set directly, without replace, so the snapshot is taken of a document that was never
    // normalised after the edit.
    document.shapes = {{J(R"({"points": [[0, 0], [4, 0], [4, 3]], "color": "red", "name": "A",
                             "group": "Default", "locked": false})"),
                        pixels(0)}};
    Json mapping = DocumentSnapshot::of_document(document).to_mapping();
    std::vector<std::string> keys;
    for (auto it = mapping.begin(); it != mapping.end(); ++it) keys.push_back(it.key());
    // The order is checked too, with the active class after the persisted keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"polygons", "polygon_visibility", "group_meta",
                                              "layer_order", "label_classes",
                                              "measurement_calibration", "extensions",
                                              "active_class_index"}));
    Json expected = document.snapshot().to_mapping();
    // The mapping of a snapshot is the stored state plus this one key, and a document without an
    // active class has null there instead of leaving the key out.
    expected["active_class_index"] = nullptr;
    EXPECT_EQ(mapping, expected);
}

// A snapshot taken with the previous one stores again only the shapes whose stored form could
// differ; the rest are that snapshot's own values. Whatever it shares, it writes exactly what a
// snapshot taken from scratch writes.
TEST(DocumentConversions, ASnapshotSharesTheStoredShapesThatDidNotChange) {
    DocumentService document;
    document.label_classes = J(kDocument)["label_classes"];
    // "hover" is live only, so the stored forms are not the live data.
    document.shapes = {
        {J(R"({"points": [[0, 0], [4, 0], [4, 3]], "name": "A", "class_uuid": "c-2",
               "hover": true})"), pixels(0)},
        {J(R"({"points": [[9, 9], [12, 9], [12, 14]], "name": "B", "class_id": 1,
               "hover": false})"), pixels(1)},
        {J(R"({"points": [[20, 0], [24, 0], [24, 3]]})"), pixels(2)}};  // named by position

    // Per stored shape, the position of the previous snapshot's value it shares, or -1.
    auto shared = [](const DocumentSnapshot& now, const DocumentSnapshot& before) {
        // Here equality of two SharedJson values means the same shared value, not equal content:
        // the step that changes only "hover" expects -1 although the stored form reads the same.
        std::vector<long> result;
        for (const SharedJson& polygon : now.polygons) {
            auto found = std::find(before.polygons.begin(), before.polygons.end(), polygon);
            result.push_back(found == before.polygons.end() ? -1 : found - before.polygons.begin());
        }
        return result;
    };
    // The edits add up: each step starts from the document that the step before it left behind.
    struct Step {
        const char* name;
        std::function<void()> edit;
        std::vector<long> shared;
    };
    // A change from 10 to 10.0 is numerically equal but is written differently, so that shape is
    // stored again. After the first shape is removed, the second is found at its old position 1,
    // while the unnamed one moves from index 2 to 1 and is stored again because its default name
    // depends on the position. A changed class list affects every shape, since the links may
    // resolve differently.
    const Step steps[] = {
        {"vertex moved", [&] { document.shapes[1].data["points"][0][0] = 10; }, {0, -1, 2}},
        {"integer became real", [&] { document.shapes[1].data["points"][0][0] = 10.0; },
         {0, -1, 2}},
        {"live-only key changed", [&] { document.shapes[0].data["hover"] = false; }, {-1, 1, 2}},
        {"first removed", [&] { document.shapes.erase(document.shapes.begin()); }, {1, -1}},
        {"classes changed",
         [&] { document.label_classes.erase(document.label_classes.begin()); }, {-1, -1}},
        {"nothing changed", [] {}, {0, 1}},
    };
    DocumentSnapshot before = DocumentSnapshot::of_document(document);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.edit();
        // The stamps of untouched shapes are renewed as well. They are still expected to be
        // shared, so sharing cannot depend on the stamp alone.
        renew_revisions(document.shapes);  // the steps edit in place
        DocumentSnapshot now = DocumentSnapshot::of_document(document, &before);
        EXPECT_EQ(shared(now, before), step.shared);
        // The written text is compared, not the JSON values, because 10 and 10.0 would count as
        // equal there.
        EXPECT_EQ(now.to_mapping().dump(),
                  DocumentSnapshot::of_document(document).to_mapping().dump());
        // The next step counts its positions in this snapshot, not in the first one.
        before = std::move(now);
    }
    // The unnamed shape started as the third and now sits at index 1, so its default name has to
    // follow to Poly2. A value shared from the earlier snapshot would still say Poly3.
    EXPECT_EQ(before.to_mapping()["polygons"][1]["name"], "Poly2");
}

}  // namespace
}  // namespace quorrin
