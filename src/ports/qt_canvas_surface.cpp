#include "ports/qt_canvas_surface.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QGraphicsEllipseItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QList>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QPen>
#include <QPixmap>
#include <QPolygonF>
#include <QScrollBar>
#include <QStyleOptionGraphicsItem>
#include <QTimer>

#include "ports/canvas_items.h"

namespace quorrin {

namespace {

// Pixels of kept item pictures, about 64 MB: the outlines and handles of a few screens.
constexpr std::int64_t PICTURE_BUDGET = 16'000'000;

QPointF qt_point(CanvasPoint point) { return {point.x, point.y}; }

QPolygonF qt_polygon(const std::vector<CanvasPoint>& points) {
    QPolygonF polygon;
    polygon.reserve(static_cast<qsizetype>(points.size()));
    for (const CanvasPoint& point : points) polygon.append(qt_point(point));
    return polygon;
}

// The canvas's colour syntax ("red", "#RRGGBB"); a name Qt does not know draws black.
// A redraw names a handful of colours thousands of times: each is parsed once.
QColor qt_color(const std::string& name) {
    static std::unordered_map<std::string, QColor> parsed;
    if (const auto found = parsed.find(name); found != parsed.end()) return found->second;
    QColor color(QString::fromStdString(name));
    if (!color.isValid()) color = QColor(Qt::black);
    if (parsed.size() >= 4096) parsed.clear();  // colours picked one by one, say
    parsed.emplace(name, color);
    return color;
}

Qt::PenCapStyle qt_cap(CapStyle cap) {
    switch (cap) {
        case CapStyle::round: return Qt::RoundCap;
        case CapStyle::projecting: return Qt::SquareCap;
        case CapStyle::butt: break;
    }
    return Qt::FlatCap;
}

Qt::PenJoinStyle qt_join(JoinStyle join) {
    switch (join) {
        case JoinStyle::miter: return Qt::MiterJoin;
        case JoinStyle::bevel: return Qt::BevelJoin;
        case JoinStyle::round: break;
    }
    return Qt::RoundJoin;
}

// The canvas gives dash and gap lengths in pixels; a Qt pen counts them in pen widths.
QList<qreal> qt_dash_pattern(const std::vector<int>& dash, double width) {
    const double unit = width > 0 ? width : 1.0;  // width 0 is Qt's one-pixel cosmetic pen
    QList<qreal> pattern;
    for (int length : dash) pattern.append(std::max(length, 1) / unit);
    // A pattern of odd length repeats with dashes and gaps swapped, as on the canvas.
    if (pattern.size() % 2 == 1) pattern.append(QList<qreal>(pattern));
    return pattern;
}

QPen qt_pen(const std::string& color, double width, const std::vector<int>& dash,
            CapStyle cap, JoinStyle join) {
    if (color.empty()) return QPen(Qt::NoPen);
    QPen pen(QBrush(qt_color(color)), width, Qt::SolidLine, qt_cap(cap), qt_join(join));
    if (!dash.empty()) pen.setDashPattern(qt_dash_pattern(dash, width));
    return pen;
}

Qt::BrushStyle qt_brush_style(Stipple stipple) {
    switch (stipple) {
        case Stipple::gray50: return Qt::Dense4Pattern;
        case Stipple::gray25: return Qt::Dense5Pattern;
        case Stipple::gray12: return Qt::Dense6Pattern;
        case Stipple::none: break;
    }
    return Qt::SolidPattern;
}

// Outlines of polygons, ovals and rectangles join round, as the canvas's do.
QPen area_pen(const AreaStyle& style) {
    return qt_pen(style.outline, style.width, style.dash, CapStyle::butt, JoinStyle::round);
}

QBrush area_brush(const AreaStyle& style) {
    return style.fill.empty() ? QBrush(Qt::NoBrush)
                              : QBrush(qt_color(style.fill), qt_brush_style(style.stipple));
}

void apply_area_style(QAbstractGraphicsShapeItem& item, const AreaStyle& style) {
    item.setPen(area_pen(style));
    item.setBrush(area_brush(style));
}

QFont qt_font(const CanvasFont& font) {
    QFont qfont(QString::fromStdString(font.family));
    // Positive sizes are points, negative ones pixels.
    if (font.size < 0) {
        qfont.setPixelSize(-font.size);
    } else if (font.size > 0) {
        qfont.setPointSize(font.size);
    }
    qfont.setBold(font.bold);
    return qfont;
}

// Where the top-left corner of a box of `size` goes so that its `anchor` point is at `at`;
// "w" is the middle of the left edge.
QPointF anchored_top_left(CanvasPoint at, QSizeF size, Anchor anchor) {
    double x_fraction = 0.5;
    double y_fraction = 0.5;
    switch (anchor) {
        case Anchor::nw: x_fraction = 0.0; y_fraction = 0.0; break;
        case Anchor::n: y_fraction = 0.0; break;
        case Anchor::ne: x_fraction = 1.0; y_fraction = 0.0; break;
        case Anchor::w: x_fraction = 0.0; break;
        case Anchor::center: break;
        case Anchor::e: x_fraction = 1.0; break;
        case Anchor::sw: x_fraction = 0.0; y_fraction = 1.0; break;
        case Anchor::s: y_fraction = 1.0; break;
        case Anchor::se: x_fraction = 1.0; y_fraction = 1.0; break;
    }
    return {at.x - size.width() * x_fraction, at.y - size.height() * y_fraction};
}

QBrush text_brush(const std::string& color) {
    return color.empty() ? QBrush(Qt::NoBrush) : QBrush(qt_color(color));
}

// Fraction of the region [lo, hi] from the window's first to its last pixel.
std::pair<double, double> view_fractions(double origin, double size, double lo, double hi) {
    const double extent = hi - lo;
    if (extent <= 0 || size >= extent) return {0.0, 1.0};
    const double first = std::clamp((origin - lo) / extent, 0.0, 1.0);
    const double last = std::clamp((origin - lo + size) / extent, 0.0, 1.0);
    return {first, last};
}

// The two cursors the canvas uses that Qt lacks, drawn white-edged so they read on any image.
QCursor dot_cursor() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(Qt::black);
    painter.drawEllipse(QPointF(7.5, 7.5), 3.5, 3.5);
    painter.end();
    return QCursor(pixmap, 7, 7);
}

QCursor x_cursor() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& [color, width] : {std::pair{Qt::white, 4.0}, std::pair{Qt::black, 2.0}}) {
        painter.setPen(QPen(QColor(color), width, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(2.5, 2.5), QPointF(12.5, 12.5));
        painter.drawLine(QPointF(12.5, 2.5), QPointF(2.5, 12.5));
    }
    painter.end();
    return QCursor(pixmap, 7, 7);
}

