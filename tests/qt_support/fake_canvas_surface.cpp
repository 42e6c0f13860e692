#include "qt_support/fake_canvas_surface.h"

#include <algorithm>

namespace quorrin::testing {

bool RecordedItem::has_tag(const std::string& tag) const {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

CanvasItemId FakeCanvasSurface::add(RecordedItem item) {
    item.id = next_id_++;
    const CanvasItemId id = item.id;
    items_.emplace(id, std::move(item));
    return id;
}

CanvasItemId FakeCanvasSurface::create_image(CanvasPoint at, const QImage& image, Anchor anchor,
                                             const CanvasTags& tags) {
    RecordedItem item;
    item.kind = CanvasItemKind::image;
    item.points = {at};
    item.anchor = anchor;
    item.image_size = image.size();
    item.image = image;
    item.tags = tags;
    return add(std::move(item));
}

CanvasItemId FakeCanvasSurface::create_line(const std::vector<CanvasPoint>& points,
                                            const LineStyle& style, const CanvasTags& tags) {
    RecordedItem item;
    item.kind = CanvasItemKind::line;
    item.points = points;
    item.line = style;
    item.tags = tags;
    return add(std::move(item));
}

CanvasItemId FakeCanvasSurface::create_polygon(const std::vector<CanvasPoint>& points,
                                               const AreaStyle& style, const CanvasTags& tags) {
    RecordedItem item;
    item.kind = CanvasItemKind::polygon;
    item.points = points;
    item.area = style;
    item.tags = tags;
    return add(std::move(item));
}

CanvasItemId FakeCanvasSurface::create_oval(CanvasPoint top_left, CanvasPoint bottom_right,
                                            const AreaStyle& style, const CanvasTags& tags) {
    RecordedItem item;
    item.kind = CanvasItemKind::oval;
    item.points = {top_left, bottom_right};
    item.area = style;
    item.tags = tags;
    return add(std::move(item));
}

CanvasItemId FakeCanvasSurface::create_rectangle(CanvasPoint top_left, CanvasPoint bottom_right,
                                                 const AreaStyle& style, const CanvasTags& tags) {
    RecordedItem item;
    item.kind = CanvasItemKind::rectangle;
    item.points = {top_left, bottom_right};
    item.area = style;
    item.tags = tags;
    return add(std::move(item));
}

CanvasItemId FakeCanvasSurface::create_text(CanvasPoint at, const std::string& text,
                                            const TextStyle& style, const CanvasTags& tags) {
    RecordedItem item;
    item.kind = CanvasItemKind::text;
    item.points = {at};
    item.text = text;
    item.text_style = style;
    item.anchor = style.anchor;
    item.tags = tags;
    return add(std::move(item));
}

void FakeCanvasSurface::delete_tag(const std::string& tag) {
    std::erase_if(items_, [&](const auto& entry) { return entry.second.has_tag(tag); });
}

CanvasPoint FakeCanvasSurface::canvas_point(CanvasPoint window) const {
    return {window.x + origin_.x, window.y + origin_.y};
}

void FakeCanvasSurface::set_scroll_region(CanvasPoint top_left, CanvasPoint bottom_right) {
    region_min_ = top_left;
    region_max_ = bottom_right;
    clamp();
}

namespace {
std::pair<double, double> fractions(double origin, double size, double lo, double hi) {
    const double extent = hi - lo;
    if (extent <= 0 || size >= extent) return {0.0, 1.0};
    return {(origin - lo) / extent, (origin - lo + size) / extent};
}
}  // namespace

std::pair<double, double> FakeCanvasSurface::x_view() const {
    return fractions(origin_.x, width_, region_min_.x, region_max_.x);
}

std::pair<double, double> FakeCanvasSurface::y_view() const {
    return fractions(origin_.y, height_, region_min_.y, region_max_.y);
}

void FakeCanvasSurface::x_view_moveto(double fraction) {
    origin_.x = region_min_.x + fraction * (region_max_.x - region_min_.x);
    clamp();
}

void FakeCanvasSurface::y_view_moveto(double fraction) {
    origin_.y = region_min_.y + fraction * (region_max_.y - region_min_.y);
    clamp();
}

void FakeCanvasSurface::scan_dragto(CanvasPoint window, double gain) {
    origin_.x = mark_origin_.x - (window.x - mark_.x) * gain;
    origin_.y = mark_origin_.y - (window.y - mark_.y) * gain;
    clamp();
}

void FakeCanvasSurface::resize(int width, int height) {
    width_ = width;
    height_ = height;
    clamp();
}

void FakeCanvasSurface::clamp() {
    // Like a scrolled canvas: the view never leaves the scroll region when the region is larger.
    auto clamp_axis = [](double origin, double size, double lo, double hi) {
        if (hi - lo <= size) return lo;
        return std::clamp(origin, lo, hi - size);
    };
    origin_.x = clamp_axis(origin_.x, width_, region_min_.x, region_max_.x);
    origin_.y = clamp_axis(origin_.y, height_, region_min_.y, region_max_.y);
}

std::vector<RecordedItem> FakeCanvasSurface::items() const {
    std::vector<RecordedItem> all;
    for (const auto& [id, item] : items_) all.push_back(item);
    return all;
}

std::vector<RecordedItem> FakeCanvasSurface::items_with_tag(const std::string& tag) const {
    std::vector<RecordedItem> tagged;
    for (const auto& [id, item] : items_)
        if (item.has_tag(tag)) tagged.push_back(item);
    return tagged;
}

}  // namespace quorrin::testing
