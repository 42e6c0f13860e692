/*
 * Previews contrast and brightness live, then either commits the result or puts the opening state
 * back. Each slider move stores its value in the application object and asks it to redo the
 * preview. Closing always passes through closeEvent(), which restores the opening unless finished_
 * is set, so apply() has to call finish() before close() or its own result would be undone.
 */
#include "views/image_adjustments_window.h"

#include <cmath>
#include <memory>

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <opencv2/core.hpp>

#include "app/ostreal_app.h"
#include "platform/ui_helpers.h"
#include "runtime/exception_hooks.h"

namespace quorrin {

// The size and type test comes first because cv::norm throws on mismatched images. Headers over
// the same pixels with the same step are equal without a scan. Otherwise the largest absolute
// difference decides: a single value of 17 against 20 gives 3, so the images differ.
bool images_differ(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return true;
    if (a.data == b.data && a.step == b.step) return false;
    return cv::norm(a, b, cv::NORM_INF) != 0.0;
}

ImageAdjustmentsWindow::ImageAdjustmentsWindow(OstrealApp& app, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint),
      app_(app),
      opening_raw_(app.cv_image_raw),
      opening_working_(app.cv_image),
      opening_contrast_(app.img_contrast.get()),
      opening_brightness_(app.img_brightness.get()) {
    setObjectName("adjustment_window");
    setWindowTitle("Image Adjustments");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(320, 230);
    set_dark_titlebar(this, is_windows_dark_mode());
    if (parent) move(parent->pos() + QPoint(60, 100));

    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    grid->addWidget(new QLabel("Contrast", this), 0, 0);
    contrast_ = new QSlider(Qt::Horizontal, this);
    contrast_->setObjectName("contrast_slider");
    // Runs from 10 to 300, a contrast of 0.10 to 3.00, so the slider cannot reach zero contrast.
    contrast_->setRange(static_cast<int>(0.1 * CONTRAST_STEPS), 3 * CONTRAST_STEPS);
    grid->addWidget(contrast_, 0, 1);
    grid->addWidget(new QLabel("Brightness", this), 1, 0);
    brightness_ = new QSlider(Qt::Horizontal, this);
    brightness_->setObjectName("brightness_slider");
    brightness_->setRange(-100 * BRIGHTNESS_STEPS, 100 * BRIGHTNESS_STEPS);
    grid->addWidget(brightness_, 1, 1);
    // Placed before the connections and made with signals blocked, so opening the window starts no
    // preview.
    set_sliders(opening_contrast_, opening_brightness_);

    auto* reset = new QPushButton("Reset Preview", this);
    layout->addWidget(reset, 0, Qt::AlignLeft);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    buttons->addStretch(1);
    auto* cancel_button = new QPushButton("Cancel", this);
    auto* apply_button = new QPushButton("Apply", this);
    buttons->addWidget(cancel_button);
    buttons->addWidget(apply_button);
    // Buttons in a QDialog are auto-default, and Enter would press one of them; with this off,
    // Enter neither applies nor cancels.
    for (QPushButton* button : {reset, cancel_button, apply_button}) button->setAutoDefault(false);

    // The cast keeps the fraction: position 150 gives 1.5, where integer division would give 1.
    connect(contrast_, &QSlider::valueChanged, this, guarded([this] {
                app_.img_contrast.set(static_cast<double>(contrast_->value()) / CONTRAST_STEPS);
                app_.apply_image_adjustments();
            }));
    connect(brightness_, &QSlider::valueChanged, this, guarded([this] {
                app_.img_brightness.set(static_cast<double>(brightness_->value()) / BRIGHTNESS_STEPS);
                app_.apply_image_adjustments();
            }));
    connect(reset, &QPushButton::clicked, this, guarded([this] { reset_preview(); }));
    connect(apply_button, &QPushButton::clicked, this, guarded([this] { apply(); }));
    connect(cancel_button, &QPushButton::clicked, this, guarded([this] { cancel(); }));
}

// Without the blockers each setValue could run a preview and write the rounded position back over
// the exact value: 1.234 lands on position 123 and would return as 1.23. Rounding matters too,
// since 1.15 * 100 falls just below 115 in floating point and truncation would give 114.
void ImageAdjustmentsWindow::set_sliders(double contrast, double brightness) {
    const QSignalBlocker contrast_blocker(contrast_);
    const QSignalBlocker brightness_blocker(brightness_);
    contrast_->setValue(static_cast<int>(std::lround(contrast * CONTRAST_STEPS)));
    brightness_->setValue(static_cast<int>(std::lround(brightness * BRIGHTNESS_STEPS)));
}

void ImageAdjustmentsWindow::reset_preview() {
    app_.img_contrast.set(1.0);
    app_.img_brightness.set(0.0);
    set_sliders(1.0, 0.0);
    // The sliders moved silently, so the preview is requested here, once for both values.
    app_.apply_image_adjustments();
}

void ImageAdjustmentsWindow::apply() {
    if (finished_) return;
    if (images_differ(app_.cv_image, opening_working_)) {
        // The preview becomes the image: raw, working and displayed share its pixels.
        app_.set_working_image(app_.cv_image);
        // The adjustment is now part of the pixels; keeping the old values would apply it a second
        // time at the next preview.
        app_.img_contrast.set(1.0);
        app_.img_brightness.set(0.0);
        set_sliders(1.0, 0.0);
        app_.set_unsaved_changes(true);
        // Logged after set_working_image() so that cv_image_raw already holds the adjusted pixels.
        // The new cv::Mat is only a header sharing them, which relies on images never being
        // written in place.
        app_.history.log_action("Applied image adjustments", app_.polygons(),
                                std::make_shared<const cv::Mat>(app_.cv_image_raw),
                                app_.measurement_calibration());
    }
    finish();
    close();
}

void ImageAdjustmentsWindow::cancel() {
    restore_opening();
    close();
}

// Runs once; the closeEvent() that follows cancel() finds finished_ set and returns. The sliders
// are set silently, so no preview overwrites the restored images.
void ImageAdjustmentsWindow::restore_opening() {
    if (finished_) return;
    app_.cv_image_raw = opening_raw_;
    app_.cv_image = opening_working_;
    app_.set_display_image(opening_working_);
    app_.img_contrast.set(opening_contrast_);
    app_.img_brightness.set(opening_brightness_);
    set_sliders(opening_contrast_, opening_brightness_);
    app_.draw_overlay();
    finish();
}

void ImageAdjustmentsWindow::finish() {
    finished_ = true;
    app_.adjustment_window = nullptr;
    app_._cancel_adjustment_preview = nullptr;
}

// Escape in a QDialog arrives here, so it restores the opening just as the Cancel button does.
void ImageAdjustmentsWindow::reject() { guarded([this] { cancel(); })(); }

void ImageAdjustmentsWindow::closeEvent(QCloseEvent* event) {
    guarded([this] { restore_opening(); })();
    QWidget::closeEvent(event);  // QDialog's would call reject() again
}

}  // namespace quorrin
