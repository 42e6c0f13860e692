#include "annotation_core/geometry/mask_operation_service.h"

#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/geometry/mask_pixels.h"

namespace quorrin {

namespace {

// Beyond 2^30 a coordinate is not a position on any image (the project's ring rule).
constexpr double MASK_COORDINATE_LIMIT = 1073741824.0;

void require_same_size(const cv::Mat& first, const cv::Mat& second) {
    if (first.size() != second.size()) {
        throw ValueError("Geometry masks must have the same dimensions.");
    }
}

bool usable_endpoint(cv::Point2d point) {
    return std::isfinite(point.x) && std::isfinite(point.y) &&
           std::fabs(point.x) < MASK_COORDINATE_LIMIT && std::fabs(point.y) < MASK_COORDINATE_LIMIT;
}

}  // namespace

cv::Mat GeometryOperationService::_mask(const cv::Mat& mask) {
    if (mask.dims != 2 || mask.channels() != 1) {
        throw ValueError("Geometry masks must be two-dimensional.");
    }
    if (mask.depth() == CV_8U) return mask;
    // Saturating, so a value above 255 stays inside instead of wrapping to 0.
    cv::Mat converted;
    mask.convertTo(converted, CV_8U);
    return converted;
}

bool GeometryOperationService::overlap(const cv::Mat& first, const cv::Mat& second) {
    const cv::Mat a = _mask(first);
    const cv::Mat b = _mask(second);
    require_same_size(a, b);
    // Both non-zero rather than a bitwise AND of the values: the anti-aliased strokes of open
    // shapes hold values such as 85 and 170 whose AND is 0 although both pixels are inside.
    return share_nonzero_pixel(a, b);
}

cv::Mat GeometryOperationService::subtract(const cv::Mat& base, const std::vector<cv::Mat>& cutters,
                                           SubtractOptions options) {
    const cv::Mat source = _mask(base);
    if (cutters.empty()) return source.clone();
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));
    // The first cutter reads the base and writes a fresh result, so the base is neither
    // touched nor copied; its eroded interior is built in that same result buffer, and later
    // interiors share one scratch buffer (fresh image-size buffers are the dominant cost).
    cv::Mat result;
    cv::Mat scratch;
    bool first = true;
    for (const cv::Mat& given : cutters) {
        const cv::Mat cutter = _mask(given);
        require_same_size(source, cutter);
        cv::Mat used = cutter;
        if (options.preserve_cutter_boundary) {
            cv::Mat& interior = first ? result : scratch;
            cv::erode(cutter, interior, cross);
            if (cv::countNonZero(interior) > 0) used = interior;
        }
        cv::subtract(first ? source : result, used, result);
        first = false;
    }
    return result;
}

