// Scene items of the Qt canvas surface that paint exactly what Qt's standard items paint, for
// less: outlines bounded without stroking them, a shape's vertex handles as one item, both
// kept as pictures from one redraw to the next, and outlined text as one item laid out once. Every
// redraw makes thousands of items anew; with the standard items their bookkeeping, bounds and
// stroking cost more than the pixels they give.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include <QBrush>
#include <QFont>
#include <QGlyphRun>
#include <QGraphicsItem>
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QImage>
#include <QPen>
#include <QPolygonF>

namespace quorrin {

// What a pictured item paints, compared bit for bit.
struct PictureKey {
    enum class Kind { polygon, line, ovals, rectangles };
    Kind kind = Kind::polygon;
    // A polygon's or line's points; for handles, each box's top-left and bottom-right corner.
    QPolygonF points;
    QPen pen;
    QBrush brush;
    Qt::FillRule fill_rule = Qt::OddEvenFill;
    bool operator==(const PictureKey& other) const;
};

struct PictureKeyHash {
    std::size_t operator()(const PictureKey& key) const;
};

// An item as painted once: its pixels, the canvas point of the top-left one, and the redraw
// that last painted from it.
struct ItemPicture {
    PictureKey key;
    QImage image;  // null until painted
    QPoint origin;
    std::uint64_t painted = 0;
    bool seen = false;  // an item of it has been painted without the picture
    // The cache's bookkeeping: the redraw that last asked for it, and whether the cache holds
    // it, so that a kept item's picture is counted without looking its key up.
    std::uint64_t asked = 0;
    bool cached = false;
    // Its place in the cache's paint order, while its pixels are counted there.
    std::list<ItemPicture*>::iterator in_order;
    bool ordered = false;
};

// The pictures of the items made since the previous redraw and of those made since the last
// one. Their pixels stay within a budget: past it, the pictures painted least recently give
// way, found in constant time: a redraw that needs more than the budget paints the rest
// without pictures. Owned by the surface; its items share it.
class PictureCache {
public:
    explicit PictureCache(std::int64_t pixel_budget) : budget_(pixel_budget) {}

    // The picture of what `key` describes: the one an item of the previous or this redraw
    // had, else a new unpainted one.
    std::shared_ptr<ItemPicture> picture_for(PictureKey key);
    // Counts `picture`, held by an item kept from an earlier redraw, as asked for in this one.
    void keep(const std::shared_ptr<ItemPicture>& picture);
    // A new redraw starts: the pictures of the previous one that were not asked for again
    // are dropped.
    void next_redraw();
    // As next_redraw(), with the pictures to drop left for drop_stale(): a zoom leaves tens
    // of thousands, whose dropping alone took most of a frame. Until dropped they may still
    // be handed out, which paints the same.
    void next_redraw_deferred();
    // Drops at most `most` of the pictures left by next_redraw_deferred(); true while some
    // remain.
    bool drop_stale(std::size_t most);
    // Whether an item is to paint from `picture` rather than by itself: once the picture has
    // pixels, or from the second time an item of it paints. Outlines that show once (those of
    // dragged shapes change at every motion) are painted directly, which costs less than
    // picturing them and copying the picture.
    static bool worth_picturing(ItemPicture& picture);
    // Paints `picture` at its place, first painting `area` (logical coordinates, whole
    // pixels) into it with `draw` when it has no pixels yet. False, with nothing painted,
    // when the budget has no room for it.
    bool paint(QPainter& painter, ItemPicture& picture, const QRect& area,
               const std::function<void(QPainter&)>& draw);
    std::int64_t pixels() const { return pixels_; }
    // Pictures made from now on have room for `pixels` in all, until the limit is lifted; one
    // with no room left is not made (paint() is false). Making a picture costs more than
    // painting without one: the first repaint of a whole window of items seen before (the
    // fills arriving under thousands of outlines) made them all at once, twice the cost of
    // painting them directly. Those left over are made by the paints that follow.
    void limit_making(std::int64_t pixels) { making_room_ = pixels; }
    void lift_making_limit() { making_room_ = std::numeric_limits<std::int64_t>::max(); }

private:
    using Map = std::unordered_map<PictureKey, std::shared_ptr<ItemPicture>, PictureKeyHash>;
    bool make_room(std::int64_t pixels);
    void count(ItemPicture& picture, bool least_recent);
    void uncount(ItemPicture& picture);
    // Marks `picture` as asked for in this redraw.
    void ask(const std::shared_ptr<ItemPicture>& picture);

