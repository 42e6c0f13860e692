// The loupe window through its widgets: opened from the toolbar, drawn by the canvas's hover,
// zoomed by the wheel over it, and its place and zoom kept in the settings file.
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QToolButton>
#include <QWheelEvent>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/json/json_files.h"
#include "app/application_controllers.h"
#include "qt_support/window_app.h"
#include "runtime/config.h"
#include "ui_components/toolbar.h"

namespace quorrin {
namespace {

class Loupe : public testing::WindowAppTest {
protected:
    LoupeController& loupe() { return app->_ensure_controllers().loupe; }
    QGraphicsView* view() { return qobject_cast<QGraphicsView*>(app->loupe_canvas.data()); }

    // A pointer motion over the main canvas at image pixel (x, y) (zoom 1).
    void hover(double x, double y) {
        QWidget* viewport = app->canvas_view()->viewport();
        const QPointF at = app->canvas_view()->mapFromScene(QPointF(x, y));
        QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    }
    void wheel(int delta) {
        QWidget* target = view()->viewport();
        const QPointF at(10, 10);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }
    QImage picture() {
        for (QGraphicsItem* item : view()->scene()->items()) {
            if (auto* pixmap = dynamic_cast<QGraphicsPixmapItem*>(item)) {
                return pixmap->pixmap().toImage().convertToFormat(QImage::Format_RGB888);
            }
        }
        return {};
    }
    std::string zoom_text() {
        for (QGraphicsItem* item : view()->scene()->items()) {
            if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item)) {
                return text->text().toStdString();
            }
        }
        return "<none>";
    }
    static QRgb rgb(int r, int g, int b) { return qRgb(r, g, b); }
};

TEST_F(Loupe, FollowsThePointerWithTheVisibleShapesAndKeepsItsPlaceAndZoom) {
    drag_rectangle(10, 10, 40, 30);
    ASSERT_EQ(app->polygons().size(), 1u);
    app->loupe_geometry = "300x200+40+50";
    ASSERT_TRUE(loupe().toggle());
    QWidget* window = app->loupe_window;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(loupe().is_open());
    EXPECT_EQ(window->windowTitle(), "Loupe");
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->size(), QSize(300, 200));
    EXPECT_EQ(window->pos(), QPoint(40, 50));
    QApplication::processEvents();

    // At zoom 4 the 300 x 200 canvas shows 75 x 50 image pixels from (-25, -5) around the
    // pointer at (12, 20): canvas (200, 80) is image pixel (25, 15), inside the rectangle.
    hover(12, 20);
    const QImage shown = picture();
    ASSERT_EQ(shown.size(), view()->viewport()->size());
    EXPECT_EQ(zoom_text(), "4x");
    EXPECT_EQ(shown.pixel(20, 20), rgb(0, 0, 0));             // left of the image
    EXPECT_EQ(shown.pixel(106, 180), rgb(40, 80, 120));       // below the rectangle
    const QRgb filled = shown.pixel(200, 80);
    EXPECT_NE(filled, rgb(40, 80, 120));
    // Hidden in the layers panel: gone from the loupe; locked: still there.
    app->_ensure_document_commands().set_visibility(0, false);
    hover(12, 20);
    EXPECT_EQ(picture().pixel(200, 80), rgb(40, 80, 120));
    app->_ensure_document_commands().set_visibility(0, true);
    app->_ensure_document_commands().update_shape(0, Json{{"locked", true}});
    hover(12, 20);
    EXPECT_EQ(picture().pixel(200, 80), filled);
    // Away from the image the last picture stays.
    app->_ensure_document_commands().set_visibility(0, false);
    hover(-500, -500);
    EXPECT_EQ(picture().pixel(200, 80), filled);
    EXPECT_EQ(zoom_text(), "4x");

    const QPoint cursor = QCursor::pos();
    QCursor::setPos(-5000, -5000);
    wheel(120);
    QCursor::setPos(cursor);
    EXPECT_EQ(app->loupe_zoom.get(), 5);
    EXPECT_EQ(zoom_text(), "5x");  // redrawn at once, even with the pointer off the image

    EXPECT_FALSE(loupe().toggle());
    EXPECT_EQ(app->loupe_window, nullptr);
    EXPECT_EQ(app->loupe_canvas, nullptr);
    EXPECT_EQ(app->loupe_geometry, "300x200+40+50");
    const Json stored = read_json(CONFIG_PATH.str())["settings"];
    EXPECT_EQ(stored["loupe_geometry"], "300x200+40+50");
    EXPECT_EQ(stored["loupe_zoom"], 5);

    // Opened again at the size and place it had; the close box saves like the button.
    ASSERT_TRUE(loupe().toggle());
    EXPECT_EQ(app->loupe_window->size(), QSize(300, 200));
    app->loupe_window->resize(280, 260);
    app->loupe_window->close();
    QApplication::processEvents();
    EXPECT_FALSE(loupe().is_open());
    EXPECT_EQ(app->loupe_geometry, "280x260+40+50");
}

