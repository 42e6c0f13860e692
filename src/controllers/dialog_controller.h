// Help, preferences, image adjustments and the ruler calibration dialog, through its port.
#pragma once

#include <memory>

#include "controllers/not_available.h"
#include "ports/ports.h"

class QWidget;

namespace quorrin {

class DialogController {
public:
    explicit DialogController(std::unique_ptr<DialogPort> port) : port_(std::move(port)) {}
    DialogController(const DialogController&) = delete;
    DialogController& operator=(const DialogController&) = delete;

    DialogPort& port() const { return *port_; }
    QWidget* help() { throw NotAvailableError("The help center"); }
    void preferences() {}
    void image_adjustments() {}
    // The calibration dialog's window, or nothing when none is opened.
    QWidget* calibration(double pixel_distance) { return nullptr; }
    // The New Class and Edit Class dialogs of the Classes tab.
    void add_class() { throw NotAvailableError("The New Class dialog"); }
    void edit_class() { throw NotAvailableError("The Edit Class dialog"); }

private:
    std::unique_ptr<DialogPort> port_;
};

}  // namespace quorrin
