// A CanvasSurface that records its items and keeps the scroll arithmetic of a real canvas,
// so canvas code can be checked without drawing.
#pragma once

#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ports/canvas_surface.h"

namespace quorrin::testing {

enum class CanvasItemKind { image, line, polygon, oval, rectangle, text };

struct RecordedItem {
    CanvasItemId id = 0;
    CanvasItemKind kind = CanvasItemKind::line;
    std::vector<CanvasPoint> points;  // the corner pair for ovals and rectangles
    LineStyle line;
    AreaStyle area;
    TextStyle text_style;
    std::string text;
    Anchor anchor = Anchor::nw;
    QSize image_size;
    QImage image;  // shares the drawn image's pixels (Qt images are implicitly shared)
    CanvasTags tags;
    bool has_tag(const std::string& tag) const;
};

class FakeCanvasSurface final : public CanvasSurface {
public:
    explicit FakeCanvasSurface(int width = 800, int height = 600) : width_(width), height_(height) {}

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
    void delete_all() override;
    void delete_tag(const std::string& tag) override;
    // Kept layers as on the Qt canvas: set aside by delete_all_but_layers(), restored by id
    // at the end of the stacking, not restorable once an item of theirs was deleted by tag.
    CanvasLayerId begin_kept_layer() override;
    void end_kept_layer() override { making_ = 0; }
    bool restore_kept_layer(CanvasLayerId id) override;
    void delete_all_but_layers() override;
    void drop_waiting_layers() override { waiting_.clear(); }

    CanvasPoint canvas_point(CanvasPoint window) const override;
    void set_scroll_region(CanvasPoint top_left, CanvasPoint bottom_right) override;
    std::pair<double, double> x_view() const override;
    std::pair<double, double> y_view() const override;
    void x_view_moveto(double fraction) override;
    void y_view_moveto(double fraction) override;
    void scan_mark(CanvasPoint window) override { mark_ = window; mark_origin_ = origin_; }
    void scan_dragto(CanvasPoint window, double gain = 1.0) override;
    void set_cursor(const std::string& cursor) override { cursor_ = cursor; }
    int width() const override { return width_; }
    int height() const override { return height_; }

    void resize(int width, int height);
    // Items in stacking (drawing) order: creation order, restored layers where restored.
    std::vector<RecordedItem> items() const;
    // How many items have been created since the surface was made.
    int items_made() const { return next_id_ - 1; }
    // How many kept layers have been begun.
    int layers_made() const { return static_cast<int>(next_layer_ - 1); }
    std::vector<RecordedItem> items_with_tag(const std::string& tag) const;
    const std::string& cursor() const { return cursor_; }
    CanvasPoint origin() const { return origin_; }  // canvas point at the window's top left

private:
    CanvasItemId add(RecordedItem item);
    void clamp();

    std::map<CanvasItemId, RecordedItem> items_;
    std::vector<CanvasItemId> stacking_;
    // This redraw's layers with their items, the layer of each item in one, the layers with
    // an item deleted by tag, and the layers waiting to be restored.
    std::unordered_map<CanvasLayerId, std::vector<CanvasItemId>> layers_;
    std::unordered_map<CanvasItemId, CanvasLayerId> layer_of_;
    std::unordered_set<CanvasLayerId> broken_;
    std::unordered_map<CanvasLayerId, std::vector<RecordedItem>> waiting_;
    CanvasLayerId making_ = 0;
    CanvasLayerId next_layer_ = 1;
    CanvasItemId next_id_ = 1;
    int width_;
    int height_;
    CanvasPoint region_min_{0, 0};
    CanvasPoint region_max_{0, 0};
    CanvasPoint origin_{0, 0};
    CanvasPoint mark_{0, 0};
    CanvasPoint mark_origin_{0, 0};
    std::string cursor_;
};

}  // namespace quorrin::testing
