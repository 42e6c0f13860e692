#include "drawing_tools/drawing_canvas_view.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <concepts>
#include <new>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <iterator>
#include <limits>
#include <span>
#include <variant>
#include <vector>

#include <QImage>
#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/large_buffers.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/document/document_service.h"
#include "annotation_core/document/document_snapshot.h"
#include "annotation_core/geometry/area_resample.h"
#include "annotation_core/geometry/fill_composite.h"
#include "annotation_core/geometry/fill_recomposition.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/shape_bounds_grid.h"
#include "annotation_core/json/value_semantics.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "drawing_tools/canvas_renderer.h"
#include "drawing_tools/tool_handler.h"
#include "drawing_tools/tool_table.h"
#include "platform/ui_helpers.h"
#include "runtime/background_tasks.h"

namespace quorrin {
namespace {

// How often a redraw waiting for background fills looks for them.
constexpr int FILL_POLL_MS = 15;
// Stands for "the image without fills" where tiles are keyed by the composite they show.
constexpr std::uint64_t UNFILLED_TILE = std::numeric_limits<std::uint64_t>::max();

// Image pixels of margin around the visible part, so the tile's edges resample like its inside.
constexpr int TILE_MARGIN = 3;
// A new tile reaches about this many canvas pixels past the view on each side, and is shown
// again while it covers the view: a new one repaints the whole window, every shape's outline
// with it, where a scroll repaints the strip it brings into view.
constexpr double TILE_REACH = 256.0;

// From this zoom on, enlarged pixels stay sharp squares.
constexpr double NEAREST_ZOOM = 3.0;
constexpr double ZOOM_STEP = 1.1;
constexpr double UNZOOM_STEP = 0.9;

double truncated(double value) { return std::trunc(value) + 0.0; }  // + 0.0 drops a -0

CanvasPoint scaled(cv::Point2d point, double zoom) { return {point.x * zoom, point.y * zoom}; }

CanvasPoint scaled_truncated(cv::Point2d point, double zoom) {
    return {truncated(point.x * zoom), truncated(point.y * zoom)};
}

std::vector<CanvasPoint> scaled_points(const PointList& points, double zoom) {
    std::vector<CanvasPoint> result;
    result.reserve(points.size());
    for (const cv::Point2d& point : points) result.push_back(scaled(point, zoom));
    return result;
}

std::vector<CanvasPoint> scaled_truncated_points(const PointList& points, double zoom) {
    std::vector<CanvasPoint> result;
    result.reserve(points.size());
    for (const cv::Point2d& point : points) result.push_back(scaled_truncated(point, zoom));
    return result;
}

LineStyle line_style(const std::string& color, double width, std::vector<int> dash = {}) {
    LineStyle style;
    style.color = color;
    style.width = width;
    style.dash = std::move(dash);
    return style;
}

LineStyle rounded_line_style(const std::string& color, double width) {
    LineStyle style = line_style(color, width);
    style.cap = CapStyle::round;
    style.join = JoinStyle::round;
    return style;
}

AreaStyle canvas_area_style(const std::string& outline, double width, const std::string& fill) {
    AreaStyle style;
    style.outline = outline;
    style.width = width;
    style.fill = fill;
    return style;
}

void draw_circle(CanvasSurface& canvas, CanvasPoint center, double radius, const AreaStyle& style) {
    canvas.create_oval({center.x - radius, center.y - radius},
                       {center.x + radius, center.y + radius}, style);
}

// The image pixel a pointer at canvas coordinate `at` reports (as locate_pointer and the
// status bar compute it).
long long pixel_under(long long at, double zoom) {
    return static_cast<long long>(static_cast<double>(at) / zoom);
}

// The first canvas pixel whose pointer position reports image pixel `pixel` or a later one.
long long first_canvas_pixel_of(long long pixel, double zoom) {
    long long at = std::max(0LL, static_cast<long long>(std::floor(static_cast<double>(pixel) * zoom)) - 1);
    while (pixel_under(at, zoom) < pixel) ++at;
    return at;
}

// Where the tile of image pixels `source` goes on the canvas: canvas pixel c shows image
// pixel int(c / zoom), the one a click at c picks, so no enlarged pixel sits one off from the
// pixel the status bar names.
cv::Rect tile_placement(cv::Rect source, double zoom) {
    const long long left = first_canvas_pixel_of(source.x, zoom);
    const long long top = first_canvas_pixel_of(source.y, zoom);
    const long long right = first_canvas_pixel_of(source.x + source.width, zoom);
    const long long bottom = first_canvas_pixel_of(source.y + source.height, zoom);
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(std::max(1LL, right - left)),
            static_cast<int>(std::max(1LL, bottom - top))};
}

// Enlarged pixels as sharp squares: each canvas pixel takes the image pixel under it.
void nearest_tile(const cv::Mat& part, cv::Point part_at, cv::Point tile_at, double zoom, cv::Mat& tile) {
    std::vector<int> columns(static_cast<std::size_t>(tile.cols));
    for (int t = 0; t < tile.cols; ++t) {
        columns[t] = static_cast<int>(std::clamp<long long>(
            pixel_under(tile_at.x + t, zoom) - part_at.x, 0, part.cols - 1));
    }
    int previous = -1;
    for (int r = 0; r < tile.rows; ++r) {
        const int row = static_cast<int>(
            std::clamp<long long>(pixel_under(tile_at.y + r, zoom) - part_at.y, 0, part.rows - 1));
        auto* out = tile.ptr<cv::Vec3b>(r);
        if (row == previous) {
            std::copy_n(tile.ptr<cv::Vec3b>(r - 1), tile.cols, out);
            continue;
        }
        const auto* in = part.ptr<cv::Vec3b>(row);
        for (int t = 0; t < tile.cols; ++t) out[t] = in[columns[t]];
        previous = row;
    }
}

// `part` (whose top-left is image pixel `part_at`) resampled into `tile`, whose top-left is
// canvas pixel `tile_at`.
void resample_tile(const cv::Mat& part, cv::Point part_at, cv::Point tile_at, double zoom, cv::Mat& tile) {
    if (zoom >= NEAREST_ZOOM) {
        nearest_tile(part, part_at, tile_at, zoom, tile);
    } else if (zoom == 1.0 && tile.size() == part.size()) {
        part.copyTo(tile);
    } else if (zoom > 1.0) {
        // Lanczos enlarges smoothly; each canvas pixel's centre samples the image point under
        // it, at the exact zoom, so the picture lines up with the pixels clicks report.
        const double offset_x = (tile_at.x + 0.5) / zoom - 0.5 - part_at.x;
        const double offset_y = (tile_at.y + 0.5) / zoom - 0.5 - part_at.y;
        const cv::Matx23d to_image(1.0 / zoom, 0.0, offset_x, 0.0, 1.0 / zoom, offset_y);
        cv::warpAffine(part, tile, to_image, tile.size(), cv::INTER_LANCZOS4 | cv::WARP_INVERSE_MAP,
                       cv::BORDER_REPLICATE);
    } else {
        // OpenCV's Lanczos does not widen its kernel when shrinking, so below 1:1 the
        // averaging filter keeps fine detail from aliasing. Each canvas pixel averages the
        // image under it wherever the tile starts, so a scrolled tile differs from the last
        // only in what comes into view.
        area_downscale(part, part_at, tile_at, zoom, tile);
    }
}

}  // namespace

