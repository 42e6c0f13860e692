#include "ports/qt_canvas_surface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>

#include "annotation_core/geometry/rendering.h"
#include "ports/canvas_items.h"
#include "qt_support/qt_wait.h"
#include "drawing_tools/canvas_renderer.h"

namespace quorrin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const QColor kBackground(0x80, 0x80, 0x80);

// The scene's canvas area (0, 0) to (width, height), one image pixel per canvas pixel.
QImage render_canvas(QtCanvasSurface& surface, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter painter(&image);
    const QRectF area(0, 0, width, height);
    surface.scene()->render(&painter, area, area);
    painter.end();
    return image;
}

int count_color(const QImage& image, QRect area, QColor color) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) count += image.pixelColor(x, y) == color;
    }
    return count;
}

// A shown view of a fixed viewport size, without scroll bars taking part of it.
std::unique_ptr<QtCanvasSurface> shown_surface(int width, int height) {
    auto surface = std::make_unique<QtCanvasSurface>();
    QGraphicsView* view = surface->view();
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->resize(width, height);
    view->show();
    testing::process_events_until([&] { return surface->width() == width; });
    return surface;
}

// What each paint of a window covers, in pixels.
struct PaintedArea : QObject {
    long long pixels = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            for (const QRect& part : static_cast<QPaintEvent*>(event)->region()) pixels += part.width() * part.height();
        }
        return false;
    }
};

// What the surface's window shows on the screen.
QImage window_pixels(QtCanvasSurface& on) {
    const QGraphicsView& view = *on.view();
    return QGuiApplication::primaryScreen()
        ->grabWindow(view.winId(), 0, 0, view.width(), view.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

TEST(QtCanvasSurface, RendersAnAnnotationSceneIntoPixels) {
    const std::vector<ShapeRecord> shapes = {
        {Json{{"points", {{10, 10}, {70, 10}, {70, 50}, {10, 50}}}, {"color", "#0000FF"},
              {"name", "AB"}},
         nullptr}};
    QtCanvasSurface surface;
    TkCanvasRenderer(surface).render(build_annotation_scene({.shapes = shapes, .draw_order = {0}}));
    const QImage image = render_canvas(surface, 90, 60);

    // The outline, width 2, along the top edge away from the handles.
    EXPECT_GT(count_color(image, QRect(30, 8, 10, 4), QColor("#0000FF")), 10);
    // The handle at the top-left corner: white inside, "#333333" around, over the outline.
    EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::white));
    EXPECT_GT(count_color(image, QRect(6, 6, 9, 9), QColor("#333333")), 4);
    // The interior is not filled.
    EXPECT_EQ(image.pixelColor(20, 40), kBackground);
    // The label "AB" starts at the centre (40, 30), white on a black outline.
    const QRect label(38, 20, 30, 20);
    EXPECT_GT(count_color(image, label, QColor(Qt::white)), 10);
    EXPECT_GT(count_color(image, label, QColor(Qt::black)), 10);
    EXPECT_EQ(count_color(image, QRect(20, 20, 15, 20), QColor(Qt::white)), 0);
}

// The batched items must paint exactly what one item per handle or per text copy paints:
// whole and fractional centres and sizes, overlaps, both handle shapes, outlines of one and
// two pixels, handles cut by the window's edges and a scrolled view, with and without
// antialiasing.
TEST(QtCanvasSurface, BatchedHandlesAndOutlinedTextPaintLikeSeparateItems) {
    const std::vector<CanvasPoint> centers = {{12, 14},     {15, 15},   {40.5, 20},  {60.25, 30.5},
                                              {300, 120},   {305, 122}, {318, 150.5}, {-2, 3},
                                              {331.5, 139}, {90, 200},  {310, 140},  {312, 143},
                                              {281, 100},   {350, 179}, {399, 125},  {290, 91}};
    AreaStyle handle;
    handle.outline = "#333333";
    handle.fill = "white";
    AreaStyle square = handle;
    square.outline = "yellow";
    square.width = 2;
    square.fill = "black";
    TextStyle text;
    text.color = "white";
    text.font.bold = true;
    text.anchor = Anchor::w;

    // Two redraws: the second, scrolled, paints from what the first painted.
    auto draw = [&](QtCanvasSurface& surface, bool batched) {
        CanvasSurface& port = surface;
        surface.set_scroll_region({0, 0}, {800, 600});
        for (const double scroll : {0.3, 0.35}) {
            surface.delete_all();
            surface.x_view_moveto(scroll);
            surface.y_view_moveto(scroll - 0.2);
            if (batched) {
                surface.create_handles(centers, 3, false, handle, {"vertex"});
                surface.create_handles(centers, 4, true, square);
                surface.create_handles(centers, 2.5, true, square);
                surface.create_stroked_text({300.5, 131}, "P12", text, "black", {"label"});
            } else {
                port.CanvasSurface::create_handles(centers, 3, false, handle, {"vertex"});
                port.CanvasSurface::create_handles(centers, 4, true, square);
                port.CanvasSurface::create_handles(centers, 2.5, true, square);
                port.CanvasSurface::create_stroked_text({300.5, 131}, "P12", text, "black",
                                                        {"label"});
            }
            surface.view()->viewport()->grab();
        }
        return surface.view()->viewport()->grab().toImage();
    };
    for (const bool antialiased : {false, true}) {
        auto separate = shown_surface(120, 90);
        auto batched = shown_surface(120, 90);
        for (QtCanvasSurface* surface : {separate.get(), batched.get()})
            surface->view()->setRenderHint(QPainter::Antialiasing, antialiased);
        const QImage expected = draw(*separate, false);
        const QImage actual = draw(*batched, true);
        ASSERT_EQ(separate->canvas_point({0, 0}), (CanvasPoint{280, 90}));
        EXPECT_EQ(actual, expected) << "antialiased " << antialiased;
        EXPECT_GT(count_color(expected, expected.rect(), QColor(Qt::white)), 20);
        EXPECT_GT(count_color(expected, expected.rect(), QColor("yellow")), 20);

        EXPECT_EQ(separate->find_withtag("vertex").size(), centers.size());
        EXPECT_EQ(batched->find_withtag("vertex").size(), 1u);
        EXPECT_EQ(separate->find_withtag("label").size(), 9u);
        ASSERT_EQ(batched->find_withtag("label").size(), 1u);
        EXPECT_EQ(batched->scene()->items().size(), 4);
        batched->delete_tag("vertex");
        batched->delete_tag("label");
        EXPECT_EQ(batched->scene()->items().size(), 2);
    }
    QtCanvasSurface empty;
    EXPECT_EQ(empty.create_handles({}, 3, false, handle), 0);
    EXPECT_TRUE(empty.scene()->items().isEmpty());
}

