#include "ports/canvas_items.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

#include <QHashFunctions>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionGraphicsItem>
#include <QTextLayout>

namespace quorrin {

namespace {

bool whole(double value) { return value == std::floor(value); }

bool opaque_solid(const QBrush& brush) {
    return brush.style() == Qt::NoBrush ||
           (brush.style() == Qt::SolidPattern && brush.color().alpha() == 255);
}

bool opaque_pen(const QPen& pen) { return pen.style() == Qt::NoPen || opaque_solid(pen.brush()); }

// Aliased drawing gives the same pixels wherever whole pixels land on whole pixels: a copy of
// what was drawn elsewhere is then exact, as long as nothing blends.
bool paints_whole_pixels(const QPainter& painter) {
    const QTransform transform = painter.deviceTransform();
    return transform.type() <= QTransform::TxTranslate && whole(transform.dx()) &&
           whole(transform.dy()) && !painter.testRenderHint(QPainter::Antialiasing) &&
           painter.opacity() == 1.0 &&
           painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}

// Thin pens take Qt's cosmetic stroker, which steps along each line from where the line
// enters the clip: a line that leaves the window is drawn a pixel off here and there from the
// same line drawn whole. Wider pens fill their stroked outline, the same pixels clipped or not.
bool clip_sensitive(const QPen& pen) {
    return pen.style() != Qt::NoPen && (pen.isCosmetic() || pen.widthF() <= 1.0);
}

// Whether `box` (logical coordinates) lies inside what the painter may paint, with a margin
// for what the stroker clips by.
bool wholly_inside(const QPainter& painter, const QRectF& box) {
    const QPaintDevice* device = painter.device();
    if (!device) return false;
    const QRectF area = painter.worldTransform().mapRect(box).adjusted(-2, -2, 2, 2);
    if (!QRectF(0, 0, device->width(), device->height()).contains(area)) return false;
    return !painter.hasClipping() ||
           painter.worldTransform().mapRect(painter.clipBoundingRect()).contains(area);
}

bool same_points(const QPolygonF& a, const QPolygonF& b) {
    return a.size() == b.size() &&
           (a.isEmpty() ||
            std::memcmp(a.constData(), b.constData(), sizeof(QPointF) * a.size()) == 0);
}

// One handle drawn as its own oval or rectangle item draws it.
void draw_handle(QPainter& painter, const QRectF& box, bool square) {
    if (square) {
        painter.drawRect(box);
    } else {
        painter.drawEllipse(box);
    }
}

// A pre-drawn handle: its box inside a transparent margin of `margin` pixels.
struct HandleStamp {
    QSizeF size;
    bool square = false;
    QPen pen;
    QBrush brush;
    int margin = 0;
    QImage image;
};

// Stamps are few (one per handle look) and shared by every batch.
const HandleStamp& handle_stamp(QSizeF size, bool square, const QPen& pen, const QBrush& brush) {
    static std::vector<HandleStamp> stamps;
    for (const HandleStamp& stamp : stamps) {
        if (stamp.size == size && stamp.square == square && stamp.pen == pen &&
            stamp.brush == brush)
            return stamp;
    }
    if (stamps.size() >= 64) stamps.clear();
    const int margin = static_cast<int>(std::ceil(pen.widthF() / 2.0)) + 2;
    HandleStamp stamp{size, square, pen, brush, margin, {}};
    stamp.image = QImage(static_cast<int>(size.width()) + 2 * margin + 1,
                         static_cast<int>(size.height()) + 2 * margin + 1,
                         QImage::Format_ARGB32_Premultiplied);
    stamp.image.fill(Qt::transparent);
    QPainter painter(&stamp.image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(pen);
    painter.setBrush(brush);
    draw_handle(painter, QRectF(QPointF(margin, margin), size), square);
    painter.end();
    return stamps.emplace_back(std::move(stamp));
}

// Boxes off whole pixels may put a point of the outline exactly on a pixel's centre, which
// rounds either way depending on where the box lies.
bool whole_pixels(const QRectF& box) {
    return whole(box.x()) && whole(box.y()) && whole(box.width()) && whole(box.height());
}

// Whether an outline of `key` is better stroked segment by segment: a solid pen wider than a
// pixel with round joins (and round caps on an open line), where the segments cross each row
// of the outline's height more than a few times on average. Round-capped segments then cover
// exactly what the round-joined outline covers.
bool stroked_by_segments(const PictureKey& key) {
    constexpr double CROSSINGS_PER_ROW = 16.0;
    const QPen& pen = key.pen;
    if (pen.style() != Qt::SolidLine || pen.isCosmetic() || pen.widthF() <= 1.0 ||
        pen.joinStyle() != Qt::RoundJoin)
        return false;
    const bool closed = key.kind == PictureKey::Kind::polygon;
    if (!closed && (key.kind != PictureKey::Kind::line || pen.capStyle() != Qt::RoundCap))
        return false;
    const qsizetype count = key.points.size();
    if (count < 3) return false;
    double rows = 0;
    for (qsizetype i = 1; i < count; ++i) rows += std::abs(key.points[i].y() - key.points[i - 1].y());
    if (closed) rows += std::abs(key.points.front().y() - key.points.back().y());
    return rows > CROSSINGS_PER_ROW * (key.points.boundingRect().height() + 1.0);
}

}  // namespace

// --- pictures ------------------------------------------------------------------------------

bool PictureKey::operator==(const PictureKey& other) const {
    return kind == other.kind && fill_rule == other.fill_rule && pen == other.pen &&
           brush == other.brush && same_points(points, other.points);
}

std::size_t PictureKeyHash::operator()(const PictureKey& key) const {
    const std::size_t points =
        qHashBits(key.points.constData(), sizeof(QPointF) * key.points.size());
    return qHashMulti(points, static_cast<int>(key.kind), key.pen.widthF(),
                      key.pen.color().rgba(), key.brush.color().rgba());
}

void PictureCache::ask(const std::shared_ptr<ItemPicture>& picture) {
    if (picture->asked == redraw_) return;
    picture->asked = redraw_;
    asked_now_.push_back(picture);
}

std::shared_ptr<ItemPicture> PictureCache::picture_for(PictureKey key) {
    if (auto found = pictures_.find(key); found != pictures_.end()) {
        ask(found->second);
        return found->second;
    }
    auto picture = std::make_shared<ItemPicture>();
    picture->key = key;
    picture->cached = true;
    ask(picture);
    pictures_.emplace(std::move(key), picture);
    return picture;
}

void PictureCache::keep(const std::shared_ptr<ItemPicture>& picture) {
    // A restored layer keeps thousands of pictures: those still held need no look-up.
    if (picture->cached) {
        ask(picture);
        return;
    }
    if (auto found = pictures_.find(picture->key); found != pictures_.end()) {
        ask(found->second);
        return;
    }
    // Dropped meanwhile, and its pixels no longer counted: counted again, as painted before
    // any other.
    picture->cached = true;
    ask(picture);
    if (!picture->image.isNull() && !picture->ordered) count(*picture, true);
    pictures_.emplace(picture->key, picture);
}

void PictureCache::next_redraw() {
    next_redraw_deferred();
    drop_stale(std::numeric_limits<std::size_t>::max());
}

void PictureCache::next_redraw_deferred() {
    // Those of the previous redraw not asked for in this one are stale from the next on.
    if (!asked_before_.empty()) to_look_at_.push_back(std::move(asked_before_));
    asked_before_ = std::move(asked_now_);
    asked_now_.clear();
    ++redraw_;
    // Redraws with no turn of the event loop between them: what is stale goes here, so
    // the pictures looked after stay those of a few redraws.
    if (to_look_at_.size() > MAX_REDRAWS_TO_LOOK_AT) drop_stale(std::numeric_limits<std::size_t>::max());
}

bool PictureCache::drop_stale(std::size_t most) {
    // Most of those looked at were asked for again and stay: a look costs far less than a drop.
    std::size_t looks = most > std::numeric_limits<std::size_t>::max() / LOOKS_PER_DROP
                            ? most : most * LOOKS_PER_DROP;
    while (!to_look_at_.empty() && most > 0 && looks > 0) {
        std::vector<std::shared_ptr<ItemPicture>>& batch = to_look_at_.back();
        while (!batch.empty() && most > 0 && looks > 0) {
            const std::shared_ptr<ItemPicture> picture = std::move(batch.back());
            batch.pop_back();
            --looks;
            // Asked for in the previous redraw or this one, it stays; one dropped already
            // may have been counted again by a layer coming back.
            if (picture->asked + 1 >= redraw_ || !picture->cached) continue;
            --most;
            auto found = pictures_.find(picture->key);
            if (found != pictures_.end() && found->second == picture) pictures_.erase(found);
            uncount(*picture);
            picture->cached = false;
        }
        if (batch.empty()) to_look_at_.pop_back();
    }
    return !to_look_at_.empty();
}

void PictureCache::count(ItemPicture& picture, bool least_recent) {
    pixels_ += static_cast<std::int64_t>(picture.image.width()) * picture.image.height();
    picture.in_order = order_.insert(least_recent ? order_.begin() : order_.end(), &picture);
    picture.ordered = true;
}

void PictureCache::uncount(ItemPicture& picture) {
    if (!picture.ordered) return;
    pixels_ -= static_cast<std::int64_t>(picture.image.width()) * picture.image.height();
    order_.erase(picture.in_order);
    picture.ordered = false;
}

// Frees the pictures not painted in this redraw, least recently painted first, until
// `pixels` more fit. Once the least recent was painted in this redraw too, so were all.
bool PictureCache::make_room(std::int64_t pixels) {
    if (pixels > budget_) return false;
    while (pixels_ + pixels > budget_ && !order_.empty() && order_.front()->painted < redraw_) {
        ItemPicture& picture = *order_.front();
        uncount(picture);
        picture.image = QImage();
    }
    return pixels_ + pixels <= budget_;
}

bool PictureCache::worth_picturing(ItemPicture& picture) {
    if (!picture.image.isNull() || picture.seen) return true;
    picture.seen = true;
    return false;
}

bool PictureCache::paint(QPainter& painter, ItemPicture& picture, const QRect& area,
                         const std::function<void(QPainter&)>& draw) {
    if (picture.image.isNull()) {
        // A picture the cache no longer holds would have pixels nobody counts.
        if (!picture.cached) return false;
        const std::int64_t pixels = static_cast<std::int64_t>(area.width()) * area.height();
        if (area.isEmpty() || pixels > making_room_ || !make_room(pixels)) return false;
        QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) return false;
        if (making_room_ != std::numeric_limits<std::int64_t>::max()) making_room_ -= pixels;
        image.fill(Qt::transparent);
        QPainter picture_painter(&image);
        picture_painter.setRenderHints(painter.renderHints());
        picture_painter.translate(-area.topLeft());
        draw(picture_painter);
        picture_painter.end();
        picture.image = std::move(image);
        picture.origin = area.topLeft();
        count(picture, false);
    } else if (picture.ordered) {
        order_.splice(order_.end(), order_, picture.in_order);
    }
    picture.painted = redraw_;
    painter.drawImage(picture.origin, picture.image);
    return true;
}

// --- outlines ------------------------------------------------------------------------------

template <class Item>
OutlineItem<Item>::OutlineItem(const PictureKey& key, std::shared_ptr<PictureCache> pictures)
    : pictures_(std::move(pictures)) {
    if constexpr (std::is_same_v<Item, QGraphicsPolygonItem>) {
        this->setPolygon(key.points);
        this->setFillRule(key.fill_rule);
    } else {
        QPainterPath path;
        if (!key.points.isEmpty()) {
            path.moveTo(key.points.front());
            for (qsizetype i = 1; i < key.points.size(); ++i) path.lineTo(key.points[i]);
        }
        this->setPath(path);
    }
    this->setPen(key.pen);
    this->setBrush(key.brush);
    if (stroked_by_segments(key)) {
        const QPolygonF& points = key.points;
        const bool closed = key.kind == PictureKey::Kind::polygon;
        segments_.reserve(points.size());
        for (qsizetype i = 1; i < points.size(); ++i) segments_.append(QLineF(points[i - 1], points[i]));
        if (closed && points.front() != points.back())
            segments_.append(QLineF(points.back(), points.front()));
        segment_pen_ = key.pen;
        segment_pen_.setCapStyle(Qt::RoundCap);
    }
    if (pictures_) picture_ = pictures_->picture_for(key);
}

// No join or cap reaches further from the points than the miter limit times the pen width;
// the extra pixel covers aliased rounding.
template <class Item>
QRectF OutlineItem<Item>::boundingRect() const {
    const QPen pen = this->pen();
    const double reach =
        pen.style() == Qt::NoPen
            ? 1.0
            : std::max(pen.widthF(), 1.0) * std::max(pen.miterLimit(), 1.0) + 1.0;
    QRectF bounds;
    if constexpr (std::is_same_v<Item, QGraphicsPolygonItem>) {
        bounds = this->polygon().boundingRect();
    } else {
        bounds = this->path().controlPointRect();
    }
    return bounds.adjusted(-reach, -reach, reach, reach);
}

// Whether the item still paints what `key` describes (its pen or shape may have been set
// anew since).
template <class Item>
bool OutlineItem<Item>::matches(const PictureKey& key) const {
    if (this->pen() != key.pen || this->brush() != key.brush) return false;
    if constexpr (std::is_same_v<Item, QGraphicsPolygonItem>) {
        return key.kind == PictureKey::Kind::polygon && this->fillRule() == key.fill_rule &&
               same_points(this->polygon(), key.points);
    } else {
        const QPainterPath path = this->path();
        if (key.kind != PictureKey::Kind::line || path.elementCount() != key.points.size())
            return false;
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element element = path.elementAt(i);
            const auto expected =
                i == 0 ? QPainterPath::MoveToElement : QPainterPath::LineToElement;
            const QPointF at(element.x, element.y);
            if (element.type != expected || std::memcmp(&at, &key.points[i], sizeof at) != 0)
                return false;
        }
        return true;
    }
}