// The loupe keeps the shapes' bounds between redraws of the canvas; a shape edited in place
// (as a vertex drag does) into the loupe's region must not stay culled by its old bounds.
TEST_F(Loupe, AShapeEditedInPlaceShowsAfterTheRedrawThatFollows) {
    drag_rectangle(100, 90, 140, 110);
    ASSERT_EQ(app->polygons().size(), 1u);
    app->loupe_geometry = "300x200";
    ASSERT_TRUE(loupe().toggle());
    QApplication::processEvents();
    hover(12, 20);
    EXPECT_EQ(picture().pixel(200, 80), rgb(40, 80, 120));
    app->edit_polygon(0).data["points"] = Json::array({{10, 10}, {40, 10}, {40, 30}, {10, 30}});
    app->draw_overlay();
    hover(12, 20);
    EXPECT_NE(picture().pixel(200, 80), rgb(40, 80, 120));
}

TEST_F(Loupe, StoredZoomShowsUntilTheFirstNotchWhichKeepsTheWheelRange) {
    struct Case {
        long long stored;
        int delta;
        const char* shown;
        const char* after;
    };
    const Case cases[] = {
        {32, 120, "32x", "16x"}, {32, -120, "32x", "16x"}, {1, 120, "2x", "2x"},
        {1, -120, "2x", "2x"},   {16, 120, "16x", "16x"},  {2, -120, "2x", "2x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.stored << " " << c.delta);
        app->loupe_zoom.set(c.stored);
        ASSERT_TRUE(loupe().toggle());
        QApplication::processEvents();
        hover(80, 60);
        EXPECT_EQ(zoom_text(), c.shown);
        wheel(c.delta);
        EXPECT_EQ(zoom_text(), c.after);
        loupe().close(false);
    }
}

TEST_F(Loupe, AStoredPlaceBeyondTheScreenIsBroughtOntoIt) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    app->loupe_geometry = "99999x99999";
    ASSERT_TRUE(loupe().toggle());
    EXPECT_LE(app->loupe_window->width(), screen.width());
    EXPECT_LE(app->loupe_window->height(), screen.height());
    loupe().close(false);

    app->loupe_geometry = "260x240+90000+90000";
    ASSERT_TRUE(loupe().toggle());
    EXPECT_EQ(app->loupe_window->size(), QSize(260, 240));
    EXPECT_TRUE(screen.contains(app->loupe_window->geometry().topLeft()));
    loupe().close(false);

    app->loupe_geometry = "not a geometry";
    ASSERT_TRUE(loupe().toggle());
    EXPECT_EQ(app->loupe_window->size(), QSize(250, 250));
    loupe().close(false);
}

TEST_F(Loupe, TheToolbarButtonWorksOnReadOnlyDocumentsAndNothingOpensWithoutAnImage) {
    app->set_document_read_only(true);
    app->_apply_document_access_mode();
    QToolButton* button = app->toolbar()->btn_loupe;
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(app->toolbar()->btn_poly->isEnabled());
    button->click();
    EXPECT_TRUE(loupe().is_open());
    button->click();
    EXPECT_FALSE(loupe().is_open());

    // The window does not outlive the application object whose controller its events reach.
    ASSERT_TRUE(loupe().toggle());
    QPointer<QWidget> window = app->loupe_window.data();
    app.reset();
    EXPECT_TRUE(window.isNull());

    testing::TestApp bare;
    EXPECT_FALSE(bare.app._ensure_controllers().loupe.toggle());
    EXPECT_EQ(bare.app.loupe_window, nullptr);
    EXPECT_FALSE(bare.app._ensure_controllers().loupe.update(1, 1));
}

}  // namespace
}  // namespace quorrin