std::optional<Qt::CursorShape> standard_cursor(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, Qt::CursorShape>, 13> SHAPES = {{
        {"arrow", Qt::ArrowCursor},
        {"left_ptr", Qt::ArrowCursor},
        {"crosshair", Qt::CrossCursor},
        {"tcross", Qt::CrossCursor},
        {"cross", Qt::CrossCursor},
        {"fleur", Qt::SizeAllCursor},
        {"hand1", Qt::OpenHandCursor},
        {"hand2", Qt::PointingHandCursor},
        {"watch", Qt::WaitCursor},
        {"xterm", Qt::IBeamCursor},
        {"sb_h_double_arrow", Qt::SizeHorCursor},
        {"sb_v_double_arrow", Qt::SizeVerCursor},
        {"question_arrow", Qt::WhatsThisCursor},
    }};
    for (const auto& [known, shape] : SHAPES) {
        if (known == name) return shape;
    }
    return std::nullopt;
}

constexpr std::size_t MAX_CARRIED = 32;

}  // namespace

// The root of a kept layer, outside the scene: it owns the layer's items, which are in no
// scene and have no parent, and is shown, with the other layers of its run, by a LayerHost.
// Not an item itself: a zoom makes thousands of layers, and an item and its children's
// bookkeeping cost more than the layer's own.
class LayerRoot final {
public:
    LayerRoot() = default;
    LayerRoot(const LayerRoot&) = delete;
    LayerRoot& operator=(const LayerRoot&) = delete;
    ~LayerRoot() {
        for (QGraphicsItem* item : items) delete item;
    }

    // Its items in painting order, and the canvas area they cover once the layer is finished.
    std::vector<QGraphicsItem*> items;
    QRectF bounds;
    // The host showing it, and its place among the host's layers in the redraw that last
    // showed it.
    LayerHost* host = nullptr;
    std::size_t position = 0;
};

// Shows a run of kept layers, in their stacking order, as one item of the scene. Thousands of
// shapes come into view and leave it at a pan or a zoom; as items of the scene, each of their
// items cost the scene's bookkeeping (its top-level list and index are searched one by one
// as they go), more than painting them. The host paints each item as the scene would.
class LayerHost final : public QGraphicsItem {
public:
    explicit LayerHost(std::shared_ptr<PictureCache> pictures) : pictures_(std::move(pictures)) {
        setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
    }
    // Everywhere, and never changed: layers coming and going repaint only where they lie.
    QRectF boundingRect() const override { return {-1e7, -1e7, 2e7, 2e7}; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override {
        asked_.clear();  // what is asked for from now on is painted next
        const QRectF exposed = option->exposedRect;
        const QTransform base = painter->worldTransform();
        // The parts of the window being repainted: a scroll or an edit repaints strips and
        // spots whose bounding rectangle, the exposed one, is often the whole window.
        const QPaintEngine* engine = painter->paintEngine();
        const QRegion parts = engine ? engine->systemClip() : QRegion();
        const bool by_parts = parts.rectCount() > 1;
        const QTransform to_device = painter->deviceTransform();
        // One option for all: made anew for each item, its palette and font metrics cost
        // more than painting most of them.
        QStyleOptionGraphicsItem style;
        struct MakingLimit {
            PictureCache& pictures;
            explicit MakingLimit(PictureCache& cache) : pictures(cache) {
                pictures.limit_making(PICTURES_MADE_PER_PAINT);
            }
            ~MakingLimit() { pictures.lift_making_limit(); }
        };
        const MakingLimit limit(*pictures_);
        for (const LayerRoot* layer : shown) {
            if (!layer->bounds.intersects(exposed)) continue;
            if (by_parts &&
                !parts.intersects(to_device.mapRect(layer->bounds).toAlignedRect().adjusted(-2, -2, 2, 2)))
                continue;
            for (QGraphicsItem* item : layer->items) paint_item(*painter, base, exposed, *item, widget, style);
        }
    }

    // Repaints the canvas area `area`: through the scene, as an update of the item would
    // join every area of one pass into their bounding rectangle (a scroll's new strip and the
    // shapes leaving at the far edge, the whole window).
    // Areas are counted in cells of a grid, each asked for once until the next paint: the
    // view joins what it is asked for into one region, at a cost that grows with the square
    // of the number of parts, and a zoom drops and makes the layers of thousands of shapes.
    void repaint(const QRectF& area) {
        if (area.isEmpty() || !scene()) return;
        const int left = static_cast<int>(std::floor(area.left() / CELL));
        const int top = static_cast<int>(std::floor(area.top() / CELL));
        const int right = static_cast<int>(std::floor(area.right() / CELL));
        const int bottom = static_cast<int>(std::floor(area.bottom() / CELL));
        if ((right - left + 1) * (bottom - top + 1) > 16) {
            scene()->update(area);
            return;
        }
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) << 32) |
                                          static_cast<std::uint32_t>(x);
                if (asked_.insert(key).second) scene()->update(QRectF(x * CELL, y * CELL, CELL, CELL));
            }
        }
    }
    // Shows `layer` above the others of this redraw; repaints its area unless it was shown
    // here in the last redraw in the same order relative to the layers taken back before it.
    void show(LayerRoot& layer, bool kept) {
        if (kept && layer.host == this && layer.position >= next_kept) {
            next_kept = layer.position + 1;
        } else {
            repaint(layer.bounds);
        }
        layer.host = this;
        layer.position = shown.size();
        shown.push_back(&layer);
    }
    // Shows `layer` above the others, as a layer of this redraw built after it was drawn; the
    // caller repaints it.
    void append(LayerRoot& layer) {
        layer.host = this;
        layer.position = shown.size();
        shown.push_back(&layer);
    }
    // A new redraw: its layers are shown anew.
    void restart() {
        shown.clear();
        next_kept = 0;
    }

    std::vector<LayerRoot*> shown;

