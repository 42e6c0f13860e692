// The general dialogs (Preferences, Help Center, Image Adjustments, polygon detection, ruler
// calibration and the label-class dialogs), opened through the dialog port only; each operation returns what the
// port returns.
#pragma once

#include <functional>
#include <memory>

#include "ports/ports.h"

class QEvent;
class QWidget;

namespace quorrin {

class DialogController {
public:
    explicit DialogController(std::unique_ptr<DialogPort> port) : port_(std::move(port)) {}
    DialogController(const DialogController&) = delete;
    DialogController& operator=(const DialogController&) = delete;

    DialogPort& port() const { return *port_; }

    // The Preferences window, built or raised.
    QWidget* preferences() { return port_->preferences(); }
    QWidget* help(const QEvent* event = nullptr) { return port_->help(event); }
    // The Image Adjustments window opened, or nothing when it was open (cancelled) or refused.
    QWidget* image_adjustments() { return port_->adjustments(); }
    // "Refine Detection Parameters" opened over the main window (modal); the caller has asked.
    QWidget* auto_detect() { return port_->detection(); }
    // The calibration dialog for a ruler line, or nothing when editing is not allowed.
    QWidget* calibration(double pixel_distance) { return port_->calibration(pixel_distance); }
    // The modal class dialogs: false when editing is not allowed, else true once closed.
    bool add_class() { return port_->add_class(); }
    bool edit_class() { return port_->edit_class(); }
    bool rename_class() { return port_->rename_class(); }
    // The Annotation Quality Control window, newly built and refreshed.
    QWidget* quality_control() { return port_->quality_control(); }
    QWidget* quality_rules(std::function<void()> refresh) { return port_->quality_rules(std::move(refresh)); }

private:
    std::unique_ptr<DialogPort> port_;
};

}  // namespace quorrin