template <class Item>
void OutlineItem<Item>::draw(QPainter* painter, const QStyleOptionGraphicsItem* option,
                             QWidget* widget) {
    // Overlapping segments blend twice where the outline is translucent or antialiased.
    QPen pen = segment_pen_;
    pen.setCapStyle(this->pen().capStyle());
    if (segments_.isEmpty() || this->pen() != pen || !opaque_pen(pen) ||
        painter->testRenderHint(QPainter::Antialiasing) || painter->opacity() != 1.0 ||
        painter->compositionMode() != QPainter::CompositionMode_SourceOver ||
        (option->state & (QStyle::State_Selected | QStyle::State_HasFocus))) {
        Item::paint(painter, option, widget);
        return;
    }
    if constexpr (std::is_same_v<Item, QGraphicsPolygonItem>) {
        if (this->brush().style() != Qt::NoBrush) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(this->brush());
            painter->drawPolygon(this->polygon(), this->fillRule());
        }
    }
    painter->setPen(segment_pen_);
    painter->setBrush(Qt::NoBrush);
    painter->drawLines(segments_);
}

template <class Item>
void OutlineItem<Item>::paint(QPainter* painter, const QStyleOptionGraphicsItem* option,
                              QWidget* widget) {
    const bool usable = picture_ && paints_whole_pixels(*painter) &&
                        opaque_pen(this->pen()) && opaque_solid(this->brush()) &&
                        !(option->state & (QStyle::State_Selected | QStyle::State_HasFocus)) &&
                        matches(picture_->key) && PictureCache::worth_picturing(*picture_);
    if (!usable) {
        draw(painter, option, widget);
        return;
    }
    // The whole outline, so that the picture serves wherever the view scrolls.
    const QRect area = boundingRect().toAlignedRect();
    if (clip_sensitive(this->pen()) && !wholly_inside(*painter, area)) {
        draw(painter, option, widget);
        return;
    }
    const bool painted = pictures_->paint(*painter, *picture_, area, [&](QPainter& into) {
        draw(&into, option, widget);
    });
    if (!painted) draw(painter, option, widget);
}

