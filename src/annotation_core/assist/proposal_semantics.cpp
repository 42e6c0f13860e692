/*
 * Gives object proposals a fitted primitive and a suggested class learned from the shapes already
 * labelled in the same image, and converts the results to and from JSON. Labelled shapes are
 * reduced to descriptors of colour and form, which are averaged per class into prototypes; each
 * proposal is then described the same way and compared with them. Describing the examples and
 * analysing the proposals run in parallel, with the averaging between them done serially. Once a
 * proposal is analysed, its final geometry is either the accepted primitive or the traced outline.
 */
#include "annotation_core/assist/proposal_semantics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/assist/colour_space.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/json/field_values.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {
namespace {

// Turns distance into confidence through exp(-4·d): 0 gives 1, 0.1 gives about 0.67 and 0.25 about
// 0.37.
constexpr double CLOSENESS_FALLOFF = 4.0;
// Factor left on the confidence when the two nearest classes are equally far away.
constexpr double MARGIN_BASE = 0.65;
// The reduction disappears once the runner-up is 0.14 further away, since 0.65 + 2.5 · 0.14 = 1.
constexpr double MARGIN_GAIN = 2.5;

// Median of the values counted in `histogram` (`count` of them): for an even count, the mean
// of the two middle values.
double histogram_median(const std::array<std::int64_t, 256>& histogram, std::int64_t count) {
    // Value at zero-based rank n in sorted order. With two pixels of 10 and two of 20, ranks 1 and
    // 2 give 10 and 20, so the median is 15.
    auto nth = [&](std::int64_t n) {
        std::int64_t seen = 0;
        for (int v = 0; v < 256; ++v) {
            seen += histogram[v];
            if (seen > n) return v;
        }
        return 255;
    };
    if (count % 2 == 1) return nth(count / 2);
    return (nth(count / 2 - 1) + nth(count / 2)) / 2.0;
}

// Weighted root mean square difference. Dividing by the total weight keeps the scale independent
// of the weights: descriptors that differ by 0.1 in every component are 0.1 apart.
double distance(const ShapeDescriptor& a, const ShapeDescriptor& b) {
    double weighted = 0.0;
    double total = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = a[i] - b[i];
        weighted += DESCRIPTOR_WEIGHTS[i] * d * d;
        total += DESCRIPTOR_WEIGHTS[i];
    }
    return std::sqrt(weighted / total);
}

Json point_list(const Ring& points) {
    Json list = Json::array();
    for (const cv::Point2d& p : points) list.push_back(Json::array({p.x, p.y}));
    return list;
}

// `record` names the stored mapping in a refusal: "An object proposal's confidence ...".
double real_or(const Json& mapping, const char* key, double fallback, std::string_view record) {
    const Json& value = member(mapping, key);
    if (value.is_null()) return fallback;
    if (const auto number = try_to_float(value)) return *number;
    // Reached only when the first conversion fails, so the field's label is not formatted for
    // valid records.
    return field_to_float(value, fmt::format("{} {}", record, key));
}

long long whole_or(const Json& mapping, const char* key, long long fallback, std::string_view record) {
    const Json& value = member(mapping, key);
    if (value.is_null()) return fallback;
    if (const auto number = try_to_int(value)) return *number;
    return field_to_int(value, fmt::format("{} {}", record, key));
}

constexpr std::string_view PROPOSAL = "An object proposal's";
constexpr std::string_view FIT = "A primitive fit's";
constexpr std::string_view ANALYSIS = "An analysed proposal's";

