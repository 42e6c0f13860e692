/*
 * Checks how shapes and view state become a flat list of drawing commands, without opening a
 * window. Most tests build a scene with build_annotation_scene, turn its commands into short text
 * lines and compare these in order, since later commands are drawn on top. Others call the helpers
 * for styles, ellipse arcs and analytic subtraction directly and measure the points they return.
 * Between them they cover truncation under zoom, style precedence, visibility, labels, and the
 * exact outline of an ellipse with others cut out of it.
 */
#include "annotation_core/geometry/rendering.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::J;

// One line per command, so that a whole scene compares readably.
std::string points_text(const ScenePath& points) {
    std::string out;
    // Each point brings its own leading space, so an empty path gives an empty string and the
    // callers need no separator.
    for (const cv::Point2d& p : points) out += fmt::format(" {},{}", p.x, p.y);
    return out;
}

std::string dash_text(const Dash& dash) {
    // A solid line adds no text, which keeps the expected lines of undashed commands short.
    if (dash.empty()) return "";
    return fmt::format(" dash {}", fmt::join(dash, ","));
}

std::string describe(const RenderCommand& command) {
    // std::visit picks the overload for the command actually stored. It compiles only if each
    // alternative of RenderCommand can be handled, so a new kind of command needs an overload
    // here.
    struct Describer {
        std::string operator()(const PathCommand& c) const {
            // A path reads, for example, "line orange w3 dash 2,2 rounded: 0,0 8,4". The word
            // "polygon" stands for a closed path; a fill is named only when one is set.
            return fmt::format("{} {} w{}{}{}{}:{}", c.closed ? "polygon" : "line", c.stroke,
                               c.width, dash_text(c.dash), c.rounded ? " rounded" : "",
                               c.fill.empty() ? "" : " fill " + c.fill, points_text(c.points));
        }
        std::string operator()(const EllipseCommand& c) const {
            return fmt::format("ellipse {} w{}{}: {},{},{},{}", c.stroke, c.width,
                               dash_text(c.dash), c.bounds[0], c.bounds[1], c.bounds[2],
                               c.bounds[3]);
        }
        std::string operator()(const HandleCommand& c) const {
            return fmt::format("handle {} r{} {} on {} w{} tag {}: {},{}", c.shape, c.radius,
                               c.fill, c.stroke, c.width, c.tag, c.center.x, c.center.y);
        }
        std::string operator()(const TextCommand& c) const {
            return fmt::format("text '{}' {} on {} {} {} {} anchor {}: {},{}", c.text, c.color,
                               c.stroke, c.font.family, c.font.size, c.font.weight, c.anchor,
                               c.position.x, c.position.y);
        }
    };
    return std::visit(Describer{}, command);
}

std::vector<std::string> describe(const RenderScene& scene) {
    std::vector<std::string> lines;
    // Lines keep the order of the commands, so comparing the list also checks what is drawn over
    // what.
    for (const RenderCommand& command : scene.commands) lines.push_back(describe(command));
    return lines;
}

template <typename Command>
std::vector<Command> commands_of(const RenderScene& scene) {
    std::vector<Command> found;
    for (const RenderCommand& command : scene.commands) {
        // Matching commands are copied out, so the result stays valid when the scene passed in was
        // a temporary.
        if (const auto* typed = std::get_if<Command>(&command)) found.push_back(*typed);
    }
    return found;
}

std::vector<std::string> label_texts(const RenderScene& scene) {
    std::vector<std::string> texts;
    for (const TextCommand& text : commands_of<TextCommand>(scene)) texts.push_back(text.text);
    return texts;
}

std::vector<ShapeRecord> records(const std::vector<Json>& shapes) {
    std::vector<ShapeRecord> out;
    for (const Json& shape : shapes) out.push_back({shape, nullptr});
    return out;
}

Json render_square(std::string name, double x, std::string group = "Default") {
    // A square with a side of 2 whose left edge is at x. Squares placed 3 apart therefore do not
    // touch.
    return {{"points", J(fmt::format("[[{0},0],[{1},0],[{1},2],[{0},2]]", x, x + 2))},
            {"color", "blue"},
            {"name", std::move(name)},
            {"group", std::move(group)}};
}

RenderScene scene_of(const std::vector<ShapeRecord>& shapes, AnnotationRenderState state) {
    // The state is taken by value, so callers can write it as a temporary with just the fields
    // that matter and leave the shapes to this line.
    state.shapes = shapes;
    return build_annotation_scene(state);
}