private:
    static void paint_item(QPainter& painter, const QTransform& base, const QRectF& exposed,
                           QGraphicsItem& item, QWidget* widget, QStyleOptionGraphicsItem& style) {
        if (!item.isVisible()) return;
        const QTransform place = item.sceneTransform();  // its own: it has no parent
        const QRectF bounds = item.boundingRect();
        if (!place.mapRect(bounds).intersects(exposed)) return;
        style.state = item.isEnabled() ? QStyle::State_Enabled : QStyle::State_None;
        style.rect = bounds.toRect();
        style.exposedRect = place.inverted().mapRect(exposed) & bounds;
        painter.save();
        painter.setWorldTransform(place * base);
        item.paint(&painter, &style, widget);
        painter.restore();
    }

    // About 5 ms of making pictures in one paint, on top of painting what they show.
    static constexpr std::int64_t PICTURES_MADE_PER_PAINT = 120'000;
    std::shared_ptr<PictureCache> pictures_;
    // One past the place, in the last redraw, of the last layer taken back in order.
    std::size_t next_kept = 0;
    static constexpr double CELL = 64.0;
    std::unordered_set<std::uint64_t> asked_;
};

QtCanvasSurface::QtCanvasSurface(QWidget* parent)
    : view_(new QGraphicsView(parent)),
      owns_view_(parent == nullptr),
      owned_scene_(std::make_unique<QGraphicsScene>()),
      scene_(owned_scene_.get()) {
    view_->setFrameShape(QFrame::NoFrame);
    view_->setScene(scene_);
    configure();
}

QtCanvasSurface::QtCanvasSurface(QGraphicsView& view) : view_(&view), scene_(view.scene()) {
    if (!scene_) {
        owned_scene_ = std::make_unique<QGraphicsScene>();
        scene_ = owned_scene_.get();
        view.setScene(scene_);
    }
    configure();
}

QtCanvasSurface::~QtCanvasSurface() {
    // The layers are outside the scene, finished or not; their hosts are the scene's.
    for (auto& [id, layer] : layers_) delete layer.root;
    if (owns_view_ && view_ && !view_->parentWidget()) delete view_.data();
}

void QtCanvasSurface::configure() {
    pictures_ = std::make_shared<PictureCache>(PICTURE_BUDGET);
    // The canvas is rebuilt at every redraw: an item index would cost more than it saves.
    scene_->setItemIndexMethod(QGraphicsScene::NoIndex);
    // Unset, a scene rectangle grows with the items; the canvas keeps its scroll region.
    scene_->setSceneRect(QRectF(0, 0, 1, 1));
    // A region smaller than the window starts at the window's top left, as on the canvas.
    view_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Only where items came or went is repainted: a redraw keeps the items of unchanged
    // shapes and takes back the image it draws again, so a click repaints the shapes it changed.
    // Minimal, not smart: past 50 changed spots the smart mode repaints their bounding
    // rectangle, which a scroll's new strip and the shapes leaving at the far edge make the
    // whole window.
    view_->setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
    view_->setTransformationAnchor(QGraphicsView::NoAnchor);
    view_->setResizeAnchor(QGraphicsView::NoAnchor);
}

CanvasItemId QtCanvasSurface::add(QGraphicsItem* item, const CanvasTags& tags) {
    if (!scene_) {
        delete item;
        return 0;
    }
    // Items of equal Z stack in insertion order, so later items paint over earlier ones;
    // a layer's in the order of its root's list, where the layer stands.
    if (making_layer_) {
        making_layer_->root->items.push_back(item);
    } else {
        // Items set aside since the last redraw stack by this order, not by when they were
        // added.
        item->setZValue(next_z_++);
        scene_->addItem(item);
        open_run_ = nullptr;
    }
    const CanvasItemId id = next_id_++;
    if (making_layer_) {
        making_layer_->last = id;
        making_layer_->entries.push_back(Entry{item, tags});
        for (const std::string& tag : tags) layer_tags_.insert(tag);
        return id;
    }
    for (const std::string& tag : tags) tagged_[tag].insert(id);
    items_.emplace(id, Entry{item, tags});
    return id;
}

CanvasItemId QtCanvasSurface::adopt(QGraphicsItem* item, const CanvasTags& tags) {
    item->setZValue(next_z_++);
    open_run_ = nullptr;
    const CanvasItemId id = next_id_++;
    for (const std::string& tag : tags) tagged_[tag].insert(id);
    items_.emplace(id, Entry{item, tags});
    return id;
}

QGraphicsItem* QtCanvasSurface::take_back(const Reusable& wanted) {
    for (auto it = carried_.begin(); it != carried_.end(); ++it) {
        const Reusable& had = it->second;
        if (had.image_key == wanted.image_key && had.rect == wanted.rect && had.pen == wanted.pen &&
            had.brush == wanted.brush) {
            QGraphicsItem* item = it->first;
            carried_.erase(it);
            return item;
        }
    }
    return nullptr;
}

namespace {

// The smallest rectangle holding every pixel of `area` (canvas pixels) where two images of
// one format, whose top-left pixels are at `a_at` and `b_at` and which both cover `area`,
// differ; empty where they are alike.
QRect differing_part(const QImage& a, QPoint a_at, const QImage& b, QPoint b_at, const QRect& area) {
    const int bytes_per_pixel = std::max(1, a.depth() / 8);
    const int width_bytes = area.width() * bytes_per_pixel;
    const int a_column = (area.left() - a_at.x()) * bytes_per_pixel;
    const int b_column = (area.left() - b_at.x()) * bytes_per_pixel;
    int top = -1;
    int bottom = -1;
    int left = width_bytes;
    int right = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar* row_a = a.constScanLine(y - a_at.y()) + a_column;
        const uchar* row_b = b.constScanLine(y - b_at.y()) + b_column;
        if (std::memcmp(row_a, row_b, static_cast<std::size_t>(width_bytes)) == 0) continue;
        if (top < 0) top = y;
        bottom = y;
        int first = 0;
        while (first < left && row_a[first] == row_b[first]) ++first;
        left = std::min(left, first);
        int last = width_bytes - 1;
        while (last > right && row_a[last] == row_b[last]) --last;
        right = std::max(right, last);
    }
    if (top < 0) return {};
    return QRect(QPoint(area.left() + left / bytes_per_pixel, top),
                 QPoint(area.left() + right / bytes_per_pixel, bottom));
}

