// The manufacturing quality record handed to execution and quality-management systems: the
// batch's verdict counts, the process-control summary, the state of the audit chain and every
// measured characteristic, plus the flat CSV of those measurements.
#pragma once

#include <filesystem>
#include <string_view>

#include "annotation_core/json/json_types.h"
#include "annotation_core/workspace/audit_trail.h"

namespace quorrin {

inline constexpr std::string_view INDUSTRIAL_RECORD_FORMAT = "QuorrinIndustrialQualityRecord";
inline constexpr int INDUSTRIAL_RECORD_SCHEMA_VERSION = 1;

// The record {format, schema_version, generated_at, source, workspace, inspection_plan,
// lot_summary, process_summary, audit, measurements}: one measurement per report row with a
// non-empty metric key, items in batch order. `workspace` and `inspection_plan` are the batch's
// names unchanged (null when missing); missing counts are 0. Never throws on missing keys.
Json build_industrial_quality_record(const Json& batch, const Json& analysis,
                                     const AuditValidation& audit);

// Writes the 14-column measurement CSV of `record` (null empty, reals in shortest round-trip
// form) atomically, creating the folder, and returns `path`. OsError on failure, leaving an
// earlier file as it was.
std::filesystem::path write_mes_qms_csv(const std::filesystem::path& path, const Json& record);

}  // namespace quorrin