template class OutlineItem<QGraphicsPolygonItem>;
template class OutlineItem<QGraphicsPathItem>;

// --- vertex handles ------------------------------------------------------------------------

HandleBatchItem::HandleBatchItem(std::vector<QRectF> boxes, bool square, QPen pen, QBrush brush,
                                 std::shared_ptr<PictureCache> pictures)
    : pictures_(std::move(pictures)), boxes_(std::move(boxes)), square_(square),
      pen_(std::move(pen)), brush_(std::move(brush)) {
    // The extra pixel covers aliased outlines rounding outward.
    margin_ = (pen_.style() == Qt::NoPen ? 0.0 : pen_.widthF() / 2.0) + 1.0;
    PictureKey key;
    key.kind = square_ ? PictureKey::Kind::rectangles : PictureKey::Kind::ovals;
    key.points.reserve(2 * static_cast<qsizetype>(boxes_.size()));
    for (const QRectF& box : boxes_) {
        bounds_ |= box;
        whole_boxes_ = whole_boxes_ && whole_pixels(box);
        key.points << box.topLeft() << box.bottomRight();
    }
    bounds_.adjust(-margin_, -margin_, margin_, margin_);
    // Handles outside the exposed part are skipped.
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
    if (pictures_ && whole_boxes_) {
        key.pen = pen_;
        key.brush = brush_;
        picture_ = pictures_->picture_for(std::move(key));
    }
}