    std::int64_t budget_;
    std::int64_t pixels_ = 0;
    std::int64_t making_room_ = std::numeric_limits<std::int64_t>::max();
    std::uint64_t redraw_ = 1;
    // The pictures asked for in the previous redraw or in this one, each marked with the last,
    // and those of older ones not dropped yet.
    Map pictures_;
    // The pictures first asked for in this redraw and in the previous one, and those of older
    // redraws to look at: each not asked for since is dropped.
    std::vector<std::shared_ptr<ItemPicture>> asked_now_;
    std::vector<std::shared_ptr<ItemPicture>> asked_before_;
    std::vector<std::vector<std::shared_ptr<ItemPicture>>> to_look_at_;
    static constexpr std::size_t MAX_REDRAWS_TO_LOOK_AT = 8;
    static constexpr std::size_t LOOKS_PER_DROP = 32;
    // The pictures whose pixels are counted, least recently painted first.
    std::list<ItemPicture*> order_;
};

// A QGraphicsPolygonItem or QGraphicsPathItem (lines of straight segments) whose bounds are
// the points' widened by the pen's reach instead of its stroked outline. A wide, round-joined
// outline whose segments cross each row many times over (a zig-zag of thousands of points)
// is stroked one segment at a time with round caps, which covers the same pixels: stroked
// whole, Qt's rasteriser walks every segment on every row, seconds per repaint. With a picture
// cache, it paints from the picture of an equal outline where the painter maps whole pixels
// to whole pixels without antialiasing, the colours are opaque and, for pens of one pixel
// or less, the outline lies wholly inside the window; the picture is painted by the standard
// item itself, so the pixels are the same. `key` is a polygon's or a line's.
template <class Item>
class OutlineItem final : public Item {
public:
    OutlineItem(const PictureKey& key, std::shared_ptr<PictureCache> pictures);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option,
               QWidget* widget) override;
    // The picture it paints from; null without a cache.
    const std::shared_ptr<ItemPicture>& picture() const { return picture_; }

private:
    bool matches(const PictureKey& key) const;
    // Paints as the standard item does.
    void draw(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget);

    std::shared_ptr<PictureCache> pictures_;
    std::shared_ptr<ItemPicture> picture_;
    // The segments of a dense outline, stroked one by one with `segment_pen_`; empty otherwise.
    QList<QLineF> segments_;
    QPen segment_pen_;
};

using OutlinePolygonItem = OutlineItem<QGraphicsPolygonItem>;
using OutlineLineItem = OutlineItem<QGraphicsPathItem>;

// Vertex handles of one look as one item: an oval (or with `square` a rectangle) on each
// box, in order, painted as one QGraphicsEllipseItem or QGraphicsRectItem per box paints.
// Where the painter maps whole pixels to whole pixels without antialiasing, the look is
// opaque with a whole pen width and a box lies on whole pixels (and, for a pen of one pixel,
// wholly inside the window), the handle is a copy of one pre-drawn stamp of that look; with
// a picture cache, a batch whose boxes all are is painted from its picture.
class HandleBatchItem final : public QGraphicsItem {
public:
    HandleBatchItem(std::vector<QRectF> boxes, bool square, QPen pen, QBrush brush,
                    std::shared_ptr<PictureCache> pictures = nullptr);

    QRectF boundingRect() const override { return bounds_; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) override;
    // The picture it paints from; null without a cache or with boxes off whole pixels.
    const std::shared_ptr<ItemPicture>& picture() const { return picture_; }

private:
    bool can_stamp(const QPainter& painter) const;
    // The boxes that meet `exposed` (all without), as stamps where `stamps` allows.
    void draw_boxes(QPainter& painter, const QRectF* exposed, bool stamps) const;

    std::shared_ptr<PictureCache> pictures_;
    std::shared_ptr<ItemPicture> picture_;
    bool whole_boxes_ = true;
    std::vector<QRectF> boxes_;
    bool square_;
    QPen pen_;
    QBrush brush_;
    double margin_ = 1.0;
    QRectF bounds_;
};

// Copies of one text as one item: laid out once, each copy painted as a
// QGraphicsSimpleTextItem without outline pen at that place paints it.
class StrokedTextItem final : public QGraphicsItem {
public:
    StrokedTextItem(const QString& text, const QFont& font);
    ~StrokedTextItem() override;

    // The size a simple text item of this text and font has; empty for no text.
    QSizeF text_size() const { return size_; }
    // Copies paint in the order they are added; one without a brush paints nothing.
    void add_copy(QPointF top_left, QBrush brush);

    QRectF boundingRect() const override { return bounds_; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) override;

private:
    struct Copy {
        QRectF box;
        QPen pen;  // of the copy's brush, as a simple text item's glyphs are drawn
    };
    // Paints copies [first, end), of one pen and whole pixels apart, as stamps of one drawn
    // once; false, with nothing painted, where they do not fit the stamp's room.
    bool stamp_copies(QPainter& painter, std::size_t first, std::size_t end,
                      const QRectF& exposed) const;
    QFont font_;
    bool has_text_ = false;
    // The laid-out glyphs, drawn for each copy without laying the text out again.
    QList<QGlyphRun> glyph_runs_;
    QSizeF size_;
    std::vector<Copy> copies_;
    QRectF bounds_;
};

// An image painted from its own pixels, shared with the caller's image: a pixmap made from a
// tile of the canvas copied and converted megabytes at every new tile, for the few strips a
// repaint shows of it. It paints what a QGraphicsPixmapItem of the image paints.
class CanvasImageItem final : public QGraphicsItem {
public:
    // The image's top-left pixel at `origin`, in the item's coordinates.
    explicit CanvasImageItem(QImage image, QGraphicsItem* parent = nullptr, QPointF origin = {});

    const QImage& image() const { return image_; }
    QPointF origin() const { return origin_; }
    // Its bounds reach everywhere from now on, so that set_image() repaints nothing by
    // itself: the caller repaints where the pixels changed.
    void reach_everywhere();
    void set_image(QImage image, QPointF origin);
    QRectF boundingRect() const override { return bounds_; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) override;

private:
    QImage image_;
    QPointF origin_;
    QRectF bounds_;
    bool everywhere_ = false;
};

}  // namespace quorrin
