/*
 * Stands in for a canvas by recording what is drawn instead of painting it. The create functions
 * fill a record and pass it to add, which stores it by id in items_ and appends the id to
 * stacking_, the drawing order; the two must always hold the same ids. Items added while a layer
 * is open also belong to that layer, which can outlive a clearing of the canvas and be put back
 * later. The scrolling functions move one origin and then clamp it to the scroll region.
 */
#include "qt_support/fake_canvas_surface.h"

#include <algorithm>

namespace quorrin::testing {

bool RecordedItem::has_tag(const std::string& tag) const {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Ids keep counting up across delete_all, so an item restored from a kept layer can't collide with
// one created since. A making_ of 0 means no layer is open, and the item then belongs to none.
CanvasItemId FakeCanvasSurface::add(RecordedItem item) {
    item.id = next_id_++;
    const CanvasItemId id = item.id;
    items_.emplace(id, std::move(item));
    stacking_.push_back(id);
    if (making_ != 0) {
        layers_[making_].push_back(id);
        layer_of_[id] = making_;
    }
    return id;
}

// Drops waiting layers too and closes a layer still being made; delete_all_but_layers relies on
// this full reset.
void FakeCanvasSurface::delete_all() {
    items_.clear();
    stacking_.clear();
    layers_.clear();
    layer_of_.clear();
    broken_.clear();
    waiting_.clear();
    making_ = 0;
}

void FakeCanvasSurface::delete_all_but_layers() {
    // Layers set aside by an earlier call and not restored since are lost here: a layer survives
    // one clearing at a time.
    waiting_.clear();
    for (const auto& [layer, ids] : layers_) {
        // A layer that lost an item to delete_tag is not kept. Its id list still names the deleted
        // item, so the lookup below would throw.
        if (broken_.contains(layer)) continue;
        std::vector<RecordedItem>& kept = waiting_[layer];
        for (CanvasItemId id : ids) kept.push_back(items_.at(id));
    }
    // Moved out first because delete_all empties waiting_ as well.
    auto waiting = std::move(waiting_);
    delete_all();
    waiting_ = std::move(waiting);
}

CanvasLayerId FakeCanvasSurface::begin_kept_layer() {
    making_ = next_layer_++;
    // The bare lookup creates an empty entry, so a layer that gets no items can still be kept and
    // restored.
    layers_[making_];
    return making_;
}

// Puts a waiting layer back on top of whatever is drawn now, with its items' old ids and order.
// Returns false while another layer is being made, or when the id isn't waiting, as after a second
// restore. The layer is registered again, so the next delete_all_but_layers can keep it.
bool FakeCanvasSurface::restore_kept_layer(CanvasLayerId id) {
    auto found = waiting_.find(id);
    if (making_ != 0 || found == waiting_.end()) return false;
    std::vector<CanvasItemId>& ids = layers_[id];
    for (RecordedItem& item : found->second) {
        ids.push_back(item.id);
        layer_of_[item.id] = id;
        stacking_.push_back(item.id);
        items_.emplace(item.id, std::move(item));
    }
    waiting_.erase(found);
    return true;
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
    // Only the two corners are stored, not an outline; create_rectangle does the same.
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
    // Copied out of the style so that text and image records carry their anchor in the same field.
    item.anchor = style.anchor;
    item.tags = tags;
    return add(std::move(item));
}

void FakeCanvasSurface::delete_tag(const std::string& tag) {
    std::erase_if(items_, [&](const auto& entry) {
        if (!entry.second.has_tag(tag)) return false;
        // Losing a single item marks the whole layer as broken, since it could no longer be
        // restored complete.
        if (auto layer = layer_of_.find(entry.first); layer != layer_of_.end())
            broken_.insert(layer->second);
        return true;
    });
    // Runs after the items are gone and drops their ids, because items() looks up every id in
    // stacking_.
    std::erase_if(stacking_, [&](CanvasItemId id) { return !items_.contains(id); });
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
// Gives the visible part of the region as start and end fractions: origin 50 and size 100 in a
// region from 0 to 400 give 0.125 and 0.375. An empty region, or one that fits the view, counts as
// fully visible, which also avoids dividing by zero.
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

// The fraction places the view's left edge within the region. With a region from 0 to 400 and a
// width of 100, 0.5 gives 200, while 1 gives 400, which clamp pulls back to 300.
void FakeCanvasSurface::x_view_moveto(double fraction) {
    origin_.x = region_min_.x + fraction * (region_max_.x - region_min_.x);
    clamp();
}

void FakeCanvasSurface::y_view_moveto(double fraction) {
    origin_.y = region_min_.y + fraction * (region_max_.y - region_min_.y);
    clamp();
}

// Works from the marked origin, not the current one, so repeated calls in a drag don't add up. The
// content follows the pointer: 10 to the right at gain 1 lowers the origin by 10.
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
        // A region no larger than the view is pinned to its start. This also keeps the upper bound
        // below from falling under the lower one, which std::clamp requires.
        if (hi - lo <= size) return lo;
        return std::clamp(origin, lo, hi - size);
    };
    origin_.x = clamp_axis(origin_.x, width_, region_min_.x, region_max_.x);
    origin_.y = clamp_axis(origin_.y, height_, region_min_.y, region_max_.y);
}

// Returns copies from the bottom of the stack to the top, so later canvas changes don't affect a
// result already taken.
std::vector<RecordedItem> FakeCanvasSurface::items() const {
    std::vector<RecordedItem> all;
    for (CanvasItemId id : stacking_) all.push_back(items_.at(id));
    return all;
}

std::vector<RecordedItem> FakeCanvasSurface::items_with_tag(const std::string& tag) const {
    std::vector<RecordedItem> tagged;
    for (CanvasItemId id : stacking_)
        if (items_.at(id).has_tag(tag)) tagged.push_back(items_.at(id));
    return tagged;
}

}  // namespace quorrin::testing
