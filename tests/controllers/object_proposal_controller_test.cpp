// Single-image discovery's controller on a window-less application: what analysis excludes,
// the checks apply makes before it adds anything, the names, colours and classes of the new
// shapes, primitive conversion, and the one undo step.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/geometry/palette.h"
#include "controllers/object_proposal_controller.h"
#include "annotation_core/json/json_io.h"
#include "core_support/refusal.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/test_app.h"

namespace quorrin {
namespace {

using quorrin::testing::refusal;

// The text expected when the analysis no longer belongs to the document: after a changed shape,
// class or pixel, for a copied proposal list, and for a list taken from another Discovery. An
// empty image gets a different text.
constexpr const char* CHANGED = "The image, annotations, or classes changed; analyze objects again.";

// Two discs and a block on a light ground, far enough apart for three clean proposals.
cv::Mat scene() {
    // cv::Mat takes rows before columns, so this is 400 wide and 300 high, the size of the fake
    // canvas in Discovery. The discs span x 60 to 140 and 260 to 340, and the block x 140 to 259
    // below them. Each call allocates a new image, which lets a test supply equal pixels in a
    // different buffer.
    cv::Mat image(300, 400, CV_8UC3, cv::Scalar(235, 235, 235));
    cv::circle(image, {100, 100}, 40, cv::Scalar(40, 60, 160), cv::FILLED);
    cv::circle(image, {300, 100}, 40, cv::Scalar(160, 40, 40), cv::FILLED);
    cv::rectangle(image, cv::Rect(140, 180, 120, 80), cv::Scalar(40, 140, 60), cv::FILLED);
    return image;
}

Json proposal_square(int x, int y, int side, const std::string& name, Json extra = Json::object()) {
    Json data = {{"shape_type", "polygon"},
                 {"points", {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}},
                 {"name", name},
                 {"color", "red"},
                 {"group", "Default"},
                 {"locked", false}};
    // Assigning by key lets an extra field replace a default of the same name as well as add a new
    // one.
    for (auto it = extra.begin(); it != extra.end(); ++it) data[it.key()] = it.value();
    return data;
}

// An application loaded with the scene, the given shapes and classes, and a clean history. The
// references are bound to t, so t has to stay the first member: members are initialized in
// declaration order.
struct Discovery {
    testing::TestApp t;
    OstrealApp& app = t.app;
    ObjectProposalController& controller = app._ensure_controllers().object_proposals;

    explicit Discovery(std::vector<Json> shapes = {}, Json classes = Json::array()) {
        app.canvas = std::make_unique<testing::FakeCanvasSurface>(400, 300);
        app.set_working_image(scene());
        app.set_label_classes(classes);
        std::vector<ShapeRecord> records;
        for (Json& data : shapes) {
            // The record starts without pixels, which the refresh fills in before the document
            // takes it. Moving the JSON out is fine because the shapes vector is the constructor's
            // own copy.
            ShapeRecord record{std::move(data), nullptr};
            app._refresh_polygon_pixels(record);
            records.push_back(std::move(record));
        }
        // One visible flag per shape, sized before records is moved from on the next line.
        const std::vector<bool> shown(records.size(), true);
        app._ensure_document_commands().set_shapes(std::move(records), shown);
        app.rebuild_used_mask();
        // This entry is the state that undo goes back to; without it the undo test would have no
        // loaded document to return to.
        app.history.log_action("Loaded image", app.polygons());
        // Cleared last, so that a later true value comes from what the test does and not from the
        // setup.
        app.set_unsaved_changes(false);
    }

    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const ShapeRecord& s : app.polygons()) result.push_back(shape_name(s.data));
        return result;
    }
};

// Small shapes in the ground's corners, outside every object.
std::vector<Json> three_named_p() {
    // The squares cover x 5 to 15 or 380 to 390 and y 5 to 15 or 280 to 290, while the nearest
    // disc starts at 60, so analysis still finds three proposals.
    return {proposal_square(5, 5, 10, "P1"), proposal_square(380, 5, 10, "P2"), proposal_square(5, 280, 10, "P3")};
}

