#include "controllers/export_controller.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "annotation_core/errors.h"
#include "annotation_core/image_files.h"
#include "annotation_core/interchange_service.h"
#include "annotation_core/json_files.h"
#include "annotation_core/value_semantics.h"
#include "app/ostreal_app.h"
#include "ports/prompts.h"
#include "runtime/background_tasks.h"

namespace quorrin {

namespace fs = std::filesystem;

namespace {

const FileFilter ALL_FILES{"All Files", {"*.*"}};

std::vector<const Json*> every_shape(OstrealApp& app) {
    std::vector<const Json*> shapes;
    for (const ShapeRecord& record : app.polygons()) shapes.push_back(&record.data);
    return shapes;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// Runs `write`; the errors of the kinds `Caught...` are shown under `title` after `lead`.
template <class... Caught, class Write>
bool reporting(OstrealApp& app, const std::string& title, const std::string& lead, Write&& write) {
    try {
        write();
        return true;
    } catch (const std::exception& error) {
        const bool expected = sizeof...(Caught) == 0 || (dynamic_cast<const Caught*>(&error) || ...);
        if (!expected) throw;
        app.prompts().show_error(title, lead + error.what());
        return false;
    }
}

}  // namespace

bool ExportController::export_csv() {
    OstrealApp& app = app_;
    if (app.polygons().empty()) {
        app.prompts().show_info("Info", "No polygons drawn.");
        return false;
    }
    const auto path = app.prompts().ask_save_filename(
        "Save CSV File", {{"CSV Files", {"*.csv"}}, ALL_FILES}, ".csv");
    if (!path || path->empty()) return false;
    const bool written = reporting<OsError, ValueError, TypeError>(
        app, "CSV Export", "Could not save the CSV file:\n", [&] {
            std::vector<PixelCsvShape> rows;
            const std::vector<ShapeRecord>& shapes = app.polygons();
            for (std::size_t i = 0; i < shapes.size(); ++i) {
                rows.push_back({batch_shape_code(shapes[i].data, i + 1), shapes[i].pixels.get()});
            }
            write_pixel_csv(*path, rows);
        });
    if (written) app.prompts().show_info("Exported", "CSV file saved:\n" + path->string());
    return written;
}

bool ExportController::export_labelme() {
    OstrealApp& app = app_;
    if (app.cv_image.empty()) {
        app.prompts().show_error("Error", "No image loaded.");
        return false;
    }
    const auto path = app.prompts().ask_save_filename("", {{"JSON Files", {"*.json"}}}, ".json");
    if (!path || path->empty()) return false;
    std::vector<std::string> warnings;
    const bool written = reporting(app, "LabelMe Export", "Could not save annotations:\n",
                                   [&] { warnings = app._batch_write_labelme(*path, every_shape(app)); });
    if (!written) return false;
    std::string text = "Saved in LabelMe format:\n" + path->string();
    if (!warnings.empty()) text += "\n\nWarnings:\n" + joined(warnings);
    app.prompts().show_info("Exported", text);
    return true;
}

bool ExportController::export_voc() {
    OstrealApp& app = app_;
    if (app.cv_image.empty()) {
        app.prompts().show_error("Error", "No image loaded.");
        return false;
    }
    const auto path = app.prompts().ask_save_filename("", {{"XML Files", {"*.xml"}}}, ".xml");
    if (!path || path->empty()) return false;
    const bool written = reporting(app, "Pascal VOC Export", "Could not save annotations:\n",
                                   [&] { app._batch_write_voc(*path, every_shape(app)); });
    if (written) app.prompts().show_info("Exported", "Saved in Pascal VOC format:\n" + path->string());
    return written;
}

bool ExportController::export_coco() {
    OstrealApp& app = app_;
    std::pair<Json, std::vector<std::string>> built;
    try {
        built = app.build_coco_dataset();
    } catch (const ValueError& error) {
        app.prompts().show_error("COCO Export", error.what());
        return false;
    }
    const auto path = app.prompts().ask_save_filename(
        "Export COCO Instance Segmentation", {{"COCO JSON", {"*.json"}}, ALL_FILES}, ".json");
    if (!path || path->empty()) return false;
    const bool written = reporting<OsError, TypeError, ValueError>(
        app, "COCO Export", "Could not save annotations:\n", [&] { atomic_write_json(*path, built.first, 2); });
    if (!written) return false;
    std::string text = "COCO annotations saved:\n" + path->string();
    if (!built.second.empty()) {
        text += fmt::format("\n\nSkipped {} non-filled or invalid shape(s).", built.second.size());
    }
    app.prompts().show_info("COCO Export", text);
    return true;
}

bool ExportController::export_yolo() {
    OstrealApp& app = app_;
    YoloLabels labels;
    try {
        labels = app.build_yolo_segmentation();
    } catch (const ValueError& error) {
        app.prompts().show_error("YOLO Export", error.what());
        return false;
    }
    const std::string initial = fs::path(app._current_image_filename()).stem().string() + ".txt";
    const auto path = app.prompts().ask_save_filename(
        "Export YOLO Segmentation Labels", {{"YOLO Label", {"*.txt"}}, ALL_FILES}, ".txt", initial);
    if (!path || path->empty()) return false;
    fs::path yaml;
    const bool written = reporting<OsError, TypeError, ValueError>(
        app, "YOLO Export", "Could not save annotations:\n", [&] {
            atomic_write_bytes(*path, labels.text);
            yaml = app._write_yolo_metadata(*path, labels.names);
        });
    if (!written) return false;
    std::vector<std::string> notes;
    const auto count = [&](const char* kind) {
        const Json& value = member(labels.warnings, kind);
        return is_integer(value) ? value.get<long long>() : 0;
    };
    if (count("holes") > 0) {
        notes.push_back(fmt::format("{} shape(s) contain holes; outer boundaries were exported.", count("holes")));
    }
    if (count("clipped") > 0) notes.push_back(fmt::format("{} shape(s) were clipped to image bounds.", count("clipped")));
    if (count("skipped") > 0) notes.push_back(fmt::format("{} invalid shape(s) were skipped.", count("skipped")));
    std::string text = "YOLO labels saved:\n" + path->string() + "\nClass metadata:\n" + yaml.string();
    if (!notes.empty()) text += "\n\n" + joined(notes);
    app.prompts().show_info("YOLO Export", text);
    return true;
}

bool ExportController::export_svg() {
    OstrealApp& app = app_;
    if (app.cv_image.empty() || app.polygons().empty()) {
        app.prompts().show_info("Info", "No image or polygons to export.");
        return false;
    }
    const auto path = app.prompts().ask_save_filename(
        "Export to SVG", {{"SVG Files", {"*.svg"}}, ALL_FILES}, ".svg");
    if (!path || path->empty()) return false;
    const bool written = reporting(app, "SVG Export", "Could not save the SVG file:\n", [&] {
        const ExportArtifact artifact = InterchangeService::export_(
            "svg", app._capture_annotation_state(), app.cv_image.cols, app.cv_image.rows,
            app._current_image_filename(), encode_png_rgb(app.cv_image));
        atomic_write_bytes(*path, artifact.text());
    });
    if (written) app.prompts().show_info("Exported", "SVG file saved:\n" + path->string());
    return written;
}

bool ExportController::export_dxf() {
    OstrealApp& app = app_;
    if (app.polygons().empty()) {
        app.prompts().show_info("Info", "No polygons to export.");
        return false;
    }
    const auto path = app.prompts().ask_save_filename(
        "Export to CAD (DXF)", {{"DXF Files", {"*.dxf"}}, ALL_FILES}, ".dxf");
    if (!path || path->empty()) return false;
    try {
        const ExportArtifact artifact = InterchangeService::export_(
            "dxf", app._capture_annotation_state(), app.cv_image.cols, app.cv_image.rows,
            app._current_image_filename());
        artifact.drawing().save(*path);
    } catch (const std::exception& error) {
        app.prompts().show_error("Export Error", std::string("Failed to create DXF: ") + error.what());
        return false;
    }
    app.prompts().show_info("Exported", "CAD DXF file saved at 1:1 scale:\n" + path->string());
    return true;
}

bool ExportController::save_mask(bool as_color) {
    OstrealApp& app = app_;
    if (app.cv_image.empty()) {
        app.prompts().show_error("Error", "No image/mask available to save.");
        return false;
    }
    const auto path = app.prompts().ask_save_filename(
        "Save Mask Image", {{"PNG Files", {"*.png"}}, ALL_FILES}, ".png");
    if (!path || path->empty()) return false;
    const bool written = reporting(app, "Mask Export", "Could not save the mask image:\n", [&] {
        const std::vector<const Json*> shapes = every_shape(app);
        const cv::Size size = app.cv_image.size();
        write_export_image(*path, as_color ? color_mask(shapes, size) : union_mask(shapes, size));
    });
    if (written) app.prompts().show_info("Saved", "Mask saved to:\n" + path->string());
    return written;
}

bool ExportController::export_canvas(bool full_resolution) {
    return full_resolution ? adapter_->export_full_resolution() : adapter_->export_viewport();
}

Json ExportController::run_batch(const BatchExportSource& source, const BatchExportRequest& request,
                                 const CancellationToken* cancel_token, const ReportProgress* progress) {
    BatchExportHooks hooks;
    if (cancel_token) hooks.checkpoint = [cancel_token] { cancel_token->raise_if_cancelled(); };
    if (progress) {
        hooks.progress = [progress](long long done, long long total, const std::string& text) {
            (*progress)(done, total, text);
        };
    }
    return run_batch_export(source, request, hooks);
}

}  // namespace quorrin
