// The golden template: measurement of one shape, capture, normalisation, the feature edits and
// the template payload.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/inspection/inspection.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

// Upper limit for both sampled and stored outlines, so a template read from elsewhere cannot carry
// longer ones than a capture produces.
constexpr int MAX_OUTLINE_POINTS = 512;
// The keys allowed in a feature's "geometric_tolerances". normalize_feature drops others and
// configure_geometric_control refuses them, so a new characteristic has to be added here first.
constexpr std::array<std::string_view, 4> GEOMETRIC_CHARACTERISTICS = {"profile", "position",
                                                                        "circularity", "orientation"};

// Text of a stored value: text as it stands, nothing for null, other scalars in their text form.
std::string text_value(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return str_of(value);
}

// Gives nothing for null, for what does not convert and for infinity or NaN. Callers then choose
// between a fallback, leaving the entry out and throwing.
std::optional<double> finite_number(const Json& value) {
    if (value.is_null()) return std::nullopt;
    auto number = try_to_float(value);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

// Shapes treated as having no interior: their outline is not closed back to the first point and
// their anchor is a mean of points, not an area centroid.
bool open_type(std::string_view type) {
    return type_in(OPEN_SHAPE_TYPES, type) || type_in(MEASUREMENT_SHAPE_TYPES, type);
}

Json point_json(cv::Point2d point) { return Json::array({point.x, point.y}); }

// Rounding to 9 decimals drops floating-point noise, so 0.1 + 0.2 is stored as 0.3. The `family`
// goes along with the value, as "linear", "area" or "angle".
Json metric(std::string_view key, std::string_view label, double value, std::string_view family) {
    Json entry = reserved_object(4);
    entry["key"] = key;
    entry["label"] = label;
    entry["value"] = round_ndigits(value, 9);
    entry["family"] = family;
    return entry;
}

// Unlike finite_number this throws, because a version or occurrence that cannot be read leaves no
// sensible default. `what` completes the message.
long long whole_number(const Json& value, std::string_view what) {
    auto number = try_to_int(value);
    if (!number) throw ValueError(fmt::format("The inspection {} must be a whole number.", what));
    return *number;
}

// The result holds all three tolerances, whatever was stored. Only values above zero are taken:
// {"linear": 0, "angle_degrees": 3} becomes linear 0.5, area_percent 2.0 and angle_degrees 3.
Json normalize_tolerances(const Json& stored) {
    auto pick = [&](std::string_view key, double fallback) {
        auto value = finite_number(member(stored, key));
        return value && *value > 0 ? *value : fallback;
    };
    Json tolerances = reserved_object(3);
    tolerances["linear"] = pick("linear", 0.5);
    tolerances["area_percent"] = pick("area_percent", 2.0);
    tolerances["angle_degrees"] = pick("angle_degrees", 1.0);
    return tolerances;
}

// Entries of finite values of 0 or more; `known` limits the keys when given.
Json non_negative_entries(const Json& stored, bool only_geometric) {
    Json kept = Json::object();
    if (!stored.is_object()) return kept;
    for (const auto& [key, value] : stored.items()) {
        if (only_geometric && !type_in(GEOMETRIC_CHARACTERISTICS, key)) continue;
        auto number = finite_number(value);
        // Zero is kept here, unlike in normalize_tolerances, so a single feature can demand an
        // exact match. Negative or unreadable entries are dropped without an error.
        if (number && *number >= 0) kept[key] = *number;
    }
    return kept;
}

// Returns null when no usable outline is stored, and normalize_feature then leaves the member out.
Json normalize_outline(const Json& stored) {
    if (!stored.is_object()) return nullptr;
    const Json& closed = member(stored, "closed");
    Json points = Json::array();
    const Json& list = member(stored, "points");
    if (list.is_array()) {
        // The limit applies before unreadable points are skipped: of 600 stored points the first
        // 512 are looked at, and if 3 of those are unreadable, 509 remain.
        const std::size_t count = std::min<std::size_t>(list.size(), MAX_OUTLINE_POINTS);
        for (std::size_t i = 0; i < count; ++i) {
            if (auto point = read_point(list[i])) points.push_back(point_json(*point));
        }
    }
    if (points.size() < 2) return nullptr;
    Json outline = reserved_object(2);
    outline["closed"] = closed.is_null() ? true : truthy(closed);
    outline["points"] = std::move(points);
    return outline;
}

// A metric without a finite value is dropped as a whole by returning null, while missing texts are
// filled in. A key "width" without a label gets the label "width"; with neither, they become
// "measurement" and "Measurement".
Json normalize_metric(const Json& stored) {
    if (!stored.is_object()) return nullptr;
    auto value = finite_number(member(stored, "value"));
    if (!value) return nullptr;
    const std::string key = text_value(member(stored, "key"));
    std::string label = text_value(member(stored, "label"));
    if (label.empty()) label = key.empty() ? "Measurement" : key;
    std::string family = text_value(member(stored, "family"));
    Json entry = reserved_object(4);
    entry["key"] = key.empty() ? "measurement" : key;
    entry["label"] = label;
    entry["value"] = *value;
    entry["family"] = family.empty() ? "linear" : family;
    return entry;
}

// Builds the feature anew from the members it knows, so unknown ones do not survive. Name, type,
// occurrence, metrics, datum and class_id are always set; the others appear only when valid, which
// lets the edit functions use contains() as the test for a usable anchor, outline or orientation.
Json normalize_feature(const Json& stored) {
    Json feature = reserved_object(12);
    std::string name = text_value(member(stored, "name"));
    std::string type = text_value(member(stored, "shape_type"));
    const Json& occurrence = member(stored, "occurrence");
    feature["name"] = name.empty() ? "Shape" : name;
    feature["shape_type"] = type.empty() ? "polygon" : type;
    // A missing occurrence is 1, and 0 or a negative number is raised to 1, since occurrences
    // count from one. A value that is no whole number throws and ends the whole normalisation.
    feature["occurrence"] =
        occurrence.is_null() ? 1LL : std::max(1LL, whole_number(occurrence, "feature occurrence"));
    Json metrics = Json::array();
    if (const Json& list = member(stored, "metrics"); list.is_array()) {
        for (const Json& entry : list) {
            Json normalised = normalize_metric(entry);
            if (!normalised.is_null()) metrics.push_back(std::move(normalised));
        }
    }
    feature["metrics"] = std::move(metrics);
    feature["datum"] = truthy(member(stored, "datum"));
    auto class_id = try_to_int(member(stored, "class_id"));
    // -1 stands for a feature without a class; inspection_identity then goes by the name unless
    // there is a uuid.
    feature["class_id"] = class_id && *class_id >= 0 ? *class_id : -1LL;
    if (std::string uuid = strip(text_value(member(stored, "class_uuid"))); !uuid.empty()) {
        feature["class_uuid"] = uuid;
    }
    if (Json overrides = non_negative_entries(member(stored, "tolerances"), false);
        !overrides.empty()) {
        feature["tolerances"] = std::move(overrides);
    }
    if (const Json& anchor = member(stored, "anchor"); anchor.is_array() && anchor.size() == 2) {
        auto x = finite_number(anchor[0]);
        auto y = finite_number(anchor[1]);
        // finite_number accepts whatever converts to a real; is_number narrows that to values
        // stored as numbers. One bad coordinate drops the anchor, not the feature.
        if (x && y && is_number(anchor[0]) && is_number(anchor[1])) {
            feature["anchor"] = Json::array({*x, *y});
        }
    }
    if (Json outline = normalize_outline(member(stored, "outline")); !outline.is_null()) {
        feature["outline"] = std::move(outline);
    }
    if (auto orientation = finite_number(member(stored, "orientation_degrees"));
        orientation && *orientation >= 0) {
        // A direction and its reverse are the same orientation, so 190 is stored as 10 and 180 as
        // 0. Negative values are left out by the condition above.
        feature["orientation_degrees"] = floor_mod(*orientation, 180.0);
    }
    if (Json controls = non_negative_entries(member(stored, "geometric_tolerances"), true);
        !controls.empty()) {
        feature["geometric_tolerances"] = std::move(controls);
    }
    return feature;
}

std::optional<EllipseGeometry> analytic_geometry(const Json& shape) {
    return analytic_ellipse_geometry(shape);
}

// The feature the edit is about; see set_feature_tolerance.
Json& find_feature(Json& profile, std::string_view name, std::string_view shape_type,
                   long long occurrence, std::optional<std::size_t> feature_index) {
    // `profile` must be normalised already, because `matches` reads the three members without
    // checking for them. The reference returned points into `profile` and lasts only while its
    // feature list is not changed.
    Json& features = profile["features"];
    auto matches = [&](const Json& feature) {
        return feature["name"] == name && feature["shape_type"] == shape_type &&
               feature["occurrence"] == occurrence;
    };
    // An index alone is not trusted: the feature there must also match name, type and occurrence.
    // An index kept from before the list changed therefore throws instead of editing another
    // feature.
    if (feature_index) {
        if (*feature_index < features.size() && matches(features[*feature_index])) {
            return features[*feature_index];
        }
        throw ValueError("The selected template feature no longer exists.");
    }
    Json* found = nullptr;
    // Without an index the whole list is searched even after a hit, since occurrences are counted
    // per class identity and features of different classes can share name, type and occurrence.
    for (Json& feature : features) {
        if (!matches(feature)) continue;
        if (found) {
            throw ValueError(
                "Several template features share this name and occurrence; rename one and "
                "capture again.");
        }
        found = &feature;
    }
    if (!found) throw ValueError("The selected template feature no longer exists.");
    return *found;
}

// Sets or clears `key` of the mapping `field` of the feature; an emptied mapping goes.
void edit_entry(Json& feature, std::string_view field, std::string_view key,
                std::optional<double> value) {
    if (value) {
        if (!feature.contains(field)) feature[std::string(field)] = Json::object();
        feature[std::string(field)][std::string(key)] = *value;
        return;
    }
    if (!feature.contains(field)) return;
    feature[std::string(field)].erase(std::string(key));
    // Removing the emptied mapping gives the same form as normalize_feature, where a missing
    // member means no entries.
    if (feature[std::string(field)].empty()) feature.erase(std::string(field));
}

}  // namespace

