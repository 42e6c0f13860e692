// annotation_core/assist: what finds or fits shapes for the user, and the automatic annotation
// of a workspace: smart boundary, object proposals and their class suggestion, primitive
// fitting, engineering constraints, the confidence policy, the workspace analysis and its
// cache, applying it as one journalled change, rolling it back, and the review sessions. It
// includes the folders before it (base to inspection), never help.
//
// Object proposals: distinct foreground objects of one RGB image as scored outlines, from two
// candidate sources (colour contrast against the image border, and closed edge loops). Pure
// and stateless: the inputs are never changed, so it may run on any thread. All analysis runs
// on a working copy at most `maximum_width` pixels wide; only the results are scaled back.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr const char* BACKGROUND_CONTRAST_METHOD = "background-contrast";
inline constexpr const char* CLOSED_EDGE_METHOD = "closed-edge";

struct ObjectProposal {
    Ring points;                              // full-resolution pixels, at least 3, not closed
    double confidence = 0.0;                  // the candidate score, 0.2 to 1
    double area_pixels = 0.0;                 // enclosed by the traced outline, full resolution
    std::array<double, 4> bounding_box{};     // x, y, width, height of the traced outline
    std::string method;

    // points (two-element lists), confidence, area_pixels, bounding_box, method.
    Json to_mapping() const;

    friend bool operator==(const ObjectProposal&, const ObjectProposal&) = default;
};

struct ProposalOptions {
    double minimum_area_percent = 0.25;  // of the working image's area, 0.01 to 25
    double sensitivity = 60.0;           // 0 to 100
    // Taken as a whole number (truncated), 1 to 200; a real so that typed values are checked.
    double maximum_objects = 20;
    double simplification = 0.003;  // fraction of an outline's length, 0.0001 to 0.05
    // Single channel of the image's height and width; any non-zero pixel is excluded. Empty:
    // nothing is excluded.
    cv::Mat excluded_mask = cv::Mat();
    int maximum_width = 900;
};

// The proposals, best first (possibly none). `image` is CV_8UC3 in RGB order. Raises
// ValueError with the user's sentence for a wrong image, a parameter out of range or an
// excluded mask of another size.
std::vector<ObjectProposal> discover_object_proposals(const cv::Mat& image,
                                                      const ProposalOptions& options = {});

}  // namespace quorrin
