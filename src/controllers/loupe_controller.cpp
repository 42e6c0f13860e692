/*
 * Runs a floating magnifier window that shows the image pixels around the mouse, enlarged, with
 * the shapes and their labels drawn over them. The window and canvas pointers, the zoom and the
 * stored geometry live in the application object, and a null window pointer means closed. Toggling
 * builds the window, and an event filter then sends its close and wheel events back to the
 * controller. Each update cuts a region, renders shapes and labels at region scale, enlarges the
 * result and replaces the items on the scene. The last drawn pixel is kept so that a zoom change
 * can redraw without a mouse move.
 */
#include "controllers/loupe_controller.h"

#include <QEvent>
#include <QFont>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <opencv2/imgproc.hpp>

#include "annotation_core/document/tool.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "platform/ui_helpers.h"
#include "runtime/exception_hooks.h"
#include "platform/window_placement.h"

namespace quorrin {
namespace {

// Marks the items that update adds, so that its next run can find and delete them before drawing
// anew.
constexpr const char* LOUPE_TAG = "loupe_content";
constexpr int TAG_KEY = 0;

// The window's close box and the wheel over its canvas reach the controller.
class LoupeEvents : public QObject {
public:
    LoupeEvents(QObject* parent, LoupeController& loupe) : QObject(parent), loupe_(loupe) {}

protected:
    // Installed on both the window and the canvas viewport: close arrives at the first, wheel
    // turns over the picture at the second. Returning true stops Qt from handling the event
    // further, so the view does not scroll.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            // Refused so that Qt does not close the window by itself; the controller's close hides
            // it and schedules its deletion.
            event->ignore();
            guarded([this] { loupe_.close(true); })();
            return true;
        }
        if (event->type() == QEvent::Wheel) {
            PointerEvent wheel;
            wheel.delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
            // A sideways scroll has no vertical turn: it is no notch either way.
            if (wheel.delta != 0) guarded([this, wheel] { loupe_.adjust_zoom(wheel); })();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    LoupeController& loupe_;
};

std::vector<cv::Rect> screen_areas() {
    std::vector<cv::Rect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        areas.emplace_back(area.x(), area.y(), area.width(), area.height());
    }
    return areas;
}

// Yellow text with a 1-pixel black outline, at region scale like the shapes under it.
void write_labels(cv::Mat& picture, const std::vector<LoupeLabel>& labels) {
    // The QImage borrows the matrix's memory, so painting on it changes the picture itself. The
    // row step is passed because matrix rows may be padded.
    QImage canvas(picture.data, picture.cols, picture.rows, static_cast<qsizetype>(picture.step),
                  QImage::Format_RGB888);
    QPainter painter(&canvas);
    QFont font;
    font.setPixelSize(10);
    // addText places text by its baseline; adding the ascent makes the label's position the top of
    // the text instead.
    const int ascent = QFontMetrics(font).ascent();
    for (const LoupeLabel& label : labels) {
        QPainterPath path;
        path.addText(label.position.x, label.position.y + ascent, font,
                     QString::fromStdString(label.text));
        // A 2-pixel pen is centred on the glyph edge, leaving 1 pixel outside; the fill must come
        // second to cover the inner half.
        painter.strokePath(path, QPen(Qt::black, 2));
        painter.fillPath(path, Qt::yellow);
    }
}

QGraphicsItem* tagged(QGraphicsItem* item) {
    item->setData(TAG_KEY, QString(LOUPE_TAG));
    return item;
}

}  // namespace

// Clears the shared pointers before deleting the window at once; unlike close, it saves no
// geometry.
LoupeController::~LoupeController() {
    if (QWidget* window = app_.loupe_window) {
        app_.loupe_window = nullptr;
        app_.loupe_canvas = nullptr;
        delete window;
    }
}

namespace {
constexpr int LOUPE_SETTLE_MS = 1500;
}  // namespace

bool LoupeController::is_open() const { return app_.loupe_window != nullptr; }