double inspection_ratio(const Json& calibration) {
    auto ratio = finite_number(member(calibration, "ratio"));
    return ratio && *ratio > 0 ? *ratio : 1.0;
}

std::string inspection_unit(const Json& calibration) {
    std::string unit = text_value(member(calibration, "unit"));
    return unit.empty() ? std::string(DEFAULT_CALIBRATION_UNIT) : unit;
}

// Measures in calibrated units and returns an empty list when nothing can be measured, which makes
// create_golden_template skip the shape. At ratio 10, a rectangle with sides of 40 and 20 pixels
// gets a long side of 4 and a short side of 2, and an area of 800 square pixels becomes 8.
Json extract_shape_metrics(const Json& shape, const Json& calibration) {
    const double ratio = inspection_ratio(calibration);
    const std::string type = shape_type(shape);
    Json metrics = Json::array();
    // An angle has only its degrees, which do not depend on the ratio, so it returns before any
    // length or area is taken.
    if (type == "angle") {
        auto angle = shape_angle_value(shape);
        if (angle && std::isfinite(*angle)) metrics.push_back(metric("angle", "Angle", *angle, "angle"));
        return metrics;
    }
    if (auto geometry = analytic_geometry(shape)) {
        if (type == "circle") {
            metrics.push_back(metric("diameter", "Diameter", 2 * geometry->radius_x / ratio, "linear"));
        } else {
            // Sorted by size, not by axis: radii of 5 across and 8 down give a major axis of 16 at
            // ratio 1. An ellipse drawn a quarter turn round keeps the same keys and values. The
            // rectangle sides below are sorted for the same reason.
            const double major = std::max(geometry->radius_x, geometry->radius_y);
            const double minor = std::min(geometry->radius_x, geometry->radius_y);
            metrics.push_back(metric("major_axis", "Major axis", 2 * major / ratio, "linear"));
            metrics.push_back(metric("minor_axis", "Minor axis", 2 * minor / ratio, "linear"));
        }
    } else if (type == "rectangle") {
        if (auto sides = rectangle_dimensions(shape_points(shape))) {
            const double long_side = std::max(sides->width, sides->height);
            const double short_side = std::min(sides->width, sides->height);
            metrics.push_back(metric("long_side", "Long side", long_side / ratio, "linear"));
            metrics.push_back(metric("short_side", "Short side", short_side / ratio, "linear"));
        }
    }
    // Shapes with zero area get no area metric, so no percentage tolerance is ever set against a
    // nominal of zero.
    if (const double area = shape_area(shape); area > 0) {
        metrics.push_back(metric("area", "Area", area / (ratio * ratio), "area"));
    }
    if (const double perimeter = shape_perimeter(shape); perimeter > 0) {
        const bool path = type_in(OPEN_SHAPE_TYPES, type);
        // Only the label changes for an open path. The key stays "perimeter", and it is the key
        // that tolerance edits look up.
        metrics.push_back(metric("perimeter", path ? "Length" : "Perimeter", perimeter / ratio, "linear"));
    }
    return metrics;
}

