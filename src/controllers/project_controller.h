// The image, drawing and project commands of the File menu, and the one road by which a
// project payload becomes the open document.
#pragma once

#include <filesystem>
#include <optional>

#include "annotation_core/json_types.h"
#include "annotation_core/schema_migration.h"
#include "controllers/not_available.h"

namespace quorrin {

class OstrealApp;

// How a project payload becomes the open document.
struct ProjectLoadOptions {
    std::optional<std::filesystem::path> project_path;
    bool recovered = false;  // history baseline "Recovered Autosave"
    bool dirty = false;
    bool announce = false;   // the "Loaded" box
    std::optional<MigrationResult> migration_result;
};

class ProjectController {
public:
    explicit ProjectController(OstrealApp& application) : app_(application) {}
    ProjectController(const ProjectController&) = delete;
    ProjectController& operator=(const ProjectController&) = delete;

    bool load_image() { throw NotAvailableError("Load Image"); }
    bool save_project() { throw NotAvailableError("Save Project"); }
    bool save_drawing() { throw NotAvailableError("Save Drawing"); }
    bool load_project_payload(Json payload, ProjectLoadOptions options = {}) {
        throw NotAvailableError("Loading a project");
    }

private:
    OstrealApp& app_;
};

}  // namespace quorrin
