#include "app/annotation_qa_mixin.h"

#include <fmt/format.h>

#include "annotation_core/document_service.h"
#include "annotation_core/workspace_service.h"
#include "runtime/write_guard.h"
#include "app/ostreal_app.h"

namespace quorrin {

namespace {

const Json* stored_profile(const std::optional<Json>& manifest) {
    if (!manifest || !manifest->is_object()) return nullptr;
    const Json& extensions = member(*manifest, "extensions");
    const Json& profile = member(extensions, std::string(QUALITY_PROFILE_KEY));
    return extensions.is_object() && extensions.contains(std::string(QUALITY_PROFILE_KEY)) ? &profile : nullptr;
}

}  // namespace

Json AnnotationQAMixin::scan_annotation_quality() {
    auto& app = self();
    const Json profile = get_annotation_quality_profile();
    QualityDocument document;
    const std::vector<ShapeRecord>& shapes = app.polygons();
    document.shapes.reserve(shapes.size());
    for (const ShapeRecord& shape : shapes) document.shapes.push_back(&shape.data);
    document.visibility = &app.polygon_visibility();
    document.group_meta = &app.group_meta();
    document.label_classes = &app.label_classes();
    const cv::Mat& sized = app.image.empty() ? app.cv_image : app.image;
    if (!sized.empty()) document.image_size = cv::Size(sized.cols, sized.rows);
    document.profile = &profile;
    return scan_annotation_document(document);
}

Json AnnotationQAMixin::get_annotation_quality_profile() {
    if (const Json* stored = stored_profile(self()._ensure_workspace_service().data)) {
        return normalize_quality_profile(*stored);
    }
    return normalize_quality_profile(annotation_quality_profile);
}

Json AnnotationQAMixin::save_annotation_quality_profile(const Json& profile) {
    auto& app = self();
    WorkspaceService& workspace = app._ensure_workspace_service();
    if (workspace.data) {
        ensure_workspace_writable(app);
    } else {
        ensure_document_writable(app);
    }
    Json normalized = normalize_quality_profile(profile);
    const Json previous = annotation_quality_profile;
    annotation_quality_profile = normalized;
    if (workspace.data) {
        Json& manifest = *workspace.data;
        const bool had_extensions = manifest.contains("extensions");
        const Json previous_extensions = had_extensions ? manifest["extensions"] : Json();
        Json& extensions = manifest["extensions"];
        if (!extensions.is_object()) extensions = Json::object();
        extensions[std::string(QUALITY_PROFILE_KEY)] = normalized;
        try {
            app.save_workspace_manifest();
        } catch (...) {
            // Neither copy may claim a profile the workspace file does not hold.
            annotation_quality_profile = previous;
            if (had_extensions) {
                manifest["extensions"] = previous_extensions;
            } else {
                manifest.erase("extensions");
            }
            throw;
        }
    }
    return normalized;
}

Json AnnotationQAMixin::validate_workspace_approval(const std::vector<long long>& indices) {
    const std::optional<long long>& current = self()._ensure_workspace_service().current_index;
    if (indices.size() != 1 || !current || indices.front() != *current) {
        return Json{{"passed", false},
                    {"error_count", 1},
                    {"message", "Open one workspace item before approving it so its complete "
                                "geometry can be validated."}};
    }
    Json gate = quality_gate(scan_annotation_quality());
    gate["message"] =
        gate["passed"].get<bool>()
            ? std::string("Quality checks passed.")
            : fmt::format("Approval is blocked by {} quality error(s). Open Annotation Quality "
                          "Control for details.",
                          gate["error_count"].get<long long>());
    return gate;
}

}  // namespace quorrin