std::optional<QImage> DrawingCanvasViewMixin::resampled_tile(const cv::Mat& composite,
                                                             std::uint64_t composite_key,
                                                             cv::Rect source, cv::Rect placed,
                                                             double zoom) {
    const auto tile_source = std::make_tuple(composite_key, source, zoom);
    if (!tk_image.isNull() && _tile_source == tile_source) return std::nullopt;
    QImage tile(placed.width, placed.height, QImage::Format_RGB888);
    if (tile.isNull()) throw std::bad_alloc();
    cv::Mat tile_pixels(placed.height, placed.width, CV_8UC3, tile.bits(),
                        static_cast<std::size_t>(tile.bytesPerLine()));
    resample_tile(composite(source), source.tl(), placed.tl(), zoom, tile_pixels);
    _tile_source = tile_source;
    return tile;
}

namespace {

// One scroll unit is a tenth of the visible extent; nothing moves while all of it is visible.
void scroll_units(CanvasSurface& canvas, bool horizontal, int count) {
    const auto [first, last] = horizontal ? canvas.x_view() : canvas.y_view();
    const double fraction = first + count * (last - first) / 10.0;
    if (horizontal) {
        canvas.x_view_moveto(fraction);
    } else {
        canvas.y_view_moveto(fraction);
    }
}

// The clicked points, drawn the way the active tool shows them.
void draw_current_points(OstrealApp& app, CanvasSurface& canvas, double zoom) {
    const PointList& points = app.current_points();
    if (points.empty()) return;
    if (const ToolHandler* tool = app.tool_handlers().find(app.current_tool())) {
        tool->draw_input(canvas, points, zoom);
    } else {
        ToolHandler::draw_input_line(canvas, points, zoom, "red");
    }
}

void draw_contour_runs(OstrealApp& app, CanvasSurface& canvas, double zoom) {
    const std::vector<PointList>& runs = app.contour_segments();
    if (runs.empty()) return;
    for (const PointList& run : runs) {
        if (run.size() >= 2)
            canvas.create_line(scaled_points(run, zoom), rounded_line_style("#00BFFF", 2));
    }
    if (app.contour_start())
        draw_circle(canvas, scaled(*app.contour_start(), zoom), 5, canvas_area_style("#00BFFF", 2, "white"));
}

// The freehand preview runs from the first clicked point through the stroke.
void draw_freehand(OstrealApp& app, CanvasSurface& canvas, double zoom) {
    if (app.freehand_points().empty()) return;
    PointList stroke = app.current_points();
    stroke.insert(stroke.end(), app.freehand_points().begin(), app.freehand_points().end());
    const std::vector<CanvasPoint> at = scaled_truncated_points(stroke, zoom);
    const LineStyle style = line_style("red", 2);
    for (std::size_t i = 1; i < at.size(); ++i) canvas.create_line({at[i - 1], at[i]}, style);
}

void draw_ruler(OstrealApp& app, CanvasSurface& canvas, double zoom) {
    if (!app.show_ruler.get()) return;
    const Json& calibration = app.measurement_calibration();
    const Json& points = member(calibration, "points");
    if (!points.is_array() || points.size() != 2) return;
    const std::optional<cv::Point2d> first = read_point(points[0]);
    const std::optional<cv::Point2d> second = read_point(points[1]);
    if (!first || !second) return;
    const std::string& color = app.ruler_color.get();
    const CanvasPoint a = scaled(*first, zoom);
    const CanvasPoint b = scaled(*second, zoom);
    canvas.create_line({a, b}, line_style(color, 2, {4, 2}));
    draw_circle(canvas, a, 3, canvas_area_style("", 1, color));
    draw_circle(canvas, b, 3, canvas_area_style("", 1, color));
    const double distance = app.get_real_distance(BaseApp::_calc_dist(*first, *second));
    const std::string unit = read_text(member(calibration, "unit")).value_or(std::string(DEFAULT_CALIBRATION_UNIT));
    app._draw_stroked_text((a.x + b.x) / 2.0, (a.y + b.y) / 2.0 - 15,
                           fmt::format("{:.2f} {}", distance, unit), CANVAS_TEXT_FONT, color,
                           "black");
}

// Grid lines over the visible part of the image only, at multiples of the grid step.
void draw_grid(OstrealApp& app, CanvasSurface& canvas, double zoom, CanvasPoint view_first,
               CanvasPoint view_last) {
    if (!app.show_grid.get() || zoom * 100.0 < static_cast<double>(app.min_zoom_for_grid.get()))
        return;
    const LineStyle style = line_style(is_windows_dark_mode() ? "#2b2b2b" : "#ededed", 1);
    const long long width = app.image.cols;
    const long long height = app.image.rows;
    auto image_bound = [zoom](double canvas_value, long long limit) {
        return std::clamp(static_cast<long long>(truncated(canvas_value / zoom)), 0LL, limit);
    };
    const long long left = image_bound(view_first.x, width);
    const long long right = image_bound(view_last.x, width);
    const long long top = image_bound(view_first.y, height);
    const long long bottom = image_bound(view_last.y, height);
    const long long step = std::max(1LL, app.grid_density.get());
    auto at = [zoom](long long value) { return truncated(static_cast<double>(value) * zoom); };

    const long long last_x = std::min(-floor_div(-right, step) * step, width);
    for (long long x = floor_div(left, step) * step; x <= last_x; x += step)
        canvas.create_line({{at(x), at(top)}, {at(x), at(bottom)}}, style);
    const long long last_y = std::min(-floor_div(-bottom, step) * step, height);
    for (long long y = floor_div(top, step) * step; y <= last_y; y += step)
        canvas.create_line({{at(left), at(y)}, {at(right), at(y)}}, style);
}

void draw_perspective_points(OstrealApp& app, CanvasSurface& canvas, double zoom) {
    const PointList& points = app.perspective_pts();
    if (points.empty()) return;
    const std::string& color = app.perspective_guide_color.get();
    const std::vector<CanvasPoint> at = scaled_truncated_points(points, zoom);
    const AreaStyle square = canvas_area_style(color, 2, "white");
    for (const CanvasPoint& point : at)
        canvas.create_rectangle({point.x - 4, point.y - 4}, {point.x + 4, point.y + 4}, square);
    if (at.size() > 1) canvas.create_line(at, line_style(color, 2));
}

// A bar of a round length in calibrated units, fixed to the window's bottom-left corner.
void draw_scale_bar(OstrealApp& app, CanvasSurface& canvas, double zoom, int view_height) {
    const Json& calibration = app.measurement_calibration();
    const double ratio = read_number(member(calibration, "ratio")).value_or(1.0);
    const std::string unit = read_text(member(calibration, "unit")).value_or(std::string(DEFAULT_CALIBRATION_UNIT));
    const int units = ratio == 1.0 ? 100 : (zoom < 2.0 ? 10 : 1);
    const double length = units * ratio * zoom;
    const CanvasPoint start = canvas.canvas_point({20.0, view_height - 40.0});
    const CanvasPoint end{start.x + length, start.y};
    canvas.create_line({start, end}, line_style("white", 6));
    canvas.create_line({start, end}, line_style("black", 2));
    for (const CanvasPoint& tip : {start, end})
        canvas.create_line({{tip.x, tip.y - 5}, {tip.x, tip.y + 5}}, line_style("black", 2));
    app._draw_stroked_text(start.x, start.y - 20, fmt::format("{} {}", units, unit),
                           CANVAS_TEXT_FONT, "white", "black");
}

}  // namespace

