// "Image Adjustments": contrast and brightness previewed on the working image while the window
// is open; Apply bakes a changed image in (one undo entry with the image), Cancel and the
// close box put the images and slider values of the opening back. Holds the input grab;
// deletes itself when closed and clears the application object's references to it.
#pragma once

#include <QDialog>
#include <QPointer>
#include <opencv2/core/mat.hpp>

class QSlider;

namespace quorrin {

class OstrealApp;

class ImageAdjustmentsWindow : public QDialog {
public:
    // Slider positions per unit of the two values.
    static constexpr int CONTRAST_STEPS = 100;
    static constexpr int BRIGHTNESS_STEPS = 1;

    ImageAdjustmentsWindow(OstrealApp& app, QWidget* parent);

    void apply();
    void cancel();
    void reset_preview();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void set_sliders(double contrast, double brightness);
    // Once: the images and slider values of the opening come back and the canvas is redrawn.
    void restore_opening();
    // The application object forgets the window and its Cancel action.
    void finish();

    OstrealApp& app_;
    // What the window opened on; the images are never written in place, so sharing is a copy.
    cv::Mat opening_raw_;
    cv::Mat opening_working_;
    double opening_contrast_ = 1.0;
    double opening_brightness_ = 0.0;
    QPointer<QSlider> contrast_;
    QPointer<QSlider> brightness_;
    bool finished_ = false;
};

// Whether two images differ in any pixel (or in size or type).
bool images_differ(const cv::Mat& a, const cv::Mat& b);

}  // namespace quorrin
