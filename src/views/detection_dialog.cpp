/*
 * Tunes five edge-detection values, runs the detection on a background worker and puts the shapes
 * found into a preview group that the user keeps or drops. Sliders write the variables, and the
 * variables' callbacks update sliders and labels, so a value set from code shows up too. A set
 * task_ means a detection is running and blocks both a second run and Keep. finished_ is set once,
 * by Keep or by discarding, and from then on late results and further clean-up are ignored. That
 * is why closing the window after Keep leaves the kept shapes in place.
 */
#include "views/detection_dialog.h"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/geometry/image_processing_service.h"
#include "app/ostreal_app.h"
#include "app/application_controllers.h"
#include "platform/ui_helpers.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"

namespace quorrin {
namespace {

constexpr const char* DIALOG_TITLE = "Refine Detection Parameters";
constexpr const char* TASK_TITLE = "Detect Polygons";

constexpr const char* CANNY_LOW_PREFIX = "Canny Low Threshold (0-255): ";
constexpr const char* CANNY_HIGH_PREFIX = "Canny High Threshold (0-255): ";
constexpr const char* BLUR_PREFIX = "Gaussian Blur Kernel (odd, 1-9): ";
constexpr const char* MIN_AREA_PREFIX = "Min Contour Area (50-1000): ";
constexpr const char* EPSILON_PREFIX = "Epsilon Multiplier (0.005-0.05): ";

constexpr const char* CANNY_LOW_TIP =
    "Lower threshold for edge detection. Lower values detect more edges (including faint "
    "ones), but may add noise.";
constexpr const char* CANNY_HIGH_TIP =
    "Upper threshold for strong edges. Higher values keep only prominent edges, reducing "
    "noise but possibly missing weaker shapes.";
constexpr const char* BLUR_TIP =
    "Smooths the image to reduce noise. Larger (odd) values blur more, good for noisy "
    "diagrams but may lose fine details.";
constexpr const char* MIN_AREA_TIP =
    "Filters out small contours (e.g., noise). Increase to ignore smaller shapes in busy "
    "diagrams.";
constexpr const char* EPSILON_TIP =
    "Controls polygon simplification. Smaller values keep more vertices (detailed shapes); "
    "larger values simplify to fewer vertices.";

using Detections = std::shared_ptr<std::vector<DetectedPolygon>>;

void set_label(QLabel* label, const char* prefix, const std::string& value) {
    label->setText(QString::fromUtf8(prefix) + QString::fromStdString(value));
}

// Moves a slider to a value its variable took from elsewhere, without feeding it back.
void show_on_slider(QSlider* slider, int position) {
    // Without the blocker setValue() would emit valueChanged and write the variable again from
    // inside its own callback. A value outside the slider's range parks the handle at the nearer
    // end and leaves the variable as it was.
    const QSignalBlocker blocker(slider);
    slider->setValue(position);
}

}  // namespace

DetectionDialog::DetectionDialog(OstrealApp& app, QWidget* parent)
    : QDialog(parent, Qt::Dialog), app_(app), prompts_(app.prompts().bound_to(this)) {
    setObjectName("detection_dialog");
    setWindowTitle(DIALOG_TITLE);
    // Closing deletes the dialog, so no caller may hold a plain pointer past close(); the task
    // callbacks use a QPointer for this reason.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    resize(400, 450);
    set_dark_titlebar(this, is_windows_dark_mode());

    // Read once on opening, so each detection is given the same starting colour index and not the
    // one where the previous run stopped.
    color_start_ = app_.color_index;
    preview_group_ = app_._preview_group_name();

    // add_parameter() fetches this layout through layout() and casts it unchecked, so it must be
    // installed, as a QVBoxLayout, before the first call.
    auto* layout = new QVBoxLayout(this);
    canny_low_slider_ = add_parameter("canny_low", canny_low_label_, 0, 255, CANNY_LOW_TIP);
    canny_high_slider_ = add_parameter("canny_high", canny_high_label_, 0, 255, CANNY_HIGH_TIP);
    blur_slider_ = add_parameter("blur_kernel", blur_label_, 1, 9, BLUR_TIP);
    // The kernel is odd: a key's one-position step down would settle back where it started.
    blur_slider_->setSingleStep(2);
    blur_slider_->setPageStep(2);
    min_area_slider_ = add_parameter("min_area", min_area_label_, 50, 1000, MIN_AREA_TIP);
    // QSlider holds whole numbers, so the multiplier is scaled by 1000: 0.005 becomes 5 and 0.05
    // becomes 50. Rounding matters because a product just below a whole number would be cut to the
    // one beneath.
    epsilon_slider_ = add_parameter("epsilon_mult", epsilon_label_,
                                    static_cast<int>(std::lround(0.005 * EPSILON_STEPS)),
                                    static_cast<int>(std::lround(0.05 * EPSILON_STEPS)),
                                    EPSILON_TIP);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 20, 0, 20);
    buttons->setSpacing(20);
    layout->addLayout(buttons);
    auto* detect = new QPushButton("Detect Polygons", this);
    auto* keep = new QPushButton("Keep", this);
    auto* cancel = new QPushButton("Cancel", this);
    detect->setObjectName("detect_button");
    keep->setObjectName("keep_button");
    cancel->setObjectName("cancel_button");
    buttons->addStretch(1);
    for (QPushButton* button : {detect, keep, cancel}) {
        // Keeps Enter from pressing one of these buttons, which a QDialog otherwise allows.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    connect(detect, &QPushButton::clicked, this, guarded([this] { _run_detection(); }));
    connect(keep, &QPushButton::clicked, this, guarded([this] { keep_preview(); }));
    connect(cancel, &QPushButton::clicked, this, guarded([this] { cancel_preview(); }));

    // Integer sliders take the whole part of their position; the blur slider settles on the
    // odd kernel it stands for.
    connect(canny_low_slider_, &QSlider::valueChanged, this,
            guarded([this](int v) { canny_low.set(v); }));
    connect(canny_high_slider_, &QSlider::valueChanged, this,
            guarded([this](int v) { canny_high.set(v); }));
    connect(blur_slider_, &QSlider::valueChanged, this,
            guarded([this](int v) { blur_kernel.set(odd_blur_kernel(v)); }));
    connect(min_area_slider_, &QSlider::valueChanged, this,
            guarded([this](int v) { min_area.set(v); }));
    // Position 12 is stored as 0.012, so one slider step is 0.001.
    connect(epsilon_slider_, &QSlider::valueChanged, this, guarded([this](int v) {
                epsilon_mult.set(static_cast<double>(v) / EPSILON_STEPS);
            }));

    // Every write of a variable, from a slider or elsewhere, rewrites its label.
    canny_low.add_callback([this](long long v) {
        show_on_slider(canny_low_slider_, static_cast<int>(v));
        update_canny_low_label();
    });
    canny_high.add_callback([this](long long v) {
        show_on_slider(canny_high_slider_, static_cast<int>(v));
        update_canny_high_label();
    });
    // When the slider stood on an even position, the value arriving here is already the odd
    // kernel, and this call moves the handle onto it.
    blur_kernel.add_callback([this](long long v) {
        show_on_slider(blur_slider_, static_cast<int>(v));
        update_blur_label();
    });
    min_area.add_callback([this](long long v) {
        show_on_slider(min_area_slider_, static_cast<int>(v));
        update_min_area_label();
    });
    epsilon_mult.add_callback([this](double v) {
        // Rounds for the same reason as the range above: truncation could put the handle one step
        // too low.
        show_on_slider(epsilon_slider_, static_cast<int>(std::lround(v * EPSILON_STEPS)));
        update_epsilon_label();
    });
    // Writing each variable its own value runs the callbacks, which bring handles and labels to
    // the starting values. This has to come after the callbacks are added; until then the labels
    // are empty and the handles stand at their minimum.
    canny_low.set(canny_low.get());
    canny_high.set(canny_high.get());
    blur_kernel.set(blur_kernel.get());
    min_area.set(min_area.get());
    epsilon_mult.set(epsilon_mult.get());
}

DetectionDialog::~DetectionDialog() {
    // A detection still running is dropped: nothing arrives for a dialog that is gone.
    if (task_) task_->cancel();
}

// Returns the slider and hands the label back through the reference, so the caller's member is
// filled before any label update uses it.
QSlider* DetectionDialog::add_parameter(const char* name, QLabel*& label, int minimum,
                                        int maximum, const char* tooltip) {
    auto* box = static_cast<QVBoxLayout*>(layout());
    label = new QLabel(this);
    label->setObjectName(QString::fromUtf8(name) + "_label");
    label->setContentsMargins(0, 5, 0, 5);
    box->addWidget(label);
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setObjectName(QString::fromUtf8(name) + "_slider");
    // setRange() pulls the slider's initial 0 up to the minimum, 50 for the area. The constructor
    // connects valueChanged only later, so this jump does not overwrite the variable's default of
    // 100.
    slider->setRange(minimum, maximum);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 0, 10, 0);
    row->addWidget(slider);
    box->addLayout(row);
    new Tooltip(label, QString::fromUtf8(tooltip));
    new Tooltip(slider, QString::fromUtf8(tooltip));
    return slider;
}

