// Bringing the fills and the occupancy up to date after an edit of a few shapes touches only
// where those shapes lie, and must give exactly the pixels of building both from scratch: a
// run of edits (add, remove, undo, redo, reorder, recolour, hide) over overlapping shapes,
// shapes past the image edge, an ellipse and a circle with holes, an angle and an open curve.
#include "annotation_core/geometry/fill_recomposition.h"

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/occupancy.h"
#include "annotation_core/geometry/shape_bounds_grid.h"

namespace quorrin {
namespace {

// Width first, then height. Several shapes below reach past these limits, so areas and masks have
// to be cut to the image.
const cv::Size kDrawingSize(48, 36);

// Corners run from the top left to the top right and on round; the first is not repeated at the
// end.
Json outline_box(int left, int top, int right, int bottom) {
    return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

ShapeRecord drawing_square(int left, int top, int right, int bottom, const char* color, const char* group) {
    return {Json{{"points", outline_box(left, top, right, bottom)}, {"color", color}, {"group", group}},
            nullptr};
}

// Places 24 points 15 degrees apart, starting on the right: for centre (34, 20) and radii of 9 the
// first is (43, 20) and the seventh (34, 29). The ring is left unclosed.
Json drawing_ring(double cx, double cy, double rx, double ry) {
    Json points = Json::array();
    for (int k = 0; k < 24; ++k) {
        const double angle = 2.0 * CV_PI * k / 24;
        points.push_back({cx + rx * std::cos(angle), cy + ry * std::sin(angle)});
    }
    return points;
}

// The edits below address shapes by their index in this list, so inserting or reordering here
// changes which shape each step touches: 1 is the blue square, 3 the circle, 5 the angle and 7 the
// box with a hole.
std::vector<ShapeRecord> drawing_shapes() {
    std::vector<ShapeRecord> shapes;
    shapes.push_back(drawing_square(4, 4, 20, 18, "#FF0000", "A"));
    shapes.push_back(drawing_square(12, 10, 30, 26, "#0000FF", "A"));
    shapes.push_back(drawing_square(-6, -4, 10, 8, "#00FF00", "B"));  // past the top-left corner
    // Carries both the exact centre and radius and a polygon of the same circle, and is cut by
    // both kinds of hole: a box in "holes" and a circle in "analytic_holes".
    shapes.push_back({Json{{"shape_type", "circle"},
                           {"center", {34, 20}},
                           {"radius", 9},
                           {"points", drawing_ring(34, 20, 9, 9)},
                           {"holes", Json::array({outline_box(36, 14, 40, 18)})},
                           {"analytic_holes", {{{"shape_type", "circle"}, {"center", {32, 22}}, {"radius", 3}}}},
                           {"color", "#FFFF00"},
                           {"group", "B"}},
                      nullptr});
    // Spans x from 32 to 52 and y from 25 to 37, so it leaves the 48 by 36 image on two sides.
    shapes.push_back({Json{{"shape_type", "ellipse"},
                           {"center", {42, 31}},
                           {"radii", {10, 6}},
                           {"points", drawing_ring(42, 31, 10, 6)},
                           {"analytic_subtractions",
                            {{{"shape_type", "circle"}, {"center", {44, 33}}, {"radius", 2}}}},
                           {"color", "#FF00FF"},
                           {"group", "A"}},
                      nullptr});  // past the bottom-right corner
    shapes.push_back({Json{{"shape_type", "angle"},
                           {"points", {{5, 30}, {20, 20}, {35, 33}}},
                           {"color", "#00FFFF"},
                           {"group", "B"}},
                      nullptr});
    // An open curve paints no fill, yet it stays in the list and the draw order, so indices and
    // signatures must cope with an entry that adds no pixels.
    shapes.push_back({Json{{"shape_type", "bspline"},
                           {"points", {{2, 2}, {20, 30}, {44, 4}}},
                           {"color", "#FFFFFF"},
                           {"group", "A"}},
                      nullptr});
    shapes.push_back({Json{{"points", outline_box(22, 2, 46, 14)},
                           {"holes", Json::array({outline_box(26, 5, 30, 9)})},
                           {"color", "#804000"},
                           {"group", "B"}},
                      nullptr});
    return shapes;
}

// Holds all that the fills are computed from, so one object can be edited step by step. The
// visibility list must keep one flag for each shape, in the same order; code that replaces the
// shapes directly has to resize it too.
struct EditedDrawing {
    std::vector<ShapeRecord> shapes = drawing_shapes();
    // Reads the size of `shapes`, so it has to be declared after it: members are initialised in
    // order of declaration.
    std::vector<bool> visibility = std::vector<bool>(shapes.size(), true);
    Json groups = Json{{"A", Json::object()}, {"B", Json::object()}};
    Json layer_order = Json::array({"A", "B"});
    std::vector<std::size_t> order;

    // Works out the draw order afresh on each call, so edits never need to keep it up to date. The
    // result is kept in a member, not a local, so that it outlives the call; the next call
    // overwrites it. The generation is fixed at 1 because the image never changes.
    FillInputs inputs() {
        order = draw_order_indices(shapes, layer_order);
        return {1, shapes, visibility, groups, order};
    }
    // Later shapes move down by one index, so their flags must move with them.
    void remove(std::size_t index) {
        shapes.erase(shapes.begin() + static_cast<std::ptrdiff_t>(index));
        visibility.erase(visibility.begin() + static_cast<std::ptrdiff_t>(index));
    }
    // Taking the record by value makes it fine to pass an element of the same list: the copy
    // exists before push_back can move the storage.
    void add(ShapeRecord shape) {
        shapes.push_back(std::move(shape));
        visibility.push_back(true);
    }
};

// The journal keeps copies, which keep their records' stamps, and hands them back whole.
std::vector<ShapeRecord> journal_copy(const std::vector<ShapeRecord>& shapes) {
    return std::vector<ShapeRecord>(shapes.begin(), shapes.end());
}

// The upper bound is exclusive, so values run from 0 to 255. On noise, a pixel blended twice or
// taken from the wrong place differs from the reference, where a flat image could hide it.
cv::Mat random_drawing_image() {
    cv::Mat rgb(kDrawingSize, CV_8UC3);
    cv::randu(rgb, cv::Scalar::all(0), cv::Scalar::all(256));
    return rgb;
}

// Starts from an empty matrix, so nothing left by an earlier composite can reach the reference.
cv::Mat composed_from_scratch(const cv::Mat& image, const FillInputs& inputs) {
    cv::Mat result;
    compose_polygon_fills(image, inputs, result);
    return result;
}

// Each step edits the drawing left by the step before, and the composites, signature, grid and
// occupancies are carried along as well. An error at one step therefore stays and can show at
// later ones, and the steps cannot be reordered freely, since their indices and the journal depend
// on what ran earlier.
TEST(FillRecomposition, EditsOfAFewShapesGiveTheFullCompositeAndOccupancy) {
    struct Step {
        const char* edit;
        std::function<void(EditedDrawing&)> apply;
        bool local;  // composited again in less than the whole image
    };
    std::vector<std::vector<ShapeRecord>> journal;
    std::vector<ShapeRecord> undone;
    // Has to be called before the edit, as it stores the state that an undo returns to.
    const auto record = [&](EditedDrawing& d) { journal.push_back(journal_copy(d.shapes)); };
    const std::vector<Step> steps = {
        {"add over two shapes", [&](EditedDrawing& d) {
             record(d);
             d.add(drawing_square(8, 6, 16, 24, "#123456", "A"));
         }, true},
        {"remove one from the middle", [&](EditedDrawing& d) {
             record(d);
             d.remove(1);
         }, true},
        {"undo the removal", [&](EditedDrawing& d) {
             // Saves the state without the removed shape for the redo, then takes back the nine
             // shapes from the top of the journal.
             undone = journal_copy(d.shapes);
             d.shapes = journal_copy(journal.back());
             journal.pop_back();
             // The journal holds no flags. Up to here no shape has been hidden, so filling with
             // true restores them, and the new length matches the shapes.
             d.visibility.assign(d.shapes.size(), true);
         }, true},
        {"redo the removal", [&](EditedDrawing& d) {
             record(d);
             d.shapes = journal_copy(undone);
             d.visibility.assign(d.shapes.size(), true);
         }, true},
        {"undo the addition, a copy restored", [&](EditedDrawing& d) {
             // The front entry is the state before the first addition, so the drawing is back to
             // its original eight shapes and the indices used from here on match the starting
             // list.
             d.shapes = journal_copy(journal.front());
             d.visibility.assign(d.shapes.size(), true);
         }, true},
        {"layers reordered", [](EditedDrawing& d) { d.layer_order = Json::array({"B", "A"}); }, false},
        {"one shape to the other group", [](EditedDrawing& d) {
             d.shapes[0].data["group"] = "B";
             // The record was changed in place, which leaves its stamp as it was. Without a new
             // one, a comparison by stamp would take the shape for unchanged. Steps that change
             // flags, groups or the layer order touch no record and need none.
             d.shapes[0].revision.renew();
         }, true},
        {"recoloured", [](EditedDrawing& d) {
             d.shapes[3].data["color"] = "#000000";
             d.shapes[3].revision.renew();
         }, true},
        {"hidden", [](EditedDrawing& d) { d.visibility[1] = false; }, true},
        {"shown again", [](EditedDrawing& d) { d.visibility[1] = true; }, true},
        {"group hidden", [](EditedDrawing& d) { d.groups["A"]["visible"] = false; }, false},
        {"group shown", [](EditedDrawing& d) { d.groups["A"]["visible"] = true; }, false},
        {"became an open curve", [](EditedDrawing& d) {
             // The fill disappears although the points stay the same, so the area to composite
             // must come from where the shape used to paint.
             d.shapes[7].data["shape_type"] = "three_point_curve";
             d.shapes[7].revision.renew();
         }, true},
        {"angle arm moved", [](EditedDrawing& d) {
             d.shapes[5].data["points"][2] = {44, 20};
             d.shapes[5].revision.renew();
         }, true},
        {"moved past the right edge", [](EditedDrawing& d) {
             // Half of the new box lies beyond the right edge at x = 48, and the old place in the
             // middle has to be cleared as well.
             d.shapes[1].data["points"] = outline_box(40, 12, 60, 20);
             d.shapes[1].revision.renew();
         }, true},
        {"two shapes swap places in the list", [](EditedDrawing& d) { std::swap(d.shapes[0], d.shapes[1]); }, true},
        {"a copy keeps the stamp of its source", [](EditedDrawing& d) { d.add(d.shapes[3]); }, true},
        {"renamed only", [](EditedDrawing& d) {
             // The stamp is new but nothing the fill depends on has changed, so the update must
             // look past the stamp to the fields.
             d.shapes[2].data["name"] = "Renamed";
             d.shapes[2].revision.renew();
         }, true},
        {"first shape removed, the rest shift", [](EditedDrawing& d) { d.remove(0); }, true},
    };

    const cv::Mat image = random_drawing_image();
    const cv::Rect whole(cv::Point(), kDrawingSize);
    EditedDrawing drawing;
    // Made from the same inputs as the signature below. The two must stay in step: each signature
    // update is followed by compositing the area it returns.
    cv::Mat composite = composed_from_scratch(image, drawing.inputs());
    // The canvas's way: only the shapes whose extent the bounds grid finds near the area.
    cv::Mat hinted = composite.clone();
    ShapeBoundsGrid grid;
    FillSignature signature = fill_signature(drawing.inputs());
    Occupancy occupancy(drawing.shapes, kDrawingSize);
    Occupancy hinted_occupancy(drawing.shapes, kDrawingSize);  // rasterises only near the grid's finds
    for (const Step& step : steps) {
        // Taken before the edit, because the occupancy update compares the old list with the new
        // one and the edit changes the list in place.
        const std::vector<ShapeRecord> before = journal_copy(drawing.shapes);
        step.apply(drawing);
        const FillInputs inputs = drawing.inputs();
        // Both reports the area to composite again and brings the signature up to the new inputs,
        // so it can be asked only once for an edit.
        const std::optional<cv::Rect> area = update_fill_signature(signature, inputs, kDrawingSize);
        ASSERT_TRUE(area) << step.edit;
        // Cut to the image before comparing, since an area may reach past it. For the steps marked
        // as not local no limit is checked, only the pixels.
        if (step.local) EXPECT_NE(*area & whole, whole) << step.edit;
        recompose_polygon_fills(image, inputs, *area, composite);
        const cv::Mat scratch = composed_from_scratch(image, inputs);
        EXPECT_EQ(cv::norm(composite, scratch, cv::NORM_INF), 0) << step.edit;
        // The grid must know the edited shapes before it is queried here and before the occupancy
        // uses it further down.
        grid.sync(drawing.shapes);
        // Widened by the reach on all four sides, hence twice the reach in width and height:
        // shapes whose bounds end just outside the area may still paint into it, and leaving them
        // out would change its edge pixels.
        const std::vector<std::size_t> near = grid.query(cv::Rect2d(
            area->x - MASK_REACH_PX, area->y - MASK_REACH_PX, area->width + 2 * MASK_REACH_PX,
            area->height + 2 * MASK_REACH_PX));
        // A copy, so the plain inputs stay without a hint. It stores only the address of `near`,
        // which therefore has to live until the compositing is done.
        FillInputs nearby = inputs;
        nearby.near_area = &near;
        recompose_polygon_fills(image, nearby, *area, hinted);
        EXPECT_EQ(cv::norm(hinted, scratch, cv::NORM_INF), 0) << step.edit;
        EXPECT_TRUE(fill_signature_matches(signature, inputs)) << step.edit;
        // The reference for both occupancies, rasterised from all the shapes as they now stand.
        const cv::Mat used = build_used_mask(drawing.shapes, kDrawingSize);
        occupancy.update(before, drawing.shapes);
        EXPECT_EQ(cv::norm(occupancy.mask(), used, cv::NORM_INF), 0) << step.edit;
        hinted_occupancy.update(before, drawing.shapes, {}, &grid);
        EXPECT_EQ(cv::norm(hinted_occupancy.mask(), used, cv::NORM_INF), 0) << step.edit;
    }
    // An edit that leaves every fill as it was composites nothing.
    drawing.shapes[0].data["locked"] = true;
    // Renewed although a lock does not alter the fill, so that the empty area below comes from
    // comparing what the fills depend on and not from an untouched stamp.
    drawing.shapes[0].revision.renew();
    const std::optional<cv::Rect> nothing = update_fill_signature(signature, drawing.inputs(), kDrawingSize);
    // An empty area and no area are different answers: empty means that nothing has to be painted,
    // while no value is what a new image generation gives.
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
}

// An order that names a shape twice paints it twice; an edit of it in place is looked up by
// its position, which finds one of its two entries: both must follow.
TEST(FillRecomposition, AShapeTheOrderNamesTwiceFollowsItsEditAtBothPlaces) {
    const cv::Mat image = random_drawing_image();
    std::vector<ShapeRecord> shapes = {drawing_square(4, 4, 30, 30, "#FF0000", "A"),
                                       drawing_square(10, 10, 40, 34, "#0000FF", "A"),
                                       drawing_square(20, 6, 44, 20, "#00FF00", "A")};
    const std::vector<bool> visibility(shapes.size(), true);
    const Json groups = Json{{"A", Json::object()}};
    const std::vector<std::size_t> order = {1, 0, 2, 1};  // shape 1 under the others and over them
    // Serves both rounds unchanged: only a colour is edited, so the list keeps its length and the
    // positions in `order` stay valid.
    const FillInputs inputs{1, shapes, visibility, groups, order};
    cv::Mat composite = composed_from_scratch(image, inputs);
    FillSignature signature = fill_signature(inputs);
    // Two rounds are needed: an entry left stale by the first edit may do no harm until the second
    // is compared with it.
    for (const char* color : {"#FFFF00", "#00FFFF"}) {
        SCOPED_TRACE(color);
        shapes[1].data["color"] = color;
        shapes[1].revision.renew();
        const std::optional<cv::Rect> area = update_fill_signature(signature, inputs, kDrawingSize);
        ASSERT_TRUE(area);
        recompose_polygon_fills(image, inputs, *area, composite);
        EXPECT_EQ(cv::norm(composite, composed_from_scratch(image, inputs), cv::NORM_INF), 0);
        EXPECT_TRUE(fill_signature_matches(signature, inputs));
        // Every entry as a fresh signature records it, so later edits compare with the truth.
        const FillSignature fresh = fill_signature(inputs);
        // Stops the test on a difference in length, as the loop indexes both lists by the same
        // position.
        ASSERT_EQ(signature.filled.size(), fresh.filled.size());
        for (std::size_t p = 0; p < fresh.filled.size(); ++p) {
            EXPECT_EQ(signature.filled[p].fields, fresh.filled[p].fields) << p;
            EXPECT_EQ(signature.filled[p].revision, fresh.filled[p].revision) << p;
        }
    }
}

// Shapes of one outline in different colours are told apart, and the shape earlier in the
// order owns the overlap again once a shape before it is removed and brought back.
TEST(FillRecomposition, OverlapsFollowTheOrderAcrossRemoveAndRestore) {
    const cv::Mat image = random_drawing_image();
    EditedDrawing drawing;
    // The last two squares share one outline and differ only in colour, so telling them apart by
    // geometry alone would fail.
    drawing.shapes = {drawing_square(4, 4, 30, 30, "#FF0000", "A"), drawing_square(10, 10, 40, 34, "#0000FF", "A"),
                      drawing_square(10, 10, 40, 34, "#00FF00", "A")};
    // The drawing starts with eight flags for its default shapes; they are cut to three to match
    // the list just assigned.
    drawing.visibility.assign(3, true);
    cv::Mat composite = composed_from_scratch(image, drawing.inputs());
    FillSignature signature = fill_signature(drawing.inputs());
    const std::vector<ShapeRecord> all = journal_copy(drawing.shapes);
    // The first two edits take away the red and then the blue square, leaving green alone. The
    // third brings all three back at once, and the fourth starts from that full list.
    const std::vector<std::function<void(EditedDrawing&)>> edits = {
        [](EditedDrawing& d) { d.remove(0); },
        [](EditedDrawing& d) { d.remove(0); },
        [&](EditedDrawing& d) {
            d.shapes = journal_copy(all);
            d.visibility.assign(3, true);
        },
        [](EditedDrawing& d) {
            // Neither record is edited, so both keep their stamps; only their places change, and
            // the update has to notice that from the order.
            std::swap(d.shapes[1], d.shapes[2]);  // same outline, colours trade places
        },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        edits[i](drawing);
        const FillInputs inputs = drawing.inputs();
        const std::optional<cv::Rect> area = update_fill_signature(signature, inputs, kDrawingSize);
        ASSERT_TRUE(area) << i;
        // Only the returned area is painted, onto the result of the previous edit, so an area that
        // is too small leaves old pixels that the comparison then finds.
        recompose_polygon_fills(image, inputs, *area, composite);
        EXPECT_EQ(cv::norm(composite, composed_from_scratch(image, inputs), cv::NORM_INF), 0) << "edit " << i;
    }
}

}  // namespace
}  // namespace quorrin
