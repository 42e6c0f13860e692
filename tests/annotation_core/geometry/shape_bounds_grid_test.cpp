#include "annotation_core/geometry/shape_bounds_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

TEST(ShapeExtent, CoversEveryPartOfTheGeometry) {
    struct Case {
        const char* what;
        const char* shape;
        std::optional<cv::Rect2d> extent;
    };
    const Case cases[] = {
        {"polygon", R"({"points": [[4, 5], [20, 3], [9, 30]]})", cv::Rect2d(4, 3, 16, 27)},
        {"one point", R"({"points": [[7, 8]]})", cv::Rect2d(7, 8, 0, 0)},
        {"holes and control points reach out",
         R"({"points": [[10, 10], [20, 10], [20, 20]], "holes": [[[0, 40], [1, 41], [2, 40]]],
             "control_points": [[50, 15]]})",
         cv::Rect2d(0, 10, 50, 31)},
        {"circle by its radius",
         R"({"shape_type": "circle", "center": [100, 50], "radius": 10, "points": [[100, 40]]})",
         cv::Rect2d(90, 40, 20, 20)},
        {"ellipse and a cutter past its edge",
         R"({"shape_type": "ellipse", "center": [100, 50], "radii": [30, 10], "points": [],
             "analytic_subtractions": [{"shape_type": "circle", "center": [130, 50], "radius": 8}]})",
         cv::Rect2d(70, 40, 68, 20)},
        {"a ring with a non-finite point reads as no ring, as everywhere",
         R"({"points": [[1, 2], [NaN, 5], [4, 6]]})", std::nullopt},
        {"no geometry", R"({"name": "empty", "points": []})", std::nullopt},
        {"not a mapping", R"([1, 2])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<cv::Rect2d> extent = shape_extent(J(c.shape));
        ASSERT_EQ(extent.has_value(), c.extent.has_value());
        if (extent) {
            EXPECT_EQ(*extent, *c.extent);
        }
    }
}

// What the grid must answer: every shape whose extent meets the area, found by looking at all.
std::vector<std::size_t> brute_force(const std::vector<ShapeRecord>& shapes, const cv::Rect2d& area) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const std::optional<cv::Rect2d> e = shape_extent(shapes[i].data);
        if (e && e->x <= area.x + area.width && area.x <= e->x + e->width &&
            e->y <= area.y + area.height && area.y <= e->y + e->height) {
            found.push_back(i);
        }
    }
    return found;
}

Json random_shape(std::mt19937& random) {
    std::uniform_real_distribution<double> at(-200.0, 3200.0), size(0.0, 90.0), huge(0.0, 1.0);
    const double x = at(random), y = at(random);
    // Some shapes span much of the plane, so the grid's list of large shapes is exercised.
    const double w = huge(random) < 0.03 ? 2500.0 : size(random);
    const double h = huge(random) < 0.03 ? 2500.0 : size(random);
    if (huge(random) < 0.05) return Json{{"name", "no geometry"}, {"points", Json::array()}};
    return Json{{"points", {{x, y}, {x + w, y}, {x + w / 2, y + h}}}};
}

TEST(ShapeBoundsGrid, AnswersAsLookingAtEveryShapeThroughEditsInsertionsAndRemovals) {
    std::mt19937 random(42);
    std::vector<ShapeRecord> shapes;
    for (int i = 0; i < 400; ++i) shapes.push_back({random_shape(random), nullptr});
    ShapeBoundsGrid grid;
    std::uniform_real_distribution<double> at(-400.0, 3400.0), size(0.0, 600.0);
    for (int round = 0; round < 70; ++round) {
        std::uniform_int_distribution<std::size_t> pick(0, shapes.size() - 1);
        switch (round % 7) {
            case 0:  // a few shapes edited in place, each with a fresh stamp
                for (int k = 0; k < 3; ++k) {
                    ShapeRecord& shape = shapes[pick(random)];
                    shape.data = random_shape(random);
                    shape.revision.renew();
                }
                break;
            case 1:  // one inserted in the middle
                shapes.insert(shapes.begin() + static_cast<std::ptrdiff_t>(pick(random)),
                              ShapeRecord{random_shape(random), nullptr});
                break;
            case 2:  // one removed from the middle: every later shape moves down
                shapes.erase(shapes.begin() + static_cast<std::ptrdiff_t>(pick(random)));
                break;
            case 3:  // many edited at once
                for (int k = 0; k < 120; ++k) {
                    ShapeRecord& shape = shapes[pick(random)];
                    shape.data = random_shape(random);
                    shape.revision.renew();
                }
                break;
            case 4:  // reordered, as an undo of a reorder brings the same stamps back elsewhere
                std::shuffle(shapes.begin(), shapes.end(), random);
                break;
            case 5: {  // appended at the end, one of them beyond every shape so far
                shapes.push_back({random_shape(random), nullptr});
                const double far = 9000.0 + at(random);
                shapes.push_back({Json{{"points", {{far, far}, {far + 30, far}, {far, far + 30}}}}, nullptr});
                break;
            }
            case 6:  // taken away from the end, as an undo of new shapes does
                shapes.resize(shapes.size() - 3);
                break;
        }
        grid.sync(shapes);
        ASSERT_EQ(grid.size(), shapes.size());
        for (int q = 0; q < 20; ++q) {
            const cv::Rect2d area(at(random), at(random), size(random), size(random));
            ASSERT_EQ(grid.query(area), brute_force(shapes, area)) << "round " << round << " query " << q;
        }
        const cv::Point2d point(at(random), at(random));
        ASSERT_EQ(grid.query_near(point, 5.0), brute_force(shapes, cv::Rect2d(point.x - 5, point.y - 5, 10, 10)));
        const cv::Rect2d beyond(8000.0, 8000.0, 5000.0, 5000.0);
        ASSERT_EQ(grid.query(beyond), brute_force(shapes, beyond)) << "round " << round;
    }
    for (std::size_t i = 0; i < shapes.size(); ++i) EXPECT_EQ(grid.extent(i), shape_extent(shapes[i].data));
    EXPECT_EQ(grid.extent(shapes.size()), std::nullopt);
}

