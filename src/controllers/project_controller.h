// The image, drawing and project commands of the File menu, and the one road by which a
// project payload becomes the open document.
#pragma once

#include "controllers/not_available.h"

namespace quorrin {

class OstrealApp;

class ProjectController {
public:
    explicit ProjectController(OstrealApp& application) : app_(application) {}
    ProjectController(const ProjectController&) = delete;
    ProjectController& operator=(const ProjectController&) = delete;

    bool load_image() { throw NotAvailableError("Load Image"); }
    bool save_project() { throw NotAvailableError("Save Project"); }
    bool save_drawing() { throw NotAvailableError("Save Drawing"); }

private:
    OstrealApp& app_;
};

}  // namespace quorrin