// The surface shows an image from its own pixels, without a copy, and never shows a changed
// image from the pixels it had before.
TEST(QtCanvasSurface, ImagesAreShownFromTheirOwnPixelsUntilTheyChange) {
    QtCanvasSurface surface;
    QImage tile(4, 3, QImage::Format_RGB888);
    tile.fill(Qt::red);
    auto image_of = [&](CanvasItemId id) {
        auto* item = dynamic_cast<CanvasImageItem*>(surface.item(id));
        return item ? item->image() : QImage();
    };
    EXPECT_EQ(image_of(surface.create_image({0, 0}, tile, Anchor::nw)).cacheKey(), tile.cacheKey());
    surface.delete_all();
    tile.setPixelColor(1, 1, Qt::blue);
    const QImage changed = image_of(surface.create_image({0, 0}, tile, Anchor::nw));
    EXPECT_EQ(changed.pixelColor(1, 1), QColor(Qt::blue));
    EXPECT_EQ(changed.pixelColor(0, 0), QColor(Qt::red));
}

// A rendered scene: the polygon, its handles as one item and its label as one.
TEST(QtCanvasSurface, AShapeIsThreeItems) {
    const std::vector<ShapeRecord> shapes = {
        {Json{{"points", {{10, 10}, {70, 10}, {70, 50}, {10, 50}}}, {"name", "AB"}}, nullptr}};
    QtCanvasSurface surface;
    TkCanvasRenderer(surface).render(build_annotation_scene({.shapes = shapes, .draw_order = {0}}));
    EXPECT_EQ(surface.scene()->items().size(), 3);
    EXPECT_EQ(surface.find_withtag("vertex").size(), 1u);
}

TEST(QtCanvasSurface, DashLengthsArePixelsAndStipplesAreHalfToneBrushes) {
    QtCanvasSurface surface;
    LineStyle dashed;
    dashed.color = "red";
    dashed.width = 3;
    dashed.dash = {4, 4};
    surface.create_line({{0, 10.5}, {40, 10.5}}, dashed);
    AreaStyle half;
    half.outline = "";
    half.fill = "#00FF00";
    half.stipple = Stipple::gray50;
    surface.create_rectangle({0, 20}, {40, 40}, half);
    const QImage image = render_canvas(surface, 50, 50);

    // On 4 pixels, off 4, whatever the width (a Qt pattern counts pen widths).
    std::vector<int> red_columns;
    for (int x = 0; x < 16; ++x) {
        if (image.pixelColor(x, 10) == QColor(Qt::red)) red_columns.push_back(x);
    }
    EXPECT_THAT(red_columns, ElementsAre(0, 1, 2, 3, 8, 9, 10, 11));
    EXPECT_EQ(image.pixelColor(2, 9), QColor(Qt::red));  // three pixels wide
    EXPECT_EQ(image.pixelColor(2, 11), QColor(Qt::red));

    // gray50 paints every other pixel; no outline was asked for.
    EXPECT_EQ(count_color(image, QRect(10, 25, 10, 10), QColor("#00FF00")), 50);
    EXPECT_EQ(count_color(image, QRect(0, 19, 41, 2), QColor(Qt::black)), 0);
}

TEST(QtCanvasSurface, TextAnchorWestIsTheMiddleOfTheLeftEdge) {
    QtCanvasSurface surface;
    TextStyle style;
    style.anchor = Anchor::w;
    style.font.bold = true;
    const CanvasItemId west = surface.create_text({100, 50}, "Label", style);
    style.anchor = Anchor::se;
    const CanvasItemId south_east = surface.create_text({100, 50}, "Label", style);

    const QRectF box = surface.item(west)->sceneBoundingRect();
    EXPECT_DOUBLE_EQ(box.left(), 100);
    EXPECT_DOUBLE_EQ(box.center().y(), 50);
    EXPECT_GT(box.width(), 20);
    const QRectF corner = surface.item(south_east)->sceneBoundingRect();
    EXPECT_DOUBLE_EQ(corner.right(), 100);
    EXPECT_DOUBLE_EQ(corner.bottom(), 50);
}