// The tail shared by the expected label lines: the black outline, the font and the anchor. The
// text and its own colour come before it, the position after.
const std::string kLabel = "black Segoe UI 10 bold anchor w";

TEST(AnnotationScene, PolygonGivesOutlineHolesHandlesAndLabelInThatOrder) {
    // Canvas points are truncated toward zero, the label's mean is rounded down: a negative
    // coordinate tells the two apart.
    const auto shapes = records({J(R"({"points": [[-1.2, 0], [0, 0], [0.4, 2]], "color": "#12AB34",
        "name": "Part", "holes": [[[0.1, 0.1], [0.2, 0.1], [0.2, 0.3]], [[0, 0], [1, 1]]]})")});
    // The point -1.2 is cut to -1 and 0.4 to 0. The label's x is the mean (-1.2 + 0 + 0.4) / 3 =
    // -0.27, which rounds down to -1, where truncation would have given 0. The first hole still
    // yields three points although they fall together on one pixel after truncation.
    EXPECT_THAT(describe(scene_of(shapes, {.draw_order = {0}})),
                ElementsAre("polygon #12ab34 w2: -1,0 0,0 0,2",
                            "polygon #12ab34 w2: 0,0 0,0 0,0",  // the two-point ring is left out
                            "handle circle r3 white on #333333 w1 tag vertex: -1,0",
                            "handle circle r3 white on #333333 w1 tag vertex: 0,0",
                            "handle circle r3 white on #333333 w1 tag vertex: 0,2",
                            "text 'Part' white on " + kLabel + ": -1,0"));
}

TEST(AnnotationScene, ZoomScalesPointsBeforeTruncating) {
    const auto shapes = records({J(R"({"points": [[1, 1], [3.3, 1], [3.3, 2.7]]})")});
    // Scaling first gives 3.3 * 1.5 = 4.95, cut to 4, and 2.7 * 1.5 = 4.05, also 4. Truncating
    // before the zoom would give 3 * 1.5 = 4.5 and 2 * 1.5 = 3. The label's mean (2.53, 1.57)
    // becomes (3.8, 2.35) and lands on 3,2.
    EXPECT_THAT(describe(scene_of(shapes, {.draw_order = {0}, .zoom = 1.5})),
                ElementsAre("polygon #ff0000 w2: 1,1 4,1 4,4", ::testing::StartsWith("handle"),
                            ::testing::StartsWith("handle"), ::testing::StartsWith("handle"),
                            "text 'Poly1' white on " + kLabel + ": 3,2"));

    // A zoom of 0 (or no number at all) is taken as 1e-9: everything lands on the origin.
    for (double zoom : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN()}) {
        // NaN is part of the list because it compares false with every number, so a plain test for
        // zoom <= 0 would let it through.
        const RenderScene scene = scene_of(shapes, {.draw_order = {0}, .zoom = zoom});
        EXPECT_EQ(describe(scene).front(), "polygon #ff0000 w2: 0,0 0,0 0,0") << zoom;
        EXPECT_EQ(commands_of<TextCommand>(scene).at(0).position, cv::Point2d(0, 0));
    }
}

TEST(AnnotationScene, PolygonWithTwoPointsHasHandlesAndLabelButNoOutline) {
    const auto shapes = records({J(R"({"points": [[0, 0], [5, 3]], "name": "Two"})")});
    // Two points enclose nothing, so the outline is dropped while the handles remain for editing.
    // The label's mean (2.5, 1.5) is rounded down to 2,1.
    EXPECT_THAT(describe(scene_of(shapes, {.draw_order = {0}})),
                ElementsAre("handle circle r3 white on #333333 w1 tag vertex: 0,0",
                            "handle circle r3 white on #333333 w1 tag vertex: 5,3",
                            "text 'Two' white on " + kLabel + ": 2,1"));
}