// Patches over an image before it is made anew whole: each is a picture of its part, and
// the parts they cover together stay a small share of the image.
constexpr int MAX_IMAGE_PATCHES = 8;
constexpr double MAX_PATCHED_SHARE = 0.25;
// A tile in a new place is the old one moved while they overlap this much of the new.
constexpr double MIN_MOVED_OVERLAP = 0.5;

}  // namespace

QGraphicsItem* QtCanvasSurface::take_back_patched(const QRectF& place, const QImage& image) {
    const auto share = [&image](const QRect& area) {
        return double(area.width()) * area.height() / (double(image.width()) * image.height());
    };
    for (auto it = carried_.begin(); it != carried_.end(); ++it) {
        Reusable& had = it->second;
        if (!had.image_key || had.shown.format() != image.format()) continue;
        auto* item = dynamic_cast<CanvasImageItem*>(it->first);
        if (!item) continue;
        if (had.rect != place || had.shown.size() != image.size()) {
            if (!take_back_moved(*item, had, place, image)) continue;
        } else {
            const QPoint at = place.topLeft().toPoint();
            const QRect part =
                differing_part(had.shown, at, image, at, QRect(at, image.size())).translated(-at);
            if (share(part) > MAX_PATCHED_SHARE) return nullptr;
            if (!part.isEmpty()) {
                if (had.patches >= MAX_IMAGE_PATCHES) {
                    // The patches of one drag lie close together: one patch over all of them
                    // repaints only there, where an image made anew repaints the whole view.
                    const QRect merged = had.patched | part;
                    if (share(merged) > MAX_PATCHED_SHARE) return nullptr;
                    const QList<QGraphicsItem*> patches = item->childItems();
                    for (QGraphicsItem* patch : patches) delete patch;
                    new CanvasImageItem(image.copy(merged), item, item->origin() + merged.topLeft());
                    had.patches = 1;
                    had.patched = merged;
                } else {
                    // A child paints over its parent: the part shows the new pixels, the rest
                    // is alike.
                    new CanvasImageItem(image.copy(part), item, item->origin() + part.topLeft());
                    ++had.patches;
                    had.patched |= part;
                }
            }
        }
        had.shown = image;
        had.image_key = image.cacheKey();
        reusable_[item] = had;
        carried_.erase(it);
        return item;
    }
    return nullptr;
}

bool QtCanvasSurface::take_back_moved(CanvasImageItem& item, Reusable& had, const QRectF& place,
                                      const QImage& image) {
    // A new tile of a scrolled view shows what the old one showed where they overlap: only
    // the area that comes in (and any part that differs) is repainted, not the whole view.
    if (!scene_) return false;
    const QRect old_area = had.rect.toAlignedRect();
    const QRect new_area = place.toAlignedRect();
    if (QRectF(old_area) != had.rect || QRectF(new_area) != place) return false;  // whole pixels only
    const QRect overlap = old_area & new_area;
    const double covered = double(overlap.width()) * overlap.height() /
                           (double(new_area.width()) * new_area.height());
    if (overlap.isEmpty() || covered < MIN_MOVED_OVERLAP) return false;
    const QRect part = differing_part(had.shown, old_area.topLeft(), image, new_area.topLeft(), overlap);
    if (double(part.width()) * part.height() > MAX_PATCHED_SHARE * new_area.width() * new_area.height())
        return false;
    // What the patches showed is in the pixels compared: the new image shows it too.
    const QList<QGraphicsItem*> patches = item.childItems();
    for (QGraphicsItem* patch : patches) delete patch;
    item.set_image(image, new_area.topLeft());
    const QRegion changed = ((QRegion(old_area) | QRegion(new_area)) - QRegion(overlap)) | QRegion(part);
    for (const QRect& area : changed) scene_->update(area);
    had.rect = place;
    had.patches = 0;
    had.patched = QRect();
    return true;
}

void QtCanvasSurface::drop_carried() {
    std::vector<QGraphicsItem*> going;
    going.reserve(carried_.size());
    for (const auto& [item, reusable] : carried_) {
        reusable_.erase(item);
        going.push_back(item);
    }
    carried_.clear();
    delete_from_scene(going);
}

CanvasItemId QtCanvasSurface::create_image(CanvasPoint at, const QImage& image, Anchor anchor,
                                           const CanvasTags& tags) {
    const QPointF top_left = anchored_top_left(at, QSizeF(image.size()), anchor);
    const bool reusable = scene_ && !making_layer_ && !image.isNull();
    const QRectF place(top_left, QSizeF(image.size()));
    if (reusable) {
        // The same image where it was, or one that differs from it in a small part (a shape's
        // fill changed): repainted there only.
        if (QGraphicsItem* kept = take_back({image.cacheKey(), place, {}, {}, {}, 0, {}}))
            return adopt(kept, tags);
        if (QGraphicsItem* kept = take_back_patched(place, image)) return adopt(kept, tags);
    }
    const Reusable look{image.cacheKey(), place, {}, {}, image, 0, {}};
    auto* item = new CanvasImageItem(image, nullptr, top_left);
    // A later tile in another place is shown by this item, repainting only what it changes.
    if (reusable) item->reach_everywhere();
    const CanvasItemId id = add(item, tags);
    if (reusable && id) reusable_.emplace(item, look);
    return id;
}

CanvasItemId QtCanvasSurface::create_line(const std::vector<CanvasPoint>& points,
                                          const LineStyle& style, const CanvasTags& tags) {
    PictureKey key;
    key.kind = PictureKey::Kind::line;
    key.points = qt_polygon(points);
    key.pen = qt_pen(style.color, style.width, style.dash, style.cap, style.join);
    key.brush = QBrush(Qt::NoBrush);
    auto* item = new OutlineLineItem(key, pictures_for(tags));
    remember_picture(item->picture());
    return add(item, tags);
}

