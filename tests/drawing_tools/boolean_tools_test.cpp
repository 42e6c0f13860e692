// The Boolean tools on a window-less application: picking, the presses of the merge, subtract
// and split tools, the four operations with their refusals and history entries, the shapes made
// from a mask, and the results against python3-shapely's union, difference and split.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/occupancy.h"
#include "annotation_core/json/json_io.h"
#include "app/application_controllers.h"
#include "core_support/python_oracle.h"
#include "interactions/drawing_events.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/test_app.h"

namespace quorrin {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;
using testing::FakeCanvasSurface;
using testing::TestApp;

constexpr int kBooleanWidth = 200;
constexpr int kBooleanHeight = 150;

// Corners in the order top left, top right, bottom right, bottom left, as y grows downward. The
// arguments are two corners, not a corner and a size: (10, 10, 40, 40) is 30 units wide. The first
// point is not repeated at the end.
Json boolean_rect(int x0, int y0, int x1, int y1) {
    return Json::array({Json::array({x0, y0}), Json::array({x1, y0}), Json::array({x1, y1}),
                        Json::array({x0, y1})});
}

// An empty name leaves the key out, which is how the tests make unnamed shapes. The members of
// extra are written last, so one with an equal key replaces the points or name. The record has no
// pixel list yet; load() fills it in.
ShapeRecord shape(Json points, const std::string& name, Json extra = Json::object()) {
    Json data{{"points", std::move(points)}};
    if (!name.empty()) data["name"] = name;
    for (auto it = extra.begin(); it != extra.end(); ++it) data[it.key()] = it.value();
    return ShapeRecord{std::move(data), nullptr};
}

// Vertex k = 0 is (cx + rx, cy) and k = 16 is (cx, cy + ry). The outline lies inside the true
// curve: with both radii 50 it encloses about 7841 square pixels where the circle has about 7854,
// a gap that the exact area check can see.
Json boolean_ring(double cx, double cy, double rx, double ry) {
    Json points = Json::array();
    for (int k = 0; k < 64; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / 64;
        points.push_back({cx + rx * std::cos(angle), cy + ry * std::sin(angle)});
    }
    return points;
}

// Holds the shape twice: as the 64-point outline and as centre and radius, from which an exact
// area can be worked out. The ellipse below has radii but no single radius.
ShapeRecord circle(double cx, double cy, double r, const std::string& name) {
    return shape(boolean_ring(cx, cy, r, r), name,
                 {{"shape_type", "circle"}, {"center", {cx, cy}}, {"radius", r}, {"radii", {r, r}}});
}

ShapeRecord boolean_ellipse(double cx, double cy, double rx, double ry, const std::string& name) {
    return shape(boolean_ring(cx, cy, rx, ry), name,
                 {{"shape_type", "ellipse"}, {"center", {cx, cy}}, {"radii", {rx, ry}}});
}

// Gives each test its own application with a fake canvas and a black image, plus short helpers for
// reading the document, history and prompts. load() may run several times in a test, so entries
// and prompts are compared with counts taken before the operation.
class BooleanTools : public ::testing::Test {
protected:
    BooleanTools() {
        app.canvas = std::make_unique<FakeCanvasSurface>(400, 300);
        app.set_working_image(cv::Mat(kBooleanHeight, kBooleanWidth, CV_8UC3, cv::Scalar::all(0)));
    }
    // The document of a loaded file: shapes with their pixel lists and the occupancy.
    void load(std::vector<ShapeRecord> shapes) {
        for (ShapeRecord& s : shapes) app._refresh_polygon_pixels(s);
        app.set_polygons(std::move(shapes));
        app.rebuild_used_mask();
        // Selections hold list indices, so ones left from an earlier load() in the same test would
        // point at different shapes. The current points and the tool are not reset here; tests
        // that need them set their own.
        app.set_boolean_selection({});
        app.set_selected_polygon_index(std::nullopt);
    }
    // Canvas and image coordinates coincide in this set-up: a subtract press at(30, 30) is
    // expected to store the point (30, 30).
    PointerEvent at(double x, double y) { return app.locate_pointer(PointerEvent{x, y}); }
    DrawingEvents& events() { return testing::drawing_events(app); }
    std::size_t entries() { return app.history.history().size(); }
    std::string last_entry() { return app.history.history().back().description; }
    std::size_t prompts() { return fixture.prompts.calls().size(); }
    const testing::PromptCall& last_prompt() { return fixture.prompts.calls().back(); }
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const ShapeRecord& s : app.polygons()) result.push_back(shape_name(s.data));
        return result;
    }
    // Gives the first shape of that name, or nullptr. The pointer reaches into the application's
    // own list, so it must be looked up again after an operation that changes the list.
    const ShapeRecord* find(const std::string& name) {
        for (const ShapeRecord& s : app.polygons()) {
            if (shape_name(s.data) == name) return &s;
        }
        return nullptr;
    }
    // An unknown name is reported as a failure but does not stop the test, which carries on with
    // -1, an index that fits no shape.
    ShapeIndex index_of(const std::string& name) {
        for (std::size_t i = 0; i < app.polygons().size(); ++i) {
            if (shape_name(app.polygons()[i].data) == name) return static_cast<ShapeIndex>(i);
        }
        ADD_FAILURE() << "no shape " << name;
        return -1;
    }
    // The occupancy after the change equals one built from scratch, and every live shape's
    // pixel list is what its stored outline rasterises to.
    void expect_consistent() {
        const cv::Size size(kBooleanWidth, kBooleanHeight);
        // Comparing two masks with != gives a mask that is non-zero where they differ, so a count
        // of 0 means equal pixel for pixel.
        EXPECT_EQ(cv::countNonZero(app.used_mask.mask() != build_used_mask(app.polygons(), size)), 0);
        for (const ShapeRecord& s : app.polygons()) {
            ASSERT_TRUE(s.pixels) << shape_name(s.data);
            EXPECT_TRUE(*s.pixels == polygon_pixels(s.data, size)) << shape_name(s.data);
        }
    }

    // Must stay declared before app: members are initialised in declaration order, and the
    // reference binds to a member of the fixture.
    TestApp fixture;
    OstrealApp& app = fixture.app;
};

