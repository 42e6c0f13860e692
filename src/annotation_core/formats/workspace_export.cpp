/*
 * Gives workspace items their export folder and file stem, words the YOLO warnings, and joins
 * single-image COCO datasets into one. WorkspaceCocoMerge collects records over repeated add()
 * calls, and dataset() wraps what has been gathered so far.
 */
#include "annotation_core/formats/workspace_export.h"

#include <filesystem>

#include "annotation_core/document/document_records.h"
#include "annotation_core/formats/batch_export.h"
#include "annotation_core/formats/coco_format.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

std::string workspace_split_folder(const Json& split) {
    // The match is exact, and a value that is not a string falls through to "unassigned".
    const std::string text = split.is_string() ? split.get<std::string>() : std::string();
    if (text == "Train") return "train";
    if (text == "Validation") return "val";
    if (text == "Test") return "test";
    return "unassigned";
}

std::string workspace_export_stem(const Json& item) {
    const Json& name = member(item, "display_name");
    const std::string display = truthy(name) ? str_of(name) : std::string("image");
    const std::string id = str_of(member(item, "id"));
    // stem() drops folders and the last extension only, so "a/cat.v2.png" gives "cat.v2". An id
    // shorter than 8 characters is used whole.
    return batch_safe_stem(Json(std::filesystem::path(display).stem().string())) + "_" + id.substr(0, 8);
}

std::string workspace_yolo_warning(const std::string& display_name, const Json& warnings) {
    std::string counts;
    for (auto it = warnings.begin(); it != warnings.end(); ++it) {
        if (!counts.empty()) counts += ", ";
        counts += "'" + it.key() + "': " + str_of(it.value());
    }
    return display_name + ": YOLO warnings {" + counts + "}.";
}

// Nothing here checks `image_id`: the caller must pass a different one for each item, or
// annotations of two images would run together.
void WorkspaceCocoMerge::add(const Json& dataset, long long image_id, const std::string& file_name) {
    for (const Json& category : member(dataset, "categories")) {
        const Json& id = member(category, "id");
        bool known = false;
        for (const Json& seen : category_ids_) known = known || interchange_values_equal(seen, id);
        // The first record of a category id wins; a later one with an equal id is dropped, even if
        // its name differs. Annotations keep their category ids unchanged, so items must share one
        // id scheme.
        if (known) continue;
        category_ids_.push_back(id);
        categories_.push_back(category);
    }
    for (const Json& image : member(dataset, "images")) {
        Json record = image;
        record["id"] = image_id;
        record["file_name"] = file_name;
        images_.push_back(std::move(record));
    }
    for (const Json& annotation : member(dataset, "annotations")) {
        Json record = annotation;
        // The count so far plus one: after 5 annotations the next gets id 6. Ids within the single
        // dataset are replaced because they could repeat across items.
        record["id"] = static_cast<long long>(annotations_.size()) + 1;
        record["image_id"] = image_id;
        annotations_.push_back(std::move(record));
    }
}

// Copies the collected records, so further items can be added afterwards and the dataset built
// again.
Json WorkspaceCocoMerge::dataset(const Json& workspace_name) const {
    Json dataset = Json::object();
    const std::string name = truthy(workspace_name) ? str_of(workspace_name) : std::string("Workspace");
    dataset["info"] = Json{{"description", name + " - Quorrin Studio"}, {"version", "1.0"}};
    dataset["images"] = images_;
    dataset["annotations"] = annotations_;
    dataset["categories"] = categories_;
    return dataset;
}

}  // namespace quorrin
