// The dialogs' windows (preferences, help, image adjustments, polygon detection, calibration,
// label classes). The adapter keeps no state: every window and value its dialogs read or
// write is the application object's, so any other code finds them there.
#pragma once

#include <functional>
#include <memory>

#include "ports/ports.h"
#include "views/app_view.h"

class QEvent;
class QWidget;

namespace quorrin {

class DialogViews : public AppView {
public:
    using AppView::AppView;

    // An image and the working image are loaded and the document is writable: the rule of
    // every editing control of the side panels.
    bool _document_editing_allowed() const;
    // The modal class dialogs return once closed: true, or false (opening nothing) when
    // editing is not allowed.
    bool edit_class_dialog();
    bool add_class_dialog();
    bool rename_class_dialog();
    // Opens "Calibrate Ruler" for a measured length and returns at once; nothing when editing
    // is not allowed.
    QWidget* prompt_calibration_dialog(double pixel_distance);
    // The one Preferences window: raised when open, else built.
    QWidget* show_settings_window();
    QWidget* show_help_window(const QEvent* event = nullptr);
    // Opens "Image Adjustments"; when it is open, cancels it and returns nothing; nothing when
    // refused (no image, or a read-only document).
    QWidget* toggle_adjustment_panel();
    // Opens "Refine Detection Parameters", modal over the main window, and returns at once.
    QWidget* show_detection_dialog();
    // A new "Annotation Quality Control" window over the main window, shown and refreshed.
    QWidget* show_quality_control_window();
    // "Annotation Quality Rule Profile", modal over the open Quality Control window (else the
    // main window).
    QWidget* show_quality_rules_dialog(std::function<void()> refresh);
};

// The dialog port over the dialog views it owns.
class DialogViewsPort final : public DialogPort {
public:
    DialogViewsPort(OstrealApp& application, std::unique_ptr<DialogViews> view)
        : DialogPort(application), view_(std::move(view)) {}
    DialogViews& view() const { return *view_; }

    QWidget* preferences() override { return view_->show_settings_window(); }
    QWidget* help(const QEvent* event = nullptr) override { return view_->show_help_window(event); }
    QWidget* adjustments() override { return view_->toggle_adjustment_panel(); }
    QWidget* detection() override { return view_->show_detection_dialog(); }
    QWidget* calibration(double value) override { return view_->prompt_calibration_dialog(value); }
    bool add_class() override { return view_->add_class_dialog(); }
    bool edit_class() override { return view_->edit_class_dialog(); }
    bool rename_class() override { return view_->rename_class_dialog(); }
    QWidget* quality_control() override { return view_->show_quality_control_window(); }
    QWidget* quality_rules(std::function<void()> refresh) override {
        return view_->show_quality_rules_dialog(std::move(refresh));
    }

private:
    std::unique_ptr<DialogViews> view_;
};

}  // namespace quorrin