// --- picking and presses -----------------------------------------------------------------

TEST_F(BooleanTools, PickingTakesTheTopMostPickableClosedShape) {
    // "Top" draws above "Default"; the angle, the locked and the hidden shape lie over the point
    // too but cannot be picked.
    load({shape(boolean_rect(10, 10, 60, 60), "Low", {{"group", "Top"}}),
          shape(boolean_rect(20, 20, 70, 70), "Under"),
          shape(boolean_rect(20, 20, 70, 70), "Locked", {{"group", "Top"}, {"locked", true}}),
          shape(Json::array({{20, 40}, {40, 40}, {40, 20}}), "Angle",
                {{"group", "Top"}, {"shape_type", "angle"}}),
          shape(boolean_rect(20, 20, 70, 70), "Hidden", {{"group", "Top"}})});
    // The change itself is empty. The check that follows pins the layer order, since the picks
    // below depend on Top lying above Default.
    app._ensure_document_commands().update_group("Top", Json::object());
    ASSERT_EQ(app.layer_order(), (std::vector<std::string>{"Default", "Top"}));
    app._ensure_document_commands().set_visibility(4, false);
    // (40, 40) lies in all four rectangles and on a corner of Angle. Low wins although it comes
    // first in the list, because layer order counts before list order; Locked, Angle and Hidden
    // share its layer but are passed over.
    EXPECT_EQ(app._polygon_index_at_event(at(40, 40)), index_of("Low"));
    // The second argument lists shapes to leave out. With Low excluded the pick falls through to
    // the Default layer rather than to the unpickable shapes in Top.
    EXPECT_EQ(app._polygon_index_at_event(at(40, 40), {index_of("Low")}), index_of("Under"));
    EXPECT_EQ(app._polygon_index_at_event(at(65, 65)), index_of("Under"));
    EXPECT_EQ(app._polygon_index_at_event(at(150, 120)), std::nullopt);
}

// Runs single clicks under three tools and checks what becomes selected, then follows the active
// class through a series of clicks. A hit sets the primary shape, the selected list and the
// highlight to one index; a miss empties the first two. The Boolean selection is separate state
// and has to come through unchanged.
TEST_F(BooleanTools, SelectionClickFocusesOrClearsAndSkipsCurvesUnderTheCuttingTools) {
    app.set_label_classes(Json::array({{{"name", "Cat"}, {"color", "#ff0000"}},
                                       {{"name", "Dog"}, {"color", "#00ff00"}}}));
    load({shape(boolean_rect(10, 10, 60, 60), "Square", {{"class_id", 1}}),
          shape(Json::array({{20, 40}, {40, 40}, {40, 20}}), "Angle", {{"shape_type", "angle"}}),
          shape(Json::array({{30, 35}, {50, 35}, {70, 35}}), "Curve", {{"shape_type", "bspline"}})});
    struct Case {
        const char* tool;
        double x, y;
        std::optional<std::string> selected;
    };
    // (50, 35) is a point of Curve and also inside Square, so the tool alone decides between them.
    // (40, 30) is on the arm of Angle from (40, 40) to (40, 20), again inside Square.
    const Case cases[] = {
        {"select", 50, 35, "Curve"},         // open curves are selectable by the select tool
        {"split_tool", 50, 35, "Square"},    // but not while cutting
        {"split_tool", 40, 30, "Angle"},     // angles stay pickable
        {"subtract_tool", 50, 35, "Square"},
        {"select", 150, 120, std::nullopt},  // empty canvas clears
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tool << " at " << c.x << ", " << c.y);
        app.set_current_tool(c.tool);
        app.set_boolean_selection({0});
        app.handle_single_selection_click(at(c.x, c.y));
        if (c.selected) {
            const ShapeIndex index = index_of(*c.selected);
            EXPECT_EQ(app.selected_polygon_index(), index);
            EXPECT_THAT(app.selected_polygon_indices(), ElementsAre(index));
            EXPECT_EQ(app.highlight_only_index(), index);
        } else {
            EXPECT_EQ(app.selected_polygon_index(), std::nullopt);
            EXPECT_TRUE(app.selected_polygon_indices().empty());
        }
        EXPECT_THAT(app.boolean_selection(), ElementsAre(0));  // the Boolean order survives
    }
    // The select tool makes the clicked shape's class the active one; no class, or no shape,
    // leaves none active.
    app.set_current_tool("select");
    app.handle_single_selection_click(at(15, 15));
    EXPECT_EQ(app.active_class_index(), 1);
    app.handle_single_selection_click(at(40, 30));
    EXPECT_EQ(app.active_class_index(), std::nullopt);
    // Makes class 1 active again first; otherwise the click on empty canvas would start from no
    // class and its clearing would not show.
    app.handle_single_selection_click(at(15, 15));
    app.handle_single_selection_click(at(150, 120));
    EXPECT_EQ(app.active_class_index(), std::nullopt);
    // The split tool's click selects without touching the active class.
    app.set_active_class_index(0);
    app.set_current_tool("split_tool");
    app.handle_single_selection_click(at(15, 15));
    EXPECT_EQ(app.active_class_index(), 0);
}

// A second press on a picked shape takes it out, and the rest keep their order: {0, 1} becomes
// {1}. The order matters to the merge, which takes name and colour from the earliest pick of a
// group.
TEST_F(BooleanTools, MergePressTogglesTheShapeUnderThePointer) {
    load({shape(boolean_rect(10, 10, 40, 40), "A"), shape(boolean_rect(60, 10, 90, 40), "B")});
    app.handle_boolean_selection_click(at(20, 20));
    app.handle_boolean_selection_click(at(70, 20));
    app.handle_boolean_selection_click(at(150, 120));  // empty canvas: nothing
    EXPECT_THAT(app.boolean_selection(), ElementsAre(0, 1));
    app.handle_boolean_selection_click(at(20, 20));
    EXPECT_THAT(app.boolean_selection(), ElementsAre(1));
}

