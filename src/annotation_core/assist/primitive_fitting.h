// Fitting of an exact engineering primitive (circle, axis-aligned ellipse, rotated rectangle)
// to a closed traced contour, with the error measures that decide whether the replacement is
// faithful. Pure: the input shape is never changed; a refusal is a ValueError with the user's
// sentence.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr std::array<std::string_view, 3> SUPPORTED_PRIMITIVES = {"circle", "ellipse",
                                                                         "rectangle"};
// A concavity deeper than 1 % of the part's size is a real feature (notch, keyway), whatever
// accuracy the user accepts.
inline constexpr double MAX_STRUCTURAL_FEATURE_ERROR = 0.01;
// Contours are judged at a fixed number of samples, so the cost does not grow with the trace.
inline constexpr int PRIMITIVE_SAMPLE_COUNT = 128;
// Simpler primitives win unless a richer one is clearly closer.
inline constexpr double CIRCLE_PENALTY = 0.0;
inline constexpr double ELLIPSE_PENALTY = 0.0003;
inline constexpr double RECTANGLE_PENALTY = 0.00015;
inline constexpr double DEFAULT_RECOGNITION_THRESHOLD = 0.025;

struct PrimitiveFit {
    std::string shape_type;
    double normalized_rms = 0.0;
    double normalized_max_error = 0.0;
    double threshold = 0.0;  // a fraction: 0.025 is 2.5 %
    Json proposed_shape = Json::object();
    double normalized_feature_error = 0.0;

    double feature_limit() const;
    bool accepted() const;
    // 0 to 1; the maximum error does not enter it.
    double confidence() const;
    // shape_type, the three errors, threshold, accepted, confidence, proposed_shape (a copy).
    Json to_mapping() const;

    friend bool operator==(const PrimitiveFit&, const PrimitiveFit&) = default;
};

// `count` points at equal arc-length steps along the closed ring, the first at its first
// point. A step landing on a vertex takes the segment starting there; an empty result for a
// ring of length 1e-9 or less.
Ring resample_closed_ring(const Ring& ring, int count = PRIMITIVE_SAMPLE_COUNT);

// The best primitive for the shape's `points` (other keys are carried into the proposal),
// accepted or not, judged at `threshold` (a fraction in [0.001, 0.25]).
PrimitiveFit fit_shape_to_primitive(const Json& shape,
                                    double threshold = DEFAULT_RECOGNITION_THRESHOLD);

}  // namespace quorrin
