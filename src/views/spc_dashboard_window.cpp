/*
 * Shows one process-control analysis as a window with a summary line, a table with a row per
 * series, and a chart of the selected row. The constructor takes over the analysis and fills the
 * table from it; each row carries its index into the "series" array, which is how a selection
 * finds its way back to the data for the chart. The helpers above the class turn JSON values into
 * cell text and colours. show_spc_dashboard obtains the analysis first, from the batch in memory
 * or a picked file, and builds the window only once that has succeeded.
 */
#include "views/spc_dashboard_window.h"

#include <algorithm>

#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <fmt/format.h>

#include "annotation_core/document/document_records.h"
#include "annotation_core/base/errors.h"
#include "app/ostreal_app.h"
#include "controllers/inspection_controller.h"
#include "ports/prompts.h"
#include "annotation_core/json/value_semantics.h"
#include "runtime/exception_hooks.h"
#include "views/feature_window.h"
#include "views/spc_chart_widget.h"
#include "platform/window_placement.h"

namespace quorrin {

namespace {

struct SpcColumn {
    const char* heading;
    int width;
};
// Headings and opening widths in the order in which spc_series_cells returns its cells; a column
// added, dropped or moved here needs the same change there.
constexpr SpcColumn SPC_COLUMNS[] = {{"Feature", 190}, {"Measurement", 130}, {"N", 45},  {"Mean", 90},
                              {"Sigma", 90},    {"Cp", 70},           {"Cpk", 70}, {"Process state", 125}};

// Null becomes an empty cell, and a string is taken as it is, without the quotes a JSON dump would
// add.
std::string spc_text_of(const Json& value) {
    if (value.is_null()) return "";
    return value.is_string() ? value.get<std::string>() : str_of(value);
}

std::string general(const Json& value) {
    const std::optional<double> number = try_to_float(value);
    // Five significant digits, not decimals: 12.345678 gives "12.346" and 0.000012345678 gives
    // "1.2346e-05". A value that is no number falls back to its plain text.
    return number ? fmt::format("{:.5g}", *number) : spc_text_of(value);
}

std::string fixed3(const Json& value) {
    const std::optional<double> number = value.is_null() ? std::nullopt : try_to_float(value);
    // 1.33333 gives "1.333"; null and anything that does not convert give the dash, so a missing
    // index cannot be mistaken for 0.000.
    return number ? fmt::format("{:.3f}", *number) : "—";
}

// Compares the raw status, underscores included, so it must be given the value from the analysis
// and not the cell text. An unknown status gives null, and its row keeps the default text colour.
const char* spc_status_colour(const std::string& status) {
    if (status == "STABLE") return "#17823b";
    if (status == "OUT_OF_CONTROL") return "#c53131";
    if (status == "CAPABILITY_LOW") return "#c27612";
    if (status == "INSUFFICIENT") return "#5d6b78";
    return nullptr;
}

}  // namespace

std::string spc_summary_text(const Json& analysis) {
    return fmt::format("{} — {} samples, {} measurement series, {} out of control, {} low capability",
                       spc_text_of(member(analysis, "workspace_name")), spc_text_of(member(analysis, "item_count")),
                       spc_text_of(member(analysis, "series_count")),
                       spc_text_of(member(analysis, "out_of_control_series")),
                       spc_text_of(member(analysis, "low_capability_series")));
}

std::vector<std::string> spc_series_cells(const Json& series) {
    std::string status = spc_text_of(member(series, "status"));
    // "OUT_OF_CONTROL" is shown as "OUT OF CONTROL"; only this local copy changes.
    std::replace(status.begin(), status.end(), '_', ' ');
    return {fmt::format("{} [{}]", spc_text_of(member(series, "shape")), spc_text_of(member(series, "occurrence"))),
            spc_text_of(member(series, "metric_key")),
            spc_text_of(member(series, "count")),
            general(member(series, "mean")),
            general(member(series, "standard_deviation")),
            fixed3(member(series, "cp")),
            fixed3(member(series, "cpk")),
            status};
}

SpcDashboardWindow::SpcDashboardWindow(QWidget* parent, Json analysis)
    : QWidget(parent, transient_window_flags()), analysis_(std::move(analysis)) {
    set_up_feature_window(this, "spc_dashboard", "Inspection Twin — Statistical Process Control", {980, 620},
                          {760, 500});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    auto* heading = new QLabel("Statistical Process Control", this);
    heading->setFont(QFont("Segoe UI Semibold", 15));
    layout->addWidget(heading);
    summary_ = new QLabel(QString::fromStdString(spc_summary_text(analysis_)), this);
    summary_->setWordWrap(true);  // a long workspace name
    layout->addWidget(summary_);

    // Ten series at the opening; a short window takes the height from the table first, down
    // to four rows, and keeps the chart whole.
    auto* table = new FeatureTable(this);
    table->set_rows(10, 4);
    table_ = table;
    table_->setObjectName("spc_series");
    table_->setRootIsDecorated(false);
    table_->setUniformRowHeights(true);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    QStringList headings;
    for (const SpcColumn& column : SPC_COLUMNS) headings << column.heading;
    table_->setHeaderLabels(headings);
    table_->header()->setStretchLastSection(false);
    table_->header()->setDefaultAlignment(Qt::AlignCenter);
    int columns_width = 0;
    // The header labels set above create the columns, and a section has to exist before its resize
    // mode can be set. Only the first column stretches, so spare width goes to the feature names
    // while the others stay adjustable by hand. The widths add up to 810, which the table is then
    // told.
    for (int c = 0; c < static_cast<int>(std::size(SPC_COLUMNS)); ++c) {
        columns_width += SPC_COLUMNS[c].width;
        table_->setColumnWidth(c, SPC_COLUMNS[c].width);
        table_->header()->setSectionResizeMode(c, c == 0 ? QHeaderView::Stretch : QHeaderView::Interactive);
    }
    table->set_columns_width(columns_width);
    const Json& all = member(analysis_, "series");
    QList<QTreeWidgetItem*> rows;
    // A "series" value that is not an array leaves the table empty instead of failing.
    for (std::size_t i = 0; all.is_array() && i < all.size(); ++i) {
        QStringList cells;
        for (const std::string& cell : spc_series_cells(all[i])) cells << QString::fromStdString(cell);
        auto* row = new QTreeWidgetItem(cells);
        // The position in the "series" array, kept in column 0, where show_selected_series reads
        // it.
        row->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
        const char* colour = spc_status_colour(spc_text_of(member(all[i], "status")));
        for (int c = 0; c < cells.size(); ++c) {
            row->setTextAlignment(c, Qt::AlignCenter);
            if (colour) row->setForeground(c, QColor(colour));
        }
        rows.push_back(row);
    }
    table_->addTopLevelItems(rows);
    layout->addWidget(table_);

    chart_ = new SpcChartWidget(this);
    layout->addWidget(chart_, 1);

    // Connected before the first row is made current, so that this selection already draws its
    // chart. With no rows nothing is selected and the chart keeps its initial null series.
    connect(table_, &QTreeWidget::itemSelectionChanged, this, guarded([this] { show_selected_series(); }));
    if (!rows.isEmpty()) table_->setCurrentItem(rows.front());
}

void SpcDashboardWindow::show_selected_series() {
    const QList<QTreeWidgetItem*> selected = table_->selectedItems();
    const Json& all = member(analysis_, "series");
    // Clearing the selection also lands here; the chart then keeps the series it last showed.
    if (selected.isEmpty() || !all.is_array()) return;
    const std::size_t index = selected.front()->data(0, Qt::UserRole).toULongLong();
    if (index < all.size()) chart_->set_series(all[index]);
}

SpcDashboardWindow* show_spc_dashboard(QWidget* parent, OstrealApp& app, InspectionController& controller) {
    // Refusals are told over the window that asked for the dashboard.
    const std::unique_ptr<Prompts> over_parent = app.prompts().bound_to(parent);
    // over_parent owns these prompts and lives until the function returns, so the reference held
    // by the lambda below stays valid throughout.
    Prompts& prompts = *over_parent;
    // Returns null after showing the message, so a handler can report and leave in one statement.
    const auto failed = [&prompts](const char* text) {
        prompts.show_error("SPC Dashboard", text);
        return nullptr;
    };
    Json analysis;
    // Both ways of getting an analysis share the handlers below, so a failure in either ends
    // before a window exists.
    try {
        if (controller.last_batch()) {
            analysis = controller.analyze_spc();
        } else {
            // Only a missing batch asks for a file; a batch that does not analyse says why.
            const std::optional<std::filesystem::path> path = prompts.ask_open_filename(
                "Open Inspection Batch Report for SPC", {{"Inspection JSON", {"*.json"}}, {"All Files", {"*.*"}}});
            if (!path) return nullptr;
            analysis = controller.load_spc_batch(*path);
        }
    } catch (const TaskCancelled&) {
        return nullptr;  // cancelled behind its progress window: nothing opens
    } catch (const OsError& error) {
        return failed(error.what());
    } catch (const ValueError& error) {
        return failed(error.what());
    } catch (const TypeError& error) {
        return failed(error.what());
    }
    // A child of the main window, so it stays above it however the asking window is stacked.
    auto* window = new SpcDashboardWindow(app.root() ? app.root() : parent, std::move(analysis));
    window->show();
    return window;
}

}  // namespace quorrin
