#include "controllers/inspection_controller.h"

#include <any>
#include <string>
#include <system_error>
#include <vector>

#include "annotation_core/document_command_service.h"
#include "annotation_core/audit_trail.h"
#include "annotation_core/errors.h"
#include "annotation_core/inspection_batch_report.h"
#include "annotation_core/inspection_batch_run.h"
#include "annotation_core/json_files.h"
#include "annotation_core/value_semantics.h"
#include "annotation_core/workspace_records.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "platform/batch_report_pdf.h"
#include "runtime/write_guard.h"

namespace quorrin {
namespace fs = std::filesystem;

namespace {

std::string item_display_name(const Json& item) {
    for (const char* key : {"display_name", "source_name"}) {
        const Json& value = member(item, key);
        if (truthy(value)) return str_of(value);
    }
    return "image";
}

}  // namespace

void InspectionController::refuse_when_read_only() const {
    if (app_.document_read_only()) throw ValueError(INSPECTION_READ_ONLY_MESSAGE);
}

void InspectionController::store_profile(const Json& profile) {
    app_._ensure_document_commands().set_extension(std::string(INSPECTION_EXTENSION_KEY), profile, true);
}

Json InspectionController::current_profile() const {
    const Json& extensions = app_.document_extensions();
    const Json& stored = member(extensions, INSPECTION_EXTENSION_KEY);
    if (stored.is_null() || (stored.is_object() && stored.empty())) return Json::object();
    return normalize_profile(stored);
}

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

InspectionReport InspectionController::run() const {
    return inspect_against_template(app_.polygons(), current_profile(),
                                    app_.measurement_calibration());
}

void InspectionController::remove_template() {
    refuse_when_read_only();
    app_._ensure_document_commands().set_extension(std::string(INSPECTION_EXTENSION_KEY), nullptr, true);
}

std::filesystem::path InspectionController::save_template(const std::filesystem::path& path) const {
    const Json profile = current_profile();
    if (profile.empty()) throw ValueError("Create or load a golden template before saving it.");
    atomic_write_json(path, build_template_payload(profile));
    return path;
}

Json InspectionController::load_template(const std::filesystem::path& path) {
    refuse_when_read_only();
    Json profile = parse_template_payload(read_json(path));
    store_profile(profile);
    return profile;
}

Json InspectionController::set_tolerance(const Json& row, const Json& tolerance) {
    refuse_when_read_only();
    const Json& metric_key = member(row, "metric_key");
    if (metric_key.is_null() || (metric_key.is_string() && metric_key.get<std::string>().empty())) {
        throw ValueError("Select a measurable result row.");
    }
    Json profile = set_feature_tolerance(current_profile(), str_of(member(row, "shape")),
                                         str_of(member(row, "shape_type")),
                                         to_int(member(row, "occurrence")), str_of(metric_key),
                                         tolerance);
    store_profile(profile);
    return profile;
}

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
    if (!app_.save_workspace(true)) {
        throw OsError("", "The workspace could not be saved before inspection.");
    }
    const fs::path folder = fs::absolute(output_directory);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw OsError(folder.string(), ec.message());

    // The worker gets copies: the paths resolved here, never the live manifest.
    const Json& manifest = *app_.workspace_data();
    std::vector<InspectionBatchInput> inputs;
    const Json& items = member(manifest, "items");
    if (items.is_array()) {
        inputs.reserve(items.size());
        for (const Json& item : items) {
            InspectionBatchInput input{workspace_item_id(item), item_display_name(item), {}, {}, {}};
            try {
                input.image_path = app_._workspace_item_image_path(item);
                input.state_path = app_._workspace_item_state_path(item);
            } catch (const ValueError& e) {
                input.error = e.what();
            } catch (const OsError& e) {
                input.error = e.what();
            } catch (const TypeError& e) {
                input.error = e.what();
            }
            inputs.push_back(std::move(input));
        }
    }
    const std::string workspace_name = member_text(manifest, "name");
    const std::string template_name = member_text(profile, "name");

    BackgroundWorker worker = [inputs = std::move(inputs), profile = std::move(profile), folder,
                               workspace_name, template_name](const CancellationToken& token,
                                                              const ReportProgress& report) {
        const auto total = static_cast<long long>(inputs.size());
        report(0, total, "Inspecting images...");
        InspectionBatchRun run = inspect_batch_inputs(
            inputs, profile, [&token] { return token.cancelled(); },
            [&report, total](std::size_t done) {
                report(static_cast<long long>(done), total, "Inspecting images...");
            });
        if (run.completed < inputs.size()) throw TaskCancelled();
        token.raise_if_cancelled();
        Json batch = build_batch_summary(std::move(run.items), workspace_name, template_name);
        report(total, total, "Writing reports...");
        const fs::path json_path = folder / "inspection-results.json";
        const fs::path csv_path = folder / "inspection-results.csv";
        const fs::path pdf_path = folder / "inspection-report.pdf";
        write_report_json(json_path, batch);
        write_batch_csv(csv_path, batch);
        write_batch_pdf(pdf_path, batch);
        return std::any(Json{{"batch", std::move(batch)},
                             {"json", json_path.string()},
                             {"csv", csv_path.string()},
                             {"pdf", pdf_path.string()}});
    };

    BackgroundTaskOptions options;
    options.on_success = [this, done = callbacks.done](const std::any& outcome) {
        const Json& result = std::any_cast<const Json&>(outcome);
        const Json& batch = result["batch"];
        last_batch_ = batch;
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
    options.on_error = callbacks.failed;
    options.on_cancelled = callbacks.cancelled;
    return app_._ensure_controllers().tasks.start("Workspace Batch Inspection", std::move(worker),
                                                  std::move(options));
}

}  // namespace quorrin
