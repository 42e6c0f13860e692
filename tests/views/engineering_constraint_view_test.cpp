// The constraints dialog through its widgets in a shown main window: the refusal with fewer
// than two shapes, the choices and defaults fixed at opening, the exact detail line, refusals
// in error boxes, and Apply keeping the dialog open for the next constraint.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "ports/menu_labels.h"
#include "qt_support/window_app.h"
#include "views/engineering_constraint_view.h"

namespace quorrin {
namespace {

// The sixteen vertices start at (cx + r, cy) and go in steps of 22.5 degrees. The centre and
// radius are stored as given beside the points, so a test can compare "center" exactly without
// deriving it from rounded vertices.
Json constraint_view_circle(double cx, double cy, double r) {
    Json points = Json::array();
    for (int k = 0; k < 16; ++k) {
        const double a = 2.0 * std::numbers::pi * k / 16;
        points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return {{"points", points}, {"shape_type", "circle"}, {"center", {cx, cy}}, {"radius", r},
            {"radii", {r, r}}};
}

TEST(ConstraintTexts, EveryNumberSignedWithThreeDecimals) {
    constraints::ConstraintDetails details;
    // A zero still gets a plus sign, so the x field reads +0.000.
    details.translation = {0.0, -20.0};
    EXPECT_EQ(constraint_details_text(details),
              "Translation: (+0.000, -20.000) px    Rotation: +0.000\u00b0    Radius: +0.000 px");
    details.translation = {0.0, 0.0};
    details.rotation_degrees = -80.0;
    // 5.0004 has a fourth decimal that rounding to three drops, leaving +5.000.
    details.radius_change = 5.0004;
    EXPECT_EQ(constraint_details_text(details),
              "Translation: (+0.000, +0.000) px    Rotation: -80.000\u00b0    Radius: +5.000 px");
}

class ConstraintWindow : public testing::WindowAppTest {
protected:
    // Takes the shapes by value so they can be moved into records. The pixels are refreshed while
    // the records are still held here, since the next step moves the whole list into the
    // application; the mask is rebuilt last, from the shapes then in place.
    void load(std::vector<Json> shapes) {
        std::vector<ShapeRecord> records;
        for (Json& s : shapes) records.push_back({std::move(s), nullptr});
        for (ShapeRecord& s : records) app->_refresh_polygon_pixels(s);
        app->set_polygons(std::move(records));
        app->rebuild_used_mask();
    }
    // Gives null both for no dialog and for more than one, so a non-null result also proves that a
    // second did not open.
    EngineeringConstraintDialog* dialog() {
        const auto windows = open_windows<EngineeringConstraintDialog>();
        return windows.size() == 1 ? windows.front() : nullptr;
    }
    // This and the next two helpers look the dialog up afresh on each call and dereference it
    // unchecked. A test must know that dialog() is not null before it uses them.
    QComboBox* combo(const char* name) { return dialog()->findChild<QComboBox*>(name); }
    QString text(const char* name) { return dialog()->findChild<QLabel*>(name)->text(); }
    QPushButton* button(const char* name) { return dialog()->findChild<QPushButton*>(name); }
    // True does not mean that a dialog opened: the refusal with a single shape returns true as
    // well.
    bool open() { return choose(MenuId::Tools, menu_labels::GEOMETRIC_CONSTRAINTS); }
};

TEST_F(ConstraintWindow, FewerThanTwoShapesOpenNothing) {
    load({constraint_view_circle(10, 10, 5)});
    ASSERT_TRUE(open());
    EXPECT_EQ(dialog(), nullptr);
    ASSERT_EQ(prompts.calls().size(), 1u);
    EXPECT_EQ(prompts.calls()[0].title, "Engineering Constraints");
    EXPECT_EQ(prompts.calls()[0].text, "Create at least two shapes before adding a constraint.");
}

TEST_F(ConstraintWindow, ChoicesAndTheTargetDefault) {
    Json named = constraint_view_circle(50, 30, 5);
    named["name"] = "Pin";
    load({constraint_view_circle(10, 10, 5), constraint_view_circle(90, 30, 5), named});
    // The first shape must have no name for its entry to fall back to "1. Shape" below.
    app->edit_polygon(0).data.erase("name");
    struct Case {
        std::optional<ShapeIndex> selected;
        int target;
    };
    // Shape 2 selected becomes the target. With no selection, with shape 0, which is already the
    // reference, or with 7, beyond the three shapes, the target falls back to 1.
    for (const Case& c : std::vector<Case>{{2, 2}, {std::nullopt, 1}, {0, 1}, {7, 1}}) {
        app->set_selected_polygon_index(c.selected);
        ASSERT_TRUE(open());
        ASSERT_NE(dialog(), nullptr);
        EXPECT_EQ(combo("constraint_reference")->currentIndex(), 0);
        EXPECT_EQ(combo("constraint_target")->currentIndex(), c.target);
        EXPECT_EQ(combo("constraint_type")->currentText(), "Concentric centers");
        EXPECT_FALSE(combo("constraint_target")->isEditable());
        button("constraint_close")->click();
        // Runs what the click queued, so that the next round starts with no dialog open.
        QApplication::processEvents();
        EXPECT_EQ(dialog(), nullptr);
    }
    app->set_selected_polygon_index(std::nullopt);
    ASSERT_TRUE(open());
    EXPECT_EQ(combo("constraint_reference")->itemText(0), "1. Shape");
    EXPECT_EQ(combo("constraint_target")->itemText(2), "3. Pin");
    EXPECT_EQ(combo("constraint_type")->count(), 6);
    EXPECT_EQ(dialog()->size(), QSize(620, 430));
    EXPECT_EQ(dialog()->minimumWidth(), 560);
    // The maximum equals the opening height, so the dialog cannot be made taller.
    EXPECT_EQ(dialog()->maximumHeight(), 430);
    EXPECT_EQ(text("constraint_details"), "Translation: \u2014    Rotation: \u2014    Radius: \u2014");
}

TEST_F(ConstraintWindow, AnalyzeApplyAndStayOpen) {
    load({constraint_view_circle(10, 10, 5), constraint_view_circle(50, 30, 5)});
    ASSERT_TRUE(open());
    combo("constraint_type")->setCurrentIndex(1);
    button("constraint_analyze")->click();
    EXPECT_TRUE(prompts.calls().empty());
    EXPECT_EQ(text("constraint_summary"),
              "Horizontal center alignment can be satisfied exactly. Review the adjustment before "
              "applying.");
    // The target centre's y goes from 30 to the reference's 10, a change of -20, while x stays
    // free and does not move.
    EXPECT_EQ(text("constraint_details"),
              "Translation: (+0.000, -20.000) px    Rotation: +0.000\u00b0    Radius: +0.000 px");
    // Analyze only plans: the target is still where it was loaded.
    EXPECT_EQ(app->polygons()[1].data["center"], Json::array({50, 30}));

    // A click on a disabled button does nothing, so the test stops here rather than fail later for
    // a less clear reason.
    ASSERT_TRUE(button("constraint_apply")->isEnabled());
    button("constraint_apply")->click();
    QApplication::processEvents();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(text("constraint_summary"), "Constraint applied and recorded on the target geometry.");
    // A plan is good for one Apply; the next constraint needs a new Analyze.
    EXPECT_FALSE(button("constraint_apply")->isEnabled());
    EXPECT_EQ(app->polygons()[1].data["center"], Json::array({50.0, 10.0}));
    EXPECT_EQ(app->history.history().back().description,
              "Applied horizontal_center engineering constraint");

    // A refused analysis forgets the plan and says why.
    combo("constraint_target")->setCurrentIndex(0);
    // Reference and target are now both shape 0.
    button("constraint_analyze")->click();
    ASSERT_EQ(prompts.calls().size(), 1u);
    EXPECT_EQ(prompts.calls()[0].title, "Engineering Constraints");
    EXPECT_EQ(prompts.calls()[0].text, "Reference and target must be different shapes.");
    EXPECT_FALSE(button("constraint_apply")->isEnabled());

    // A stale plan is refused at Apply and kept, with the document unchanged.
    combo("constraint_target")->setCurrentIndex(1);
    // Concentric centres with the target now at (50, 10) leave a real move to (10, 10), so this
    // analysis has something to apply.
    combo("constraint_type")->setCurrentIndex(0);
    button("constraint_analyze")->click();
    // The reference changes between Analyze and Apply, without going through the dialog. Only its
    // stored centre moves, by two pixels, and its points stay, which is already enough to make the
    // plan stale.
    app->edit_polygon(0).data["center"] = Json::array({12, 10});
    button("constraint_apply")->click();
    EXPECT_EQ(prompts.calls().back().text,
              "The reference geometry changed; analyze the constraint again.");
    // Unlike a refused analysis, a refused Apply leaves the button on.
    EXPECT_TRUE(button("constraint_apply")->isEnabled());
    // The one record comes from the first Apply; a stale plan that went through would have added a
    // second.
    EXPECT_EQ(app->polygons()[1].data["engineering_constraints"].size(), 1u);
}

}  // namespace
}  // namespace quorrin