CanvasItemId QtCanvasSurface::create_polygon(const std::vector<CanvasPoint>& points,
                                             const AreaStyle& style, const CanvasTags& tags) {
    PictureKey key;
    key.points = qt_polygon(points);
    key.pen = area_pen(style);
    key.brush = area_brush(style);
    auto* item = new OutlinePolygonItem(key, pictures_for(tags));
    remember_picture(item->picture());
    return add(item, tags);
}

CanvasItemId QtCanvasSurface::create_oval(CanvasPoint top_left, CanvasPoint bottom_right,
                                          const AreaStyle& style, const CanvasTags& tags) {
    auto* item =
        new QGraphicsEllipseItem(QRectF(qt_point(top_left), qt_point(bottom_right)).normalized());
    apply_area_style(*item, style);
    return add(item, tags);
}

CanvasItemId QtCanvasSurface::create_rectangle(CanvasPoint top_left, CanvasPoint bottom_right,
                                               const AreaStyle& style, const CanvasTags& tags) {
    auto* item =
        new QGraphicsRectItem(QRectF(qt_point(top_left), qt_point(bottom_right)).normalized());
    apply_area_style(*item, style);
    const bool reusable = scene_ && !making_layer_;
    const Reusable look{0, item->rect(), item->pen(), item->brush(), {}, 0, {}};
    if (reusable) {
        if (QGraphicsItem* kept = take_back(look)) {
            delete item;
            return adopt(kept, tags);
        }
    }
    const CanvasItemId id = add(item, tags);
    if (reusable && id) reusable_.emplace(item, look);
    return id;
}

CanvasItemId QtCanvasSurface::create_text(CanvasPoint at, const std::string& text,
                                          const TextStyle& style, const CanvasTags& tags) {
    // The font before the text: each of them lays the text out again.
    auto* item = new QGraphicsSimpleTextItem;
    item->setFont(qt_font(style.font));
    item->setText(QString::fromStdString(text));
    item->setPen(Qt::NoPen);
    item->setBrush(text_brush(style.color));
    item->setPos(anchored_top_left(at, item->boundingRect().size(), style.anchor));
    return add(item, tags);
}

CanvasItemId QtCanvasSurface::create_stroked_text(CanvasPoint at, const std::string& text,
                                                  const TextStyle& style,
                                                  const std::string& stroke_color,
                                                  const CanvasTags& tags) {
    auto* item = new StrokedTextItem(QString::fromStdString(text), qt_font(style.font));
    const QSizeF size = item->text_size();
    const QBrush stroke = text_brush(stroke_color);
    for (const auto& [dx, dy] : STROKED_TEXT_OFFSETS)
        item->add_copy(anchored_top_left({at.x + dx, at.y + dy}, size, style.anchor), stroke);
    item->add_copy(anchored_top_left(at, size, style.anchor), text_brush(style.color));
    return add(item, tags);
}

CanvasItemId QtCanvasSurface::create_handles(const std::vector<CanvasPoint>& centers,
                                             double radius, bool square, const AreaStyle& style,
                                             const CanvasTags& tags) {
    if (centers.empty()) return 0;
    std::vector<QRectF> boxes;
    boxes.reserve(centers.size());
    for (const CanvasPoint& center : centers) {
        boxes.push_back(QRectF(QPointF(center.x - radius, center.y - radius),
                               QPointF(center.x + radius, center.y + radius))
                            .normalized());
    }
    auto* item = new HandleBatchItem(std::move(boxes), square, area_pen(style), area_brush(style),
                                     pictures_for(tags));
    remember_picture(item->picture());
    return add(item, tags);
}

void QtCanvasSurface::delete_all() { clear(false); }

void QtCanvasSurface::delete_all_but_layers() { clear(true); }

void QtCanvasSurface::clear(bool layers_wait) {
    if (making_layer_) {
        // Unfinished, so shown nowhere: it goes with the items made in it.
        making_layer_ = nullptr;
        auto unfinished = layers_.find(making_layer_id_);
        delete unfinished->second.root;
        layers_.erase(unfinished);
    }
    layer_starts_stale_ = true;
    hold_refill_repaints(false);
    next_z_ = 0;
    open_run_ = nullptr;
    last_layer_host_ = nullptr;
    appending_ = false;
    hosts_used_ = 0;
    if (scene_ && layers_wait) {
        // Every intact layer waits with its items, shown where it was until the redraw takes
        // it back or drops it; the items on their own go, with the layers that cannot come
        // back and those set aside before and neither restored nor dropped since.
        for (LayerHost* host : hosts_) host->restart();
        // The shown ones wait from the next redraw on, where they are: moved to a map of
        // their own and back, thousands of layers cost a frame at every click.
        for (auto it = layers_.begin(); it != layers_.end();) {
            KeptLayer& layer = it->second;
            if (layer.shown_in == redraw_ && layer.intact) {
                ++it;
                continue;
            }
            drop_layer(std::move(layer));
            it = layers_.erase(it);
        }
        ++redraw_;
        shown_count_ = 0;
        std::vector<QGraphicsItem*> going;
        // What the last redraw set aside and did not take back goes now.
        drop_carried();
        for (const auto& [id, entry] : items_) {
            auto found = reusable_.find(entry.item);
            // A redraw draws a handful of them; taking many back would search a long list.
            if (found != reusable_.end() && carried_.size() < MAX_CARRIED) {
                carried_.emplace_back(*found);
            } else {
                if (found != reusable_.end()) reusable_.erase(found);
                going.push_back(entry.item);
            }
        }
        delete_from_scene(going);
    } else {
        for (auto& [id, layer] : layers_) delete layer.root;
        layers_.clear();
        shown_count_ = 0;
        if (scene_) scene_->clear();  // the hosts with the rest
        hosts_.clear();
        carried_.clear();
        reusable_.clear();
        layer_tags_.clear();
    }
    items_.clear();
    tagged_.clear();
    pictures_->next_redraw_deferred();
    drop_stale_pictures_soon();
}

