// The template batch over workspace items, without the workspace: each item is inspected from
// its own files against one template, independently, so items run in parallel. What the items
// need is copied beforehand, and nothing here touches the open document.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/json/json_types.h"

namespace quorrin {

struct PreparedInspectionTemplate;

// One manifest item as the batch needs it. A non-empty `error` (its paths could not be
// resolved) makes the item an error without looking at any file.
struct InspectionBatchInput {
    std::string id;
    std::string image;  // the name shown for the item
    std::filesystem::path image_path;
    std::filesystem::path state_path;
    std::string error;
};

// {id, image, status, report | error} of one item against `profile` (normalised, not empty).
// A missing image, an unreadable state file or a failed inspection makes the item "ERROR" with
// the message; an item without a state file is an empty drawing in "px". The image itself is
// not opened. `label_classes` is the workspace class catalog: the state files keep only class
// indices, and the item's shapes are matched to the template's classes through it, as when
// the item is opened.
Json inspect_batch_input(const InspectionBatchInput& input, const Json& profile,
                         const Json& label_classes = Json::array());
// The same against a template prepared once for many items.
Json inspect_batch_input(const InspectionBatchInput& input, const PreparedInspectionTemplate& prepared,
                         const Json& label_classes = Json::array());

// Every input in order, in parallel. `cancelled` is asked before each item and between the
// shapes and features of one; once it answers true the items in flight end there and are left
// out with the remaining ones, and the caller decides what an incomplete run means: it shows
// as `completed` below inputs.size(). `progress` is called with the number of items done so
// far, from any thread.
struct InspectionBatchRun {
    Json::array_t items;
    std::size_t completed = 0;
};
InspectionBatchRun inspect_batch_inputs(const std::vector<InspectionBatchInput>& inputs,
                                        const Json& profile,
                                        const std::function<bool()>& cancelled = {},
                                        const std::function<void(std::size_t)>& progress = {},
                                        const Json& label_classes = Json::array());

// What every item of a recipe batch is evaluated with. `image_size` reads an image file's
// (width, height) without decoding its pixels and raises OsError or ValueError when it cannot;
// it is called from several threads at once.
struct RecipeBatchContext {
    Json recipe;          // normalised, not empty
    Json label_classes;   // the workspace class catalog
    std::function<cv::Size(const std::filesystem::path&)> image_size;
};

// {id, image, status, report, quality_passed, quality_error_count, quality_issues | error} of
// one item evaluated with the recipe: as inspect_batch_input, and after the existence test the
// image's size is read for the quality rules, so an unreadable image is an error of the item.
Json evaluate_recipe_batch_input(const InspectionBatchInput& input, const RecipeBatchContext& context);
// Every input in order, in parallel, as inspect_batch_inputs.
InspectionBatchRun evaluate_recipe_batch_inputs(const std::vector<InspectionBatchInput>& inputs,
                                                const RecipeBatchContext& context,
                                                const std::function<bool()>& cancelled = {},
                                                const std::function<void(std::size_t)>& progress = {});

}  // namespace quorrin
