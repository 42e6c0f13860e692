// "Inspection Twin — Statistical Process Control": one process-control analysis, its series
// table and the control chart of the selected series. Each window keeps its own analysis.
#pragma once

#include <string>
#include <vector>

#include <QWidget>

#include "annotation_core/json/json_types.h"

class QLabel;
class QTreeWidget;

namespace quorrin {

class SpcChartWidget;

// "{workspace} — {n} samples, {s} measurement series, {o} out of control, {l} low capability".
std::string spc_summary_text(const Json& analysis);
// The eight cells of a series row: "Bore [2]", metric, count, mean and sigma in 5 significant
// digits, Cp and Cpk in 3 decimals ("—" when null), the status with blanks for "_".
std::vector<std::string> spc_series_cells(const Json& series);

class SpcDashboardWindow : public QWidget {
public:
    SpcDashboardWindow(QWidget* parent, Json analysis);

    const Json& analysis() const { return analysis_; }
    QLabel* summary() const { return summary_; }
    QTreeWidget* table() const { return table_; }
    SpcChartWidget* chart() const { return chart_; }

private:
    void show_selected_series();

    Json analysis_;
    QLabel* summary_ = nullptr;
    QTreeWidget* table_ = nullptr;
    SpcChartWidget* chart_ = nullptr;
};

class InspectionController;
class OstrealApp;

// Opens a new dashboard, kept above the main window, for the analysis of the batch in memory;
// without one, for a batch report file the user picks (nothing when cancelled). The file
// dialog and errors (boxed under "SPC Dashboard", opening nothing) come over `parent`, the
// window that asked.
SpcDashboardWindow* show_spc_dashboard(QWidget* parent, OstrealApp& app, InspectionController& controller);

}  // namespace quorrin
