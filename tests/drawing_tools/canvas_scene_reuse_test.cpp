// The canvas keeps the items of each shape in view from one redraw to the next and makes anew
// only those of shapes whose data or look changed; what it shows is what a redraw from
// nothing shows, and a shape out of view has no items unless its label or handles reach in.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "annotation_core/document/document_command_service.h"
#include "drawing_tools/drawing_canvas_view.h"
#include "qt_support/fake_canvas_surface.h"
#include "qt_support/test_app.h"

namespace quorrin {
namespace {

using testing::CanvasItemKind;
using testing::FakeCanvasSurface;
using testing::RecordedItem;
using testing::TestApp;

// Everything an item draws, as text, so that two redraws compare item by item.
std::string item_text(const RecordedItem& item) {
    std::vector<std::string> points;
    for (const CanvasPoint& point : item.points) points.push_back(fmt::format("({},{})", point.x, point.y));
    return fmt::format(
        "{} {} line[{} {} {} {} {}] area[{} {} {} {} {}] text['{}' {} {} {} {} {}] image{}x{} "
        "tags[{}]",
        static_cast<int>(item.kind), fmt::join(points, ""), item.line.color, item.line.width,
        fmt::join(item.line.dash, ","), static_cast<int>(item.line.cap),
        static_cast<int>(item.line.join), item.area.outline, item.area.width,
        fmt::join(item.area.dash, ","), item.area.fill, static_cast<int>(item.area.stipple),
        item.text, item.text_style.color, item.text_style.font.family, item.text_style.font.size,
        item.text_style.font.bold, static_cast<int>(item.text_style.anchor),
        item.image_size.width(), item.image_size.height(), fmt::join(item.tags, ","));
}

std::vector<std::string> item_texts(const FakeCanvasSurface& canvas) {
    std::vector<std::string> texts;
    for (const RecordedItem& item : canvas.items()) texts.push_back(item_text(item));
    return texts;
}

ShapeRecord reuse_square(double left, double top, double side, const char* name = nullptr) {
    Json shape{{"points", {{left, top}, {left + side, top}, {left + side, top + side}, {left, top + side}}},
               {"color", "#FF0000"},
               {"group", "Default"}};
    if (name) shape["name"] = name;
    return {std::move(shape), nullptr};
}

class CanvasSceneReuse : public ::testing::Test {
protected:
    CanvasSceneReuse() {
        auto surface = std::make_unique<FakeCanvasSurface>(200, 150);
        canvas = surface.get();
        app.canvas = std::move(surface);
        app.set_working_image(cv::Mat(300, 400, CV_8UC3, cv::Scalar(90, 90, 90)));
    }

    DocumentCommandService& commands() { return app._ensure_document_commands(); }

    // Labels of the shapes drawn, in stacking order: the texts but for their black outline
    // copies and the scale bar's label.
    std::vector<std::string> labels() const {
        std::vector<std::string> found;
        for (const RecordedItem& item : canvas->items()) {
            if (item.kind == CanvasItemKind::text && item.text_style.color != "black" &&
                item.text != "100 px")
                found.push_back(item.text);
        }
        return found;
    }