// Every answer a grid gives for `shapes`: each extent, and the shapes in a sweep of areas.
void expect_same_answers(const ShapeBoundsGrid& grid, const ShapeBoundsGrid& fresh,
                         const std::vector<ShapeRecord>& shapes) {
    ASSERT_EQ(grid.size(), shapes.size());
    ASSERT_EQ(fresh.size(), shapes.size());
    for (std::size_t i = 0; i <= shapes.size(); ++i) ASSERT_EQ(grid.extent(i), fresh.extent(i)) << "shape " << i;
    for (double y = -400.0; y < 3400.0; y += 370.0) {
        for (double x = -400.0; x < 3400.0; x += 290.0) {
            const cv::Rect2d area(x, y, 180.0, 240.0);
            ASSERT_EQ(grid.query(area), fresh.query(area)) << "area at " << x << ", " << y;
        }
    }
}

// An index measured on a worker for the records of a document about to be stored (copies keep
// their stamps), then brought in step with the document once each edit below has happened to
// it, must answer exactly as one built from nothing for that document: the open hands the
// canvas such an index. The fixture is large enough for the measuring to be split over cores.
TEST(ShapeBoundsGrid, AnIndexMeasuredForCopiesAnswersAsAFreshOneAfterEachEdit) {
    std::mt19937 random(7);
    std::vector<ShapeRecord> document;
    for (int i = 0; i < 1500; ++i) document.push_back({random_shape(random), nullptr});
    const auto renew = [&](std::vector<ShapeRecord>& shapes, std::size_t first, std::size_t count) {
        for (std::size_t i = first; i < first + count; ++i) {
            shapes[i].data = random_shape(random);
            shapes[i].revision.renew();
        }
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<ShapeRecord>&)> edit;
    };
    const Case cases[] = {
        {"stored as prepared", [](std::vector<ShapeRecord>&) {}},
        {"a few normalised when stored", [&](std::vector<ShapeRecord>& s) { renew(s, 40, 3); }},
        {"most normalised when stored", [&](std::vector<ShapeRecord>& s) { renew(s, 0, 1200); }},
        {"every stamp renewed, data alike",
         [](std::vector<ShapeRecord>& s) { for (ShapeRecord& shape : s) shape.revision.renew(); }},
        {"one put in front", [&](std::vector<ShapeRecord>& s) { s.insert(s.begin(), ShapeRecord{random_shape(random), nullptr}); }},
        {"one taken from the middle", [](std::vector<ShapeRecord>& s) { s.erase(s.begin() + 700); }},
        {"two added at the end", [&](std::vector<ShapeRecord>& s) {
             s.push_back({random_shape(random), nullptr});
             s.push_back({Json{{"points", {{9000, 9000}, {9040, 9000}, {9000, 9040}}}}, nullptr});
         }},
        {"the last hundred gone", [](std::vector<ShapeRecord>& s) { s.resize(s.size() - 100); }},
        {"reordered", [&](std::vector<ShapeRecord>& s) { std::shuffle(s.begin(), s.end(), random); }},
        {"all gone", [](std::vector<ShapeRecord>& s) { s.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ShapeRecord> prepared = document;  // the worker's copies, stamps and all
        ShapeBoundsGrid adopted;
        adopted.sync(prepared);
        std::vector<ShapeRecord> stored = prepared;
        c.edit(stored);
        adopted.sync(stored);
        ShapeBoundsGrid fresh;
        fresh.sync(stored);
        expect_same_answers(adopted, fresh, stored);
        for (std::size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(fresh.extent(i), shape_extent(stored[i].data));
    }
}

TEST(ShapeBoundsGrid, ShapesFarApartOrHugeStillGiveAGridOfBoundedSize) {
    // Two tiny shapes a billion pixels apart would need a grid of 10^14 cells of the usual size.
    std::vector<ShapeRecord> shapes{
        {J(R"({"points": [[0, 0], [2, 0], [1, 2]]})"), nullptr},
        {J(R"({"points": [[1e9, 1e9], [1e9, 1e9], [1e9, 1e9]]})"), nullptr},
        {J(R"({"points": [[5, 5], [6, 5], [5, 6]]})"), nullptr},
    };
    ShapeBoundsGrid grid;
    grid.sync(shapes);
    EXPECT_EQ(grid.query(cv::Rect2d(-1, -1, 10, 10)), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(grid.query(cv::Rect2d(1e9 - 1, 1e9 - 1, 2, 2)), (std::vector<std::size_t>{1}));
    EXPECT_TRUE(grid.query(cv::Rect2d(-50, -50, 10, 10)).empty());
}

}  // namespace
}  // namespace quorrin
