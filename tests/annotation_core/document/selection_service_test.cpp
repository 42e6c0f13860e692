/*
 * Checks how selection, primary shape, highlight and Boolean order change together. The service
 * receives a publishing callback when it is built; the fixture stores each topic and payload, so
 * tests can compare both the public fields and the number of events. Shapes are known by index,
 * which is why the state must be trimmed to the shape count and renumbered after a removal. A
 * static rule, independent of that state, decides whether an index may be selected at all.
 */
#include "annotation_core/document/selection_service.h"

#include <gtest/gtest.h>

#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

class SelectionTest : public ::testing::Test {
protected:
    SelectionTest()
        : selection([this](const std::string& topic, Json payload) {
              events.push_back({topic, std::move(payload)});
          }) {}
    // Must stay declared before selection. Members are initialised in declaration order and the
    // service already publishes in its constructor, which would otherwise append to a vector that
    // does not exist yet.
    std::vector<std::pair<std::string, Json>> events;
    SelectionService selection;
};

TEST_F(SelectionTest, ConstructionPublishesTheEmptySelection) {
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "selection.changed");
    EXPECT_EQ(events[0].second,
              J(R"({"primary": null, "selected": [], "highlighted": null, "boolean_order": []})"));
}

TEST_F(SelectionTest, AdditiveSelectToggles) {
    selection.select(3);
    EXPECT_EQ(selection.select(5, true), 5);
    EXPECT_EQ(selection.selected, (std::vector<ShapeIndex>{3, 5}));
    // Selecting 5 again removes it from {3, 5}, and the shape that remains, 3, becomes primary.
    // Removing 3 as well leaves no primary.
    EXPECT_EQ(selection.select(5, true), 3);
    EXPECT_EQ(selection.selected, std::vector<ShapeIndex>{3});
    EXPECT_EQ(selection.select(3, true), std::nullopt);
    EXPECT_TRUE(selection.selected.empty());
    EXPECT_EQ(selection.highlighted, std::nullopt);
    EXPECT_EQ(events.back().second["selected"], Json::array());
}

TEST_F(SelectionTest, HighlightAndNullSelection) {
    selection.toggle_boolean(7);
    // The third argument set to false makes shape 2 primary without highlighting it.
    selection.select(2, false, false);
    EXPECT_EQ(selection.primary, 2);
    EXPECT_EQ(selection.highlighted, std::nullopt);
    events.clear();
    selection.select(std::nullopt, true);
    EXPECT_TRUE(events.empty()) << "an additive null changes and publishes nothing";
    EXPECT_EQ(selection.primary, 2);
    selection.select(std::nullopt);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(selection.primary, std::nullopt);
    EXPECT_EQ(selection.boolean_order, std::vector<ShapeIndex>{7}) << "clear keeps the Boolean order";
    selection.clear_all();
    EXPECT_TRUE(selection.boolean_order.empty());
}

TEST_F(SelectionTest, BooleanOrder) {
    selection.select(1);
    selection.select(2, true);
    EXPECT_EQ(selection.start_boolean(4), std::vector<ShapeIndex>{4});
    EXPECT_EQ(selection.selected, (std::vector<ShapeIndex>{1, 2}));
    // Shape 4 becomes primary although it is not in the selected list, which the Boolean start
    // leaves as it was.
    EXPECT_EQ(selection.primary, 4);
    EXPECT_EQ(selection.highlighted, std::nullopt);
    EXPECT_TRUE(selection.toggle_boolean(6));
    // Toggling returns whether the shape is in the order afterwards: 6 was added, 4 is taken out,
    // and {6} remains.
    EXPECT_FALSE(selection.toggle_boolean(4));
    EXPECT_EQ(selection.boolean_order, std::vector<ShapeIndex>{6});
}

TEST_F(SelectionTest, NormalizeAndRemap) {
    // The fields are written directly to create a state with duplicates and indexes that are too
    // large. With three shapes only 0 to 2 are valid, so 5, 9 and the highlight 3 go, repeats
    // collapse, and primary falls back to 2, the last selected shape. All of this publishes one
    // event.
    selection.selected = {5, 1, 1, 2};
    selection.boolean_order = {0, 9, 0};
    selection.primary = 5;
    selection.highlighted = 3;
    events.clear();
    selection.normalize(3);
    EXPECT_EQ(selection.selected, (std::vector<ShapeIndex>{1, 2}));
    EXPECT_EQ(selection.boolean_order, std::vector<ShapeIndex>{0});
    EXPECT_EQ(selection.primary, 2);
    EXPECT_EQ(selection.highlighted, std::nullopt);
    EXPECT_EQ(events.size(), 1u);

    selection.selected = {1, 3};
    selection.primary = 1;
    selection.highlighted = 3;
    // Removing index 1 of four shifts 2 to 1 and 3 to 2, and the removed index has no entry in the
    // mapping. Unlike in normalize, a primary that was removed becomes empty even though a
    // selected shape remains.
    auto mapping = selection.remap_after_removal({1}, 4);
    EXPECT_EQ(mapping, (std::map<ShapeIndex, ShapeIndex>{{0, 0}, {2, 1}, {3, 2}}));
    EXPECT_EQ(selection.selected, std::vector<ShapeIndex>{2});
    EXPECT_EQ(selection.primary, std::nullopt);
    EXPECT_EQ(selection.highlighted, 2);
}

TEST(SelectionRule, IsSelectable) {
    std::vector<ShapeRecord> shapes = {
        {J(R"({"group": "Open"})"), nullptr},      {J(R"({"group": "Hidden"})"), nullptr},
        {J(R"({"group": "Locked"})"), nullptr},    {J(R"({"group": "Unknown"})"), nullptr},
        {J(R"({"locked": true})"), nullptr},       {J(R"({"shape_type": "angle"})"), nullptr},
        {J(R"({"shape_type": "bspline"})"), nullptr}, {J(R"({"locked": 1})"), nullptr},
        {J("{}"), nullptr}};
    std::vector<bool> visibility = {true, true, true, true, true, true, true, true, false};
    Json groups = J(R"({"Default": {"visible": true, "locked": false},
                        "Open": {"visible": true, "locked": false},
                        "Hidden": {"visible": false, "locked": false},
                        "Locked": {"visible": true, "locked": true}})");
    // An unknown group does not block selection, and a shape is locked by true but not by the
    // number 1. The last shape fails only through its visibility entry.
    std::vector<bool> expected = {true, false, false, true, false, true, true, true, false};
    for (size_t i = 0; i < shapes.size(); ++i) {
        EXPECT_EQ(SelectionService::is_selectable(static_cast<ShapeIndex>(i), shapes, visibility,
                                                  groups),
                  expected[i])
            << i;
    }
    // With the last argument false, angle and bspline shapes are left out while ordinary shapes
    // stay selectable.
    EXPECT_FALSE(SelectionService::is_selectable(5, shapes, visibility, groups, false));
    EXPECT_FALSE(SelectionService::is_selectable(6, shapes, visibility, groups, false));
    EXPECT_TRUE(SelectionService::is_selectable(0, shapes, visibility, groups, false));
    // Index 9 is one past the end; it and a negative index give false instead of reading outside
    // the list.
    EXPECT_FALSE(SelectionService::is_selectable(9, shapes, visibility, groups));
    EXPECT_FALSE(SelectionService::is_selectable(-1, shapes, visibility, groups));
    EXPECT_TRUE(SelectionService::is_selectable(8, shapes, {}, groups))
        << "a shape beyond the visibility list counts as visible";
}

}  // namespace
}  // namespace quorrin
