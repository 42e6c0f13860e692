// What the Inspection Twin window writes about a template, a report and a batch: table cells,
// summary and alignment lines, heat colours and the result boxes. Plain text, locale-free.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "annotation_core/inspection/inspection.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr const char* INSPECTION_NO_TEMPLATE_TEXT = "No golden template is stored in this document.";
inline constexpr const char* INSPECTION_ALIGNMENT_NOT_RUN = "Alignment: not run";

// The seven cells of a result row: shape, measurement, reference, actual, deviation,
// tolerance (" *" marks a feature's own) and the result in upper case; "—" for a missing number.
std::array<std::string, 7> inspection_row_cells(const InspectionRow& row);
// "PASS — 3 passed, 1 failed, 0 missing, 0 extra".
std::string inspection_summary_line(const InspectionReport& report);
// The fitted alignment, with the note when position checks need more anchors.
std::string inspection_alignment_line(const InspectionReport& report);
// "Stored: 2 measurable shape(s), unit: mm" for a normalised, non-empty profile.
std::string stored_profile_line(const Json& profile);

struct HeatColor {
    int red, green, blue, alpha;
    bool operator==(const HeatColor&) const = default;
};
// Green up to half the tolerance, amber up to the tolerance, red above (infinity included).
HeatColor heat_color(double ratio);

// "2. Boss [rectangle]": the GD&T dialog's entry for the feature at `index` (from 0).
std::string gdt_feature_entry(std::size_t index, const Json& feature);
// The number before the first "." of such an entry, from 1; nothing when there is none.
std::optional<std::size_t> gdt_feature_number(const std::string& entry);

// The boxes after a finished batch ({batch, csv, pdf, ...}) and an evidence export
// ({manifest_path, files, audit, ...}).
std::string batch_result_text(const Json& result);
std::string evidence_result_text(const Json& result);

}  // namespace quorrin