void DrawingCanvasViewMixin::draw_overlay() {
    OstrealApp& app = self();
    ++_overlay_draw_count;
    if (!app.canvas) return;
    CanvasSurface& canvas = *app.canvas;
    if (app.image.empty()) {
        canvas.delete_all();
        return;
    }
    const double zoom = canvas_zoom();
    const int image_width = app.image.cols;
    const int image_height = app.image.rows;

    // The visible part of the canvas, and the image pixels under it with a margin.
    const CanvasPoint view_first = canvas.canvas_point({0, 0});
    const int view_width = std::max(1, canvas.width());
    const int view_height = std::max(1, canvas.height());
    const double x0 = std::max(0.0, std::floor(view_first.x / zoom) - TILE_MARGIN);
    const double y0 = std::max(0.0, std::floor(view_first.y / zoom) - TILE_MARGIN);
    const double x1 = std::min<double>(image_width,
                                       std::ceil((view_first.x + view_width) / zoom) + TILE_MARGIN);
    const double y1 = std::min<double>(image_height,
                                       std::ceil((view_first.y + view_height) / zoom) + TILE_MARGIN);
    cv::Rect source(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                    static_cast<int>(y1 - y0));
    const std::vector<std::size_t> order = app._iter_polygon_indices_in_draw_order();
    const cv::Mat* composite = shown_fill_composite(order);
    if (x1 <= x0 || y1 <= y0) {
        source = cv::Rect(0, 0, image_width, image_height);
    } else {
        const std::uint64_t key = composite ? _fill_composite_count : UNFILLED_TILE;
        if (!tk_image.isNull() && _tile_source && std::get<0>(*_tile_source) == key &&
            std::get<2>(*_tile_source) == zoom && (std::get<1>(*_tile_source) & source) == source) {
            source = std::get<1>(*_tile_source);
        } else {
            const int reach = static_cast<int>(std::ceil(TILE_REACH / zoom));
            const cv::Rect reached(source.x - reach, source.y - reach, source.width + 2 * reach,
                                   source.height + 2 * reach);
            source = reached & cv::Rect(0, 0, image_width, image_height);
        }
    }

    const cv::Rect placed = tile_placement(source, zoom);
    std::optional<QImage> tile =
        composite ? resampled_tile(*composite, _fill_composite_count, source, placed, zoom)
                  : resampled_tile(app.image, UNFILLED_TILE, source, placed, zoom);

    canvas.delete_all_but_layers();
    if (tile) tk_image = std::move(*tile);
    image_on_canvas = canvas.create_image({double(placed.x), double(placed.y)}, tk_image, Anchor::nw);
    const CanvasPoint image_end{truncated(image_width * zoom), truncated(image_height * zoom)};
    canvas.create_rectangle({0, 0}, image_end,
                            canvas_area_style(is_windows_dark_mode() ? "#5e5e5e" : "#777777", 1, ""));

    _render_annotation_scene(order);
    canvas.drop_waiting_layers();
    draw_contour_runs(app, canvas, zoom);
    draw_current_points(app, canvas, zoom);
    draw_freehand(app, canvas, zoom);
    draw_ruler(app, canvas, zoom);
    draw_grid(app, canvas, zoom, view_first, canvas.canvas_point({double(view_width), double(view_height)}));
    update_status_bar();
    canvas.set_scroll_region({0, 0}, image_end);
    app._ensure_controllers().drawing.refresh_cursor();
    draw_perspective_points(app, canvas, zoom);
    app.draw_transform_overlay();
    draw_scale_bar(app, canvas, zoom, view_height);
}

