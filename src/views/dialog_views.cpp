/*
 * Opens the application's dialogs on request, with the state they share kept on the application
 * object. The three class dialogs block in exec() and answer whether editing was allowed, while
 * the other windows are created on the heap, shown and returned at once. Preferences and image
 * adjustments are remembered on the application object, so a second request finds the open window,
 * whereas calibration, detection and quality control build a new one at each call.
 */
#include "views/dialog_views.h"

#include <QPointer>
#include <QWidget>

#include "annotation_core/base/errors.h"
#include "app/ostreal_app.h"
#include "ports/prompts.h"
#include "views/annotation_qa_window.h"
#include "views/calibration_dialog.h"
#include "views/class_dialogs.h"
#include "views/detection_dialog.h"
#include "views/help_center.h"
#include "views/image_adjustments_window.h"
#include "views/preferences_window.h"

namespace quorrin {

bool DialogViews::_document_editing_allowed() const { return app()._layer_editing_allowed(); }

bool DialogViews::edit_class_dialog() {
    OstrealApp& app = this->app();
    if (!_document_editing_allowed()) return false;
    const std::optional<long long> index = app._selected_class_index();
    if (!index) {
        // True still goes back after this message: the result says that editing was allowed, not
        // that a class was changed.
        app.prompts().show_info("Edit Class", "Please select a class to edit.");
        return true;
    }
    ClassDialog dialog(app, *index, app.root());
    dialog.exec();
    return true;
}

bool DialogViews::add_class_dialog() {
    OstrealApp& app = this->app();
    if (!_document_editing_allowed()) return false;
    // No index makes this the dialog for a new class; edit_class_dialog passes the selected one.
    ClassDialog dialog(app, std::nullopt, app.root());
    dialog.exec();
    return true;
}

bool DialogViews::rename_class_dialog() {
    OstrealApp& app = this->app();
    if (!_document_editing_allowed()) return false;
    const std::optional<long long> index = app._selected_class_index();
    if (!index) {
        app.prompts().show_info("Rename Class", "Please select a class to rename.");
        return true;
    }
    RenameClassDialog dialog(app, *index, app.root());
    dialog.exec();
    return true;
}

QWidget* DialogViews::prompt_calibration_dialog(double pixel_distance) {
    OstrealApp& app = this->app();
    if (!_document_editing_allowed()) return nullptr;
    auto* dialog = new CalibrationDialog(app, pixel_distance, app.root());
    dialog->show();
    return dialog;
}

QWidget* DialogViews::show_settings_window() {
    OstrealApp& app = this->app();
    if (QWidget* open = app.settings_window) {
        open->showNormal();
        open->raise();
        open->activateWindow();
        return open;
    }
    auto* window = new PreferencesWindow(app, app.root());
    app.settings_window = window;
    window->show();
    // The window can be closed and deleted before the idle callback runs, so the callback holds a
    // QPointer and does nothing once that is null.
    QPointer<QWidget> shown(window);
    app.scheduler().after_idle([shown] {
        if (!shown) return;
        shown->activateWindow();
        shown->setFocus();
    });
    return window;
}

QWidget* DialogViews::show_help_window(const QEvent*) { return show_help_center(app()); }

QWidget* DialogViews::toggle_adjustment_panel() {
    OstrealApp& app = this->app();
    // An open panel is dealt with before the image and read-only checks, so it can be dismissed
    // even when those would refuse to open it.
    if (app.adjustment_window) {
        if (app._cancel_adjustment_preview) {
            // Runs a copy, so that the function being executed survives if the application's field
            // is reassigned or cleared during the call.
            const std::function<void()> cancel = app._cancel_adjustment_preview;
            cancel();
        } else {
            app.adjustment_window->close();
        }
        return nullptr;
    }
    if (app.image.empty() || app.cv_image.empty() || app.cv_image_raw.empty() ||
        app.document_read_only()) {
        return nullptr;
    }
    auto* window = new ImageAdjustmentsWindow(app, app.root());
    QPointer<ImageAdjustmentsWindow> open(window);
    app.adjustment_window = window;
    // This callback can stay on the application object after the window is gone; the QPointer then
    // turns it into a no-op.
    app._cancel_adjustment_preview = [open] {
        if (open) open->cancel();
    };
    window->show();
    return window;
}

QWidget* DialogViews::show_detection_dialog() {
    OstrealApp& app = this->app();
    auto* dialog = new DetectionDialog(app, app.root());
    dialog->show();
    return dialog;
}

QWidget* DialogViews::show_quality_control_window() {
    OstrealApp& app = this->app();
    auto* window = new AnnotationQAWindow(app, app.root());
    window->show();
    window->refresh();
    return window;
}

QWidget* DialogViews::show_quality_rules_dialog(std::function<void()> refresh) {
    OstrealApp& app = this->app();
    QWidget* over = app.qa_window ? app.qa_window.data() : app.root();
    auto* dialog = new AnnotationQARulesDialog(app, std::move(refresh), over);
    dialog->show();
    return dialog;
}

}  // namespace quorrin
