// The toolkit-free parts of turning a workspace into a training set: split folders, item
// stems, the merged COCO dataset across items, the YOLO class list and the warning texts.
#pragma once

#include <string>
#include <vector>

#include "annotation_core/formats/batch_export.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

// "Train" -> "train", "Validation" -> "val", "Test" -> "test", anything else "unassigned".
std::string workspace_split_folder(const Json& split);
inline constexpr const char* WORKSPACE_SPLIT_FOLDERS[] = {"train", "val", "test", "unassigned"};

// The safe stem of the item's display name without its extension ("image" when absent), "_"
// and the first 8 characters of its id: unique across items of the same name.
std::string workspace_export_stem(const Json& item);

// "{display_name}: YOLO warnings {'holes': 1, 'clipped': 2}." with the kinds in the order the
// builder counted them.
std::string workspace_yolo_warning(const std::string& display_name, const Json& warnings);

// The per-image batch run of one item (run_batch_export without hooks) whose LabelMe and VOC
// files name the export's copy of the image, not the managed copy: `image_reference` is its
// path relative to the request's folder ("/" separators), LabelMe's imagePath; its file name
// is VOC's filename.
Json run_item_batch_export(const BatchExportSource& source, const BatchExportRequest& request,
                           const std::string& image_reference);

// The merged "workspace.coco.json": images with the item's position as id, annotations
// renumbered across the dataset, categories joined by id in the order first seen.
class WorkspaceCocoMerge {
public:
    // Adds one item's single-image dataset under image id `image_id` and `file_name`.
    void add(const Json& dataset, long long image_id, const std::string& file_name);
    Json dataset(const Json& workspace_name) const;

private:
    Json images_ = Json::array();
    Json annotations_ = Json::array();
    Json categories_ = Json::array();
    std::vector<Json> category_ids_;
};

}  // namespace quorrin