namespace {

// The shapes whose extent comes near `area`: only they can paint there.
std::vector<std::size_t> shapes_near(const ShapeBoundsGrid& grid, const cv::Rect& area) {
    return grid.query(cv::Rect2d(area.x - MASK_REACH_PX, area.y - MASK_REACH_PX,
                                 area.width + 2 * MASK_REACH_PX, area.height + 2 * MASK_REACH_PX));
}

}  // namespace

const cv::Mat& DrawingCanvasViewMixin::_compose_image_and_polygon_fills(
    const std::vector<std::size_t>& order) {
    OstrealApp& app = self();
    const FillInputs inputs{app.image_generation, app.polygons(), app.polygon_visibility(),
                            app.group_meta(), order};
    // On the same image, only where the shapes that changed, came, went or moved lie is
    // composited again, in place: the rest of the composite stands.
    if (!_composed_fill_image.empty() && _fill_render_signature) {
        const std::optional<cv::Rect> area =
            update_fill_signature(*_fill_render_signature, inputs, _composed_fill_image.size());
        if (area) {
            if (!area->empty()) {
                const std::vector<std::size_t> candidates = shapes_near(app.shape_bounds(), *area);
                FillInputs nearby = inputs;
                nearby.near_area = &candidates;
                try {
                    recompose_polygon_fills(app.image, nearby, *area, _composed_fill_image);
                } catch (...) {
                    _release_fill_composite();  // half composited: never shown as current
                    throw;
                }
                ++_fill_composite_count;
            }
            return _composed_fill_image;
        }
    }
    _fill_render_signature.reset();
    compose_polygon_fills(app.image, inputs, _composed_fill_image);
    _fill_render_signature = fill_signature(inputs);
    ++_fill_composite_count;
    return _composed_fill_image;
}

// A composite built on a worker from copies of what the fills read, so the live document can
// change meanwhile; once adopted it is brought up to the document as it then stands.
struct DrawingCanvasViewMixin::FillJob {
    std::uint64_t image_generation = 0;
    cv::Mat image;  // shared: the working image is replaced, never edited in place
    // Immutable records, most of them the journal's: copied into `shapes` on the worker, as
    // copying a large document here held the window after each load.
    std::vector<std::shared_ptr<const ShapeRecord>> shared_shapes;
    std::vector<ShapeRecord> shapes;
    std::vector<bool> visibility;
    Json groups;
    std::vector<std::size_t> order;
    cv::Mat composite;
    FillSignature signature;  // of the copies, taken on the worker
    std::atomic<bool> done{false};

    FillInputs inputs() const { return {image_generation, shapes, visibility, groups, order}; }
};

void DrawingCanvasViewMixin::compose_next_fills_in_background() {
    background_fills_.next_requested = true;
}

const cv::Mat* DrawingCanvasViewMixin::shown_fill_composite(const std::vector<std::size_t>& order) {
    OstrealApp& app = self();
    // A composite of this image is brought up to date in proportion to the change.
    const bool updatable = !_composed_fill_image.empty() && _fill_render_signature &&
                           _fill_render_signature->image_generation == app.image_generation;
    std::shared_ptr<FillJob>& job = background_fills_.job;
    // A job of another image is left to finish on its own and dropped. One of this image goes
    // on through edits, which are composited into it where they lie when it is done:
    // composing the whole image here instead held the window most of a second on 40 MP.
    if (job && (updatable || job->image_generation != app.image_generation)) job.reset();
    if (!job && !updatable && background_fills_.next_requested) start_fill_job(order);
    background_fills_.next_requested = false;
    if (job) return nullptr;
    return &_compose_image_and_polygon_fills(order);
}

void DrawingCanvasViewMixin::start_fill_job(const std::vector<std::size_t>& order) {
    OstrealApp& app = self();
    auto job = std::make_shared<FillJob>();
    job->image_generation = app.image_generation;
    job->image = app.image;
    job->shared_shapes = shapes_for_fill_job();
    job->visibility = app.polygon_visibility();
    job->groups = app.group_meta();
    job->order = order;
    // The worker starts once the redraw that asked for it has been painted, so the image and
    // the outlines come first without the composite competing for the cores; a job dropped
    // meanwhile never starts.
    self().scheduler().after_idle([this, weak = std::weak_ptr<FillJob>(job),
                                   alive = std::weak_ptr<int>(background_fills_.alive)] {
        std::shared_ptr<FillJob> job = weak.lock();
        if (!job || alive.expired()) return;
        run_canvas_job([job] {
            try {
                // The whole-image composite comes on top of what the load or edit before it
                // freed, unless that goes back to the system first.
                return_free_heap_pages();
                job->shapes.reserve(job->shared_shapes.size());
                for (const auto& shape : job->shared_shapes) job->shapes.push_back(*shape);
                job->shared_shapes = {};
                compose_polygon_fills(job->image, job->inputs(), job->composite);
                job->signature = fill_signature(job->inputs());
            } catch (...) {
                job->composite.release();  // composed again on the user-interface thread
            }
            // Freed here: the copies of 100,000 shapes took the window a quarter of a second
            // where the last owner of the job let go of it.
            std::vector<ShapeRecord>().swap(job->shapes);
            job->done = true;
        });
    });
    background_fills_.job = std::move(job);
    schedule_fill_poll();
}

void DrawingCanvasViewMixin::schedule_fill_poll() {
    self().scheduler().after(FILL_POLL_MS, [this, alive = std::weak_ptr<int>(background_fills_.alive)] {
        if (!alive.expired()) poll_fill_job();
    });
}

