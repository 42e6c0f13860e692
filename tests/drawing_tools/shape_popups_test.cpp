// The two shape popups in a real main window: one popup at a time, where it opens on the
// screen, its buttons, and the delete and merge actions behind them.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QGraphicsView>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/occupancy.h"
#include "drawing_tools/shape_popups.h"
#include "qt_support/test_app.h"

namespace quorrin {
namespace {

using ::testing::ElementsAre;

// Checks the two shape popups in a real main window, mostly by clicking their buttons and then
// reading the document, history and prompts. Shapes go in through load(), the application is asked
// to open a popup, button() finds a button by its text, and a mouse click runs the action behind
// it. Closed popups are destroyed later, so they are counted through popups(), which first carries
// out pending deletions. Rectangles are given by two opposite corners, and both end rows and
// columns count in the expected areas.
Json popup_rect(int x0, int y0, int x1, int y1) {
    return Json::array({Json::array({x0, y0}), Json::array({x1, y0}), Json::array({x1, y1}),
                        Json::array({x0, y1})});
}

class ShapePopups : public ::testing::Test {
protected:
    ShapePopups() {
        root->resize(1000, 700);
        root->show();
        app = std::make_unique<OstrealApp>(root, ApplicationPorts{scheduler, prompts});
        QApplication::processEvents();
        app->set_working_image(cv::Mat(300, 400, CV_8UC3, cv::Scalar(40, 80, 120)));
        app->draw_overlay();
        QApplication::processEvents();
    }
    ~ShapePopups() override {
        // The application goes first because it was built on this window; the window then deletes
        // its remaining child widgets. root is a QPointer, so it would be null here, and the
        // delete would do nothing, had the window already been destroyed.
        app.reset();
        delete root;
    }
    void load(std::vector<Json> shapes) {
        std::vector<ShapeRecord> records;
        for (Json& data : shapes) {
            records.push_back({std::move(data), nullptr});
            app->_refresh_polygon_pixels(records.back());
        }
        app->set_polygons(std::move(records));
        app->rebuild_used_mask();
    }
    // The popups the window holds once deferred deletions are done.
    std::vector<ShapePopup*> popups() {
        QApplication::processEvents();
        // processEvents() does not deliver deferred deletions, and no event loop runs here to do
        // it, so they are sent by hand. A ShapePopup pointer from an earlier call may therefore be
        // gone after this one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<ShapePopup*> result;
        for (ShapePopup* popup : root->findChildren<ShapePopup*>()) result.push_back(popup);
        return result;
    }
    // Hidden popups are searched as well, because findChildren() ignores visibility. The first
    // button with exactly this text wins; if there is none, a failure is recorded and the result
    // is null.
    QPushButton* button(const QString& text) {
        for (ShapePopup* popup : popups()) {
            for (QPushButton* b : popup->findChildren<QPushButton*>()) {
                if (b->text() == text) return b;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const ShapeRecord& s : app->polygons()) result.push_back(shape_name(s.data));
        return result;
    }
    std::string last_entry() { return app->history.history().back().description; }

    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    QPointer<QMainWindow> root = new QMainWindow;
    std::unique_ptr<OstrealApp> app;
};

TEST_F(ShapePopups, OnePopupAtATimeOpensBesideThePointOnTheScreen) {
    load({popup_rect(10, 10, 60, 60)});
    app->zoom = 2.0;
    app->draw_overlay();
    app->canvas->x_view_moveto(0.1);
    QApplication::processEvents();
    // Two calls in a row must leave one popup: the second replaces the first instead of stacking
    // on it.
    app->show_mode_toggle_button(40.7, 30.2);
    app->show_mode_toggle_button(40.7, 30.2);
    ASSERT_EQ(popups().size(), 1u);
    ShapePopup* popup = popups().front();
    EXPECT_TRUE(popup->isVisible());
    const Qt::WindowFlags flags = popup->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool) && flags.testFlag(Qt::FramelessWindowHint) &&
                flags.testFlag(Qt::WindowStaysOnTopHint));
    // The point as the scrolled, zoomed canvas shows it, on the screen, plus 30 and 30.
    QGraphicsView* view = app->canvas_view();
    // Zoom 2 takes (40.7, 30.2) to (81.4, 60.4), which becomes the whole scene point (81, 60). The
    // view then maps it through its scroll position to the viewport and on to the screen.
    const QPoint shown = view->viewport()->mapToGlobal(view->mapFromScene(QPointF(81, 60)));
    EXPECT_EQ(popup->pos(), shown + QPoint(30, 30));
    EXPECT_NE(popup->pos(), QPoint(81 + 30, 60 + 30));
    std::vector<QString> labels;
    // Ten digit widths in the popup's own font, so the least button width follows the font rather
    // than a fixed pixel count.
    const int ten = popup->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10;
    for (QPushButton* b : popup->findChildren<QPushButton*>()) {
        labels.push_back(b->text());
        EXPECT_GE(b->width(), ten);
    }
    EXPECT_THAT(labels, ElementsAre("Merge", "Subtract", "Delete"));

