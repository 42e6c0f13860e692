#include "ports/canvas_items.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include "qt_support/qt_wait.h"

namespace quorrin {
namespace {

QPen pen(QColor color, double width, Qt::PenJoinStyle join = Qt::RoundJoin,
         Qt::PenCapStyle cap = Qt::FlatCap, QList<qreal> dash = {}) {
    QPen result(QBrush(color), width, Qt::SolidLine, cap, join);
    if (!dash.isEmpty()) result.setDashPattern(dash);
    return result;
}

PictureKey polygon_key(QPolygonF points, QPen outline, QBrush fill = QBrush(Qt::NoBrush)) {
    PictureKey key;
    key.points = std::move(points);
    key.pen = std::move(outline);
    key.brush = std::move(fill);
    return key;
}

PictureKey line_key(QPolygonF points, QPen stroke) {
    PictureKey key;
    key.kind = PictureKey::Kind::line;
    key.points = std::move(points);
    key.pen = std::move(stroke);
    return key;
}

// Zig-zags whose segments cross each row many times: stroked segment by segment.
QPolygonF dense_zigzag(QPointF from, double width, double height, int points) {
    QPolygonF zigzag;
    for (int i = 0; i < points; ++i)
        zigzag << from + QPointF(std::round(width * i / points) + (i % 3) * 0.25, i % 2 ? 0.0 : height);
    return zigzag;
}

// Outlines of every kind the canvas draws, some on whole pixels, some not.
std::vector<PictureKey> outlines() {
    const QPolygonF zigzag({{20, 20}, {90, 24}, {30, 60}, {120, 90}, {25, 110}});
    const QPolygonF offset({{140.5, 30.25}, {210.75, 45}, {160, 120.5}});
    return {
        polygon_key(zigzag, pen(Qt::blue, 2)),
        polygon_key(offset, pen(QColor("orange"), 3, Qt::RoundJoin, Qt::FlatCap, {2.0 / 3, 2.0 / 3})),
        polygon_key(QPolygonF({{60, 130}, {150, 135}, {100, 190}}), pen(Qt::red, 1),
                    QBrush(QColor("#00FF00"))),
        polygon_key(QPolygonF({{170, 140}, {260, 140}, {200, 150}}), pen(Qt::yellow, 5, Qt::MiterJoin)),
        line_key(QPolygonF({{10, 150}, {60, 190}, {110, 160}, {240, 200}}),
                 pen(QColor("#00BFFF"), 2, Qt::RoundJoin, Qt::RoundCap)),
        line_key(QPolygonF({{30, 200.5}, {250, 60.5}}), pen(Qt::black, 4, Qt::RoundJoin, Qt::SquareCap)),
        polygon_key(dense_zigzag({30, 15}, 150, 120, 160), pen(QColor("#FF00FF"), 2)),
        polygon_key(dense_zigzag({60.5, 40}, 90, 70.5, 90), pen(Qt::darkGreen, 3),
                    QBrush(QColor("#FFFF00"))),
        line_key(dense_zigzag({5, 120}, 240, 60, 120), pen(Qt::cyan, 2, Qt::RoundJoin, Qt::RoundCap)),
    };
}

// A shown view of the scene, scrolled to `scroll`, as the canvas shows it.
struct Window {
    QGraphicsScene scene;
    QGraphicsView view{&scene};

