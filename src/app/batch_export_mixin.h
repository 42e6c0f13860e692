// The per-image batch export of the application object: the shape filter, the writers the
// File menu exports share with the batch, the detached source a batch run reads, and the
// "Batch Export" window.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "annotation_core/formats/batch_export.h"
#include "annotation_core/json/json_types.h"
#include "app/app_facet.h"

namespace quorrin {

class BatchExportMixin : public AppFacet<BatchExportMixin> {
public:
    // Without an image says so; else the window, built or raised.
    void show_batch_export_dialog();

    // The document captured, the working image cloned and its file name: everything a run on
    // a worker reads, made here on the user-interface thread.
    BatchExportSource _batch_export_source();

    static std::string _batch_safe_stem(const Json& value) { return batch_safe_stem(value); }
    std::string _batch_class_name(const Json& shape);
    // The live document's shapes that pass the filters, in document order (the mappings
    // themselves: valid until the next command).
    std::vector<const Json*> _batch_filtered_polygons(
        bool visible_only = false, const std::optional<std::set<std::string>>& groups = std::nullopt,
        const std::optional<std::set<long long>>& class_ids = std::nullopt);
    std::vector<std::string> _batch_write_labelme(const std::filesystem::path& path,
                                                  const std::vector<const Json*>& shapes);
    std::vector<std::string> _batch_write_voc(const std::filesystem::path& path,
                                              const std::vector<const Json*>& shapes);
    ExportMasks _batch_masks(const std::vector<const Json*>& shapes);
    std::vector<std::string> _batch_write_csv(const std::filesystem::path& path,
                                              const std::vector<const Json*>& shapes);

    ExportImageInfo _export_image_info();
};

}  // namespace quorrin
