// Inspection batch reports loaded from a file: process control, the quality record and the
// printable layout read whatever the file holds. An accepted batch gives series whose counts,
// limits, violations and states agree, and a record and layout that leave no row out.
#include <cmath>
#include <set>
#include <string>
#include <variant>

#include "annotation_core/inspection/batch_pdf_layout.h"
#include "annotation_core/inspection/inspection_batch_report.h"
#include "annotation_core/inspection/quality_record.h"
#include "annotation_core/inspection/statistical_process_control.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/json/value_semantics.h"
#include "fuzz_support.h"

using namespace quorrin;

namespace {

// Recurses through arrays and object values and stops at the first NaN or infinity. Integers,
// strings, booleans and null count as finite.
bool all_finite(const Json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (!value.is_structured()) return true;
    for (const Json& child : value) {
        if (!all_finite(child)) return false;
    }
    return true;
}

void check_analysis(const Json& analysis) {
    static const std::set<std::string> states = {"INSUFFICIENT", "OUT_OF_CONTROL", "CAPABILITY_LOW", "STABLE"};
    // Recounted from the series' own statuses, to be compared with the total the analysis reports.
    long long out_of_control = 0;
    QUORRIN_FUZZ_CHECK(analysis["series_count"] == analysis["series"].size());
    for (const Json& series : analysis["series"]) {
        const std::size_t count = series["samples"].size();
        QUORRIN_FUZZ_CHECK(count >= 1 && series["count"] == count);
        const std::string status = series["status"].get<std::string>();
        QUORRIN_FUZZ_CHECK(states.count(status) == 1);
        // Comparing two booleans tests both directions: a single sample must be INSUFFICIENT, and
        // two or more must not be. With the next check, a one-sample series can therefore have no
        // violations.
        QUORRIN_FUZZ_CHECK((status == "INSUFFICIENT") == (count < 2));
        QUORRIN_FUZZ_CHECK((status == "OUT_OF_CONTROL") == !series["violations"].empty());
        out_of_control += status == "OUT_OF_CONTROL";
        const double minimum = series["minimum"].get<double>(), maximum = series["maximum"].get<double>();
        const double mean = series["mean"].get<double>();
        QUORRIN_FUZZ_CHECK(minimum <= maximum);
        // A mean can overflow although its samples are finite, as when 1e308 is added to 1e308, so
        // the ordering is required only of a finite mean.
        if (std::isfinite(mean)) QUORRIN_FUZZ_CHECK(minimum <= mean && mean <= maximum);
        for (const Json& violation : series["violations"]) {
            const long long sample = violation["sample"].get<long long>();
            // Sample numbers count from 1: five samples allow 1 to 5. The lower bound is needed
            // because 0 would pass the upper one.
            QUORRIN_FUZZ_CHECK(sample >= 1 && static_cast<std::size_t>(sample) <= count);
        }
        // The two capability figures come together: both are null or neither is.
        QUORRIN_FUZZ_CHECK(series["cp"].is_null() == series["cpk"].is_null());
    }
    QUORRIN_FUZZ_CHECK(analysis["out_of_control_series"] == out_of_control);
    // What a report file holds must read back in any JSON reader.
    JsonWriteOptions options;
    // JSON has no notation for NaN or infinity, so they are written as null here; the text is then
    // parsed again and searched for any that remain.
    options.non_finite_as_null = true;
    QUORRIN_FUZZ_CHECK(all_finite(parse_json(dump_json(analysis, options))));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::refusing_quietly([&] {
        const Json batch = parse_json(fuzz::as_text(data, size));
        std::size_t keyed_rows = 0, items_with_rows = 0;
        for (const Json& item : batch_items(batch)) {
            const Json::array_t& rows = report_rows(item_report(item));
            items_with_rows += !rows.empty();
            // A row without a truthy metric_key still makes its item count as having rows, but is
            // not expected among the record's measurements.
            for (const Json& row : rows) keyed_rows += truthy(member_value(row, "metric_key"));
        }
        const PdfLayout layout = build_batch_pdf_layout(batch);
        std::size_t breaks = 0;
        for (const PdfBlock& block : layout.blocks) breaks += std::holds_alternative<PdfPageBreak>(block);
        // One page break is expected for each item with rows: items holding 2, 0 and 4 rows give
        // two breaks.
        QUORRIN_FUZZ_CHECK(breaks == items_with_rows);

        const Json analysis = analyze_inspection_batch(batch);
        check_analysis(analysis);
        // The record takes the analysis as input, so it is built only after that analysis has
        // passed its checks.
        const Json record = build_industrial_quality_record(batch, analysis, AuditValidation{});
        QUORRIN_FUZZ_CHECK(record["measurements"].size() == keyed_rows);
    });
    return 0;
}