std::vector<MaskGroup> GeometryOperationService::adjacent_groups(
    const std::vector<std::pair<long long, cv::Mat>>& indexed_masks) {
    std::vector<MaskGroup> groups;
    if (indexed_masks.empty()) return groups;
    const std::size_t count = indexed_masks.size();
    std::vector<cv::Mat> masks;
    std::vector<cv::Rect> boxes;
    masks.reserve(count);
    boxes.reserve(count);
    for (const auto& [index, mask] : indexed_masks) {
        masks.push_back(_mask(mask));
        if (masks.size() > 1) require_same_size(masks.front(), masks.back());
        // Non-zero pixels never lie outside the box, so every test below runs inside boxes
        // instead of over whole masks.
        boxes.push_back(cv::boundingRect(masks.back()));
    }
    const cv::Size size = masks.front().size();
    const cv::Rect image(cv::Point(), size);
    const cv::Mat square = cv::Mat::ones(3, 3, CV_8U);
    std::vector<bool> assigned(count, false);

    for (std::size_t seed = 0; seed < count; ++seed) {
        if (assigned[seed]) continue;
        assigned[seed] = true;
        MaskGroup group;
        group.indices.push_back(indexed_masks[seed].first);
        group.mask = cv::Mat::zeros(size, CV_8UC1);
        cv::Rect union_box;
        auto add_member = [&](std::size_t member) {
            const cv::Rect box = boxes[member];
            if (box.empty()) return;
            cv::Mat target = group.mask(box);
            cv::bitwise_or(target, masks[member](box), target);
            union_box = union_box.empty() ? box : (union_box | box);
        };
        add_member(seed);
        for (;;) {
            if (union_box.empty()) break;  // an empty union touches nothing
            // The dilation reaches one pixel beyond the union's box and no further.
            const cv::Rect reach = cv::Rect(union_box.x - 1, union_box.y - 1, union_box.width + 2,
                                            union_box.height + 2) & image;
            cv::Mat dilated;
            cv::dilate(group.mask(reach), dilated, square);
            std::vector<std::size_t> joined;
            for (std::size_t candidate = 0; candidate < count; ++candidate) {
                if (assigned[candidate]) continue;
                const cv::Rect common = boxes[candidate] & reach;
                if (common.empty()) continue;
                if (share_nonzero_pixel(dilated(common - reach.tl()), masks[candidate](common))) {
                    assigned[candidate] = true;
                    joined.push_back(candidate);
                    group.indices.push_back(indexed_masks[candidate].first);
                }
            }
            if (joined.empty()) break;
            // Members of this sweep widen the union only for the next sweep.
            for (std::size_t member : joined) add_member(member);
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

MaskGroup GeometryOperationService::adjacent_in_one_pass(
    const std::vector<std::pair<long long, cv::Mat>>& indexed_masks) {
    MaskGroup group;
    if (indexed_masks.empty()) return group;
    const cv::Mat seed = _mask(indexed_masks.front().second);
    const cv::Rect image(cv::Point(), seed.size());
    const cv::Mat square = cv::Mat::ones(3, 3, CV_8U);
    group.indices.push_back(indexed_masks.front().first);
    group.mask = seed.clone();
    cv::Rect union_box = cv::boundingRect(group.mask);
    for (std::size_t i = 1; i < indexed_masks.size(); ++i) {
        const cv::Mat candidate = _mask(indexed_masks[i].second);
        require_same_size(seed, candidate);
        const cv::Rect box = cv::boundingRect(candidate);
        if (box.empty() || union_box.empty()) continue;
        // The dilation reaches one pixel beyond the union's box and no further.
        const cv::Rect reach = cv::Rect(union_box.x - 1, union_box.y - 1, union_box.width + 2,
                                        union_box.height + 2) & image;
        const cv::Rect common = box & reach;
        if (common.empty()) continue;
        // Only the part of the dilated union that the candidate can meet, one pixel around it.
        const cv::Rect source = cv::Rect(common.x - 1, common.y - 1, common.width + 2,
                                         common.height + 2) & image;
        cv::Mat dilated;
        cv::dilate(group.mask(source), dilated, square);
        if (!share_nonzero_pixel(dilated(common - source.tl()), candidate(common))) continue;
        group.indices.push_back(indexed_masks[i].first);
        cv::Mat target = group.mask(box);
        cv::bitwise_or(target, candidate(box), target);
        union_box |= box;
    }
    return group;
}

std::pair<cv::Mat, cv::Mat> GeometryOperationService::split_by_line(const cv::Mat& source,
                                                                     cv::Point2d first_point,
                                                                     cv::Point2d second_point) {
    const cv::Mat mask = _mask(source);
    if (!usable_endpoint(first_point) || !usable_endpoint(second_point)) {
        throw ValueError("Split line endpoints must be finite 2D points.");
    }
    const double dx = second_point.x - first_point.x;
    const double dy = second_point.y - first_point.y;
    if (std::fabs(dx) <= 1e-12 && std::fabs(dy) <= 1e-12) {
        throw ValueError("Split line endpoints must be different.");
    }
    cv::Mat first = cv::Mat::zeros(mask.size(), CV_8UC1);
    cv::Mat second = cv::Mat::zeros(mask.size(), CV_8UC1);
    for (int y = 0; y < mask.rows; ++y) {
        const std::uint8_t* in = mask.ptr<std::uint8_t>(y);
        std::uint8_t* out_first = first.ptr<std::uint8_t>(y);
        std::uint8_t* out_second = second.ptr<std::uint8_t>(y);
        const double along = dx * (y - first_point.y);
        for (int x = 0; x < mask.cols; ++x) {
            // Integer pixel positions, not centres; the sign picks the side.
            const bool right_side = along - dy * (x - first_point.x) >= 0.0;
            out_first[x] = right_side ? in[x] : 0;
            out_second[x] = right_side ? 0 : in[x];
        }
    }
    return {std::move(first), std::move(second)};
}

std::vector<MaskRegion> GeometryOperationService::mask_regions(const cv::Mat& mask,
                                                               RegionOptions options) {
    const cv::Mat source = _mask(mask);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;  // next, previous, first child, parent
    cv::findContours(source, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    std::vector<MaskRegion> regions;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        if (hierarchy[i][3] >= 0) continue;  // a hole; read through its outer contour
        if (cv::contourArea(contours[i]) < options.minimum_area) continue;
        MaskRegion region;
        cv::approxPolyDP(contours[i], region.points, options.epsilon, true);
        if (region.points.size() < 3) continue;
        for (int child = hierarchy[i][2]; child >= 0; child = hierarchy[child][0]) {
            std::vector<cv::Point> hole;
            cv::approxPolyDP(contours[child], hole, options.epsilon, true);
            if (hole.size() >= 3 && cv::contourArea(contours[child]) >= 1.0) {
                region.holes.push_back(std::move(hole));
            }
        }
        region.pixels =
            filled_polygon_pixels(region.points, region.holes, source.size(), options.origin);
        if (options.origin != cv::Point()) {
            for (cv::Point& point : region.points) point += options.origin;
            for (auto& hole : region.holes) {
                for (cv::Point& point : hole) point += options.origin;
            }
        }
        regions.push_back(std::move(region));
    }
    return regions;
}

}  // namespace quorrin