    // The other popup replaces it; Escape closes it.
    app->set_selected_polygon_indices({0});
    app->show_multi_selection_popup(10, 10);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_NE(button("Delete All"), nullptr);
    EXPECT_NE(button("Merge Adjacent"), nullptr);
    app->cancel_current_polygon();
    EXPECT_TRUE(popups().empty());

    // Without a selection the multi-shape popup opens nothing.
    app->set_selected_polygon_indices({});
    app->show_multi_selection_popup(10, 10);
    EXPECT_TRUE(popups().empty());
}

TEST_F(ShapePopups, ModeButtonsRecordTheModeAndSwitchToThePolygonTool) {
    load({popup_rect(10, 10, 60, 60)});
    for (const char* mode : {"Subtract", "Merge"}) {
        // Each pass starts in the select tool with editing off, so the changes checked below can
        // be credited to the click.
        app->set_tool("select");
        app->set_is_editing_polygon(false);
        app->show_mode_toggle_button(20, 20);
        QTest::mouseClick(button(mode), Qt::LeftButton);
        EXPECT_EQ(app->edit_mode, QString(mode).toLower().toStdString());
        EXPECT_TRUE(app->is_editing_polygon());
        EXPECT_EQ(app->current_tool(), "polygon");
        // Hidden, not forgotten: the next tool change closes it.
        ASSERT_EQ(popups().size(), 1u);
        EXPECT_FALSE(popups().front()->isVisible());
        app->cancel_current_polygon();
        EXPECT_TRUE(popups().empty());
    }
}

TEST_F(ShapePopups, DeleteButtonsRemoveThePrimaryOrTheSelectedShapes) {
    load({popup_rect(10, 10, 60, 60), popup_rect(100, 10, 150, 60), popup_rect(200, 10, 250, 60)});
    app->show_mode_toggle_button(20, 20);
    app->set_unsaved_changes(false);
    const std::size_t before = app->history.history().size();
    QTest::mouseClick(button("Delete"), Qt::LeftButton);  // no primary: only the dirty flag
    EXPECT_TRUE(app->unsaved_changes());
    EXPECT_EQ(app->polygons().size(), 3u);
    EXPECT_EQ(app->history.history().size(), before);
    ASSERT_EQ(popups().size(), 1u);

    // The popup is still open, since the first click deleted nothing; its Delete button now has a
    // primary shape to act on, and this time the popup closes.
    app->set_selected_polygon_index(1);
    QTest::mouseClick(button("Delete"), Qt::LeftButton);
    EXPECT_EQ(app->polygons().size(), 2u);
    EXPECT_EQ(last_entry(), "Deleted polygon");
    EXPECT_TRUE(popups().empty());

    app->set_selected_polygon_indices({0, 1});
    app->show_multi_selection_popup(20, 20);
    QTest::mouseClick(button("Delete All"), Qt::LeftButton);
    EXPECT_TRUE(app->polygons().empty());
    EXPECT_EQ(last_entry(), "Deleted multiple polygons");
    EXPECT_TRUE(popups().empty());
    EXPECT_EQ(cv::countNonZero(app->used_mask.mask()), 0);
}

TEST_F(ShapePopups, MergeAdjacentMakesOnePassUpTheIndices) {
    struct Case {
        const char* name;
        std::vector<Json> shapes;  // named S0, S1, ... in list order
        std::vector<ShapeIndex> selected;
        std::vector<std::string> after;  // names; empty: refused
    };
    // The selected 7, 2 and 5 are taken in index order. Shape 2 (x 10 to 40) starts, 5 (100 to
    // 130) does not touch it and is passed over, and 7 (40 to 100) touches it at x 40 and joins.
    // The pass does not go back for 5, although the merged shape now reaches it, so S5 stays and
    // Q1 is added at the end.
    const std::vector<Case> cases = {
        // 2 touches 7 and 7 touches 5; 2 does not touch 5, and 5 comes before 7.
        {"one pass",
         {popup_rect(300, 200, 320, 220), popup_rect(300, 250, 320, 270), popup_rect(10, 10, 40, 40),
          popup_rect(300, 150, 320, 170), popup_rect(200, 200, 220, 220), popup_rect(100, 10, 130, 40),
          popup_rect(300, 100, 320, 120), popup_rect(40, 10, 100, 40)},
         {7, 2, 5},
         {"S0", "S1", "S3", "S4", "S5", "S6", "Q1"}},
        {"nothing touches", {popup_rect(10, 10, 40, 40), popup_rect(60, 10, 90, 40)}, {0, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Json> shapes = c.shapes;
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            // The group and class differ from the Default and -1 expected after the merge, which
            // shows that the merged shape does not inherit them. Gold on index 2 shows that the
            // colour comes from the lowest index, since 7 is first in the selection.
            shapes[i] = Json{{"points", shapes[i]},
                             {"name", "S" + std::to_string(i)},
                             {"color", i == 2 ? "gold" : "gray"},
                             {"group", "Parts"},
                             {"class_id", 0}};
        }
        load(shapes);
        app->naming_pattern.set("Q#");
        // With the pattern Q# and the counter at 1, the merged shape is named Q1 and the counter
        // moves on to 2.
        app->polygon_counter = 1;
        app->set_selected_polygon_indices(c.selected);
        app->show_multi_selection_popup(20, 20);
        const std::size_t before = app->history.history().size();
        QTest::mouseClick(button("Merge Adjacent"), Qt::LeftButton);
        if (c.after.empty()) {
            EXPECT_EQ(prompts.calls().back().title, "Merge Skipped");
            EXPECT_EQ(prompts.calls().back().text, "At least two adjacent polygons required.");
            EXPECT_EQ(app->polygons().size(), shapes.size());
            EXPECT_EQ(app->history.history().size(), before);
            continue;
        }
        EXPECT_EQ(names(), c.after);
        const Json& merged = app->polygons().back().data;
        EXPECT_EQ(merged["color"], "gold");  // the lowest index's
        EXPECT_EQ(shape_group(merged), "Default");
        EXPECT_EQ(shape_class_id(merged), -1);
        EXPECT_EQ(app->polygon_counter, 2);
        EXPECT_EQ(last_entry(), "Merged adjacent polygons");
        EXPECT_TRUE(popups().empty());
        EXPECT_EQ(cv::countNonZero(app->used_mask.mask() !=
                                   build_used_mask(app->polygons(), cv::Size(400, 300))),
                  0);
    }
}

// The merged shape used to keep only its first outer contour while its pixel list kept every
// merged pixel: the holes vanished from the outline and were lost at the next load.
TEST_F(ShapePopups, MergeAdjacentKeepsTheHolesThroughAReload) {
    Json ring{{"points", popup_rect(10, 10, 90, 90)}, {"holes", Json::array({popup_rect(30, 30, 70, 70)})},
              {"name", "Ring"}};
    Json square{{"points", popup_rect(90, 20, 140, 80)}, {"name", "Square"}};
    load({ring, square});
    app->set_selected_polygon_indices({0, 1});
    app->merge_if_adjacent();
    ASSERT_EQ(app->polygons().size(), 1u);
    const ShapeRecord& merged = app->polygons()[0];
    ASSERT_EQ(merged.data["holes"].size(), 1u);
    // Saving and loading again shows whether the stored outline and holes still describe the same
    // pixels. The pointers are dereferenced below so that contents are compared, not addresses.
    const ShapeRecord reloaded = app->_deserialize_polygon(app->_serialize_polygon(merged));
    EXPECT_TRUE(*reloaded.pixels == *merged.pixels);
    // The ring's pixels, its hole's fill cleared, and the square's beyond the shared column.
    const int expected = 81 * 81 - 41 * 41 + 50 * 61;
    EXPECT_NEAR(static_cast<double>(merged.pixels->size()), expected, 0.02 * expected);
    for (const PixelCoord& p : *merged.pixels) {
        // The hole spans 30 to 70, but the check covers 33 to 67, leaving the pixels along its
        // edge free to belong to the shape.
        EXPECT_FALSE(p.row > 32 && p.row < 68 && p.column > 32 && p.column < 68);
    }
}

}  // namespace
}  // namespace quorrin