TEST(AnnotationScene, CircleIsOneEllipseWithFourAxisHandles) {
    // Bounds and handles are scaled exactly; only the label's centre is truncated.
    const auto shapes = records({J(R"({"shape_type": "circle", "center": [10.25, 20.5],
        "radius": 5, "points": [[5, 20], [15, 21], [10, 16], [11, 25]], "color": "green"})")});
    // The centre (10.25, 20.5) becomes (20.5, 41) and the radius 10, so the bounds are 10.5 to
    // 30.5 and 31 to 51. The handles sit at the middle of each side of these bounds. They do not
    // follow the stored points, whose first entry [5, 20] would give 10,40 and not 10.5,41.
    EXPECT_THAT(describe(scene_of(shapes, {.draw_order = {0}, .zoom = 2})),
                ElementsAre("ellipse #008000 w2: 10.5,31,30.5,51",
                            "handle circle r3 white on #333333 w1 tag vertex: 10.5,41",
                            "handle circle r3 white on #333333 w1 tag vertex: 30.5,41",
                            "handle circle r3 white on #333333 w1 tag vertex: 20.5,31",
                            "handle circle r3 white on #333333 w1 tag vertex: 20.5,51",
                            "text 'Poly1' white on " + kLabel + ": 20,41"));
}

TEST(AnnotationScene, AnalyticHolesAreEllipsesAndTheirRingsAreNotDrawnTwice) {
    const auto shapes = records({J(R"({"shape_type": "ellipse", "center": [20, 20],
        "radii": [10, 8], "points": [[10, 20], [30, 20], [20, 12], [20, 28]],
        "analytic_holes": [{"shape_type": "circle", "center": [18, 20],
        "radius": 2}], "holes": [[[16, 20], [18, 18], [20, 20]], [[22, 19], [24, 19], [24, 21]]],
        "name": "E"})")});
    const std::vector<std::string> lines = describe(scene_of(shapes, {.draw_order = {0}}));
    // The points of the first ring lie exactly 2 from (18, 20), on the circle already drawn as an
    // analytic hole, so the ring is left out. The second ring starts more than 4 away from that
    // centre and is drawn as an ordinary hole.
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 3),
                ElementsAre("ellipse #ff0000 w2: 10,12,30,28", "ellipse #ff0000 w2: 16,18,20,22",
                            "polygon #ff0000 w2: 22,19 24,19 24,21"));
    // Three outlines, four axis handles and one label: nothing else may have been added for the
    // ring that was left out.
    EXPECT_EQ(lines.size(), 3u + 4u + 1u);
}

// One state of tool, picks, selection and highlight, plus the index of the shape whose style is
// asked for. The expected style is stroke, width and dash.
struct StyleCase {
    const char* title;
    std::string tool;
    std::vector<ShapeIndex> selected;
    std::optional<ShapeIndex> highlighted;
    std::vector<ShapeIndex> boolean_selection;
    ShapeIndex index;
    ShapeStyle expected;
};

TEST(AnnotationScene, StyleFollowsTheFirstMatchingRule) {
    const Dash pick = {2, 2};
    const Dash highlight = {3, 1};
    // The rules rank from a pick under a Boolean tool, over the highlight and the selection, to
    // the shape's own colour. Under subtraction the first pick is the base, in green, and later
    // picks are cutters, in red. With picks {2, 4, 2} shape 2 is found at its first place and so
    // stays the base.
    const std::vector<StyleCase> cases = {
        {"merge pick", "merge_tool", {1}, 1, {3, 1}, 1, {"yellow", 3, pick}},
        {"merge tool, not picked, selected", "merge_tool", {1}, {}, {3}, 1, {"orange", 3, pick}},
        {"subtract base beats the highlight", "subtract_tool", {}, 4, {4, 2}, 4,
         {"#00FF00", 3, pick}},
        {"subtract cutter beats the highlight", "subtract_tool", {2}, 2, {4, 2}, 2,
         {"#FF0000", 3, pick}},
        {"a repeated pick keeps its first place", "subtract_tool", {}, {}, {2, 4, 2}, 2,
         {"#00FF00", 3, pick}},
        {"picks show only under the Boolean tools", "polygon", {}, {}, {1}, 1,
         {"#0000ff", 2, {}}},
        {"highlight beats selection", "polygon", {1}, 1, {}, 1, {"yellow", 5, highlight}},
        {"selected", "select", {0, 1}, 0, {}, 1, {"orange", 3, pick}},
        {"own colour", "polygon", {0}, 0, {}, 1, {"#0000ff", 2, {}}},
        {"no colour is red", "polygon", {}, {}, {}, 5, {"#ff0000", 2, {}}},
        {"a numeric colour is red", "polygon", {}, {}, {}, 4, {"#ff0000", 2, {}}},
    };
    // Six equal squares, so that the styles differ through the state alone. Shape 5 then loses its
    // colour and shape 4 gets a number for one, for the last two cases.
    std::vector<Json> shapes(6, render_square("S", 0));
    shapes[5].erase("color");
    shapes[4]["color"] = 12345;
    // The records are made after the colours were changed, so the scene and the direct call to
    // _shape_style see the same shapes.
    const auto live = records(shapes);
    for (const StyleCase& c : cases) {
        // The draw order holds just the shape under test, so the first path in the scene is that
        // shape's outline.
        AnnotationRenderState state{.shapes = live,
                                    .draw_order = {c.index},
                                    .tool = c.tool,
                                    .selected_indices = c.selected,
                                    .highlighted_index = c.highlighted,
                                    .boolean_selection = c.boolean_selection};
        EXPECT_EQ(_shape_style(state, c.index, shapes[c.index]), c.expected) << c.title;
        // The scene outlines the shape in the same style.
        const PathCommand outline = commands_of<PathCommand>(build_annotation_scene(state)).at(0);
        EXPECT_EQ((ShapeStyle{outline.stroke, outline.width, outline.dash}), c.expected) << c.title;
    }
}

