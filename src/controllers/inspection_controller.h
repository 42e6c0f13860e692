// The golden-template inspection workflow of the open document: capturing, editing, storing,
// saving and loading its template and running it on the document's shapes. It holds no widgets;
// its window calls these operations and shows the errors they raise.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "annotation_core/document_records.h"
#include "annotation_core/inspection.h"
#include "annotation_core/json_types.h"
#include "runtime/background_tasks.h"
#include "views/inspection_view.h"

namespace quorrin {

class OstrealApp;

inline constexpr const char* INSPECTION_READ_ONLY_MESSAGE = "The active document is read-only.";

class InspectionController {
public:
    InspectionController(OstrealApp& application, std::unique_ptr<InspectionView> view)
        : app_(application), view_(std::move(view)) {}
    InspectionController(const InspectionController&) = delete;
    InspectionController& operator=(const InspectionController&) = delete;

    InspectionView& view() const { return *view_; }
    // Its window is not part of the program yet: nothing opens.
    void show() {}
    void show_recipe() {}

    // The stored template normalised, or an empty mapping when there is none; a stored value
    // that cannot be normalised raises its error.
    Json current_profile() const;
    // Captures a template from the document's shapes and calibration and stores it (dirty).
    Json create_template(const std::string& name, const Json& linear_tolerance,
                         const Json& area_tolerance_percent, const Json& angle_tolerance_degrees);
    // The document's shapes against the current template with the document's calibration.
    InspectionReport run() const;
    void remove_template();
    std::filesystem::path save_template(const std::filesystem::path& path) const;
    Json load_template(const std::filesystem::path& path);
    // `row` is a result row mapping; a null tolerance clears the feature's own value.
    Json set_tolerance(const Json& row, const Json& tolerance);
    // `feature` is a template feature mapping; `feature_index` its position in the template,
    // which pins the feature the user picked.
    Json configure_gdt(const Json& feature, std::optional<bool> datum = std::nullopt,
                       std::optional<std::string> characteristic = std::nullopt,
                       const Json& tolerance = nullptr,
                       std::optional<std::size_t> feature_index = std::nullopt);

    // What the caller hears of a background batch; each runs on the user-interface thread
    // after the progress window has closed. `done` receives {batch, json, csv, pdf}.
    struct BatchCallbacks {
        std::function<void(const Json& result)> done;
        std::function<void(const std::exception_ptr& error)> failed;
        std::function<void()> cancelled;
    };
    // Checks and saves the workspace here, then inspects every manifest item against the open
    // item's template and writes the three reports in one background task with progress and
    // Cancel. Only a finished batch becomes `last_batch`, gets its audit event and saves the
    // manifest; a cancelled one writes and changes nothing.
    BackgroundTaskHandle run_workspace_batch(const std::filesystem::path& output_directory,
                                             BatchCallbacks callbacks = {});
    const std::optional<Json>& last_batch() const { return last_batch_; }

private:
    void refuse_when_read_only() const;
    void store_profile(const Json& profile);

    OstrealApp& app_;
    std::unique_ptr<InspectionView> view_;
    std::optional<Json> last_batch_;
};

}  // namespace quorrin