TEST(QtCanvasSurface, DeletesItemsByTagAndAll) {
    QtCanvasSurface surface;
    const CanvasItemId first = surface.create_rectangle({0, 0}, {5, 5}, {}, {"shape", "p::0"});
    const CanvasItemId second = surface.create_line({{0, 0}, {4, 4}}, {}, {"shape"});
    const CanvasItemId label = surface.create_text({5, 5}, "P1", {}, {"label", "p::0"});
    const CanvasItemId bare = surface.create_oval({0, 0}, {2, 2}, {});
    EXPECT_THAT(surface.find_withtag("shape"), ElementsAre(first, second));
    EXPECT_THAT(surface.find_withtag("p::0"), ElementsAre(first, label));

    surface.delete_tag("shape");
    EXPECT_EQ(surface.scene()->items().size(), 2);
    EXPECT_EQ(surface.item(first), nullptr);
    EXPECT_EQ(surface.item(second), nullptr);
    EXPECT_NE(surface.item(label), nullptr);
    // The deleted item also left the indexes of its other tags.
    EXPECT_THAT(surface.find_withtag("p::0"), ElementsAre(label));
    EXPECT_THAT(surface.find_withtag("shape"), IsEmpty());
    surface.delete_tag("missing");
    EXPECT_EQ(surface.scene()->items().size(), 2);

    const CanvasItemId later = surface.create_line({{1, 1}, {2, 2}}, {}, {"shape"});
    EXPECT_THAT(surface.find_withtag("shape"), ElementsAre(later));
    EXPECT_GT(later, bare);  // identifiers are not reused

    surface.delete_all();
    EXPECT_TRUE(surface.scene()->items().isEmpty());
    EXPECT_THAT(surface.find_withtag("p::0"), IsEmpty());
    EXPECT_EQ(surface.item(label), nullptr);
}

// A kept layer is set aside by delete_all_but_layers and comes back by its id where it is
// restored in the stacking, with its items, ids and tags, painting what the same items made
// afresh paint; once per redraw, and not after a plain delete_all, a drop, or the deletion of
// one of its items by tag.
TEST(QtCanvasSurface, AKeptLayerComesBackByItsIdWhereItIsRestored) {
    const std::vector<ShapeRecord> shapes = {
        {Json{{"points", {{10, 10}, {70, 10}, {70, 50}, {10, 50}}}, {"color", "#0000FF"},
              {"name", "AB"}},
         nullptr},
        {Json{{"points", {{30, 20}, {85, 25}, {60, 55}}}, {"name", "C"}}, nullptr}};
    const RenderScene scene = build_annotation_scene({.shapes = shapes, .draw_order = {0, 1}});
    AreaStyle below;
    below.outline = "";
    below.fill = "green";
    LineStyle above;
    above.color = "red";
    above.width = 3;
    // A filled box under the shapes and a line over their outlines and handles; `layer` 0
    // draws the shapes as ordinary items, another id restores that layer or makes a new one.
    auto draw = [&](QtCanvasSurface& surface, CanvasLayerId& layer) {
        surface.create_rectangle({0, 0}, {90, 60}, below);
        const bool restored = layer != 0 && surface.restore_kept_layer(layer);
        if (!restored) {
            layer = surface.begin_kept_layer();
            TkCanvasRenderer(surface).render(scene);
            surface.end_kept_layer();
        }
        surface.create_line({{0, 10}, {90, 12}}, above);
        surface.drop_waiting_layers();
        return restored;
    };
    QtCanvasSurface plain;
    plain.create_rectangle({0, 0}, {90, 60}, below);
    TkCanvasRenderer(plain).render(scene);
    plain.create_line({{0, 10}, {90, 12}}, above);
    const QImage expected = render_canvas(plain, 90, 60);

    QtCanvasSurface surface;
    CanvasLayerId layer = 0;
    EXPECT_FALSE(draw(surface, layer));
    ASSERT_NE(layer, 0u);
    EXPECT_EQ(render_canvas(surface, 90, 60), expected);
    const std::vector<CanvasItemId> vertex = surface.find_withtag("vertex");
    ASSERT_EQ(vertex.size(), 2u);
    QGraphicsItem* handles = surface.item(vertex[0]);

    surface.delete_all_but_layers();
    EXPECT_EQ(surface.item(vertex[0]), nullptr);  // set aside: not an item of this redraw
    EXPECT_THAT(surface.find_withtag("vertex"), IsEmpty());
    const CanvasLayerId kept = layer;
    EXPECT_TRUE(draw(surface, layer));
    EXPECT_EQ(layer, kept);
    EXPECT_FALSE(surface.restore_kept_layer(layer));  // once per redraw
    EXPECT_EQ(surface.find_withtag("vertex"), vertex);
    EXPECT_EQ(surface.item(vertex[0]), handles);
    EXPECT_EQ(render_canvas(surface, 90, 60), expected);
    // Restored, it belongs to this redraw: the next one may restore it again.
    surface.delete_all_but_layers();
    EXPECT_TRUE(draw(surface, layer));
    EXPECT_EQ(render_canvas(surface, 90, 60), expected);

    // Not restored by a redraw, it is dropped with the waiting ones.
    surface.delete_all_but_layers();
    surface.drop_waiting_layers();
    EXPECT_EQ(surface.items_in_layers(), 0u);
    EXPECT_EQ(surface.scene()->items().size(), surface.layer_hosts());
    EXPECT_FALSE(surface.restore_kept_layer(layer));
    // Its items are deleted from the event loop.
    EXPECT_EQ(surface.layers_to_delete(), 1u);
    QCoreApplication::processEvents();
    EXPECT_EQ(surface.layers_to_delete(), 0u);

    EXPECT_FALSE(draw(surface, layer));
    surface.delete_all();
    EXPECT_TRUE(surface.scene()->items().isEmpty());
    EXPECT_FALSE(surface.restore_kept_layer(layer));

    EXPECT_FALSE(draw(surface, layer));
    surface.delete_tag("vertex");
    surface.delete_all_but_layers();
    EXPECT_FALSE(surface.restore_kept_layer(layer));
    surface.drop_waiting_layers();
    EXPECT_EQ(surface.items_in_layers(), 0u);
    EXPECT_EQ(surface.scene()->items().size(), surface.layer_hosts());
    EXPECT_FALSE(surface.restore_kept_layer(12345));
}

