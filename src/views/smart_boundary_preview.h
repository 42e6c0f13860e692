// The smart boundary dialog's preview: the whole image fitted into the widget with the guide,
// the refined contour, the recognised primitive and the hint markers drawn over it. The
// picture is resampled only when the image or the widget's size changes, so a hint repaints
// the overlays alone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <QImage>
#include <QWidget>
#include <opencv2/core/mat.hpp>

#include "annotation_core/document/document_records.h"

namespace quorrin {

// Image-to-widget mapping of the last drawing: widget = origin + image * scale.
struct PreviewTransform {
    double scale = 1.0;
    double origin_x = 0.0;
    double origin_y = 0.0;
    int image_width = 0;
    int image_height = 0;
};

// What is drawn over the picture, in image pixels.
struct PreviewOverlays {
    Ring guide;                      // red, when it has 3 points or more
    Ring contour;                    // green
    std::vector<Ring> contour_holes;
    std::optional<Ring> primitive;   // cyan, only for an accepted fit
    std::vector<Ring> primitive_holes;
    PointList foreground;            // blue discs with a plus
    PointList background;            // magenta discs with a cross
};

class SmartBoundaryPreview : public QWidget {
public:
    explicit SmartBoundaryPreview(QWidget* parent = nullptr);

    // The picture source: reduced once per generation to at most the screen's size.
    void set_image(const cv::Mat& rgb, std::uint64_t generation);
    // Draws the picture with these overlays (and from now on after every resize).
    void show_overlays(PreviewOverlays overlays);
    bool has_transform() const { return transform_.has_value(); }
    const std::optional<PreviewTransform>& transform() const { return transform_; }
    // Left and right presses, in widget coordinates.
    void set_on_press(std::function<void(QPointF position, Qt::MouseButton button)> callback) {
        on_press_ = std::move(callback);
    }
    // How many times the picture was resampled for a widget size (not for the overlays).
    long long resample_count() const { return resample_count_; }

    QSize sizeHint() const override { return {580, 165}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The picture and transform for the current widget size, resampled only for a new size.
    void lay_out_picture();

    cv::Mat reduced_;  // RGB, at most the screen's size
    std::uint64_t generation_ = 0;
    bool has_image_ = false;
    int source_width_ = 0;
    int source_height_ = 0;
    std::optional<PreviewOverlays> overlays_;
    std::optional<PreviewTransform> transform_;
    QImage picture_;
    QSize picture_size_;
    std::function<void(QPointF, Qt::MouseButton)> on_press_;
    long long resample_count_ = 0;
};

}  // namespace quorrin
