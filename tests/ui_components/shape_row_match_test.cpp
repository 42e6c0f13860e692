// The views skip matching their rows to the shapes where the shape count alone shows that many
// rows come or go; that shortcut must never refuse a refresh the match would do in place.
#include "ui_components/shape_row_match.h"

#include <iterator>

#include <gtest/gtest.h>

namespace quorrin {
namespace {

std::vector<ShapeRecord> records(std::size_t count) {
    std::vector<ShapeRecord> made(count);
    for (std::size_t i = 0; i < count; ++i) made[i].data = Json{{"name", std::to_string(i)}};
    return made;
}

TEST(ShapeRowMatch, TheCountShortcutRefusesOnlyWhatTheMatchRefuses) {
    struct Case {
        std::size_t shown;
        std::size_t removed;  // from the front of the shown shapes
        std::size_t added;    // at the end
    };
    // Around the limit of 64 + max / 64 steps, both with few rows and with many.
    const std::vector<Case> cases = {{0, 0, 64},     {0, 0, 65},     {100, 64, 0},   {100, 65, 0},
                                     {100, 30, 34},  {100, 30, 35},  {6400, 0, 165}, {6400, 0, 166},
                                     {6400, 166, 0}, {6400, 100, 100}, {1000, 1000, 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.shown << " -" << c.removed << " +" << c.added);
        std::vector<ShapeRecord> before = records(c.shown);
        const std::vector<std::uint64_t> shown = shape_stamps(before);
        // Moved into a new list, the records kept keep their stamps (an assignment renews them).
        std::vector<ShapeRecord> shapes(std::make_move_iterator(before.begin() + static_cast<std::ptrdiff_t>(c.removed)),
                                        std::make_move_iterator(before.end()));
        for (ShapeRecord& fresh : records(c.added)) shapes.push_back(std::move(fresh));
        const bool few = few_rows_come_or_go(match_shape_rows(shown, shapes), shown.size());
        const bool may = few_rows_may_come_or_go(shown.size(), shapes.size());
        if (few) EXPECT_TRUE(may);
        // With nothing both removed and added, the count tells it all.
        if (c.removed == 0 || c.added == 0) EXPECT_EQ(may, few);
    }
}

}  // namespace
}  // namespace quorrin