// Returns whether the loupe is open afterwards, so false means either that it was closed or that
// there is no image to magnify.
bool LoupeController::toggle() {
    if (is_open()) {
        close(true);
        return false;
    }
    if (app_.cv_image.empty() || app_.image.empty()) return false;
    auto* window = new QWidget(app_.root(), Qt::Window | Qt::WindowStaysOnTopHint);
    window->setObjectName("loupe_window");
    window->setWindowTitle("Loupe");
    // Must be set before apply_geometry, which reads the window from here.
    app_.loupe_window = window;
    apply_geometry();
    set_dark_titlebar(window, is_windows_dark_mode());

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scene = new QGraphicsScene(window);
    auto* view = new QGraphicsView(scene, window);
    view->setObjectName("loupe_canvas");
    view->setBackgroundBrush(Qt::black);
    view->setFrameShape(QFrame::NoFrame);
    view->setFocusPolicy(Qt::NoFocus);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the scene rectangle starting at 0,0, this puts the picture's corner in the viewport's
    // corner.
    view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    view->setInteractive(false);
    layout->addWidget(view);
    app_.loupe_canvas = view;

    // Owned by the window, so the filter is destroyed with it.
    auto* events = new LoupeEvents(window, *this);
    window->installEventFilter(events);
    view->viewport()->installEventFilter(events);
    window->show();
    // A stored geometry as large as the screen would leave the title bar's height below it:
    // the frame is kept inside the screen (or the window maximised) once the window manager
    // has framed it.
    ScreenKeeper::of(*window).keep_on_screen(LOUPE_SETTLE_MS);
    app_._ensure_controllers().drawing.refresh_cursor();
    return true;
}

void LoupeController::apply_geometry() {
    QWidget* window = app_.loupe_window;
    const std::string stored =
        app_.loupe_geometry && !app_.loupe_geometry->empty() ? *app_.loupe_geometry
                                                             : std::string(DEFAULT_GEOMETRY);
    const WindowGeometry geometry = fit_window_geometry(stored, screen_areas());
    window->resize(geometry.width, geometry.height);
    if (geometry.position) window->move(geometry.position->x, geometry.position->y);
    // Without a stored place, over the main window rather than at the screen's corner.
    else if (QWidget* root = app_.root()) place_over(*window, *root);
}

// Returns false when nothing is open. The shared pointers are cleared before hiding, so is_open is
// already false while the window waits for deletion.
bool LoupeController::close(bool save_geometry) {
    QWidget* window = app_.loupe_window;
    if (!window) return false;
    if (save_geometry) {
        // Width and height exclude the frame while x and y include it, matching the resize and
        // move in apply_geometry.
        app_.loupe_geometry = format_window_geometry(
            {window->width(), window->height(), cv::Point(window->x(), window->y())});
        app_.save_user_settings();
    }
    app_.loupe_window = nullptr;
    app_.loupe_canvas = nullptr;
    last_pixel_.reset();
    window->hide();
    // Later: this may run inside the window's own close event.
    window->deleteLater();
    return true;
}

void LoupeController::adjust_zoom(const PointerEvent& event) {
    app_.loupe_zoom.set(loupe_wheel_zoom(app_.loupe_zoom.get(), event.delta));
    // Tells whether the cursor refresh already redrew the loupe: if the count goes from 7 to 8,
    // nothing more is needed; if it stays 7, the last pixel is drawn again.
    const int drawn = draws_;
    app_._ensure_controllers().drawing.refresh_cursor();
    // The wheel turns over the loupe, usually away from the image: show the new zoom around
    // the last pixel rather than keep a picture that still names the old one.
    if (draws_ == drawn && last_pixel_) update(last_pixel_->x, last_pixel_->y);
}

