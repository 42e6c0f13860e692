/*
 * Maps a document's shapes onto a DxfDrawing. The group names are first turned into unique layer
 * names, then every layer is added, and last each outline and hole becomes a polyline on its
 * group's layer. group_text gives the key both when the names are made and when they are looked
 * up, so the lookups by at() find an entry for each shape.
 */
#include "annotation_core/formats/dxf_format.h"

#include <cmath>
#include <set>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/formats/coco_format.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {
namespace {

constexpr std::size_t MAX_LAYER_NAME = 255;

// The first `count` code points of UTF-8 text.
std::string code_point_prefix(const std::string& text, std::size_t count) {
    // Each step takes one lead byte and the continuation bytes (10xxxxxx) after it, so the cut
    // never splits a character: a two-byte letter with a count of 1 ends at position 2.
    std::size_t position = 0;
    std::size_t taken = 0;
    while (position < text.size() && taken < count) {
        ++position;
        while (position < text.size() && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80) {
            ++position;
        }
        ++taken;
    }
    return text.substr(0, position);
}

// Forbidden characters are replaced before stripping, so a trailing tab becomes "_" and stays,
// while outer spaces go. "a/b" gives "a_b", and a name of spaces alone falls back to
// DEFAULT_GROUP.
std::string layer_base(const std::string& group) {
    std::string replaced;
    replaced.reserve(group.size());
    for (char c : group) {
        const auto byte = static_cast<unsigned char>(c);
        const bool forbidden = byte < 32 || std::string_view("<>/\\\":;?*|=").find(c) != std::string_view::npos;
        replaced.push_back(forbidden ? '_' : c);
    }
    std::string base = code_point_prefix(strip(replaced), MAX_LAYER_NAME);
    return base.empty() ? std::string(DEFAULT_GROUP) : base;
}

std::string group_text(const Json& shape) {
    const Json& value = member(shape, "group");
    if (!truthy(value)) return std::string(DEFAULT_GROUP);
    std::string text = str_of(value);
    return text.empty() ? std::string(DEFAULT_GROUP) : text;
}

}  // namespace

std::map<std::string, std::string> dxf_layer_names(const std::vector<Json>& shapes) {
    std::map<std::string, std::string> names;
    // Holds case-folded names, hence the small letters of "defpoints".
    std::set<std::string> used = {"0", "defpoints"};
    for (const Json& shape : shapes) {
        const std::string group = group_text(shape);
        if (names.contains(group)) continue;
        const std::string base = layer_base(group);
        std::string candidate = base;
        // Without this exception group "0" would find its own name taken and become "0_2".
        if (group != "0") {
            for (long long number = 2; used.contains(casefold(candidate)); ++number) {
                const std::string suffix = "_" + std::to_string(number);
                // The base is shortened to make room for the suffix: with "_2" at most 253 code
                // points stay, 255 in all. Groups "Wall" and "wall" give layers "Wall" and
                // "wall_2".
                candidate = code_point_prefix(base, MAX_LAYER_NAME - suffix.size()) + suffix;
            }
        }
        used.insert(casefold(candidate));
        names.emplace(group, std::move(candidate));
    }
    return names;
}

DxfDrawing build_dxf_document(const AnnotationState& state, double image_height) {
    const std::optional<double> stored_ratio = read_number(member(state.calibration, "ratio"));
    // With no readable ratio the coordinates stay in pixels; a stored zero or negative ratio is
    // refused below.
    const double ratio = stored_ratio.value_or(1.0);
    if (!std::isfinite(ratio) || ratio <= 0) {
        throw ValueError("Measurement calibration ratio must be finite and positive.");
    }
    if (!std::isfinite(image_height) || image_height <= 0) {
        throw ValueError("Image height must be finite and positive.");
    }
    const std::map<std::string, std::string> layers = dxf_layer_names(state.shapes);
    DxfDrawing drawing;
    for (const Json& shape : state.shapes) {
        const std::string& layer = layers.at(group_text(shape));
        drawing.add_layer(layer);
    }
    std::vector<std::pair<double, double>> vertices;
    for (const Json& shape : state.shapes) {
        const std::string& layer = layers.at(group_text(shape));
        // One flag serves the outline and its holes.
        const bool closed = !is_open_interchange_type(shape_type(shape));
        std::vector<Ring> rings = {shape_points(shape)};
        for (Ring& hole : shape_holes(shape)) rings.push_back(std::move(hole));
        for (const Ring& ring : rings) {
            if (ring.empty()) continue;
            vertices.clear();
            for (const cv::Point2d& point : ring) {
                // Image y runs down and DXF y up, so y is measured from the bottom edge: with
                // height 100 and ratio 4 the point (20, 60) becomes (5, 10).
                vertices.emplace_back(point.x / ratio, (image_height - point.y) / ratio);
            }
            drawing.add_lwpolyline(vertices, closed, layer);
        }
    }
    return drawing;
}

}  // namespace quorrin
