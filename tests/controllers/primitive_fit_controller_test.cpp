// Recognition through its controller on a window-less application: what an accepted fit
// changes (one command, one undo entry, the shape's own keys kept), and every check that makes
// a stale or locked analysis refuse with the document left as it was.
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
using FitToken = PrimitiveFitController::FitToken;

// Walks n even steps of angle starting at angle 0, so vertex 0 is (cx + rx, cy). The outline is
// left open: the last vertex is one step short of the first instead of repeating it.
Json traced(double cx, double cy, double rx, double ry, int n = 64) {
    Json points = Json::array();
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * std::numbers::pi * k / n;
        points.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
    return points;
}

class PrimitiveFitControllerTest : public ::testing::Test {
protected:
    // Builds the document the tests share. cv::Mat takes rows before columns, so the image is 200
    // wide and 150 high, which is the cv::Size(200, 150) used when masks are rebuilt for
    // comparison. The tests pick shapes by their place in this list: 0 Bore, 1 Oval, 2 Keyed, 3
    // Arc.
    PrimitiveFitControllerTest() {
        app.canvas = std::make_unique<FakeCanvasSurface>(400, 300);
        app.set_working_image(cv::Mat(150, 200, CV_8UC3, cv::Scalar::all(0)));
        app.history = HistoryManager(100, [this] { return app._history_document_state(); });
        std::vector<ShapeRecord> shapes;
        // A traced bore with a hole, a class and a group of its own.
        shapes.push_back({Json{{"name", "Bore"},
                               {"points", traced(60, 60, 30, 30)},
                               {"holes", Json::array({traced(60, 60, 5, 5, 8)})},
                               {"color", "blue"},
                               {"group", "Parts"},
                               {"class_id", 0}},
                          nullptr});
        // An ellipse record whose outline is in fact round.
        shapes.push_back({Json{{"name", "Oval"},
                               {"points", traced(150, 100, 20, 20)},
                               {"shape_type", "ellipse"},
                               {"center", {150, 100}},
                               {"radii", {25, 15}}},
                          nullptr});
        // A disc with a notch deeper than 1 % of its size.
        Json notched = traced(150, 40, 25, 25);
        // Vertex 0 of this circle lies at (175, 40). Moving it to x 165 cuts 10 px into a disc 50
        // px across, a fifth of its width.
        notched[0] = Json::array({165.0, 40.0});
        shapes.push_back({Json{{"name", "Keyed"}, {"points", notched}}, nullptr});
        shapes.push_back({Json{{"name", "Arc"}, {"points", traced(40, 130, 10, 10, 5)},
                               {"shape_type", "bspline"}},
                          nullptr});
        for (ShapeRecord& s : shapes) app._refresh_polygon_pixels(s);
        // Classes and groups go in before the shapes are stored, because Bore already refers to
        // class 0 and to the group Parts.
        app._ensure_document_commands().set_label_classes(
            Json::array({Json{{"name", "Bore"}, {"color", "#3366ff"}}}));
        app._ensure_document_commands().set_groups(
            {{"Default", {{"visible", true}, {"locked", false}}},
             {"Parts", {{"visible", true}, {"locked", false}}}});
        app.set_polygons(std::move(shapes));
        app.rebuild_used_mask();
        // Starts without unsaved changes, so a test can tell an analysis, which leaves the flag
        // alone, from an apply, which sets it.
        app.set_unsaved_changes(false);
        // Gives undo a state to return to. The image is cloned so that the entry has its own
        // pixels and does not share the buffer of the working image.
        app.history.log_action("Loaded image", app.polygons(),
                               std::make_shared<const cv::Mat>(app.cv_image_raw.clone()),
                               app.measurement_calibration());
    }

    PrimitiveFitController& controller() { return app._ensure_controllers().primitive_fit; }
    void select(std::optional<ShapeIndex> index) { app.set_selected_polygon_index(index); }
    // Serializes every shape, so comparing two results also shows a change to a shape other than
    // the selected one.
    std::vector<Json> stored() {
        std::vector<Json> out;
        for (std::size_t i = 0; i < app.polygons().size(); ++i) {
            out.push_back(serialize_shape(app.polygons()[i], static_cast<long long>(i)));
        }
        return out;
    }

    TestApp fixture;
    // A reference into the fixture member, which therefore has to be declared first: members are
    // initialised in declaration order.
    OstrealApp& app = fixture.app;
};