// Rebuilds the cached shape boxes only when the overlay draw count, the number of shapes or the
// list's address changes, so mouse moves between overlay draws reuse them. A shape edited in place
// alters neither size nor address; only a new overlay draw refreshes its box.
void LoupeController::refresh_bounds() {
    const std::vector<ShapeRecord>& shapes = app_.polygons();
    const auto key = std::make_tuple(app_.overlay_draw_count(), shapes.size(),
                                     static_cast<const void*>(shapes.data()));
    if (bounds_key_ == key) return;
    bounds_.clear();
    bounds_.reserve(shapes.size());
    for (const ShapeRecord& shape : shapes) bounds_.push_back(loupe_shape_bounds(shape.data));
    bounds_key_ = key;
}

// Returns false and keeps the previous picture when there is no image, no canvas or no image part
// in the region. The draw count and last pixel change only past those checks.
bool LoupeController::update(int mouse_x, int mouse_y) {
    auto* view = qobject_cast<QGraphicsView*>(app_.loupe_canvas.data());
    if (app_.cv_image.empty() || !view) return false;
    const int zoom = loupe_zoom_level(app_.loupe_zoom.get());
    const QSize size = view->viewport()->size();
    const LoupeRegion region =
        loupe_region(mouse_x, mouse_y, cv::Size(size.width(), size.height()), zoom,
                     cv::Size(app_.cv_image.cols, app_.cv_image.rows));
    if (region.inside.empty()) return false;
    ++draws_;
    last_pixel_ = cv::Point(mouse_x, mouse_y);

    refresh_bounds();
    const bool angle_tool = tool_from_name(app_.current_tool()) == Tool::angle;
    const LoupeOverlay overlay{app_.polygons(), app_.polygon_visibility(), app_.group_meta(),
                               app_.current_points(), angle_tool, app_.angle_pts(), &bounds_};
    std::vector<LoupeLabel> labels;
    cv::Mat picture = render_loupe_region(app_.cv_image, region, overlay, labels);
    // Written before enlarging, so the text grows with the pixels: 10-pixel type enlarged 4 times
    // is 40 pixels high.
    if (!labels.empty()) write_labels(picture, labels);
    cv::Mat enlarged;
    // Nearest-neighbour scaling keeps each source pixel a hard-edged block instead of blending
    // neighbours.
    cv::resize(picture, enlarged, region.canvas, 0, 0, cv::INTER_NEAREST_EXACT);
    const QImage shown(enlarged.data, enlarged.cols, enlarged.rows,
                       static_cast<qsizetype>(enlarged.step), QImage::Format_RGB888);

    QGraphicsScene* scene = view->scene();
    // items() returns a separate list, so deleting an item, which also takes it off the scene,
    // does not disturb the loop.
    for (QGraphicsItem* item : scene->items()) {
        if (item->data(TAG_KEY).toString() == LOUPE_TAG) delete item;
    }
    const int width = region.canvas.width;
    const int height = region.canvas.height;
    scene->setSceneRect(0, 0, width, height);
    // fromImage copies the pixels, which the scene needs because the enlarged matrix ends with
    // this call. Added first, the picture lies beneath the crosshair and zoom text.
    scene->addItem(tagged(new QGraphicsPixmapItem(QPixmap::fromImage(shown))));
    const int cx = width / 2;
    const int cy = height / 2;
    // White goes first and black on top, leaving a 1-pixel white edge on both sides so that the
    // crosshair shows on dark and light pixels alike.
    for (const auto& [color, pen_width] : {std::pair{Qt::white, 3}, std::pair{Qt::black, 1}}) {
        const QPen pen(QColor(color), pen_width);
        tagged(scene->addLine(cx, 0, cx, height, pen));
        tagged(scene->addLine(0, cy, width, cy, pen));
    }
    QGraphicsSimpleTextItem* level = scene->addSimpleText(QString("%1x").arg(zoom),
                                                          QFont("Segoe UI", 10, QFont::Bold));
    level->setBrush(Qt::yellow);
    level->setPos(5, 5);
    tagged(level);
    return true;
}

}  // namespace quorrin
