// Constraints through their controller on a window-less application: an applied plan is one
// command and one undo entry with its record on the target; stale plans, locks and bad indices
// are refused with the document left as it was.
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/geometry/geometry.h"
#include "app/application_controllers.h"
#include "core_support/refusal.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/test_app.h"
#include "runtime/write_guard.h"

namespace quorrin {
namespace {

using quorrin::testing::refusal;
using testing::FakeCanvasSurface;
using testing::TestApp;

// Builds a circle as the 32-point polygon the document stores, next to its centre and radius. The
// pixels start out null, so a caller that needs them has to have them filled in.
ShapeRecord constraint_circle(double cx, double cy, double r, const std::string& name,
                   const std::string& group = "Default") {
    Json points = Json::array();
    for (int k = 0; k < 32; ++k) {
        const double a = 2.0 * std::numbers::pi * k / 32;
        // Points lie 11.25 degrees apart and start at the right-hand end: for centre (150, 100)
        // and radius 5, k = 0 gives (155, 100).
        points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return {Json{{"name", name}, {"points", points}, {"group", group}, {"shape_type", "circle"},
                 {"center", {cx, cy}}, {"radius", r}, {"radii", {r, r}}},
            nullptr};
}

// Every test starts from the same three circles, and the tests address them by index: 0 is Datum,
// 1 is Pin in the group Parts, 2 is Spare.
class EngineeringConstraintControllerTest : public ::testing::Test {
protected:
    EngineeringConstraintControllerTest() {
        app.canvas = std::make_unique<FakeCanvasSurface>(400, 300);
        // cv::Mat takes rows before columns, so this image is 200 wide and 150 high, the size the
        // pixel check uses.
        app.set_working_image(cv::Mat(150, 200, CV_8UC3, cv::Scalar::all(0)));
        app.history = HistoryManager(100, [this] { return app._history_document_state(); });
        std::vector<ShapeRecord> shapes = {constraint_circle(30, 30, 10, "Datum"),
                                           constraint_circle(90, 60, 8, "Pin", "Parts"),
                                           constraint_circle(150, 100, 5, "Spare")};
        for (ShapeRecord& s : shapes) app._refresh_polygon_pixels(s);
        // Both groups start unlocked, so a refusal over a lock can only come from the lock a case
        // sets itself.
        commands().set_groups({{"Default", {{"visible", true}, {"locked", false}}},
                               {"Parts", {{"visible", true}, {"locked", false}}}});
        app.set_polygons(std::move(shapes));
        app.rebuild_used_mask();
        // Cleared after the setup's own edits, so that the flag seen after an apply was raised by
        // that apply.
        app.set_unsaved_changes(false);
        app.history.log_action("Loaded image", app.polygons());
    }

    EngineeringConstraintController& controller() {
        return app._ensure_controllers().engineering_constraints;
    }
    DocumentCommandService& commands() { return app._ensure_document_commands(); }
    // Serializes each shape with its index, so comparing two results shows a changed order as well
    // as changed shapes.
    std::vector<Json> stored() {
        std::vector<Json> out;
        for (std::size_t i = 0; i < app.polygons().size(); ++i) {
            out.push_back(serialize_shape(app.polygons()[i], static_cast<long long>(i)));
        }
        return out;
    }

    // Must stay declared before app: members are initialised in declaration order, and app refers
    // into this object.
    TestApp fixture;
    OstrealApp& app = fixture.app;
};

TEST_F(EngineeringConstraintControllerTest, ApplyMovesTheTargetAndRecordsTheConstraint) {
    // A copy, not a reference, as a reference would only compare the shape with itself after the
    // apply.
    const Json reference_before = app.polygons()[0].data;
    const constraints::ConstraintPlan plan = controller().analyze(0, 1, "concentric");
    // Datum's centre (30, 30) minus Pin's centre (90, 60): the shift that takes the target onto
    // the reference.
    EXPECT_EQ(plan.details.translation, cv::Point2d(-60, -30));
    EXPECT_EQ(stored()[1]["center"], Json::array({90, 60}));  // analysis changes nothing
    // Counted after the analysis, so the one extra entry expected below belongs to the apply
    // alone.
    const std::size_t entries = app.history.history().size();

    const Json result = controller().apply(plan);
    const ShapeRecord& target = app.polygons()[1];
    EXPECT_EQ(target.data, result);
    EXPECT_EQ(target.data["center"], Json::array({30.0, 30.0}));
    EXPECT_EQ(target.data["engineering_constraints"], Json::array({plan.record.to_mapping()}));
    EXPECT_EQ(plan.record.reference_name, "Datum");
    EXPECT_EQ(plan.record.target_name, "Pin");
    EXPECT_EQ(app.polygons()[0].data, reference_before);
    ASSERT_TRUE(target.pixels);
    // The pixels have to follow the moved outline; a mask left at the old centre (90, 60) would
    // differ here.
    EXPECT_EQ(*target.pixels, polygon_pixels(target.data, cv::Size(200, 150)));
    EXPECT_TRUE(app.unsaved_changes());
    ASSERT_EQ(app.history.history().size(), entries + 1);
    EXPECT_EQ(app.history.history().back().description, "Applied concentric engineering constraint");

    // The same alignment again moves nothing but is still recorded and undoable.
    const constraints::ConstraintPlan again = controller().analyze(0, 1, "concentric");
    // Both centres are now (30, 30), so the difference is zero.
    EXPECT_EQ(again.details.translation, cv::Point2d(0, 0));
    controller().apply(again);
    // The second record is appended to the first, not put in its place.
    EXPECT_EQ(app.polygons()[1].data["engineering_constraints"].size(), 2u);
    EXPECT_EQ(app.history.history().size(), entries + 2);

    // One undo for each apply: after both, Pin is back at (90, 60) and the record key is gone
    // altogether, not left as an empty array.
    app.undo_last_polygon();
    app.undo_last_polygon();
    EXPECT_EQ(app.polygons()[1].data["center"], Json::array({90, 60}));
    EXPECT_FALSE(app.polygons()[1].data.contains("engineering_constraints"));
}

TEST_F(EngineeringConstraintControllerTest, AnalysisRefusals) {
    struct Case {
        // Signed, so that a case can pass -1 as an index.
        long long reference, target;
        const char* type;
        std::function<void()> setup;
        const char* message;
    };
    const auto none = [] {};
    // The cases share one document and nothing is reset between them. Shape 0 stays locked after
    // the sixth case, so the group-lock case uses shapes 2 and 1; with shape 0 it would be refused
    // even if group locks were ignored. The pair -1 and 9 is wrong on both sides and shows that
    // the reference is checked first.
    const std::vector<Case> cases = {
        {3, 1, "concentric", none, "Select a valid reference shape."},
        {-1, 9, "concentric", none, "Select a valid reference shape."},
        {0, 3, "concentric", none, "Select a valid target shape."},
        {1, 1, "concentric", none, "Reference and target must be different shapes."},
        {0, 1, "parallel", none,
         "Parallel and perpendicular constraints require two recognized rectangles."},
        {0, 2, "concentric", [&] { commands().update_shape(0, Json{{"locked", true}}); },
         "Locked shapes or groups cannot participate in a constraint."},
        {2, 1, "concentric", [&] { commands().update_group("Parts", Json{{"locked", true}}); },
         "Locked shapes or groups cannot participate in a constraint."},
    };
    for (const Case& c : cases) {
        c.setup();
        EXPECT_EQ(refusal([&] { controller().analyze(c.reference, c.target, c.type); }), c.message)
            << c.reference << " " << c.target << " " << c.type;
    }
}

// Every change between Analyze and Apply that makes the plan stale, each on a fresh plan of
// Spare (fixed, the last shape) and Pin; the document and the history stay as they were.
TEST_F(EngineeringConstraintControllerTest, StaleOrLockedPlansAreRefused) {
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* message;
    };
    // The first case moves a single point of Spare from x = 155 to 161 and leaves centre and
    // radius alone, so comparing centres would miss it. Removing shape 0 shifts Pin to 0 and Spare
    // to 1, so the plan's indices no longer name its shapes.
    const std::vector<Case> cases = {
        {"reference moved", [&] { app.edit_polygon(2).data["points"][0][0] = 161.0; },
         "The reference geometry changed; analyze the constraint again."},
        {"target renamed", [&] { commands().update_shape(1, Json{{"name", "Pin B"}}); },
         "The target geometry changed; analyze the constraint again."},
        {"a shape removed", [&] { commands().remove_shapes({0}); },
         "The shape list changed; analyze the constraint again."},
        // The stored form does not hold the group's lock: it is checked on its own.
        {"target's group locked", [&] { commands().update_group("Parts", Json{{"locked", true}}); },
         "Locked shapes or groups cannot participate in a constraint."},
        {"read-only document", [&] { app.set_document_read_only(true); }, DOCUMENT_READ_ONLY_MESSAGE},
    };
    for (const Case& c : cases) {
        // Analysed anew for each case, because the moved point and the new name stay in the
        // document.
        const constraints::ConstraintPlan plan = controller().analyze(2, 1, "horizontal_center");
        c.change();
        // Taken after the change, so that only what the refused apply does can make a difference.
        const std::vector<Json> before = stored();
        const std::size_t entries = app.history.history().size();
        EXPECT_EQ(refusal([&] { controller().apply(plan); }), c.message) << c.what;
        EXPECT_EQ(stored(), before) << c.what;
        EXPECT_EQ(app.history.history().size(), entries) << c.what;
        // Back to three unlocked shapes for the next case.
        app.set_document_read_only(false);
        // Comes after read-only is lifted, as this is an edit too.
        commands().update_group("Parts", Json{{"locked", false}});
        // Only the removal leaves fewer than three shapes. Datum has to return at index 0: at the
        // end of the list, Spare would sit at index 1 and locking Parts would not touch the
        // target.
        if (app.polygons().size() < 3) commands().add_shape(constraint_circle(30, 30, 10, "Datum"), true, 0);
    }
}

}  // namespace
}  // namespace quorrin
