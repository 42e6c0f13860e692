// The main canvas: its full redraw (image tile with cached fills, annotation scene, unfinished
// input, ruler, grid, overlays, scale bar), zoom, scrolling and the left part of the status bar.
// Every operation does nothing to the canvas while the window has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <opencv2/core/mat.hpp>

#include "annotation_core/base/shared_chunks.h"
#include "annotation_core/geometry/fill_composite.h"
#include "annotation_core/geometry/occupancy.h"
#include "annotation_core/geometry/rendering.h"
#include "app/app_facet.h"
#include "drawing_tools/canvas_renderer.h"
#include "ports/canvas_surface.h"
#include "ports/pointer_event.h"

namespace quorrin {

class BackgroundTaskRunner;
struct DocumentReplacement;

// A shape's label length in UTF-8 bytes, by the stamp it was measured at.
struct LabelLength {
    std::uint64_t revision = 0;
    int bytes = -1;  // -1: unnamed, labelled by its index
};

// What the first redraw of a document reads of every shape: the draw order, each label's
// length and the journal's records that its fills are composed from (with their stamps),
// worked out on the worker that prepares a large document.
struct OverlayAhead {
    DrawOrder draw_order;
    std::vector<LabelLength> label_lengths;
    struct FillShapes {
        std::vector<std::uint64_t> stamps;
        std::vector<std::shared_ptr<const ShapeRecord>> shapes;
    };
    FillShapes fill_shapes;
};

// Canvas text: labels, measurements and the scale bar.
inline const CanvasFont CANVAS_TEXT_FONT{"Segoe UI", 10, true};

class DrawingCanvasViewMixin : public AppFacet<DrawingCanvasViewMixin> {
public:
    DrawingCanvasViewMixin();
    ~DrawingCanvasViewMixin();
    DrawingCanvasViewMixin(const DrawingCanvasViewMixin&) = delete;
    DrawingCanvasViewMixin& operator=(const DrawingCanvasViewMixin&) = delete;

    // Limits of the wheel zoom, in canvas pixels per image pixel.
    static constexpr double MIN_ZOOM = 0.1;
    static constexpr double MAX_ZOOM = 6.0;
    // The zoom the canvas computes with never goes below this, so positions stay finite.
    static constexpr double SMALLEST_ZOOM = 1e-9;

    // At most this many shapes' items built in one go, instead of what fits in a frame; the
    // rest between events (tests set it to see that path on small documents).
    std::optional<std::size_t> _shape_build_limit;

    // Canvas pixels per image pixel as positions and drawings use them: the zoom, at least
    // SMALLEST_ZOOM.
    double canvas_zoom() const;
    // The one window-to-image conversion: `event` with the canvas position of its window
    // position (scroll offset included; without a canvas the window position itself) and that
    // over canvas_zoom() put on it, at the current scroll and zoom. A position already there
    // is computed again.
    PointerEvent locate_pointer(PointerEvent event) const;

    // The one full redraw: every canvas item is deleted and drawn anew. Without an image the
    // canvas is only cleared.
    void draw_overlay();
    // What the first redraw reads of every shape of `document` as it will be stored (with the
    // stamps and layer order it keeps), with `recorded`, the journal's first entry of it.
    // Reads nothing else, so it runs on any thread.
    static std::shared_ptr<OverlayAhead> overlay_ahead(const DocumentReplacement& document,
                                                       const SharedChunks<std::shared_ptr<const ShapeRecord>>& recorded);
    // The redraws start from `ahead`; each part of it is used only where it fits the shapes
    // then live.
    void adopt_overlay_ahead(OverlayAhead ahead);
    // The name the controllers use for the full redraw.
    void redraw() { draw_overlay(); }
    // The displayed image with the fills of the shapes along `order`, at the image's size;
    // built again only when what the fills depend on has changed. Needs an image.
    const cv::Mat& _compose_image_and_polygon_fills(const std::vector<std::size_t>& order);
    // The next redraw that needs the fills composed anew composes them on a worker and shows
    // the image with the outlines meanwhile; the fills follow with a redraw once they are
    // ready (a load paints first, then fills).
    void compose_next_fills_in_background();
    // Runs `job` on the canvas's own worker thread, after the jobs started before it; the
    // application object waits for a running job when it goes, so none outlives what it
    // reads. Without a thread to spare the job runs here.
    void run_canvas_job(std::function<void()> job);
    // Draws the annotation scene for `order` on the canvas, of the shapes whose outline,
    // handles or label reach into the view, one kept layer per shape: a shape whose stamp and
    // look are those of the last redraw gets its items back instead of new ones.
    void _render_annotation_scene(const std::vector<std::size_t>& order);
    // Outlined text at a canvas point, anchored at the middle of its left edge.
    void _draw_stroked_text(double x, double y, const std::string& text,
                            const CanvasFont& font = CANVAS_TEXT_FONT,
                            const std::string& text_color = "yellow",
                            const std::string& stroke_color = "black", const CanvasTags& tags = {});

