// The Inspection Twin window: the golden template's fields and commands, the results of the
// last run, per-measurement tolerances, the GD&T dialog, the heat overlay and the workspace
// batch. Every button calls one controller operation and shows its error in a box.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "annotation_core/inspection/inspection.h"
#include "annotation_core/json/json_types.h"
#include "ports/inspection_view_port.h"
#include "views/app_view.h"
#include "ports/prompts.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace quorrin {

class InspectionController;
class InspectionRecipeWindow;
class Prompts;

// "Inspection Twin — Boundary Deviation Overlay": the legend above the heat picture.
class DeviationOverlayWindow : public QWidget {
public:
    DeviationOverlayWindow(QWidget* parent, const QImage& picture);
    QLabel* legend() const { return legend_; }
    QLabel* picture() const { return picture_; }

private:
    QLabel* legend_ = nullptr;
    QLabel* picture_ = nullptr;
};

class InspectionWindow : public QWidget {
public:
    InspectionWindow(QWidget* root, OstrealApp& app, InspectionController& controller);

    // The button handlers, in the window's order.
    void capture();
    void run_inspection();
    void save_template();
    void load_template();
    void remove_template();
    void set_selected_tolerance();
    void use_global_tolerance();
    void configure_gdt();
    void show_overlay();
    void run_workspace_batch();
    void export_evidence();
    // "Inspection Recipe...": the one recipe manager over this window, raised when open; the
    // template of a recipe it loads shows in this window's fields.
    void open_recipe_manager();
    // "SPC Dashboard…": a new dashboard over this window each time, unless the user cancels
    // or the analysis fails.
    void open_spc_dashboard();
    // Forgets the report: empty table, alignment not run, overlay button off.
    void forget_report();
    // Another drawing is open (load, workspace switch, undo): its report is gone and the
    // summary tells the template it has, or that it has none.
    void follow_document();
    // The profile's name and tolerances into the fields and its line into the summary; an
    // empty profile changes nothing.
    void show_profile(const Json& profile);
    // The box for a stored profile that could not be read when the window was built: over
    // the window once it is on screen, with the fields and summary already showing. Once.
    void report_unreadable_profile();

    QLineEdit* name_entry() const { return name_; }
    QLineEdit* linear_entry() const { return linear_; }
    QLineEdit* area_entry() const { return area_; }
    QLineEdit* angle_entry() const { return angle_; }
    QPushButton* button(const QString& text) const;
    QLabel* summary_line() const { return summary_; }
    QLabel* alignment_line() const { return alignment_; }
    QTreeWidget* table() const { return table_; }
    const std::optional<InspectionReport>& last_report() const { return last_report_; }
    DeviationOverlayWindow* overlay_window() const { return overlay_; }
    InspectionRecipeWindow* recipe_window() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* build_fields();
    void add_buttons(const std::vector<std::pair<QString, void (InspectionWindow::*)()>>& buttons);
    void fill_table(const InspectionReport& report);
    void clear_results();
    // The row shown in the selected table line, when it has a measurement key.
    const InspectionRow* selected_row() const;
    void apply_tolerance(const InspectionRow& row, const Json& tolerance);
    Prompts& prompts() const;

    OstrealApp& app_;
    InspectionController& controller_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    std::optional<InspectionReport> last_report_;
    std::optional<std::string> unreadable_profile_;
    QPointer<DeviationOverlayWindow> overlay_;
    QPointer<InspectionRecipeWindow> recipe_window_;
    // Kept above the main window, they close with this one.
    std::vector<QPointer<QWidget>> dashboards_;

    QLineEdit* name_ = nullptr;
    QLineEdit* linear_ = nullptr;
    QLineEdit* area_ = nullptr;
    QLineEdit* angle_ = nullptr;
    QPushButton* overlay_button_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* alignment_ = nullptr;
    QTreeWidget* table_ = nullptr;
};

class InspectionView : public AppView, public InspectionViewPort {
public:
    using AppView::AppView;
    ~InspectionView() override;

    QWidget* show(InspectionController& controller) override;
    QWidget* _show_recipe_manager(InspectionController& controller) override;
    // The open window; null when closed.
    InspectionWindow* window() const { return window_; }

private:
    QPointer<InspectionWindow> window_;
};

}  // namespace quorrin