// Null fields take defaults, while values of the wrong kind are refused. Point coordinates must
// already be JSON numbers, whereas the bounding box entries go through the same conversion as the
// other real fields.
ObjectProposal proposal_from_mapping(const Json& data) {
    if (!data.is_object()) throw TypeError("An object proposal must be a mapping.");
    ObjectProposal proposal;
    const Json& points = member(data, "points");
    if (!points.is_null()) {
        if (!points.is_array()) throw TypeError("Proposal points must be a list.");
        for (const Json& point : points) {
            if (!point.is_array() || point.size() != 2 || !is_number(point[0]) ||
                !is_number(point[1])) {
                throw TypeError("A proposal point must be two numbers.");
            }
            proposal.points.emplace_back(point[0].get<double>(), point[1].get<double>());
        }
    }
    proposal.confidence = real_or(data, "confidence", 0.0, PROPOSAL);
    proposal.area_pixels = real_or(data, "area_pixels", 0.0, PROPOSAL);
    const Json& box = member(data, "bounding_box");
    if (!box.is_null()) {
        if (!box.is_array()) throw TypeError("A proposal bounding box must be a list.");
        if (box.size() != 4) throw ValueError("A proposal bounding box must hold four numbers.");
        for (std::size_t i = 0; i < 4; ++i) {
            const auto number = try_to_float(box[i]);
            proposal.bounding_box[i] =
                number ? *number
                       : field_to_float(box[i], fmt::format("{} bounding_box[{}]", PROPOSAL, i));
        }
    }
    const Json& method = member(data, "method");
    proposal.method = method.is_null() ? "unknown" : str_of(method);
    return proposal;
}

// The stored accepted and confidence values are not read, because PrimitiveFit computes them from
// the errors and the threshold.
PrimitiveFit fit_from_mapping(const Json& data) {
    PrimitiveFit fit;
    const Json& type = member(data, "shape_type");
    fit.shape_type = type.is_null() ? "polygon" : str_of(type);
    // A null error reads as 1.0, far above the default threshold of 0.025, so an incomplete record
    // does not pass as an accepted fit.
    fit.normalized_rms = real_or(data, "normalized_rms", 1.0, FIT);
    fit.normalized_max_error = real_or(data, "normalized_max_error", 1.0, FIT);
    fit.threshold = real_or(data, "threshold", DEFAULT_RECOGNITION_THRESHOLD, FIT);
    const Json& shape = member(data, "proposed_shape");
    if (!shape.is_null() && !shape.is_object()) {
        throw TypeError("A proposed shape must be a mapping.");
    }
    fit.proposed_shape = shape.is_null() ? Json::object() : shape;
    fit.normalized_feature_error = real_or(data, "normalized_feature_error", 0.0, FIT);
    return fit;
}

}  // namespace

Json AnalyzedObjectProposal::to_mapping() const {
    Json mapping = reserved_object(5);
    mapping["proposal"] = proposal.to_mapping();
    // Null stands for an outline without a fit; from_mapping treats anything but a mapping here as
    // no fit.
    mapping["primitive_fit"] = primitive_fit ? primitive_fit->to_mapping() : Json(nullptr);
    mapping["suggested_class_id"] = suggested_class_id;
    mapping["class_confidence"] = class_confidence;
    mapping["example_count"] = example_count;
    return mapping;
}

AnalyzedObjectProposal AnalyzedObjectProposal::from_mapping(const Json& data) {
    if (!data.is_object()) throw TypeError("An analysed proposal must be a mapping.");
    AnalyzedObjectProposal analysis;
    // A missing or empty proposal reads as an empty mapping.
    const Json& proposal = member(data, "proposal");
    analysis.proposal = proposal_from_mapping(truthy(proposal) ? proposal : Json::object());
    const Json& fit = member(data, "primitive_fit");
    if (fit.is_object()) analysis.primitive_fit = fit_from_mapping(fit);
    // -1 means that no class is suggested, the same value the analysis sets below the minimum
    // confidence.
    analysis.suggested_class_id = whole_or(data, "suggested_class_id", -1, ANALYSIS);
    analysis.class_confidence = real_or(data, "class_confidence", 0.0, ANALYSIS);
    analysis.example_count = whole_or(data, "example_count", 0, ANALYSIS);
    return analysis;
}