// Follows one sequence of presses. The first hit becomes the base, hits on other shapes then add
// or remove cutters, and a press on the base itself drops the cutters and starts a drawn outline.
// Once that outline has a point, presses go to it and no longer pick.
TEST_F(BooleanTools, SubtractPressesChooseTheBaseThenCuttersThenADrawnCutter) {
    load({shape(boolean_rect(10, 10, 100, 80), "Base"), shape(boolean_rect(90, 20, 130, 60), "Cutter")});
    app.set_current_tool("subtract_tool");
    app.handle_subtract_click(at(150, 120));  // empty canvas before a base: nothing
    EXPECT_TRUE(app.boolean_selection().empty());
    EXPECT_TRUE(app.current_points().empty());

    app.handle_subtract_click(at(20, 20));
    EXPECT_THAT(app.boolean_selection(), ElementsAre(0));
    EXPECT_EQ(app.selected_polygon_index(), 0);
    EXPECT_EQ(app.highlight_only_index(), std::nullopt);

    // The cutter lies above the base where they overlap.
    app.handle_subtract_click(at(95, 30));
    EXPECT_THAT(app.boolean_selection(), ElementsAre(0, 1));
    app.handle_subtract_click(at(120, 30));
    EXPECT_THAT(app.boolean_selection(), ElementsAre(0));
    app.handle_subtract_click(at(120, 30));
    EXPECT_THAT(app.boolean_selection(), ElementsAre(0, 1));

    // The base again: the cutters go and a drawn cutter starts there; later presses add points,
    // even on a shape.
    app.handle_subtract_click(at(30, 30));
    EXPECT_THAT(app.boolean_selection(), ElementsAre(0));
    EXPECT_EQ(app.current_points(), (PointList{{30, 30}}));
    app.handle_subtract_click(at(120, 30));
    EXPECT_EQ(app.current_points(), (PointList{{30, 30}, {120, 30}}));
    EXPECT_THAT(app.boolean_selection(), ElementsAre(0));
}

// --- merge -------------------------------------------------------------------------------

