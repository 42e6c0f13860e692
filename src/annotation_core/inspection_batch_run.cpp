/*
 * Inspects many inputs against one profile in parallel and gives each finished one a PASS, FAIL or
 * ERROR item. The workers of inspect_batch_inputs call inspect_batch_input, which gets its report
 * from inspected_report and turns the expected errors into text, so one bad input does not end the
 * batch. Workers write only to the slots of their own indices and share two atomics.
 */
#include "annotation_core/inspection_batch_run.h"

#include <atomic>
#include <system_error>

#include "annotation_core/document_records.h"
#include "annotation_core/errors.h"
#include "annotation_core/inspection.h"
#include "annotation_core/json_files.h"
#include "annotation_core/parallel.h"
#include "annotation_core/workspace_records.h"

namespace quorrin {
namespace fs = std::filesystem;

namespace {

Json inspected_report(const InspectionBatchInput& input, const Json& profile) {
    std::error_code ec;
    // With the error_code overload a failed check counts as missing instead of throwing a
    // filesystem_error, which inspect_batch_input does not catch.
    if (!fs::exists(input.image_path, ec)) {
        throw OsError("", "Managed image is missing: " + input.image_path.string());
    }
    Json state;
    if (fs::exists(input.state_path, ec)) {
        state = migrate_workspace_state(read_json(input.state_path)).payload;
    }
    // These pointers refer into `state`, which must stay unchanged until the inspection returns.
    // Without a state file the list is empty.
    std::vector<const Json*> shapes;
    const Json& stored = member(state, "polygons");
    if (stored.is_array()) {
        shapes.reserve(stored.size());
        for (const Json& shape : stored) shapes.push_back(&shape);
    }
    const Json& calibration = member(state, "measurement_calibration");
    const Json empty_calibration = {{"ratio", 1.0}, {"unit", "px"}};
    const InspectionReport report = inspect_against_template(
        shapes, profile, calibration.is_object() ? calibration : empty_calibration);
    return report.to_mapping();
}

}  // namespace

Json inspect_batch_input(const InspectionBatchInput& input, const Json& profile) {
    // Starts as ERROR, so an input that throws below keeps that status.
    Json item = {{"id", input.id}, {"image", input.image}, {"status", "ERROR"}};
    try {
        if (!input.error.empty()) throw ValueError(input.error);
        Json report = inspected_report(input, profile);
        item["status"] = member(report, "passed") == true ? "PASS" : "FAIL";
        item["report"] = std::move(report);
    } catch (const ValueError& e) {
        item["error"] = e.what();
    } catch (const OsError& e) {
        item["error"] = e.what();
    } catch (const TypeError& e) {
        item["error"] = e.what();
    }
    return item;
}

InspectionBatchRun inspect_batch_inputs(const std::vector<InspectionBatchInput>& inputs,
                                        const Json& profile, const std::function<bool()>& cancelled,
                                        const std::function<void(std::size_t)>& progress) {
    std::vector<Json> items(inputs.size());
    // Not vector<bool>: its packed bits would make writes to neighbouring indices from different
    // threads a data race.
    std::vector<char> done(inputs.size(), 0);
    std::atomic<std::size_t> completed{0};
    std::atomic<bool> stopped{false};
    parallel_for(inputs.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (stopped.load(std::memory_order_relaxed)) return;
            // Asked before each input; one already begun is finished and kept.
            if (cancelled && cancelled()) {
                stopped = true;
                return;
            }
            items[i] = inspect_batch_input(inputs[i], profile);
            done[i] = 1;
            // fetch_add returns the earlier value: after 3 finished inputs this one reports 4.
            const std::size_t count = completed.fetch_add(1) + 1;
            if (progress) progress(count);
        }
    });
    InspectionBatchRun run;
    run.completed = completed.load();
    run.items.reserve(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // After a stop the gaps are skipped: with 0, 1 and 3 done, three items follow in input
        // order.
        if (done[i]) run.items.push_back(std::move(items[i]));
    }
    return run;
}

}  // namespace quorrin
