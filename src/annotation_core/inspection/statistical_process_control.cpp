/*
 * Groups the measurements of an inspection batch into series and judges each for stability and
 * capability. The batch is walked in item order, and each usable row becomes a sample filed under
 * its shape, type, occurrence and metric. Each series is then judged from its mean, spread and run
 * rules and turned into JSON, and the finished analysis can be written as CSV. Samples hold an
 * item index and a pointer into the batch instead of copies, so the batch must stay alive and
 * unchanged until the series are built.
 */
#include "annotation_core/inspection/statistical_process_control.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/formats/csv_writer.h"
#include "annotation_core/inspection/inspection_batch_report.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

// std::string compares as unsigned bytes, which for UTF-8 is code-point order.
struct SeriesKey {
    // The defaulted comparison goes through the members in declaration order, and that order sorts
    // the series in the analysis; moving a member reorders the output. The occurrence is kept as a
    // number so that 2 sorts before 10.
    std::string shape;
    std::string shape_type;
    long long occurrence = 1;
    std::string metric_key;
    auto operator<=>(const SeriesKey&) const = default;
};

// Read once for each item and shared by its samples through their index.
struct ItemText {
    std::string id;
    std::string image;
};

// Kept small: a batch of a million measurements holds one per measurement.
struct Sample {
    std::size_t item = 0;  // index into the batch's items
    double value = 0.0;
    std::optional<double> reference;
    std::optional<double> tolerance;
    // Null when the row has no status or a null one.
    const Json* status = nullptr;  // the row's, in the batch
};

// The rule points to a string literal, so copying a violation copies no text and nothing has to be
// freed.
struct Violation {
    const char* rule;
    std::size_t sample;  // 1-based
};

// The defaults double as the answer for what cannot be computed: a single sample keeps a deviation
// of 0, no capability and the status INSUFFICIENT.
struct Judgement {
    double mean = 0.0;
    double standard_deviation = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    std::optional<double> lower_spec;
    std::optional<double> upper_spec;
    std::optional<double> cp;
    std::optional<double> cpk;
    std::vector<Violation> violations;
    const char* status = "INSUFFICIENT";
};

// NaN and infinities count as missing, because one of them would spoil the mean and the limits of
// its whole series.
std::optional<double> finite_real(const Json& value) {
    const std::optional<double> real = try_to_float(value);
    if (real && std::isfinite(*real)) return real;
    return std::nullopt;
}

// The members a row is read through, found in one pass over its keys.
struct RowView {
    const Json* shape = nullptr;
    const Json* shape_type = nullptr;
    const Json* occurrence = nullptr;
    const Json* metric_key = nullptr;
    const Json* reference = nullptr;
    const Json* actual = nullptr;
    const Json* tolerance = nullptr;
    const Json* status = nullptr;

    // Keeps pointers into the row, so the view must not outlive it. A row that is not an object
    // leaves every pointer null.
    explicit RowView(const Json& row) {
        if (!row.is_object()) return;
        for (const auto& [key, value] : row.get_ref<const Json::object_t&>()) {
            // Skipping nulls lets the readers treat a null member and an absent one alike.
            if (value.is_null()) continue;
            const Json** slot = nullptr;
            if (key == "shape") slot = &shape;
            else if (key == "shape_type") slot = &shape_type;
            else if (key == "occurrence") slot = &occurrence;
            else if (key == "metric_key") slot = &metric_key;
            else if (key == "reference") slot = &reference;
            else if (key == "actual") slot = &actual;
            else if (key == "tolerance") slot = &tolerance;
            else if (key == "status") slot = &status;
            if (slot != nullptr && *slot == nullptr) *slot = &value;
        }
    }
};

std::string text_or(const Json* value, std::string_view fallback) {
    return value != nullptr && truthy(*value) ? csv_value_text(*value) : std::string(fallback);
}

std::optional<double> finite_real(const Json* value) {
    return value == nullptr ? std::nullopt : finite_real(*value);
}