// The reference position of a shape in calibrated units: the centre of an ellipse or circle, the
// area centroid of a closed shape, otherwise the mean of its points. Nothing is returned for a
// shape without points.
std::optional<cv::Point2d> extract_shape_anchor(const Json& shape, const Json& calibration) {
    const double ratio = inspection_ratio(calibration);
    if (auto geometry = analytic_geometry(shape)) {
        return cv::Point2d(geometry->center_x / ratio, geometry->center_y / ratio);
    }
    const Ring points = shape_points(shape);
    if (points.empty()) return std::nullopt;
    if (!open_type(shape_type(shape)) && points.size() >= 3) {
        // Shoelace sums: a2 is twice the signed area, so the centroid is cx / (3 * a2). For the
        // square (0,0), (2,0), (2,2), (0,2), a2 is 8 and cx is 24, giving x = 1. Reversed point
        // order flips the sign of both sums, and the quotient stays the same.
        double a2 = 0, cx = 0, cy = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const cv::Point2d p = points[i];
            const cv::Point2d q = points[(i + 1) % points.size()];
            const double cross = p.x * q.y - q.x * p.y;
            a2 += cross;
            cx += (p.x + q.x) * cross;
            cy += (p.y + q.y) * cross;
        }
        // Points on one line enclose almost no area, and dividing by it would blow up; such shapes
        // fall through to the mean of the points.
        if (std::abs(a2) > 1e-12) return cv::Point2d(cx / (3 * a2) / ratio, cy / (3 * a2) / ratio);
    }
    cv::Point2d sum(0, 0);
    for (const cv::Point2d& p : points) sum += p;
    const double n = static_cast<double>(points.size());
    return cv::Point2d(sum.x / n / ratio, sum.y / n / ratio);
}

