// The recognition dialog through its widgets in a shown main window: the analysis at opening,
// refusals in error boxes with the dialog left open, the verdict lines, and Apply closing it;
// the verdict and measures texts as the pure functions behind them.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "platform/free_text_spin_box.h"
#include "ports/menu_labels.h"
#include "qt_support/window_app.h"
#include "views/primitive_fit_view.h"

namespace quorrin {
namespace {

using RecognitionDialog = testing::WindowAppTest;

// Traces the circle with n evenly spaced points, 7.5 degrees apart at the default 48. The first
// lies at angle 0, that is at (cx + r, cy), and the last is not a repeat of the first, so the list
// describes a contour without a doubled closing point.
Json fit_traced(double cx, double cy, double r, int n = 48) {
    Json points = Json::array();
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * std::numbers::pi * k / n;
        points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return points;
}

// Fills in just the figures that the verdict and measures texts are checked on. All four are
// fractions, not percentages: a threshold of 0.025 stands for the 2.5 % a user would type.
PrimitiveFit fit_of(double rms, double max_error, double feature, double threshold) {
    PrimitiveFit fit;
    fit.shape_type = "circle";
    fit.normalized_rms = rms;
    fit.normalized_max_error = max_error;
    fit.normalized_feature_error = feature;
    fit.threshold = threshold;
    return fit;
}

// Checks the text functions without a window. The cases pin the order of the verdicts: a feature
// loss over its limit blocks even when the fit error is tiny, and the error is judged after that.
TEST(RecognitionTexts, VerdictMeasuresAndLabels) {
    const std::string accepted = "Accepted by the selected threshold. Review the metrics, then apply.";
    const std::string blocked =
        "Blocked to preserve a notch, slot, or other concavity. Keep the free contour.";
    const std::string over =
        "Fit error exceeds the threshold. Increase it only when simplification is intentional.";
    // The status is held by reference, so the three strings above must be declared before the
    // table and outlive it.
    struct Case {
        PrimitiveFit fit;
        const std::string& status;
    };
    // The feature limit in these cases is the smaller of 1 % and the threshold. A loss of 0.015 is
    // over 0.01 although the threshold is 0.25, and 0.006 is over a threshold of 0.005. In the
    // fourth case 2.5 times 0.025 is 0.0625, which the maximum of 0.07 exceeds.
    const std::vector<Case> cases = {
        {fit_of(0.01, 0.02, 0.001, 0.025), accepted},
        {fit_of(0.001, 0.002, 0.015, 0.25), blocked},
        // The feature limit follows a threshold below 1 %.
        {fit_of(0.001, 0.002, 0.006, 0.005), blocked},
        // RMS within the threshold, maximum above 2.5 times it, feature within the limit.
        {fit_of(0.01, 0.07, 0.005, 0.025), over},
        // A feature exactly at the limit does not block.
        {fit_of(0.3, 0.4, 0.01, 0.25), over},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recognition_status_text(c.fit), c.status)
            << c.fit.normalized_rms << " " << c.fit.normalized_feature_error;
    }
    // The expected confidence is the unused share of the threshold: 1 - 0.01234 / 0.025 = 0.5064,
    // shown as 50.6%. The other figures are the fractions times 100 with three decimals.
    EXPECT_EQ(recognition_measures_text(fit_of(0.01234, 0.02, 0.001, 0.025)),
              "RMS: 1.234%    Maximum: 2.000%    Feature loss: 0.100%    Confidence: 50.6%");
    EXPECT_EQ(primitive_label("circle"), "Circle");
    EXPECT_EQ(primitive_label("ellipse"), "Axis-aligned ellipse");
    EXPECT_EQ(primitive_label("rectangle"), "Rotated rectangle");
    EXPECT_EQ(primitive_label("polygon"), "Polygon");
}

// Fixture for the dialog in a main window. Its accessors look the dialog and its widgets up by
// object name on each call, so they follow a dialog that closes, and a renamed widget makes the
// lookup return null.
class RecognitionWindow : public RecognitionDialog {
protected:
    // Replaces the app's shapes. The pixels are refreshed while the records are still held here,
    // since they are moved into the app afterwards; the mask and the list box are then rebuilt
    // from the new set.
    void load(std::vector<Json> shapes) {
        std::vector<ShapeRecord> records;
        for (Json& s : shapes) records.push_back({std::move(s), nullptr});
        for (ShapeRecord& s : records) app->_refresh_polygon_pixels(s);
        app->set_polygons(std::move(records));
        app->rebuild_used_mask();
        app->update_polygon_listbox();
    }
    // Null means either that no dialog is open or that there are several, so a non-null result
    // also proves there is exactly one.
    PrimitiveFitDialog* dialog() {
        const auto windows = open_windows<PrimitiveFitDialog>();
        return windows.size() == 1 ? windows.front() : nullptr;
    }
    // Neither this nor the two accessors below check for null: a test must assert that dialog() is
    // non-null before it uses them.
    QString text(const char* name) { return dialog()->findChild<QLabel*>(name)->text(); }
    QPushButton* button(const char* name) { return dialog()->findChild<QPushButton*>(name); }
    FreeTextSpinBox* threshold() { return dialog()->findChild<FreeTextSpinBox*>("recognition_threshold"); }
    // Calling this before a prompt was recorded would read the back of an empty list, so the tests
    // check the count first or know of an earlier prompt.
    const testing::PromptCall& last_prompt() { return prompts.calls().back(); }
};

// A missing selection is reported in a box but does not stop the dialog from opening; it stays in
// its unanalysed state with dashes for figures and Apply disabled.
TEST_F(RecognitionWindow, WithoutASelectionTheDialogOpensUnanalysed) {
    load({Json{{"name", "Bore"}, {"points", fit_traced(60, 60, 30)}}});
    ASSERT_TRUE(choose(MenuId::Tools, menu_labels::RECOGNIZE_GEOMETRY));
    ASSERT_NE(dialog(), nullptr);
    ASSERT_EQ(prompts.calls().size(), 1u);
    EXPECT_EQ(last_prompt().title, "Geometry Recognition");
    EXPECT_EQ(last_prompt().text, "Select one closed shape before geometry recognition.");
    EXPECT_EQ(text("recognition_type"), "Not analyzed");
    EXPECT_EQ(text("recognition_measures"), "RMS: -    Maximum: -    Feature loss: -    Confidence: -");
    EXPECT_FALSE(button("recognition_apply")->isEnabled());
    EXPECT_EQ(dialog()->windowTitle(), "Recognize Engineering Geometry");
    EXPECT_EQ(dialog()->size(), QSize(520, 360));
    EXPECT_EQ(dialog()->minimumWidth(), 500);
    // The maximum height equals the opening height, so the window cannot be made taller than 360,
    // while its width may shrink to 500.
    EXPECT_EQ(dialog()->maximumHeight(), 360);

    // A second request raises the same window.
    ASSERT_TRUE(choose(MenuId::Tools, menu_labels::RECOGNIZE_GEOMETRY));
    EXPECT_EQ(open_windows<PrimitiveFitDialog>().size(), 1u);
}

// Walks one dialog through success, two refusals and a new success. A refusal must switch Apply
// off even though the figures of the earlier success are still on show.
TEST_F(RecognitionWindow, AnalyzeRefuseAnalyzeAgainAndApply) {
    load({Json{{"name", "Bore"}, {"points", fit_traced(60, 60, 30)}}});
    // The selection has to be made before the menu command, because the dialog analyses the
    // selected shape as it opens.
    app->set_selected_polygon_index(0);
    ASSERT_TRUE(choose(MenuId::Tools, menu_labels::RECOGNIZE_GEOMETRY));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(prompts.calls().empty());
    EXPECT_EQ(text("recognition_type"), "Circle");
    EXPECT_EQ(text("recognition_status"),
              "Accepted by the selected threshold. Review the metrics, then apply.");
    // A leading zero means an RMS below 1 %, as expected for points computed on an exact circle.
    EXPECT_TRUE(text("recognition_measures").startsWith("RMS: 0."));
    EXPECT_TRUE(button("recognition_apply")->isEnabled());

    // A typed 30 % reaches the range check; the lines keep what they showed.
    const QString measures = text("recognition_measures");
    threshold()->set_text_value("30");
    button("recognition_analyze")->click();
    ASSERT_EQ(prompts.calls().size(), 1u);
    EXPECT_EQ(last_prompt().text, "Recognition threshold must be between 0.1% and 25%.");
    EXPECT_FALSE(button("recognition_apply")->isEnabled());
    EXPECT_EQ(text("recognition_measures"), measures);
    // Text that is no number gets the same range message as a number outside the range.
    threshold()->set_text_value("two");
    button("recognition_analyze")->click();
    EXPECT_EQ(last_prompt().text, "Recognition threshold must be between 0.1% and 25%.");

    threshold()->set_text_value("2.5");
    button("recognition_analyze")->click();
    // Asserted before the click, because click() on a disabled button does nothing and the later
    // checks would then fail for an unclear reason.
    ASSERT_TRUE(button("recognition_apply")->isEnabled());
    button("recognition_apply")->click();
    // Pending events are run first so that the closed window is no longer found by the lookup
    // below.
    QApplication::processEvents();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(app->polygons()[0].data["shape_type"], "circle");
    // The history text is put together from the shape's name and the recognised type.
    EXPECT_EQ(app->history.history().back().description, "Recognized Bore as circle");
}

TEST_F(RecognitionWindow, ANotchBlocksTheFitAtAnyThreshold) {
    Json notched = fit_traced(60, 60, 30);
    // Point 0 moves from (90, 60) to (75, 60), halfway to the centre, while its neighbours stay on
    // the circle: a sharp notch 15 pixels deep.
    notched[0] = Json::array({75.0, 60.0});
    load({Json{{"name", "Keyed"}, {"points", notched}}});
    app->set_selected_polygon_index(0);
    ASSERT_TRUE(choose(MenuId::Tools, menu_labels::RECOGNIZE_GEOMETRY));
    // The second value is the top of the allowed range. Raising the threshold does not help,
    // because the feature limit stops at 1 %.
    for (const char* percent : {"2.5", "25"}) {
        threshold()->set_text_value(percent);
        button("recognition_analyze")->click();
        EXPECT_EQ(text("recognition_status"),
                  "Blocked to preserve a notch, slot, or other concavity. Keep the free contour.");
        EXPECT_FALSE(button("recognition_apply")->isEnabled());
    }
    button("recognition_cancel")->click();
    QApplication::processEvents();
    EXPECT_EQ(dialog(), nullptr);
    // Cancel must leave no trace: the key itself is absent, not merely empty.
    EXPECT_FALSE(app->polygons()[0].data.contains("shape_type"));
}

// Checks the arrows' rounding and both ends of the range. No shape is needed, as the spin box
// works without an analysis.
TEST_F(RecognitionWindow, TheThresholdStepsByTenthsWithinItsRange) {
    load({});
    ASSERT_TRUE(choose(MenuId::Tools, menu_labels::RECOGNIZE_GEOMETRY));
    threshold()->set_text_value("0.1");
    for (int k = 0; k < 2; ++k) threshold()->stepBy(1);
    // Adding 0.1 three times in binary floating point gives 0.30000000000000004, so the text has
    // to be rounded to read 0.3.
    EXPECT_EQ(threshold()->text_value(), "0.3");
    // Five steps down from 0.3 would reach -0.2; the value stops at the lower end instead.
    // Likewise 24.95 plus a step would be 25.05 and stops at 25.0 below.
    threshold()->stepBy(-5);
    EXPECT_EQ(threshold()->text_value(), "0.1");
    threshold()->set_text_value("24.95");
    threshold()->stepBy(1);
    EXPECT_EQ(threshold()->text_value(), "25.0");
}

}  // namespace
}  // namespace quorrin
