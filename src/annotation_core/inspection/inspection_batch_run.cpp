/*
 * Evaluates stored drawings item by item, against a prepared template or a recipe, and turns each
 * outcome into a JSON mapping with a status. Both batch entry points go through run_batch, which
 * hands indices to parallel workers, and both kinds of item go through batch_item, which records
 * item errors as text. Cancellation travels down the same path: the checkpoint built in run_batch
 * is passed into the evaluation and throws ItemStopped, which batch_item lets through. Workers
 * share the inputs and the template or recipe for reading and write only their own result slot,
 * besides a few atomics.
 */
#include "annotation_core/inspection/inspection_batch_run.h"

#include <atomic>
#include <functional>
#include <system_error>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/inspection/inspection.h"
#include "annotation_core/inspection/recipe.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/workspace/workspace_records.h"

namespace quorrin {
namespace fs = std::filesystem;

namespace {

// The exists overload with an error code does not throw, so a failed lookup also ends in the
// OsError below, which batch_item records on the item.
void require_image(const InspectionBatchInput& input) {
    std::error_code ec;
    if (!fs::exists(input.image_path, ec)) {
        throw OsError("", "Managed image is missing: " + input.image_path.string());
    }
}

// The item's saved drawing, its shapes' classes resolved against the workspace's catalog as
// on opening the item; an empty one without a state file.
Json item_state(const InspectionBatchInput& input, const Json& label_classes) {
    std::error_code ec;
    if (!fs::exists(input.state_path, ec)) return Json::object();
    Json state = migrate_workspace_state(read_json(input.state_path)).payload;
    // The contains test comes first because operator[] on a mutable Json would add a null member.
    // The pointers collected below aim into this array, so it must not be resized until
    // reconcile_shape_classes is done.
    if (Json* shapes = state.contains("polygons") ? &state["polygons"] : nullptr; shapes && shapes->is_array()) {
        std::vector<Json*> records;
        records.reserve(shapes->size());
        for (Json& shape : *shapes) records.push_back(&shape);
        reconcile_shape_classes(std::move(records), label_classes);
    }
    return state;
}

// The pointers refer to elements inside `state`, so the caller must keep it alive and unchanged
// while using them; both callers hold it as a const local across the evaluation. A value that is
// not a list gives no shapes.
std::vector<const Json*> state_shapes(const Json& state) {
    std::vector<const Json*> shapes;
    const Json& stored = member(state, "polygons");
    if (stored.is_array()) {
        shapes.reserve(stored.size());
        for (const Json& shape : stored) shapes.push_back(&shape);
    }
    return shapes;
}

// Without a stored calibration object the drawing is measured in pixels: a ratio of 1.0 leaves a
// length of 40 at 40 px.
Json state_calibration(const Json& state) {
    const Json& calibration = member(state, "measurement_calibration");
    if (calibration.is_object()) return calibration;
    return Json{{"ratio", 1.0}, {"unit", "px"}};
}

Json inspected_report(const InspectionBatchInput& input, const PreparedInspectionTemplate& prepared,
                      const Json& label_classes, const std::function<void()>& checkpoint) {
    require_image(input);
    const Json state = item_state(input, label_classes);
    // Placed between loading and inspecting, so a cancel during a slow read takes effect before
    // the inspection starts.
    if (checkpoint) checkpoint();
    const InspectionReport report =
        inspect_against_template(state_shapes(state), prepared, state_calibration(state), checkpoint);
    return report.to_mapping();
}

// Thrown inside an item once the batch is cancelled: the item is left out.
struct ItemStopped {};

// Runs `evaluate` on the item, turning the errors an item may raise into its "ERROR" status.
template <class Evaluate>
Json batch_item(const InspectionBatchInput& input, Evaluate&& evaluate) {
    // The status starts as "ERROR" and `evaluate` overwrites it on success, so a failure before
    // that point needs only its message added. ItemStopped matches none of the handlers below and
    // must stay so: a cancelled item has to be dropped, not reported as an error.
    Json item = {{"id", input.id}, {"image", input.image}, {"status", "ERROR"}};
    try {
        if (!input.error.empty()) throw ValueError(input.error);
        evaluate(item);
    } catch (const ValueError& e) {
        item["error"] = e.what();
    } catch (const OsError& e) {
        item["error"] = e.what();
    } catch (const TypeError& e) {
        item["error"] = e.what();
    }
    return item;
}

// `evaluate` gets the item and a checkpoint to call inside it, which ends the item once the
// batch is cancelled, so a cancel need not wait for the large items in flight.
InspectionBatchRun run_batch(std::size_t count,
                             const std::function<Json(std::size_t, const std::function<void()>&)>& evaluate,
                             const std::function<bool()>& cancelled,
                             const std::function<void(std::size_t)>& progress) {
    std::vector<Json> items(count);
    // One char per item instead of vector<bool>, whose packed bits would make writes to
    // neighbouring items from different threads a data race.
    std::vector<char> done(count, 0);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> completed{0};
    std::atomic<bool> stopped{false};
    // Once one worker sees the cancel, the shared flag stops the others without asking `cancelled`
    // again. Relaxed loads suffice because the flag publishes no other data.
    const std::function<void()> checkpoint = [&] {
        if (stopped.load(std::memory_order_relaxed) || (cancelled && cancelled())) {
            stopped = true;
            throw ItemStopped();
        }
    };
    // Each worker takes the next item in manifest order when it is free, whatever range it
    // was given: items differ in size, and fixed ranges would leave the others waiting.
    parallel_for(count, 1, [&](std::size_t, std::size_t) {
        // fetch_add gives each index to exactly one worker, so items[i] and done[i] have a single
        // writer.
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            if (stopped.load(std::memory_order_relaxed)) return;
            // `cancelled` runs on the worker threads, possibly on several at once, so the caller's
            // function must tolerate that.
            if (cancelled && cancelled()) {
                stopped = true;
                return;
            }
            try {
                items[i] = evaluate(i, checkpoint);
            } catch (const ItemStopped&) {
                return;
            }
            done[i] = 1;
            // With three items the numbers reported are 1, 2 and 3, once each, but threads may
            // deliver them out of order.
            const std::size_t finished = completed.fetch_add(1) + 1;
            if (progress) progress(finished);
        }
    });
    InspectionBatchRun run;
    run.completed = completed.load();
    run.items.reserve(count);
    // Reading the slots here relies on parallel_for returning only after its workers have
    // finished. Going by index keeps the input order: with items 0 and 2 done and 1 stopped, the
    // result holds 0, then 2, and `completed` is 2.
    for (std::size_t i = 0; i < count; ++i) {
        if (done[i]) run.items.push_back(std::move(items[i]));
    }
    return run;
}

Json inspect_item_checked(const InspectionBatchInput& input, const PreparedInspectionTemplate& prepared,
                          const Json& label_classes, const std::function<void()>& checkpoint) {
    return batch_item(input, [&](Json& item) {
        Json report = inspected_report(input, prepared, label_classes, checkpoint);
        // Read before the report is moved into the item. Anything other than true counts as
        // "FAIL".
        item["status"] = member(report, "passed") == true ? "PASS" : "FAIL";
        item["report"] = std::move(report);
    });
}

Json evaluate_recipe_item_checked(const InspectionBatchInput& input, const RecipeBatchContext& context,
                                  const std::function<void()>& checkpoint) {
    return batch_item(input, [&](Json& item) {
        require_image(input);
        const cv::Size size = context.image_size(input.image_path);
        const Json state = item_state(input, context.label_classes);
        if (checkpoint) checkpoint();
        const RecipeEvaluation evaluation =
            evaluate_inspection_recipe(context.recipe, state_shapes(state), state_calibration(state),
                                       size, context.label_classes, checkpoint);
        item["status"] = evaluation.status();
        item["report"] = evaluation.report.to_mapping();
        item["quality_passed"] = evaluation.quality_passed;
        item["quality_error_count"] = evaluation.quality_error_count;
        item["quality_issues"] = evaluation.quality_issues;
    });
}

}  // namespace