void QtCanvasSurface::drop_stale_pictures_soon() {
    if (!view_) {
        pictures_->drop_stale(std::numeric_limits<std::size_t>::max());
        return;
    }
    if (*dropping_pictures_) return;
    *dropping_pictures_ = true;
    // Their own copies: the surface may go before the dropping runs.
    const std::weak_ptr<PictureCache> pictures = pictures_;
    const std::shared_ptr<bool> scheduled = dropping_pictures_;
    const QPointer<QGraphicsView> view = view_;
    const auto next = [pictures, scheduled, view](const auto& self) -> void {
        // A few milliseconds at a time: each turn of the loop may also paint a slice. Timed,
        // not counted: a picture of a shape's handles or of a long outline frees megabytes
        // and hashes its every point, and 500 of a closed document's held the window 30-45 ms.
        constexpr std::size_t BATCH = 16;
        constexpr auto TURN = std::chrono::milliseconds(3);
        const std::shared_ptr<PictureCache> cache = pictures.lock();
        const auto until = std::chrono::steady_clock::now() + TURN;
        bool more = cache != nullptr;
        while (more && (more = cache->drop_stale(BATCH)) && std::chrono::steady_clock::now() < until) {
        }
        if (!more || !view) {
            *scheduled = false;
            return;
        }
        QTimer::singleShot(0, view.data(), [self] { self(self); });
    };
    QTimer::singleShot(0, view_.data(), [next] { next(next); });
}

// Dropped layers, deleted a batch at a time from the event loop; what is left goes with the
// last owner (the surface, or a deletion still to come once the surface has gone).
struct QtCanvasSurface::DroppedLayers {
    std::vector<KeptLayer> layers;
    // Whole tables of them, with the husks of the layers moved out (no root).
    std::vector<std::unordered_map<CanvasLayerId, KeptLayer>> tables;
    std::size_t count = 0;  // layers still to delete
    bool scheduled = false;
    ~DroppedLayers() {
        for (KeptLayer& layer : layers) delete layer.root;
        for (auto& table : tables) {
            for (auto& [id, layer] : table) delete layer.root;
        }
    }
    void delete_some() {
        constexpr std::size_t BATCH = 250;  // a few milliseconds, as the pictures' dropping
        std::size_t left = BATCH;
        for (; left > 0 && !layers.empty(); --left, --count) {
            delete layers.back().root;
            layers.pop_back();  // with its entries and pictures
        }
        while (left > 0 && !tables.empty()) {
            auto& table = tables.back();
            for (auto it = table.begin(); it != table.end() && left > 0; it = table.erase(it)) {
                if (!it->second.root) continue;
                delete it->second.root;
                --left;
                --count;
            }
            if (table.empty()) tables.pop_back();
        }
    }
};

QtCanvasSurface::DroppedLayers& QtCanvasSurface::dropped_layers() {
    if (!dropped_) dropped_ = std::make_shared<DroppedLayers>();
    if (!dropped_->scheduled && view_) {
        dropped_->scheduled = true;
        // Its own copies: the surface may go before the deletion runs. Without the view, what
        // is left goes with the last copy.
        const std::shared_ptr<DroppedLayers> dropped = dropped_;
        const QPointer<QGraphicsView> view = view_;
        const auto next = [dropped, view](const auto& self) -> void {
            dropped->delete_some();
            if (dropped->count == 0 || !view) {
                dropped->scheduled = false;
                return;
            }
            QTimer::singleShot(0, view.data(), [self] { self(self); });
        };
        QTimer::singleShot(0, view_.data(), [next] { next(next); });
    }
    return *dropped_;
}

void QtCanvasSurface::drop_waiting_layers() {
    const QRectF window = window_area();
    // Where the layers that go were in the window: repainted one by one, or, past
    // MANY_REPAINTS of them (a zoom), the whole window at once.
    std::vector<std::pair<LayerHost*, QRectF>> repaints;
    std::size_t in_window = 0;
    const auto going = [&](LayerRoot& root) {
        LayerHost* host = std::exchange(root.host, nullptr);
        // Outside the window nothing shows it; scrolled into view later, it is painted anew.
        if (!host || !root.bounds.intersects(window)) return;
        if (++in_window <= MANY_REPAINTS) repaints.emplace_back(host, root.bounds);
    };
    if (view_ && !making_layer_ && layers_.size() > 5 * shown_count_) {
        // Most go: the few that stay move to a table of their own and the old one goes whole,
        // instead of moving and erasing each layer that goes. (Not with a layer being made:
        // it is pointed at where it is.)
        std::unordered_map<CanvasLayerId, KeptLayer> kept;
        kept.reserve(shown_count_);
        for (auto& [id, layer] : layers_) {
            if (layer.shown_in == redraw_) {
                kept.emplace(id, std::move(layer));
                layer.root = nullptr;  // a husk: the table that goes no longer owns it
            } else {
                going(*layer.root);
            }
        }
        std::swap(kept, layers_);
        DroppedLayers& dropped = dropped_layers();
        dropped.count += kept.size() - layers_.size();
        dropped.tables.push_back(std::move(kept));
    } else {
        for (auto it = layers_.begin(); it != layers_.end();) {
            if (it->second.shown_in == redraw_) {
                ++it;
                continue;
            }
            going(*it->second.root);
            drop_layer(std::move(it->second));
            it = layers_.erase(it);
        }
    }
    if (scene_) {
        if (in_window > MANY_REPAINTS) {
            scene_->update(window);
        } else {
            for (const auto& [host, area] : repaints) host->repaint(area);
        }
    }
    drop_carried();
}

QRectF QtCanvasSurface::window_area() const {
    if (!view_) return {};
    return view_->mapToScene(view_->viewport()->rect()).boundingRect().adjusted(-2, -2, 2, 2);
}

void QtCanvasSurface::drop_layer(KeptLayer&& layer) {
    // Never among the layers shown now: those wait from the last redraw or belong to one
    // that is over.
    LayerRoot* root = layer.root;
    if (LayerHost* host = std::exchange(root->host, nullptr); host && scene_) host->repaint(root->bounds);
    if (!view_) {
        delete root;
        return;
    }
    DroppedLayers& dropped = dropped_layers();
    dropped.layers.push_back(std::move(layer));
    ++dropped.count;
}

LayerHost& QtCanvasSurface::run_host() {
    if (!open_run_) {
        if (hosts_used_ == hosts_.size()) {
            auto* host = new LayerHost(pictures_);
            scene_->addItem(host);
            hosts_.push_back(host);
        }
        open_run_ = hosts_[hosts_used_++];
        open_run_->setZValue(next_z_++);
    }
    return *open_run_;
}