// Three median Lab colours followed by elongation, roundness, solidity and relative size, each
// held within 0 to 1 so that the weighted distance can combine them. Returns nothing when the
// shape has no patch in the image or covers fewer than four pixels.
std::optional<ShapeDescriptor> shape_descriptor(const cv::Mat& image, const Json& shape) {
    const std::optional<MaskPatch> patch = polygon_mask_patch(shape, image.size());
    if (!patch || patch->bounds.empty()) return std::nullopt;
    const cv::Mat& mask = patch->mask;
    const int set = cv::countNonZero(mask);
    if (set < 4) return std::nullopt;

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty()) return std::nullopt;
    std::size_t largest = 0;
    // Starts below zero so that a contour of zero area, such as a line one pixel wide, can still
    // be chosen.
    double largest_area = -1.0;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        const double a = cv::contourArea(contours[i]);
        if (a > largest_area) {
            largest_area = a;
            largest = i;
        }
    }
    // Form is measured on the largest piece only, while the colour medians below use every pixel
    // of the mask.
    const std::vector<cv::Point>& contour = contours[largest];

    // Only the patch is converted: the colour of the shape's own pixels is all that counts.
    cv::Mat lab;
    // The converted patch and the mask are walked with the same row and column, so both must cover
    // exactly the patch bounds.
    rgb_to_lab(image(patch->bounds), lab);
    std::array<std::array<std::int64_t, 256>, 3> histogram{};
    for (int r = 0; r < mask.rows; ++r) {
        const std::uint8_t* in = mask.ptr<std::uint8_t>(r);
        const cv::Vec3b* colour = lab.ptr<cv::Vec3b>(r);
        for (int c = 0; c < mask.cols; ++c) {
            if (!in[c]) continue;
            for (int k = 0; k < 3; ++k) ++histogram[k][colour[c][k]];
        }
    }

    ShapeDescriptor descriptor{};
    // Each histogram received one entry per set mask pixel, so the pixel count is the right total
    // for its median. A median keeps a few highlights or dark specks from shifting the colour.
    for (int k = 0; k < 3; ++k) descriptor[k] = histogram_median(histogram[k], set) / 255.0;
    // The floors of 1 here and on the perimeter keep the ratios below finite for tiny or line-like
    // contours.
    const double area = std::max(1.0, largest_area);
    const double perimeter = std::max(1.0, cv::arcLength(contour, true));
    const cv::Rect box = cv::boundingRect(contour);
    const double aspect = static_cast<double>(std::max(box.width, box.height)) /
                          std::max(1, std::min(box.width, box.height));
    std::vector<cv::Point> hull;
    cv::convexHull(contour, hull);
    // The logarithm compresses long shapes: aspect 1 gives 0, about 3.16 gives 0.5, and 10 or more
    // gives 1.
    descriptor[3] = std::min(1.0, std::log10(std::max(1.0, aspect)));
    // Roundness is 1 for an ideal circle and falls as the outline gets longer for its area. A
    // filled block of 10 by 10 pixels has contour area 81 and perimeter 36, which gives about
    // 0.785.
    descriptor[4] = std::min(1.0, 4.0 * std::numbers::pi * area / (perimeter * perimeter));
    // Share of the convex hull that is filled; notches and concave sides lower it.
    descriptor[5] = std::min(1.0, area / std::max(1.0, cv::contourArea(hull)));
    // The square root makes this a ratio of lengths: an area of 10,000 in a 1000 by 1000 image
    // gives 0.1, not 0.01.
    descriptor[6] = std::min(1.0, std::sqrt(area / (static_cast<double>(image.rows) * image.cols)));
    return descriptor;
}

