// The numbered proposal preview that the discovery and item review windows share: the canvas
// that shows a composed picture, where the scaled image sits on it, the Lanczos scaling, one
// proposal's outline and number, and the cells its table row shows.
#pragma once

#include <array>
#include <cstddef>
#include <functional>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPoint>
#include <QPointF>
#include <QPolygonF>
#include <QSize>
#include <QWidget>
#include <opencv2/core/mat.hpp>

#include "annotation_core/document/document_records.h"

class QPainter;
class QTreeWidgetItem;

namespace quorrin {

struct AnalyzedObjectProposal;

// Outline colours of the preview, taken in turn by position.
inline constexpr std::array<const char*, 6> PROPOSAL_COLORS = {"#25e878", "#00c8ff", "#ffcc33",
                                                              "#ff5a7a", "#b479ff", "#ff8b38"};
inline constexpr const char* PREVIEW_BACKGROUND = "#20242a";

// The preview canvas on the preview background: opens `height` high and shrinks to
// `smallest_height` in a smaller window; paints the picture its window composes and tells the
// window when it was resized.
class ProposalPreviewCanvas : public QWidget {
public:
    ProposalPreviewCanvas(QWidget* parent, int height, int smallest_height);
    QSize sizeHint() const override { return {QWidget::sizeHint().width(), height_}; }
    void set_picture(QImage picture);
    const QImage& picture() const { return picture_; }
    std::function<void()> on_resized;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage picture_;
    int height_;
};

// Where an image of `image` size goes on the canvas: the canvas's laid-out size, or
// `before_layout` while it has none, each side at least 100; the image scaled by the smaller
// ratio and centred.
struct PreviewPlacement {
    QSize canvas;
    double scale = 1.0;
    QSize target;    // the scaled image's size, at least 1 x 1
    QPointF offset;  // its top-left corner on the canvas

    // An image point on the canvas.
    QPointF map(double x, double y) const { return {x * scale + offset.x(), y * scale + offset.y()}; }
    friend bool operator==(const PreviewPlacement&, const PreviewPlacement&) = default;
};
PreviewPlacement place_preview(QSize laid_out, QSize before_layout, cv::Size image);

// `rgb` (CV_8UC3) resized to `target` with Lanczos filtering, as an image owning its pixels.
QImage scaled_preview_image(const cv::Mat& rgb, QSize target);

// A closed outline through `points` (image pixels) on the canvas. Consecutive points that
// fall on the same canvas pixel are drawn as one, unless fewer than 3 points would remain:
// a large outline on a small preview would otherwise cost its full vertex count per redraw.
QPolygonF preview_outline(const Ring& points, const PreviewPlacement& placement);

// Draws proposals on a picture: the outline in the colour of its position, 4 pixels wide when
// selected and 2 otherwise, and the position plus one at the bounding box's top-left corner
// moved by (4, 3), white with a 2-pixel "#111111" outline. The number is a small picture made
// from digit pictures rendered once, because stroking glyph outlines for thousands of
// numbers on every redraw is far too slow. Built after the application.
class ProposalOutlinePainter {
public:
    ProposalOutlinePainter();
    // The number of `position` as a picture to put at `label_origin`; a window may keep it.
    QImage number_label(std::size_t position) const;
    // Where a number label's top-left goes for a box corner on the canvas.
    QPoint label_origin(QPointF corner) const;
    // `outline` in canvas pixels; outlines of fewer than 3 points are skipped, numbers too.
    void draw(QPainter& painter, std::size_t position, const QPolygonF& outline, bool selected,
              const QImage& label, QPoint origin) const;
    void draw(QPainter& painter, std::size_t position, const QPolygonF& outline, bool selected,
              QPointF corner) const {
        if (outline.size() >= 3) {
            draw(painter, position, outline, selected, number_label(position), label_origin(corner));
        }
    }

private:
    std::array<QColor, PROPOSAL_COLORS.size()> colours_;
    // Per digit: its glyph's 2-pixel outline and its white glyph, each on a transparent
    // picture with room round the glyph, and its advance.
    std::array<QImage, 10> digit_outlines_;
    std::array<QImage, 10> digit_fills_;
    std::array<double, 10> advances_{};
    QSize digit_size_;
};

// Columns 0 to 5 of a proposal's table row: its number (`position` plus one, as on the
// preview), the confidence as "87.5%", `geometry`, `suggested_class`, the area in whole
// pixels and the method.
void set_proposal_cells(QTreeWidgetItem* row, std::size_t position, const AnalyzedObjectProposal& analysis,
                        const QString& geometry, const QString& suggested_class);

}  // namespace quorrin
