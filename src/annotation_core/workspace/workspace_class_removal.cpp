#include "annotation_core/workspace/workspace_class_removal.h"

#include <string>
#include <utility>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/json/staged_files.h"

namespace quorrin {

namespace fs = std::filesystem;

namespace {

// The state file's own class list is dropped from only when its entry is the removed class:
// most state files keep none, and one that keeps another list is not the catalogue's.
bool same_class(const Json& stored, const Json& removed) {
    const Json& id = member(removed, "id");
    if (!id.is_null()) return member(stored, "id") == id;
    return member(stored, "name") == member(removed, "name");
}

// Remaps one state payload in place; true when anything in it changed.
bool remap_state(Json& state, long long index, const Json& removed_class) {
    bool changed = false;
    const Json& removed_id = member(removed_class, "id");
    if (auto shapes = state.find("polygons"); shapes != state.end() && shapes->is_array()) {
        for (Json& shape : *shapes) {
            if (shape.is_object() && remap_shape_for_removed_class(shape, index, removed_id)) {
                changed = true;
            }
        }
    }
    if (auto extensions = state.find("extensions"); extensions != state.end()) {
        Json remapped = remap_removed_class_references(*extensions, index);
        if (remapped != *extensions) {
            *extensions = std::move(remapped);
            changed = true;
        }
    }
    if (auto classes = state.find("label_classes"); classes != state.end() && classes->is_array() &&
        index < static_cast<long long>(classes->size()) &&
        same_class((*classes)[static_cast<std::size_t>(index)], removed_class)) {
        classes->erase(static_cast<std::size_t>(index));
        changed = true;
    }
    return changed;
}

void stage_json(StagedFiles& staged, const fs::path& target, const Json& payload) {
    staged.stage(target, [&payload](const fs::path& temporary) {
        atomic_write_stream(temporary, [&payload](const ByteSink& sink) {
            dump_json_to(payload, JsonWriteOptions{}, sink);
        });
    });
}

}  // namespace

WorkspaceClassRemovalResult remove_workspace_class(const WorkspaceClassRemoval& request,
                                                   const WorkspaceClassRemovalStep& step) {
    const long long index = request.removed_index;
    const Json& classes = member(request.manifest, "label_classes");
    if (!classes.is_array() || index < 0 || index >= static_cast<long long>(classes.size())) {
        throw IndexError(std::to_string(index));
    }
    const Json removed_class = classes[static_cast<std::size_t>(index)];

    WorkspaceClassRemovalResult result;
    result.manifest = remap_removed_class_references(request.manifest, index);
    result.manifest["label_classes"].erase(static_cast<std::size_t>(index));
    result.manifest["active_class_index"] = nullptr;

    // Every temporary is written before the first rename; the staged files that were not
    // committed are removed when `staged` goes, so a failure or a stop leaves no trace.
    StagedFiles staged;
    const std::size_t total = request.state_files.size();
    for (std::size_t i = 0; i < total; ++i) {
        if (step) step(i, total);
        const std::optional<fs::path>& path = request.state_files[i];
        std::error_code ec;
        if (!path || !fs::exists(*path, ec)) continue;
        Json state = read_json(*path);
        if (!remap_state(state, index, removed_class)) continue;
        stage_json(staged, *path, state);
        result.changed_items.push_back(static_cast<long long>(i));
    }
    stage_json(staged, request.manifest_path, result.manifest);
    if (step) step(total, total);
    staged.commit();
    return result;
}

}  // namespace quorrin
