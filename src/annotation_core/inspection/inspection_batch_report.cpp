/*
 * Builds the batch report mapping, reads it back tolerantly and writes it as CSV. The accessors
 * treat a missing key, a null and a container of the wrong kind alike, so the code that walks a
 * report needs no type checks of its own. The summary builder counts the item statuses and takes
 * over the item list; the CSV writer later flattens that list to one line per measurement.
 */
#include "annotation_core/inspection/inspection_batch_report.h"

#include <cmath>

#include <fmt/format.h>

#include "annotation_core/base/timestamps.h"
#include "annotation_core/formats/csv_writer.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

// The pointer refers into the given mapping and holds only while that mapping lives unchanged. A
// stored null counts as absent, so callers need no separate test for it.
const Json* find_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    if (found == value.end() || found->is_null()) return nullptr;
    return &*found;
}

const Json& member_value(const Json& value, std::string_view key) {
    // Static, so the reference returned for an absent member stays valid after the call.
    static const Json null_value;
    const Json* member = find_member(value, key);
    return member == nullptr ? null_value : *member;
}

std::string member_text(const Json& value, std::string_view key) {
    const Json* member = find_member(value, key);
    return member == nullptr ? std::string() : csv_value_text(*member);
}

std::string member_text_or(const Json& value, std::string_view key, std::string_view fallback) {
    const Json* member = find_member(value, key);
    // Stricter than a presence test: a member that is there but not truthy also gives the
    // fallback.
    return member != nullptr && truthy(*member) ? csv_value_text(*member) : std::string(fallback);
}

namespace {

const Json::array_t& empty_list() {
    // One shared list lets the list accessors return a reference even when there is nothing to
    // refer to.
    static const Json::array_t empty;
    return empty;
}

const Json::array_t& report_list_member(const Json* value, std::string_view key) {
    // A null mapping, an absent key and a member that is not an array all lead to the empty list.
    const Json* list = value == nullptr ? nullptr : find_member(*value, key);
    return list != nullptr && list->is_array() ? list->get_ref<const Json::array_t&>() : empty_list();
}

std::string name_or(std::string_view name, std::string_view fallback) {
    return std::string(name.empty() ? fallback : name);
}

}  // namespace

const Json::array_t& batch_items(const Json& report) { return report_list_member(&report, "items"); }

const Json* item_report(const Json& item) {
    const Json* report = find_member(item, "report");
    // A report that is not a mapping counts as none, so a non-null result can be read as an
    // object.
    return report != nullptr && report->is_object() ? report : nullptr;
}

const Json::array_t& report_rows(const Json* report) { return report_list_member(report, "rows"); }

Json build_batch_summary(Json::array_t items, std::string_view workspace_name,
                         std::string_view template_name) {
    long long passed = 0, failed = 0, errors = 0;
    for (const Json& item : items) {
        const Json* status = find_member(item, "status");
        // Statuses are matched exactly, letter case included; others count only towards the total.
        // For PASS, PASS, FAIL and "pass" the result is total 4, passed 2, failed 1, errors 0.
        if (status == nullptr || !status->is_string()) continue;
        const auto& text = status->get_ref<const std::string&>();
        if (text == "PASS") ++passed;
        else if (text == "FAIL") ++failed;
        else if (text == "ERROR") ++errors;
    }
    Json report = reserved_object(14);
    report["format"] = std::string(INSPECTION_BATCH_FORMAT);
    report["schema_version"] = INSPECTION_BATCH_SCHEMA_VERSION;
    report["generated_at"] = iso_local_seconds_offset();
    report["workspace_name"] = name_or(workspace_name, DEFAULT_BATCH_WORKSPACE_NAME);
    report["template_name"] = name_or(template_name, DEFAULT_BATCH_TEMPLATE_NAME);
    // The size has to be read before the items are moved away below.
    report["total_items"] = static_cast<long long>(items.size());
    report["passed_items"] = passed;
    report["failed_items"] = failed;
    report["error_items"] = errors;
    Json list(Json::value_t::array);
    // Moves the caller's list into the array, which avoids copying every item's report.
    list.get_ref<Json::array_t&>() = std::move(items);
    report["items"] = std::move(list);
    return report;
}

std::string batch_number_text(const Json& value) {
    if (value.is_null()) return {};
    const std::optional<double> real = try_to_float(value);
    // A value that cannot be read as a number is shown as its plain text instead of being dropped.
    if (!real) return csv_value_text(value);
    // Handled apart so that a NaN with its sign bit set also prints without a sign.
    if (std::isnan(*real)) return "nan";
    std::string text = fmt::format("{:.6f}", *real);
    if (text.find('.') != std::string::npos) {
        // The decimal point stops the cut, so zeros of the whole part survive: 100.000000 becomes
        // "100." and then "100", while 12.340000 becomes 12.34.
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

std::filesystem::path write_batch_csv(const std::filesystem::path& path, const Json& report,
                                      const std::function<void()>& checkpoint) {
    CsvText csv;
    csv.row({"workspace_item_id", "image", "inspection_status", "shape", "shape_type",
             "occurrence", "measurement", "reference", "actual", "deviation", "tolerance", "unit",
             "measurement_status", "error"});
    // One buffer serves every line. Fields 0 to 2 and 13 belong to the item and are set once; 3 to
    // 12 belong to the measurement. The size matches the 14 header columns.
    std::vector<std::string> fields(14);
    for (const Json& item : batch_items(report)) {
        if (checkpoint) checkpoint();
        const Json* inspection = item_report(item);
        fields[0] = member_text(item, "id");
        fields[1] = member_text(item, "image");
        fields[2] = find_member(item, "status") ? member_text(item, "status") : "ERROR";
        fields[13] = member_text(item, "error");
        const Json::array_t& rows = report_rows(inspection);
        if (rows.empty()) {
            // Clears what the previous item's last measurement left behind, so an item without
            // rows still gets one line, with its measurement columns blank.
            for (std::size_t i = 3; i < 13; ++i) fields[i].clear();
            csv.row(fields);
            continue;
        }
        // Rows exist here, so the inspection pointer is not null.
        const std::string unit = member_text(*inspection, "unit");
        for (const Json& row : rows) {
            fields[3] = member_text(row, "shape");
            fields[4] = member_text(row, "shape_type");
            fields[5] = member_text(row, "occurrence");
            fields[6] = member_text(row, "metric");
            fields[7] = batch_number_text(member_value(row, "reference"));
            fields[8] = batch_number_text(member_value(row, "actual"));
            fields[9] = batch_number_text(member_value(row, "deviation"));
            fields[10] = batch_number_text(member_value(row, "tolerance"));
            fields[11] = unit;
            fields[12] = upper(member_text(row, "status"));
            csv.row(fields);
        }
    }
    // The path is first used here, so a checkpoint that throws ends the export before the
    // destination is touched.
    return csv.write(path);
}

}  // namespace quorrin
