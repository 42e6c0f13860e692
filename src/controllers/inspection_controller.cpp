/*
 * Runs the golden-template and recipe inspections of the open document and of a whole workspace,
 * and turns the results into SPC analyses and evidence packages. The template and the recipe live
 * as JSON extensions: a change is computed on a copy, then stored through the document command
 * service, and a recipe also goes to the workspace manifest when one is open. A workspace batch
 * checks its preconditions, saves, copies what the worker needs and starts a background task. On
 * success its result becomes last_batch_, the shared input of analyze_spc and
 * export_evidence_package. Those two need a finished batch or one read by load_spc_batch.
 */
#include "controllers/inspection_controller.h"

#include <stdlib.h>

#include <any>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <QFile>
#include <QImageReader>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/workspace/audit_trail.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/document/event_bus.h"
#include "annotation_core/inspection/inspection_batch_report.h"
#include "annotation_core/inspection/inspection_batch_run.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/staged_files.h"
#include "annotation_core/inspection/quality_record.h"
#include "annotation_core/inspection/statistical_process_control.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/base/version_info.h"
#include "annotation_core/workspace/workspace_records.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "controllers/modal_task.h"
#include "platform/batch_report_pdf.h"
#include "runtime/write_guard.h"

namespace quorrin {
namespace fs = std::filesystem;

namespace {

// Takes the first truthy name, display_name before source_name. An item with source_name "a.png"
// and a null display_name shows as "a.png"; with neither it shows as "image", so a batch row has a
// name even for a bare item.
std::string item_display_name(const Json& item) {
    for (const char* key : {"display_name", "source_name"}) {
        const Json& value = member(item, key);
        if (truthy(value)) return str_of(value);
    }
    return "image";
}

// (width, height) from the file's header; the pixels are not decoded.
cv::Size read_image_size(const fs::path& path) {
    // The path's native bytes go through QFile::decodeName, Qt's own conversion from file names,
    // so that a name outside ASCII still finds its file.
    QImageReader reader(QFile::decodeName(QByteArray(path.c_str())));
    const QSize size = reader.size();
    // QImageReader answers with an invalid size when it cannot tell one from the file, and that
    // becomes an OsError with the reader's own text. The recipe batch receives this function
    // through its context, so the error is raised where the batch asks for the size.
    if (!size.isValid()) {
        throw OsError(path.string(), reader.errorString().toStdString());
    }
    return {size.width(), size.height()};
}

// Null and {} both count as "nothing stored". Any other value, an empty array included, is not
// taken as empty and goes on to the normaliser.
bool is_empty_mapping(const Json& value) {
    return value.is_null() || (value.is_object() && value.empty());
}

// The steps of a progress bar that follows one PDF report alone.
constexpr long long PDF_BAR_STEPS = 1000;

// The batch's report files, written in the worker once every item is in.
struct BatchFiles {
    // A path left unset means that the report is not wanted; write_batch_files then skips it and
    // the result gets no key for it.
    std::optional<fs::path> json;
    std::optional<fs::path> csv;
    std::optional<fs::path> pdf;
};

// The reports are staged under temporary names and put in place together once the last is
// written, with the stop request looked at all along each of them (between pieces of the JSON,
// items of the CSV and pages of the PDF) and before they go in place: a cancelled batch leaves
// no report and keeps what an earlier batch wrote there. A write that fails still puts the
// reports written before it in place, as writing them one by one would. The paths written are
// added to `result`, which holds the batch under "batch".
void write_batch_files(Json& result, const BatchFiles& files, const CancellationToken& token,
                       const ReportProgress& report) {
    // A reference into `result`, valid as long as nothing is inserted there. The reports are
    // written from it without copying the batch.
    const Json& batch = result["batch"];
    // Added once every report is written: a key added meanwhile could move the batch.
    std::vector<std::pair<const char*, std::string>> written;
    StagedFiles staged;
    // Handed to the JSON and CSV writers, which call it as they go; the TaskCancelled it throws
    // unwinds through the writer and through stage().
    const auto checkpoint = [&token] { token.raise_if_cancelled(); };
    try {
        const auto write = [&](const char* key, const std::optional<fs::path>& target,
                               const std::function<void(const fs::path&)>& writer) {
            if (!target) return;
            token.raise_if_cancelled();
            report(0, std::nullopt, "Writing " + target->filename().string() + "...");
            // The writer gets the temporary path, not the target. The message and the recorded
            // path use the target's name, so the temporary one stays out of the progress window
            // and the result.
            staged.stage(*target, writer);
            // Recorded only after stage() has returned, so a report whose writer threw is not
            // listed.
            written.emplace_back(key, target->string());
        };
        write("json", files.json, [&](const fs::path& path) { write_report_json(path, batch, checkpoint); });
        write("csv", files.csv, [&](const fs::path& path) { write_batch_csv(path, batch, checkpoint); });
        write("pdf", files.pdf, [&](const fs::path& path) {
            const std::string message = "Writing " + files.pdf->filename().string() + "...";
            long long shown = -1;  // a report only when the bar moves
            write_batch_pdf(path, batch, [&](const PdfProgress& progress) {
                token.raise_if_cancelled();
                // Rounded to whole steps of the bar: work done of 0.1234 gives 123 and 0.1236
                // gives 124. Calls that land on the same step report nothing, but the stop request
                // above is still looked at on each call. Starting `shown` at -1 lets step 0
                // through.
                const long long done = std::lround(PDF_BAR_STEPS * pdf_work_done(progress));
                if (done != shown) report(done, PDF_BAR_STEPS, message);
                shown = done;
            });
        });
        // The last chance to stop: after this the reports go in place and a cancel no longer
        // undoes them.
        token.raise_if_cancelled();
    } catch (const TaskCancelled&) {
        // Caught apart from the other errors because the handler below commits; a cancel must
        // leave without that.
        throw;
    } catch (...) {
        try {
            // Puts the reports staged so far in place. If the CSV fails, the finished JSON still
            // reaches its target, and the CSV's error goes on to the caller.
            staged.commit();
        } catch (const OsError&) {
            // The write's own error is the one to report.
        }
        throw;
    }
    staged.commit();
    // The paths land beside "batch" under "json", "csv" and "pdf". The reference `batch` is not
    // used any more at this point, so inserting keys is harmless.
    for (auto& [key, path] : written) result[key] = std::move(path);
}

// A batch is built, inspected and written in `work`, which gets the result to fill. What is
// left of it when the work stops (a cancel, a failure) is freed by another task: a few hundred
// inspected items take most of a second to free, and the progress window should not wait.
std::any batch_result(BackgroundTaskRunner& runner, const std::function<void(std::shared_ptr<Json>&)>& work) {
    // Handed to `work` by reference and filled step by step, so whatever was already built is
    // still reachable here when `work` throws.
    auto result = std::make_shared<Json>(Json::object());
    try {
        work(result);
    } catch (...) {
        // Gives up this thread's share before the rethrow. The runner frees the items while the
        // error or the cancel travels on to the task's callbacks.
        release_on(runner, std::move(result));
        throw;
    }
    // The cast to a pointer to const matters: std::any_cast needs the exact stored type, and
    // keep_batch_result asks for std::shared_ptr<const Json>. Storing a std::shared_ptr<Json> here
    // would make it throw std::bad_any_cast.
    return std::any(std::shared_ptr<const Json>(std::move(result)));
}

// Every item of a finished recipe batch, also an "ERROR" one, carries its outcome in the
// manifest. The batch holds the manifest's items in order; an item whose id no longer matches
// is left alone.
void stamp_recipe_items(Json& manifest, const Json& batch, const Json& recipe_keys,
                        const std::string& checked_at) {
    // A manifest without an "items" array has nothing to stamp and stays as it is.
    const auto items = manifest.find("items");
    if (items == manifest.end() || !items->is_array()) return;
    const Json::array_t& results = batch_items(batch);
    // Items and results are paired by position, up to the shorter of the two lists. With 5 results
    // and 4 items left in the manifest, the fifth result is ignored.
    for (std::size_t i = 0; i < results.size() && i < items->size(); ++i) {
        Json& item = (*items)[i];
        const Json& result = results[i];
        // The manifest is the live one and may have changed while the batch ran. Comparing ids
        // keeps a result from being stamped on another image that now sits at the same position.
        if (!item.is_object() || workspace_item_id(item) != member_text(result, "id")) continue;
        const Json* report = item_report(result);
        // An item without a report has no such count; it is stamped with 0 below, and its status
        // tells it apart from an item that was measured without failures.
        const Json* failed = report ? find_member(*report, "failed_measurements") : nullptr;
        const Json* quality = find_member(result, "quality_error_count");
        item["inspection_status"] = member(result, "status");
        item["inspection_checked_at"] = checked_at;
        item["inspection_recipe_id"] = recipe_keys["recipe_id"];
        item["inspection_recipe_revision"] = recipe_keys["recipe_revision"];
        item["inspection_failed_measurements"] = failed ? *failed : Json(0);
        item["inspection_quality_errors"] = quality ? *quality : Json(0);
    }
}

// Shared by the two progress windows of export_evidence_package, so they appear to the user as one
// task.
constexpr const char* EVIDENCE_TASK_TITLE = "Evidence Package";

fs::path create_output_folder(const fs::path& output_directory) {
    // Made absolute before anything else, so the report paths built from it, and used later on a
    // worker, do not depend on the current directory.
    const fs::path folder = fs::absolute(output_directory);
    std::error_code ec;
    // A folder that already exists is no error. Missing parents are created too, and a failure is
    // turned into the OsError that the callers of this controller expect.
    fs::create_directories(folder, ec);
    if (ec) throw OsError(folder.string(), ec.message());
    return folder;
}

}  // namespace

InspectionController::InspectionController(OstrealApp& application,
                                           std::unique_ptr<InspectionViewPort> view)
    : app_(application), view_(std::move(view)) {}

// The bus handlers capture `this`; clearing the listener unsubscribes them, so no event can reach
// a controller that is gone.
InspectionController::~InspectionController() { set_document_replaced_listener({}); }

// Subscribed only while someone listens: the bus serves nobody else here.
void InspectionController::set_document_replaced_listener(std::function<void()> listener) {
    document_replaced_listener_ = std::move(listener);
    // Subscribes once, on the first listener. A later listener only replaces the stored function,
    // because the handlers read the member at the time of the event; subscribing again would call
    // it twice per event.
    if (document_replaced_listener_ && event_tokens_.empty()) {
        bus_ = &app_._ensure_event_bus();
        for (const char* topic : {"document.replaced", "document.reset"}) {
            event_tokens_.push_back(bus_->subscribe(topic, [this](const DomainEvent&) {
                if (document_replaced_listener_) document_replaced_listener_();
            }));
        }
    } else if (!document_replaced_listener_ && bus_) {
        // Clearing the tokens as well as unsubscribing them lets a later listener subscribe
        // afresh, since an empty list is the sign that nobody is subscribed.
        for (int token : event_tokens_) bus_->unsubscribe(token);
        event_tokens_.clear();
    }
}

QWidget* InspectionController::show() { return view_->show(*this); }

// The inspection view is shown first and the recipe manager opened from it; the caller gets the
// manager's widget.
QWidget* InspectionController::show_recipe() {
    view_->show(*this);
    return view_->_show_recipe_manager(*this);
}

// The guard that the changing methods call before they compute or store anything. It concerns the
// document; a workspace is guarded separately by ensure_workspace_writable.
void InspectionController::refuse_when_read_only() const {
    if (app_.document_read_only()) throw ValueError(INSPECTION_READ_ONLY_MESSAGE);
}

// The one way a template gets into the document. It replaces the stored profile as a whole, so
// callers pass a complete profile and not a part of it.
void InspectionController::store_profile(const Json& profile) {
    app_._ensure_document_commands().set_extension(std::string(INSPECTION_EXTENSION_KEY), profile, true);
}

// Returns an empty object when no template is stored, which callers test with empty(). Anything
// else is normalised on each read, so callers can work with the normalised form whatever was
// stored.
Json InspectionController::current_profile() const {
    const Json& extensions = app_.document_extensions();
    const Json& stored = member(extensions, INSPECTION_EXTENSION_KEY);
    if (stored.is_null() || (stored.is_object() && stored.empty())) return Json::object();
    return normalize_profile(stored);
}

// Builds the template from the shapes and the calibration of the document as they are now. It
// replaces a template stored earlier, but only after building has succeeded.
Json InspectionController::create_template(const std::string& name, const Json& linear_tolerance,
                                           const Json& area_tolerance_percent,
                                           const Json& angle_tolerance_degrees) {
    refuse_when_read_only();
    GoldenTemplateOptions options;
    options.name = name;
    options.linear_tolerance = linear_tolerance;
    options.area_tolerance_percent = area_tolerance_percent;
    options.angle_tolerance_degrees = angle_tolerance_degrees;
    Json profile =
        create_golden_template(app_.polygons(), app_.measurement_calibration(), options);
    store_profile(profile);
    return profile;
}

// Compares the current shapes with the stored template and returns the report. Nothing is stored
// and no audit event is written, unlike run_recipe.
InspectionReport InspectionController::run() const {
    return inspect_against_template(app_.polygons(), current_profile(),
                                    app_.measurement_calibration());
}

void InspectionController::remove_template() {
    refuse_when_read_only();
    // The null takes the template's place; current_profile reads a null as "no template".
    app_._ensure_document_commands().set_extension(std::string(INSPECTION_EXTENSION_KEY), nullptr, true);
}

std::filesystem::path InspectionController::save_template(const std::filesystem::path& path) const {
    const Json profile = current_profile();
    // Checked before the write, so a file already at `path` is not replaced when there is no
    // template to save.
    if (profile.empty()) throw ValueError("Create or load a golden template before saving it.");
    atomic_write_json(path, build_template_payload(profile));
    return path;
}

Json InspectionController::load_template(const std::filesystem::path& path) {
    refuse_when_read_only();
    // Read and parsed in full before storing: a file that cannot be read or is refused by the
    // parser leaves the current template in force.
    Json profile = parse_template_payload(read_json(path));
    store_profile(profile);
    return profile;
}

// Changes one metric's tolerance in the template. `row` is a row of results: its "shape",
// "shape_type" and "occurrence" name the feature and "metric_key" the metric; `feature_index` is
// passed on as given.
Json InspectionController::set_tolerance(const Json& row, const Json& tolerance,
                                         std::optional<std::size_t> feature_index) {
    refuse_when_read_only();
    const Json& metric_key = member(row, "metric_key");
    // A row without a metric, its key null or "", has no tolerance to set. It is refused here with
    // a message the user can act on, before the template is touched.
    if (metric_key.is_null() || (metric_key.is_string() && metric_key.get<std::string>().empty())) {
        throw ValueError("Select a measurable result row.");
    }
    // Works on the copy from current_profile and stores the whole profile afterwards; if the
    // change is refused with an exception, the stored template keeps its old tolerance.
    Json profile = set_feature_tolerance(current_profile(), str_of(member(row, "shape")),
                                         str_of(member(row, "shape_type")),
                                         to_int(member(row, "occurrence")), str_of(metric_key),
                                         tolerance, feature_index);
    store_profile(profile);
    return profile;
}

// Sets the geometric control of one feature of the template. The feature's name is read from
// "name" here, while set_tolerance reads it from "shape", so the two JSON arguments are not
// interchangeable. `datum` and `characteristic` are passed on unset when the caller leaves them
// out.
Json InspectionController::configure_gdt(const Json& feature, std::optional<bool> datum,
                                         std::optional<std::string> characteristic,
                                         const Json& tolerance,
                                         std::optional<std::size_t> feature_index) {
    refuse_when_read_only();
    Json profile = configure_geometric_control(
        current_profile(), str_of(member(feature, "name")), str_of(member(feature, "shape_type")),
        to_int(member(feature, "occurrence")), datum, std::move(characteristic), tolerance,
        feature_index);
    store_profile(profile);
    return profile;
}

// The worker gets copies: the paths resolved here, never the live manifest. A path that cannot
// be resolved becomes that item's error.
std::vector<InspectionBatchInput> InspectionController::batch_inputs() const {
    std::vector<InspectionBatchInput> inputs;
    // Dereferences the workspace data without a check: both batch starters have made sure that a
    // workspace is open before they call this.
    const Json& items = member(*app_.workspace_data(), "items");
    if (!items.is_array()) return inputs;
    inputs.reserve(items.size());
    for (const Json& item : items) {
        InspectionBatchInput input{workspace_item_id(item), item_display_name(item), {}, {}, {}};
        try {
            // Both lookups share one try block. When the first throws, both paths stay empty; when
            // only the second does, the image path is kept beside the error.
            input.image_path = app_._workspace_item_image_path(item);
            input.state_path = app_._workspace_item_state_path(item);
        } catch (const ValueError& e) {
            input.error = e.what();
        } catch (const OsError& e) {
            input.error = e.what();
        } catch (const TypeError& e) {
            input.error = e.what();
        }
        // An item in error is added too. The inputs stay one for one with the manifest's items,
        // which stamp_recipe_items relies on when it pairs results by position.
        inputs.push_back(std::move(input));
    }
    return inputs;
}

void InspectionController::replace_last_batch(std::shared_ptr<const Json> batch) {
    // The new batch is in place before the old one is handed over. The old one is then released on
    // a background task, as freeing a large batch here would hold up the caller.
    std::shared_ptr<const Json> previous = std::exchange(last_batch_, std::move(batch));
    app_._ensure_controllers().tasks.release_in_background(std::move(previous));
}

const Json& InspectionController::keep_batch_result(const std::any& outcome) {
    // The worker's result is shared, not copied: the batch is kept as a part of it.
    const auto& result = std::any_cast<const std::shared_ptr<const Json>&>(outcome);
    // An aliasing pointer: it points at the "batch" member but shares ownership of the whole
    // result. The report paths beside it stay alive as long as the batch does, and at() throws if
    // there is no batch.
    replace_last_batch(std::shared_ptr<const Json>(result, &result->at("batch")));
    // The reference stays valid for the caller because last_batch_ now holds a share of the
    // result, besides the one in `outcome`.
    return *result;
}

// Gives up the kept batch. The release goes through the application's task controller, so this has
// to run while that can still take work.
void InspectionController::shutdown() {
    replace_last_batch(nullptr);
}

// Inspects the workspace's images against the current template and writes three reports. All
// refusals come before the task starts, as exceptions to the caller; what goes wrong later arrives
// through the callbacks.
BackgroundTaskHandle InspectionController::run_workspace_batch(const fs::path& output_directory,
                                                               BatchCallbacks callbacks) {
    Json profile = current_profile();
    if (profile.empty()) {
        throw ValueError("Create or load a golden template before batch inspection.");
    }
    if (!app_.workspace_path() || !app_.workspace_data()) {
        throw ValueError("Open a multi-image workspace before batch inspection.");
    }
    // Refused before anything is written: a read-only workspace would take the reports and
    // then fail at the manifest.
    ensure_workspace_writable(app_);
    // The worker is given state paths and not the live shapes, so unsaved edits have to be on disk
    // first or the batch would inspect an older state.
    if (!app_.save_workspace(true)) {
        throw OsError("", "The workspace could not be saved before inspection.");
    }
    const fs::path folder = create_output_folder(output_directory);
    std::vector<InspectionBatchInput> inputs = batch_inputs();
    const Json& manifest = *app_.workspace_data();
    const std::string workspace_name = member_text(manifest, "name");
    const std::string template_name = member_text(profile, "name");

    // This batch sets all three paths; the recipe batch chooses among them by the recipe's
    // reporting flags.
    const BatchFiles files{folder / "inspection-results.json", folder / "inspection-results.csv",
                           folder / "inspection-report.pdf"};
    // Inputs, template, names and label classes are captured by value, so edits made while the
    // batch runs do not reach it. Only the runner is a pointer and has to outlive the task.
    // `item_inspected` is called from inside the worker and must cope with that thread.
    BackgroundWorker worker = [inputs = std::move(inputs), profile = std::move(profile), files,
                               workspace_name, template_name,
                               label_classes = Json(member(manifest, "label_classes")),
                               item_inspected = callbacks.item_inspected,
                               runner = &app_._ensure_controllers().tasks.runner()](
                                  const CancellationToken& token, const ReportProgress& report) {
        return batch_result(*runner, [&](std::shared_ptr<Json>& result) {
            const auto total = static_cast<long long>(inputs.size());
            report(0, total, "Inspecting images...");
            InspectionBatchRun run = inspect_batch_inputs(
                inputs, profile, [&token] { return token.cancelled(); },
                [&](std::size_t done) {
                    report(static_cast<long long>(done), total, "Inspecting images...");
                    if (item_inspected) item_inspected(done);
                },
                label_classes);
            (*result)["batch"] = build_batch_summary(std::move(run.items), workspace_name, template_name);
            // A run that stopped early has fewer completed items than inputs, say 40 of 200, and
            // counts as cancelled: no report is written for a part of the workspace. An empty
            // workspace gives 0 of 0 and goes on.
            if (run.completed < inputs.size()) throw TaskCancelled();
            token.raise_if_cancelled();
            report(total, total, "Writing reports...");
            write_batch_files(*result, files, token, report);
        });
    };

    BackgroundTaskOptions options;
    options.on_success = [this, done = callbacks.done](const std::any& outcome) {
        // Comes first, so that last_batch_ already holds this batch when `done` runs and may ask
        // for an SPC analysis.
        const Json& result = keep_batch_result(outcome);
        const Json& batch = result["batch"];
        // Looked up again, as the workspace may have been closed during the run. The batch is then
        // still kept and reported to `done`, only without an audit event.
        if (app_.workspace_data()) {
            append_audit_event(*app_.workspace_data(), "inspection.workspace_batch",
                               Json{{"template", batch["template_name"]},
                                    {"total_items", batch["total_items"]},
                                    {"passed_items", batch["passed_items"]},
                                    {"failed_items", batch["failed_items"]},
                                    {"error_items", batch["error_items"]}});
            app_.save_workspace_manifest();
        }
        if (done) done(result);
    };
    options.parent = callbacks.parent;
    options.on_error = callbacks.failed;
    options.on_cancelled = callbacks.cancelled;
    return app_._ensure_controllers().tasks.start("Workspace Batch Inspection", std::move(worker),
                                                  std::move(options));
}

// ---- Recipes -----------------------------------------------------------------------------

Json InspectionController::current_recipe() const {
    // The workspace's recipe comes before the document's own. A manifest holding {} or null under
    // the key counts as having none, and the document's extensions are asked next; an empty object
    // means no recipe in either place.
    if (app_.workspace_data()) {
        if (const Json* stored = find_extension_value(*app_.workspace_data(), INSPECTION_RECIPE_KEY);
            stored && !is_empty_mapping(*stored)) {
            return normalize_inspection_recipe(*stored);
        }
    }
    const Json& stored = member(app_.document_extensions(), INSPECTION_RECIPE_KEY);
    if (is_empty_mapping(stored)) return Json::object();
    return normalize_inspection_recipe(stored);
}

// Normalised before the first store, so a recipe that is refused changes neither place. The
// document gets it in any case, the manifest only with a workspace. Callers should go on with the
// returned form, which is the one stored.
Json InspectionController::store_recipe(const Json& recipe) {
    Json normalised = normalize_inspection_recipe(recipe);
    app_._ensure_document_commands().set_extension(std::string(INSPECTION_RECIPE_KEY), normalised, true);
    if (app_.workspace_data()) {
        writable_extensions(*app_.workspace_data())[std::string(INSPECTION_RECIPE_KEY)] = normalised;
        app_.save_workspace_manifest();
    }
    return normalised;
}

// To the manifest with a workspace (saved at once), else to the document's own trail, stored
// like any other change so that it reaches disk with the document.
void InspectionController::append_recipe_audit(std::string_view action, const Json& details) {
    if (app_.workspace_data()) {
        append_audit_event(*app_.workspace_data(), action, details);
        app_.save_workspace_manifest();
        return;
    }
    const std::string key(AUDIT_KEY);
    // append_audit_event takes an object with an "extensions" member, as a manifest has. The
    // document's trail is put into a holder of that shape, so the new event follows the existing
    // ones, and then only the trail is taken back out.
    Json holder = {{"extensions", Json::object()}};
    const Json& live = member(app_.document_extensions(), key);
    if (!live.is_null()) holder["extensions"][key] = live;
    append_audit_event(holder, action, details);
    app_._ensure_document_commands().set_extension(key, holder["extensions"][key], true);
}

// Builds a recipe from the current template, quality profile, calibration and label classes, then
// stores it and records the event. The checks for a read-only document and workspace come first,
// so that the recipe is not stored in one place and refused in the other.
Json InspectionController::create_recipe(const std::string& name, const std::string& revision,
                                         const std::string& part_number, const std::string& notes,
                                         bool require_quality_pass, bool fail_on_extra_shapes) {
    refuse_when_read_only();
    Json profile = current_profile();
    if (profile.empty()) {
        throw ValueError("Create or load a Golden Template before creating a recipe.");
    }
    ensure_workspace_writable(app_);
    RecipeBuildArguments arguments;
    arguments.name = name;
    arguments.revision = revision;
    arguments.inspection_profile = std::move(profile);
    arguments.quality_profile = app_.get_annotation_quality_profile();
    arguments.calibration = app_.measurement_calibration();
    arguments.label_classes = app_.label_classes();
    arguments.part_number = part_number;
    arguments.notes = notes;
    arguments.require_quality_pass = require_quality_pass;
    arguments.fail_on_extra_shapes = fail_on_extra_shapes;
    // A recipe already in force goes to the builder as `existing`; with none the field stays unset
    // rather than holding an empty object.
    Json previous = current_recipe();
    if (!previous.empty()) arguments.existing = std::move(previous);
    arguments.application_version = std::string(APP_VERSION);
    // The event and the caller both use the recipe as store_recipe returned it, so the audited id,
    // revision and sequence are those that were stored.
    Json recipe = store_recipe(build_inspection_recipe(arguments));
    append_recipe_audit("inspection.recipe_saved", Json{{"recipe_id", recipe["id"]},
                                                        {"name", recipe["name"]},
                                                        {"revision", recipe["revision"]},
                                                        {"sequence", recipe["sequence"]}});
    return recipe;
}

// Makes a recipe the current one and brings the document in line with it: its inspection profile
// becomes the golden template and its quality profile the annotation quality profile. Without the
// last two steps the template inspection and the quality check would go on with other settings
// than the recipe's.
Json InspectionController::activate_recipe(const Json& recipe) {
    refuse_when_read_only();
    Json normalised = normalize_inspection_recipe(recipe);
    ensure_workspace_writable(app_);
    normalised = store_recipe(normalised);
    store_profile(normalised["inspection_profile"]);
    app_.save_annotation_quality_profile(normalised["quality_profile"]);
    return normalised;
}

void InspectionController::remove_recipe() {
    refuse_when_read_only();
    ensure_workspace_writable(app_);
    // Removed from the document and from the manifest, because current_recipe looks in both: a
    // copy left in one of them would come back as the current recipe. The template and the quality
    // profile that came with the recipe stay.
    app_._ensure_document_commands().set_extension(std::string(INSPECTION_RECIPE_KEY), nullptr, true);
    if (app_.workspace_data()) {
        Json& manifest = *app_.workspace_data();
        // Looked up with find, so a manifest without extensions does not gain an empty object just
        // to have a key removed from it.
        const auto extensions = manifest.find("extensions");
        if (extensions != manifest.end() && extensions->is_object()) {
            extensions->erase(std::string(INSPECTION_RECIPE_KEY));
        }
        app_.save_workspace_manifest();
    }
}

fs::path InspectionController::save_recipe(const fs::path& path) const {
    // Exports whatever current_recipe finds, so with a workspace open its recipe is the one
    // written, not the document's.
    const Json recipe = current_recipe();
    if (recipe.empty()) throw ValueError("Create or load an inspection recipe before saving it.");
    atomic_write_json(path, build_recipe_payload(recipe));
    return path;
}

Json InspectionController::load_recipe(const fs::path& path) {
    // activate_recipe makes both checks again; made here as well, they refuse before the file is
    // read and parsed.
    refuse_when_read_only();
    ensure_workspace_writable(app_);
    return activate_recipe(parse_recipe_payload(read_json(path)));
}

// Evaluates the current recipe on the open image and records the run with its status, whatever the
// outcome. The image has to be loaded, since its size is part of the evaluation.
RecipeEvaluation InspectionController::run_recipe() {
    const Json recipe = current_recipe();
    if (recipe.empty()) throw ValueError("Create or load an inspection recipe before running it.");
    const std::optional<cv::Size> size = app_.image_size();
    if (!size) throw ValueError("Load an image before running the inspection recipe.");
    RecipeEvaluation evaluation = evaluate_inspection_recipe(
        recipe, app_.polygons(), app_.measurement_calibration(), *size, app_.label_classes());
    append_recipe_audit("inspection.recipe_run",
                        Json{{"recipe_id", evaluation.recipe_id},
                             {"revision", evaluation.recipe_revision},
                             {"status", evaluation.status()},
                             {"quality_errors", evaluation.quality_error_count}});
    return evaluation;
}

// The recipe's counterpart of run_workspace_batch, with the same order of checks, save, copies and
// task. It differs in that the recipe chooses the reports and that the outcome is stamped on the
// manifest's items.
BackgroundTaskHandle InspectionController::run_workspace_recipe(const fs::path& output_directory,
                                                                BatchCallbacks callbacks) {
    Json recipe = current_recipe();
    if (recipe.empty()) {
        throw ValueError("Create or load an inspection recipe before batch execution.");
    }
    if (!app_.workspace_path() || !app_.workspace_data()) {
        throw ValueError("Open a multi-image workspace before running a recipe batch.");
    }
    // Refused before anything is written: the stamps and the event could not be saved.
    ensure_workspace_writable(app_);
    if (!app_.save_workspace(true)) {
        throw OsError("", "The workspace could not be saved before recipe execution.");
    }
    const fs::path folder = create_output_folder(output_directory);
    std::vector<InspectionBatchInput> inputs = batch_inputs();
    const Json& manifest = *app_.workspace_data();
    const std::string workspace_name = member_text(manifest, "name");
    const Json& template_name = member(recipe["inspection_profile"], "name");
    // The plan is named after the template inside the recipe, and after the recipe itself when
    // that template has no name.
    const std::string plan_name = truthy(template_name) ? str_of(template_name) : str_of(recipe["name"]);
    const Json& reporting = recipe["reporting"];
    BatchFiles files;
    // Each path is set only if its flag is true. With just write_csv on, `json` and `pdf` stay
    // unset and a single report is written.
    if (member(reporting, "write_json") == true) files.json = folder / "recipe-results.json";
    if (member(reporting, "write_csv") == true) files.csv = folder / "recipe-results.csv";
    if (member(reporting, "write_pdf") == true) files.pdf = folder / "recipe-report.pdf";
    RecipeBatchContext context{recipe, member(manifest, "label_classes"), read_image_size};
    // Taken once at the start and used twice: in the reports and in the stamps and the event after
    // the run. A recipe changed meanwhile cannot get its id or revision onto results it did not
    // produce.
    const Json recipe_keys = {{"recipe_id", recipe["id"]},
                              {"recipe_name", recipe["name"]},
                              {"recipe_revision", recipe["revision"]},
                              {"recipe_sequence", recipe["sequence"]}};

    BackgroundWorker worker = [inputs = std::move(inputs), context = std::move(context), files,
                               workspace_name, plan_name, recipe_keys,
                               item_inspected = callbacks.item_inspected,
                               runner = &app_._ensure_controllers().tasks.runner()](
                                  const CancellationToken& token, const ReportProgress& report) {
        return batch_result(*runner, [&](std::shared_ptr<Json>& result) {
            const auto total = static_cast<long long>(inputs.size());
            report(0, total, "Running recipe...");
            InspectionBatchRun run = evaluate_recipe_batch_inputs(
                inputs, context, [&token] { return token.cancelled(); },
                [&](std::size_t done) {
                    report(static_cast<long long>(done), total, "Running recipe...");
                    if (item_inspected) item_inspected(done);
                });
            // Stored in `result` before the check for a cancel, as in the template batch, so that
            // a partial run is freed by the runner. `batch` refers into `result` and is used until
            // the recipe's keys are added.
            Json& batch = (*result)["batch"] = build_batch_summary(std::move(run.items), workspace_name, plan_name);
            if (run.completed < inputs.size()) throw TaskCancelled();
            token.raise_if_cancelled();
            // Has to come before write_batch_files, which writes the batch as it stands: added
            // later, the keys would be in the result but not in the report files.
            for (const auto& [key, value] : recipe_keys.items()) batch[key] = value;
            report(total, total, "Writing reports...");
            write_batch_files(*result, files, token, report);
        });
    };

    BackgroundTaskOptions options;
    options.on_success = [this, done = callbacks.done, recipe_keys](const std::any& outcome) {
        const Json& result = keep_batch_result(outcome);
        const Json& batch = result["batch"];
        if (app_.workspace_data()) {
            Json& live = *app_.workspace_data();
            // Stamps and event are written to the live manifest first and saved together by the
            // one save below. All items of a run get the same time, as it is taken once here.
            stamp_recipe_items(live, batch, recipe_keys, app_._workspace_now());
            append_audit_event(live, "inspection.recipe_workspace_batch",
                               Json{{"recipe_id", recipe_keys["recipe_id"]},
                                    {"revision", recipe_keys["recipe_revision"]},
                                    {"total_items", batch["total_items"]},
                                    {"passed_items", batch["passed_items"]},
                                    {"failed_items", batch["failed_items"]},
                                    {"error_items", batch["error_items"]}});
            app_.save_workspace_manifest();
        }
        if (done) done(result);
    };
    options.parent = callbacks.parent;
    options.on_error = callbacks.failed;
    options.on_cancelled = callbacks.cancelled;
    return app_._ensure_controllers().tasks.start("Workspace Recipe Batch", std::move(worker),
                                                  std::move(options));
}

// ---- Process control and evidence --------------------------------------------------------

// A batch report of a few hundred items is over a hundred megabytes: it is read and analysed on
// a worker, and a cancelled read frees what it read elsewhere, so the window closes at once.
Json InspectionController::analyze_spc(const Json& batch) const {
    // A batch passed by the caller is analysed at once on the calling thread. Only a null argument
    // means "the last batch", which goes to a worker behind a progress window.
    if (!batch.is_null()) return analyze_inspection_batch(batch);
    if (!last_batch_) {
        throw ValueError("Run Workspace Batch Inspection or load a batch report before SPC analysis.");
    }
    // The worker holds its own share of the batch, so it stays alive even if last_batch_ is
    // replaced while the analysis runs.
    BackgroundWorker worker = [kept = last_batch_](const CancellationToken&, const ReportProgress& report) {
        report(0, std::nullopt, "Analysing the batch...");
        return std::any(std::make_shared<Json>(analyze_inspection_batch(*kept)));
    };
    // Moved out of the shared object instead of copied; the analysis was made for this call and
    // has no other user.
    return std::move(*std::any_cast<std::shared_ptr<Json>>(run_modal_task(app_, SPC_TASK_TITLE, std::move(worker))));
}

Json InspectionController::load_spc_batch(const fs::path& path) {
    using Loaded = std::pair<std::shared_ptr<const Json>, std::shared_ptr<Json>>;
    BackgroundWorker worker = [path, runner = &app_._ensure_controllers().tasks.runner()](
                                  const CancellationToken& token, const ReportProgress& report) {
        report(0, std::nullopt, "Reading " + path.filename().string() + "...");
        // The read itself has no cancel point. A stop request made during it is noticed right
        // after, before the analysis starts.
        auto batch = std::make_shared<const Json>(read_json(path));
        try {
            token.raise_if_cancelled();
            report(0, std::nullopt, "Analysing the batch...");
            auto analysis = std::make_shared<Json>(analyze_inspection_batch(*batch));
            token.raise_if_cancelled();
            // Batch and analysis travel together, so the caller gets both or, on a cancel or a
            // failure, neither.
            return std::any(Loaded(std::move(batch), std::move(analysis)));
        } catch (...) {
            release_on(*runner, std::move(batch));
            throw;
        }
    };
    Loaded loaded = std::any_cast<Loaded>(run_modal_task(app_, SPC_TASK_TITLE, std::move(worker)));
    // Reached only when the read and the analysis have both succeeded. A report that cannot be
    // analysed therefore leaves the earlier last_batch_ in place.
    replace_last_batch(std::move(loaded.first));
    return std::move(*loaded.second);
}

// The files are made on the task workers behind a progress window. A cancel (TaskCancelled)
// comes before the export's audit event is recorded and leaves the folder as it was.
Json InspectionController::export_evidence_package(const fs::path& output_directory) {
    // The export has two stages, each behind its own progress window: five files made from the
    // batch, which can be cancelled, then the audit event, and after it the files that depend on
    // that event, which cannot. Their order is what lets the package contain the record of its own
    // export.
    if (!last_batch_) {
        throw ValueError("Run or load a Workspace Batch Inspection before exporting evidence.");
    }
    const std::shared_ptr<const Json> kept = last_batch_;
    const Json& batch = *kept;
    const fs::path folder = create_output_folder(output_directory);
    // The order is fixed: the workers address these by index. Files 0 to 4 are staged from the
    // batch and its analysis, files 5 to 7 are written after the audit event.
    const std::vector<fs::path> files = {
        folder / "inspection-results.json", folder / "inspection-measurements.csv",
        folder / "inspection-report.pdf",   folder / "spc-analysis.json",
        folder / "spc-summary.csv",         folder / "audit-trail.csv",
        folder / "mes-qms-quality-record.json", folder / "mes-qms-measurements.csv"};
    // Kept only to compare addresses after the progress window has closed, with null for no
    // workspace; it is never read through.
    const Json* workspace_before = app_.workspace_data() ? &*app_.workspace_data() : nullptr;

    // The batch's own files, the report's layout above all, are made on a worker under
    // temporary names beside their targets: a cancel or a failure leaves the chosen folder as
    // it was.
    const auto staged = std::make_shared<StagedFiles>();
    BackgroundWorker batch_files = [kept, staged, files](const CancellationToken& token,
                                                         const ReportProgress& progress) {
        const Json& batch = *kept;
        const auto stage = [&](std::size_t i, const std::function<void(const fs::path&)>& write) {
            staged->stage(files[i], write);
        };
        // Hundredths of the bar; the report's layout and pages take most of the time and count
        // for most of it.
        constexpr long long TOTAL = 100;
        constexpr long long PDF_FROM = 15;
        constexpr long long PDF_TO = 88;
        // Called before each file: a stop request is noticed between files, and the bar shows the
        // name of the file about to be written.
        const auto writing = [&](long long done, std::size_t i) {
            token.raise_if_cancelled();
            progress(done, TOTAL, "Writing " + files[i].filename().string() + "...");
        };
        progress(0, TOTAL, "Analysing the batch...");
        // Made once and used for both SPC files, and returned for the quality record of the second
        // stage, so all of them agree.
        const Json analysis = analyze_inspection_batch(batch);
        const auto checkpoint = [&token] { token.raise_if_cancelled(); };
        writing(5, 0);
        stage(0, [&](const fs::path& path) { write_report_json(path, batch, checkpoint); });
        writing(10, 1);
        stage(1, [&](const fs::path& path) { write_batch_csv(path, batch, checkpoint); });
        writing(PDF_FROM, 2);
        stage(2, [&](const fs::path& path) {
            long long shown = -1;  // a report only when the bar moves
            write_batch_pdf(path, batch, [&](const PdfProgress& pdf) {
                token.raise_if_cancelled();
                // Maps the PDF's own progress onto its share of the bar, 15 to 88. Half of the
                // work gives 15 + 73 * 0.5 = 51.5, rounded to 52; all of it gives 88, just below
                // the 90 of the next file.
                const long long done = std::lround(PDF_FROM + (PDF_TO - PDF_FROM) * pdf_work_done(pdf));
                if (done != shown) progress(done, TOTAL, "Writing " + files[2].filename().string() + "...");
                shown = done;
            });
        });
        writing(90, 3);
        stage(3, [&](const fs::path& path) { atomic_write_json(path, analysis); });
        writing(95, 4);
        stage(4, [&](const fs::path& path) { write_spc_csv(path, analysis); });
        // The last point at which a cancel counts; from here on the result is handed back for the
        // commit.
        token.raise_if_cancelled();
        progress(TOTAL, TOTAL, "");
        return std::any(std::make_shared<const Json>(analysis));
    };
    const auto analysis = std::any_cast<std::shared_ptr<const Json>>(
        run_modal_task(app_, EVIDENCE_TASK_TITLE, std::move(batch_files)));
    const Json* workspace_now = app_.workspace_data() ? &*app_.workspace_data() : nullptr;
    // Compares identity, not content: another workspace, one opened or closed, or a newer batch
    // stops the export. The staged files have not been committed yet, so the folder is still
    // untouched.
    if (workspace_now != workspace_before || last_batch_ != kept) {
        // The event would go to another trail than the one the files were made for.
        throw ValueError("The workspace changed while the evidence package was being written. "
                         "Nothing was exported.");
    }
    // In place before the event is appended: if this throws, the trail does not claim an export
    // that did not happen.
    staged->commit();

    const Json details = {{"workspace", member(batch, "workspace_name")},
                          {"template", member(batch, "template_name")},
                          {"item_count", member(batch, "total_items")},
                          {"series_count", member(*analysis, "series_count")}};
    // Without a workspace the export's event goes to a trail of its own, so the package still
    // carries a verifiable record of itself.
    Json fresh_trail = {{"extensions", Json::object()}};
    // A reference and not a copy, so with a workspace the event lands in the live manifest, which
    // the save below writes to disk.
    Json& source = app_.workspace_data() ? *app_.workspace_data() : fresh_trail;
    append_audit_event(source, "inspection.evidence_export", details);
    if (app_.workspace_data()) app_.save_workspace_manifest();

    // The event is recorded: what is left is written to the end, without Cancel. Only the audit
    // trail goes to the worker; a copy of a large workspace's whole manifest would hold up the
    // interface thread here.
    auto trail_only = std::make_shared<Json>(Json{{"extensions", Json::object()}});
    // Copied after the event was appended, so the exported trail ends with this very export. The
    // worker then reads the copy and never the live manifest.
    if (const Json* stored = find_extension_value(source, AUDIT_KEY)) {
        (*trail_only)["extensions"][std::string(AUDIT_KEY)] = *stored;
    }
    BackgroundWorker record_files = [kept, analysis, files, folder,
                                     trail = std::shared_ptr<const Json>(std::move(trail_only))](
                                        const CancellationToken&, const ReportProgress& progress) {
        const Json& batch = *kept;
        progress(0, 4, "Writing " + files[5].filename().string() + "...");
        write_audit_csv(files[5], *trail);
        // Validates the same copy that was just written as CSV. The result goes into the quality
        // record and the manifest, so both speak of the trail that is in the package.
        const AuditValidation audit = validate_audit_trail(*trail);
        const Json record = build_industrial_quality_record(batch, *analysis, audit);
        progress(1, 4, "Writing " + files[6].filename().string() + "...");
        atomic_write_json(files[6], record);
        progress(2, 4, "Writing " + files[7].filename().string() + "...");
        write_mes_qms_csv(files[7], record);
        progress(3, 4, "Writing the evidence manifest...");

        const fs::path manifest_path = folder / EVIDENCE_MANIFEST_FILE_NAME;
        // Comes last because it is given the list of all eight files, which by now are complete
        // and under their final names.
        Json manifest = write_evidence_manifest(
            manifest_path, files,
            Json{{"application_version", std::string(APP_VERSION)},
                 {"workspace", member(batch, "workspace_name")},
                 {"template", member(batch, "template_name")},
                 {"audit_chain_valid", audit.valid},
                 {"audit_event_count", audit.event_count}});
        // Lists the eight files only; the evidence manifest has a key of its own, "manifest_path".
        Json paths = Json::array();
        for (const fs::path& file : files) paths.push_back(file.string());
        return std::any(std::make_shared<const Json>(
            Json{{"directory", folder.string()},
                 {"manifest_path", manifest_path.string()},
                 {"manifest", std::move(manifest)},
                 {"files", std::move(paths)},
                 {"audit", audit.to_mapping()}}));
    };
    // The type has to match what the worker put into the std::any, a std::shared_ptr<const Json>.
    // The caller receives a copy of the object.
    return *std::any_cast<std::shared_ptr<const Json>>(run_modal_task(
        app_, EVIDENCE_TASK_TITLE, std::move(record_files), ModalTaskOptions{.cancellable = false}));
}

}  // namespace quorrin