void DrawingCanvasViewMixin::poll_fill_job() {
    OstrealApp& app = self();
    std::shared_ptr<FillJob> job = background_fills_.job;
    if (!job) return;
    if (!job->done) {
        schedule_fill_poll();
        return;
    }
    background_fills_.job.reset();
    const std::vector<std::size_t> order = app._iter_polygon_indices_in_draw_order();
    const FillInputs inputs{app.image_generation, app.polygons(), app.polygon_visibility(),
                            app.group_meta(), order};
    // Edits made while it was composed are composited into it where they lie.
    const std::optional<cv::Rect> area =
        job->composite.empty()
            ? std::nullopt
            : update_fill_signature(job->signature, inputs, job->composite.size());
    if (area) {
        if (!area->empty()) {
            const std::vector<std::size_t> candidates = shapes_near(app.shape_bounds(), *area);
            FillInputs nearby = inputs;
            nearby.near_area = &candidates;
            recompose_polygon_fills(app.image, nearby, *area, job->composite);
        }
        // The composite it replaces is the image's size: freed on the worker too.
        cv::Mat replaced = std::move(_composed_fill_image);
        _composed_fill_image = std::move(job->composite);
        if (!replaced.empty()) run_canvas_job([replaced = std::move(replaced)]() mutable { replaced.release(); });
        _fill_render_signature = std::move(job->signature);
        ++_fill_composite_count;
    }
    draw_overlay();
}

namespace {

// The canvas's label font, measured: the widest character (UTF-8 bytes bound the characters,
// for a bound of every label at once) and a label's own width.
struct LabelMetrics {
    QFontMetricsF measure;
    double char_width = 0;
    double height = 0;
    double short_label = 0;  // an angle's measure, a place in the Boolean selection

    static QFont font() {
        const SceneFont scene_font;
        QFont font(QString::fromStdString(scene_font.family));
        font.setPointSize(scene_font.size);
        font.setBold(scene_font.weight == "bold");
        return font;
    }
    LabelMetrics()
        : measure(font()),
          char_width(std::max(measure.maxWidth(), 2.0 * measure.averageCharWidth())),
          height(measure.height()),
          short_label(measure.horizontalAdvance(QString::fromUtf8("-000.0\xc2\xb0"))) {}
    double width(const std::string& text) const {
        return std::max(short_label, measure.horizontalAdvance(QString::fromStdString(text)));
    }
};

const LabelMetrics& label_metrics() {
    static const LabelMetrics metrics;
    return metrics;
}

// Bytes of the longest text the scene labels a shape with besides its name: an angle's
// measure ("-179.9°") or a place in the Boolean selection.
constexpr int SHORT_LABEL_BYTES = 8;
// Canvas pixels that pens and handles reach beyond a shape's extent, and that an angle's
// label is set off to the right and down.
constexpr double OUTLINE_REACH = 6.0;
// Shapes whose label lengths one worker brings up to date.
constexpr std::size_t LABELS_PER_CHUNK = 8192;
constexpr double ANGLE_LABEL_OFFSET = 10.0;

// The length of the shape's name as its label shows it, measured at its stamp.
LabelLength label_length(const ShapeRecord& shape) {
    const Json& name = member(shape.data, "name");
    const int bytes = name.is_null()     ? -1
                      : name.is_string() ? static_cast<int>(name.get_ref<const std::string&>().size())
                                         : static_cast<int>(str_of(name).size());
    return {shape.revision.value(), bytes};
}

int decimal_digits(std::size_t value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace

struct DrawingCanvasViewMixin::DrawnShapes {
    // How one shape is to look apart from its own data: equal looks and equal data (and, for
    // an unnamed shape, whose label is its index, an equal index) build equal commands.
    struct ShapeLook {
        ShapePicks picks;
        bool highlighted = false;
        friend bool operator==(const ShapeLook&, const ShapeLook&) = default;
    };
    struct Drawn {
        ShapeIndex index = 0;
        ShapeLook look;
        CanvasLayerId layer = 0;
        bool deferred = false;  // its layer holds a place, empty until built between events
        std::uint64_t pass = 0;  // the redraw of this map that drew it
    };
    // What every shape's commands depend on besides its own data and look.
    double zoom = 0.0;
    std::string tool;
    // By the stamp of the shape drawn; copies of one shape share it.
    std::unordered_multimap<std::uint64_t, Drawn> by_revision;
    // The shapes whose layers are still to be built, in draw order, by their stamps, and how
    // many of them are built; the redraw they belong to.
    std::vector<std::uint64_t> deferred;
    std::size_t built = 0;
    std::uint64_t draw_count = 0;
    // The redraws this map has been brought up to date by.
    std::uint64_t passes = 0;
};

namespace {

// Building a shape's items costs tens of microseconds, and painting them the first time more
// than that: a redraw that would build more than fits in a frame with its painting (thousands
// of shapes coming into view at a zoom) builds what fits, holds the place of the rest in the
// stacking and builds them between events.
constexpr double BUILD_MS = 5.0;
// Between events, less at a time: a slice's first painting costs several times its building,
// and both come before the next input is answered.
constexpr double SLICE_MS = 1.5;
// A redraw builds at least this many whatever the time, so that a document of a few hundred
// shapes is always drawn whole at once, however busy the machine.
constexpr std::size_t ALWAYS_BUILT = 400;

class BuildBudget {
public:
    BuildBudget(std::optional<std::size_t> count, std::size_t at_least, double ms = BUILD_MS)
        : count_(count), at_least_(at_least), ms_(ms) {}
    // Counts one shape built; whether the budget is spent.
    bool spend() {
        ++built_;
        if (count_) return built_ >= *count_;
        if (built_ < at_least_ || built_ % 16 != 0) return false;
        return std::chrono::duration<double, std::milli>(Clock::now() - start_).count() >= ms_;
    }

private:
    using Clock = std::chrono::steady_clock;
    std::optional<std::size_t> count_;
    std::size_t at_least_;
    double ms_;
    Clock::time_point start_ = Clock::now();
    std::size_t built_ = 0;
};

}  // namespace

DrawingCanvasViewMixin::DrawingCanvasViewMixin() = default;
DrawingCanvasViewMixin::~DrawingCanvasViewMixin() {
    // A fill job still composing is waited for here, before the caches it fills go.
    canvas_jobs_.reset();
}

void DrawingCanvasViewMixin::run_canvas_job(std::function<void()> job) {
    try {
        if (!canvas_jobs_) canvas_jobs_ = std::make_unique<BackgroundTaskRunner>(1);
        canvas_jobs_->submit([job = std::move(job)](const CancellationToken&, const ReportProgress&) {
            // Nobody waits on a canvas job: the gestures made meanwhile come first.
            lower_current_thread_priority();
            job();
            return std::any();
        });
    } catch (const std::system_error&) {
        job();  // no thread to spare
    }
}

std::shared_ptr<OverlayAhead> DrawingCanvasViewMixin::overlay_ahead(const DocumentReplacement& document,
                                                                  const SharedRecordList& recorded) {
    auto ahead = std::make_shared<OverlayAhead>();
    // Sharing the records here spares the interface thread a write to each one's count.
    ahead->fill_shapes.shapes.assign(recorded.begin(), recorded.end());
    ahead->fill_shapes.stamps.reserve(recorded.size());
    for (const SharedRecord& shape : recorded) ahead->fill_shapes.stamps.push_back(shape->revision.value());
    ahead->draw_order = make_draw_order(document.shapes, document.layer_order);
    const std::vector<ShapeRecord>& shapes = document.shapes;
    ahead->label_lengths.resize(shapes.size());
    parallel_for(shapes.size(), LABELS_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) ahead->label_lengths[i] = label_length(shapes[i]);
    });
    return ahead;
}

