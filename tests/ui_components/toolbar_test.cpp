// The toolbar: its twenty buttons with their tools and tips, the icons (embedded and drawn),
// the enabled state and the sunken look of the active tool.
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/json/json_files.h"
#include "app/application_services.h"
#include "qt_support/test_app.h"
#include "ui_components/toolbar.h"
#include "platform/ui_helpers.h"

namespace quorrin {
namespace {

// One expected button. The position in the table counts too: the tests compare it with the order
// in which the toolbar returns its buttons.
struct ButtonCase {
    const char* name;
    const char* tool_id;  // "" for the two buttons that never take the active look
    const char* tooltip;
};

// Top to bottom, written out literally.
const std::vector<ButtonCase> BUTTONS = {
    {"btn_poly", "polygon", "Draw Polygon"},
    {"btn_circle", "circle", "Circle Tool (Click Center -> Drag Radius)"},
    {"btn_ellipse", "ellipse", "Ellipse Tool (Click Center -> Drag Axes)"},
    {"btn_rectangle", "rectangle",
     "Rectangle: drag opposite corners. Rotated: Ctrl-drag a base edge, then click to set depth."},
    {"btn_bspline", "bspline", "B-Spline contour segment (Click controls, Right-Click to commit)"},
    {"btn_three_point_curve", "three_point_curve",
     "3-Point contour segment (Drag end, then click curvature)"},
    {"btn_select", "select", "Select & Edit"},
    {"btn_transform", "transform", "Transform (Move, resize, rotate and flip selected shapes)"},
    {"btn_node_editor", "node_editor", "Node Editor (Edit outer, hole and curve nodes)"},
    {"btn_wand", "magic_wand", "Magic Wand"},
    {"btn_eraser", "eraser", "Eraser"},
    {"btn_pan", "pan", "Pan Tool"},
    {"btn_adjust", "", "Image Adjustments"},
    {"btn_ruler", "ruler", "Ruler"},
    {"btn_angle", "angle", "Angle Tool (Click Vertex -> Arm 1 -> Arm 2)"},
    {"btn_loupe", "", "Magnifier / Loupe"},
    {"btn_merge", "merge_tool", "Merge Polygons (Select multiple, then Right-Click)"},
    {"btn_subtract", "subtract_tool",
     "Subtract Polygons (Select Base, then select a Cutter polygon or draw one, then Right-Click)"},
    {"btn_split", "split_tool", "Split/Cut Polygon (Draw line across)"},
    {"btn_perspective", "perspective", "Perspective Correction (Click 4 corners of a rectangle in image)"},
};

// The tip is an object among the button's children, found by its type, and not Qt's own toolTip
// property. A button without one gives an empty string, which then fails the comparison with the
// table.
QString tooltip_text(QToolButton* button) {
    for (QObject* child : button->children()) {
        if (auto* tip = dynamic_cast<Tooltip*>(child)) return tip->text();
    }
    return {};
}

// A property that was never set reads as an empty string, the same value that styles_with_active
// expects for buttons without a tool.
std::string style_class(QToolButton* button) {
    return button->property("style_class").toString().toStdString();
}

// Which style each button has, in button order ("" for none).
std::vector<std::string> styles(ToolbarFrame& toolbar) {
    std::vector<std::string> result;
    for (QToolButton* button : toolbar.buttons()) result.push_back(style_class(button));
    return result;
}

// Builds the styles expected while one tool is active. For "ruler" that is "ActiveTool.TButton" at
// index 13, "" at 12 and 15, and "Tool.TButton" at the other 17 places.
std::vector<std::string> styles_with_active(const std::string& active_tool) {
    std::vector<std::string> result;
    for (const ButtonCase& c : BUTTONS) {
        // The empty id is tested first, so a button without a tool gets no style even if
        // active_tool were empty.
        if (std::string(c.tool_id).empty()) result.push_back("");
        else result.push_back(c.tool_id == active_tool ? "ActiveTool.TButton" : "Tool.TButton");
    }
    return result;
}

class ToolbarTest : public ::testing::Test {
protected:
    // The canvas is in the layout before any toolbar is built, so create_toolbar has to insert in
    // front of it; appending would leave the toolbar at index 1.
    ToolbarTest() { layout->addWidget(canvas); }