void DetectionDialog::update_canny_low_label() {
    set_label(canny_low_label_, CANNY_LOW_PREFIX, std::to_string(canny_low.get()));
}

void DetectionDialog::update_canny_high_label() {
    set_label(canny_high_label_, CANNY_HIGH_PREFIX, std::to_string(canny_high.get()));
}

void DetectionDialog::update_blur_label() {
    set_label(blur_label_, BLUR_PREFIX, std::to_string(blur_kernel.get()));
}

void DetectionDialog::update_min_area_label() {
    set_label(min_area_label_, MIN_AREA_PREFIX, std::to_string(min_area.get()));
}

void DetectionDialog::update_epsilon_label() {
    // Three decimals match the slider's step, so 0.01 reads "0.010" and neighbouring positions
    // never look alike.
    set_label(epsilon_label_, EPSILON_PREFIX, fmt::format("{:.3f}", epsilon_mult.get()));
}

void DetectionDialog::_run_detection() {
    if (finished_ || task_) return;
    // The old preview goes before the worker starts, so candidates from earlier values are not on
    // the canvas while the new run is under way.
    app_._clear_preview_group(preview_group_);
    app_._ensure_document_commands().update_group(preview_group_);

    // The working image is replaced, never written in place, so the worker may share it.
    const cv::Mat image = app_.cv_image;
    // The values are copied here, on the dialog's side, so the worker never touches the variables
    // and moving a slider during the run does not affect it.
    const DetectionOptions options{.canny_low = static_cast<double>(canny_low.get()),
                                   .canny_high = static_cast<double>(canny_high.get()),
                                   .blur_kernel = static_cast<double>(blur_kernel.get()),
                                   .minimum_area = static_cast<double>(min_area.get()),
                                   .epsilon_multiplier = epsilon_mult.get()};
    BackgroundWorker worker = [image, options](const CancellationToken& token,
                                               const ReportProgress&) -> std::any {
        // The result travels in a std::any that is read back as const; through the shared pointer
        // detection_finished() can still move the vector out instead of copying it.
        auto detections = std::make_shared<std::vector<DetectedPolygon>>(
            ImageProcessingService::detect_polygons(image, options));
        // The token is checked only after the detection returns, so cancelling does not cut the
        // computation short; it throws the result away.
        token.raise_if_cancelled();
        return Detections(std::move(detections));
    };
    // Becomes null when the dialog is deleted, so a late callback does nothing where a captured
    // this would dangle.
    QPointer<DetectionDialog> self(this);
    BackgroundTaskOptions task_options;
    task_options.parent = this;
    task_options.on_success = [self](const std::any& result) {
        if (self) self->detection_finished(result);
    };
    task_options.on_error = [self](const std::exception_ptr& error) {
        if (self) self->detection_failed(error);
    };
    // A cancelled run leaves the dialog open; freeing task_ makes Detect Polygons and Keep work
    // again.
    task_options.on_cancelled = [self] {
        if (self) self->task_.reset();
    };
    // Outcomes arrive later from the task poll, so no callback can reset task_ before this
    // assignment has stored it.
    task_ = app_._ensure_controllers().tasks.start(TASK_TITLE, std::move(worker),
                                                   std::move(task_options));
}

