// Inspection batch reports: the per-item results of a workspace or recipe batch gathered into
// one `InspectionBatchReport` mapping, its measurement CSV, and the number form the CSV and the
// PDF print. The readers below are shared by process control and the quality record, which read
// the same mappings; none of them fails on missing or malformed members.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr std::string_view INSPECTION_BATCH_FORMAT = "QuorrinInspectionBatchReport";
inline constexpr int INSPECTION_BATCH_SCHEMA_VERSION = 1;
inline constexpr std::string_view DEFAULT_BATCH_WORKSPACE_NAME = "Workspace";
inline constexpr std::string_view DEFAULT_BATCH_TEMPLATE_NAME = "Golden Template";

// The report {format, schema_version, generated_at, workspace_name, template_name,
// total_items, passed_items, failed_items, error_items, items}. The items are moved in as they
// are (their deviation samples are not copied) and counted by their `status` text: "PASS",
// "FAIL" and "ERROR"; any other status counts in the total only. Empty names become
// "Workspace" and "Golden Template". Room is left for the four recipe keys a recipe batch
// appends. Never throws on item content.
Json build_batch_summary(Json::array_t items, std::string_view workspace_name = {},
                         std::string_view template_name = {});

// The number form of the batch CSV and PDF: null is empty; what converts to a real is printed
// with 6 decimals and then stripped of trailing zeros and a trailing point ("10", "-0.125",
// "-0" for -1e-9, "inf", "nan"); any other value as its text.
std::string batch_number_text(const Json& value);

// Writes the 14-column measurement CSV (one row per report row of each item, one row with
// empty measurement columns for an item without rows) atomically, creating the folder, and
// returns `path`. OsError on failure, leaving an earlier file as it was. `checkpoint`, when
// given, is called before each item; what it throws stops the write, leaving the file as it was.
std::filesystem::path write_batch_csv(const std::filesystem::path& path, const Json& report,
                                      const std::function<void()>& checkpoint = {});

// ---- Readers of batch mappings --------------------------------------------------------------

// The member `key` of `value`, or nullptr when `value` is no mapping, lacks it or holds null.
const Json* find_member(const Json& value, std::string_view key);
// The member `key` of `value`, or null.
const Json& member_value(const Json& value, std::string_view key);
// The member's text for a cell: empty when absent or null, else as csv_value_text.
std::string member_text(const Json& value, std::string_view key);
// The member's text when it is truthy, else `fallback` (an empty name becomes "Shape").
std::string member_text_or(const Json& value, std::string_view key, std::string_view fallback);
// The batch's items; empty when missing or not a list.
const Json::array_t& batch_items(const Json& report);
// An item's inspection report when it is a mapping, else nullptr.
const Json* item_report(const Json& item);
// The rows of a report (nullptr allowed); empty when missing or not a list.
const Json::array_t& report_rows(const Json* report);

}  // namespace quorrin
