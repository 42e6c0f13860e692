// The image, drawing and project commands of the File menu, and the one road by which a
// project payload becomes the open document.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "annotation_core/document/schema_migration.h"
#include "annotation_core/document/shape_naming.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

class OstrealApp;
struct JournalBaseline;
struct OverlayAhead;
struct PreparedProject;
struct SideRowsAhead;

// How a project payload becomes the open document.
struct ProjectLoadOptions {
    std::optional<std::filesystem::path> project_path;  // nothing for an unsaved recovery
    bool recovered = false;  // history baseline "Recovered Autosave"
    bool dirty = false;
    bool announce = false;   // the "Loaded" box
    // The payload's migration when the caller already ran it; its payload is then the one
    // loaded and the payload argument is ignored.
    std::optional<MigrationResult> migration_result;
    // The journal's first entry, recorded with the preparation for the document it prepared;
    // recorded here when missing or when the open document turns out otherwise.
    std::shared_ptr<JournalBaseline> baseline;
    // The side views' rows, made with the preparation for the document it prepared; made
    // here for what they do not fit.
    std::shared_ptr<SideRowsAhead> side_rows;
    // The next shape number, worked out with the preparation; worked out here when the naming
    // pattern has changed since.
    std::optional<NamingAhead> naming;
    // The draw order and label lengths, worked out with the preparation; worked out again at
    // the first redraw for the shapes and layer order they do not fit.
    std::shared_ptr<OverlayAhead> overlay;
};

class ProjectController {
public:
    explicit ProjectController(OstrealApp& application) : app_(application) {}
    ProjectController(const ProjectController&) = delete;
    ProjectController& operator=(const ProjectController&) = delete;

    // Each command asks, reports its failures in a box and returns true when it did its work.
    bool load_image();
    bool save_drawing();
    bool load_drawing();
    bool save_project(bool save_as = false);
    bool load_project();
    // Makes the payload the open document. Asks nothing: it is prepared on a worker behind a
    // progress window that offers no Cancel; decoding, migration and document errors, and a
    // change of the open document meanwhile, raise before the open document is touched.
    bool load_project_payload(Json payload, ProjectLoadOptions options = {});
    // The same for a payload already prepared (migration_result of the options is not read).
    bool load_prepared_project(PreparedProject prepared, ProjectLoadOptions options = {});

    // Steps of the commands above.
    void _enable_document_ui();
    // Fits the window to the image and redraws (`redraw` false: the caller redraws next).
    void _fit_document_window(bool redraw = true);
    // Copies a migrated source once before its first rewrite; an error leaves it pending.
    void _backup_legacy_source();

private:
    // The chosen image becomes the working image of an empty document: any workspace detached,
    // the logo gone, the counters and the occupancy started afresh for its size.
    void adopt_loaded_image(cv::Mat rgb, const std::filesystem::path& path);
    // A fresh journal whose one entry is `baseline` over the current document; `recorded` is
    // that entry recorded on a worker, taken when it fits the document.
    void restart_history(const std::string& baseline, std::shared_ptr<JournalBaseline> recorded = nullptr);
    // The read-only refusal box with `text`; true when the document is read-only.
    bool refuse_read_only(const std::string& text);
    // Writes a built payload to its file atomically.
    using PayloadWriter = std::function<void(const std::filesystem::path&, const Json&)>;
    // The save step: builds the payload, backs up a migrated source and writes atomically
    // (through `write` when given, else as JSON). Any failure shows `title` with
    // "`failure`\n{error}" and gives nothing.
    std::optional<Json> write_payload(const std::filesystem::path& target,
                                      const std::function<Json()>& build,
                                      const std::string& title, const std::string& failure,
                                      const PayloadWriter& write = {});
    // Keeps the identity and creation time of the file just written for later saves.
    void adopt_saved_identity(const Json& payload);

    OstrealApp& app_;
};

}  // namespace quorrin