bool HandleBatchItem::can_stamp(const QPainter& painter) const {
    return paints_whole_pixels(painter) && opaque_pen(pen_) && opaque_solid(brush_) &&
           whole(pen_.widthF());
}

void HandleBatchItem::draw_boxes(QPainter& painter, const QRectF* exposed, bool stamps) const {
    painter.setPen(pen_);
    painter.setBrush(brush_);
    const bool thin = clip_sensitive(pen_);
    const HandleStamp* stamp = nullptr;
    for (const QRectF& box : boxes_) {
        const QRectF reach = box.adjusted(-margin_, -margin_, margin_, margin_);
        if (exposed && !reach.intersects(*exposed)) continue;
        if (stamps && whole_pixels(box) && (!thin || wholly_inside(painter, box))) {
            if (!stamp || stamp->size != box.size())
                stamp = &handle_stamp(box.size(), square_, pen_, brush_);
            painter.drawImage(box.topLeft() - QPointF(stamp->margin, stamp->margin),
                              stamp->image);
        } else {
            draw_handle(painter, box, square_);
        }
    }
}

void HandleBatchItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option,
                            QWidget*) {
    const bool stamps = can_stamp(*painter);
    if (stamps && picture_ && PictureCache::worth_picturing(*picture_)) {
        // Room for the stamps at the batch's edges, which need a margin to be used.
        const QRect area = bounds_.adjusted(-2, -2, 2, 2).toAlignedRect();
        if (!clip_sensitive(pen_) || wholly_inside(*painter, area)) {
            const bool painted = pictures_->paint(*painter, *picture_, area, [&](QPainter& into) {
                draw_boxes(into, nullptr, true);
            });
            if (painted) return;
        }
    }
    draw_boxes(*painter, &option->exposedRect, stamps);
}