void QtCanvasSurface::delete_from_scene(const std::vector<QGraphicsItem*>& items) {
    if (!scene_ || items.empty()) return;
    // The scene's item index is kept in address order and closes the gap behind each item it
    // loses: thousands of items deleted one by one shift it thousands of times. Taken out
    // highest address first, each leaves from its end; a child taken out leaves its parent.
    std::vector<QGraphicsItem*> all;
    for (QGraphicsItem* item : items) {
        all.push_back(item);
        const QList<QGraphicsItem*> children = item->childItems();
        all.insert(all.end(), children.begin(), children.end());
    }
    std::sort(all.begin(), all.end(), std::greater<>());
    for (QGraphicsItem* item : all) {
        if (item->scene()) scene_->removeItem(item);
    }
    // Who owns what is settled before anything goes: a child still with its parent goes
    // with it.
    std::erase_if(all, [](QGraphicsItem* item) { return item->parentItem() != nullptr; });
    for (QGraphicsItem* item : all) delete item;
}

void QtCanvasSurface::forget(CanvasItemId id, Entry& entry, KeptLayer* layer) {
    if (!entry.item) return;
    if (layer) {
        layer->intact = false;
        LayerRoot& root = *layer->root;
        std::erase(root.items, entry.item);
        if (root.host && scene_) root.host->repaint(entry.item->sceneBoundingRect());
        delete entry.item;  // the layer's, in no scene
    } else {
        for (const std::string& tag : entry.tags) {
            auto tagged = tagged_.find(tag);
            if (tagged == tagged_.end()) continue;
            tagged->second.erase(id);
            if (tagged->second.empty()) tagged_.erase(tagged);
        }
        reusable_.erase(entry.item);
        if (scene_) delete entry.item;  // also takes it out of the scene
    }
    entry.item = nullptr;
    entry.tags.clear();
    if (!layer) items_.erase(id);
}

QtCanvasSurface::KeptLayer* QtCanvasSurface::layer_of(CanvasItemId id) const {
    if (layer_starts_stale_) {
        layer_starts_.clear();
        layer_starts_.reserve(layers_.size());
        for (const auto& [layer_id, layer] : layers_) {
            if (layer.shown_in == redraw_) layer_starts_.emplace_back(layer.first, layer_id);
        }
        std::sort(layer_starts_.begin(), layer_starts_.end());
        layer_starts_stale_ = false;
    }
    auto after = std::upper_bound(layer_starts_.begin(), layer_starts_.end(),
                                  std::pair{id, std::numeric_limits<CanvasLayerId>::max()});
    if (after == layer_starts_.begin()) return nullptr;
    auto found = layers_.find(std::prev(after)->second);
    if (found == layers_.end()) return nullptr;
    KeptLayer& layer = const_cast<KeptLayer&>(found->second);
    if (id > layer.last || static_cast<std::size_t>(id - layer.first) >= layer.entries.size()) return nullptr;
    return &layer;
}

CanvasLayerId QtCanvasSurface::begin_kept_layer() {
    end_kept_layer();
    if (!scene_) return 0;
    run_host();  // the layer's place in the stacking
    return open_new_layer();
}

CanvasLayerId QtCanvasSurface::open_new_layer() {
    const CanvasLayerId id = next_layer_id_++;
    KeptLayer& layer = layers_[id];
    layer.root = new LayerRoot;
    layer.shown_in = redraw_;
    ++shown_count_;
    open_layer(layer, id, false);
    return id;
}

void QtCanvasSurface::open_layer(KeptLayer& layer, CanvasLayerId id, bool refilling) {
    layer.first = next_id_;
    layer.last = next_id_ - 1;
    layer.entries.clear();
    layer_starts_stale_ = true;
    making_layer_ = &layer;
    making_layer_id_ = id;
    refilling_ = refilling;
}

CanvasLayerId QtCanvasSurface::append_kept_layer() {
    end_kept_layer();
    if (!scene_ || !last_layer_host_) return 0;
    const CanvasLayerId id = open_new_layer();
    appending_ = true;
    return id;
}

bool QtCanvasSurface::refill_kept_layer(CanvasLayerId id) {
    end_kept_layer();
    if (!scene_) return false;
    auto found = layers_.find(id);
    if (found == layers_.end() || found->second.shown_in != redraw_ || !found->second.intact ||
        !found->second.root->items.empty())
        return false;
    open_layer(found->second, id, true);
    return true;
}

void QtCanvasSurface::end_kept_layer() {
    if (!making_layer_) return;
    KeptLayer& layer = *making_layer_;
    making_layer_ = nullptr;
    LayerRoot& root = *layer.root;
    for (QGraphicsItem* item : root.items) root.bounds |= item->sceneBoundingRect();
    if (appending_) {
        // Shown above the redraw's last layer, repainted as a refilled one is.
        last_layer_host_->append(root);
        appending_ = false;
        refilling_ = true;
    }
    if (!refilling_) {
        run_host().show(root, false);
        last_layer_host_ = root.host;
    } else if (root.host && holding_) {
        held_.emplace_back(root.host, root.bounds);
        held_union_ |= root.bounds;
    } else if (root.host) {
        root.host->repaint(root.bounds);
    }
    refilling_ = false;
}

void QtCanvasSurface::hold_refill_repaints(bool hold) {
    holding_ = hold;
    if (hold) return;
    if (scene_) {
        for (const auto& [host, bounds] : held_) host->repaint(bounds);
    }
    held_.clear();
    held_union_ = QRectF();
}

bool QtCanvasSurface::restore_kept_layer(CanvasLayerId id) {
    if (!scene_ || making_layer_) return false;
    auto waiting = layers_.find(id);
    if (waiting == layers_.end() || waiting->second.shown_in + 1 != redraw_) return false;
    KeptLayer& layer = waiting->second;
    layer.shown_in = redraw_;
    ++shown_count_;
    layer_starts_stale_ = true;
    run_host().show(*layer.root, true);
    last_layer_host_ = layer.root->host;
    for (const std::shared_ptr<ItemPicture>& picture : layer.pictures) pictures_->keep(picture);
    return true;
}