// Layers waiting in the scene through a redraw stack where that redraw restores them, in the
// order it restores them, under what it draws after them and over what it drew before,
// however they were stacked before; the ones it neither restores nor makes again leave when
// it drops them; of the items outside layers only rectangles and images wait, and only those
// the redraw draws again as they were come back.
TEST(QtCanvasSurface, LayersWaitingInTheSceneStackByTheRedrawThatRestoresThem) {
    AreaStyle style;
    style.outline = "";
    const auto box = [&](QtCanvasSurface& surface, double left, const char* fill) {
        style.fill = fill;
        surface.create_rectangle({left, 10}, {left + 40, 50}, style);
    };
    struct Layer {
        double left;
        const char* fill;  // nullptr: restored by `id`
        CanvasLayerId id = 0;
    };
    // Under everything a full-size box, then one layer per entry, then a box over them all.
    const auto draw = [&](QtCanvasSurface& surface, const char* base, std::vector<Layer>& layers) {
        std::vector<bool> restored;
        box(surface, -10, base);
        for (Layer& layer : layers) {
            restored.push_back(!layer.fill && surface.restore_kept_layer(layer.id));
            if (restored.back()) continue;
            layer.id = surface.begin_kept_layer();
            box(surface, layer.left, layer.fill ? layer.fill : "black");
            surface.end_kept_layer();
        }
        box(surface, 60, "white");
        surface.drop_waiting_layers();
        return restored;
    };
    // Yellow over red, restored in the opposite order of their making.
    QtCanvasSurface plain;
    std::vector<Layer> expected_layers = {{20, "yellow"}, {0, "red"}};
    draw(plain, "gray", expected_layers);
    const QImage expected = render_canvas(plain, 110, 60);

    QtCanvasSurface surface;
    std::vector<Layer> first = {{0, "red"}, {20, "green"}, {40, "blue"}, {20, "yellow"}};
    draw(surface, "cyan", first);
    surface.delete_all_but_layers();
    // Items that paint: those of the scene but the layers' hosts, and the layers'.
    const auto painting = [](const QtCanvasSurface& surface) {
        return surface.scene()->items().size() - surface.layer_hosts() + surface.items_in_layers();
    };
    // The four layers wait with their boxes, and so do the base and top boxes, which the next
    // redraw takes back only where it draws them again as they were.
    EXPECT_EQ(painting(surface), 6u);
    std::vector<Layer> second = {{20, nullptr, first[3].id}, {0, nullptr, first[0].id}};
    EXPECT_EQ(draw(surface, "gray", second), (std::vector<bool>{true, true}));
    EXPECT_EQ(render_canvas(surface, 110, 60), expected);
    // Base, two layers of a box each, top: the green and blue layers are gone.
    EXPECT_EQ(painting(surface), 4u);

    // One restored, one made again in its place.
    surface.delete_all_but_layers();
    std::vector<Layer> third = {{20, "yellow"}, {0, nullptr, first[0].id}};
    EXPECT_EQ(draw(surface, "gray", third), (std::vector<bool>{false, true}));
    EXPECT_EQ(render_canvas(surface, 110, 60), expected);
    EXPECT_EQ(painting(surface), 4u);
    surface.delete_all();
    EXPECT_TRUE(surface.scene()->items().isEmpty());
    std::vector<Layer> fourth = {{20, nullptr, third[0].id}, {0, nullptr, first[0].id}};
    EXPECT_EQ(draw(surface, "gray", fourth), (std::vector<bool>{false, false}));
    EXPECT_EQ(painting(surface), 4u);
}

TEST(QtCanvasSurface, WindowToCanvasFollowsScrolling) {
    auto surface = shown_surface(200, 100);
    ASSERT_EQ(surface->width(), 200);
    ASSERT_EQ(surface->height(), 100);
    surface->set_scroll_region({0, 0}, {800, 400});
    EXPECT_EQ(surface->x_view(), (std::pair<double, double>(0.0, 0.25)));
    EXPECT_EQ(surface->canvas_point({10.5, 10}), (CanvasPoint{10.5, 10}));

    surface->x_view_moveto(0.5);
    surface->y_view_moveto(0.25);
    EXPECT_EQ(surface->canvas_point({10, 10}), (CanvasPoint{410, 110}));
    EXPECT_EQ(surface->x_view(), (std::pair<double, double>(0.5, 0.75)));
    EXPECT_EQ(surface->y_view(), (std::pair<double, double>(0.25, 0.5)));

    surface->scan_mark({100, 50});
    surface->scan_dragto({0, 40});  // the pointer travels left and up: the view moves right, down
    EXPECT_EQ(surface->canvas_point({0, 0}), (CanvasPoint{500, 110}));
    surface->scan_dragto({90, 45}, 2.0);
    EXPECT_EQ(surface->canvas_point({0, 0}), (CanvasPoint{420, 110}));

    // What the window shows is the canvas under it.
    AreaStyle red;
    red.outline = "";
    red.fill = "red";
    surface->create_rectangle({430, 120}, {450, 140}, red);
    const QImage shown = surface->view()->viewport()->grab().toImage();
    EXPECT_EQ(shown.pixelColor(20, 20), QColor(Qt::red));
    EXPECT_NE(shown.pixelColor(5, 5), QColor(Qt::red));

    // The view never leaves the region; a region smaller than the window sits at its top left.
    surface->x_view_moveto(2.0);
    EXPECT_EQ(surface->x_view(), (std::pair<double, double>(0.75, 1.0)));
    surface->x_view_moveto(-1.0);
    EXPECT_EQ(surface->x_view().first, 0.0);
    surface->set_scroll_region({0, 0}, {50, 40});
    EXPECT_EQ(surface->x_view(), (std::pair<double, double>(0.0, 1.0)));
    EXPECT_EQ(surface->canvas_point({10, 10}), (CanvasPoint{10, 10}));
}