TEST(AnnotationScene, BooleanPicksAreLabelledByTheirPlace) {
    std::vector<Json> shapes;
    for (int i = 0; i < 5; ++i) shapes.push_back(render_square(fmt::format("S{}", i), i * 3));
    const auto live = records(shapes);
    auto labels = [&](std::string tool) {
        std::vector<std::string> out;
        // Shape 4 was picked first and shape 2 second, while the draw order runs 0, 2, 4. The
        // labels must therefore come out as "2" before "1", which shows that they follow the place
        // in the picks and not the drawing. The highlight on 4 must not alter its label.
        const RenderScene scene = scene_of(live, {.draw_order = {0, 2, 4}, .tool = tool,
                                                  .highlighted_index = 4,
                                                  .boolean_selection = {4, 2}});
        for (const TextCommand& t : commands_of<TextCommand>(scene))
            out.push_back(t.text + " " + t.color);
        return out;
    };
    // A picked shape shows its place in place of its name, in the colour of its outline. Shape 0
    // was not picked and keeps its name in white.
    EXPECT_THAT(labels("subtract_tool"), ElementsAre("S0 white", "2 #FF0000", "1 #00FF00"));
    EXPECT_THAT(labels("merge_tool"), ElementsAre("S0 white", "2 yellow", "1 yellow"));
    EXPECT_THAT(labels("polygon"), ElementsAre("S0 white", "S2 white", "S4 white"));
}

// One combination of draw order, per-shape flags and group settings, with the labels expected to
// remain.
struct VisibilityCase {
    const char* title;
    std::vector<ShapeIndex> draw_order;
    std::vector<bool> visibility;
    Json groups;
    std::vector<std::string> drawn;  // labels, bottom to top
};

TEST(AnnotationScene, OnlyVisibleShapesAlongTheDrawOrderAreDrawn) {
    // Groups are chosen so that each rule has its shape: B's is switched off, C's has no entry in
    // the mapping at all, and D's has an entry that does not mention visibility.
    const auto shapes = records({render_square("A", 0), render_square("B", 3, "Hidden"),
                                 render_square("C", 6, "Lost"), render_square("D", 9, "Bare")});
    const Json groups = J(R"({"Default": {"visible": true}, "Hidden": {"visible": false},
                              "Bare": {"locked": true}})");
    // A shape is drawn unless something hides it. In the case with three flags, index 2 is hidden
    // by its own flag, and index 3 lies past the end of the list, so D stays visible.
    const std::vector<VisibilityCase> cases = {
        {"empty order", {}, {}, groups, {}},
        {"indices outside the list", {-1, 4, 100}, {}, groups, {}},
        {"hidden group; absent group and entry without visible are shown", {0, 1, 2, 3}, {},
         groups, {"A", "C", "D"}},
        {"draw order decides, repeats draw twice", {3, 0, 3}, {}, groups, {"D", "A", "D"}},
        {"hidden shape; a short list leaves the rest visible", {0, 2, 3}, {true, true, false},
         groups, {"A", "D"}},
        {"groups that are no mapping hide nothing", {0, 1}, {}, Json::array(), {"A", "B"}},
    };
    for (const VisibilityCase& c : cases) {
        const RenderScene scene = scene_of(
            shapes, {.visibility = c.visibility, .groups = c.groups, .draw_order = c.draw_order});
        EXPECT_EQ(label_texts(scene), c.drawn) << c.title;
        // Labels alone could miss an outline or handle left behind, so where no shape should
        // remain the scene must be completely empty.
        if (c.drawn.empty()) {
            EXPECT_THAT(scene.commands, IsEmpty()) << c.title;
        }
    }
}

