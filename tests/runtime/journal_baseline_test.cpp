// The journal's first entry recorded on a worker with a project's preparation: taken only for
// the document it was recorded for, and then the start of a journal like one recorded in place.
#include "runtime/journal_baseline.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "annotation_core/document/document_snapshot.h"

namespace quorrin {
namespace {

// Makes a 4 by 4 square whose left edge lies at x: for x = 10 the corners are (10, 0), (14, 0),
// (14, 4) and (10, 4). Each call allocates its own pixel buffer, so two squares built alike have
// equal pixels at different addresses. Without a class name the key is left out rather than stored
// as null.
ShapeRecord square(const std::string& name, double x, const char* class_name = nullptr) {
    Json data{{"name", name}, {"points", {{x, 0.0}, {x + 4.0, 0.0}, {x + 4.0, 4.0}, {x, 4.0}}}};
    if (class_name) data["class_name"] = class_name;
    return {std::move(data), std::make_shared<const PixelBuffer>(PixelBuffer{{0, static_cast<int>(x)}})};
}

// Builds a new value on each call, so two results match in content but share no pixel buffer. The
// parts are uneven: two visibility flags for three shapes, and a class name on A alone.
DocumentReplacement replacement_of_three() {
    DocumentReplacement replacement;
    replacement.shapes.push_back(square("A", 0, "Bolt"));
    replacement.shapes.push_back(square("B", 10));
    replacement.shapes.push_back(square("C", 20));
    replacement.visibility = Json::array({true, false});
    replacement.label_classes = Json::array({{{"name", "Bolt"}, {"color", "#00FF00"}}});
    replacement.calibration = Json{{"ratio", 0.5}, {"unit", "mm"}};
    return replacement;
}

// A journal recording as the application's does: against its newest entry.
struct Journal {
    // Held by reference, so the document must outlive the journal.
    DocumentService& document;
    // The callback captures this and reads the history it is passed to, so a copied or moved
    // Journal would go on reading the old object. With no entry yet it passes null, which means
    // there is no earlier snapshot to record against.
    HistoryManager history{100, [this] {
        const std::deque<HistoryEntry>& entries = history.entries();
        return DocumentSnapshot::of_document(document,
                                             entries.empty() ? nullptr : entries.back().document_snapshot.get());
    }};
};

TEST(JournalBaseline, StartsAJournalThatSharesAndUndoesLikeOneRecordedInPlace) {
    DocumentReplacement replacement = replacement_of_three();
    // Recorded before the replacement is moved into the document, since the moved-from value could
    // no longer be read. The move hands over the very pixel buffers the baseline refers to, which
    // the pointer comparison below relies on.
    const JournalBaseline baseline = record_journal_baseline(replacement);
    DocumentService live;
    live.replace(std::move(replacement));
    ASSERT_TRUE(journal_baseline_fits(baseline, live));

    // The same entry as recording it now over the open document.
    DocumentService reference;
    // A second build of the fixture has other pixel buffers, so the two documents are compared by
    // mapping and data, never by pixel pointer.
    reference.replace(replacement_of_three());
    Journal in_place{reference};
    in_place.history.log_action("Initial Image Baseline", reference.shapes);
    EXPECT_EQ(baseline.entry.document_snapshot->to_mapping(),
              in_place.history.entries()[0].document_snapshot->to_mapping());
    // Stored without walking its shapes again, the document is the one a plain replace
    // normalises (the fixture's shapes all need it).
    for (std::size_t i = 0; i < live.shapes.size(); ++i) {
        EXPECT_EQ(live.shapes[i].data, reference.shapes[i].data) << i;
        EXPECT_EQ(baseline.entry.snapshot[i]->data, live.shapes[i].data);
        EXPECT_EQ(baseline.entry.snapshot[i]->pixels, live.shapes[i].pixels) << "shared, not copied";
    }
    EXPECT_EQ(live.snapshot().to_mapping(), reference.snapshot().to_mapping());

    Journal journal{live};
    // A copy, because start_with consumes its argument and the baseline is still needed for the
    // sharing checks.
    HistoryEntry first = baseline.entry;
    first.description = "Initial Image Baseline";
    journal.history.start_with(std::move(first));
    live.shapes[1].data["points"][0][0] = 11.0;
    // The point was written straight into the shape's JSON, so the revision is renewed by hand to
    // mark the shape as changed.
    live.shapes[1].revision.renew();
    journal.history.log_action("moved B", live.shapes);
    const HistoryEntry& moved = journal.history.entries()[1];
    EXPECT_EQ(moved.snapshot[0], baseline.entry.snapshot[0]) << "unchanged shapes stay shared";
    EXPECT_NE(moved.snapshot[1], baseline.entry.snapshot[1]);
    EXPECT_EQ(moved.document_snapshot->polygons[2], baseline.entry.document_snapshot->polygons[2]);
    // Undo steps from the move back to the baseline entry: B's first x returns from 11 to 10, and
    // with nothing before that entry no further undo is possible.
    const std::optional<HistoryState> undone = journal.history.undo();
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->description, "Initial Image Baseline");
    EXPECT_EQ(undone->snapshot[1].data["points"][0][0], 10.0);
    EXPECT_FALSE(journal.history.can_undo());
}

TEST(JournalBaseline, IsNotTakenForADocumentOtherThanTheOneItWasRecordedFor) {
    struct Case {
        const char* change;
        std::function<void(DocumentService&)> apply;
    };
    const std::vector<Case> cases = {
        {"a shape edited", [](DocumentService& d) {
             d.shapes[2].data["color"] = "#123456";
             d.shapes[2].revision.renew();
         }},
        {"another pixel list", [](DocumentService& d) {
             // Copies the pixels into a new buffer: the content is equal and the address differs.
             // The baseline must still be refused, so the match depends on which buffer it is, not
             // on its values.
             d.shapes[0].pixels = std::make_shared<const PixelBuffer>(*d.shapes[0].pixels);
         }},
        {"a shape fewer", [](DocumentService& d) { d.shapes.pop_back(); d.visibility.pop_back(); }},
        {"visibility", [](DocumentService& d) { d.visibility[0] = false; }},
        {"groups", [](DocumentService& d) { d.groups["Default"]["locked"] = true; }},
        {"layer order", [](DocumentService& d) { d.layer_order.push_back("Other"); }},
        {"classes", [](DocumentService& d) { d.label_classes[0]["color"] = "#0000FF"; }},
        {"active class", [](DocumentService& d) { d.active_class_index.reset(); }},
        {"calibration", [](DocumentService& d) { d.calibration["ratio"] = 0.25; }},
        {"extensions", [](DocumentService& d) { d.extensions["note"] = "x"; }},
    };
    for (const Case& c : cases) {
        DocumentReplacement replacement = replacement_of_three();
        // Gives the "active class" case an index to clear; the other cases run with it as well.
        replacement.active_class_index = 0;
        const JournalBaseline baseline = record_journal_baseline(replacement);
        DocumentService live;
        live.replace(std::move(replacement));
        // Checked before the change too, so a refusal afterwards can be put down to that one
        // change.
        ASSERT_TRUE(journal_baseline_fits(baseline, live)) << c.change;
        c.apply(live);
        EXPECT_FALSE(journal_baseline_fits(baseline, live)) << c.change;
    }
}

}  // namespace
}  // namespace quorrin