// --- outlined text -------------------------------------------------------------------------

namespace {

// A text's glyphs and size in a font, laid out once: every redraw makes its labels anew, and
// they mostly say what they said before.
struct LaidOutText {
    QList<QGlyphRun> runs;
    QSizeF size;
};

struct QStringHash {
    std::size_t operator()(const QString& text) const { return qHash(text); }
};

// Enough for the labels of the shapes of a few screens at the smallest zoom: a pan or a zoom
// out of the view and back shows them again, and their layout costs more than drawing them.
constexpr std::size_t KNOWN_TEXTS = 65'536;

const LaidOutText& laid_out(const QString& text, const QFont& font) {
    // Least recently laid out first; a table of the texts points into the list.
    using Known = std::list<std::pair<QString, LaidOutText>>;
    static Known known;
    static std::unordered_map<QString, Known::iterator, QStringHash> where;
    // Labels come in one font: its key is made once.
    static QFont last_font;
    static QString last_key;
    if (last_key.isNull() || !(font == last_font)) {
        last_font = font;
        last_key = font.key();
    }
    const QString key = last_key + QChar(u'\0') + text;
    if (const auto found = where.find(key); found != where.end()) {
        known.splice(known.end(), known, found->second);
        return found->second->second;
    }
    if (known.size() >= KNOWN_TEXTS) {
        where.erase(known.front().first);
        known.pop_front();  // items keep their own copies
    }
    QString lines = text;
    lines.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(lines, font);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    double width = 0;
    double height = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        QTextLine line = layout.lineAt(i);
        width = std::max(width, line.naturalTextWidth());
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    known.emplace_back(key, LaidOutText{layout.glyphRuns(), QSizeF(width, height)});
    where.emplace(key, std::prev(known.end()));
    return known.back().second;
}

}  // namespace

