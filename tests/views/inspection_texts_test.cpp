// What the Inspection Twin window writes: table cells, summary and alignment lines, heat
// colours, GD&T entries and the result boxes, under any locale.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "views/inspection_texts.h"

namespace quorrin {
namespace {

// These tests feed hand-built reports, rows and JSON to the text functions of the Inspection Twin
// window and compare the exact strings and colours that come back. No window or application is
// needed, since the functions only turn values into text. Two small builders, row and aligned,
// fill just the fields a case depends on, and most tests walk a table of inputs and expected
// results. This dash stands in a cell whose number is absent.
constexpr const char* DASH = "\u2014";

// Shape and metric are fixed, so the cases differ only in numbers, tolerance source and status. An
// empty optional means that the row has no such number.
InspectionRow row(std::optional<double> reference, std::optional<double> actual,
                  std::optional<double> deviation, std::optional<double> tolerance,
                  std::string source, std::string status) {
    InspectionRow r;
    r.shape = "Plate";
    r.metric = "Long side";
    r.metric_key = "long_side";
    r.reference = reference;
    r.actual = actual;
    r.deviation = deviation;
    r.tolerance = tolerance;
    r.tolerance_source = std::move(source);
    r.status = std::move(status);
    return r;
}

TEST(InspectionTexts, RowCellsRoundToFourDecimalsSignTheDeviationAndMarkOwnTolerances) {
    struct Case {
        InspectionRow row;
        std::array<std::string, 7> cells;
    };
    // Of the sources tried, only "feature" puts a star after the tolerance; "global", "geometric"
    // and "none" do not. A zero deviation still gets its plus sign, and a tolerance of 1e-9 shows
    // as 0.0000 while the row passes.
    const Case cases[] = {
        {row(100.0, 100.125, 0.125, 0.5, "global", "pass"),
         {"Plate", "Long side", "100.0000", "100.1250", "+0.1250", "0.5000", "PASS"}},
        {row(12.5, 11.25, -1.25, 0.25, "feature", "fail"),
         {"Plate", "Long side", "12.5000", "11.2500", "-1.2500", "0.2500 *", "FAIL"}},
        // A missing feature: no numbers at all.
        {row(std::nullopt, std::nullopt, std::nullopt, std::nullopt, "none", "missing"),
         {"Plate", "Long side", DASH, DASH, DASH, DASH, "MISSING"}},
        // Ties on the exact binary value: 0.00005 is stored just above, 2.00005 just below.
        {row(0.00005, 2.00005, 0.0, 1e-9, "geometric", "pass"),
         {"Plate", "Long side", "0.0001", "2.0000", "+0.0000", "0.0000", "PASS"}},
    };
    for (const Case& c : cases) EXPECT_EQ(inspection_row_cells(c.row), c.cells);
}

// Sets only the unit and the alignment; the rest of the report keeps its defaults. An empty rms
// goes with the unavailable mode, where there is no fit to measure.
InspectionReport aligned(std::string mode, long long anchors, double rotation, double scale,
                         std::optional<double> rms, bool position_checks, std::string unit) {
    InspectionReport report;
    report.unit = std::move(unit);
    report.alignment.mode = std::move(mode);
    report.alignment.anchor_count = anchors;
    report.alignment.rotation_degrees = rotation;
    report.alignment.scale = scale;
    report.alignment.rms_error = rms;
    report.alignment.position_check_available = position_checks;
    return report;
}

TEST(InspectionTexts, AlignmentLineNamesModeAnchorsRotationScaleAndTheAnchorNote) {
    // Starts with a space because it is appended straight after the unit of the RMS value.
    const std::string note = " \u2014 at least 3 matched anchors are required for position checks.";
    struct Case {
        InspectionReport report;
        std::string line;
    };
    // Only the similarity case prints a scale. Its 1.0000125 is stored just below that value, so
    // six decimals give 1.000012 and not 1.000013. Rotation has three decimals and a sign even at
    // zero, while RMS has four decimals and takes the report's unit.
    const Case cases[] = {
        {aligned("rigid", 3, 0.25, 1.0, 0.0125, true, "mm"),
         "Alignment: rigid, 3 anchor(s), rotation +0.250\u00b0, RMS 0.0125 mm"},
        {aligned("rigid", 2, -1.5, 1.0, 0.0, false, "mm"),
         "Alignment: rigid, 2 anchor(s), rotation -1.500\u00b0, RMS 0.0000 mm" + note},
        {aligned("similarity", 4, 0.0, 1.0000125, 0.5, true, "px"),
         "Alignment: similarity, 4 anchor(s), rotation +0.000\u00b0, scale 1.000012, RMS 0.5000 px"},
        {aligned("translation", 1, 0.0, 1.0, 0.0, false, "in"),
         "Alignment: translation, 1 anchor(s), rotation +0.000\u00b0, RMS 0.0000 in" + note},
        // No anchors at all: one sentence, without the note.
        {aligned("unavailable", 0, 0.0, 1.0, std::nullopt, false, "mm"),
         "Alignment unavailable \u2014 template has no compatible anchors."},
    };
    for (const Case& c : cases) EXPECT_EQ(inspection_alignment_line(c.report), c.line);
}

TEST(InspectionTexts, SummaryAndStoredProfileLines) {
    // The failed and missing counts are not set before the first check, which therefore relies on
    // their defaults being 0.
    InspectionReport report;
    report.passed = true;
    report.passed_measurements = 7;
    report.extra_features = 1;
    EXPECT_EQ(inspection_summary_line(report), "PASS \u2014 7 passed, 0 failed, 0 missing, 1 extra");
    // The same report is changed and used again, so the 7 passed and 1 extra carry over into the
    // second line.
    report.passed = false;
    report.failed_measurements = 2;
    report.missing_features = 3;
    EXPECT_EQ(inspection_summary_line(report), "FAIL \u2014 7 passed, 2 failed, 3 missing, 1 extra");
    // The features are empty objects, as the line needs only their number. The profile's name does
    // not appear in it.
    const Json profile = {{"name", "Bracket"}, {"unit", "mm"}, {"features", Json::array({Json::object(), Json::object()})}};
    EXPECT_EQ(stored_profile_line(profile), "Stored: 2 measurable shape(s), unit: mm");
}

// Each limit belongs to the lower band: 0.5 is still green and 1.0 still amber, and the smallest
// step tried above them changes the colour.
TEST(InspectionTexts, HeatColourBandsWithInfinityRed) {
    const HeatColor green{35, 185, 85, 230}, amber{245, 180, 35, 235}, red{220, 45, 45, 240};
    const std::pair<double, HeatColor> cases[] = {
        {0.0, green}, {0.5, green}, {0.5000001, amber}, {1.0, amber},
        {1.0000001, red}, {std::numeric_limits<double>::infinity(), red},
    };
    // The ratio is added to the message because all cases fail on this same line.
    for (const auto& [ratio, colour] : cases) EXPECT_EQ(heat_color(ratio), colour) << ratio;
}

TEST(InspectionTexts, GdtEntriesCarryTheFeatureNumberBeforeTheFirstDot) {
    // The name has a dot of its own. Reading up to the last dot would take "12. Hole 2" for the
    // number, so the first dot has to end it.
    const Json feature = {{"name", "Hole 2.5 mm"}, {"shape_type", "circle"}};
    // The index counts from 0 and the entry from 1, so 11 becomes "12.". Reading the entry back
    // gives 12 again, the number and not the index.
    EXPECT_EQ(gdt_feature_entry(11, feature), "12. Hole 2.5 mm [circle]");
    EXPECT_EQ(gdt_feature_number("12. Hole 2.5 mm [circle]"), 12u);
    EXPECT_EQ(gdt_feature_number("no number"), std::nullopt);
    // Entries start at 1, so a 0 is refused like text without a number; taking one from it would
    // give no valid index.
    EXPECT_EQ(gdt_feature_number("0. zero"), std::nullopt);
}

TEST(InspectionTexts, BatchAndEvidenceBoxes) {
    // The JSON path is part of the result but not of the box, which names only the CSV and PDF
    // files.
    const Json batch_result = {
        {"batch", {{"total_items", 3}, {"passed_items", 1}, {"failed_items", 1}, {"error_items", 1}}},
        {"json", "/out/inspection-results.json"},
        {"csv", "/out/inspection-results.csv"},
        {"pdf", "/out/inspection-report.pdf"}};
    EXPECT_EQ(batch_result_text(batch_result),
              "Inspection completed for 3 item(s).\n\nPassed: 1\nFailed: 1\nErrors: 1\n\n"
              "CSV: /out/inspection-results.csv\nPDF: /out/inspection-report.pdf");
    // The count of 8 comes from the length of the files array. Neither the file names nor the
    // event count are shown.
    Json evidence = {{"manifest_path", "/out/evidence-manifest.json"},
                     {"files", Json::array({"a", "b", "c", "d", "e", "f", "g", "h"})},
                     {"audit", {{"valid", true}, {"event_count", 1}}}};
    EXPECT_EQ(evidence_result_text(evidence),
              "Evidence package created with 8 signed artifacts.\nAudit chain: valid\n"
              "Manifest: /out/evidence-manifest.json");
    evidence["audit"]["valid"] = false;
    // Searches for the one line that changes, the full text having been compared above. The line
    // break in the pattern makes sure that nothing follows the word.
    EXPECT_NE(evidence_result_text(evidence).find("Audit chain: INVALID\n"), std::string::npos);
}

}  // namespace
}  // namespace quorrin