void QtCanvasSurface::remember_picture(const std::shared_ptr<ItemPicture>& picture) {
    if (making_layer_ && picture) making_layer_->pictures.push_back(picture);
}

std::shared_ptr<PictureCache> QtCanvasSurface::pictures_for(const CanvasTags& tags) const {
    for (const std::string& tag : tags) {
        if (transient_tags_.contains(tag)) return nullptr;
    }
    return pictures_;
}

void QtCanvasSurface::delete_tag(const std::string& tag) {
    transient_tags_.insert(tag);
    if (auto tagged = tagged_.find(tag); tagged != tagged_.end()) {
        const std::unordered_set<CanvasItemId> ids = std::move(tagged->second);
        tagged_.erase(tagged);
        for (CanvasItemId id : ids) {
            if (auto found = items_.find(id); found != items_.end()) forget(id, found->second, nullptr);
        }
    }
    if (!layer_tags_.contains(tag)) return;
    for (auto& [layer_id, layer] : layers_) {
        if (layer.shown_in != redraw_) continue;  // waiting: out of this redraw
        for (std::size_t k = 0; k < layer.entries.size(); ++k) {
            Entry& entry = layer.entries[k];
            if (std::find(entry.tags.begin(), entry.tags.end(), tag) != entry.tags.end()) {
                forget(layer.first + static_cast<CanvasItemId>(k), entry, &layer);
            }
        }
    }
}

std::vector<CanvasItemId> QtCanvasSurface::find_withtag(const std::string& tag) const {
    std::vector<CanvasItemId> ids;
    if (auto tagged = tagged_.find(tag); tagged != tagged_.end()) {
        ids.assign(tagged->second.begin(), tagged->second.end());
    }
    if (layer_tags_.contains(tag)) {
        for (const auto& [layer_id, layer] : layers_) {
            if (layer.shown_in != redraw_) continue;
            for (std::size_t k = 0; k < layer.entries.size(); ++k) {
                const Entry& entry = layer.entries[k];
                if (entry.item && std::find(entry.tags.begin(), entry.tags.end(), tag) != entry.tags.end()) {
                    ids.push_back(layer.first + static_cast<CanvasItemId>(k));
                }
            }
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::size_t QtCanvasSurface::items_in_layers() const {
    std::size_t count = 0;
    for (const auto& [id, layer] : layers_) count += layer.root->items.size();
    return count;
}

std::size_t QtCanvasSurface::layers_to_delete() const { return dropped_ ? dropped_->count : 0; }

std::int64_t QtCanvasSurface::pictured_pixels() const { return pictures_->pixels(); }

QGraphicsItem* QtCanvasSurface::item(CanvasItemId id) const {
    if (!scene_) return nullptr;
    if (auto found = items_.find(id); found != items_.end()) return found->second.item;
    const KeptLayer* layer = layer_of(id);
    return layer ? layer->entries[static_cast<std::size_t>(id - layer->first)].item : nullptr;
}

CanvasPoint QtCanvasSurface::canvas_point(CanvasPoint window) const {
    if (!view_) return window;
    // mapToScene, kept in real numbers: the view maps whole pixels only.
    const QPointF scene = view_->viewportTransform().inverted().map(qt_point(window));
    return {scene.x(), scene.y()};
}

void QtCanvasSurface::set_scroll_region(CanvasPoint top_left, CanvasPoint bottom_right) {
    if (scene_)
        scene_->setSceneRect(QRectF(qt_point(top_left), qt_point(bottom_right)).normalized());
}

std::pair<double, double> QtCanvasSurface::x_view() const {
    if (!scene_) return {0.0, 1.0};
    const QRectF region = scene_->sceneRect();
    return view_fractions(canvas_point({0, 0}).x, width(), region.left(), region.right());
}

std::pair<double, double> QtCanvasSurface::y_view() const {
    if (!scene_) return {0.0, 1.0};
    const QRectF region = scene_->sceneRect();
    return view_fractions(canvas_point({0, 0}).y, height(), region.top(), region.bottom());
}

void QtCanvasSurface::scroll_to(bool horizontal, double origin) {
    if (!view_) return;
    QScrollBar* bar = horizontal ? view_->horizontalScrollBar() : view_->verticalScrollBar();
    // With a region larger than the window, the bar's value is the canvas coordinate at the
    // window's edge; the bar keeps the view inside the region.
    const double value = std::clamp(std::floor(origin + 0.5), static_cast<double>(bar->minimum()),
                                    static_cast<double>(bar->maximum()));
    bar->setValue(static_cast<int>(value));
}

void QtCanvasSurface::x_view_moveto(double fraction) {
    if (!scene_) return;
    const QRectF region = scene_->sceneRect();
    scroll_to(true, region.left() + fraction * region.width());
}

void QtCanvasSurface::y_view_moveto(double fraction) {
    if (!scene_) return;
    const QRectF region = scene_->sceneRect();
    scroll_to(false, region.top() + fraction * region.height());
}

void QtCanvasSurface::scan_mark(CanvasPoint window) {
    mark_ = window;
    mark_origin_ = canvas_point({0, 0});
}

void QtCanvasSurface::scan_dragto(CanvasPoint window, double gain) {
    scroll_to(true, mark_origin_.x - (window.x - mark_.x) * gain);
    scroll_to(false, mark_origin_.y - (window.y - mark_.y) * gain);
}

QCursor QtCanvasSurface::cursor_for(const std::string& name) {
    if (name == "dot") {
        if (!dot_cursor_) dot_cursor_ = dot_cursor();
        return *dot_cursor_;
    }
    if (name == "X_cursor") {
        if (!x_cursor_) x_cursor_ = x_cursor();
        return *x_cursor_;
    }
    return QCursor(standard_cursor(name).value_or(Qt::ArrowCursor));
}

void QtCanvasSurface::set_cursor(const std::string& cursor) {
    cursor_name_ = cursor;
    if (!view_) return;
    if (cursor.empty()) {
        view_->viewport()->unsetCursor();
        return;
    }
    view_->viewport()->setCursor(cursor_for(cursor));
}

int QtCanvasSurface::width() const { return view_ ? view_->viewport()->width() : 0; }

int QtCanvasSurface::height() const { return view_ ? view_->viewport()->height() : 0; }

}  // namespace quorrin
