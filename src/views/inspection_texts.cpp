/*
 * Turns reports, profiles and result records into the texts and colours shown to the user. Nothing
 * is kept between calls, so the functions can be used in any order. Reports arrive as typed
 * structs, the other records as JSON read through member and str_of. The entry text for a feature
 * and the parser of its number form a pair: a change to one must be matched in the other.
 */
#include "views/inspection_texts.h"

#include <fmt/format.h>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {
namespace {

constexpr const char* DASH = "\u2014";

// Four fixed decimals: 0.03125 with the sign flag gives a leading plus, as deviations need, and
// without it none. A missing value gives the dash.
std::string number(const std::optional<double>& value, bool sign = false) {
    if (!value) return DASH;
    return sign ? fmt::format("{:+.4f}", *value) : fmt::format("{:.4f}", *value);
}

std::string upper(std::string text) {
    // std::toupper is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes, hence the cast to unsigned char first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string count_of(const Json& mapping, const char* key) { return str_of(member(mapping, key)); }

}  // namespace

// The order of the cells must match the table's column list, which sets heading, width and
// alignment by position.
std::array<std::string, 7> inspection_row_cells(const InspectionRow& row) {
    std::string tolerance = number(row.tolerance);
    if (row.tolerance_source == "feature") tolerance += " *";
    return {row.shape,       row.metric,           number(row.reference), number(row.actual),
            number(row.deviation, true), tolerance, upper(row.status)};
}

std::string inspection_summary_line(const InspectionReport& report) {
    return fmt::format("{} \u2014 {} passed, {} failed, {} missing, {} extra",
                       report.passed ? "PASS" : "FAIL", report.passed_measurements,
                       report.failed_measurements, report.missing_features, report.extra_features);
}

std::string inspection_alignment_line(const InspectionReport& report) {
    const InspectionAlignment& a = report.alignment;
    if (a.mode == "unavailable") return "Alignment unavailable \u2014 template has no compatible anchors.";
    std::string line = fmt::format("Alignment: {}, {} anchor(s), rotation {:+.3f}\u00b0", a.mode,
                                   a.anchor_count, a.rotation_degrees);
    // The scale is written only for a similarity fit. For example, 1.002 appears as ", scale
    // 1.002000" between the rotation and the RMS error.
    if (a.mode == "similarity") line += fmt::format(", scale {:.6f}", a.scale);
    line += fmt::format(", RMS {} {}", a.rms_error ? fmt::format("{:.4f}", *a.rms_error) : DASH,
                        report.unit);
    if (!a.position_check_available) {
        line += " \u2014 at least 3 matched anchors are required for position checks.";
    }
    return line;
}

std::string stored_profile_line(const Json& profile) {
    const Json& features = member(profile, "features");
    return fmt::format("Stored: {} measurable shape(s), unit: {}",
                       features.is_array() ? features.size() : 0, str_of(member(profile, "unit")));
}

HeatColor heat_color(double ratio) {
    // Both limits belong to the lower band: 0.5 is still green and 1.0 still amber. NaN fails both
    // comparisons and so comes out red.
    if (ratio <= 0.5) return {35, 185, 85, 230};
    if (ratio <= 1.0) return {245, 180, 35, 235};
    return {220, 45, 45, 240};
}

std::string gdt_feature_entry(std::size_t index, const Json& feature) {
    return fmt::format("{}. {} [{}]", index + 1, str_of(member(feature, "name")),
                       str_of(member(feature, "shape_type")));
}

std::optional<std::size_t> gdt_feature_number(const std::string& entry) {
    // Cuts at the first dot, which is the one after the number, so dots in the feature's name do
    // no harm: "2. Rev.A [circle]" gives 2.
    const std::size_t dot = entry.find('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::optional<long long> number = parse_int_text(entry.substr(0, dot));
    // Refusing numbers below 1 lets a caller subtract 1 for the index without wrapping around.
    if (!number || *number < 1) return std::nullopt;
    return static_cast<std::size_t>(*number);
}

std::string batch_result_text(const Json& result) {
    const Json& batch = member(result, "batch");
    return fmt::format("Inspection completed for {} item(s).\n\nPassed: {}\nFailed: {}\nErrors: {}\n\nCSV: {}\nPDF: {}",
                       count_of(batch, "total_items"), count_of(batch, "passed_items"),
                       count_of(batch, "failed_items"), count_of(batch, "error_items"),
                       str_of(member(result, "csv")), str_of(member(result, "pdf")));
}

std::string evidence_result_text(const Json& result) {
    const Json& files = member(result, "files");
    // The files may be a list or an object; either way its entries are counted, and any other
    // value counts as 0.
    return fmt::format("Evidence package created with {} signed artifacts.\nAudit chain: {}\nManifest: {}",
                       files.is_array() || files.is_object() ? files.size() : 0,
                       truthy(member(member(result, "audit"), "valid")) ? "valid" : "INVALID",
                       str_of(member(result, "manifest_path")));
}

}  // namespace quorrin