// A redraw builds into the previous redraw's scene: nothing of that scene may survive.
TEST(AnnotationScene, BuildingIntoAnEarlierSceneReplacesItsCommands) {
    const auto shapes = records({render_square("A", 0), render_square("B", 3)});
    AnnotationRenderState state{.shapes = shapes, .draw_order = {0, 1}};
    RenderScene scene;
    build_annotation_scene(state, scene);
    EXPECT_EQ(label_texts(scene), (std::vector<std::string>{"A", "B"}));
    state.draw_order = {1};
    // The scene now goes from two shapes to one, so commands kept from the first build would make
    // it longer than the fresh scene it is compared with.
    build_annotation_scene(state, scene);
    EXPECT_EQ(describe(scene), describe(build_annotation_scene(state)));
    state.draw_order = {};
    // With nothing to draw, the earlier commands must still be removed.
    build_annotation_scene(state, scene);
    EXPECT_THAT(scene.commands, IsEmpty());
}

TEST(AnnotationScene, ShapesWithoutAnchorPointsAreSkipped) {
    const auto shapes =
        records({J(R"({"name": "Empty", "points": []})"),
                 J(R"({"name": "Bad", "points": [[0, 0], ["x", 1]]})"),
                 J(R"({"name": "NoCentre", "shape_type": "circle", "radius": 3})")});
    // No place for a label can be worked out from an empty list, from a list with a point that is
    // not a number, or for a circle without a centre. One bad point is enough to drop the whole
    // shape, even though the other point is readable.
    EXPECT_THAT(scene_of(shapes, {.draw_order = {0, 1, 2}}).commands, IsEmpty());
}

TEST(AnnotationScene, OpenCurveIsARoundedLineLabelledAtItsMiddlePoint) {
    const Json curve = J(R"({"shape_type": "bspline", "points": [[0, 0], [4, 2], [8, 0], [12, 4]],
        "control_points": [[1.25, 1], [10, 3]]})");
    const auto shapes = records({curve});
    // With four points the label takes the one at index 4 / 2 = 2, so [8, 0] at zoom 2 gives 16,0.
    // Being selected changes the line's style but brings no handles.
    EXPECT_THAT(describe(scene_of(shapes, {.draw_order = {0}, .zoom = 2, .selected_indices = {0}})),
                ElementsAre("line orange w3 dash 2,2 rounded: 0,0 8,4 16,0 24,8",
                            "text 'Curve1' white on " + kLabel + ": 16,0"));
    // Highlighted: square handles at the control points, in the outline's colour, unrounded.
    EXPECT_THAT(describe(scene_of(shapes, {.draw_order = {0}, .zoom = 2, .highlighted_index = 0})),
                ElementsAre(::testing::StartsWith("line yellow w5 dash 3,1 rounded"),
                            "handle square r3 white on yellow w1 tag vertex: 2.5,2",
                            "handle square r3 white on yellow w1 tag vertex: 20,6",
                            ::testing::StartsWith("text 'Curve1'")));
}

TEST(AnnotationScene, AngleDrawsTwoOrangeArmsAndItsValue) {
    // The four angles cover a normal value, a missing value, a missing third point, and a value
    // that lies exactly halfway between two decimals.
    const auto shapes = records({
        J(R"({"shape_type": "angle", "points": [[10, 0], [0, 0], [0, 10]], "angle_value": 37.26})"),
        J(R"({"shape_type": "angle", "points": [[10, 0], [0, 0], [0, 10]]})"),
        J(R"({"shape_type": "angle", "points": [[10, 0], [0, 0]], "name": "Short"})"),
        J(R"({"shape_type": "angle", "points": [[1, 1], [2, 2], [3, 1]], "angle_value": 0.25})"),
    });
    // Selection and highlight do not change an angle.
    EXPECT_THAT(describe(scene_of(shapes, {.draw_order = {0}, .selected_indices = {0},
                                           .highlighted_index = 0})),
                ElementsAre("line orange w2: 10,0 0,0", "line orange w2: 0,0 0,10",
                            "text '37.3\u00b0' orange on " + kLabel + ": 10,10"));
    // No value reads 0; two points draw nothing at all; one decimal rounds half to even.
    EXPECT_THAT(label_texts(scene_of(shapes, {.draw_order = {1, 2, 3}})),
                ElementsAre("0.0\u00b0", "0.2\u00b0"));
}