    DiagnosticsService& diagnostics() { return app._ensure_application_services().diagnostics; }
    // Reads the whole file anew on each call. A test that wants only new lines has to remember the
    // text from before and cut it off.
    std::string log() { return read_file_bytes(diagnostics().log_path()); }
    void load_image() {
        // Any small image will do; the tests only need one to be present, since the tools do not
        // change without it.
        app.cv_image = cv::Mat(30, 40, CV_8UC3, cv::Scalar(1, 2, 3));
        app.image = app.cv_image;
    }

    ToolbarFrame* build() { return create_toolbar(app, &frame, icons); }
    // Passes the app's current tool along, as enabling also restyles the buttons after it.
    void toggle(ToolbarFrame& toolbar, bool enable) {
        toolbar.toggle_buttons(enable, tool_from_name(app.current_tool()));
    }

    // The order of these members matters: icons needs the diagnostics service, which comes from
    // app, which refers into fixture. On the way out the frame, with the toolbar inside it, is
    // destroyed before the icons and the app.
    testing::TestApp fixture;
    OstrealApp& app = fixture.app;
    ToolIcons icons = prepare_tool_icons(diagnostics(), false);
    QWidget frame;
    // The frame owns the layout, and the canvas becomes its child when it is added, so neither is
    // deleted by hand.
    QHBoxLayout* layout = new QHBoxLayout(&frame);
    QWidget* canvas = new QWidget;
};

TEST_F(ToolbarTest, TwentyButtonsInOrderWithToolsTipsAndIconsStartDisabledWithPolygonSunken) {
    ToolbarFrame* toolbar = build();
    EXPECT_EQ(layout->indexOf(toolbar), 0);
    const std::vector<QToolButton*> buttons = toolbar->buttons();
    // The loop below indexes both lists with the same counter, so a different length has to end
    // the test here.
    ASSERT_EQ(buttons.size(), BUTTONS.size());
    for (std::size_t i = 0; i < BUTTONS.size(); ++i) {
        const ButtonCase& c = BUTTONS[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(buttons[i]->objectName().toStdString(), c.name);
        EXPECT_EQ(buttons[i]->property("tool_id").toString().toStdString(), c.tool_id);
        EXPECT_EQ(tooltip_text(buttons[i]).toStdString(), c.tooltip);
        // Icon-only: screen readers name the button by its tip.
        EXPECT_EQ(buttons[i]->accessibleName().toStdString(), c.tooltip);
        EXPECT_FALSE(buttons[i]->icon().isNull());
        EXPECT_FALSE(buttons[i]->isEnabled());
    }
    // The named members must point to the same buttons as the list. In the table, counted from
    // zero, the ruler is at 13 and the loupe at 15.
    EXPECT_EQ(toolbar->btn_ruler, buttons[13]);
    EXPECT_EQ(toolbar->btn_loupe, buttons[15]);
    // Polygon already has the active look although all buttons are still disabled.
    EXPECT_EQ(styles(*toolbar), styles_with_active("polygon"));
}

TEST_F(ToolbarTest, EnablingRestylesAfterTheActiveToolAndPressingAToolActivatesIt) {
    ToolbarFrame* toolbar = build();
    // The toolbar enables its buttons without asking for an image; it is the tool change itself
    // that is refused below.
    toggle(*toolbar, true);
    for (QToolButton* button : toolbar->buttons()) {
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    }
    toolbar->btn_ruler->click();  // without an image no tool changes
    EXPECT_EQ(app.current_tool(), "polygon");
    toolbar->btn_adjust->click();  // the panel buttons open panels, they choose no tool
    EXPECT_EQ(app.current_tool(), "polygon");

    load_image();
    toolbar->btn_ruler->click();
    EXPECT_EQ(app.current_tool(), "ruler");
    // Pressing a tool changes the app's tool but not the look of the buttons, so polygon is still
    // sunken until apply_tool_styles runs.
    EXPECT_EQ(styles(*toolbar), styles_with_active("polygon"));  // restyled by the refresh
    toolbar->apply_tool_styles(tool_from_name(app.current_tool()));
    EXPECT_EQ(styles(*toolbar), styles_with_active("ruler"));

    toolbar->btn_merge->click();
    EXPECT_EQ(app.current_tool(), "merge_tool");

    toggle(*toolbar, false);
    for (QToolButton* button : toolbar->buttons()) EXPECT_FALSE(button->isEnabled());
    // Qt ignores click() on a disabled button, so the tool chosen before stays.
    toolbar->btn_pan->click();
    EXPECT_EQ(app.current_tool(), "merge_tool");
    EXPECT_EQ(styles(*toolbar), styles_with_active("ruler"));  // disabling does not restyle
}

TEST_F(ToolbarTest, ASecondBuildReplacesTheToolbarInItsPlace) {
    ToolbarFrame* first = build();
    // Turns null when the first toolbar is destroyed. No events are processed between the two
    // builds, so the old toolbar has to be deleted at once and not by a deferred deletion.
    QPointer<ToolbarFrame> watch = first;
    ToolbarFrame* second = build();
    EXPECT_TRUE(watch.isNull());
    int toolbars = 0;
    // The comparison gives true or false and adds one or nothing, so the sum is the number of
    // toolbars among the frame's direct children.
    for (QObject* child : frame.children()) toolbars += dynamic_cast<ToolbarFrame*>(child) != nullptr;
    EXPECT_EQ(toolbars, 1);
    EXPECT_EQ(layout->indexOf(second), 0);
    // The canvas stays behind the new toolbar, which shows that the replacement went to the old
    // place and not to the end.
    EXPECT_EQ(layout->indexOf(canvas), 1);
}

// Shorter frames take smaller icons, then more columns; at every height down to the frame's
// least, each button lies whole inside the frame, apart from the others, in the table's order
// down each column.
TEST_F(ToolbarTest, ButtonsRearrangeToStayWholeAsTheFrameShortens) {
    // Without margins the toolbar is exactly as high as the frame, which the height check in the
    // loop requires.
    layout->setContentsMargins(0, 0, 0, 0);
    ToolbarFrame* toolbar = build();
    frame.show();
    QCoreApplication::processEvents();
    // Asked for only after the frame is shown and its events are processed, when the layout is in
    // effect.
    const int least = toolbar->minimumSizeHint().height();
    int columns = 1;
    int icon = TOOL_ICON_SIZE;
    // The heights must fall from step to step, because each arrangement is compared with the one
    // before it.
    for (const int height : {1200, 900, 700, 560, 420, 300, least}) {
        SCOPED_TRACE(height);
        frame.resize(400, height);
        QCoreApplication::processEvents();
        ASSERT_EQ(toolbar->height(), height);
        const ToolbarArrangement arrangement = toolbar->arrangement();
        // Less height may add columns but never take one away. Within the same number of columns
        // the icons may only shrink; when a column is added there is room again, so their size is
        // not compared across that step.
        EXPECT_GE(arrangement.columns, columns);
        if (arrangement.columns == columns) EXPECT_LE(arrangement.icon, icon);
        columns = arrangement.columns;
        icon = arrangement.icon;
        EXPECT_EQ(toolbar->width(), toolbar->width_for_height(height));
        const std::vector<QToolButton*> buttons = toolbar->buttons();
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            QToolButton* button = buttons[i];
            EXPECT_TRUE(toolbar->rect().contains(button->geometry())) << button->objectName().toStdString();
            EXPECT_EQ(button->iconSize(), QSize(icon, icon));
            if (i == 0) continue;
            const QRect before = buttons[i - 1]->geometry();
            // Neighbours may touch, since QRect::intersects needs a shared pixel. Together with
            // the next check this fixes the order: no overlap, and each button lies further down
            // or further right than the one before.
            EXPECT_FALSE(before.intersects(button->geometry()));
            // Below the previous button, or at the top of the next column.
            EXPECT_TRUE(button->y() > before.y() || button->x() > before.x());
        }
    }
    EXPECT_GT(columns, 1);  // the least height needs more than one column
    // Going back to the first height has to restore one column and full-size icons, so the
    // arrangement follows from the height alone and not from the sizes passed through.
    frame.resize(400, 1200);
    QCoreApplication::processEvents();
    EXPECT_EQ(toolbar->arrangement(), (ToolbarArrangement{1, TOOL_ICON_SIZE}));
}

TEST_F(ToolbarTest, WithoutAToolbarTheOperationsDoNothing) {
    // Nothing has been built in this test, so the two calls below meet a null toolbar. The test
    // passes if they return without a crash.
    ASSERT_EQ(app.toolbar(), nullptr);
    app.toggle_toolbar_buttons(true);
    app.update_tool_buttons();
}

TEST_F(ToolbarTest, ACorruptEmbeddedIconIsLoggedOnceAndItsButtonHasNoImage) {
    // Two embedded icons are enough: one with the data of a real table entry and one whose decoded
    // bytes are no image.
    const std::vector<ToolbarIcon> embedded = {{"select", TOOLBAR_ICONS[0].b64},
                                               {"polygon", "bm90IGEgcG5n"}};  // "not a png"
    const std::string marker = "Failed to load toolbar icon polygon: ";
    // The log may already hold text from the start of the program, so only what is added after
    // this point is searched.
    const std::string before = log();
    icons = prepare_tool_icons(diagnostics(), false, embedded);
    const std::string written = log().substr(before.size());
    const std::size_t at = written.find(marker);
    ASSERT_NE(at, std::string::npos) << written;
    // Searching on from just behind the first hit finds no second one, so the failure was logged
    // exactly once.
    EXPECT_EQ(written.find(marker, at + 1), std::string::npos);
    EXPECT_EQ(written.find("Failed to load toolbar icon select"), std::string::npos);

    // The failed icon is left out of the map altogether instead of being stored as an empty image.
    EXPECT_EQ(icons.count("polygon"), 0u);
    // One embedded icon that loads plus five drawn ones makes six.
    EXPECT_EQ(icons.size(), 6u);  // select and the five drawn ones
    ToolbarFrame* toolbar = build();
    // A missing icon costs the button its picture, not its place: the toolbar still has all twenty
    // buttons.
    EXPECT_TRUE(toolbar->btn_poly->icon().isNull());
    EXPECT_FALSE(toolbar->btn_select->icon().isNull());
    EXPECT_FALSE(toolbar->btn_rectangle->icon().isNull());
    EXPECT_EQ(toolbar->buttons().size(), 20u);
}

// Each drawn icon is a 24 x 24 transparent image with the line colour at every point of its
// outline, along each segment, and nowhere near the empty top corners.
TEST(DrawnToolIcons, FiveIconsTraceTheirPointsInTheThemeColour) {
    std::vector<std::string> keys;
    for (const DrawnToolIcon& icon : drawn_tool_icons()) keys.push_back(std::string(icon.key));
    // The order is compared as well as the names.
    EXPECT_EQ(keys, (std::vector<std::string>{"bspline", "three_point_curve", "rectangle",
                                              "transform", "node_editor"}));
    EXPECT_EQ(tool_icon_line_color(false), QColor("#222222"));
    EXPECT_EQ(tool_icon_line_color(true), QColor("#f0f0f0"));
    for (bool dark : {false, true}) {
        const QColor color = tool_icon_line_color(dark);
        for (const DrawnToolIcon& icon : drawn_tool_icons()) {
            SCOPED_TRACE(std::string(icon.key) + (dark ? " dark" : " light"));
            const QImage image = draw_tool_icon(icon.points, color);
            ASSERT_EQ(image.size(), QSize(24, 24));
            EXPECT_TRUE(image.hasAlphaChannel());
            // The image is 24 pixels wide, so its columns run from 0 to 23 and these two pixels
            // are the top corners.
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
            EXPECT_EQ(qAlpha(image.pixel(23, 0)), 0);
            for (std::size_t i = 0; i < icon.points.size(); ++i) {
                const QPoint p = icon.points[i];
                EXPECT_EQ(image.pixelColor(p), color) << p.x() << "," << p.y();
                // The first point has no predecessor and therefore no segment to check.
                if (i == 0) continue;
                const QPoint q = icon.points[i - 1];
                // Integer division rounds down, so the middle can lie slightly beside the true
                // line: from (4, 5) to (9, 18) it is (6, 11) and not (6.5, 11.5). That is why the
                // next check asks for some opacity and not for the exact colour.
                const QPoint middle((p.x() + q.x()) / 2, (p.y() + q.y()) / 2);
                EXPECT_GT(qAlpha(image.pixel(middle)), 0) << middle.x() << "," << middle.y();
            }
        }
    }
}

}  // namespace
}  // namespace quorrin