void DetectionDialog::detection_finished(const std::any& result) {
    // Freed before the early returns and the messages, so the next detection can start whichever
    // way this method ends.
    task_.reset();
    if (finished_) return;
    const Detections& detections = std::any_cast<const Detections&>(result);
    const std::size_t added =
        app_._add_detection_preview(preview_group_, std::move(*detections), color_start_);
    // The preview was emptied when the run began, so with nothing added it simply stays empty.
    if (added == 0) {
        (*prompts_).show_info(
            "No Polygons Detected",
            "No suitable polygons found with current parameters. Adjust and try again.");
        return;
    }
    // The message names the 'Preview' group whatever the group's own name is.
    (*prompts_).show_info("Preview Updated",
                             "Previewing " + std::to_string(added) +
                                 " polygons in the 'Preview' group. Adjust parameters and "
                                 "detect again if needed.");
}

void DetectionDialog::detection_failed(const std::exception_ptr& error) {
    task_.reset();
    if (finished_) return;
    std::string text;
    // Rethrowing is the way to learn the type inside an exception_ptr. A type with no handler here
    // leaves the method at once, with task_ already freed but without the clean-up and message
    // below.
    try {
        std::rethrow_exception(error);
    } catch (const ValueError& failure) {
        text = failure.what();
    } catch (const TypeError& failure) {
        text = failure.what();
    } catch (const cv::Exception& failure) {
        text = failure.what();
    }
    // Anything else is not a refusal of these parameters: it went on to the error handler.
    app_._clear_preview_group(preview_group_);
    (*prompts_).show_error("Detection Error", text);
}

// Ignored while a detection runs, because the preview has been emptied by then and its replacement
// is not there yet.
void DetectionDialog::keep_preview() {
    if (finished_ || task_) return;
    // Must be set before close(): closeEvent() calls discard_preview(), which would otherwise
    // clear the preview group.
    finished_ = true;
    app_._move_preview_to_permanent(preview_group_, color_start_);
    close();
}

// close() leads to discard_preview() a second time, where finished_ makes it return at once.
void DetectionDialog::cancel_preview() {
    discard_preview();
    close();
}

void DetectionDialog::discard_preview() {
    if (finished_) return;
    finished_ = true;
    // Stopping the task before clearing, with finished_ already set, keeps a late result from
    // filling the group again.
    if (task_) {
        task_->cancel();
        task_.reset();
    }
    app_._clear_preview_group(preview_group_);
}

// Escape reaches a QDialog as reject(), so it takes the same path as the Cancel button.
void DetectionDialog::reject() { guarded([this] { cancel_preview(); })(); }

// The window's close box comes straight here without cancel_preview(), so the preview has to be
// discarded here as well.
void DetectionDialog::closeEvent(QCloseEvent* event) {
    guarded([this] { discard_preview(); })();
    QWidget::closeEvent(event);  // QDialog's would call reject() again
}

}  // namespace quorrin