Json inspect_batch_input(const InspectionBatchInput& input, const Json& profile,
                         const Json& label_classes) {
    // The template is prepared outside batch_item, so an exception from a bad profile reaches the
    // caller instead of becoming an "ERROR" item.
    return inspect_batch_input(input, prepare_inspection_template(profile), label_classes);
}

Json inspect_batch_input(const InspectionBatchInput& input, const PreparedInspectionTemplate& prepared,
                         const Json& label_classes) {
    return inspect_item_checked(input, prepared, label_classes, {});
}

InspectionBatchRun inspect_batch_inputs(const std::vector<InspectionBatchInput>& inputs,
                                        const Json& profile, const std::function<bool()>& cancelled,
                                        const std::function<void(std::size_t)>& progress,
                                        const Json& label_classes) {
    // Normalised and read once, not once per item.
    const PreparedInspectionTemplate prepared = prepare_inspection_template(profile);
    // The lambda holds `prepared` by reference, so it has to outlive the workers; run_batch
    // collects their results before this frame ends.
    return run_batch(
        inputs.size(),
        [&](std::size_t i, const std::function<void()>& checkpoint) {
            return inspect_item_checked(inputs[i], prepared, label_classes, checkpoint);
        },
        cancelled, progress);
}

Json evaluate_recipe_batch_input(const InspectionBatchInput& input, const RecipeBatchContext& context) {
    return evaluate_recipe_item_checked(input, context, {});
}

InspectionBatchRun evaluate_recipe_batch_inputs(const std::vector<InspectionBatchInput>& inputs,
                                                const RecipeBatchContext& context,
                                                const std::function<bool()>& cancelled,
                                                const std::function<void(std::size_t)>& progress) {
    return run_batch(
        inputs.size(),
        [&](std::size_t i, const std::function<void()>& checkpoint) {
            return evaluate_recipe_item_checked(inputs[i], context, checkpoint);
        },
        cancelled, progress);
}

}  // namespace quorrin
