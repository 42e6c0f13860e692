// The "Smart Boundary from Image" dialog: settings, a preview that takes foreground and
// background hint clicks (each burst re-analysed once, 180 ms after the last), the analysis
// lines and the decisions. Nothing in the document changes before a decision.
#pragma once

#include <memory>

#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "annotation_core/document/document_records.h"
#include "ports/ui_scheduler.h"
#include "ports/view_ports.h"
#include "views/app_view.h"
#include "ports/prompts.h"

class QLabel;
class QPushButton;
class QRadioButton;

namespace quorrin {

class FreeTextSpinBox;
class SmartBoundaryController;
class SmartBoundaryPreview;
struct PrimitiveFit;
struct SmartBoundaryAnalysis;
struct SmartBoundaryResult;

// How the dialog names a primitive type ("circle" reads "Circle").
std::string smart_boundary_label(const std::string& shape_type);
// The analysis lines: the boundary's measures and hint counts; the recognised primitive with
// its errors and whether it is safe to apply.
std::string smart_boundary_metrics_text(const SmartBoundaryResult& boundary);
std::string smart_boundary_geometry_text(const PrimitiveFit& fit);
// The primitive button once a primitive is recognised: "Apply Recognized Circle".
std::string smart_boundary_primitive_action(const std::string& shape_type);

class SmartBoundaryWindow : public QWidget {
public:
    SmartBoundaryWindow(QWidget* parent, UiScheduler& scheduler, SmartBoundaryController& controller);
    ~SmartBoundaryWindow() override;

    // An analysis now ("Analyze Again", opening) or, `silent`, after hint changes.
    void analyze(bool silent = false);
    // A click on the preview at widget position (x, y).
    void preview_click(QPointF position, Qt::MouseButton button);
    // A hint at an image point: replaces hints of the other kind within 5 pixels.
    void add_hint(cv::Point2d point, bool foreground);
    void undo_hint();
    void clear_hints();

    SmartBoundaryPreview* preview() const { return preview_; }
    FreeTextSpinBox* iterations_box() const { return iterations_; }
    FreeTextSpinBox* simplification_box() const { return simplification_; }
    FreeTextSpinBox* threshold_box() const { return threshold_; }
    QRadioButton* foreground_choice() const { return foreground_choice_; }
    QRadioButton* background_choice() const { return background_choice_; }
    QPushButton* undo_button() const { return undo_button_; }
    QPushButton* clear_button() const { return clear_button_; }
    QPushButton* analyze_button() const { return analyze_button_; }
    QPushButton* reject_button() const { return reject_button_; }
    QPushButton* primitive_button() const { return primitive_button_; }
    QPushButton* accept_button() const { return accept_button_; }
    QLabel* metrics_line() const { return metrics_; }
    QLabel* geometry_line() const { return geometry_; }
    QLabel* status_line() const { return status_; }
    const PointList& foreground_hints() const { return foreground_; }
    const PointList& background_hints() const { return background_; }
    bool has_analysis() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct HintLists {
        PointList foreground;
        PointList background;
    };
    QWidget* build_settings();
    QWidget* build_decisions();
    void schedule_reanalysis();
    void cancel_timer();
    void on_analysis(SmartBoundaryAnalysis analysis);
    void on_failure(const std::string& error, bool silent);
    void update_hint_buttons();
    void set_actions_enabled(bool accept, bool primitive);
    void redraw_preview();
    void decide(bool use_primitive);

    UiScheduler& scheduler_;
    SmartBoundaryController& controller_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    std::unique_ptr<SmartBoundaryAnalysis> analysis_;
    PointList foreground_;
    PointList background_;
    std::vector<HintLists> history_;
    std::optional<CallbackId> timer_;

    SmartBoundaryPreview* preview_ = nullptr;
    FreeTextSpinBox* iterations_ = nullptr;
    FreeTextSpinBox* simplification_ = nullptr;
    FreeTextSpinBox* threshold_ = nullptr;
    QRadioButton* foreground_choice_ = nullptr;
    QRadioButton* background_choice_ = nullptr;
    QPushButton* undo_button_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    QPushButton* analyze_button_ = nullptr;
    QPushButton* reject_button_ = nullptr;
    QPushButton* primitive_button_ = nullptr;
    QPushButton* accept_button_ = nullptr;
    QLabel* metrics_ = nullptr;
    QLabel* geometry_ = nullptr;
    QLabel* status_ = nullptr;
};

class SmartBoundaryView : public AppView, public SmartBoundaryPort {
public:
    using AppView::AppView;
    // The window holds the controller: it never outlives the view, even when a close has only
    // scheduled its deletion.
    ~SmartBoundaryView() override;
    // Opens the dialog and analyses at once, or raises the open one; returns it.
    QWidget* show(SmartBoundaryController& controller) override;
    SmartBoundaryWindow* window() const { return window_; }

private:
    QPointer<SmartBoundaryWindow> window_;
};

}  // namespace quorrin