// Places samples at equal distances along the line, so that outlines drawn with different numbers
// of vertices become comparable. Fewer than two points come back unchanged, and a line without
// length comes back as its first point alone. Original corners are kept only where a sample
// happens to fall on them.
std::vector<cv::Point2d> resample_outline(const std::vector<cv::Point2d>& points, bool closed,
                                          int target_count) {
    if (points.size() < 2) return points;
    // A closed outline has one segment more, from the last point back to the first.
    const std::size_t segments = closed ? points.size() : points.size() - 1;
    std::vector<double> lengths(segments);
    double total = 0;
    for (std::size_t i = 0; i < segments; ++i) {
        lengths[i] = cv::norm(points[(i + 1) % points.size()] - points[i]);
        total += lengths[i];
    }
    if (total <= 1e-12) return {points.front()};
    const int n = std::clamp(target_count, 2, MAX_OUTLINE_POINTS);
    std::vector<cv::Point2d> samples;
    samples.reserve(static_cast<std::size_t>(n));
    std::size_t segment = 0;
    double walked = 0;
    for (int i = 0; i < n; ++i) {
        // A closed outline stops one step short of its start, which would otherwise appear twice;
        // an open one includes both ends. For a length of 40 and n = 4, closed gives 0, 10, 20, 30
        // and open gives 0, 13.33, 26.67, 40. The clamp to at least 2 keeps n - 1 from being zero.
        const double distance = closed ? total * i / n : total * i / (n - 1);
        // Distances only grow, so `segment` and `walked` carry over from sample to sample and the
        // line is passed once. The first condition holds the last segment when rounding puts the
        // final distance slightly beyond the summed length.
        while (segment + 1 < segments && walked + lengths[segment] < distance) {
            walked += lengths[segment];
            ++segment;
        }
        const double length = lengths[segment];
        // Repeated points make a segment of no length; t = 0 then takes its start instead of
        // dividing by zero.
        const double t = length <= 1e-12 ? 0.0 : (distance - walked) / length;
        const cv::Point2d a = points[segment];
        const cv::Point2d b = points[(segment + 1) % points.size()];
        samples.push_back(a + (b - a) * t);
    }
    return samples;
}