TEST(QtCanvasSurface, CursorsByCanvasName) {
    QtCanvasSurface surface;
    QWidget* viewport = surface.view()->viewport();
    const std::vector<std::pair<std::string, Qt::CursorShape>> cases = {
        {"arrow", Qt::ArrowCursor},   {"crosshair", Qt::CrossCursor},
        {"fleur", Qt::SizeAllCursor}, {"hand2", Qt::PointingHandCursor},
        {"dot", Qt::BitmapCursor},    {"X_cursor", Qt::BitmapCursor},
        {"no_such", Qt::ArrowCursor},
    };
    for (const auto& [name, shape] : cases) {
        surface.set_cursor(name);
        EXPECT_EQ(viewport->cursor().shape(), shape) << name;
        EXPECT_EQ(surface.cursor_name(), name);
    }
    surface.set_cursor("dot");
    EXPECT_EQ(viewport->cursor().hotSpot(), QPoint(7, 7));
    EXPECT_FALSE(viewport->cursor().pixmap().isNull());
    surface.set_cursor("");
    EXPECT_FALSE(viewport->testAttribute(Qt::WA_SetCursor));
}

TEST(QtCanvasSurface, DrawsOnAGivenViewAndOutlivesItsWindow) {
    QGraphicsView view;
    {
        QtCanvasSurface surface(view);
        ASSERT_NE(view.scene(), nullptr);
        EXPECT_EQ(surface.scene(), view.scene());
        surface.create_line({{0, 0}, {1, 1}}, {});
        EXPECT_EQ(view.scene()->items().size(), 1);
    }
    EXPECT_EQ(view.scene(), nullptr);  // the scene it made went with it

    auto window = std::make_unique<QWidget>();
    QtCanvasSurface surface(window.get());
    EXPECT_EQ(surface.view()->parentWidget(), window.get());
    window.reset();  // the window deletes the view first
    EXPECT_EQ(surface.view(), nullptr);
    EXPECT_EQ(surface.width(), 0);
    surface.set_cursor("dot");
    surface.x_view_moveto(0.5);
    EXPECT_EQ(surface.canvas_point({3, 4}), (CanvasPoint{3, 4}));
    surface.create_text({0, 0}, "still drawable", {});
    EXPECT_EQ(surface.scene()->items().size(), 1);
}

// What the window shows, painted only where a redraw changed something, is what a redraw from
// nothing into a new window shows: an item taken back that should have been made anew, or a
// change repainted over too small a part, leaves stale pixels behind.
// A scroll with shapes over the whole window repaints only the strip it brings into view,
// though shapes leave at the other edge, and shows what a redraw from nothing shows.
TEST(QtCanvasSurface, AScrollRepaintsTheStripItBringsIntoView) {
    constexpr int kWidth = 600, kHeight = 400, kTall = 1200;
    QImage tile(kWidth, kTall, QImage::Format_RGB888);
    tile.fill(Qt::darkGray);
    // As the canvas redraws: the image, then a layer for each shape near the view, taken back
    // where it was drawn before.
    const auto draw = [&](QtCanvasSurface& surface, std::map<int, CanvasLayerId>& layers) {
        surface.delete_all_but_layers();
        surface.create_image({0, 0}, tile, Anchor::nw);
        const double top = surface.canvas_point({0, 0}).y;
        std::map<int, CanvasLayerId> made;
        for (int row = 0; row < kTall / 20; ++row) {
            const double y = row * 20.0;
            if (y + 16 < top - 10 || y > top + kHeight + 10) continue;
            for (int column = 0; column < kWidth / 20; ++column) {
                const int key = row * 100 + column;
                if (const auto had = layers.find(key); had != layers.end() && surface.restore_kept_layer(had->second)) {
                    made[key] = had->second;
                    continue;
                }
                made[key] = surface.begin_kept_layer();
                AreaStyle look;
                look.outline = key % 2 ? "yellow" : "red";
                look.width = 2;
                const double x = column * 20.0;
                surface.create_polygon({{x + 2, y + 2}, {x + 16, y + 2}, {x + 9, y + 16}}, look);
                surface.end_kept_layer();
            }
        }
        surface.drop_waiting_layers();
        surface.set_scroll_region({0, 0}, {kWidth, kTall});
        layers = std::move(made);
    };
    auto surface = shown_surface(kWidth, kHeight);
    std::map<int, CanvasLayerId> layers;
    surface->set_scroll_region({0, 0}, {kWidth, kTall});
    surface->y_view_moveto(0.25);
    draw(*surface, layers);
    testing::process_events_until([] { return false; }, 60);
    PaintedArea painted;
    surface->view()->viewport()->installEventFilter(&painted);
    surface->y_view_moveto(0.25 + 30.0 / kTall);
    draw(*surface, layers);
    testing::process_events_until([] { return false; }, 60);
    EXPECT_GT(painted.pixels, 0);
    // The strip and the shapes leaving at the top, in the cells of 64 pixels they fall in.
    EXPECT_LE(painted.pixels, kWidth * (2 * 64 + 64)) << "more than the strip and the edges of shapes";
    auto fresh = shown_surface(kWidth, kHeight);
    std::map<int, CanvasLayerId> none;
    fresh->set_scroll_region({0, 0}, {kWidth, kTall});
    fresh->y_view_moveto(0.25 + 30.0 / kTall);
    draw(*fresh, none);
    testing::process_events_until([] { return false; }, 60);
    EXPECT_TRUE(window_pixels(*surface) == window_pixels(*fresh));
    surface->view()->viewport()->removeEventFilter(&painted);
}