// Returns one analysis per proposal, in the order of the proposals. The image type is checked
// first because the descriptors read its pixels as three 8-bit channels.
std::vector<AnalyzedObjectProposal> analyze_object_proposals(
    const cv::Mat& image, const std::vector<ObjectProposal>& proposals,
    const std::vector<const Json*>& existing_shapes, std::size_t label_class_count,
    double geometry_threshold, double minimum_class_confidence) {
    if (image.empty() || image.dims != 2 || image.type() != CV_8UC3) {
        throw ValueError("Proposal analysis requires an 8-bit RGB image.");
    }

    // Examples: shapes of a class in range, in document order; each descriptor on its own.
    std::vector<std::optional<ShapeDescriptor>> examples(existing_shapes.size());
    // The result vector has its full size beforehand and each index writes only its own slot, so
    // the workers need no lock.
    parallel_for(existing_shapes.size(), 8, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const Json& class_id = member(*existing_shapes[i], "class_id");
            if (!is_integer(class_id)) continue;
            const long long index = class_id.get<long long>();
            // The class id later indexes the per-class table, so an id outside the label list must
            // be dropped here.
            if (index < 0 || index >= static_cast<long long>(label_class_count)) continue;
            examples[i] = shape_descriptor(image, *existing_shapes[i]);
        }
    });
    struct Prototype {
        long long class_index = 0;
        ShapeDescriptor sum{};
        long long count = 0;
    };
    std::vector<Prototype> by_class(label_class_count);
    for (std::size_t i = 0; i < existing_shapes.size(); ++i) {
        if (!examples[i]) continue;
        // The conversion and the index hold because a descriptor exists only for a shape whose
        // class id passed the range check above.
        Prototype& prototype = by_class[member(*existing_shapes[i], "class_id").get<std::size_t>()];
        // Summing serially in document order keeps the rounding, and so the prototypes,
        // independent of how the threads were scheduled.
        for (std::size_t k = 0; k < prototype.sum.size(); ++k) prototype.sum[k] += (*examples[i])[k];
        ++prototype.count;
    }
    std::vector<Prototype> prototypes;
    for (std::size_t c = 0; c < by_class.size(); ++c) {
        // A class without a usable example gets no prototype and so cannot be suggested.
        if (by_class[c].count == 0) continue;
        Prototype prototype = by_class[c];
        prototype.class_index = static_cast<long long>(c);
        // From here on the field named sum holds the mean descriptor, which is what the ranking
        // compares against.
        for (double& v : prototype.sum) v /= static_cast<double>(prototype.count);
        prototypes.push_back(prototype);
    }

    std::vector<AnalyzedObjectProposal> analyses(proposals.size());
    parallel_for(proposals.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            AnalyzedObjectProposal& analysis = analyses[i];
            analysis.proposal = proposals[i];
            Json shape = Json::object();
            shape["points"] = point_list(proposals[i].points);
            try {
                analysis.primitive_fit = fit_shape_to_primitive(shape, geometry_threshold);
            } catch (const ValueError&) {
                // An outline no primitive fits is still proposed, as a free contour.
            }
            // Comes after the primitive fit, so a proposal keeps its fit even when there are no
            // examples to suggest a class from.
            if (prototypes.empty()) continue;
            const std::optional<ShapeDescriptor> descriptor = shape_descriptor(image, shape);
            if (!descriptor) continue;
            std::vector<std::pair<double, std::size_t>> ranked;
            for (std::size_t p = 0; p < prototypes.size(); ++p) {
                ranked.emplace_back(distance(*descriptor, prototypes[p].sum), p);
            }
            // Prototypes are in class order, so equal distances go to the lower class.
            std::stable_sort(ranked.begin(), ranked.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            double closeness = std::exp(-CLOSENESS_FALLOFF * ranked[0].first);
            if (ranked.size() >= 2) {
                const double margin = std::max(0.0, ranked[1].first - ranked[0].first);
                // With distances 0.05 and 0.09, closeness is exp(-0.2) = 0.82, the margin of 0.04
                // gives a factor of 0.75, and the result is about 0.61. With a single prototype
                // there is no rival, and closeness stays as it is.
                closeness *= std::min(1.0, MARGIN_BASE + MARGIN_GAIN * margin);
            }
            const Prototype& nearest = prototypes[ranked[0].second];
            analysis.class_confidence = std::clamp(closeness, 0.0, 1.0);
            analysis.example_count = nearest.count;
            // Below the minimum only the id is withheld; the confidence and example count still
            // describe the nearest class.
            analysis.suggested_class_id =
                analysis.class_confidence >= minimum_class_confidence ? nearest.class_index : -1;
        }
    });
    return analyses;
}

// The primitive is used only when conversion is requested and the fit is accepted; in every other
// case the traced outline is returned as a polygon.
Json proposal_geometry(const AnalyzedObjectProposal& analysis, bool convert_geometry) {
    if (convert_geometry && analysis.primitive_fit && analysis.primitive_fit->accepted()) {
        const Json& shape = analysis.primitive_fit->proposed_shape;
        // A fit read back from a mapping can carry any type and an empty shape, so acceptance by
        // the error figures alone does not prove that there is geometry to use.
        if (shape.is_object() && type_in(SUPPORTED_PRIMITIVES, shape_type(shape)) &&
            shape_points(shape).size() >= 3) {
            return shape;
        }
    }
    Json polygon = Json::object();
    polygon["shape_type"] = "polygon";
    polygon["points"] = point_list(analysis.points());
    return polygon;
}

}  // namespace quorrin
