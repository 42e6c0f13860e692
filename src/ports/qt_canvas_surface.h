// The canvas surface on a QGraphicsScene shown in a QGraphicsView: retained items kept in a tag
// index so they can be found and deleted by tag, the scene rectangle as the scroll region,
// the view's scroll bars for view fractions and scan-drag, and the canvas's cursor names.
// Canvas coordinates are scene coordinates; window coordinates are the viewport's pixels.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QCursor>
#include <QList>
#include <QPointer>

#include "ports/canvas_surface.h"

class QGraphicsItem;
class QGraphicsScene;
class QGraphicsView;
class QWidget;

namespace quorrin {

class PictureCache;
struct ItemPicture;
class LayerRoot;
class LayerHost;
class CanvasImageItem;

class QtCanvasSurface final : public CanvasSurface {
public:
    // A new scene in a new view. The view is a child of `parent` when one is given; without
    // one the surface deletes it, unless a window has taken it as a child by then.
    explicit QtCanvasSurface(QWidget* parent = nullptr);
    // Draws on `view` (not owned) and its scene; a view without a scene gets one owned here.
    explicit QtCanvasSurface(QGraphicsView& view);
    ~QtCanvasSurface() override;
    QtCanvasSurface(const QtCanvasSurface&) = delete;
    QtCanvasSurface& operator=(const QtCanvasSurface&) = delete;

    // Null once a window has deleted the view.
    QGraphicsView* view() const { return view_; }
    QGraphicsScene* scene() const { return scene_; }

    CanvasItemId create_image(CanvasPoint at, const QImage& image, Anchor anchor,
                              const CanvasTags& tags = {}) override;
    CanvasItemId create_line(const std::vector<CanvasPoint>& points, const LineStyle& style,
                             const CanvasTags& tags = {}) override;
    CanvasItemId create_polygon(const std::vector<CanvasPoint>& points, const AreaStyle& style,
                                const CanvasTags& tags = {}) override;
    CanvasItemId create_oval(CanvasPoint top_left, CanvasPoint bottom_right, const AreaStyle& style,
                             const CanvasTags& tags = {}) override;
    CanvasItemId create_rectangle(CanvasPoint top_left, CanvasPoint bottom_right,
                                  const AreaStyle& style, const CanvasTags& tags = {}) override;
    CanvasItemId create_text(CanvasPoint at, const std::string& text, const TextStyle& style,
                             const CanvasTags& tags = {}) override;
    // One item for the nine texts; it paints each as its own text item would.
    CanvasItemId create_stroked_text(CanvasPoint at, const std::string& text,
                                     const TextStyle& style, const std::string& stroke_color,
                                     const CanvasTags& tags = {}) override;
    // One item for all the handles; it paints each as its own oval or rectangle would.
    CanvasItemId create_handles(const std::vector<CanvasPoint>& centers, double radius,
                                bool square, const AreaStyle& style,
                                const CanvasTags& tags = {}) override;

    void delete_all() override;
    // The layers wait in the scene, stacked by the order of this redraw once restored.
    void delete_all_but_layers() override;
    void drop_waiting_layers() override;
    void delete_tag(const std::string& tag) override;
    // A layer's items are outside the scene, owned by the layer; the host of its run of
    // layers takes their place in the stacking and paints them as they would on their own.
    CanvasLayerId begin_kept_layer() override;
    void end_kept_layer() override;
    bool restore_kept_layer(CanvasLayerId id) override;
    bool refill_kept_layer(CanvasLayerId id) override;
    CanvasLayerId append_kept_layer() override;
    bool refills_layers() const override { return true; }
    void hold_refill_repaints(bool hold) override;
    double held_refill_area() const override { return held_union_.width() * held_union_.height(); }

    CanvasPoint canvas_point(CanvasPoint window) const override;
    void set_scroll_region(CanvasPoint top_left, CanvasPoint bottom_right) override;
    std::pair<double, double> x_view() const override;
    std::pair<double, double> y_view() const override;
    void x_view_moveto(double fraction) override;
    void y_view_moveto(double fraction) override;
    void scan_mark(CanvasPoint window) override;
    void scan_dragto(CanvasPoint window, double gain = 1.0) override;