    // Wheel: zooms by 1.1 (delta > 0) or 0.9 about the pointer, within MIN_ZOOM..MAX_ZOOM;
    // nothing, not even a redraw, when the zoom stays as it is.
    void zoom_image(const PointerEvent& event);
    // Shift + wheel scrolls one unit left (delta > 0) or right, Control + wheel up or down;
    // Shift wins. Then redraws.
    void scroll_canvas(const PointerEvent& event);
    // Zoom back to 1.0 and redraw, even at 1.0 already.
    void reset_zoom(const PointerEvent* event = nullptr);
    // The redraw that follows a change of zoom.
    void update_grid_checkbox_state();
    // Ctrl+G: shows or hides the grid and redraws; the settings are not saved.
    void toggle_grid_hotkey(const PointerEvent* event = nullptr);

    // "Zoom: ..% | X: .., Y: .. | Grid: ..px | Snap: .." and the workspace progress, into the
    // status label; nothing without the label.
    void update_status_bar();
    std::string _status_line_text();
    // The status bar's left label, which update_status_bar writes; the main window gives it.
    void _set_status_label(QLabel* label) { status_label = label; }

    // Drops the fill composite (a new image is shown), so that two never coexist.
    void _release_fill_composite();
    // The state reset: no tile, no image item, no composite.
    void _reset_canvas_view();
    // How many fill composites the redraws have built.
    std::uint64_t fill_composite_count() const { return _fill_composite_count; }
    // How many full redraws have started: every change of a shape is followed by one, so what
    // is derived from the shapes stays valid while this count does.
    std::uint64_t overlay_draw_count() const { return _overlay_draw_count; }

private:
    // The tile of `source` at `zoom` for the canvas rectangle `placed`, resampled straight
    // into the pixels of the image the canvas shows; nothing when tk_image already shows it
    // (the same composite, part and zoom: a redraw for the selection, or a scroll while the
    // whole image is in view).
    std::optional<QImage> resampled_tile(const cv::Mat& composite, std::uint64_t composite_key,
                                         cv::Rect source, cv::Rect placed, double zoom);

    struct FillJob;
    // The fill composite the tile shows, or nothing while it is being composed on a worker.
    const cv::Mat* shown_fill_composite(const std::vector<std::size_t>& order);
    void start_fill_job(const std::vector<std::size_t>& order);
    // Adopts a finished composite that still fits the document and redraws; else waits on.
    void poll_fill_job();
    void schedule_fill_poll();

    struct BackgroundFills {
        bool next_requested = false;
        std::shared_ptr<FillJob> job;  // the composite being built, with its inputs
        // Expires with the application object, so a poll still queued then does nothing.
        std::shared_ptr<int> alive = std::make_shared<int>(0);
    };

    QPointer<QLabel> status_label;
    // Redraw caches: the image with the translucent shape fills (RGB, the image's size), what
    // it was built from and how many were built; the tile shown and its canvas item, with what
    // the tile was resampled from (the composite by its count, its part and the zoom); the
    // renderer of the current canvas.
    cv::Mat _composed_fill_image;
    std::optional<FillSignature> _fill_render_signature;
    std::uint64_t _fill_composite_count = 0;
    QImage tk_image;
    std::optional<int> image_on_canvas;
    std::optional<std::tuple<std::uint64_t, cv::Rect, double>> _tile_source;
    std::optional<TkCanvasRenderer> _annotation_canvas_renderer;
    // The indices along `order` of the shapes that can show in the view, in that order.
    std::vector<ShapeIndex> shapes_in_view(const std::vector<std::size_t>& order);
    // The shapes' layers on the canvas, each with what it was built from; null when the
    // canvas has none of them. And an upper bound of each shape's label length in bytes, by
    // the stamp it was measured at.
    struct DrawnShapes;
    std::unique_ptr<DrawnShapes> _drawn_shapes;
    // What the shapes' commands are built from now.
    AnnotationRenderState render_state();
    // Builds, between events, the layers a redraw left to build, a frame's worth at a time.
    void schedule_deferred_shapes();
    void build_deferred_shapes();
    std::vector<LabelLength> label_lengths_;
    // The records the next fill job copies, made ahead with the document; taken only while
    // their stamps are the live shapes', else the live shapes are shared anew.
    std::optional<OverlayAhead::FillShapes> fill_shapes_ahead_;
    std::vector<std::shared_ptr<const ShapeRecord>> shapes_for_fill_job();
    void drop_fill_shapes_ahead(OverlayAhead::FillShapes ahead);
    BackgroundFills background_fills_;
    std::uint64_t _overlay_draw_count = 0;
    // Last: it joins its thread before the members above go.
    std::unique_ptr<BackgroundTaskRunner> canvas_jobs_;
};

}  // namespace quorrin
