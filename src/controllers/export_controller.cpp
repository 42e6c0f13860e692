/*
 * Exports the open document as CSV, LabelMe, Pascal VOC, COCO, YOLO, SVG, DXF or a mask image.
 * Most exports check that there is something to write, ask for a path, gather their data on the
 * calling thread and leave the building and writing to a worker behind a progress window. COCO and
 * YOLO build first and ask for the path afterwards. A false return can mean nothing to export, a
 * closed file dialog, a cancel or an error already shown. Canvas export goes to an adapter, and
 * batch export runs without dialogs of its own.
 */
#include "controllers/export_controller.h"

#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/interchange_service.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/formats/yolo_format.h"
#include "annotation_core/document/annotation_state.h"
#include "app/ostreal_app.h"
#include "controllers/modal_task.h"
#include "ports/prompts.h"
#include "runtime/background_tasks.h"

namespace quorrin {

namespace fs = std::filesystem;

namespace {

const FileFilter ALL_FILES{"All Files", {"*.*"}};

// The pointers reach into the live shape list and hold only until it changes. The exports below
// therefore pass them straight to copied_shapes, before the worker starts.
std::vector<const Json*> every_shape(OstrealApp& app) {
    std::vector<const Json*> shapes;
    for (const ShapeRecord& record : app.polygons()) shapes.push_back(&record.data);
    return shapes;
}

// Copies of the shapes for a worker, and the views its writers take.
std::shared_ptr<const std::vector<Json>> copied_shapes(const std::vector<const Json*>& shapes) {
    auto copies = std::make_shared<std::vector<Json>>();
    copies->reserve(shapes.size());
    for (const Json* shape : shapes) copies->push_back(*shape);
    return copies;
}

// The views borrow from the given vector, which must outlive them. In the workers below, the
// captured shared pointer sees to that.
std::vector<const Json*> views_of(const std::vector<Json>& shapes) {
    std::vector<const Json*> views;
    views.reserve(shapes.size());
    for (const Json& shape : shapes) views.push_back(&shape);
    return views;
}

// Large text goes to the file in pieces with the cancel looked at between two; a cancelled
// write leaves the target as it was.
void write_text_checked(const fs::path& target, const std::string& text, const CancellationToken& token) {
    // A piece is 4 MiB, that is 4,194,304 bytes. A text of 10 MiB goes out as 4, 4 and 2 MiB, with
    // a check before each piece.
    constexpr std::size_t PIECE = std::size_t{4} << 20;
    atomic_write_stream(target, [&](const ByteSink& sink) {
        for (std::size_t at = 0; at < text.size(); at += PIECE) {
            token.raise_if_cancelled();
            // substr cuts the length at the end of the text, so the last piece may be shorter. An
            // empty text never enters the loop.
            sink(std::string_view(text).substr(at, PIECE));
        }
        // Catches a cancel that came during the last piece. The exception leaves the callback
        // before atomic_write_stream can finish its work.
        token.raise_if_cancelled();
    });
}

// Runs `write` on a worker behind a progress window titled `title`, the writer looking at the
// cancel inside its build and write and reporting its steps; its errors are rethrown here.
// False when the user cancelled: nothing was written.
bool written_in_background(OstrealApp& app, const std::string& title,
                           std::function<void(const CancellationToken&, const ReportProgress&)> write) {
    BackgroundWorker worker = [write = std::move(write)](const CancellationToken& token,
                                                         const ReportProgress& report) {
        write(token, report);
        // A BackgroundWorker has to return an any; a writer has no result, so it is empty.
        return std::any();
    };
    // Only a cancel becomes false. Other exceptions pass through to the caller, which decides
    // whether to show them.
    try {
        run_modal_task(app, title, std::move(worker));
    } catch (const TaskCancelled&) {
        return false;
    }
    return true;
}

// The same for a writer whose last check for a cancel comes just before the file is touched.
bool written_in_background(OstrealApp& app, const std::string& title,
                           std::function<void(const CancellationToken&)> write) {
    // The lambda takes two parameters and so selects the overload above; this function does not
    // call itself. Callers choose between the two in the same way, by the number of parameters
    // their writer takes.
    return written_in_background(
        app, title, [write = std::move(write)](const CancellationToken& token, const ReportProgress&) {
            write(token);
        });
}

// Runs `build` on a worker behind a progress window titled `title` and returns its result;
// nothing when the user cancelled. Its errors are rethrown here.
template <class Result>
std::optional<Result> built_in_background(OstrealApp& app, const std::string& title,
                                          std::function<Result()> build) {
    BackgroundWorker worker = [build = std::move(build)](const CancellationToken& token,
                                                         const ReportProgress&) {
        // std::any accepts only copyable contents. The shared pointer meets that for any Result
        // and lets a large one travel back without being copied.
        auto result = std::make_shared<Result>(build());
        // The build gets no token, so a cancel takes effect only here, once the build has ended,
        // and the finished result is dropped.
        token.raise_if_cancelled();
        return std::any(std::move(result));
    };
    try {
        // The type named in the cast must match exactly what the worker stored, or
        // std::bad_any_cast is thrown. The result is then moved out of the shared object.
        return std::move(*std::any_cast<std::shared_ptr<Result>>(run_modal_task(app, title, std::move(worker))));
    } catch (const TaskCancelled&) {
        return std::nullopt;
    }
}

// Lines "a" and "b" become two lines without a trailing break. The break is added only when text
// already holds something, so empty lines at the start vanish.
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
        // With no kinds listed, every std::exception is shown. The size test is needed because the
        // fold over an empty pack is false. An exception of an unlisted kind is rethrown with its
        // own type.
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
    // A cancel is no exception to reporting, which then returns true. The flag keeps the two
    // apart, so that no success message follows a cancelled export.
    bool cancelled = false;
    const bool written = reporting<OsError, ValueError, TypeError>(
        app, "CSV Export", "Could not save the CSV file:\n", [&] {
            // The pixel lists are shared immutable buffers: the worker keeps them alive.
            std::vector<std::pair<std::string, std::shared_ptr<const PixelBuffer>>> shapes;
            const std::vector<ShapeRecord>& records = app.polygons();
            for (std::size_t i = 0; i < records.size(); ++i) {
                // The code is made from a number that starts at 1: the record at index 0 gets 1.
                shapes.emplace_back(batch_shape_code(records[i].data, i + 1), records[i].pixels);
            }
            cancelled = !written_in_background(
                app, "CSV Export", [shapes = std::move(shapes), target = *path](const CancellationToken& token) {
                    std::vector<PixelCsvShape> rows;
                    // The rows hold raw pointers to the buffers. These stay valid because the
                    // shapes captured by this lambda share ownership of them.
                    for (const auto& [code, pixels] : shapes) rows.push_back({code, pixels.get()});
                    token.raise_if_cancelled();
                    write_pixel_csv(target, rows);
                });
        });
    if (cancelled) return false;
    if (written) app.prompts().show_info("Exported", "CSV file saved:\n" + path->string());
    return written;
}

bool ExportController::export_labelme() {
    OstrealApp& app = app_;
    // Only an image is required. A document without shapes still goes on to the writer.
    if (app.cv_image.empty()) {
        app.prompts().show_error("Error", "No image loaded.");
        return false;
    }
    const auto path = app.prompts().ask_save_filename("", {{"JSON Files", {"*.json"}}}, ".json");
    if (!path || path->empty()) return false;
    std::vector<std::string> warnings;
    // Shared between the worker's lambda and this function. A vector captured by value would be
    // filled inside the lambda and be out of reach here.
    auto found = std::make_shared<std::vector<std::string>>();
    bool cancelled = false;
    // No exception kinds are listed, so any std::exception from the copying, the task or the
    // writer ends up in this message.
    const bool written = reporting(app, "LabelMe Export", "Could not save annotations:\n", [&] {
        cancelled = !written_in_background(
            app, "LabelMe Export",
            [found, shapes = copied_shapes(every_shape(app)), classes = app.label_classes(),
             info = app._export_image_info(), target = *path](const CancellationToken& token) {
                // The writer gets no token, so this is the last point at which a cancel can keep
                // it from starting.
                token.raise_if_cancelled();
                // Filled here, read only once the task has ended.
                *found = write_labelme_file(target, views_of(*shapes), classes, info);
            });
        warnings = *found;
    });
    if (!written || cancelled) return false;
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
    bool cancelled = false;
    // The captures are evaluated inside reporting on the calling thread, so a failure while
    // copying the document is shown like a failed write.
    const bool written = reporting(app, "Pascal VOC Export", "Could not save annotations:\n", [&] {
        cancelled = !written_in_background(
            app, "Pascal VOC Export",
            [shapes = copied_shapes(every_shape(app)), classes = app.label_classes(),
             info = app._export_image_info(), target = *path](const CancellationToken& token) {
                token.raise_if_cancelled();
                write_voc_file(target, views_of(*shapes), classes, info);
            });
    });
    if (cancelled) return false;
    if (written) app.prompts().show_info("Exported", "Saved in Pascal VOC format:\n" + path->string());
    return written;
}

bool ExportController::export_coco() {
    OstrealApp& app = app_;
    using Dataset = std::pair<Json, std::vector<std::string>>;
    std::optional<Dataset> dataset;
    // Building before the path is asked for means that a document refused with a ValueError is
    // reported before the user has chosen a file. The captures are evaluated inside this try as
    // well, so a ValueError from them is shown in the same way.
    try {
        // Built on a worker from a copy of the document.
        dataset = built_in_background<Dataset>(
            app, "COCO Export",
            [state = app._capture_annotation_state(), size = app._image_size_for_export("COCO"),
             image_file = app._current_image_filename()] {
                ExportArtifact artifact = InterchangeService::export_("coco", state, size.width, size.height, image_file);
                std::vector<std::string> skipped;
                // The names are taken out before the content is moved from the artifact on the
                // next line.
                for (const Json& name : artifact.metadata.at("skipped")) skipped.push_back(name.get<std::string>());
                return Dataset{std::get<Json>(std::move(artifact.content)), std::move(skipped)};
            });
    } catch (const ValueError& error) {
        app.prompts().show_error("COCO Export", error.what());
        return false;
    }
    // An empty value means that the user cancelled the build; errors have been dealt with above.
    if (!dataset) return false;
    Dataset& built = *dataset;
    const auto path = app.prompts().ask_save_filename(
        "Export COCO Instance Segmentation", {{"COCO JSON", {"*.json"}}, ALL_FILES}, ".json");
    if (!path || path->empty()) return false;
    bool cancelled = false;
    const bool written = reporting<OsError, TypeError, ValueError>(
        app, "COCO Export", "Could not save annotations:\n", [&] {
            // The dataset is moved into the worker's capture rather than copied. After this only
            // built.second, the skipped names, may be read.
            cancelled = !written_in_background(
                app, "COCO Export",
                [dataset = std::make_shared<const Json>(std::move(built.first)),
                 target = *path](const CancellationToken& token) {
                    token.raise_if_cancelled();
                    atomic_write_json(target, *dataset, 2);
                });
        });
    if (!written || cancelled) return false;
    std::string text = "COCO annotations saved:\n" + path->string();
    if (!built.second.empty()) {
        text += fmt::format("\n\nSkipped {} non-filled or invalid shape(s).", built.second.size());
    }
    app.prompts().show_info("COCO Export", text);
    return true;
}

bool ExportController::export_yolo() {
    OstrealApp& app = app_;
    std::optional<YoloLabels> built;
    try {
        // The state is a local snapshot, and the worker gets its own copies of the two parts it
        // needs. The size is asked for inside the try, so a ValueError from it reaches the handler
        // below.
        const AnnotationState state = app._capture_annotation_state();
        built = built_in_background<YoloLabels>(
            app, "YOLO Export",
            [shapes = state.shapes, classes = state.label_classes, size = app._image_size_for_export("YOLO")] {
                return build_yolo_segmentation(shapes, classes, size.width, size.height);
            });
    } catch (const ValueError& error) {
        app.prompts().show_error("YOLO Export", error.what());
        return false;
    }
    if (!built) return false;
    const YoloLabels& labels = *built;
    // Only the last extension is replaced: "scan.png" suggests "scan.txt", and "a.b.png" suggests
    // "a.b.txt".
    const std::string initial = fs::path(app._current_image_filename()).stem().string() + ".txt";
    const auto path = app.prompts().ask_save_filename(
        "Export YOLO Segmentation Labels", {{"YOLO Label", {"*.txt"}}, ALL_FILES}, ".txt", initial);
    if (!path || path->empty()) return false;
    // Carries the path of the metadata file back from the worker for the closing message. It is
    // read only after both the cancel and the error case have returned.
    auto yaml = std::make_shared<fs::path>();
    bool cancelled = false;
    const bool written = reporting<OsError, TypeError, ValueError>(
        app, "YOLO Export", "Could not save annotations:\n", [&] {
            cancelled = !written_in_background(
                app, "YOLO Export",
                [yaml, text = labels.text, names = labels.names, target = *path](const CancellationToken& token) {
                    token.raise_if_cancelled();
                    // The labels are written first. The metadata writer then gets the same target
                    // path and returns the path of its own file.
                    atomic_write_bytes(target, text);
                    // Filled here, read only once the task has ended.
                    *yaml = write_yolo_metadata(target, names);
                });
        });
    if (!written || cancelled) return false;
    std::vector<std::string> notes;
    // A value that is not an integer counts as 0, and a count of 0 adds no note to the message.
    const auto count = [&](const char* kind) {
        const Json& value = member(labels.warnings, kind);
        return is_integer(value) ? value.get<long long>() : 0;
    };
    if (count("holes") > 0) {
        notes.push_back(fmt::format("{} shape(s) contain holes; outer boundaries were exported.", count("holes")));
    }
    if (count("clipped") > 0) notes.push_back(fmt::format("{} shape(s) were clipped to image bounds.", count("clipped")));
    if (count("skipped") > 0) notes.push_back(fmt::format("{} invalid shape(s) were skipped.", count("skipped")));
    std::string text = "YOLO labels saved:\n" + path->string() + "\nClass metadata:\n" + yaml->string();
    if (!notes.empty()) text += "\n\n" + joined(notes);
    app.prompts().show_info("YOLO Export", text);
    return true;
}

bool ExportController::export_svg() {
    OstrealApp& app = app_;
    // Both are needed here, since the file holds the encoded image as well as the shapes.
    if (app.cv_image.empty() || app.polygons().empty()) {
        app.prompts().show_info("Info", "No image or polygons to export.");
        return false;
    }
    const auto path = app.prompts().ask_save_filename(
        "Export to SVG", {{"SVG Files", {"*.svg"}}, ALL_FILES}, ".svg");
    if (!path || path->empty()) return false;
    bool cancelled = false;
    const bool written = reporting(app, "SVG Export", "Could not save the SVG file:\n", [&] {
        // The working image is never written in place, so the worker shares it.
        cancelled = !written_in_background(
            app, "SVG Export",
            [state = std::make_shared<const AnnotationState>(app._capture_annotation_state()),
             image = app.cv_image, filename = app._current_image_filename(),
             target = *path](const CancellationToken& token, const ReportProgress& report) {
                // Holds the token by reference, which is valid because it is used only while this
                // lambda runs. The same check is handed to the encoder and the SVG builder, so
                // both can stop part way.
                const auto check = [&token] { token.raise_if_cancelled(); };
                // Each report announces the step about to start, so the count shows the steps
                // already done: 0, 1 and 2 of 3.
                report(0, 3, "Encoding the image...");
                std::string png = encode_png_rgb(image, check);
                report(1, 3, "Writing the shapes...");
                const ExportArtifact artifact = InterchangeService::export_(
                    "svg", *state, image.cols, image.rows, filename, std::move(png), check);
                // Catches a cancel that arrived after the builder's last check, before the last
                // step is announced.
                check();
                report(2, 3, "Writing " + target.filename().string() + "...");
                write_text_checked(target, artifact.text(), token);
            });
    });
    if (cancelled) return false;
    if (written) app.prompts().show_info("Exported", "SVG file saved:\n" + path->string());
    return written;
}

bool ExportController::export_dxf() {
    OstrealApp& app = app_;
    // Shapes are enough here and no image is asked for. The size passed on comes from cv_image,
    // and a default-constructed cv::Mat has 0 columns and 0 rows.
    if (app.polygons().empty()) {
        app.prompts().show_info("Info", "No polygons to export.");
        return false;
    }
    const auto path = app.prompts().ask_save_filename(
        "Export to CAD (DXF)", {{"DXF Files", {"*.dxf"}}, ALL_FILES}, ".dxf");
    if (!path || path->empty()) return false;
    // This export does not use reporting, but the effect is the same as with no kinds listed: any
    // std::exception is shown. A cancel never gets here, because written_in_background has already
    // turned it into false.
    try {
        const bool done = written_in_background(
            app, "DXF Export",
            [state = std::make_shared<const AnnotationState>(app._capture_annotation_state()),
             width = app.cv_image.cols, height = app.cv_image.rows,
             filename = app._current_image_filename(), target = *path](const CancellationToken& token) {
                const ExportArtifact artifact =
                    InterchangeService::export_("dxf", *state, width, height, filename);
                token.raise_if_cancelled();
                artifact.drawing().save(target);
            });
        if (!done) return false;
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
    bool cancelled = false;
    const bool written = reporting(app, "Mask Export", "Could not save the mask image:\n", [&] {
        cancelled = !written_in_background(
            app, "Mask Export",
            [shapes = copied_shapes(every_shape(app)), size = app.cv_image.size(), as_color,
             target = *path](const CancellationToken& token) {
                const std::vector<const Json*> views = views_of(*shapes);
                // The mask is drawn anew from the copied shapes at the size of the image, so it
                // does not depend on masks kept by the application. The views point into the
                // captured copies, which last as long as the lambda.
                const cv::Mat mask = as_color ? color_mask(views, size) : union_mask(views, size);
                token.raise_if_cancelled();
                write_export_image(target, mask);
            });
    });
    if (cancelled) return false;
    if (written) app.prompts().show_info("Saved", "Mask saved to:\n" + path->string());
    return written;
}

bool ExportController::export_canvas(bool full_resolution) {
    return full_resolution ? adapter_->export_full_resolution() : adapter_->export_viewport();
}

Json ExportController::run_batch(const BatchExportSource& source, const BatchExportRequest& request,
                                 const CancellationToken* cancel_token, const ReportProgress* progress) {
    // A null token or progress pointer leaves its hook unset. The hooks store the pointers
    // themselves, so both objects must live until the batch has ended.
    BatchExportHooks hooks;
    // A cancel leaves the checkpoint as an exception. Unlike the exports above, nothing here turns
    // it into a false return, so the caller has to handle it.
    if (cancel_token) hooks.checkpoint = [cancel_token] { cancel_token->raise_if_cancelled(); };
    if (progress) {
        hooks.progress = [progress](long long done, long long total, const std::string& text) {
            (*progress)(done, total, text);
        };
    }
    return run_batch_export(source, request, hooks);
}

}  // namespace quorrin
