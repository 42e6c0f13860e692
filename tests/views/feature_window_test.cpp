// The size a feature window opens at on a screen: what it wants, never below its minimum, never
// beyond the screen's available area less its frame.
#include <gtest/gtest.h>

#include <QSize>

#include "views/feature_window.h"

namespace quorrin {
namespace {

TEST(FeatureWindowOpening, TakesWhatItWantsInsideTheScreenAndItsMinimumWhereThatFits) {
    const QSize title_bar(0, 28);
    const struct {
        const char* name;
        QSize wanted, minimum, frame, available, opens;
    } cases[] = {
        {"room for all of it", {720, 650}, {650, 570}, title_bar, {1920, 1080}, {720, 650}},
        {"a layout larger than its own size", {760, 700}, {650, 570}, title_bar, {1366, 768}, {760, 700}},
        {"a short screen cuts the height", {720, 650}, {650, 570}, title_bar, {1024, 600}, {720, 572}},
        {"a narrow screen cuts the width", {1180, 760}, {820, 500}, title_bar, {1024, 768}, {1024, 740}},
        {"below its minimum only where the screen is smaller still", {720, 650}, {650, 570}, title_bar,
         {640, 480}, {640, 452}},
        {"a wish below the minimum", {400, 300}, {650, 570}, title_bar, {1920, 1080}, {650, 570}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opening_size(c.wanted, c.minimum, c.frame, c.available), c.opens) << c.name;
    }
}

}  // namespace
}  // namespace quorrin