    explicit Window(QPoint scroll) {
        scene.setSceneRect(0, 0, 600, 400);
        view.setFrameShape(QFrame::NoFrame);
        view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.resize(200, 150);
        view.show();
        testing::process_events_until([&] { return view.viewport()->width() == 200; });
        view.horizontalScrollBar()->setValue(scroll.x());
        view.verticalScrollBar()->setValue(scroll.y());
    }
    QImage shown() { return view.viewport()->grab().toImage(); }
};

// Qt's own items, the reference.
void add_standard_items(QGraphicsScene& scene, const std::vector<PictureKey>& keys) {
    for (const PictureKey& key : keys) {
        if (key.kind == PictureKey::Kind::polygon) {
            auto* item = scene.addPolygon(key.points, key.pen, key.brush);
            item->setFillRule(key.fill_rule);
        } else {
            QPainterPath path(key.points.front());
            for (qsizetype i = 1; i < key.points.size(); ++i) path.lineTo(key.points[i]);
            scene.addPath(path, key.pen, key.brush);
        }
    }
}

void add_outline_items(QGraphicsScene& scene, const std::vector<PictureKey>& keys,
                       const std::shared_ptr<PictureCache>& pictures) {
    for (const PictureKey& key : keys) {
        if (key.kind == PictureKey::Kind::polygon) {
            scene.addItem(new OutlinePolygonItem(key, pictures));
        } else {
            scene.addItem(new OutlineLineItem(key, pictures));
        }
    }
}

// Painting from the pictures of an earlier redraw, after the view has scrolled, gives the
// pixels Qt's own items give; so does painting them without pictures, and with antialiasing.
TEST(OutlineItems, PaintWhatQtsItemsPaintFromTheirPicturesToo) {
    const std::vector<PictureKey> keys = outlines();
    auto pictures = std::make_shared<PictureCache>(1'000'000);
    for (const bool antialiased : {false, true}) {
        Window first({0, 0});
        first.view.setRenderHint(QPainter::Antialiasing, antialiased);
        add_outline_items(first.scene, keys, pictures);
        first.shown();  // the items paint themselves the first time
        if (!antialiased) EXPECT_EQ(pictures->pixels(), 0);
        first.shown();
        if (!antialiased) EXPECT_GT(pictures->pixels(), 0);

        for (const QPoint scroll : {QPoint(0, 0), QPoint(37, 21), QPoint(101, 58)}) {
            Window reference(scroll);
            reference.view.setRenderHint(QPainter::Antialiasing, antialiased);
            add_standard_items(reference.scene, keys);
            Window redrawn(scroll);
            redrawn.view.setRenderHint(QPainter::Antialiasing, antialiased);
            pictures->next_redraw();
            add_outline_items(redrawn.scene, keys, pictures);
            Window uncached(scroll);
            uncached.view.setRenderHint(QPainter::Antialiasing, antialiased);
            add_outline_items(uncached.scene, keys, nullptr);

            const QImage expected = reference.shown();
            EXPECT_EQ(redrawn.shown(), expected) << scroll.x() << " aa " << antialiased;
            EXPECT_EQ(uncached.shown(), expected) << scroll.x() << " aa " << antialiased;
        }
    }
}

// A drag moves some outlines at every motion, by distances off whole pixels: those paint
// themselves, once each, and are never pictured, while the still ones paint from their
// pictures; either way the pixels are those Qt's own items give.
TEST(OutlineItems, OutlinesThatMoveAtEveryRedrawPaintThemselves) {
    const std::vector<PictureKey> still = outlines();
    auto pictures = std::make_shared<PictureCache>(1'000'000);
    for (int motion = 0; motion < 4; ++motion) {
        std::vector<PictureKey> keys = still;
        for (std::size_t k = 0; k < 2; ++k) keys[k].points.translate(motion * 3.7, motion * 1.3);
        pictures->next_redraw();
        Window redrawn({0, 0});
        add_outline_items(redrawn.scene, keys, pictures);
        Window reference({0, 0});
        add_standard_items(reference.scene, keys);
        EXPECT_EQ(redrawn.shown(), reference.shown()) << "motion " << motion;
        for (std::size_t k = 0; k < 2; ++k) EXPECT_TRUE(pictures->picture_for(keys[k])->image.isNull());
        if (motion > 0) EXPECT_GT(pictures->pixels(), 0) << "motion " << motion;
    }
}

// An item whose pen is changed after it was made no longer paints the old picture.
TEST(OutlineItems, AChangedItemPaintsItselfAnew) {
    const PictureKey key = polygon_key(QPolygonF({{20, 20}, {150, 30}, {60, 120}}), pen(Qt::blue, 2));
    auto pictures = std::make_shared<PictureCache>(1'000'000);
    Window painted({0, 0});
    add_outline_items(painted.scene, {key}, pictures);
    painted.shown();
    painted.shown();
    ASSERT_GT(pictures->pixels(), 0);

    Window changed({0, 0});
    pictures->next_redraw();
    auto* item = new OutlinePolygonItem(key, pictures);
    item->setPen(pen(Qt::red, 2));
    changed.scene.addItem(item);
    Window reference({0, 0});
    PictureKey red = key;
    red.pen = pen(Qt::red, 2);
    add_standard_items(reference.scene, {red});
    EXPECT_EQ(changed.shown(), reference.shown());
}

TEST(OutlineItems, BoundsHoldWhatQtStrokes) {
    for (const PictureKey& key : outlines()) {
        OutlinePolygonItem ours(key, nullptr);
        QGraphicsPolygonItem qt(key.points);
        qt.setPen(key.pen);
        EXPECT_TRUE(ours.boundingRect().contains(qt.boundingRect())) << key.pen.widthF();
    }
    // A sharp miter reaches furthest.
    PictureKey spike = polygon_key(QPolygonF({{0, 0}, {100, 3}, {0, 6}}), pen(Qt::red, 6, Qt::MiterJoin));
    spike.pen.setMiterLimit(4);
    QGraphicsPolygonItem qt(spike.points);
    qt.setPen(spike.pen);
    EXPECT_TRUE(OutlinePolygonItem(spike, nullptr).boundingRect().contains(qt.boundingRect()));
}

// Pictures live while a redraw still asks for them; past the budget, the one painted least
// recently gives way, never one painted in this redraw.
TEST(PictureCache, KeepsWhatTheLastRedrawsUsedWithinItsBudget) {
    PictureCache cache(250);
    QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    int drawn = 0;
    auto paint = [&](ItemPicture& picture, QRect area) {
        return cache.paint(painter, picture, area, [&](QPainter&) { ++drawn; });
    };
    const PictureKey a = polygon_key(QPolygonF({{0, 0}, {5, 0}, {0, 5}}), pen(Qt::red, 1));
    PictureKey b = a;
    b.points[1] = QPointF(5.000001, 0);
    PictureKey c = a;
    c.pen = pen(Qt::blue, 1);

    const std::shared_ptr<ItemPicture> first = cache.picture_for(a);
    EXPECT_EQ(cache.picture_for(a), first);  // equal items share a picture
    EXPECT_NE(cache.picture_for(b), first);  // compared exactly, not within a tolerance
    ASSERT_TRUE(paint(*first, QRect(0, 0, 10, 10)));
    ASSERT_TRUE(paint(*first, QRect(0, 0, 10, 10)));
    EXPECT_EQ(drawn, 1);  // drawn once, then copied
    EXPECT_EQ(cache.pixels(), 100);
    EXPECT_FALSE(paint(*cache.picture_for(b), QRect(0, 0, 20, 20)));  // over the budget
    EXPECT_EQ(cache.pixels(), 100);

    cache.next_redraw();
    EXPECT_EQ(cache.picture_for(a), first);  // asked for again in the next redraw
    const std::shared_ptr<ItemPicture> other = cache.picture_for(c);
    ASSERT_TRUE(paint(*other, QRect(0, 0, 10, 15)));  // fits beside the first
    cache.next_redraw();
    cache.picture_for(a);
    cache.picture_for(c);
    ASSERT_TRUE(paint(*other, QRect(0, 0, 10, 15)));
    // Room for this one is made from the first, painted least recently.
    ASSERT_TRUE(paint(*cache.picture_for(b), QRect(0, 0, 10, 10)));
    EXPECT_TRUE(first->image.isNull());
    EXPECT_FALSE(other->image.isNull());
    EXPECT_EQ(cache.pixels(), 250);

    cache.next_redraw();
    cache.next_redraw();  // none asked for in these: all dropped
    EXPECT_EQ(cache.pixels(), 0);
    EXPECT_NE(cache.picture_for(c), other);
}

// Within a limit on making, pictures past it are not made (the item paints itself) while
// those made before still paint; once the limit is lifted they are made.
TEST(PictureCache, PicturesPastTheMakingLimitWaitForALaterPaint) {
    PictureCache cache(10'000);
    QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    int drawn = 0;
    std::vector<std::shared_ptr<ItemPicture>> pictures;
    for (int i = 0; i < 3; ++i)
        pictures.push_back(cache.picture_for(polygon_key(QPolygonF({{0, 0}, {5.0 + i, 0}, {0, 5}}), pen(Qt::red, 1))));
    const auto paint = [&](int which) {
        return cache.paint(painter, *pictures[which], QRect(0, 0, 10, 10), [&](QPainter&) { ++drawn; });
    };
    ASSERT_TRUE(paint(0));
    cache.limit_making(150);
    EXPECT_TRUE(paint(0));  // made before: copied, whatever the limit
    EXPECT_TRUE(paint(1));
    EXPECT_FALSE(paint(2));  // 50 pixels of room left
    EXPECT_TRUE(pictures[2]->image.isNull());
    EXPECT_EQ(drawn, 2);
    EXPECT_EQ(cache.pixels(), 200);
    cache.lift_making_limit();
    EXPECT_TRUE(paint(2));
    EXPECT_EQ(cache.pixels(), 300);
}

// Pictures left stale by a redraw are dropped later, a few at a time; until then one asked
// for again is handed out as it was and stays, and its pixels are counted once.
TEST(PictureCache, StalePicturesAreDroppedLaterUnlessAskedForAgain) {
    PictureCache cache(10'000);
    QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    const auto paint = [&](const std::shared_ptr<ItemPicture>& picture) {
        return cache.paint(painter, *picture, QRect(0, 0, 10, 10), [](QPainter&) {});
    };
    std::vector<PictureKey> keys;
    for (int i = 0; i < 3; ++i) keys.push_back(polygon_key(QPolygonF({{0, 0}, {5.0 + i, 0}, {0, 5}}), pen(Qt::red, 1)));
    std::vector<std::shared_ptr<ItemPicture>> pictures;
    for (const PictureKey& key : keys) {
        pictures.push_back(cache.picture_for(key));
        ASSERT_TRUE(paint(pictures.back()));
    }
    EXPECT_EQ(cache.pixels(), 300);

    cache.next_redraw_deferred();
    cache.picture_for(keys[0]);
    cache.keep(pictures[2]);  // a kept layer's
    cache.next_redraw_deferred();  // the second is stale now, not yet dropped
    EXPECT_EQ(cache.pixels(), 300);
    EXPECT_EQ(cache.picture_for(keys[1]), pictures[1]);  // asked for again before its drop
    EXPECT_FALSE(cache.drop_stale(100));
    EXPECT_EQ(cache.pixels(), 300);  // none stale: the others were asked for in the last redraw

    cache.next_redraw_deferred();  // the first and third are stale
    EXPECT_TRUE(cache.drop_stale(1));
    EXPECT_EQ(cache.pixels(), 200);
    EXPECT_FALSE(cache.drop_stale(100));
    EXPECT_EQ(cache.pixels(), 100);
    EXPECT_NE(cache.picture_for(keys[0]), pictures[0]);
    EXPECT_EQ(cache.picture_for(keys[1]), pictures[1]);

    // A kept picture dropped meanwhile is counted again once its layer comes back.
    cache.keep(pictures[2]);
    EXPECT_EQ(cache.pixels(), 200);
    cache.keep(pictures[2]);
    EXPECT_EQ(cache.pixels(), 200);
}

// A redraw of more pictures than the budget holds paints the rest without pictures, keeping
// those painted in it; the next frees the least recently painted first. Thousands of items
// over the budget once froze the window, each searching the whole cache for room.
TEST(PictureCache, PastTheBudgetTheRestPaintWithoutPicturesAndTheOldestGiveWay) {
    constexpr int ITEMS = 20'000;
    constexpr int FIT = 100;  // 10 x 10 pictures in the budget
    PictureCache cache(FIT * 100);
    QImage canvas(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    std::vector<std::shared_ptr<ItemPicture>> pictures;
    for (int i = 0; i < ITEMS; ++i)
        pictures.push_back(cache.picture_for(
            polygon_key(QPolygonF({{0, 0}, {double(i), 0}, {0, 5}}), pen(Qt::red, 1))));
    auto paint_all = [&](int from, int to) {
        int pictured = 0;
        for (int i = from; i < to; ++i)
            pictured += cache.paint(painter, *pictures[i], QRect(0, 0, 10, 10), [](QPainter&) {});
        return pictured;
    };
    EXPECT_EQ(paint_all(0, ITEMS), FIT);
    EXPECT_EQ(cache.pixels(), FIT * 100);
    EXPECT_FALSE(pictures[FIT - 1]->image.isNull());
    EXPECT_TRUE(pictures[FIT]->image.isNull());

    cache.next_redraw();
    for (const auto& picture : pictures) cache.keep(picture);
    // Repainting the older half first makes the newer half the least recent.
    EXPECT_EQ(paint_all(0, FIT / 2), FIT / 2);
    EXPECT_EQ(paint_all(FIT, FIT + FIT / 2), FIT / 2);
    EXPECT_FALSE(pictures[0]->image.isNull());
    EXPECT_TRUE(pictures[FIT / 2]->image.isNull());
    EXPECT_EQ(cache.pixels(), FIT * 100);

    // Dropped and kept again, a picture is counted again.
    cache.next_redraw();
    cache.next_redraw();
    EXPECT_EQ(cache.pixels(), 0);
    cache.keep(pictures[0]);
    EXPECT_EQ(cache.pixels(), 100);
    cache.keep(pictures[FIT + 1]);
    EXPECT_EQ(cache.pixels(), 200);
}

}  // namespace
}  // namespace quorrin