TEST_F(PrimitiveFitControllerTest, ApplyReplacesTheShapeInOneUndoableStep) {
    select(0);
    // Copied by value, since applying the fit replaces the data of shape 0 and the old keys are
    // compared afterwards.
    const Json traced_bore = app.polygons()[0].data;
    const auto [index, fit] = controller().analyze_selected();
    EXPECT_EQ(index, 0);
    ASSERT_EQ(fit->shape_type, "circle");
    // The default threshold is 2.5 %, kept as a fraction: 2.5 / 100 = 0.025.
    EXPECT_EQ(fit->threshold, 0.025);
    EXPECT_FALSE(app.unsaved_changes());
    const std::size_t entries = app.history.history().size();

    const Json result = controller().apply_fit(index, fit);
    // Taken only after the apply, so it refers to the replaced shape. After the undo further down
    // the shape is looked up again instead of through this reference.
    const ShapeRecord& live = app.polygons()[0];
    EXPECT_EQ(live.data, result);
    EXPECT_EQ(live.data["shape_type"], "circle");
    // A 64-sided outline of radius 30 comes no nearer to its centre than 30 x cos(pi / 64), about
    // 29.96, so any sensible radius for it falls well within the 0.2 allowed.
    EXPECT_NEAR(live.data["radius"].get<double>(), 30.0, 0.2);
    ASSERT_TRUE(traced_bore.contains("class_uuid"));
    // class_uuid is not among the keys the fixture writes, hence the check above that it exists:
    // at() throws on a missing key, which would hide what went wrong.
    for (const char* key : {"name", "holes", "color", "group", "class_id", "class_uuid"}) {
        EXPECT_EQ(live.data.at(key), traced_bore.at(key)) << key;
    }
    ASSERT_TRUE(live.pixels);
    EXPECT_EQ(*live.pixels, polygon_pixels(live.data, cv::Size(200, 150)));
    // Comparing two matrices with != marks each differing pixel with 255, so a count of zero means
    // that the occupancy kept by the application equals one built from the shapes.
    EXPECT_EQ(cv::countNonZero(app.used_mask.mask() != build_used_mask(app.polygons(), {200, 150})), 0);
    EXPECT_TRUE(app.unsaved_changes());
    ASSERT_EQ(app.history.history().size(), entries + 1);
    EXPECT_EQ(app.history.history().back().description, "Recognized Bore as circle");

    // The analysis is used up: applying it again is refused.
    EXPECT_EQ(refusal([&] { controller().apply_fit(index, fit); }),
              "The selected geometry changed; analyze it again before applying.");

    // One undo must bring back the traced points and also remove shape_type, which Bore did not
    // have before the fit.
    app.undo_last_polygon();
    EXPECT_EQ(app.polygons()[0].data["points"], traced_bore["points"]);
    EXPECT_FALSE(app.polygons()[0].data.contains("shape_type"));
}

// The stored radii of Oval are 25 and 15, but its outline is a circle of radius 20. A result of 20
// shows that the fit follows the outline, and both radii must be rewritten to match the new
// radius.
TEST_F(PrimitiveFitControllerTest, ACircleReplacesAnEllipsesCentreAndRadii) {
    select(1);
    const auto [index, fit] = controller().analyze_selected();
    ASSERT_EQ(fit->shape_type, "circle");
    const Json result = controller().apply_fit(index, fit);
    EXPECT_EQ(result["shape_type"], "circle");
    EXPECT_NEAR(result["center"][0].get<double>(), 150, 1e-9);
    EXPECT_NEAR(result["center"][1].get<double>(), 100, 1e-9);
    EXPECT_NEAR(result["radius"].get<double>(), 20, 0.1);
    EXPECT_EQ(result["radii"][0], result["radius"]);
    EXPECT_EQ(result["radii"][1], result["radius"]);
    EXPECT_EQ(app.history.history().back().description, "Recognized Oval as circle");
}

TEST_F(PrimitiveFitControllerTest, AnalysisRefusals) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        double threshold_percent;
        const char* message;
    };
    // The cases run one after another on the same document with nothing reset between them, so a
    // lock set by one remains for the next. The threshold case uses shape 0 and therefore has to
    // come before the case that locks its group.
    const std::vector<Case> cases = {
        {"nothing selected", [&] { select(std::nullopt); }, 2.5,
         "Select one closed shape before geometry recognition."},
        {"past the list", [&] { select(9); }, 2.5,
         "Select one closed shape before geometry recognition."},
        {"open curve", [&] { select(3); }, 2.5,
         "Only closed contours can be recognized as engineering primitives."},
        {"typed 30 %", [&] { select(0); }, 30.0,
         "Recognition threshold must be between 0.1% and 25%."},
        {"locked shape",
         [&] {
             // The lock goes on shape 1, leaving shape 0 itself unlocked, so that the next case
             // can be refused only through its group.
             select(1);
             app._ensure_document_commands().update_shape(1, Json{{"locked", true}});
         },
         2.5, "The selected shape or its group is locked."},
        {"locked group",
         [&] {
             select(0);
             app._ensure_document_commands().update_group("Parts", Json{{"locked", true}});
         },
         2.5, "The selected shape or its group is locked."},
    };
    for (const Case& c : cases) {
        c.setup();
        EXPECT_EQ(refusal([&] { controller().analyze_selected(c.threshold_percent); }), c.message)
            << c.what;
    }
}