// Ellipses and circles are sampled by equal angles from their geometry, with at least 16 points;
// other shapes go through resample_outline. Both give calibrated coordinates. Fewer than two
// points give no outline.
std::optional<OutlinePoints> shape_outline_points(const Json& shape, const Json& calibration,
                                                  int target_count) {
    const double ratio = inspection_ratio(calibration);
    OutlinePoints outline;
    if (auto geometry = analytic_geometry(shape)) {
        const int n = std::clamp(target_count, 16, MAX_OUTLINE_POINTS);
        outline.points.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double angle = 2 * std::numbers::pi * i / n;
            outline.points.emplace_back((geometry->center_x + geometry->radius_x * std::cos(angle)) / ratio,
                                        (geometry->center_y + geometry->radius_y * std::sin(angle)) / ratio);
        }
        return outline;
    }
    Ring ring = shape_points(shape);
    if (ring.size() < 2) return std::nullopt;
    for (cv::Point2d& p : ring) p = cv::Point2d(p.x / ratio, p.y / ratio);
    outline.closed = !open_type(shape_type(shape));
    outline.points = resample_outline(ring, outline.closed, target_count);
    return outline;
}

// The storable form of shape_outline_points, with null where that returns nothing.
// create_golden_template tests for null to leave the member out.
Json extract_shape_outline(const Json& shape, const Json& calibration, int target_count) {
    std::optional<OutlinePoints> read = shape_outline_points(shape, calibration, target_count);
    if (!read) return nullptr;
    Json points = Json::array();
    auto& stored = points.get_ref<Json::array_t&>();
    stored.reserve(read->points.size());
    for (const cv::Point2d& p : read->points) stored.push_back(point_json(p));
    Json outline = reserved_object(2);
    outline["closed"] = read->closed;
    outline["points"] = std::move(points);
    return outline;
}

// The calibration is unused because one ratio for both axes does not change an angle. The
// direction of the first edge is folded into 0 to 180, so an edge at -45 degrees gives 135, the
// same as when it is drawn the other way.
std::optional<double> extract_shape_orientation(const Json& shape, const Json&) {
    if (shape_type(shape) != "rectangle") return std::nullopt;
    const Ring points = shape_points(shape);
    // Only a recognised rectangle passes, and this has to hold before points[0] and points[1] are
    // read below.
    if (!rectangle_dimensions(points)) return std::nullopt;
    const cv::Point2d edge = points[1] - points[0];
    return floor_mod(std::atan2(edge.y, edge.x) * 180.0 / std::numbers::pi, 180.0);
}