TEST_F(BooleanTools, MergeJoinsEachTouchingGroupUnderItsEarliestPickedMember) {
    struct Result {
        std::string name;
        std::string color;
        std::size_t holes;
    };
    // picks is the order of selection, which need not be the order of shapes. In each touching
    // group the first pick gives name, colour, group and class; untouched lists the shapes that
    // must stay under their own names.
    struct Case {
        const char* name;
        std::vector<ShapeRecord> shapes;
        std::vector<std::string> picks;
        std::vector<Result> merged;
        std::vector<std::string> untouched;
    };
    auto colored = [](Json points, const char* name, const char* color) {
        return shape(std::move(points), name,
                     {{"color", color}, {"group", std::string("G") + name}, {"class_id", 0}});
    };
    // Touching covers a shared edge (A and B at x = 40), neighbouring columns (70 and 71) and
    // corners one pixel apart diagonally, (40, 40) and (41, 41). In the last case four bars close
    // a frame around x 20 to 60, y 20 to 70, which stays as one hole, and T gives the name because
    // it was picked first.
    const std::vector<Case> cases = {
        // A and C do not touch; both touch B.
        {"chain A-B-C",
         {colored(boolean_rect(10, 10, 40, 40), "A", "red"),
          colored(boolean_rect(40, 10, 70, 40), "B", "blue"),
          colored(boolean_rect(71, 10, 100, 40), "C", "green")},
         {"A", "B", "C"},
         {{"A_merged", "red", 0}},
         {}},
        {"two pairs",
         {colored(boolean_rect(10, 10, 40, 40), "A", "red"),
          colored(boolean_rect(41, 41, 60, 60), "B", "blue"),
          colored(boolean_rect(100, 10, 130, 40), "C", "green"),
          colored(boolean_rect(130, 40, 150, 60), "D", "navy")},
         {"A", "B", "C", "D"},
         {{"A_merged", "red", 0}, {"C_merged", "green", 0}},
         {}},
        {"a lone shape stays",
         {colored(boolean_rect(10, 10, 40, 40), "A", "red"),
          colored(boolean_rect(40, 10, 70, 40), "B", "blue"),
          colored(boolean_rect(120, 90, 150, 120), "E", "gray")},
         {"B", "E", "A"},
         {{"B_merged", "blue", 0}},
         {"E"}},
        {"a gap kept as a hole",
         {colored(boolean_rect(10, 10, 20, 80), "L", "red"),
          colored(boolean_rect(60, 10, 70, 80), "R", "blue"),
          colored(boolean_rect(20, 10, 60, 20), "T", "green"),
          colored(boolean_rect(20, 70, 60, 80), "F", "navy")},
         {"T", "L", "R", "F"},
         {{"T_merged", "green", 1}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.shapes);
        for (const std::string& pick : c.picks) app._ensure_selection_service().toggle_boolean(index_of(pick));
        const std::size_t before = entries();
        app.set_unsaved_changes(false);
        app.execute_merge_operation();
        std::vector<std::string> expected = c.untouched;
        for (const Result& r : c.merged) expected.push_back(r.name);
        EXPECT_THAT(names(), UnorderedElementsAreArray(expected));
        for (const Result& r : c.merged) {
            const ShapeRecord* merged = find(r.name);
            ASSERT_NE(merged, nullptr) << r.name;
            EXPECT_EQ(merged->data["color"], r.color);
            // The giver's group and class, as new plain polygons.
            EXPECT_EQ(merged->data["group"], "G" + r.name.substr(0, 1));
            EXPECT_EQ(merged->data["class_id"], 0);
            EXPECT_EQ(merged->data["holes"].size(), r.holes);
            EXPECT_FALSE(merged->data.contains("shape_type"));
            EXPECT_EQ(merged->data["locked"], false);
        }
        EXPECT_TRUE(app.boolean_selection().empty());
        // One entry for the whole operation, even when it made two shapes, as with two pairs.
        EXPECT_EQ(entries(), before + 1);
        EXPECT_EQ(last_entry(), "Merge adjacent polygons");
        EXPECT_TRUE(app.unsaved_changes());
        expect_consistent();
    }
}

// The two refusals treat the selection differently. With one shape picked it is kept; with two
// shapes that do not touch, here with a gap from x = 40 to 60, it is emptied.
TEST_F(BooleanTools, MergeRefusalsLeaveTheDocumentAsItWas) {
    load({shape(boolean_rect(10, 10, 40, 40), "A"), shape(boolean_rect(60, 10, 90, 40), "B")});
    const std::size_t before = entries();
    app.set_boolean_selection({0});
    app.execute_merge_operation();
    EXPECT_EQ(last_prompt().title, "Merge");
    EXPECT_EQ(last_prompt().text, "Select at least 2 polygons to merge.");
    EXPECT_THAT(app.boolean_selection(), ElementsAre(0));  // kept for want of shapes

    app.set_boolean_selection({0, 1});
    app.execute_merge_operation();
    EXPECT_EQ(last_prompt().text, "None of the selected polygons are adjacent. Nothing to merge.");
    EXPECT_TRUE(app.boolean_selection().empty());
    EXPECT_THAT(names(), ElementsAre("A", "B"));
    EXPECT_EQ(entries(), before);
}

// --- subtract ----------------------------------------------------------------------------

TEST_F(BooleanTools, DrawnCutterSubtractsWholeFromThePrimaryShape) {
    // answer is true when the base was cut or used up, false when the cutter missed it; the third
    // state, std::nullopt, is for an operation that could not begin and is checked in the next
    // test. names are in list order.
    struct Case {
        const char* name;
        PointList cutter;
        std::optional<bool> answer;
        std::vector<std::string> names;
        const char* message;  // nullptr: none
    };
    // The band covers columns 50 to 70 of a base that spans 10 to 110, leaving a part on either
    // side. New parts go to the end of the list, so Other comes first; a refused cut leaves the
    // list in its first order, B then Other.
    const Case cases[] = {
        {"cuts the base in two", {{50, 0}, {70, 0}, {70, 100}, {50, 100}}, true, {"Other", "B", "B_1"}, nullptr},
        {"covers the base", {{0, 0}, {150, 0}, {150, 100}, {0, 100}}, true, {"Other"}, nullptr},
        {"misses the base", {{150, 100}, {190, 100}, {190, 140}}, false, {"B", "Other"},
         "The cutter does not overlap the selected Base polygon."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load({shape(boolean_rect(10, 10, 110, 60), "B", {{"color", "teal"}, {"group", "Parts"}, {"class_id", 0}}),
              shape(boolean_rect(130, 10, 160, 40), "Other")});
        app.set_current_tool("subtract_tool");
        app._ensure_selection_service().start_boolean(0);
        app.set_current_points(c.cutter);
        const std::size_t before = entries();
        const std::size_t shown = prompts();
        EXPECT_EQ(app.execute_subtract_operation(), c.answer);
        EXPECT_THAT(names(), ::testing::ElementsAreArray(c.names));
        EXPECT_TRUE(app.current_points().empty());
        if (c.message) {
            ASSERT_EQ(prompts(), shown + 1);
            EXPECT_EQ(last_prompt().title, "Subtract");
            EXPECT_EQ(last_prompt().text, c.message);
            EXPECT_EQ(entries(), before);
            continue;
        }
        EXPECT_EQ(prompts(), shown);
        // The history entry is recorded even when nothing is left of the base.
        EXPECT_EQ(entries(), before + 1);
        EXPECT_EQ(last_entry(), "Subtract from B");
        EXPECT_EQ(app.selected_polygon_index(), std::nullopt);
        EXPECT_TRUE(app.boolean_selection().empty());
        for (const std::string& name : {"B", "B_1"}) {
            if (const ShapeRecord* part = find(name)) {
                EXPECT_EQ(part->data["color"], "teal");
                EXPECT_EQ(part->data["group"], "Parts");
                // Drawn cutters take their whole area, boundary included.
                for (const PixelCoord& p : *part->pixels) EXPECT_FALSE(p.column >= 50 && p.column <= 70);
            }
        }
        expect_consistent();
    }
}

// Both refusals come before a cut is tried and answer std::nullopt. Two points enclose no area, so
// the second one asks for a drawing; unlike with a cutter that misses, the points are kept.
TEST_F(BooleanTools, DrawnCutterRefusalsWithoutABaseOrPoints) {
    load({shape(boolean_rect(10, 10, 110, 60), "B")});
    EXPECT_EQ(app.execute_subtract_operation(), std::nullopt);
    EXPECT_EQ(last_prompt().text, "No base polygon selected.");
    app.set_selected_polygon_index(0);
    app.set_current_points({{1, 1}, {5, 5}});
    EXPECT_EQ(app.execute_subtract_operation(), std::nullopt);
    EXPECT_EQ(last_prompt().text, "Draw a cutter shape first.");
    EXPECT_EQ(app.current_points().size(), 2u);
}

// Subtracts selected shapes from the first one picked. A single circle cut from a circle or
// ellipse keeps the exact form, stored as analytic members beside the outline; a rectangle cutter
// or a second circle gives a plain polygon without shape_type. The result takes over the name,
// colour and group of the base.
TEST_F(BooleanTools, SelectedCuttersKeepExactCirclesAndOtherwiseCutTheRaster) {
    const double pi = std::numbers::pi;
    // The sign of area picks the check: a positive value is compared with the exact area, a
    // negative one asks for comparison with a pixel count, and 0 skips both.
    struct Case {
        const char* name;
        std::vector<ShapeRecord> shapes;  // the base first, then the cutters
        const char* type;                 // of the result; nullptr for a plain polygon
        std::size_t holes, analytic_holes, subtractions;
        double area;  // 0: not checked here
    };
    // Small spans 80 to 120 inside Big's 50 to 150, so it counts as a hole both in the outline and
    // exactly, and the area is pi * (2500 - 400), about 6597.3. The circle at (150, 75) is centred
    // on the ellipse's right end, so it bites the edge and makes no hole, only a subtraction. The
    // last two cases give one and two holes in plain polygons.
    const std::vector<Case> cases = {
        {"circle in circle", {circle(100, 75, 50, "Big"), circle(100, 75, 20, "Small")},
         "circle", 1, 1, 1, pi * (50.0 * 50.0 - 20.0 * 20.0)},
        {"circle over an ellipse's edge", {boolean_ellipse(90, 75, 60, 30, "Big"), circle(150, 75, 15, "Small")},
         "ellipse", 0, 0, 1, -1},
        {"rectangle from circle",
         {circle(100, 75, 50, "Big"), shape(boolean_rect(90, 65, 110, 85), "Small", {{"shape_type", "rectangle"}})},
         nullptr, 1, 0, 0, 0},
        {"two circles from a circle",
         {circle(100, 75, 50, "Big"), circle(80, 75, 10, "Small"), circle(120, 75, 10, "Tiny")},
         nullptr, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.shapes);
        app._ensure_document_commands().update_shape(0, {{"color", "plum"}, {"group", "Parts"}});
        const std::vector<ShapeRecord> before = app.polygons();
        const Json& base = before[0].data;
        std::vector<ShapeIndex> order;
        for (std::size_t i = 0; i < c.shapes.size(); ++i) order.push_back(static_cast<ShapeIndex>(i));
        app.set_boolean_selection(order);
        app.set_current_tool("subtract_tool");
        app.execute_selected_polygon_subtract();
        // The cutters stay; the result comes last.
        ASSERT_EQ(app.polygons().size(), c.shapes.size());
        // The base at index 0 is gone, so the cutter that was at i is now at i - 1, with its data
        // unchanged.
        for (std::size_t i = 1; i < c.shapes.size(); ++i) {
            EXPECT_EQ(app.polygons()[i - 1].data, before[i].data);
        }
        const Json& result = app.polygons().back().data;
        EXPECT_EQ(shape_name(result), "Big");
        EXPECT_EQ(result["color"], "plum");
        EXPECT_EQ(result["group"], "Parts");
        if (c.type) {
            EXPECT_EQ(result["shape_type"], c.type);
            EXPECT_EQ(result["center"], base["center"]);
        } else {
            EXPECT_FALSE(result.contains("shape_type"));
        }
        EXPECT_EQ(member(result, "holes").size(), c.holes);
        EXPECT_EQ(member(result, "analytic_holes").size(), c.analytic_holes);
        EXPECT_EQ(member(result, "analytic_subtractions").size(), c.subtractions);
        const cv::Size size(kBooleanWidth, kBooleanHeight);
        // So tight that the 64-point outlines would not pass: for circle in circle they give about
        // 6586.8, more than 10 below the exact value.
        if (c.area > 0) EXPECT_NEAR(shape_area(result, size), c.area, 1e-6);
        if (c.area < 0) {
            const cv::Mat exact = *polygon_mask(c.shapes[0].data, size) & ~*polygon_mask(c.shapes[1].data, size);
            EXPECT_DOUBLE_EQ(shape_area(result, size), cv::countNonZero(exact));
        }
        EXPECT_EQ(last_entry(), "Subtract " + std::to_string(c.shapes.size() - 1) + " polygon(s) from Big");
        EXPECT_TRUE(app.boolean_selection().empty());
        EXPECT_EQ(app.selected_polygon_index(), std::nullopt);
        expect_consistent();
    }
}

TEST_F(BooleanTools, SelectedCuttersKeepTheirBoundaryRingInTheBase) {
    // A cutter over the base's edge: the base keeps the cutter's outermost pixels, so the two
    // still touch, and a hidden base's parts come back visible.
    load({shape(boolean_rect(10, 10, 100, 60), ""), shape(boolean_rect(60, 30, 120, 90), "Cut")});
    app._ensure_document_commands().set_visibility(0, false);
    app.set_boolean_selection({0, 1});
    app.execute_selected_polygon_subtract();
    ASSERT_EQ(app.polygons().size(), 2u);
    const cv::Size size(kBooleanWidth, kBooleanHeight);
    // The base was at index 0 and has been replaced by a part at the end, so the cutter is now
    // first and the remaining base second.
    const cv::Mat cutter = *polygon_mask(app.polygons()[0].data, size);
    const cv::Mat result = *polygon_mask(app.polygons()[1].data, size);
    // The ring's row and column inside the base (41 + 30 pixels) and the few that the
    // outline's simplification adds; a cutter removed whole leaves only those few.
    const int shared = cv::countNonZero(cutter & result);
    // The ring inside the base is row 30 from x = 60 to 100 and column 60 from y = 31 to 60, 71
    // pixels in all. The bounds leave room on both sides for the simplified outline.
    EXPECT_GE(shared, 60);
    EXPECT_LT(shared, 100);
    // The base has no name, and the history entry calls it Base.
    EXPECT_EQ(last_entry(), "Subtract 1 polygon(s) from Base");
    EXPECT_TRUE(app.polygon_visibility()[1]);
}

// One cutter that misses stops the whole subtraction, even though Near overlaps the base from (50,
// 50) to (60, 60). The message lists only those that miss, and the unnamed one is called by its
// place counted from 1, so index 3 reads Polygon 4.
TEST_F(BooleanTools, SelectedCuttersThatMissTheBaseAreNamed) {
    load({shape(boolean_rect(10, 10, 60, 60), "Base"), shape(boolean_rect(100, 10, 120, 30), "Far"),
          shape(boolean_rect(50, 50, 70, 70), "Near"), shape(boolean_rect(100, 100, 120, 120), "")});
    const std::size_t before = entries();
    app.set_boolean_selection({0});
    app.execute_selected_polygon_subtract();
    EXPECT_EQ(last_prompt().text, "Select the Base polygon first, then select at least one Cutter polygon.");
    app.set_boolean_selection({0, 1, 2, 3});
    app.execute_selected_polygon_subtract();
    EXPECT_EQ(last_prompt().title, "Subtract");
    EXPECT_EQ(last_prompt().text,
              "Every Cutter polygon must overlap the Base polygon. These Cutters do not overlap: "
              "Far, Polygon 4");
    EXPECT_THAT(app.boolean_selection(), ElementsAre(0, 1, 2, 3));
    EXPECT_EQ(app.polygons().size(), 4u);
    EXPECT_EQ(entries(), before);
}

// --- split -------------------------------------------------------------------------------

TEST_F(BooleanTools, SplitCutsThePrimaryShapeAlongTheInfiniteLine) {
    struct Case {
        const char* name;
        std::string shape_name;
        PointList line;
        std::optional<bool> answer;
        std::vector<std::string> names;
        const char* message;
    };
    const char* const crossing = "The line must cross the polygon and create two valid regions.";
    // Only the first two points count; the third in the first row is ignored. They give a
    // direction, not a length: (60, 0) to (60, 5) ends above the shape, which starts at y = 10,
    // and still cuts it. The corner line takes off a triangle of 3 * 3 / 2 = 4.5 square pixels, so
    // the whole split is refused. Equal points give no direction.
    const Case cases[] = {
        // Downward: the first part is the screen's left side.
        {"named, through the middle", "R", {{60, 0}, {60, 5}, {0, 0}}, true, {"R_1", "R_2"}, nullptr},
        {"unnamed", "", {{0, 30}, {10, 30}}, true, {"Poly_1", "Poly_2"}, nullptr},
        {"missing the shape", "R", {{150, 0}, {150, 10}}, false, {"R"}, crossing},
        {"cutting off a corner below 10 pixels²", "R", {{10, 13}, {13, 10}}, false, {"R"}, crossing},
        {"one point twice", "R", {{40, 40}, {40, 40}}, false, {"R"}, "Split line endpoints must be different."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load({shape(boolean_rect(10, 10, 110, 60), c.shape_name, {{"color", "teal"}, {"class_id", 0}})});
        app.set_current_tool("split_tool");
        app.set_selected_polygon_index(0);
        app.set_current_points(c.line);
        const std::size_t before = entries();
        EXPECT_EQ(app.execute_split_operation(), c.answer);
        EXPECT_THAT(names(), ::testing::ElementsAreArray(c.names));
        EXPECT_TRUE(app.current_points().empty());
        if (c.message) {
            EXPECT_EQ(last_prompt().title, "Split");
            EXPECT_EQ(last_prompt().text, c.message);
            EXPECT_EQ(entries(), before);
            continue;
        }
        EXPECT_EQ(last_entry(), "Surgical split of " + (c.shape_name.empty() ? std::string("Poly") : c.shape_name));
        EXPECT_EQ(app.selected_polygon_index(), std::nullopt);
        for (const ShapeRecord& part : app.polygons()) {
            EXPECT_EQ(part.data["color"], "teal");
            EXPECT_EQ(part.data["class_id"], 0);
        }
        expect_consistent();
    }
    // Right of the downward line (screen left) is the first part.
    load({shape(boolean_rect(10, 10, 110, 60), "R")});
    app.set_selected_polygon_index(0);
    app.set_current_points({{60, 0}, {60, 5}});
    app.execute_split_operation();
    ASSERT_TRUE(find("R_1") && find("R_2"));
    // The line's own column 60 belongs to the first part and the second starts at 61, so no pixel
    // is in both.
    for (const PixelCoord& p : *find("R_1")->pixels) EXPECT_LE(p.column, 60);
    for (const PixelCoord& p : *find("R_2")->pixels) EXPECT_GT(p.column, 60);
    // Without a primary shape or two points nothing happens.
    app.set_current_points({{60, 0}});
    EXPECT_EQ(app.execute_split_operation(), std::nullopt);
}

// A locked or hidden shape can be made the primary one through the layers tree; the cutting
// tools used to cut it regardless.
TEST_F(BooleanTools, ALockedOrHiddenPrimaryIsNotCut) {
    struct Case {
        const char* tool;
        PointList points;
        bool hide;  // hidden instead of locked
    };
    const Case cases[] = {
        {"split_tool", {{60, 0}, {60, 100}}, false},
        {"split_tool", {{60, 0}, {60, 100}}, true},
        {"subtract_tool", {{50, 0}, {70, 0}, {70, 100}}, false},
        {"subtract_tool", {{50, 0}, {70, 0}, {70, 100}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tool << (c.hide ? " hidden" : " locked"));
        load({shape(boolean_rect(10, 10, 110, 60), "R")});
        if (c.hide) {
            app._ensure_document_commands().set_visibility(0, false);
        } else {
            app._ensure_document_commands().update_shape(0, {{"locked", true}});
        }
        app.set_current_tool(c.tool);
        // Canvas presses do not pick locked or hidden shapes, so the shape is made primary through
        // the inspector. If this failed, the later checks would pass merely for want of a primary
        // shape.
        ASSERT_TRUE(app._ensure_controllers().inspector.focus(0));
        app.set_current_points(c.points);
        const Json before = app.polygons()[0].data;
        const std::size_t entries_before = entries();
        // The right click sets off the operation of the current tool, so the refusal is tested
        // along the path of real use; the split is then called directly as well.
        events().handle_right_click_dispatch(at(0, 0));
        EXPECT_EQ(app.polygons().size(), 1u);
        EXPECT_EQ(app.polygons()[0].data, before);
        EXPECT_EQ(entries(), entries_before);
        EXPECT_EQ(app.execute_split_operation(), std::nullopt);
    }
}

// Picking refuses locked shapes and shapes of locked layers, but either can be locked after it
// was picked; the merge and the selected-cutter subtraction used it regardless.
TEST_F(BooleanTools, AShapeLockedAfterPickingTakesNoPart) {
    enum class Change { lock, lock_group };
    struct Case {
        const char* label;
        const char* tool;
        const char* changed;  // the shape locked after the picks
        Change change;
        std::vector<std::string> names_after;
        const char* message;  // the refusal, or empty when the others are used
    };
    const char* apart = "None of the selected polygons are adjacent. Nothing to merge.";
    // With one base and one cutter, losing either leaves too little to subtract, so the three
    // subtract rows share this text.
    const char* select_base =
        "Select the Base polygon first, then select at least one Cutter polygon.";
    const Case cases[] = {
        // Without B, A and C lie apart.
        {"merge, the link locked", "merge_tool", "B", Change::lock, {"A", "B", "C"}, apart},
        {"merge, the link's layer locked", "merge_tool", "B", Change::lock_group, {"A", "B", "C"},
         apart},
        {"merge, an end locked", "merge_tool", "C", Change::lock, {"C", "A_merged"}, ""},
        {"subtract, base locked", "subtract_tool", "A", Change::lock, {"A", "B", "C"}, select_base},
        {"subtract, cutter locked", "subtract_tool", "B", Change::lock, {"A", "B", "C"}, select_base},
        {"subtract, cutter's layer locked", "subtract_tool", "B", Change::lock_group,
         {"A", "B", "C"}, select_base},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A and B overlap, B and C touch; only B lies in the layer "G".
        load({shape(boolean_rect(10, 10, 60, 60), "A"), shape(boolean_rect(50, 20, 90, 50), "B", {{"group", "G"}}),
              shape(boolean_rect(90, 20, 120, 50), "C")});
        app._ensure_document_commands().update_group("G", {{"locked", false}});
        app.set_current_tool(c.tool);
        const bool merge = std::string(c.tool) == "merge_tool";
        // One press inside each shape, clear of the overlap from 50 to 60: (20, 20) in A, (70, 30)
        // in B, (110, 30) in C.
        for (const auto& [x, y] : {std::pair{20, 20}, std::pair{70, 30}, std::pair{110, 30}}) {
            if (merge) {
                app.handle_boolean_selection_click(at(x, y));
            } else if (x < 100) {  // base A, cutter B
                app.handle_subtract_click(at(x, y));
            }
        }
        // Makes sure that the picks were taken. Without it a refusal could come from an empty
        // selection instead of the lock.
        ASSERT_EQ(app.boolean_selection().size(), merge ? 3u : 2u);
        const ShapeIndex changed = index_of(c.changed);
        DocumentCommandService& commands = app._ensure_document_commands();
        switch (c.change) {
            case Change::lock: commands.update_shape(changed, {{"locked", true}}); break;
            case Change::lock_group: commands.update_group("G", {{"locked", true}}); break;
        }
        // Copied after the lock, so the comparison includes the lock flag and shows a later change
        // to the shape.
        const Json kept = app.polygons()[static_cast<std::size_t>(changed)].data;
        const std::size_t entries_before = entries();
        const std::size_t prompts_before = prompts();
        events().handle_right_click_dispatch(at(0, 0));
        EXPECT_EQ(names(), c.names_after);
        const ShapeRecord* after = find(c.changed);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->data, kept);
        if (*c.message != '\0') {
            ASSERT_EQ(prompts(), prompts_before + 1);
            EXPECT_EQ(last_prompt().text, c.message);
            EXPECT_EQ(entries(), entries_before);
        } else {
            EXPECT_EQ(prompts(), prompts_before);
            EXPECT_EQ(entries(), entries_before + 1);
            expect_consistent();
        }
    }
}

// --- shapes from a mask ------------------------------------------------------------------

TEST_F(BooleanTools, ShapesFromAMaskOnePerRegionNamedInTurn) {
    load({});
    cv::Mat mask = cv::Mat::zeros(kBooleanHeight, kBooleanWidth, CV_8UC1);
    mask(cv::Rect(10, 10, 30, 20)).setTo(255);
    mask(cv::Rect(15, 15, 10, 5)).setTo(0);   // a hole
    mask(cv::Rect(100, 50, 20, 20)).setTo(255);
    mask(cv::Rect(150, 100, 3, 3)).setTo(255);  // a speck below 10 pixels²
    // Colour, name, group and class for each shape made. A name already used gets a suffix, so the
    // second region becomes N_1.
    const MaskShapeProperties props{"orange", "N", "Parts", 2};
    const std::vector<ShapeIndex> added = app._create_polygons_from_mask(mask, props);
    EXPECT_THAT(added, ElementsAre(0, 1));
    EXPECT_THAT(names(), ElementsAre("N", "N_1"));
    const Json& first = app.polygons()[0].data;
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys, ::testing::IsSupersetOf({"points", "holes", "color", "group", "name",
                                                "class_id", "locked"}));
    EXPECT_FALSE(first.contains("shape_type"));
    // Regions come in OpenCV's tracing order; the framed one keeps its hole.
    EXPECT_EQ(first["holes"].size() + app.polygons()[1].data["holes"].size(), 1u);
    EXPECT_EQ(first["color"], "orange");
    EXPECT_EQ(first["group"], "Parts");
    EXPECT_EQ(first["locked"], false);
    EXPECT_EQ(app.polygon_visibility(), (std::vector<bool>{true, true}));

    // The same regions from a patch of the mask: the same shapes, at the same place.
    const std::vector<ShapeRecord> from_image = app.polygons();
    load({});
    // Covers x 5 to 134 and y 5 to 94: both large regions, but not the speck. Pixel positions in
    // the patch count from its own corner, so the first region starts at (5, 5) there and must be
    // moved by the rectangle's origin to give (10, 10) again.
    const cv::Rect part(5, 5, 130, 90);
    app._create_polygons_from_mask(MaskPatch{mask(part).clone(), part}, props);
    ASSERT_EQ(app.polygons().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(app.polygons()[i].data, from_image[i].data);
        EXPECT_TRUE(*app.polygons()[i].pixels == *from_image[i].pixels);
    }
    EXPECT_TRUE(app._create_polygons_from_mask(cv::Mat::zeros(kBooleanHeight, kBooleanWidth, CV_8UC1), props)
                    .empty());
}

// --- against python3-shapely -------------------------------------------------------------

Json rings_of(const OstrealApp& app_const, const std::vector<std::string>& prefixes) {
    OstrealApp& app = const_cast<OstrealApp&>(app_const);
    Json parts = Json::array();
    for (const ShapeRecord& s : app.polygons()) {
        const std::string name = shape_name(s.data);
        for (const std::string& prefix : prefixes) {
            // True when the name starts with the prefix. Blob therefore finds both parts of a cut
            // Blob, and the break keeps a shape that fits several prefixes from being listed
            // twice.
            if (name.rfind(prefix, 0) == 0) {
                parts.push_back({{"points", s.data["points"]}, {"holes", s.data["holes"]}});
                break;
            }
        }
    }
    return parts;
}

// Collects five cases, each with the operation, its input rings and the parts the application
// produced, and hands them as JSON to one Python script. Shapely repeats each operation on the
// same input, and the script prints one line of verdicts for each case. Lines are matched to the
// expected counts by position, so a new case needs its counts at the same place.
TEST_F(BooleanTools, ResultsMatchShapelysUnionDifferenceAndSplit) {
    // A U whose arms span x 10 to 40 and 90 to 120 and whose opening reaches down to y = 80. The
    // lid ends at y = 30, so the union encloses a hole from (40, 30) to (90, 80).
    const Json u_shape = Json::array({{10, 10}, {40, 10}, {40, 80}, {90, 80}, {90, 10}, {120, 10},
                                      {120, 110}, {10, 110}});
    const Json lid = boolean_rect(30, 5, 100, 30);
    const Json blob = Json::array({{20, 20}, {150, 15}, {170, 90}, {90, 130}, {15, 100}});
    Json cases = Json::array();

    // Union: the U and a lid over its opening enclose a hole.
    load({shape(u_shape, "U"), shape(lid, "Lid")});
    app.set_boolean_selection({0, 1});
    app.execute_merge_operation();
    cases.push_back({{"op", "union"}, {"a", u_shape}, {"b", lid}, {"ours", rings_of(app, {"U_merged"})}});

    // Difference: a drawn band cuts the blob in two; a drawn square makes a hole in it.
    const Json band = Json::array({{70, 0}, {100, 0}, {110, 149}, {80, 149}});
    const Json square = boolean_rect(40, 40, 70, 70);
    for (const Json& cutter : {band, square}) {
        load({shape(blob, "Blob")});
        app.set_selected_polygon_index(0);
        app.set_current_points(shape_points(Json{{"points", cutter}}));
        // Fatal, because after a refusal rings_of would collect the uncut Blob and compare it as
        // though it were the result.
        ASSERT_EQ(app.execute_subtract_operation(), true);
        cases.push_back({{"op", "difference"}, {"a", blob}, {"b", cutter}, {"ours", rings_of(app, {"Blob"})}});
    }

    // Split: a line across both arms of the U leaves two pieces above it and one below.
    load({shape(u_shape, "U")});
    app.set_selected_polygon_index(0);
    // At the arms the line lies between y = 40 and 50, above the opening's floor at 80, so it cuts
    // each arm and leaves the bottom in one piece.
    app.set_current_points({{0, 50}, {130, 40}});
    ASSERT_EQ(app.execute_split_operation(), true);
    // One split gives two cases, one for each side. Both arms carry names that begin with U_2,
    // which the prefix search gathers together.
    for (const char* side : {"U_1", "U_2"}) {
        cases.push_back({{"op", "split"}, {"side", side}, {"a", u_shape}, {"line", {{0, 50}, {130, 40}}},
                         {"ours", rings_of(app, {side})}});
    }

    // The data goes in as an escaped byte literal, so no quote in the JSON can end it early. For
    // the split, the line is drawn out 100 times each way and a piece goes to side 1 when the
    // cross product is not negative: with the direction (130, -10), a point (65, 95) in the bottom
    // gives 130 * 45 + 10 * 65 = 6500, and (25, 25) in an arm gives -3000.
    const std::string script = R"PY(
import json, sys
from shapely.geometry import Polygon, MultiPolygon, LineString
from shapely.ops import split, unary_union
cases = json.loads()PY" + oracle::python_literal(dump_json(cases)) + R"PY()
for case in cases:
    a = Polygon(case["a"])
    if case["op"] == "union":
        expected = unary_union([a, Polygon(case["b"])])
    elif case["op"] == "difference":
        expected = a.difference(Polygon(case["b"]))
    else:
        (x1, y1), (x2, y2) = case["line"]
        dx, dy = x2 - x1, y2 - y1
        far = LineString([(x1 - 100 * dx, y1 - 100 * dy), (x2 + 100 * dx, y2 + 100 * dy)])
        pieces = []
        for piece in split(a, far).geoms:
            p = piece.representative_point()
            first = dx * (p.y - y1) - dy * (p.x - x1) >= 0
            if first == (case["side"].endswith("_1")):
                pieces.append(piece)
        expected = unary_union(pieces)
    ours = [Polygon(part["points"], part["holes"]) for part in case["ours"]]
    valid = all(p.is_valid for p in ours)
    mine = unary_union(ours)
    iou = mine.intersection(expected).area / mine.union(expected).area
    parts = lambda g: list(g.geoms) if hasattr(g, "geoms") else [g]
    holes = lambda g: sum(len(p.interiors) for p in parts(g))
    print(case["op"], case.get("side", ""), valid, round(iou, 4) >= 0.97,
          len(ours) == len(parts(expected)), sum(len(p.interiors) for p in ours) == holes(expected),
          len(ours), holes(expected), round(iou, 4))
)PY";
    const std::string output = oracle::run_python(script);
    std::vector<std::string> lines;
    std::string line;
    for (char ch : output) {
        if (ch == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += ch;
        }
    }
    // Fatal, because counts is indexed by line below and has five entries, one for each case.
    ASSERT_EQ(lines.size(), cases.size()) << output;
    // Parts and holes: the enclosed hole, the blob in two, the blob's hole, the U's bottom
    // below the line and its two arms above it.
    const std::vector<std::pair<std::size_t, std::size_t>> counts = {{1, 1}, {2, 0}, {1, 1}, {1, 0}, {2, 0}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // Valid, IoU of at least 0.97, the same numbers of parts and holes.
        EXPECT_NE(lines[i].find(" True True True True "), std::string::npos);
        // Adds the expected numbers to the first check: for the union, four times True and then 1
        // 1. The last space keeps a 1 from matching the start of 10.
        EXPECT_NE(lines[i].find(" True True True True " + std::to_string(counts[i].first) + " " +
                                std::to_string(counts[i].second) + " "),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace quorrin
