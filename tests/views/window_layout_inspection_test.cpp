// The quality and inspection windows: the layout table's cases for these windows (the test is in window_layout_test.cpp).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "annotation_core/json/json_files.h"
#include "ports/menu_labels.h"
#include "qt_support/feature_window_fixture.h"
#include "views/annotation_qa_window.h"
#include "views/error_view.h"
#include "views/inspection_recipe_window.h"
#include "views/inspection_texts.h"
#include "views/inspection_view.h"
#include "views/spc_dashboard_window.h"

namespace quorrin {
namespace {

using testing::FeatureWindowFixture;
using testing::LayoutCase;
using testing::WindowLayout;
namespace labels = menu_labels;

// The fixture's members a case needs, named through a derived class as access allows.
struct InspectionParts : WindowLayout {
    static constexpr auto prompts_of = &InspectionParts::prompts;
    static constexpr auto root_of = &InspectionParts::root;
    static constexpr auto file_of = &InspectionParts::file;
    static constexpr auto titled = &InspectionParts::window_titled;
    static constexpr auto button_in = &InspectionParts::button_of;
};

QString qt(const std::string& text) { return QString::fromStdString(text); }

// A long name a user may give a template, a recipe or a workspace.
constexpr const char* LONG_NAME = "Left-hand bracket housing, final dimensional inspection, line 3";

// --- Inspection Twin -----------------------------------------------------------------------

// The longest lines: a failed run of many shapes whose alignment needs more anchors.
void twin_longest_lines(QWidget& window) {
    auto& twin = static_cast<InspectionWindow&>(window);
    InspectionReport report;
    report.unit = "mm";
    report.passed_measurements = 12345;
    report.failed_measurements = 12345;
    report.missing_features = 1234;
    report.extra_features = 1234;
    report.alignment.mode = "similarity";
    report.alignment.anchor_count = 2;
    report.alignment.rotation_degrees = -179.999;
    report.alignment.scale = 1.000001;
    report.alignment.rms_error = 12345.6789;
    report.alignment.position_check_available = false;
    twin.summary_line()->setText(qt(inspection_summary_line(report)));
    twin.alignment_line()->setText(qt(inspection_alignment_line(report)));
}

// A report of the two rectangles against their own template: its rows name the measurements,
// the boundary's name the longest of them.
void twin_report_rows(QWidget& window) {
    auto& twin = static_cast<InspectionWindow&>(window);
    if (twin.table()->topLevelItemCount() == 0) {
        twin.capture();
        twin.run_inspection();
    }
    EXPECT_FALSE(twin.table()->findItems("Maximum boundary deviation", Qt::MatchExactly, 1).isEmpty());
}

// --- SPC dashboard -------------------------------------------------------------------------

constexpr const char* SPC_TITLE = "Inspection Twin \u2014 Statistical Process Control";

// The dashboard over a batch report of six items measuring ten bores: ten series, as the
// dashboard is opened from the Twin without a batch in memory.
QWidget* open_spc_dashboard(FeatureWindowFixture& fixture) {
    QWidget* twin = WindowLayout::by_menu(MenuId::Tools, labels::INSPECTION_TWIN,
                                          "Inspection Twin \u2014 Golden Template")(fixture);
    if (!twin) return nullptr;
    Json items = Json::array();
    for (int item = 0; item < 6; ++item) {
        Json rows = Json::array();
        for (int bore = 1; bore <= 10; ++bore) {
            rows.push_back({{"shape", "Bore " + std::to_string(bore)}, {"shape_type", "circle"}, {"occurrence", 1},
                            {"metric_key", "diameter"}, {"actual", 10.0 + bore + 0.01 * ((item * 7) % 5)}});
        }
        items.push_back({{"id", "i" + std::to_string(item)}, {"image", "a.png"}, {"report", {{"rows", rows}}}});
    }
    const std::filesystem::path batch = (fixture.*InspectionParts::file_of)("spc-batch.json");
    atomic_write_json(batch, Json{{"format", "QuorrinInspectionBatchReport"}, {"workspace_name", "Line 3"},
                                  {"items", items}});
    (fixture.*InspectionParts::prompts_of).script(std::optional<std::filesystem::path>(batch));
    QPushButton* button = (fixture.*InspectionParts::button_in)(twin, "SPC Dashboard\u2026");
    if (!button) return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
    QWidget* dashboard = (fixture.*InspectionParts::titled)(SPC_TITLE);
    if (auto* spc = dynamic_cast<SpcDashboardWindow*>(dashboard)) {
        EXPECT_EQ(spc->table()->topLevelItemCount(), 10);
    }
    return dashboard;
}

void spc_longest_summary(QWidget& window) {
    auto& spc = static_cast<SpcDashboardWindow&>(window);
    Json analysis = spc.analysis();
    analysis["workspace_name"] = LONG_NAME;
    analysis["item_count"] = 123456;
    analysis["series_count"] = 12345;
    analysis["out_of_control_series"] = 12345;
    analysis["low_capability_series"] = 12345;
    spc.summary()->setText(qt(spc_summary_text(analysis)));
}

// --- Quality Control -----------------------------------------------------------------------

void quality_longest_summary(QWidget& window) {
    auto& quality = static_cast<AnnotationQAWindow&>(window);
    Json findings = Json::array();
    for (const char* severity : {"Error", "Warning", "Info"}) findings.push_back({{"severity", severity}});
    quality.summary()->setText(qt(quality_summary_text(123456, findings)));
}

// --- Inspection Recipe ---------------------------------------------------------------------

void recipe_longest_status(QWidget& window) {
    auto& recipe = static_cast<InspectionRecipeWindow&>(window);
    const Json features = Json::array({Json::object(), Json::object(), Json::object()});
    const Json active = {{"name", LONG_NAME},
                         {"revision", "AB-12"},
                         {"sequence", 12345},
                         {"inspection_profile", {{"features", features}}},
                         {"calibration_reference", {{"unit", "mm"}}}};
    recipe.status_line()->setText(qt(recipe_status_text(active)));
}

// --- Unexpected Error ----------------------------------------------------------------------

// Through the error window's own view, as the error controller shows a report; a long
// explanation and a log file deep in a user's folders.
QWidget* open_error_window(FeatureWindowFixture& fixture) {
    static std::unique_ptr<ErrorReportView> view;  // the window closes with the main window
    view = std::make_unique<ErrorReportView>((fixture.*InspectionParts::root_of).data());
    ExceptionReport report;
    report.report_id = "0123456789AB";
    report.timestamp = "2026-12-16T18:25:38+00:00";
    report.source = "Tk callback";
    report.summary =
        "std::runtime_error: The working image could not be converted for display because its colour "
        "model is not one this program reads; save it again as an RGB picture and open it once more.";
    report.details = "Report ID: 0123456789AB\nSource: Tk callback\n" + report.summary +
                     "\n\nTraceback (most recent call last):\n  frame 0\n  frame 1\n  frame 2";
    report.log_path =
        "/home/inspection-operator/.local/share/quorrin_studio/diagnostic-logs/2026-12-16/"
        "quorrin-studio-session-00042.log";
    return view->show(report);
}

const LayoutCase INSPECTION_WINDOWS[] = {
    {"QualityControl", WindowLayout::by_menu(MenuId::Tools, labels::QUALITY_CONTROL, "Annotation Quality Control"),
     {quality_longest_summary}},
    {"InspectionTwin",
     WindowLayout::by_menu(MenuId::Tools, labels::INSPECTION_TWIN, "Inspection Twin \u2014 Golden Template"),
     {twin_longest_lines, twin_report_rows},
     3,
     {{"inspection_results", 15}}},
    {"InspectionRecipe", WindowLayout::by_menu(MenuId::Tools, labels::INSPECTION_RECIPE, "Inspection Recipe"),
     {recipe_longest_status}},
    {"SpcDashboard", open_spc_dashboard, {spc_longest_summary}, 3, {{"spc_series", 10}, {"spc_chart", 0, 300}}},
    {"UnexpectedError", open_error_window},
};
INSTANTIATE_TEST_SUITE_P(FourScreensInspectionWindows, WindowLayout, ::testing::ValuesIn(INSPECTION_WINDOWS), testing::layout_case_name);

// The dashboard sized its table by the text's height, while the application draws taller
// rows: it showed seven of ten series at its opening size, and its chart ran off the bottom at
// the smallest. The layout check counts rows of text height, so the rows as drawn are checked
// here.
// On the large screen, where the dashboard opens at its own size.
class LargeScreenSpcDashboard : public FeatureWindowFixture {};

TEST_F(LargeScreenSpcDashboard, TenSeriesInViewAtTheOpeningSizeAndTheWholeChartAtTheSmallest) {
    open_workspace_with_shapes();
    auto* dashboard = dynamic_cast<SpcDashboardWindow*>(open_spc_dashboard(*this));
    ASSERT_NE(dashboard, nullptr);
    QTreeWidget* table = dashboard->table();
    QWidget* chart = dashboard->findChild<QWidget*>("spc_chart");
    ASSERT_NE(chart, nullptr);
    const auto rows_in_view = [table] {
        int shown = 0;
        for (int row = 0; row < table->topLevelItemCount(); ++row) {
            const QRect drawn = table->visualItemRect(table->topLevelItem(row));
            shown += !drawn.isEmpty() && table->viewport()->rect().contains(drawn);
        }
        return shown;
    };
    for (const QSize size : {QSize(980, 620), QSize(760, 500)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        dashboard->resize(size);
        dashboard->layout()->activate();
        QApplication::processEvents();
        // The chart draws on at least 180 pixels; on less its axis numbers fall off.
        EXPECT_GE(chart->height(), 180);
        EXPECT_LE(chart->geometry().bottom(), dashboard->height());
        if (size == QSize(980, 620)) EXPECT_EQ(rows_in_view(), 10);
        else EXPECT_GE(rows_in_view(), 4);
    }
}

}  // namespace
}  // namespace quorrin