// The spread between the farthest and the nearest outline sample, measured from the anchor. An
// outline with radii 10 and 9 at its extremes gives 1, and an ideal circle gives about 0. Open
// shapes and shapes without an outline or anchor give nothing.
std::optional<double> circularity_error(const Json& shape, const Json& calibration) {
    const Json outline = extract_shape_outline(shape, calibration, INSPECTION_OUTLINE_SAMPLES);
    const auto anchor = extract_shape_anchor(shape, calibration);
    if (outline.is_null() || !anchor || !outline["closed"].get<bool>()) return std::nullopt;
    double low = INFINITY, high = -INFINITY;
    for (const Json& point : outline["points"]) {
        const double d = std::hypot(point[0].get<double>() - anchor->x, point[1].get<double>() - anchor->y);
        low = std::min(low, d);
        high = std::max(high, d);
    }
    return high - low;
}

// Builds the key under which shapes count as the same kind: by class uuid if there is one, else by
// class index, else by name regardless of case. The leading word keeps the sources apart, so class
// 3 and a shape named "3" get different keys, and the type at the end separates a circle from a
// polygon of the same class.
std::string inspection_identity(std::string_view name, std::string_view shape_type,
                                const Json& class_id, const Json& class_uuid) {
    const std::string type = shape_type.empty() ? "polygon" : std::string(shape_type);
    // The unit separator cannot occur in an identifier, a decimal or a shape type.
    if (std::string uuid = strip(text_value(class_uuid)); !uuid.empty()) {
        return "class_uuid\x1f" + uuid + "\x1f" + type;
    }
    if (auto index = try_to_int(class_id); index && *index >= 0) {
        return "class\x1f" + std::to_string(*index) + "\x1f" + type;
    }
    return "name\x1f" + casefold(name) + "\x1f" + type;
}

// Returns an empty object for anything empty or not an object, which callers read as "no
// template". A missing version is taken as 0 and compared like any other; a mismatch throws.
Json normalize_profile(const Json& profile) {
    if (!profile.is_object() || profile.empty()) return Json::object();
    const Json& version_value = member(profile, "schema_version");
    const long long version =
        version_value.is_null() ? 0 : whole_number(version_value, "profile version");
    if (version != INSPECTION_PROFILE_VERSION) {
        throw ValueError(fmt::format("Unsupported inspection profile version: {}", version));
    }
    Json normalised = reserved_object(6);
    normalised["schema_version"] = INSPECTION_PROFILE_VERSION;
    std::string name = text_value(member(profile, "name"));
    std::string created = text_value(member(profile, "created_at"));
    std::string unit = text_value(member(profile, "unit"));
    normalised["name"] = name.empty() ? "Golden Template" : name;
    // The time is filled in only when missing, so normalising again after an edit keeps the moment
    // of capture.
    normalised["created_at"] = created.empty() ? iso_local_seconds_offset() : created;
    normalised["unit"] = unit.empty() ? "px" : unit;
    normalised["tolerances"] = normalize_tolerances(member(profile, "tolerances"));
    Json features = Json::array();
    if (const Json& list = member(profile, "features"); list.is_array()) {
        for (const Json& feature : list) {
            // Entries that are no objects are dropped and later ones move up: in [a, 5, b], b gets
            // index 1. The feature_index of the edit functions refers to this shortened list.
            if (feature.is_object()) features.push_back(normalize_feature(feature));
        }
    }
    normalised["features"] = std::move(features);
    return normalised;
}