StrokedTextItem::StrokedTextItem(const QString& text, const QFont& font) : font_(font) {
    if (text.isEmpty()) return;  // draws nothing and has no size, as a text item
    const LaidOutText& laid = laid_out(text, font_);
    has_text_ = true;
    glyph_runs_ = laid.runs;
    size_ = laid.size;
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
}

StrokedTextItem::~StrokedTextItem() = default;

void StrokedTextItem::add_copy(QPointF top_left, QBrush brush) {
    if (!has_text_ || brush.style() == Qt::NoBrush) return;
    const QRectF box(top_left, size_);
    bounds_ |= box.adjusted(-1, -1, 1, 1);
    QPen pen;
    pen.setBrush(std::move(brush));
    copies_.push_back({box, std::move(pen)});
}

namespace {

// Where one copy of a text's glyphs is drawn to be stamped, with a painter kept open on it:
// made for each label, an image and its painter cost as much as drawing the glyphs again.
// Never freed: it lives as long as the process paints.
struct GlyphScratch {
    QImage image{512, 128, QImage::Format_ARGB32_Premultiplied};
    QPainter painter{&image};
};

GlyphScratch& glyph_scratch() {
    static auto* scratch = new GlyphScratch;
    return *scratch;
}

// Room round a text's box for glyphs that reach out of it.
constexpr int GLYPH_MARGIN = 4;

}  // namespace