// A scrolled view's new tile, cut from the same picture further on, is shown by the item of the
// old one: only the strip that comes in, and a spot where the picture changed meanwhile, are
// repainted, and the window shows what a redraw from nothing shows. A tile that overlaps the
// old one too little is an item of its own.
TEST(QtCanvasSurface, ATileCutFurtherOnRepaintsOnlyWhatItChanges) {
    constexpr int kWidth = 300, kHeight = 200, kReach = 40, kTall = 1000;
    QImage picture(kWidth, kTall, QImage::Format_RGB888);
    for (int y = 0; y < kTall; ++y) {
        for (int x = 0; x < kWidth; ++x) picture.setPixelColor(x, y, QColor((x * 7 + y * 3) % 256, (y * 5) % 256, (x ^ y) % 256));
    }
    // The tile reaches past the view at the top and the bottom, as the canvas's does.
    const auto draw = [&](QtCanvasSurface& surface, const QImage& from) {
        surface.delete_all_but_layers();
        const int top = std::max(0, static_cast<int>(surface.canvas_point({0, 0}).y) - kReach);
        const int bottom = std::min(kTall, static_cast<int>(surface.canvas_point({0, 0}).y) + kHeight + kReach);
        surface.create_image({0, double(top)}, from.copy(0, top, kWidth, bottom - top), Anchor::nw);
        surface.drop_waiting_layers();
        surface.set_scroll_region({0, 0}, {kWidth, kTall});
    };
    const auto image_item = [](QtCanvasSurface& on) -> CanvasImageItem* {
        for (QGraphicsItem* item : on.scene()->items()) {
            if (auto* image = dynamic_cast<CanvasImageItem*>(item); image && !item->parentItem()) return image;
        }
        return nullptr;
    };
    const auto fresh_view = [&](double fraction, const QImage& from) {
        auto fresh = shown_surface(kWidth, kHeight);
        fresh->set_scroll_region({0, 0}, {kWidth, kTall});
        fresh->y_view_moveto(fraction);
        draw(*fresh, from);
        testing::process_events_until([] { return false; }, 60);
        return window_pixels(*fresh);
    };

    auto surface = shown_surface(kWidth, kHeight);
    surface->set_scroll_region({0, 0}, {kWidth, kTall});
    surface->y_view_moveto(0.3);
    draw(*surface, picture);
    testing::process_events_until([] { return false; }, 60);
    CanvasImageItem* const item = image_item(*surface);
    ASSERT_NE(item, nullptr);
    PaintedArea painted;
    surface->view()->viewport()->installEventFilter(&painted);

    struct Step {
        const char* what;
        int scroll;                // pixels down from the last view
        std::optional<QRect> spot;  // a part of the picture changed meanwhile
        bool same_item;
    };
    const Step steps[] = {
        {"a scroll down", 30, std::nullopt, true},
        {"a scroll up with a spot changed in view", -50, QRect(100, 330, 12, 10), true},
        {"a jump past the tile", 400, std::nullopt, false},
    };
    QImage now = picture;
    double fraction = 0.3;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.spot) {
            for (int y = step.spot->top(); y <= step.spot->bottom(); ++y)
                for (int x = step.spot->left(); x <= step.spot->right(); ++x) now.setPixelColor(x, y, Qt::magenta);
        }
        fraction += double(step.scroll) / kTall;
        painted.pixels = 0;
        surface->y_view_moveto(fraction);
        draw(*surface, now);
        testing::process_events_until([] { return false; }, 60);
        EXPECT_EQ(image_item(*surface) == item, step.same_item);
        if (step.same_item) {
            // The view repaints two pixels around what it is asked to.
            const long long spot = step.spot ? (step.spot->width() + 4) * (step.spot->height() + 4) : 0;
            EXPECT_LE(painted.pixels, kWidth * std::abs(step.scroll) + spot) << "more than the strip and the spot";
        }
        EXPECT_TRUE(window_pixels(*surface) == fresh_view(fraction, now));
    }
    surface->view()->viewport()->removeEventFilter(&painted);
}