TEST(AnnotationScene, UnnamedShapesAreNumberedByIndex) {
    const auto shapes =
        records({J(R"({"points": [[0, 0], [1, 0], [1, 1]]})"),
                 J(R"({"shape_type": "three_point_curve", "points": [[0, 0], [1, 1]]})"),
                 J(R"({"points": [[0, 0], [1, 0], [1, 1]], "name": 7})")});
    // The number is the index plus one, counted over the whole list and not per kind, so the curve
    // at index 1 is Curve2 and not Curve1. A name given as a number is shown as its text.
    EXPECT_THAT(label_texts(scene_of(shapes, {.draw_order = {0, 1, 2}})),
                ElementsAre("Poly1", "Curve2", "7"));
}

TEST(AnnotationScene, InsideEllipseCountsTheBoundary) {
    const EllipseGeometry e{10, 20, 4, 2};
    EXPECT_TRUE(_inside_ellipse(10, 20, e));
    EXPECT_TRUE(_inside_ellipse(14, 20, e));   // on the boundary
    EXPECT_TRUE(_inside_ellipse(10, 18, e));
    EXPECT_FALSE(_inside_ellipse(14.01, 20, e));
    // Both offsets are within their radii, yet (3/4)² + (1.5/2)² = 1.125 exceeds 1. A test against
    // the bounding box would accept this point.
    EXPECT_FALSE(_inside_ellipse(13, 21.5, e));
    // With a zero or negative radius nothing is inside, not even the centre. Such an ellipse has
    // no area, and dividing by the radius would be meaningless.
    EXPECT_FALSE(_inside_ellipse(10, 20, {10, 20, 0, 2}));
    EXPECT_FALSE(_inside_ellipse(10, 20, {10, 20, 4, -1}));
}

TEST(AnnotationScene, VisibleEllipsePathsSplitAtHiddenSegments) {
    const EllipseGeometry e{0, 0, 2, 1};
    // Eight segments need nine points, because the last repeats the first to close the path. The
    // radii 2 and 1 at zoom 3 give 6 and 3. Point 2 stands a quarter turn on, at (0, 3), and is
    // compared with a tolerance since the cosine there is not exactly zero.
    const auto all = _visible_ellipse_paths(e, [](double, double) { return true; }, 3.0, 8);
    ASSERT_EQ(all.size(), 1u);
    ASSERT_EQ(all[0].size(), 9u);
    EXPECT_EQ(all[0].front(), cv::Point2d(6, 0));
    EXPECT_EQ(all[0].back(), all[0].front());
    EXPECT_NEAR(all[0][2].x, 0, 1e-12);
    EXPECT_NEAR(all[0][2].y, 3, 1e-12);

    EXPECT_THAT(_visible_ellipse_paths(e, [](double, double) { return false; }, 1.0), IsEmpty());
    // Zero segments give no path at all, even when everything is visible.
    EXPECT_THAT(_visible_ellipse_paths(e, [](double, double) { return true; }, 1.0, 0), IsEmpty());

    // Hiding the left half (x < 0) leaves the right arc, cut at angle 0 into two paths that
    // meet there: the lower quarter from angle 0 and the upper quarter back to it.
    const auto right = _visible_ellipse_paths(e, [](double x, double) { return x > 0; }, 1.0, 8);
    ASSERT_EQ(right.size(), 2u);
    EXPECT_EQ(right[0].size(), 3u);
    EXPECT_EQ(right[1].size(), 3u);
    EXPECT_EQ(right[0].front(), cv::Point2d(2, 0));
    EXPECT_EQ(right[1].back(), cv::Point2d(2, 0));
    // With y pointing down, positive y is the lower quarter. The cut points are the ellipse's
    // extremes at a quarter and three quarters of a turn.
    EXPECT_NEAR(right[0].back().y, 1, 1e-12);
    EXPECT_NEAR(right[1].front().y, -1, 1e-12);
}

Json render_circle(double cx, double cy, double r) {
    return {{"shape_type", "circle"}, {"center", {cx, cy}}, {"radius", r}};
}

Json circle_with_cutters(std::vector<Json> cutters) {
    // The base is the circle with radius 20 around (50, 50). The tests below place their cutters
    // relative to it, so moving it changes what they cover.
    Json shape = render_circle(50, 50, 20);
    shape["analytic_subtractions"] = cutters;
    return shape;
}

