// Class suggestion for object proposals: each proposal gets the primitive fit of its outline
// and, when the image holds classified shapes, the nearest label class by a weighted
// appearance-and-shape descriptor compared with per-class prototypes built from those shapes.
// Nothing is learned across calls; pure, so it may run on any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "annotation_core/assist/object_proposals.h"
#include "annotation_core/assist/primitive_fitting.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr double DEFAULT_MINIMUM_CLASS_CONFIDENCE = 0.6;

// L, a, b medians, aspect, circularity, solidity and size, each within 0 to 1.
using ShapeDescriptor = std::array<double, 7>;
// Their weights in the distance to a prototype (they sum to 7.1).
inline constexpr ShapeDescriptor DESCRIPTOR_WEIGHTS = {1.35, 1.5, 1.5, 0.8, 1.0, 0.5, 0.45};

struct AnalyzedObjectProposal {
    ObjectProposal proposal;
    std::optional<PrimitiveFit> primitive_fit;  // absent when fitting refused the outline
    long long suggested_class_id = -1;          // into the label classes; -1: no suggestion
    double class_confidence = 0.0;              // closeness to the nearest prototype
    long long example_count = 0;                // examples behind the nearest prototype

    const Ring& points() const { return proposal.points; }
    double confidence() const { return proposal.confidence; }
    double area_pixels() const { return proposal.area_pixels; }
    const std::array<double, 4>& bounding_box() const { return proposal.bounding_box; }
    const std::string& method() const { return proposal.method; }

    // proposal, primitive_fit (or null), suggested_class_id, class_confidence, example_count.
    Json to_mapping() const;
    // The stored form read back with its defaults; the fit's acceptance and confidence are
    // recomputed from its other fields. Raises TypeError or ValueError for a value that
    // cannot be converted (a point that is not two numbers is a TypeError).
    static AnalyzedObjectProposal from_mapping(const Json& data);

    friend bool operator==(const AnalyzedObjectProposal&, const AnalyzedObjectProposal&) = default;
};

// The descriptor of a shape on an image of `image_size` (`image` RGB), from its mask inside its
// bounds and the Lab colour of that patch; nothing without a mask, with fewer than 4 pixels
// set, or when the mask gives no contour.
std::optional<ShapeDescriptor> shape_descriptor(const cv::Mat& image, const Json& shape);

// One analysed proposal per proposal, in order. `existing_shapes` are the image's shapes (the
// examples); of the label classes only their number matters. Raises ValueError for an image
// that is not 8-bit RGB.
std::vector<AnalyzedObjectProposal> analyze_object_proposals(
    const cv::Mat& image, const std::vector<ObjectProposal>& proposals,
    const std::vector<const Json*>& existing_shapes, std::size_t label_class_count,
    double geometry_threshold = DEFAULT_RECOGNITION_THRESHOLD,
    double minimum_class_confidence = DEFAULT_MINIMUM_CLASS_CONFIDENCE);

// The shape an analysis adds to a document: with conversion on, a copy of the fit's proposed
// shape when the fit is accepted, names a supported primitive and has 3 or more points;
// otherwise a "polygon" with the proposal's points. A tampered stored fit never yields a shape
// without a type or an outline.
Json proposal_geometry(const AnalyzedObjectProposal& analysis, bool convert_geometry);

}  // namespace quorrin