// Turns each measurable shape into a feature with its nominal values and finishes through
// normalize_profile, so a captured template has the same form as a loaded one. Shapes without
// metrics are skipped; if none remains it throws.
Json create_golden_template(const std::vector<const Json*>& shapes, const Json& calibration,
                            const GoldenTemplateOptions& options) {
    Json features = Json::array();
    std::unordered_map<std::string, long long> counts;
    for (std::size_t index = 0; index < shapes.size(); ++index) {
        const Json& shape = *shapes[index];
        Json metrics = extract_shape_metrics(shape, calibration);
        if (metrics.empty()) continue;
        std::string name = shape_name(shape);
        // The number is the position among all shapes given, skipped ones included: an unnamed
        // second shape is "Shape 2" even when the first had nothing to measure.
        if (name.empty()) name = fmt::format("Shape {}", index + 1);
        const std::string type = shape_type(shape);
        const Json& class_id = member(shape, "class_id");
        const Json& class_uuid = member(shape, "class_uuid");
        // Counted per identity, not per name: two polygons of one class named "A" and "B" get
        // occurrences 1 and 2. Skipped shapes do not raise the count, so list order decides the
        // numbers.
        const long long occurrence = ++counts[inspection_identity(name, type, class_id, class_uuid)];
        auto stored_id = try_to_int(class_id);
        Json feature = reserved_object(10);
        feature["name"] = name;
        feature["shape_type"] = type;
        feature["occurrence"] = occurrence;
        feature["metrics"] = std::move(metrics);
        feature["datum"] = false;
        feature["class_id"] = stored_id && *stored_id >= 0 ? *stored_id : -1LL;
        if (std::string uuid = strip(text_value(class_uuid)); !uuid.empty()) feature["class_uuid"] = uuid;
        if (auto anchor = extract_shape_anchor(shape, calibration)) feature["anchor"] = point_json(*anchor);
        if (Json outline = extract_shape_outline(shape, calibration); !outline.is_null()) {
            feature["outline"] = std::move(outline);
        }
        if (auto orientation = extract_shape_orientation(shape, calibration)) {
            feature["orientation_degrees"] = *orientation;
        }
        features.push_back(std::move(feature));
    }
    if (features.empty()) throw ValueError("No measurable shapes are available for a golden template.");
    Json profile = reserved_object(6);
    profile["schema_version"] = INSPECTION_PROFILE_VERSION;
    profile["name"] = strip(options.name);
    profile["created_at"] = iso_local_seconds_offset();
    profile["unit"] = inspection_unit(calibration);
    profile["tolerances"] = {{"linear", options.linear_tolerance},
                             {"area_percent", options.area_tolerance_percent},
                             {"angle_degrees", options.angle_tolerance_degrees}};
    profile["features"] = std::move(features);
    // Normalising also settles the options: a blank name becomes "Golden Template", and a
    // tolerance that is not above zero takes its default.
    return normalize_profile(profile);
}

Json create_golden_template(const std::vector<ShapeRecord>& shapes, const Json& calibration,
                            const GoldenTemplateOptions& options) {
    std::vector<const Json*> data;
    // Borrowed pointers into `shapes`, used only during the call below.
    data.reserve(shapes.size());
    for (const ShapeRecord& shape : shapes) data.push_back(&shape.data);
    return create_golden_template(data, calibration, options);
}

// Edits a normalised copy and returns it; `profile` itself stays as it was, also when this throws.
// A null tolerance removes the entry, so the feature no longer has a value of its own for that
// key.
Json set_feature_tolerance(const Json& profile, std::string_view name, std::string_view shape_type,
                           long long occurrence, std::string_view metric_key, const Json& tolerance,
                           std::optional<std::size_t> feature_index) {
    Json edited = normalize_profile(profile);
    if (edited.empty()) throw ValueError("The selected template feature no longer exists.");
    Json& feature = find_feature(edited, name, shape_type, occurrence, feature_index);
    const Json& controls = member(feature, "geometric_tolerances");
    const bool has_control = controls.is_object() && controls.contains(metric_key);
    // Besides the feature's own metrics, "position" and "boundary" are accepted, but only when the
    // template holds the anchor or outline they refer to.
    bool accepted = has_control || (metric_key == "position" && feature.contains("anchor")) ||
                    (metric_key == "boundary" && feature.contains("outline"));
    for (const Json& entry : feature["metrics"]) accepted = accepted || entry["key"] == metric_key;
    if (!accepted) throw ValueError(fmt::format("Unknown measurement for feature: {}", metric_key));
    std::optional<double> value;
    if (!tolerance.is_null()) {
        value = finite_number(tolerance);
        if (!value || *value < 0) {
            throw ValueError("Tolerance must be a finite number greater than or equal to zero.");
        }
    }
    // Keys of an existing control edit the control; the rest are per-feature overrides.
    edit_entry(feature, has_control ? "geometric_tolerances" : "tolerances", metric_key, value);
    return normalize_profile(edited);
}

