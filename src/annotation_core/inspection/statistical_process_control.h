// Statistical process control over an inspection batch report: one measurement series per
// characteristic of the golden template (shape, shape type, occurrence, metric key), each
// judged by its mean and sample standard deviation, control limits at three standard
// deviations, tolerance limits from the template's tolerances, Cp and Cpk, three run
// rules and a process state; and the series summary CSV.
#pragma once

#include <filesystem>
#include <string_view>

#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr std::string_view SPC_FORMAT = "QuorrinSPCAnalysis";
inline constexpr int SPC_SCHEMA_VERSION = 1;

// The analysis mapping {format, schema_version, generated_at, workspace_name, template_name,
// item_count, series_count, out_of_control_series, low_capability_series, series}, series in
// key order (texts by code point, occurrences as numbers). A row joins a series when its
// `actual` converts to a finite real and its `metric_key` is not empty. ValueError "SPC
// requires a Quorrin Inspection Batch Report." for another kind of mapping, and a ValueError
// for a used row whose occurrence is not a whole number. Linear in the rows (plus the sort of
// the series keys).
Json analyze_inspection_batch(const Json& batch);

// Writes the 17-column series summary (reals in shortest round-trip form, null empty, the
// violations as "rule@sample" joined by ";") atomically, creating the folder, and returns
// `path`. OsError on failure, leaving an earlier file as it was.
std::filesystem::path write_spc_csv(const std::filesystem::path& path, const Json& analysis);

}  // namespace quorrin
