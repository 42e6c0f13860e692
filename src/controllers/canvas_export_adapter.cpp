#include "controllers/canvas_export_adapter.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QApplication>
#include <QFont>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "annotation_core/formats/batch_export.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/palette.h"
#include "annotation_core/json/value_semantics.h"
#include "app/ostreal_app.h"
#include "controllers/modal_task.h"
#include "platform/ui_helpers.h"
#include "ports/prompts.h"
#include "ports/qt_canvas_surface.h"

namespace quorrin {

namespace {

constexpr const char* FULL_CANVAS_TASK_TITLE = "Export Canvas";
// How many render steps pass between two progress reports: a report per shape of thousands
// would only crowd the queue the window drains.
constexpr std::size_t PROGRESS_EVERY_SHAPES = 64;
// Grid lines drawn per render step.
constexpr int GRID_LINES_PER_STEP = 64;

const std::vector<FileFilter> PNG_FILTERS = {{"PNG Files", {"*.png"}}, {"All Files", {"*.*"}}};

QColor qcolor(const RgbaColor& color) { return QColor(color.red, color.green, color.blue); }

bool takes_part(OstrealApp& app, std::size_t index) {
    const Json& meta = member(app.group_meta(), shape_group(app.polygons()[index].data));
    if (meta.is_object() && meta.contains("visible") && !truthy(meta.at("visible"))) return false;
    const auto& visibility = app.polygon_visibility();
    return index >= visibility.size() || visibility[index];
}

// Blends the shape's colour at alpha 100 into the pixels of its mask that no earlier shape
// owns, and makes them owned: the first shape drawn keeps a pixel, fills never mix.
void fill_shape(cv::Mat& rgb, cv::Mat& owned, const MaskPatch& patch, const RgbaColor& color) {
    constexpr int ALPHA = 100;
    for (int r = 0; r < patch.bounds.height; ++r) {
        const uchar* mask = patch.mask.ptr<uchar>(r);
        uchar* taken = owned.ptr<uchar>(patch.bounds.y + r) + patch.bounds.x;
        cv::Vec3b* pixel = rgb.ptr<cv::Vec3b>(patch.bounds.y + r) + patch.bounds.x;
        for (int c = 0; c < patch.bounds.width; ++c) {
            if (mask[c] > taken[c]) {
                if (taken[c] == 0) {
                    const int channels[3] = {color.red, color.green, color.blue};
                    for (int k = 0; k < 3; ++k) {
                        pixel[c][k] = static_cast<uchar>((channels[k] * ALPHA + pixel[c][k] * (255 - ALPHA) + 127) / 255);
                    }
                }
                taken[c] = mask[c];
            }
        }
    }
}

QPolygon int_polygon(const std::vector<cv::Point>& points) {
    QPolygon polygon;
    polygon.reserve(static_cast<int>(points.size()));
    for (const cv::Point& point : points) polygon << QPoint(point.x, point.y);
    return polygon;
}

void draw_ellipse(QPainter& painter, const EllipseGeometry& geometry) {
    painter.drawEllipse(QRectF(geometry.center_x - geometry.radius_x, geometry.center_y - geometry.radius_y,
                               2 * geometry.radius_x, 2 * geometry.radius_y));
}

// What the full-resolution render draws, copied from the application object so that the
// render may run on a worker: the working image (shared: it is never written in place) and the
// visible shapes in drawing order with their positions in the document.
struct FullCanvasScene {
    cv::Mat image;
    std::vector<std::pair<std::size_t, Json>> shapes;
    std::set<long long> selected;
    std::optional<long long> highlighted;
    bool dark = false;
    bool grid = false;
    int grid_step = 1;
};

FullCanvasScene capture_full_canvas(OstrealApp& app) {
    FullCanvasScene scene;
    scene.image = app.cv_image;
    const std::vector<ShapeRecord>& shapes = app.polygons();
    for (std::size_t index : app._iter_polygon_indices_in_draw_order()) {
        if (index < shapes.size() && takes_part(app, index)) scene.shapes.emplace_back(index, shapes[index].data);
    }
    scene.selected.insert(app.selected_polygon_indices().begin(), app.selected_polygon_indices().end());
    if (const std::optional<ShapeIndex> highlighted = app.highlight_only_index()) scene.highlighted = *highlighted;
    scene.dark = is_windows_dark_mode();
    // The picture is the image at 100 %, so it has the grid exactly when the canvas shows one
    // at that zoom; below its threshold a dense grid would cover every pixel.
    scene.grid = app.show_grid.get() && 100 >= app.min_zoom_for_grid.get();
    scene.grid_step = std::max(1, static_cast<int>(app.grid_density.get()));
    return scene;
}

// The render of a captured scene; any thread. Every shape is a step of the fills and one of
// the outlines, and every run of grid lines one more, so a cancel reaches the render between
// two shapes or two runs of lines.
cv::Mat render_full_canvas(const FullCanvasScene& scene, const CanvasExportAdapter::RenderStep& step) {
    const int grid_step = scene.grid_step;
    const int grid_lines = scene.grid ? (scene.image.cols + grid_step - 1) / grid_step +
                                            (scene.image.rows + grid_step - 1) / grid_step
                                      : 0;
    const std::size_t total = 2 * scene.shapes.size() +
                              static_cast<std::size_t>((grid_lines + GRID_LINES_PER_STEP - 1) / GRID_LINES_PER_STEP);
    std::size_t done = 0;
    const auto next = [&] {
        if (step) step(done, total);
        ++done;
    };
    // The image is copied in bands, the cancel looked at between two: the copy of a large
    // image is slow when memory is short.
    constexpr int COPY_BAND_ROWS = 256;
    cv::Mat rgb(scene.image.size(), scene.image.type());
    for (int y = 0; y < rgb.rows; y += COPY_BAND_ROWS) {
        if (y > 0 && step) step(done, total);
        const cv::Range band(y, std::min(rgb.rows, y + COPY_BAND_ROWS));
        scene.image.rowRange(band).copyTo(rgb.rowRange(band));
    }
    const cv::Size size = rgb.size();

    cv::Mat owned = cv::Mat::zeros(size, CV_8UC1);
    for (const auto& [index, shape] : scene.shapes) {
        next();
        if (is_open_export_type(shape_type(shape))) continue;
        const std::optional<MaskPatch> patch = polygon_mask_patch(shape, size);
        if (!patch || patch->bounds.area() == 0) continue;
        fill_shape(rgb, owned, *patch, hex_with_alpha(shape_color(shape), 100));
    }

    const bool dark = scene.dark;
    const QColor dot_outline = dark ? QColor(204, 204, 204) : QColor(0, 0, 0);
    const QColor text_color = dark ? QColor(240, 240, 240) : QColor(0, 0, 0);
    const QColor grid_color = dark ? QColor(43, 43, 43) : QColor(237, 237, 237);
    const std::set<long long>& selected = scene.selected;
    const std::optional<long long>& highlighted = scene.highlighted;

    QImage canvas(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888);
    QPainter painter(&canvas);
    painter.setFont(QFont());
    for (const auto& [index, shape] : scene.shapes) {
        next();
        const std::vector<cv::Point> points = as_xy_tuples(shape_points_value(shape));
        const std::optional<EllipseGeometry> geometry = analytic_ellipse_geometry(shape);
        if (points.size() < 2 && !geometry) continue;
        QColor color = qcolor(hex_with_alpha(shape_color(shape), 255));
        int width = 2;
        if (highlighted && *highlighted == static_cast<long long>(index)) {
            color = QColor("yellow");
            width = 5;
        } else if (selected.count(static_cast<long long>(index))) {
            color = QColor("orange");
            width = 3;
        }
        painter.setPen(QPen(color, width));
        painter.setBrush(Qt::NoBrush);
        const std::vector<const Json*> holes = shape_analytic_cutters(shape, "analytic_holes");
        if (geometry && shape_analytic_cutters(shape, "analytic_subtractions").empty()) {
            draw_ellipse(painter, *geometry);
        } else if (is_open_export_type(shape_type(shape))) {
            painter.drawPolyline(int_polygon(points));
        } else {
            painter.drawPolygon(int_polygon(points));
        }
        for (const Json* hole : holes) {
            if (const auto hole_geometry = analytic_ellipse_geometry(*hole)) draw_ellipse(painter, *hole_geometry);
        }
        const Json& stored_holes = shape_holes_value(shape);
        if (stored_holes.is_array()) {
            for (std::size_t h = holes.size(); h < stored_holes.size(); ++h) {
                const std::vector<cv::Point> ring = as_xy_tuples(stored_holes[h]);
                if (ring.size() >= 2) painter.drawPolygon(int_polygon(ring));
            }
        }

        std::vector<QPoint> handles;
        QPointF anchor;
        if (geometry) {
            const int cx = static_cast<int>(geometry->center_x);
            const int cy = static_cast<int>(geometry->center_y);
            handles = {{static_cast<int>(geometry->center_x - geometry->radius_x), cy},
                       {static_cast<int>(geometry->center_x + geometry->radius_x), cy},
                       {cx, static_cast<int>(geometry->center_y - geometry->radius_y)},
                       {cx, static_cast<int>(geometry->center_y + geometry->radius_y)}};
            anchor = QPointF(geometry->center_x, geometry->center_y);
        } else {
            long long sum_x = 0;
            long long sum_y = 0;
            for (const cv::Point& point : points) {
                handles.emplace_back(point.x, point.y);
                sum_x += point.x;
                sum_y += point.y;
            }
            const auto n = static_cast<long long>(points.size());
            anchor = QPointF(static_cast<double>(floor_div(sum_x, n)), static_cast<double>(floor_div(sum_y, n)));
        }
        painter.setPen(QPen(dot_outline, 1));
        painter.setBrush(Qt::white);
        for (const QPoint& handle : handles) painter.drawEllipse(QRect(handle.x() - 2, handle.y() - 2, 4, 4));

        painter.setPen(text_color);
        const QString name = QString::fromStdString(batch_shape_code(shape, index + 1));
        const QRectF box(anchor.x() - 2000, anchor.y() - 200, 4000, 400);
        painter.drawText(box, Qt::AlignCenter, name);
    }

    painter.end();
    if (scene.grid) {
        // Straight into the pixels, as a one-pixel pen without antialiasing draws the lines: a
        // painter takes minutes over the thousands of lines of a fine grid on a large image.
        const cv::Vec3b color(static_cast<uchar>(grid_color.red()), static_cast<uchar>(grid_color.green()),
                              static_cast<uchar>(grid_color.blue()));
        int line = 0;
        const auto draw = [&](cv::Mat pixels) {
            if (line++ % GRID_LINES_PER_STEP == 0) next();
            pixels.setTo(color);
        };
        for (int x = 0; x < size.width; x += grid_step) draw(rgb.col(x));
        for (int y = 0; y < size.height; y += grid_step) draw(rgb.row(y));
    }
    return rgb;
}

}  // namespace

cv::Mat CanvasExportAdapter::render_full_resolution(const RenderStep& step) const {
    return render_full_canvas(capture_full_canvas(app_), step);
}

bool CanvasExportAdapter::export_full_resolution() {
    OstrealApp& app = app_;
    if (app.cv_image.empty()) {
        app.prompts().show_error("Error", "No image loaded.");
        return false;
    }
    const auto path = app.prompts().ask_save_filename("Export Canvas as PNG (Full Resolution)", PNG_FILTERS, ".png");
    if (!path || path->empty()) return false;
    try {
        // Rendered and encoded on a worker from a copy, the cancel looked at between two shapes
        // and two pieces of the file; a cancelled write leaves the target as it was.
        BackgroundWorker worker = [scene = std::make_shared<const FullCanvasScene>(capture_full_canvas(app)),
                                   target = *path](const CancellationToken& token, const ReportProgress& report) {
            // The file is the last step of the bar, after the steps of the render.
            long long steps = 1;
            const cv::Mat rgb = render_full_canvas(*scene, [&](std::size_t done, std::size_t total) {
                token.raise_if_cancelled();
                steps = static_cast<long long>(total) + 1;
                if (done % PROGRESS_EVERY_SHAPES == 0) {
                    report(static_cast<long long>(done), steps, "Drawing the shapes...");
                }
            });
            token.raise_if_cancelled();
            report(steps - 1, steps, "Writing " + target.filename().string() + "...");
            write_rgb_png(target, rgb, [&] { token.raise_if_cancelled(); });
            return std::any();
        };
        run_modal_task(app, FULL_CANVAS_TASK_TITLE, std::move(worker));
    } catch (const TaskCancelled&) {
        return false;
    } catch (const std::exception& error) {
        app.prompts().show_error("Export Error",
                                 std::string("Could not export the full-resolution canvas:\n") + error.what());
        return false;
    }
    app.prompts().show_info("Exported", "Full-resolution canvas saved:\n" + path->string());
    return true;
}

bool CanvasExportAdapter::export_viewport() {
    OstrealApp& app = app_;
    auto* surface = dynamic_cast<QtCanvasSurface*>(app.canvas.get());
    QGraphicsView* view = surface ? surface->view() : nullptr;
    if (!view || view->width() <= 1) {
        app.prompts().show_error("Error", "Canvas is not ready.");
        return false;
    }
    const auto path = app.prompts().ask_save_filename("Take a snapshot as PNG", PNG_FILTERS, ".png");
    if (!path || path->empty()) return false;
    try {
        QApplication::processEvents();
        if (QWidget* window = view->window()) window->raise();
        QPixmap shot;
        QScreen* screen = view->screen();
        const QString platform = QGuiApplication::platformName();
        // Offscreen and Wayland give no screen pixels: the widget paints itself instead.
        if (screen && platform != "offscreen" && platform != "minimal" && !platform.startsWith("wayland")) {
            const QPoint origin = view->mapToGlobal(QPoint(0, 0)) - screen->geometry().topLeft();
            shot = screen->grabWindow(0, origin.x(), origin.y(), view->width(), view->height());
        }
        if (shot.isNull()) shot = view->grab();
        const QImage image = shot.toImage().convertToFormat(QImage::Format_RGB888);
        cv::Mat rgb(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.bits()),
                    static_cast<std::size_t>(image.bytesPerLine()));
        write_export_image(*path, rgb.clone());
    } catch (const std::exception& error) {
        app.prompts().show_error("Export Error", std::string("Could not export canvas:\n") + error.what());
        return false;
    }
    app.prompts().show_info("Exported", "Canvas snapshot saved:\n" + path->string());
    return true;
}

}  // namespace quorrin