// Every way the analysed state can go stale between Analyze and Apply, each on a fresh
// analysis of shape 0; the document and the history stay as they were.
TEST_F(PrimitiveFitControllerTest, StaleOrLockedAnalysesAreRefused) {
    struct Case {
        const char* what;
        // Runs after the analysis; may hand back another fit to apply.
        std::function<FitToken(const FitToken&)> change;
        const char* message;
    };
    DocumentCommandService& commands = app._ensure_document_commands();
    const std::vector<Case> cases = {
        {"another shape selected", [&](const FitToken& f) { select(1); return f; },
         "The shape selection changed; analyze it again before applying."},
        {"renamed", [&](const FitToken& f) { commands.update_shape(0, Json{{"name", "Bore 2"}}); return f; },
         "The selected geometry changed; analyze it again before applying."},
        {"recoloured", [&](const FitToken& f) { commands.update_shape(0, Json{{"color", "red"}}); return f; },
         "The selected geometry changed; analyze it again before applying."},
        {"a vertex moved",
         [&](const FitToken& f) {
             // Writes the point directly instead of through the command service, so a check that
             // watched only for commands would miss it. Vertex 3 moves from x of about 88.7 to 91.
             app.edit_polygon(0).data["points"][3][0] = 91.0;
             return f;
         },
         "The selected geometry changed; analyze it again before applying."},
        {"an older fit",
         [&](const FitToken& f) {
             // The second analysis sees the same geometry, yet the first fit is refused: only the
             // latest analysis may be applied.
             controller().analyze_selected();
             return f;
         },
         "The selected geometry changed; analyze it again before applying."},
        {"an equal fit that is not the analysed one",
         [&](const FitToken& f) { return std::make_shared<const PrimitiveFit>(*f); },
         "The selected geometry changed; analyze it again before applying."},
        // The stored form does not hold the group's lock: it is checked on its own.
        {"group locked after the analysis",
         [&](const FitToken& f) {
             commands.update_group("Parts", Json{{"locked", true}});
             return f;
         },
         "The selected shape or its group is locked."},
        {"read-only document",
         [&](const FitToken& f) {
             app.set_document_read_only(true);
             return f;
         },
         DOCUMENT_READ_ONLY_MESSAGE},
    };
    // A copy of the shapes as the fixture stored them, put back before each case.
    const std::vector<ShapeRecord> original = app.polygons();
    for (const Case& c : cases) {
        // Undoes what the previous case did to the shapes, the read-only flag and the lock on
        // Parts. This has to happen before the analysis, or the analysis itself would be refused
        // or already stale.
        app.set_polygons(original);
        app.set_document_read_only(false);
        commands.update_group("Parts", Json{{"locked", false}});
        select(0);
        const auto [index, fit] = controller().analyze_selected();
        const FitToken applied = c.change(fit);
        // Taken after the change, not before it: the change may itself alter a shape or add a
        // history entry, and only the effect of the refused apply is to be measured.
        const std::vector<Json> before = stored();
        const std::size_t entries = app.history.history().size();
        EXPECT_EQ(refusal([&] { controller().apply_fit(index, applied); }), c.message) << c.what;
        EXPECT_EQ(stored(), before) << c.what;
        EXPECT_EQ(app.history.history().size(), entries) << c.what;
    }
}

// 25 % is the loosest threshold that may be asked for. The notch still exceeds the separate limit
// on feature error, so a loose threshold cannot get it through. The analysis hands back the
// rejected fit instead of throwing, which leaves the refusal to apply_fit.
TEST_F(PrimitiveFitControllerTest, AFitThatIsNotAcceptedIsNeverApplied) {
    select(2);
    const auto [index, fit] = controller().analyze_selected(25.0);
    EXPECT_FALSE(fit->accepted());
    EXPECT_GT(fit->normalized_feature_error, MAX_STRUCTURAL_FEATURE_ERROR);
    EXPECT_EQ(refusal([&] { controller().apply_fit(index, fit); }),
              "The proposed primitive does not meet the selected accuracy threshold.");
    EXPECT_FALSE(app.polygons()[2].data.contains("shape_type"));
}

}  // namespace
}  // namespace quorrin