// An absent or falsy occurrence means the first. One that cannot be read as an integer stops the
// whole analysis, whereas a row without a usable actual value is merely skipped.
long long row_occurrence(const Json* member) {
    if (member == nullptr || !truthy(*member)) return 1;
    const Json& value = *member;
    const std::optional<long long> occurrence = try_to_int(value);
    if (!occurrence) {
        throw ValueError(fmt::format(
            "The batch report holds a measurement occurrence that is not a whole number: {}.",
            repr_of(value)));
    }
    // A value can count as true and still convert to 0, so zero is caught again after the
    // conversion.
    return *occurrence == 0 ? 1 : *occurrence;
}

// The run rules, each rule's violations in sample order; windows ending at a sample are
// found from the length of the run that ends there, so each rule is one pass.
void apply_run_rules(const std::vector<double>& values, double lower, double upper, double mean,
                     std::vector<Violation>& out) {
    const std::size_t n = values.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The limits themselves are allowed. When all values are equal, both limits coincide with
        // them and nothing is reported.
        if (values[i] < lower || values[i] > upper) out.push_back({"beyond_3_sigma", i + 1});
    }
    // Five steps join six points, hence the threshold of 5. For 1, 2, 3, 4, 5, 6, 7 the rule
    // reports samples 6 and 7, and an equal neighbour resets both counters.
    std::size_t rising = 0, falling = 0;  // steps of the strict run ending at i
    for (std::size_t i = 1; i < n; ++i) {
        rising = values[i] > values[i - 1] ? rising + 1 : 0;
        falling = values[i] < values[i - 1] ? falling + 1 : 0;
        if (rising >= 5 || falling >= 5) out.push_back({"six_point_trend", i + 1});
    }
    // These count points rather than steps, so the threshold is 8. A value exactly on the mean
    // belongs to neither side and ends both runs.
    std::size_t above = 0, below = 0;
    for (std::size_t i = 0; i < n; ++i) {
        above = values[i] > mean ? above + 1 : 0;
        below = values[i] < mean ? below + 1 : 0;
        if (above >= 8 || below >= 8) out.push_back({"eight_same_side", i + 1});
    }
}