void DrawingCanvasViewMixin::adopt_overlay_ahead(OverlayAhead ahead) {
    // Each part is checked against the live shapes' stamps (and the layer order) where it is read.
    self().adopt_draw_order(std::move(ahead.draw_order));
    label_lengths_ = std::move(ahead.label_lengths);
    if (fill_shapes_ahead_) drop_fill_shapes_ahead(std::move(*fill_shapes_ahead_));
    fill_shapes_ahead_ = std::move(ahead.fill_shapes);
}

std::vector<std::shared_ptr<const ShapeRecord>> DrawingCanvasViewMixin::shapes_for_fill_job() {
    OstrealApp& app = self();
    std::optional<OverlayAhead::FillShapes> ahead = std::exchange(fill_shapes_ahead_, std::nullopt);
    const std::vector<ShapeRecord>& live = app.polygons();
    // Equal stamps are equal data: the stamps side by side, not each record, are compared.
    if (ahead && ahead->stamps.size() == live.size() && ahead->shapes.size() == live.size() &&
        std::equal(ahead->stamps.begin(), ahead->stamps.end(), live.begin(),
                   [](std::uint64_t stamp, const ShapeRecord& shape) { return stamp == shape.revision.value(); })) {
        return std::move(ahead->shapes);
    }
    if (ahead) drop_fill_shapes_ahead(std::move(*ahead));
    return app._share_live_shapes();
}

void DrawingCanvasViewMixin::drop_fill_shapes_ahead(OverlayAhead::FillShapes ahead) {
    // Letting go of every record's count takes as long as taking it: on the worker.
    if (ahead.shapes.empty()) return;
    run_canvas_job([dropped = std::move(ahead.shapes)]() mutable { std::vector<SharedRecord>().swap(dropped); });
}

std::vector<ShapeIndex> DrawingCanvasViewMixin::shapes_in_view(const std::vector<std::size_t>& order) {
    OstrealApp& app = self();
    CanvasSurface& canvas = *app.canvas;
    const std::vector<ShapeRecord>& shapes = app.polygons();
    const double zoom = canvas_zoom();
    const LabelMetrics& metrics = label_metrics();

    // A label runs to the right of an anchor inside the shape's extent, so a shape left of the
    // view may reach into it by its label's width; the longest in bytes bounds them all.
    label_lengths_.resize(shapes.size());
    const int unnamed = 5 + decimal_digits(shapes.size());  // "Curve" and the index
    std::atomic<int> longest_found{std::max(SHORT_LABEL_BYTES, unnamed)};
    // A new document's names are all read at its first redraw: spread over the cores.
    parallel_for(shapes.size(), LABELS_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        int longest = 0;
        for (std::size_t i = begin; i < end; ++i) {
            LabelLength& label = label_lengths_[i];
            if (label.revision != shapes[i].revision.value()) label = label_length(shapes[i]);
            longest = std::max(longest, label.bytes);
        }
        int seen = longest_found.load();
        while (longest > seen && !longest_found.compare_exchange_weak(seen, longest)) {
        }
    });
    const int longest = longest_found.load();
    const double vertical_reach = ANGLE_LABEL_OFFSET + metrics.height / 2 + 2.0;
    const CanvasPoint first = canvas.canvas_point({0, 0});
    const double width = std::max(1, canvas.width());
    const double height = std::max(1, canvas.height());
    const double widest = ANGLE_LABEL_OFFSET + longest * metrics.char_width + 2.0;
    const cv::Rect2d area((first.x - OUTLINE_REACH - widest) / zoom,
                          (first.y - vertical_reach) / zoom,
                          (width + 2 * OUTLINE_REACH + widest) / zoom,
                          (height + 2 * vertical_reach) / zoom);
    const ShapeBoundsGrid& grid = app.shape_bounds();
    std::vector<char> wanted(shapes.size(), 0);
    for (std::size_t i : grid.query(area)) {
        const std::optional<cv::Rect2d> extent = grid.extent(i);
        if (!extent) continue;
        const double left = extent->x * zoom - OUTLINE_REACH;
        const double top = extent->y * zoom - vertical_reach;
        const double bottom = (extent->y + extent->height) * zoom + vertical_reach;
        double right = (extent->x + extent->width) * zoom + OUTLINE_REACH;
        if (left > first.x + width || bottom < first.y || top > first.y + height) continue;
        if (right < first.x) {
            // Only the label can reach in: measured, name or index.
            const Json& name = member(shapes[i].data, "name");
            const std::string text = name.is_null() ? fmt::format("Curve{}", i + 1) : str_of(name);
            right = (extent->x + extent->width) * zoom + ANGLE_LABEL_OFFSET + metrics.width(text) + 2.0;
            if (right < first.x) continue;
        }
        wanted[i] = 1;
    }
    std::vector<ShapeIndex> shown;
    for (std::size_t index : order) {
        if (index < wanted.size() && wanted[index]) shown.push_back(static_cast<ShapeIndex>(index));
    }
    return shown;
}