bool StrokedTextItem::stamp_copies(QPainter& painter, std::size_t first, std::size_t end,
                                   const QRectF& exposed) const {
    const Copy& lead = copies_[first];
    // The glyphs fall on the pixels at the same fraction of a pixel wherever the copy is
    // moved by whole pixels: drawn once there, the others are copies of the same pixels.
    const QPointF at = painter.deviceTransform().map(lead.box.topLeft());
    const QPoint whole_at(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
    const QSize size(static_cast<int>(std::ceil(size_.width())) + 2 * GLYPH_MARGIN + 1,
                     static_cast<int>(std::ceil(size_.height())) + 2 * GLYPH_MARGIN + 1);
    GlyphScratch& scratch = glyph_scratch();
    if (size.width() > scratch.image.width() || size.height() > scratch.image.height()) return false;
    QPainter& into = scratch.painter;
    const QRect part(QPoint(0, 0), size);
    into.setCompositionMode(QPainter::CompositionMode_Source);
    into.fillRect(part, Qt::transparent);
    into.setCompositionMode(QPainter::CompositionMode_SourceOver);
    into.setRenderHints(painter.renderHints());
    into.setPen(lead.pen);
    into.setBrush(Qt::NoBrush);
    const QPointF origin = at - QPointF(whole_at) + QPointF(GLYPH_MARGIN, GLYPH_MARGIN);
    for (const QGlyphRun& run : glyph_runs_) into.drawGlyphRun(origin, run);

    painter.save();
    painter.resetTransform();
    // What is left of the device transform places the painter's own device: whole pixels.
    const QTransform device = painter.deviceTransform();
    const QPoint device_at(static_cast<int>(std::lround(device.dx())), static_cast<int>(std::lround(device.dy())));
    for (std::size_t i = first; i < end; ++i) {
        const Copy& copy = copies_[i];
        if (!copy.box.adjusted(-1, -1, 1, 1).intersects(exposed)) continue;
        const QPointF moved = copy.box.topLeft() - lead.box.topLeft();
        const QPoint target = whole_at + QPoint(static_cast<int>(std::lround(moved.x())),
                                                static_cast<int>(std::lround(moved.y()))) -
                              QPoint(GLYPH_MARGIN, GLYPH_MARGIN) - device_at;
        painter.drawImage(target, scratch.image, part);
    }
    painter.restore();
    return true;
}

void StrokedTextItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option,
                            QWidget*) {
    if (!has_text_) return;
    // The glyph runs carry their font.
    painter->setBrush(Qt::NoBrush);
    // Copies of one colour whole pixels apart (the outline's eight) are stamps of one where
    // pixels are copied as they are: nine glyph runs were most of painting a shape.
    const QPaintEngine* engine = painter->paintEngine();
    const bool stamps = engine && engine->type() == QPaintEngine::Raster &&
                        painter->deviceTransform().type() <= QTransform::TxTranslate &&
                        painter->opacity() == 1.0 &&
                        painter->compositionMode() == QPainter::CompositionMode_SourceOver;
    for (std::size_t i = 0; i < copies_.size();) {
        std::size_t end = i + 1;
        if (stamps) {
            const QPointF lead = copies_[i].box.topLeft();
            while (end < copies_.size() && copies_[end].pen == copies_[i].pen) {
                const QPointF moved = copies_[end].box.topLeft() - lead;
                if (!whole(moved.x()) || !whole(moved.y())) break;
                ++end;
            }
        }
        if (end - i > 1 && stamp_copies(*painter, i, end, option->exposedRect)) {
            i = end;
            continue;
        }
        for (; i < end; ++i) {
            const Copy& copy = copies_[i];
            if (!copy.box.adjusted(-1, -1, 1, 1).intersects(option->exposedRect)) continue;
            painter->setPen(copy.pen);
            for (const QGlyphRun& run : glyph_runs_) painter->drawGlyphRun(copy.box.topLeft(), run);
        }
    }
}

// --- images --------------------------------------------------------------------------------

CanvasImageItem::CanvasImageItem(QImage image, QGraphicsItem* parent, QPointF origin)
    : QGraphicsItem(parent), image_(std::move(image)), origin_(origin),
      bounds_(origin_, QSizeF(image_.size())) {
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
}

void CanvasImageItem::reach_everywhere() {
    if (everywhere_) return;
    prepareGeometryChange();
    everywhere_ = true;
    bounds_ = QRectF(-1e7, -1e7, 2e7, 2e7);
}

void CanvasImageItem::set_image(QImage image, QPointF origin) {
    if (!everywhere_) prepareGeometryChange();
    image_ = std::move(image);
    origin_ = origin;
    if (!everywhere_) bounds_ = QRectF(origin_, QSizeF(image_.size()));
}

void CanvasImageItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) {
    if (image_.isNull()) return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Only the exposed part: a format the window does not use is converted where it is drawn.
    const QRectF placed(origin_, QSizeF(image_.size()));
    const QRectF exposed = option->exposedRect & placed;
    if (exposed.isEmpty()) return;
    const QRect part = exposed.translated(-origin_).toAlignedRect() & image_.rect();
    if (part.isEmpty()) return;
    painter->drawImage(origin_ + QPointF(part.topLeft()), image_, part);
}

}  // namespace quorrin