// Sets the datum flag and one geometric control in a single edit on a copy. Either part may be
// left out: without `datum` the flag stays, and without `characteristic` the tolerance is ignored.
Json configure_geometric_control(const Json& profile, std::string_view name,
                                 std::string_view shape_type, long long occurrence,
                                 std::optional<bool> datum, std::optional<std::string> characteristic,
                                 const Json& tolerance, std::optional<std::size_t> feature_index) {
    if (characteristic && !type_in(GEOMETRIC_CHARACTERISTICS, *characteristic)) {
        throw ValueError(fmt::format("Unsupported geometric characteristic: {}", *characteristic));
    }
    Json edited = normalize_profile(profile);
    if (edited.empty()) throw ValueError("The selected template feature no longer exists.");
    Json& feature = find_feature(edited, name, shape_type, occurrence, feature_index);
    if (datum) feature["datum"] = *datum;
    if (characteristic) {
        std::optional<double> value;
        // The requirements on the feature are checked only when a value is set. A null tolerance
        // skips them, so a control can be cleared from a feature that would not qualify for it.
        if (!tolerance.is_null()) {
            value = finite_number(tolerance);
            if (!value || *value < 0) {
                throw ValueError("Geometric tolerance must be a finite non-negative number.");
            }
            if (*characteristic == "orientation" && !feature.contains("orientation_degrees")) {
                throw ValueError("Orientation control requires a recognized rectangle feature.");
            }
            if (*characteristic == "circularity" && feature["shape_type"] != "circle") {
                throw ValueError("Circularity control requires a recognized circle feature.");
            }
        }
        edit_entry(feature, "geometric_tolerances", *characteristic, value);
    }
    return normalize_profile(edited);
}

// The profile is normalised on the way out, so an unsupported version throws here. An empty
// profile is written as an empty object, which parse_template_payload will refuse to read back.
Json build_template_payload(const Json& profile) {
    Json payload = reserved_object(3);
    payload["format"] = INSPECTION_TEMPLATE_FORMAT;
    payload["schema_version"] = INSPECTION_PROFILE_VERSION;
    payload["profile"] = normalize_profile(profile);
    return payload;
}

// The counterpart of build_template_payload. The wrapper's format and version are checked before
// the profile, whose own version normalize_profile checks separately, so both have to match.
Json parse_template_payload(const Json& payload) {
    if (!payload.is_object()) throw ValueError("Inspection template root must be an object.");
    if (member(payload, "format") != INSPECTION_TEMPLATE_FORMAT) {
        throw ValueError("This is not a Quorrin Inspection Template.");
    }
    const Json& version_value = member(payload, "schema_version");
    const long long version =
        version_value.is_null() ? 0 : whole_number(version_value, "template version");
    if (version != INSPECTION_PROFILE_VERSION) {
        throw ValueError(fmt::format("Unsupported inspection template version: {}", version));
    }
    Json profile = normalize_profile(member(payload, "profile"));
    // The first test guards the second, since an empty profile has no "features" member to look
    // at.
    if (profile.empty() || profile["features"].empty()) {
        throw ValueError("Inspection template contains no measurable features.");
    }
    return profile;
}

}  // namespace quorrin