void DrawingCanvasViewMixin::_render_annotation_scene(const std::vector<std::size_t>& order) {
    OstrealApp& app = self();
    if (!app.canvas) {
        _drawn_shapes.reset();
        return;
    }
    CanvasSurface& canvas = *app.canvas;
    if (!_annotation_canvas_renderer || &_annotation_canvas_renderer->canvas != &canvas) {
        _annotation_canvas_renderer.emplace(canvas);
        _drawn_shapes.reset();
    }
    const AnnotationRenderState state = render_state();
    const ScenePicks picks(state);
    const std::vector<ShapeIndex> shown = shapes_in_view(order);

    // A shape drawn in the last redraw with the same stamp and look gets its layer back; any
    // other is built and drawn in a layer of its own. Layers not taken back are dropped by
    // the redraw, so items stay only for what is in view.
    // The last redraw's shapes stay in the map, which this redraw brings up to date: made anew,
    // a map of tens of thousands of shapes cost more than the layers it gives back.
    std::unique_ptr<DrawnShapes> now = std::move(_drawn_shapes);
    if (now && (now->zoom != state.zoom || now->tool != state.tool)) now.reset();
    if (!now) now = std::make_unique<DrawnShapes>();
    now->zoom = state.zoom;
    now->tool = state.tool;
    now->draw_count = _overlay_draw_count;
    now->deferred.clear();
    now->built = 0;
    const std::uint64_t this_draw = ++now->passes;
    RenderScene part;
    BuildBudget budget(_shape_build_limit, ALWAYS_BUILT);
    bool spent = false;
    const bool can_defer = canvas.refills_layers();
    // Shapes left to build with no layer yet: one taken back above them needs an empty layer
    // for each to hold its place; those after every other layer are added on top when built
    // (at a zoom, tens of thousands of empty layers cost more than the frame).
    std::vector<DrawnShapes::Drawn*> unplaced;
    for (ShapeIndex index : shown) {
        if (!scene_shape_shown(state, index)) continue;
        const auto at = static_cast<std::size_t>(index);
        const std::uint64_t revision = state.shapes[at].revision.value();
        const bool named = label_lengths_[at].bytes >= 0;
        DrawnShapes::Drawn drawn{index, {picks.of(index), state.highlighted_index == index}, 0, false, this_draw};
        bool restored = false;
        auto [first, last] = now->by_revision.equal_range(revision);
        for (auto it = first; it != last; ++it) {
            DrawnShapes::Drawn& old = it->second;
            // Those of this redraw are taken; a shape of the last one is taken back once.
            if (old.pass == this_draw) continue;
            if (old.deferred || !(old.look == drawn.look) || (old.index != index && !named)) continue;
            for (DrawnShapes::Drawn* below : unplaced) {
                below->layer = canvas.begin_kept_layer();
                canvas.end_kept_layer();
            }
            unplaced.clear();
            restored = canvas.restore_kept_layer(old.layer);
            if (restored) {
                old.index = index;
                old.pass = this_draw;
            } else {
                old.pass = 0;  // its layer is gone: left for the sweep below
            }
            break;
        }
        if (restored) continue;
        if (spent) {
            drawn.deferred = true;
            now->deferred.push_back(revision);
            unplaced.push_back(&now->by_revision.emplace(revision, drawn)->second);
            continue;
        } else {
            part.commands.clear();
            add_shape_commands(state, index, drawn.look.picks, part);
            if (part.commands.empty()) continue;
            drawn.layer = canvas.begin_kept_layer();
            _annotation_canvas_renderer->render(part);
            canvas.end_kept_layer();
            spent = can_defer && drawn.layer != 0 && budget.spend();
        }
        now->by_revision.emplace(revision, drawn);
    }
    // What this redraw did not draw again, its layer dropped with the redraw.
    for (auto it = now->by_revision.begin(); it != now->by_revision.end();) {
        it = it->second.pass == this_draw ? std::next(it) : now->by_revision.erase(it);
    }
    _drawn_shapes = std::move(now);
    if (!_drawn_shapes->deferred.empty()) schedule_deferred_shapes();
}

AnnotationRenderState DrawingCanvasViewMixin::render_state() {
    OstrealApp& app = self();
    AnnotationRenderState state;
    state.shapes = app.polygons();
    state.visibility = app.polygon_visibility();
    state.groups = app.group_meta();
    state.zoom = app.zoom;
    state.tool = app.current_tool().empty() ? std::string(tool_name(Tool::polygon))
                                            : app.current_tool();
    state.selected_indices = app.selected_polygon_indices();
    state.highlighted_index = app.highlight_only_index();
    state.boolean_selection = app.boolean_selection();
    return state;
}

void DrawingCanvasViewMixin::schedule_deferred_shapes() {
    self().scheduler().after(0, [this, alive = std::weak_ptr<int>(background_fills_.alive)] {
        if (!alive.expired()) build_deferred_shapes();
    });
}

void DrawingCanvasViewMixin::build_deferred_shapes() {
    OstrealApp& app = self();
    // A redraw since has its own; a change not yet redrawn is built by the redraw to come.
    if (!app.canvas || !_drawn_shapes || _drawn_shapes->draw_count != _overlay_draw_count) return;
    DrawnShapes& drawn = *_drawn_shapes;
    const AnnotationRenderState state = render_state();
    if (state.zoom != drawn.zoom || state.tool != drawn.tool) return;
    const ScenePicks picks(state);
    CanvasSurface& canvas = *app.canvas;
    BuildBudget budget(_shape_build_limit, 0, SLICE_MS);
    RenderScene part;
    // Shown a slice at a time where the slices lie in bands (draw order follows the
    // picture), together once all are built where they lie all over the view: a repaint of
    // the whole view after each slice painted everything built so far again.
    canvas.hold_refill_repaints(true);
    while (drawn.built < drawn.deferred.size()) {
        const std::uint64_t revision = drawn.deferred[drawn.built++];
        auto [first, last] = drawn.by_revision.equal_range(revision);
        for (auto it = first; it != last; ++it) {
            DrawnShapes::Drawn& shape = it->second;
            if (!shape.deferred) continue;
            const auto at = static_cast<std::size_t>(shape.index);
            // Left for the next redraw where it changed.
            if (at >= state.shapes.size() || state.shapes[at].revision.value() != revision ||
                !(DrawnShapes::ShapeLook{picks.of(shape.index), state.highlighted_index == shape.index} == shape.look))
                break;
            part.commands.clear();
            add_shape_commands(state, shape.index, shape.look.picks, part);
            if (shape.layer == 0) {
                shape.layer = canvas.append_kept_layer();
                if (shape.layer == 0) break;
            } else if (!canvas.refill_kept_layer(shape.layer)) {
                break;
            }
            _annotation_canvas_renderer->render(part);
            canvas.end_kept_layer();
            shape.deferred = false;
            break;
        }
        if (budget.spend()) break;
    }
    if (drawn.built < drawn.deferred.size()) {
        const double view = std::max(1, canvas.width()) * static_cast<double>(std::max(1, canvas.height()));
        if (canvas.held_refill_area() < view / 4) canvas.hold_refill_repaints(false);
        schedule_deferred_shapes();
    } else {
        canvas.hold_refill_repaints(false);
    }
}

