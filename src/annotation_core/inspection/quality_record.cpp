/*
 * Flattens a batch of inspection reports into one JSON record and writes its measurements as CSV.
 * Building walks items, then their report rows, copying the item's identity and status into each
 * measurement so that every line stands alone. Summary counts come from the batch and from the
 * process analysis, and the audit state is embedded as a mapping. The CSV step reads only the
 * finished record, and both steps share one list of measurement keys.
 */
#include "annotation_core/inspection/quality_record.h"

#include <array>

#include "annotation_core/base/timestamps.h"
#include "annotation_core/formats/csv_writer.h"
#include "annotation_core/inspection/inspection_batch_report.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

// Serves as the CSV header and as the lookup keys for each cell, so a key set in the builder must
// be spelled the same here to reach the CSV.
constexpr std::array<const char*, 14> MEASUREMENT_KEYS = {
    "sample_id", "sample_name", "inspection_status", "characteristic_id", "feature",
    "feature_type", "occurrence", "characteristic", "nominal", "actual", "deviation",
    "tolerance", "unit", "result"};

// Zero stands in for a missing key only; a value that is present, even null, is passed on
// unchanged.
Json count_or_zero(const Json& mapping, std::string_view key) {
    const Json* value = find_member(mapping, key);
    return value != nullptr ? *value : Json(0);
}

// Each pair is the name in the result followed by the key read from the source.
Json counts(const Json& source, std::initializer_list<std::pair<const char*, const char*>> keys) {
    Json mapping = reserved_object(keys.size());
    for (const auto& [name, key] : keys) mapping[name] = count_or_zero(source, key);
    return mapping;
}

// Equal to the id of the process-control series of the same characteristic when the
// occurrence is an integer.
std::string characteristic_id(const Json& row) {
    // A row with metric key "area" and none of the other fields gives "Shape|polygon|1|area".
    return member_text_or(row, "shape", "Shape") + "|" + member_text_or(row, "shape_type", "polygon") +
           "|" + member_text_or(row, "occurrence", "1") + "|" + member_text(row, "metric_key");
}

}  // namespace

Json build_industrial_quality_record(const Json& batch, const Json& analysis,
                                     const AuditValidation& audit) {
    Json measurements(Json::value_t::array);
    for (const Json& item : batch_items(batch)) {
        const Json* report = item_report(item);
        const Json::array_t& rows = report_rows(report);
        // The dereference of the report below relies on an item without a report having no rows.
        if (rows.empty()) continue;
        const std::string id = member_text(item, "id");
        const std::string name = member_text(item, "image");
        const std::string status = member_text_or(item, "status", "ERROR");
        const Json& unit = member_value(*report, "unit");
        for (const Json& row : rows) {
            if (!truthy(member_value(row, "metric_key"))) continue;
            Json record = reserved_object(MEASUREMENT_KEYS.size());
            record["sample_id"] = id;
            record["sample_name"] = name;
            record["inspection_status"] = status;
            record["characteristic_id"] = characteristic_id(row);
            // These fields keep the row's raw values, so one that is missing here does not show
            // the default used inside the characteristic id.
            record["feature"] = member_value(row, "shape");
            record["feature_type"] = member_value(row, "shape_type");
            record["occurrence"] = member_value(row, "occurrence");
            record["characteristic"] = member_value(row, "metric_key");
            record["nominal"] = member_value(row, "reference");
            record["actual"] = member_value(row, "actual");
            record["deviation"] = member_value(row, "deviation");
            record["tolerance"] = member_value(row, "tolerance");
            record["unit"] = unit;
            // The verdict of this single row, in upper case; the inspection status above belongs
            // to the whole item and repeats on each of its rows.
            record["result"] = upper(member_text(row, "status"));
            measurements.push_back(std::move(record));
        }
    }

    Json record = reserved_object(10);
    record["format"] = std::string(INDUSTRIAL_RECORD_FORMAT);
    record["schema_version"] = INDUSTRIAL_RECORD_SCHEMA_VERSION;
    // Taken at build time, so equal inputs can give records that differ in this field.
    record["generated_at"] = iso_local_seconds_offset();
    record["source"] = "Quorrin Studio";
    record["workspace"] = member_value(batch, "workspace_name");
    record["inspection_plan"] = member_value(batch, "template_name");
    record["lot_summary"] = counts(batch, {{"samples", "total_items"}, {"passed", "passed_items"},
                                           {"failed", "failed_items"}, {"errors", "error_items"}});
    record["process_summary"] =
        counts(analysis, {{"series", "series_count"}, {"out_of_control", "out_of_control_series"},
                          {"low_capability", "low_capability_series"}});
    record["audit"] = audit.to_mapping();
    record["measurements"] = std::move(measurements);
    return record;
}

std::filesystem::path write_mes_qms_csv(const std::filesystem::path& path, const Json& record) {
    CsvText csv;
    csv.row(std::vector<std::string>(MEASUREMENT_KEYS.begin(), MEASUREMENT_KEYS.end()));
    const Json* measurements = find_member(record, "measurements");
    // Without a measurement array the file holds just the header row.
    if (measurements != nullptr && measurements->is_array()) {
        std::vector<std::string> fields(MEASUREMENT_KEYS.size());
        for (const Json& measurement : *measurements) {
            for (std::size_t i = 0; i < MEASUREMENT_KEYS.size(); ++i) {
                // Cells are found by key, so the member order of a measurement does not matter.
                // Every slot is overwritten for each row, which lets the buffer be reused.
                fields[i] = member_text(measurement, MEASUREMENT_KEYS[i]);
            }
            csv.row(fields);
        }
    }
    return csv.write(path);
}

}  // namespace quorrin
