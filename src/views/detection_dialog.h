// "Refine Detection Parameters": five sliders for the edge detection, and Detect Polygons,
// Keep and Cancel over a preview group of candidate shapes on the canvas. Each detection runs
// on a worker with a progress window and replaces the whole preview; Keep makes it ordinary
// shapes in one undo step, Cancel and the close button remove it. Application-modal; deletes
// itself when closed.
#pragma once

#include <memory>

#include <optional>
#include <string>

#include <QDialog>

#include "app/setting_variables.h"
#include "runtime/variable.h"
#include "runtime/background_tasks.h"
#include "ports/prompts.h"

class QLabel;
class QSlider;

namespace quorrin {

class OstrealApp;

class DetectionDialog : public QDialog {
public:
    // Slider positions per unit of the epsilon multiplier.
    static constexpr int EPSILON_STEPS = 1000;

    DetectionDialog(OstrealApp& app, QWidget* parent);
    ~DetectionDialog() override;

    // "Detect Polygons": the preview emptied, then a detection with the current values.
    void _run_detection();
    // "Keep": the preview kept, then the dialog closed.
    void keep_preview();
    // "Cancel" and the close button: the preview removed, then the dialog closed.
    void cancel_preview();

    // Each label shows its prefix and its variable's value; run on every write of it.
    void update_canny_low_label();
    void update_canny_high_label();
    void update_blur_label();
    void update_min_area_label();
    void update_epsilon_label();

    const std::string& preview_group() const { return preview_group_; }
    long long color_start() const { return color_start_; }
    // The detection running on its worker, whose outcome arrives from the task poll; null
    // while none runs.
    const BackgroundTaskHandle* detection_task() const { return task_ ? &*task_ : nullptr; }

    IntVariable canny_low{50};
    IntVariable canny_high{150};
    IntVariable blur_kernel{3};
    IntVariable min_area{100};
    Variable<double> epsilon_mult{0.01};

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    QSlider* add_parameter(const char* name, QLabel*& label, int minimum, int maximum,
                           const char* tooltip);
    void detection_finished(const std::any& result);
    void detection_failed(const std::exception_ptr& error);
    // Stops a running detection (its outcome is dropped) and removes the preview, once.
    void discard_preview();

    OstrealApp& app_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    std::string preview_group_;
    long long color_start_ = 0;
    std::optional<BackgroundTaskHandle> task_;
    bool finished_ = false;
    QLabel* canny_low_label_ = nullptr;
    QLabel* canny_high_label_ = nullptr;
    QLabel* blur_label_ = nullptr;
    QLabel* min_area_label_ = nullptr;
    QLabel* epsilon_label_ = nullptr;
    QSlider* canny_low_slider_ = nullptr;
    QSlider* canny_high_slider_ = nullptr;
    QSlider* blur_slider_ = nullptr;
    QSlider* min_area_slider_ = nullptr;
    QSlider* epsilon_slider_ = nullptr;
};

}  // namespace quorrin