    // Known names: "arrow", "crosshair", "tcross", "fleur", "hand2", "watch", "xterm", "dot",
    // "X_cursor" and the double arrows; "" restores the default; others give the arrow.
    void set_cursor(const std::string& cursor) override;
    int width() const override;
    int height() const override;

    // Items carrying `tag`, in creation order.
    std::vector<CanvasItemId> find_withtag(const std::string& tag) const;
    // The scene item of an id; null once deleted.
    QGraphicsItem* item(CanvasItemId id) const;
    // Items of the kept layers, shown or waiting; they are not the scene's, whose items
    // include one host for each run of layers.
    std::size_t items_in_layers() const;
    std::size_t layer_hosts() const { return hosts_.size(); }
    // Dropped layers whose deletion the event loop has still to run.
    std::size_t layers_to_delete() const;
    // Pixels of the pictures its items paint from.
    std::int64_t pictured_pixels() const;
    // The name last given to set_cursor.
    const std::string& cursor_name() const { return cursor_name_; }

private:
    struct Entry {
        QGraphicsItem* item = nullptr;  // null once deleted, in a kept layer
        CanvasTags tags;
    };

    void configure();
    // delete_all(), the layers set aside out of the scene or, with `layers_wait`, in it.
    void clear(bool layers_wait);
    CanvasItemId add(QGraphicsItem* item, const CanvasTags& tags);
    // Scroll-bar value that puts the canvas coordinate at the window's edge (horizontal or
    // vertical).
    void scroll_to(bool horizontal, double origin);
    QCursor cursor_for(const std::string& name);

    QPointer<QGraphicsView> view_;
    bool owns_view_ = false;
    std::unique_ptr<QGraphicsScene> owned_scene_;
    QPointer<QGraphicsScene> scene_;
    // The items outside kept layers, and their tags; a kept layer holds its items' own.
    std::map<CanvasItemId, Entry> items_;  // ordered by id, which is creation order
    std::unordered_map<std::string, std::unordered_set<CanvasItemId>> tagged_;
    // Every tag an item of a kept layer was given since the last delete_all(): only a tag
    // among them sends a search by tag through the layers.
    std::unordered_set<std::string> layer_tags_;
    CanvasItemId next_id_ = 1;
    CanvasPoint mark_{0, 0};
    CanvasPoint mark_origin_{0, 0};
    std::string cursor_name_;
    std::optional<QCursor> dot_cursor_;
    std::optional<QCursor> x_cursor_;
    // Lines, polygons and handles of one redraw paint from the pictures of equal ones of the
    // previous redraw (a pan or a selection change redraws mostly the same outlines); not
    // those with a tag that was deleted by tag, which are redrawn between redraws.
    std::shared_ptr<PictureCache> pictures_for(const CanvasTags& tags) const;
    std::shared_ptr<PictureCache> pictures_;
    // Drops the pictures of earlier redraws not asked for since, from the event loop, a
    // batch at a time.
    void drop_stale_pictures_soon();
    std::shared_ptr<bool> dropping_pictures_ = std::make_shared<bool>(false);
    std::unordered_set<std::string> transient_tags_;