TEST(ObjectProposalController, ExcludesAnnotatedAreasOfClosedShapesOnly) {
    const Json cover = proposal_square(55, 55, 90, "Cover");
    Json curve = proposal_square(55, 55, 90, "Curve");
    curve["shape_type"] = "bspline";
    struct Case {
        const char* what;
        std::vector<Json> shapes;
        bool exclude;
        std::size_t expected;
    };
    // The cover runs from 55 to 145 on both axes and so contains the whole first disc, 60 to 140,
    // leaving two of three. The curve has the same points and differs in its shape type, which
    // alone keeps the count at three.
    const Case cases[] = {{"nothing to exclude", {}, true, 3},
                          {"a disc covered", {cover}, true, 2},
                          {"exclusion off", {cover}, false, 3},
                          {"a curve does not exclude", {curve}, true, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Discovery d(c.shapes);
        EXPECT_EQ(d.controller.analyze({.exclude_annotated = c.exclude})->size(), c.expected);
    }
    Discovery d;
    EXPECT_EQ(refusal([&] { d.controller.analyze({.minimum_area_percent = 30}); }),
              "Minimum area must be between 0.01% and 25%.");
    d.app.set_working_image(cv::Mat());
    EXPECT_EQ(refusal([&] { d.controller.analyze(); }), "Load an image before discovering objects.");
}

TEST(ObjectProposalController, ApplyRefusesAStaleOrInvalidRequestAndChangesNothing) {
    const Json classes = parse_json(R"([{"name": "Bolt", "color": "#0000ff"}])");
    struct Change {
        const char* what;
        std::function<void(OstrealApp&)> change;
    };
    const Change changes[] = {
        {"a shape moved",
         [](OstrealApp& app) {
             // One pixel to the right is enough to make the analysis stale. The empty name is
             // harmless because just the points are taken from the square.
             app._ensure_document_commands().update_shape(0, {{"points", proposal_square(6, 5, 10, "")["points"]}});
         }},
        {"a shape added",
         [](OstrealApp& app) {
             app._ensure_document_commands().add_shape(ShapeRecord{proposal_square(380, 280, 10, "P9"), nullptr});
         }},
        {"a shape deleted", [](OstrealApp& app) { app._ensure_document_commands().remove_shapes({2}); }},
        {"a class renamed",
         [](OstrealApp& app) { app.set_label_classes(parse_json(R"([{"name": "Nut", "color": "#0000ff"}])")); }},
        {"other pixels",
         [](OstrealApp& app) {
             cv::Mat other = scene();
             // A single corner pixel goes from 235 to 0, outside every object, so the proposals
             // themselves would look the same.
             other.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 0, 0);
             app.set_working_image(other);
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        Discovery d(three_named_p(), classes);
        ProposalAnalyses analyses = d.controller.analyze();
        c.change(d.app);
        // Taken after the change and before apply, so the comparison below shows what the refused
        // apply did and not what the change did.
        const std::vector<std::string> before = d.names();
        EXPECT_EQ(refusal([&] { d.controller.apply(analyses, {0}); }), CHANGED);
        EXPECT_EQ(d.names(), before);
        // A new analysis of the changed document is accepted, which shows that the refusal came
        // from the old list and not from the change itself.
        analyses = d.controller.analyze();
        EXPECT_EQ(refusal([&] { d.controller.apply(analyses, {0}); }), "accepted");
    }

    Discovery d(three_named_p(), classes);
    const ProposalAnalyses analyses = d.controller.analyze();
    // An equal list that the analysis did not return, and the same pixels in a new image.
    const auto copy = std::make_shared<const std::vector<AnalyzedObjectProposal>>(*analyses);
    EXPECT_EQ(refusal([&] { d.controller.apply(copy, {0}); }), CHANGED);
    EXPECT_EQ(refusal([&] { d.controller.apply(analyses, {}); }),
              "Select at least one object proposal to add.");
    // Three proposals have the indices 0 to 2, so 3 is one past the end. The valid 0 beside it
    // does not save the request.
    EXPECT_EQ(refusal([&] { d.controller.apply(analyses, {0, 3}); }),
              "The proposal selection is no longer valid; analyze again.");
    EXPECT_EQ(refusal([&] { d.controller.apply(analyses, {-1}); }),
              "The proposal selection is no longer valid; analyze again.");
    d.app.set_document_read_only(true);
    // The selection is empty as well, yet the read-only text comes back, so that check runs before
    // the one on the selection.
    EXPECT_EQ(refusal([&] { d.controller.apply(analyses, {}); }),
              "This document is read-only because it contains fields from a newer or unsupported "
              "schema. Editing it could destroy data.");
    d.app.set_document_read_only(false);
    d.app.set_working_image(cv::Mat());
    EXPECT_EQ(refusal([&] { d.controller.apply(analyses, {0}); }),
              "The image changed; analyze objects again.");
    d.app.set_working_image(scene());
    // The same analysis works again once equal pixels are back, even in a new image, so pixels are
    // compared by content. The repeated 1 counts once: three shapes plus two proposals make five.
    EXPECT_EQ(refusal([&] { d.controller.apply(analyses, {1, 1, 0}); }), "accepted");
    EXPECT_EQ(d.app.polygons().size(), 5u);

    Discovery fresh(three_named_p());
    EXPECT_EQ(refusal([&] { fresh.controller.apply(analyses, {0}); }), CHANGED);
}

TEST(ObjectProposalController, NamesColoursAndClassesOfTheNewShapes) {
    const auto palette_at = [](long long i) {
        // The index wraps around the palette, so colour + 1 stays valid when colour is the last
        // entry.
        return std::string(PALETTE_COLOR_NAMES[static_cast<std::size_t>(i) % PALETTE_COLOR_NAMES.size()]);
    };
    {
        // Unclassed: the global pattern counts the names this apply already gave out.
        Discovery d(three_named_p());
        // Read before apply, since the new shapes take their colours from this position onward:
        // the first gets colour and the second colour + 1.
        const long long colour = d.app.color_index;
        const ProposalAnalyses analyses = d.controller.analyze();
        // The map goes from proposal index to class index, with -1 for no class. The results are
        // document indices, 3 and 4 after the existing P1 to P3.
        const std::vector<ShapeIndex> added = d.controller.apply(analyses, {0, 2}, {{0, -1}, {2, -1}});
        ASSERT_THAT(added, ::testing::ElementsAre(3, 4));
        EXPECT_EQ(d.names(), (std::vector<std::string>{"P1", "P2", "P3", "P4", "P5"}));
        EXPECT_EQ(shape_color(d.app.polygons()[3].data), palette_at(colour));
        EXPECT_EQ(shape_color(d.app.polygons()[4].data), palette_at(colour + 1));
        EXPECT_EQ(d.app.polygons()[3].data["class_id"], -1);
        EXPECT_EQ(shape_group(d.app.polygons()[3].data), "Default");
    }
    {
        // A class without a pattern: its name and "_#"; a nameless one is stored as "Class <n>"
        // with the default colour. With no name matching, numbers follow the shape count.
        Discovery d({proposal_square(5, 5, 10, "Screw_1")}, parse_json(R"([{"name": "Screw", "color": "#123456"}, {}])"));
        const ProposalAnalyses analyses = d.controller.analyze();
        d.controller.apply(analyses, {0, 1, 2}, {{0, 0}, {1, 1}, {2, 0}});
        // Screw_1 exists, so the class's proposals become Screw_2 and Screw_3. The nameless class
        // has no match and uses the stored shape count, 1 + 1 = 2; the Screw_2 just given out does
        // not raise it to 3.
        EXPECT_EQ(d.names(), (std::vector<std::string>{"Screw_1", "Screw_2", "Class 2_2", "Screw_3"}));
        const std::vector<ShapeRecord>& shapes = d.app.polygons();
        EXPECT_EQ(shape_color(shapes[1].data), "#123456");
        EXPECT_EQ(shapes[1].data["class_id"], 0);
        EXPECT_EQ(shape_color(shapes[2].data), "#FF0000");
        EXPECT_EQ(shapes[2].data["class_id"], 1);
    }
    {
        // "Unassigned" with an active class takes that class, its colour and its pattern.
        Discovery d({}, parse_json(R"([{"name": "Gear", "color": "#ff8800", "pattern": "G-#"}])"));
        d.app.set_active_class_index(0);
        const ProposalAnalyses analyses = d.controller.analyze();
        // There is one class, so 7 is out of range and falls back to the active class just as -1
        // does. G-2 follows because G-1 was given out in the same call.
        d.controller.apply(analyses, {0, 1}, {{0, -1}, {1, 7}});
        EXPECT_EQ(d.names(), (std::vector<std::string>{"G-1", "G-2"}));
        for (const ShapeRecord& s : d.app.polygons()) {
            EXPECT_EQ(shape_color(s.data), "#ff8800");
            EXPECT_EQ(s.data["class_id"], 0);
        }
    }
}

TEST(ObjectProposalController, AcceptsInOneUndoStepWithOrWithoutPrimitives) {
    Discovery d(three_named_p());
    const ProposalAnalyses analyses = d.controller.analyze();
    ASSERT_EQ(analyses->size(), 3u);
    long long disc = -1;
    for (std::size_t i = 0; i < analyses->size(); ++i) {
        const auto& fit = (*analyses)[i].primitive_fit;
        // The fit may be absent, so it is tested before use. Without a break the last matching
        // disc wins, and either disc serves the checks below.
        if (fit && fit->accepted() && fit->shape_type == "circle") disc = static_cast<long long>(i);
    }
    ASSERT_GE(disc, 0);

    // Requested out of order on purpose: the lookup at 3 + disc below holds because shapes are
    // added by proposal index, not in the order of the request.
    const std::vector<ShapeIndex> added = d.controller.apply(analyses, {2, 0, 1});
    ASSERT_THAT(added, ::testing::ElementsAre(3, 4, 5));
    EXPECT_EQ(d.app.selected_polygon_indices(), added);
    // The last shape added becomes the primary selection, while the whole group stays selected.
    EXPECT_EQ(d.app.selected_polygon_index(), 5);
    EXPECT_TRUE(d.app.unsaved_changes());
    EXPECT_EQ(d.app.history.history().back().description, "Accepted 3 smart object proposals");
    const Json& circle = d.app.polygons()[static_cast<std::size_t>(3 + disc)].data;
    EXPECT_EQ(shape_type(circle), "circle");
    EXPECT_TRUE(circle.contains("center"));
    EXPECT_EQ(circle["radii"][0], circle["radius"]);
    // A converted circle keeps an outline of 128 points beside its centre and radius.
    EXPECT_EQ(circle["points"].size(), 128u);
    EXPECT_FALSE(circle["locked"].get<bool>());
    EXPECT_FALSE(d.app.polygons()[3].pixels->empty());
    // The new shapes are in the occupancy.
    EXPECT_EQ(d.app.used_mask.mask().at<std::uint8_t>(100, 100), 255);

    // One undo removes the three shapes together and leaves the loaded ones.
    EXPECT_TRUE(d.app.undo_last_polygon());
    EXPECT_EQ(d.names(), (std::vector<std::string>{"P1", "P2", "P3"}));

    const ProposalAnalyses again = d.controller.analyze();
    // The final false turns primitive conversion off, so the same disc is stored as a polygon with
    // exactly the points of its proposal. The empty map assigns no classes.
    d.controller.apply(again, {disc}, {}, false);
    const Json& outline = d.app.polygons().back().data;
    EXPECT_EQ(shape_type(outline), "polygon");
    EXPECT_FALSE(outline.contains("center"));
    EXPECT_EQ(shape_points(outline), (*again)[static_cast<std::size_t>(disc)].points());
    // The wording stays plural for a single proposal.
    EXPECT_EQ(d.app.history.history().back().description, "Accepted 1 smart object proposals");
}

}  // namespace
}  // namespace quorrin