// Distance of a point (canvas units at zoom `z`) from the ellipse, in units of its radii.
double level(cv::Point2d p, const EllipseGeometry& e, double z = 1.0) {
    // Dividing by the zoom returns to the shape's own units. The result is 1 on the outline, below
    // 1 inside and above 1 outside, so a tolerance on it is a fraction of the radius.
    const double dx = (p.x / z - e.center_x) / e.radius_x;
    const double dy = (p.y / z - e.center_y) / e.radius_y;
    return std::sqrt(dx * dx + dy * dy);
}

TEST(AnalyticSubtraction, CutterInsideGivesBothFullOutlines) {
    const Json shape = circle_with_cutters({render_circle(50, 50, 5)});
    const auto arcs = _analytic_subtraction_commands(shape, 2.0, "orange", 3, {2, 2});
    ASSERT_EQ(arcs.size(), 2u);
    for (const PathCommand& arc : arcs) {
        // 256 segments plus the repeated first point. The path is closed by this point, so its
        // closed flag stays false.
        EXPECT_EQ(arc.points.size(), 257u);
        EXPECT_EQ(arc.points.front(), arc.points.back());
        EXPECT_EQ(arc.stroke, "orange");
        EXPECT_EQ(arc.width, 3);
        EXPECT_EQ(arc.dash, (Dash{2, 2}));
        EXPECT_FALSE(arc.closed);
        EXPECT_FALSE(arc.rounded);
        EXPECT_TRUE(arc.fill.empty());
    }
    // Angle 0 is the rightmost point: (50 + 20, 50) at zoom 2 gives (140, 100) for the base, and
    // (50 + 5, 50) gives (110, 100) for the cutter.
    EXPECT_EQ(arcs[0].points.front(), cv::Point2d(140, 100));  // base, from angle 0, zoomed
    EXPECT_EQ(arcs[1].points.front(), cv::Point2d(110, 100));  // then the cutter

    // In the scene the arcs replace the ellipse; handles and label follow as usual.
    Json outlined = shape;
    outlined["points"] = Json::array({{30, 50}, {70, 50}, {50, 30}, {50, 70}});
    const auto live = records({outlined});
    const RenderScene scene = scene_of(live, {.draw_order = {0}});
    EXPECT_EQ(commands_of<PathCommand>(scene).size(), 2u);
    EXPECT_THAT(commands_of<EllipseCommand>(scene), IsEmpty());
    EXPECT_EQ(commands_of<HandleCommand>(scene).size(), 4u);
}

TEST(AnalyticSubtraction, OverlappingCutterTracesTheBoundaryOfTheDifference) {
    const EllipseGeometry base{50, 50, 20, 20};
    const EllipseGeometry cutter{70, 50, 10, 10};  // over the right edge, across angle 0
    // The second cutter is a polygon, which has no ellipse to trace. It must be passed over
    // without spoiling the outline made by the first.
    const Json shape = circle_with_cutters({render_circle(70, 50, 10), J(R"({"shape_type": "polygon"})")});
    const auto arcs = _analytic_subtraction_commands(shape, 1.0, "red", 2, {});
    // One arc of the base (the cut removes angle 0, so nothing wraps) and one of the cutter.
    ASSERT_EQ(arcs.size(), 2u);
    // About 0.49 pixels. Arcs are cut at whole segments, so their ends can miss the true crossing
    // by up to about this length, and the tolerances below are derived from it.
    const double step = 2 * std::numbers::pi * 20 / 256;  // one segment of the base
    for (const cv::Point2d& p : arcs[0].points) {
        EXPECT_NEAR(level(p, base), 1.0, 1e-9);
        // The base's arc has to stay outside the cutter. The cutter's radius is 10, so step / 10
        // allows an overrun of one segment, expressed in units of that radius.
        EXPECT_GE(level(p, cutter), 1.0 - step / 10);
    }
    for (const cv::Point2d& p : arcs[1].points) {
        EXPECT_NEAR(level(p, cutter), 1.0, 1e-9);
        // The cutter contributes just the part inside the base, the reverse of the condition
        // above. The base's radius of 20 turns one segment into step / 20.
        EXPECT_LE(level(p, base), 1.0 + step / 20);
    }
    // The two arcs close up: each end of one lies within a segment of an end of the other.
    auto near = [&](cv::Point2d a, cv::Point2d b) { return cv::norm(a - b) < step; };
    // Either end may match, because the test does not prescribe the direction in which the two
    // arcs run.
    EXPECT_TRUE(near(arcs[0].points.front(), arcs[1].points.back()) ||
                near(arcs[0].points.front(), arcs[1].points.front()));
    EXPECT_TRUE(near(arcs[0].points.back(), arcs[1].points.back()) ||
                near(arcs[0].points.back(), arcs[1].points.front()));
}