// Needs at least one sample, since it divides by the count and dereferences the smallest and
// largest value. The collected map meets this, as a key is created only together with its first
// sample.
Judgement judge(const std::vector<Sample>& samples) {
    Judgement j;
    const std::size_t n = samples.size();
    std::vector<double> values;
    values.reserve(n);
    double sum = 0.0, lower_sum = 0.0, upper_sum = 0.0;
    std::size_t spec_count = 0;
    for (const Sample& sample : samples) {
        values.push_back(sample.value);
        sum += sample.value;
        // Only samples with both a reference and a tolerance add to the specification limits,
        // which are averages over those samples. For 10 with tolerance 0.2 and 10 with 0.4, the
        // limits become 9.7 and 10.3.
        if (sample.reference && sample.tolerance) {
            lower_sum += *sample.reference - *sample.tolerance;
            upper_sum += *sample.reference + *sample.tolerance;
            ++spec_count;
        }
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    j.minimum = *low;
    j.maximum = *high;
    // The rounded sum can put the mean of equal values a step away from them, which would
    // turn identical samples into limit violations; the mean lies within the values.
    j.mean = std::clamp(sum / static_cast<double>(n), j.minimum, j.maximum);
    // Divides by n - 1, the sample standard deviation: for 1, 2, 3 the squares add up to 2 and the
    // result is 1.
    if (n >= 2) {
        double squares = 0.0;
        for (const double value : values) squares += (value - j.mean) * (value - j.mean);
        j.standard_deviation = std::sqrt(squares / static_cast<double>(n - 1));
    }
    if (spec_count > 0) {
        j.lower_spec = lower_sum / static_cast<double>(spec_count);
        j.upper_spec = upper_sum / static_cast<double>(spec_count);
    }
    const double sd = j.standard_deviation;
    // A deviation of practically zero would make the ratios meaningless or infinite, so they stay
    // absent. With limits 4 and 16, mean 12 and deviation 1, cp is 12 / 6 = 2 and cpk is the
    // smaller of 4 / 3 and 8 / 3, about 1.33.
    if (sd > 1e-12 && j.lower_spec && j.upper_spec) {
        j.cp = (*j.upper_spec - *j.lower_spec) / (6.0 * sd);
        j.cpk = std::min((*j.upper_spec - j.mean) / (3.0 * sd), (j.mean - *j.lower_spec) / (3.0 * sd));
    }
    // Returns after the specification limits are set, so a single sample still reports them.
    if (n < 2) return j;
    apply_run_rules(values, j.mean - 3.0 * sd, j.mean + 3.0 * sd, j.mean, j.violations);
    // A rule violation outranks low capability. Without a cpk there is no capability to judge, and
    // a series free of violations counts as STABLE.
    if (!j.violations.empty()) j.status = "OUT_OF_CONTROL";
    else if (j.cpk && *j.cpk < 1.0) j.status = "CAPABILITY_LOW";
    else j.status = "STABLE";
    return j;
}

// Adds a member to a fresh mapping whose keys are known to differ, without searching them.
template <typename Value>
void append_member(Json& mapping, const char* key, Value&& value) {
    // Nothing here notices a repeated key: adding the same one twice would store two entries.
    static_cast<Json::object_t::Container&>(mapping.get_ref<Json::object_t&>())
        .emplace_back(key, std::forward<Value>(value));
}

// An absent value is stored as null, so the member is present in every series and sample.
Json optional_real(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json series_mapping(const SeriesKey& key, const std::vector<Sample>& samples,
                    const std::vector<ItemText>& items) {
    const Judgement j = judge(samples);
    Json series = reserved_object(19);
    // Joins the four key parts into one text, such as "Hole|circle|1|diameter".
    series["id"] = fmt::format("{}|{}|{}|{}", key.shape, key.shape_type, key.occurrence, key.metric_key);
    series["shape"] = key.shape;
    series["shape_type"] = key.shape_type;
    series["occurrence"] = key.occurrence;
    series["metric_key"] = key.metric_key;
    series["count"] = static_cast<long long>(samples.size());
    series["mean"] = j.mean;
    series["standard_deviation"] = j.standard_deviation;
    series["minimum"] = j.minimum;
    series["maximum"] = j.maximum;
    // The same three-deviation formula that judge passes to the run rules. Change both together,
    // or the reported limits will no longer match the violations.
    series["lower_control_limit"] = j.mean - 3.0 * j.standard_deviation;
    series["upper_control_limit"] = j.mean + 3.0 * j.standard_deviation;
    series["lower_spec_limit"] = optional_real(j.lower_spec);
    series["upper_spec_limit"] = optional_real(j.upper_spec);
    series["cp"] = optional_real(j.cp);
    series["cpk"] = optional_real(j.cpk);
    series["status"] = j.status;
    Json violations(Json::value_t::array);
    for (const Violation& violation : j.violations) {
        Json entry = reserved_object(2);
        entry["rule"] = violation.rule;
        entry["sample"] = static_cast<long long>(violation.sample);
        violations.push_back(std::move(entry));
    }
    series["violations"] = std::move(violations);
    Json list(Json::value_t::array);
    list.get_ref<Json::array_t&>().reserve(samples.size());
    for (const Sample& sample : samples) {
        Json entry = reserved_object(7);
        // This is the item's position in the batch, not the sample's place in the series. If only
        // items 1 and 3 hold the metric, the sequences are 1 and 3, while violations number the
        // same samples 1 and 2.
        append_member(entry, "sequence", static_cast<long long>(sample.item + 1));
        append_member(entry, "item_id", items[sample.item].id);
        append_member(entry, "image", items[sample.item].image);
        append_member(entry, "value", sample.value);
        append_member(entry, "reference", optional_real(sample.reference));
        append_member(entry, "tolerance", optional_real(sample.tolerance));
        append_member(entry, "status", sample.status ? csv_value_text(*sample.status) : std::string());
        list.push_back(std::move(entry));
    }
    series["samples"] = std::move(list);
    return series;
}

}  // namespace

// Accepts only a mapping whose format is the batch report's. Rows are collected completely before
// any series is judged, because the mean and limits need all samples.
Json analyze_inspection_batch(const Json& batch) {
    const Json* format = find_member(batch, "format");
    if (format == nullptr || *format != Json(std::string(INSPECTION_BATCH_FORMAT))) {
        throw ValueError("SPC requires a Quorrin Inspection Batch Report.");
    }
    const Json::array_t& items = batch_items(batch);
    std::vector<ItemText> texts;
    texts.reserve(items.size());
    std::map<SeriesKey, std::vector<Sample>> collected;
    for (std::size_t index = 0; index < items.size(); ++index) {
        const Json& item = items[index];
        // Added for every item, even one without usable rows, so that an item index is also the
        // index of its texts.
        texts.push_back({member_text(item, "id"),
                         member_text_or(item, "image", fmt::format("Item {}", index + 1))});
        for (const Json& row : report_rows(item_report(item))) {
            const RowView view(row);
            const std::optional<double> actual = finite_real(view.actual);
            // Rows without a finite actual value or a metric key are left out without an error and
            // do not count as samples.
            if (!actual || view.metric_key == nullptr || !truthy(*view.metric_key)) continue;
            SeriesKey key{text_or(view.shape, "Shape"), text_or(view.shape_type, "polygon"),
                          row_occurrence(view.occurrence), csv_value_text(*view.metric_key)};
            // Samples are appended in batch order, which the trend and same-side rules take as the
            // order of production.
            collected[std::move(key)].push_back({index, *actual, finite_real(view.reference),
                                                 finite_real(view.tolerance), view.status});
        }
    }

    long long out_of_control = 0, low_capability = 0;
    Json series(Json::value_t::array);
    series.get_ref<Json::array_t&>().reserve(collected.size());
    for (const auto& [key, samples] : collected) {
        Json entry = series_mapping(key, samples, texts);
        // Refers to text inside the entry, so it must be read before the entry is moved into the
        // list.
        const auto& status = entry["status"].get_ref<const std::string&>();
        if (status == "OUT_OF_CONTROL") ++out_of_control;
        else if (status == "CAPABILITY_LOW") ++low_capability;
        series.push_back(std::move(entry));
    }

    const Json& total = member_value(batch, "total_items");
    Json analysis = reserved_object(10);
    analysis["format"] = std::string(SPC_FORMAT);
    analysis["schema_version"] = SPC_SCHEMA_VERSION;
    analysis["generated_at"] = iso_local_seconds_offset();
    analysis["workspace_name"] = member_text_or(batch, "workspace_name", DEFAULT_BATCH_WORKSPACE_NAME);
    analysis["template_name"] = member_text_or(batch, "template_name", DEFAULT_BATCH_TEMPLATE_NAME);
    // The batch's own total is preferred; the items are counted only when it is absent or falsy.
    analysis["item_count"] = truthy(total) ? total : Json(static_cast<long long>(items.size()));
    analysis["series_count"] = static_cast<long long>(collected.size());
    analysis["out_of_control_series"] = out_of_control;
    analysis["low_capability_series"] = low_capability;
    analysis["series"] = std::move(series);
    return analysis;
}

// SOURCES names the members to read and the header row names the columns. They are matched by
// position, so an added or moved column must change in both. The header is written even when there
// are no series.
std::filesystem::path write_spc_csv(const std::filesystem::path& path, const Json& analysis) {
    static constexpr const char* SOURCES[] = {
        "shape", "shape_type", "occurrence", "metric_key", "count", "mean", "standard_deviation",
        "minimum", "maximum", "lower_control_limit", "upper_control_limit", "lower_spec_limit",
        "upper_spec_limit", "cp", "cpk", "status"};
    CsvText csv;
    csv.row({"shape", "shape_type", "occurrence", "metric", "sample_count", "mean",
             "standard_deviation", "minimum", "maximum", "lcl", "ucl", "lsl", "usl", "cp", "cpk",
             "status", "rule_violations"});
    const Json* list = find_member(analysis, "series");
    if (list != nullptr && list->is_array()) {
        std::vector<std::string> fields;
        for (const Json& series : *list) {
            fields.clear();
            for (const char* source : SOURCES) fields.push_back(member_text(series, source));
            std::string violations;
            const Json* found = find_member(series, "violations");
            if (found != nullptr && found->is_array()) {
                for (const Json& violation : *found) {
                    // Comparing addresses recognises the first violation, so separators stand only
                    // between entries, as in "six_point_trend@6;six_point_trend@7".
                    if (&violation != &found->front()) violations.push_back(';');
                    violations += member_text(violation, "rule") + "@" + member_text(violation, "sample");
                }
            }
            fields.push_back(std::move(violations));
            csv.row(fields);
        }
    }
    return csv.write(path);
}

}  // namespace quorrin