    // A kept layer: its root item, the id range of its items and their entries (the one of
    // id `first + k` at k), and the pictures its items paint from, which stay in use while the
    // layer does; not intact once an item of it was deleted. Its entries stay with it while
    // it waits and comes back: a pan or a zoom sets aside and takes back thousands of layers.
    struct KeptLayer {
        LayerRoot* root = nullptr;
        bool intact = true;
        CanvasItemId first = 0;
        CanvasItemId last = -1;
        std::vector<Entry> entries;
        std::vector<std::shared_ptr<ItemPicture>> pictures;
        // The redraw that made it or took it back: one before the current one, it waits.
        std::uint64_t shown_in = 0;
    };
    // The shown layer that holds the item `id`, or null.
    KeptLayer* layer_of(CanvasItemId id) const;
    // Deletes the item of `entry`, the layer's `layer` or one on its own (`layer` null).
    void forget(CanvasItemId id, Entry& entry, KeptLayer* layer);
    // The shown layers' first ids, in order, with their ids; made again when asked for after
    // the layers shown changed.
    mutable std::vector<std::pair<CanvasItemId, CanvasLayerId>> layer_starts_;
    mutable bool layer_starts_stale_ = true;
    void remember_picture(const std::shared_ptr<ItemPicture>& picture);
    // Deletes items of the scene, with their children.
    void delete_from_scene(const std::vector<QGraphicsItem*>& items);
    // The layers made or restored in this redraw, and those set aside by the last
    // delete_all_but_layers() that wait, shown where they were, to be restored or dropped.
    std::unordered_map<CanvasLayerId, KeptLayer> layers_;
    std::uint64_t redraw_ = 1;
    // At least the layers shown in this redraw (some may have gone since).
    std::size_t shown_count_ = 0;
    KeptLayer* making_layer_ = nullptr;  // the layer being made, in layers_
    CanvasLayerId making_layer_id_ = 0;
    bool refilling_ = false;  // the layer being made is shown already
    bool appending_ = false;  // the layer being made goes right above the redraw's last
    // The host of the last layer this redraw showed; null before its first.
    LayerHost* last_layer_host_ = nullptr;
    // Makes the next items `layer`'s, from the next id on.
    void open_layer(KeptLayer& layer, CanvasLayerId id, bool refilling);
    // Makes a layer of this redraw and opens it; its id.
    CanvasLayerId open_new_layer();
    bool holding_ = false;
    std::vector<std::pair<LayerHost*, QRectF>> held_;
    QRectF held_union_;
    // The hosts of the runs of layers, in the scene from their first use on: one for each
    // run of consecutive layers in the stacking, taken in order at every redraw.
    std::vector<LayerHost*> hosts_;
    std::size_t hosts_used_ = 0;
    LayerHost* open_run_ = nullptr;  // the host of the run the next layer joins; null for a new run
    LayerHost& run_host();
    // Repaints where a layer was and deletes it with its items, soon: a zoom drops the
    // layers of thousands of shapes, whose deletion alone held the window for a frame or more.
    void drop_layer(KeptLayer&& layer);
    // Past this many dropped from the window in one go, it repaints whole.
    static constexpr std::size_t MANY_REPAINTS = 1000;
    QRectF window_area() const;
    struct DroppedLayers;
    DroppedLayers& dropped_layers();
    std::shared_ptr<DroppedLayers> dropped_;
    CanvasLayerId next_layer_id_ = 1;
    // The stacking of the items and layers of this redraw, bottom to top.
    double next_z_ = 0;

    // The image and the rectangles of a redraw outside any layer, which the next redraw
    // takes back where it draws them again unchanged: a new item in their place would make
    // the view repaint all they cover (the whole window) for a change of one shape.
    struct Reusable {
        qint64 image_key = 0;  // an image's pixmap, or 0 for a rectangle
        QRectF rect;           // a rectangle's, or an image's place and size
        QPen pen;
        QBrush brush;
        // An image's pixels as shown (its item with the patches over it, its children).
        QImage shown;
        int patches = 0;
        QRect patched;  // what the patches cover together
    };
    std::unordered_map<QGraphicsItem*, Reusable> reusable_;
    // Those set aside by delete_all_but_layers(), still in the scene until taken back or
    // deleted by drop_waiting_layers().
    std::vector<std::pair<QGraphicsItem*, Reusable>> carried_;
    // An item set aside that `wanted` describes, taken back into this redraw's stacking.
    QGraphicsItem* take_back(const Reusable& wanted);
    // The image item set aside at `place`, brought to show `image` by a patch over the part
    // that differs, when that part is small; null when there is none or it is not worth it.
    QGraphicsItem* take_back_patched(const QRectF& place, const QImage& image);
    // Brings `item`, set aside with `had`, to show `image` at `place` where the two overlap
    // mostly alike, repainting only what changed; false, changing nothing, otherwise.
    bool take_back_moved(CanvasImageItem& item, Reusable& had, const QRectF& place, const QImage& image);
    // Registers an item already in the scene as this redraw's, as add() does a new one.
    CanvasItemId adopt(QGraphicsItem* item, const CanvasTags& tags);
    void drop_carried();
};

}  // namespace quorrin