void DrawingCanvasViewMixin::_draw_stroked_text(double x, double y, const std::string& text,
                                                const CanvasFont& font,
                                                const std::string& text_color,
                                                const std::string& stroke_color,
                                                const CanvasTags& tags) {
    OstrealApp& app = self();
    if (!app.canvas) return;
    draw_stroked_text(*app.canvas, {x, y}, text, font, text_color, stroke_color, Anchor::w, tags);
}

double DrawingCanvasViewMixin::canvas_zoom() const {
    return std::max(self().zoom, SMALLEST_ZOOM);
}

PointerEvent DrawingCanvasViewMixin::locate_pointer(PointerEvent event) const {
    const OstrealApp& app = self();
    CanvasPoint at{event.x, event.y};
    if (app.canvas) at = app.canvas->canvas_point(at);
    const double zoom = canvas_zoom();
    event.located = PointerPosition{{at.x, at.y}, {at.x / zoom, at.y / zoom}};
    return event;
}

void DrawingCanvasViewMixin::zoom_image(const PointerEvent& event) {
    OstrealApp& app = self();
    if (app.image.empty() || !app.canvas) return;
    CanvasSurface& canvas = *app.canvas;
    const cv::Point2d pointer = locate_pointer(event).canvas_position();
    const double old_zoom = app.zoom;
    const double new_zoom =
        std::clamp(old_zoom * (event.delta > 0 ? ZOOM_STEP : UNZOOM_STEP), MIN_ZOOM, MAX_ZOOM);
    if (new_zoom == old_zoom) return;
    const double scale = new_zoom / old_zoom;
    app.zoom = new_zoom;
    const double width = app.image.cols * new_zoom;
    const double height = app.image.rows * new_zoom;
    canvas.set_scroll_region({0, 0}, {width, height});
    // The image point under the pointer stays under it.
    if (width > 0 && height > 0) {
        canvas.x_view_moveto((pointer.x * scale - event.x) / width);
        canvas.y_view_moveto((pointer.y * scale - event.y) / height);
    }
    update_grid_checkbox_state();
    app._ensure_controllers().drawing.refresh_cursor(&event);
}

void DrawingCanvasViewMixin::scroll_canvas(const PointerEvent& event) {
    OstrealApp& app = self();
    if (!app.canvas) return;
    const int direction = event.delta > 0 ? -1 : 1;
    if (event.shift()) {
        scroll_units(*app.canvas, true, direction);
    } else if (event.control()) {
        scroll_units(*app.canvas, false, direction);
    }
    draw_overlay();
    app._ensure_controllers().drawing.refresh_cursor();
}

void DrawingCanvasViewMixin::reset_zoom(const PointerEvent* /*event*/) {
    self().zoom = 1.0;
    draw_overlay();
}

void DrawingCanvasViewMixin::update_grid_checkbox_state() { draw_overlay(); }

void DrawingCanvasViewMixin::toggle_grid_hotkey(const PointerEvent* /*event*/) {
    OstrealApp& app = self();
    app.show_grid.set(!app.show_grid.get());
    draw_overlay();
}

std::string DrawingCanvasViewMixin::_status_line_text() {
    OstrealApp& app = self();
    const auto zoom_percent = static_cast<long long>(app.zoom * 100.0);
    const long long density = app.grid_density.get();
    const char* snap = app.snap_to_grid.get() ? "On" : "Off";
    std::string text;
    if (!app.image.empty() && app._last_hover_xy) {
        text = fmt::format("Zoom: {}% | X: {}, Y: {} | Grid: {}px | Snap: {}", zoom_percent,
                           static_cast<long long>(app._last_hover_xy->x),
                           static_cast<long long>(app._last_hover_xy->y), density, snap);
    } else {
        text = fmt::format("Zoom: {}% | X: -, Y: - | Grid: {}px | Snap: {}", zoom_percent,
                           density, snap);
    }
    if (app.workspace_path()) {
        const std::string progress = app._workspace_progress_text();
        if (!progress.empty()) text += " | " + progress;
    }
    return text;
}

void DrawingCanvasViewMixin::_release_fill_composite() {
    // An image-size composite takes tens of milliseconds to hand back to the system, and the
    // signature's copies of every filled shape's outline as long again: both are freed on the
    // canvas worker, which does so before it starts the next composite.
    if (!_composed_fill_image.empty() || _fill_render_signature) {
        run_canvas_job([image = std::move(_composed_fill_image),
                        signature = std::move(_fill_render_signature)]() mutable {
            image.release();
            signature.reset();
        });
    }
    _composed_fill_image.release();
    _fill_render_signature.reset();
}

void DrawingCanvasViewMixin::_reset_canvas_view() {
    tk_image = QImage();
    image_on_canvas.reset();
    _release_fill_composite();
    if (fill_shapes_ahead_) drop_fill_shapes_ahead(*std::exchange(fill_shapes_ahead_, std::nullopt));
}

void DrawingCanvasViewMixin::update_status_bar() {
    if (status_label) status_label->setText(QString::fromStdString(_status_line_text()));
}

}  // namespace quorrin