    TestApp fixture;
    OstrealApp& app = fixture.app;
    FakeCanvasSurface* canvas = nullptr;
};

// After each edit, the redraw that reuses the items of unchanged shapes shows exactly what a
// redraw on a canvas without kept items shows, making at most the items of the shapes the
// edit touched.
TEST_F(CanvasSceneReuse, EachRedrawAfterAnEditShowsWhatARedrawFromNothingShows) {
    std::vector<ShapeRecord> shapes = {
        reuse_square(10, 10, 30),
        reuse_square(60, 10, 30, "Named"),
        reuse_square(10, 60, 30),
        {Json{{"shape_type", "circle"}, {"center", {130, 40}}, {"radius", 15}, {"radii", {15, 15}},
              {"color", "#00FF00"}},
         nullptr},
        {Json{{"shape_type", "bspline"}, {"points", {{100, 80}, {120, 100}, {140, 80}}},
              {"control_points", {{100, 80}, {120, 100}, {140, 80}}}},
         nullptr},
        {Json{{"shape_type", "angle"}, {"points", {{20, 110}, {50, 130}, {80, 110}}},
              {"angle_value", 61.5}},
         nullptr},
        reuse_square(300, 200, 30),  // out of view until the scroll
    };
    shapes[2].data["group"] = "G2";
    app.set_polygons(std::move(shapes));
    app.set_group_meta(Json{{"Default", {{"visible", true}, {"locked", false}}},
                            {"G2", {{"visible", true}, {"locked", false}}}});
    app.history.log_action("Loaded", app.polygons());
    app.draw_overlay();

    const auto group_visible = [&](bool visible) {
        Json groups = app.group_meta();
        groups["G2"]["visible"] = visible;
        app.set_group_meta(groups);
    };
    struct Edit {
        const char* name;
        std::function<void()> apply;
        int most_shapes_made;  // shapes whose items may be made anew
    };
    const std::vector<Edit> edits = {
        {"nothing", [] {}, 0},
        {"select", [&] { app.set_selected_polygon_indices({1}); }, 1},
        {"highlight", [&] { app.set_highlight_only_index(0); }, 1},
        {"recolour", [&] { app.edit_polygon(2).data["color"] = "#0000FF"; }, 1},
        {"rename", [&] { app.edit_polygon(1).data["name"] = "Other"; }, 1},
        {"hide a shape", [&] { app.set_polygon_visibility({true, true, true, false}); }, 0},
        {"hide a group", [&] { group_visible(false); }, 0},
        {"show them again", [&] {
             app.set_polygon_visibility({});
             group_visible(true);
         }, 2},
        {"remove the first", [&] {
             app.set_selected_polygon_indices({});
             app.set_highlight_only_index(std::nullopt);
             commands().remove_shapes({0});
             app.history.log_action("Removed", app.polygons());
         }, 5},  // the unnamed shapes after it are labelled by their new indices
        {"undo", [&] { ASSERT_TRUE(app.undo_last_polygon()); }, 6},
        {"redo", [&] { ASSERT_TRUE(app.redo_polygon()); }, 5},
        {"add", [&] { commands().add_shape(reuse_square(150, 100, 20), true, std::nullopt, true); }, 1},
        {"Boolean tool", [&] {
             app.set_boolean_selection({1, 0});
             app.set_current_tool("merge_tool");
         }, 7},
        {"back to the polygon tool", [&] { app.set_current_tool("polygon"); }, 7},
        {"zoom", [&] { app.zoom = 2.0; }, 7},
        {"scroll", [&] {
             canvas->x_view_moveto(0.7);
             canvas->y_view_moveto(0.6);
         }, 7},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        edit.apply();
        const int made_before = canvas->layers_made();
        app.draw_overlay();
        const int made = canvas->layers_made() - made_before;
        EXPECT_LE(made, edit.most_shapes_made);
        const std::vector<std::string> reused = item_texts(*canvas);

        canvas->delete_all();  // nothing kept: every item is made from the shapes
        app.draw_overlay();
        EXPECT_EQ(reused, item_texts(*canvas));
    }
    // The scroll brought the far shape into view and took the others out.
    EXPECT_THAT(labels(), ::testing::ElementsAre("Poly6"));
}

// A shape out of view has no items, unless what is drawn around its extent reaches into the
// view: its label, which runs to the right of its anchor, or its handles.
TEST_F(CanvasSceneReuse, OnlyShapesThatReachIntoTheViewAreDrawn) {
    struct Case {
        const char* what;
        ShapeRecord shape;
        bool drawn;
    };
    canvas->set_scroll_region({0, 0}, {400, 300});
    canvas->x_view_moveto(0.375);  // the view shows x 150 to 350, y 0 to 150
    ASSERT_EQ(canvas->origin().x, 150);
    const std::vector<Case> cases = {
        {"inside", reuse_square(200, 50, 20, "In"), true},
        {"right of the view", reuse_square(370, 50, 20, "Right"), false},
        {"below the view", reuse_square(200, 200, 20, "Below"), false},
        {"left, with a label that reaches in",
         reuse_square(40, 50, 20, "A label long enough to cross the edge"), true},
        {"left, with a short label", reuse_square(0, 50, 20, "L"), false},
        {"just above, with handles that reach in", reuse_square(200, -22, 20, "Up"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.set_polygons({c.shape});
        app.draw_overlay();
        const std::string name = c.shape.data["name"].get<std::string>();
        EXPECT_EQ(labels(), c.drawn ? std::vector<std::string>{name} : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace quorrin