// A redraw that drops most of what the last one showed (a zoom) hands the layers over for
// deletion whole, keeping those it took back; past a thousand in view the window repaints
// once instead of each of their areas.
TEST(QtCanvasSurface, ARedrawDroppingThousandsOfLayersKeepsThoseTakenBack) {
    // The shapes' layers, in order; `kept` is taken back when it has an id.
    auto draw = [](QtCanvasSurface& surface, const std::vector<CanvasPoint>& corners,
                   CanvasLayerId& kept) {
        surface.delete_all_but_layers();
        AreaStyle ground;
        ground.fill = "gray";
        surface.create_rectangle({0, 0}, {120, 90}, ground);
        AreaStyle look;
        look.outline = "yellow";
        look.fill = "blue";
        for (const CanvasPoint& at : corners) {
            surface.begin_kept_layer();
            surface.create_polygon({at, {at.x + 3, at.y}, {at.x + 3, at.y + 3}}, look);
            surface.end_kept_layer();
        }
        if (kept == 0 || !surface.restore_kept_layer(kept)) {
            kept = surface.begin_kept_layer();
            AreaStyle red;
            red.outline = "red";
            red.width = 2;
            surface.create_polygon({{90, 40}, {110, 40}, {100, 60}}, red);
            surface.end_kept_layer();
        }
        surface.drop_waiting_layers();
        surface.set_scroll_region({0, 0}, {120, 90});
    };
    auto shown = [](QtCanvasSurface& surface) {
        testing::process_events_until([] { return false; }, 60);
        return window_pixels(surface);
    };
    auto fresh = [&](const std::vector<CanvasPoint>& corners) {
        auto surface = shown_surface(120, 90);
        CanvasLayerId none = 0;
        draw(*surface, corners, none);
        return shown(*surface);
    };
    // 1,500 small shapes over the left half, then one on the right: where they were must be
    // painted again although nothing new lies there.
    std::vector<CanvasPoint> many;
    for (int i = 0; i < 1500; ++i) many.push_back({double(i % 50), double((i / 50) * 3)});
    const std::vector<CanvasPoint> one = {{70, 10}};

    auto surface = shown_surface(120, 90);
    CanvasLayerId kept = 0;
    draw(*surface, many, kept);
    ASSERT_EQ(shown(*surface), fresh(many));
    const CanvasLayerId first = kept;
    draw(*surface, one, kept);
    EXPECT_EQ(kept, first);
    EXPECT_EQ(surface->layers_to_delete(), 1500u);
    EXPECT_EQ(shown(*surface), fresh(one));
    EXPECT_EQ(surface->layers_to_delete(), 0u);
    // The layer taken back is whole and comes back again, with the few dropped one by one.
    draw(*surface, {{70, 10}, {75, 20}}, kept);
    EXPECT_EQ(kept, first);
    draw(*surface, {{75, 20}}, kept);
    EXPECT_EQ(kept, first);
    EXPECT_EQ(shown(*surface), fresh({{75, 20}}));
}

