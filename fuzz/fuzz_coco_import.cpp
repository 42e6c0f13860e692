// The COCO import of a file onto a 64 x 48 image "img.png": parsing, the root checks, the
// image match and the walk over categories and annotations, masks decoded and traced.
#include <opencv2/core.hpp>

#include "annotation_core/formats/dataset_import.h"
#include "annotation_core/geometry/mask_operation_service.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/json/value_semantics.h"
#include "fuzz_support.h"

using namespace quorrin;

namespace {

// A document of classes and outlines kept in memory.
class RecordingTarget : public DatasetImportTarget {
public:
    // Finds a class by its trimmed, case-folded name or appends it. " Crack " followed by "CRACK"
    // gives the same index, and the first spelling and colour stay. A null or blank name becomes
    // "Unclassified".
    long long ensure_class(const Json& name, const Json& color) override {
        std::string text = name.is_null() ? std::string() : strip(str_of(name));
        if (text.empty()) text = "Unclassified";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (casefold(names[i]) == casefold(text)) return static_cast<long long>(i);
        }
        names.push_back(text);
        // names and colors grow together, so one index serves both.
        colors.push_back(dataset_color(color, "#e6194b"));
        return static_cast<long long>(names.size() - 1);
    }
    // at() throws for an index outside the list; a negative one becomes a huge unsigned value and
    // throws as well.
    std::string class_name(long long index) const override { return names.at(static_cast<std::size_t>(index)); }
    std::string class_color(long long index) const override { return colors.at(static_cast<std::size_t>(index)); }
    // Restarts the tally, so that shapes counts only what is added afterwards.
    void remove_all_shapes() override { shapes = 0; }
    void ensure_group(const std::string&) override {}
    bool append_outline(const Json& points, long long class_index, const std::string&,
                        const std::string&) override {
        QUORRIN_FUZZ_CHECK(class_index >= 0 && static_cast<std::size_t>(class_index) < names.size());
        const std::optional<Json> outline = checked_import_outline(points);
        // A refused outline returns before the tally is raised, so it must not appear in the
        // importer's imported count either.
        if (!outline) return false;
        QUORRIN_FUZZ_CHECK(outline->size() >= 3);
        ++shapes;
        return true;
    }
    long long add_mask_shapes(const MaskPatch& patch, long long, const std::string&,
                              const std::string&) override {
        // Intersecting with the image must leave the bounds unchanged. Bounds of 10 x 10 at (60,
        // 40) would shrink to 4 x 8 and fail.
        QUORRIN_FUZZ_CHECK((patch.bounds & cv::Rect(0, 0, 64, 48)) == patch.bounds);
        QUORRIN_FUZZ_CHECK(patch.mask.size() == patch.bounds.size());
        QUORRIN_FUZZ_CHECK(patch.bounds.empty() || patch.mask.type() == CV_8UC1);
        // The patch traces to the regions of the whole mask.
        cv::Mat mask = cv::Mat::zeros(48, 64, CV_8UC1);
        // mask(bounds) is a view sharing the mask's pixels, so the copy lands in the full image.
        // That relies on the equal sizes and types checked above: otherwise copyTo would allocate
        // a new matrix for the view and leave the mask blank.
        if (!patch.bounds.empty()) patch.mask.copyTo(mask(patch.bounds));
        const auto regions = GeometryOperationService::mask_regions(mask);
        if (!patch.bounds.empty()) {
            // The origin moves patch coordinates into image coordinates: with bounds starting at
            // (10, 5), patch point (2, 3) is image point (12, 8). Points and holes must then match
            // those of the full mask, in the same order.
            const auto patch_regions = GeometryOperationService::mask_regions(
                patch.mask, RegionOptions{.origin = patch.bounds.tl()});
            QUORRIN_FUZZ_CHECK(patch_regions.size() == regions.size());
            for (std::size_t i = 0; i < regions.size(); ++i) {
                QUORRIN_FUZZ_CHECK(patch_regions[i].points == regions[i].points);
                QUORRIN_FUZZ_CHECK(patch_regions[i].holes == regions[i].holes);
            }
        }
        // One patch may give several shapes, or none when it is empty, so the tally and the return
        // value count regions rather than patches.
        shapes += static_cast<long long>(regions.size());
        return static_cast<long long>(regions.size());
    }

    std::vector<std::string> names;
    std::vector<std::string> colors;
    long long shapes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::refusing_quietly([&] {
        const Json root = parse_json(fuzz::as_text(data, size));
        check_coco_import_root(root);
        RecordingTarget target;
        const CocoImageInfo image{"img.png", std::string("source.png"), 64, 48};
        const ImportCounts counts = apply_coco_import(root, image, false, target);
        QUORRIN_FUZZ_CHECK(counts.imported >= 0 && counts.skipped >= 0);
        // The importer's count must equal the target's tally: two accepted outlines and a mask
        // with three regions make 5.
        QUORRIN_FUZZ_CHECK(counts.imported == target.shapes);
    });
    return 0;
}