TEST(AnalyticSubtraction, OverlappingCuttersHideEachOthersArcs) {
    const EllipseGeometry first{40, 50, 8, 8};
    const EllipseGeometry second{46, 50, 8, 8};
    // Both cutters lie within the base: the left one reaches 10 + 8 = 18 from the centre, less
    // than 20. The base therefore stays whole, and the cutters, with centres 6 apart and radii of
    // 8, overlap each other.
    const Json shape = circle_with_cutters({render_circle(40, 50, 8), render_circle(46, 50, 8)});
    const auto arcs = _analytic_subtraction_commands(shape, 1.0, "red", 2, {});
    // The whole base, the first cutter's left arc, and the second's right arc, which crosses
    // angle 0 and so comes in two parts.
    ASSERT_EQ(arcs.size(), 4u);
    EXPECT_EQ(arcs[0].points.size(), 257u);
    // The part of one cutter's edge that lies inside the other does not border the remaining area
    // and must not be drawn. The value 0.99 leaves room for ends cut at whole segments.
    for (const cv::Point2d& p : arcs[1].points) EXPECT_GE(level(p, second), 0.99);
    for (std::size_t i : {2u, 3u}) {
        for (const cv::Point2d& p : arcs[i].points) EXPECT_GE(level(p, first), 0.99);
    }
}

TEST(AnalyticSubtraction, NothingLeftDrawsTheShapeAsIfUncut) {
    // A cutter covering the whole base leaves no arc; the ellipse and its holes are drawn.
    Json shape = circle_with_cutters({render_circle(50, 50, 30)});
    shape["holes"] = J("[[[45, 45], [48, 45], [48, 48]]]");
    // The base lies inside the cutter and is hidden completely, while the cutter's edge, with
    // radius 30, runs outside the base and is hidden as well.
    EXPECT_THAT(_analytic_subtraction_commands(shape, 1.0, "red", 2, {}), IsEmpty());
    const auto live = records({shape});
    // The comparison asks for these two lines among the others and leaves handles and label open,
    // since the point here is that the outline and the hole come back.
    EXPECT_THAT(describe(scene_of(live, {.draw_order = {0}})),
                ::testing::IsSupersetOf({"ellipse #ff0000 w2: 30,30,70,70",
                                         "polygon #ff0000 w2: 45,45 48,45 48,48"}));

    // Not analytic, or without readable cutters: no exact outline.
    EXPECT_THAT(_analytic_subtraction_commands(render_circle(5, 5, 2), 1.0, "red", 2, {}), IsEmpty());
    Json polygon = J(R"({"points": [[0, 0], [9, 0], [9, 9]]})");
    polygon["analytic_subtractions"] = Json::array({render_circle(1, 1, 1)});
    EXPECT_THAT(_analytic_subtraction_commands(polygon, 1.0, "red", 2, {}), IsEmpty());
    EXPECT_THAT(_analytic_subtraction_commands(circle_with_cutters({J(R"({"radius": 3})")}), 1.0,
                                               "red", 2, {}),
                IsEmpty());
}

TEST(RenderScene, AddAppendsAndReturnsTheStoredCommand) {
    RenderScene scene;
    EXPECT_THAT(scene.commands, IsEmpty());
    // The returned reference is read before the next add, so the test does not rely on it staying
    // valid once the list grows.
    const HandleCommand& handle = scene.add(HandleCommand{});
    // The default tag is the one the expected handle lines above contain.
    EXPECT_EQ(handle.tag, "vertex");
    scene.add(TextCommand{});
    // Fatal, since both entries are accessed by index next. Their types then show that commands
    // are appended in call order.
    ASSERT_EQ(scene.commands.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<HandleCommand>(scene.commands[0]));
    // A TextCommand starts with the label font, the same one that kLabel spells out for the scene
    // tests.
    EXPECT_EQ(std::get<TextCommand>(scene.commands[1]).font, (SceneFont{"Segoe UI", 10, "bold"}));
}

}  // namespace
}  // namespace quorrin