// A window of outlines seen before, repainted whole (the fills arriving under them), makes
// pictures of a part of them in each paint instead of all at once, and shows the same pixels
// at every paint.
TEST(QtCanvasSurface, AWholeRepaintMakesAFewPicturesAtATime) {
    auto surface = shown_surface(400, 300);
    surface->delete_all_but_layers();
    AreaStyle ground;
    ground.fill = "gray";
    surface->create_rectangle({0, 0}, {400, 300}, ground);
    AreaStyle look;
    look.outline = "yellow";
    look.width = 2;
    // 1,200 outlines of about 30 x 30 pixels each: a million pixels of pictures.
    for (int i = 0; i < 1200; ++i) {
        const CanvasPoint at{double((i % 40) * 10), double((i / 40) * 10)};
        surface->begin_kept_layer();
        surface->create_polygon({at, {at.x + 20, at.y}, {at.x + 20, at.y + 20}, {at.x, at.y + 20}}, look);
        surface->end_kept_layer();
    }
    surface->drop_waiting_layers();
    surface->set_scroll_region({0, 0}, {400, 300});
    testing::process_events_until([] { return false; }, 60);
    const QImage first = window_pixels(*surface);
    std::vector<std::int64_t> pictured;
    for (int paint = 0; paint < 4; ++paint) {
        surface->view()->viewport()->repaint();
        pictured.push_back(surface->pictured_pixels());
        EXPECT_EQ(window_pixels(*surface), first) << "paint " << paint;
    }
    // Each paint makes some, none makes them all.
    EXPECT_GT(pictured.front(), 0);
    for (std::size_t i = 1; i < pictured.size(); ++i) {
        EXPECT_GT(pictured[i], pictured[i - 1]);
        EXPECT_LT(pictured[i] - pictured[i - 1], 300'000);
    }
    EXPECT_LT(pictured.back(), 1'000'000);
}

TEST(QtCanvasSurface, APartialRepaintShowsWhatARedrawFromNothingShows) {
    struct Canvas {
        QImage tile;
        std::string area_outline = "#5e5e5e";
        std::map<int, std::pair<std::vector<CanvasPoint>, std::string>> shapes;  // bottom to top
        bool handles = true;
    };
    // As the canvas's tiles are: RGB, with a right half and small spots of their own.
    auto tile_of = [](QColor left, QColor right, std::vector<QRect> spots = {}) {
        QImage tile(120, 90, QImage::Format_RGB888);
        tile.fill(left);
        QPainter painter(&tile);
        painter.fillRect(60, 0, 60, 90, right);
        for (const QRect& spot : spots) painter.fillRect(spot, Qt::cyan);
        return tile;
    };
    using Shape = std::pair<std::vector<CanvasPoint>, std::string>;
    using Layers = std::map<int, std::pair<CanvasLayerId, Shape>>;
    // As the canvas redraws: the image, the outline of its area, then a layer per shape, kept
    // while the shape stays as it was.
    auto draw = [](QtCanvasSurface& surface, const Canvas& canvas, Layers& layers) {
        surface.delete_all_but_layers();
        surface.create_image({0, 0}, canvas.tile, Anchor::nw);
        AreaStyle area;
        area.outline = canvas.area_outline;
        surface.create_rectangle({0, 0}, {120, 90}, area);
        Layers made;
        for (const auto& [key, shape] : canvas.shapes) {
            // A shape drawn before, wherever it was in the stacking, gets its layer back.
            const auto had = std::find_if(layers.begin(), layers.end(),
                                          [&](const auto& layer) { return layer.second.second == shape; });
            if (had != layers.end() && surface.restore_kept_layer(had->second.first)) {
                made[key] = had->second;
                layers.erase(had);
                continue;
            }
            made[key] = {surface.begin_kept_layer(), shape};
            AreaStyle look;
            look.outline = shape.second;
            look.width = 2;
            surface.create_polygon(shape.first, look);
            // Handles and an outlined label paint around the points, not only on them.
            if (canvas.handles) surface.create_handles(shape.first, 3, false, look, {"vertex"});
            TextStyle label;
            label.color = shape.second;
            surface.create_stroked_text(shape.first.front(), "Label", label, "black");
            surface.end_kept_layer();
        }
        surface.drop_waiting_layers();
        surface.set_scroll_region({0, 0}, {120, 90});
        layers = std::move(made);
    };
    auto shown = [](QtCanvasSurface& surface) {
        testing::process_events_until([] { return false; }, 60);
        return window_pixels(surface);
    };
    Canvas canvas;
    canvas.tile = tile_of(Qt::darkGray, Qt::darkGray);
    canvas.shapes[1] = {{{10, 10}, {40, 10}, {40, 40}, {10, 40}}, "red"};
    canvas.shapes[2] = {{{60, 20}, {100, 20}, {80, 60}}, "blue"};
    canvas.shapes[3] = {{{20, 55}, {50, 55}, {50, 80}}, "yellow"};

    const std::vector<std::pair<const char*, std::function<void(Canvas&)>>> steps = {
        {"nothing changed", [](Canvas&) {}},
        {"a shape moved", [](Canvas& c) { c.shapes[2].first = {{70, 30}, {110, 30}, {90, 70}}; }},
        {"a shape's look changed", [](Canvas& c) { c.shapes[1].second = "white"; }},
        {"a shape went", [](Canvas& c) { c.shapes.erase(3); }},
        {"a shape came", [](Canvas& c) { c.shapes[4] = {{{5, 60}, {30, 85}, {5, 85}}, "green"}; }},
        {"the image changed", [&](Canvas& c) { c.tile = tile_of(Qt::darkGray, Qt::black); }},
        {"a small part of the image changed",
         [&](Canvas& c) { c.tile = tile_of(Qt::darkGray, Qt::black, {{15, 15, 10, 6}}); }},
        {"another part changed",
         [&](Canvas& c) { c.tile = tile_of(Qt::darkGray, Qt::black, {{15, 15, 10, 6}, {70, 50, 3, 20}}); }},
        {"the first part changed back",
         [&](Canvas& c) { c.tile = tile_of(Qt::darkGray, Qt::black, {{70, 50, 3, 20}}); }},
        {"the image redrawn alike", [&](Canvas& c) { c.tile = tile_of(Qt::darkGray, Qt::black, {{70, 50, 3, 20}}); }},
        {"the area's outline changed", [](Canvas& c) { c.area_outline = "#ff00ff"; }},
        {"every shape moved", [](Canvas& c) {
             for (auto& [key, shape] : c.shapes) {
                 for (CanvasPoint& point : shape.first) point = {point.x + 3, point.y + 2};
             }
         }},
        {"a shape came over two others",
         [](Canvas& c) { c.shapes[6] = {{{25, 25}, {85, 25}, {85, 50}, {25, 50}}, "orange"}; }},
        {"it went under them", [](Canvas& c) {
             c.shapes[0] = c.shapes[6];
             c.shapes.erase(6);
         }},
        {"the two under it swapped", [](Canvas& c) { std::swap(c.shapes[1], c.shapes[2]); }},
        {"the top one went under all", [](Canvas& c) {
             c.shapes[-1] = c.shapes.rbegin()->second;
             c.shapes.erase(std::prev(c.shapes.end()));
         }},
    };
    auto surface = shown_surface(120, 90);
    Layers layers;
    draw(*surface, canvas, layers);
    shown(*surface);
    for (const auto& [what, change] : steps) {
        change(canvas);
        draw(*surface, canvas, layers);
        const QImage partial = shown(*surface);
        auto fresh = shown_surface(120, 90);
        Layers none;
        draw(*fresh, canvas, none);
        const QImage whole = shown(*fresh);
        ASSERT_FALSE(whole.isNull()) << what;
        EXPECT_TRUE(partial == whole) << what;
    }
    // Items of kept layers deleted by tag between two redraws.
    surface->delete_tag("vertex");
    const QImage partial = shown(*surface);
    canvas.handles = false;
    auto fresh = shown_surface(120, 90);
    Layers none;
    draw(*fresh, canvas, none);
    EXPECT_TRUE(partial == shown(*fresh)) << "handles deleted by tag";
    canvas.handles = true;

    // A drag changes a small part at every frame: more parts than the image takes patches
    // for are merged into one, and the image item stays (made anew, it repaints the view).
    const auto image_item = [](QtCanvasSurface& surface) -> QGraphicsItem* {
        for (QGraphicsItem* item : surface.view()->scene()->items(Qt::AscendingOrder)) {
            if (!item->parentItem() && dynamic_cast<CanvasImageItem*>(item)) return item;
        }
        return nullptr;
    };
    canvas.tile = tile_of(Qt::darkGray, Qt::gray);
    draw(*surface, canvas, layers);
    QGraphicsItem* const before = image_item(*surface);
    for (int frame = 1; frame <= 12; ++frame) {
        canvas.tile = tile_of(Qt::darkGray, Qt::gray, {{20 + 2 * frame, 60 + frame, 4, 4}});
        draw(*surface, canvas, layers);
        const QImage partial = shown(*surface);
        auto fresh = shown_surface(120, 90);
        Layers none;
        draw(*fresh, canvas, none);
        EXPECT_TRUE(partial == shown(*fresh)) << "drag frame " << frame;
    }
    EXPECT_EQ(image_item(*surface), before);
    EXPECT_LE(before ? before->childItems().size() : 0, 8);
}

}  // namespace
}  // namespace quorrin
