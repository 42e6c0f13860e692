/*
 * Builds an SVG text in one forward pass: the header and picture first, then one group element
 * after another. build_svg_bytes sorts shape indices by group, walks the groups in the order
 * group_order gives, leaves out what is hidden or has too few points, and hands the rest to
 * write_path. All output goes into a single XmlOut, which appends to one string and does not check
 * nesting, so calls must come in document order. Attribute values pass through xml_attribute_text,
 * which decodes UTF-8 to find what XML cannot hold; only the Base64 picture bypasses it.
 */
#include "annotation_core/formats/svg_format.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "annotation_core/document/document_records.h"
#include "annotation_core/formats/base64_codec.h"
#include "annotation_core/formats/coco_format.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {
namespace {

// Decodes one UTF-8 sequence at `position`; nothing for an ill-formed one (then one byte is
// consumed).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& position) {
    const auto byte = static_cast<unsigned char>(text[position]);
    int length = 0;
    char32_t code = 0;
    if (byte < 0x80) {
        ++position;
        return byte;
    }
    // The lead byte gives the length and the top bits of the code. C0 and C1 are left out because
    // they could only start overlong two-byte forms, and F5 upwards would pass U+10FFFF.
    if (byte >= 0xC2 && byte <= 0xDF) {
        length = 2;
        code = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        length = 3;
        code = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        length = 4;
        code = byte & 0x07;
    } else {
        ++position;
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is ill-formed; testing this first keeps the loop
    // below from reading past the end.
    if (position + length > text.size()) {
        ++position;
        return std::nullopt;
    }
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[position + i]);
        if ((next & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is looked at
            // again and may start a valid character.
            ++position;
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        code = (code << 6) | (next & 0x3F);
    }
    // Two-byte forms need no test here, as their lead byte range already rules out overlong ones.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++position;
        return std::nullopt;
    }
    position += length;
    return code;
}

// The character range of XML 1.0: control characters other than tab, LF and CR are out, as are
// surrogates, U+FFFE and U+FFFF. Even a character reference could not carry these, so they have to
// be dropped rather than escaped.
bool xml_allowed(char32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Appends markup to one growing string. A start tag stays unfinished after open(): attributes
// follow, then end_start() or end_empty(), and an element ended with end_start() needs a matching
// close(). Element and attribute names are written as given, without escaping.
class XmlOut {
public:
    explicit XmlOut(std::string start) : text_(std::move(start)) {}
    void open(std::string_view name) {
        text_ += '<';
        text_ += name;
    }
    void attribute(std::string_view name, std::string_view value) {
        text_ += ' ';
        text_ += name;
        text_ += "=\"";
        text_ += xml_attribute_text(value);
        text_ += '"';
    }
    // An attribute whose value is `prefix` (which needs no escaping) and the Base64 text of
    // `bytes`, which needs none either: encoded straight into the text in pieces of a few
    // megabytes, `between` called between two, so a picture of a large image is neither copied
    // nor escaped byte by byte and a stop request is seen while it is encoded.
    void base64_attribute(std::string_view name, std::string_view prefix, std::string_view bytes,
                          const std::function<void()>& between) {
        constexpr std::size_t PIECE = std::size_t{3} << 20;  // a multiple of 3: padding only at the end
        text_ += ' ';
        text_ += name;
        text_ += "=\"";
        text_ += prefix;
        // Four characters for every three bytes begun, plus the closing quote: 5 bytes need (5 +
        // 2) / 3 * 4 + 1 = 9. Reserving once avoids regrowing a large text while the pieces are
        // appended.
        text_.reserve(text_.size() + (bytes.size() + 2) / 3 * 4 + 1);
        for (std::size_t at = 0; at < bytes.size(); at += PIECE) {
            if (at > 0) between();
            text_ += base64_encode(bytes.substr(at, PIECE));
        }
        text_ += '"';
    }
    void end_start() { text_ += '>'; }
    void end_empty() { text_ += " />"; }
    void close(std::string_view name) {
        text_ += "</";
        text_ += name;
        text_ += '>';
    }
    // Moves the text out, so this has to be the last call on the writer.
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// A stored coordinate as written: integers without a decimal point, reals in shortest form.
std::string coordinate_text(const Json& value) {
    if (value.is_number_float()) return float_repr(value.get<double>());
    return str_of(value);
}

// "M x,y L x,y ..." of a stored ring (its elements' first two values).
std::string ring_path(const Json& ring, bool closed) {
    std::string d;
    for (const Json& point : ring) {
        // An empty text marks the first point, so a ring starts its own subpath with M and goes on
        // with L. Rings joined into one path therefore stay separate outlines.
        d += d.empty() ? "M " : " L ";
        if (point.is_array() && point.size() >= 2) {
            d += coordinate_text(point[0]);
            d += ',';
            d += coordinate_text(point[1]);
        } else {
            d += str_of(point);
        }
    }
    if (closed) d += " Z";
    return d;
}

// The stored layer order comes first, then groups that only shapes mention, in the order first
// met, so that no shape lacks a group element. With layers {A} and shapes in B, A, C the result is
// A, B, C.
std::vector<std::string> group_order(const AnnotationState& state) {
    std::vector<std::string> order = state.layer_order;
    std::set<std::string> seen(order.begin(), order.end());
    for (const Json& shape : state.shapes) {
        std::string group = shape_group(shape);
        if (seen.insert(group).second) order.push_back(std::move(group));
    }
    return order;
}

bool svg_group_visible(const AnnotationState& state, const std::string& name) {
    const Json& meta = member(state.groups, name);
    // A group without a record, or whose record has no flag, counts as visible.
    if (!meta.is_object() || !meta.contains("visible")) return true;
    return truthy(meta.at("visible"));
}

// Expects a shape that build_svg_bytes has let through, with at least two points when open and
// three when closed. `index` is the position in the whole document, not in the group, so a default
// id stays the same when other shapes are hidden.
void write_path(XmlOut& out, const Json& shape, std::size_t index) {
    const bool open = is_open_interchange_type(shape_type(shape));
    const Json& points = shape_points_value(shape);
    const std::string color = shape_color(shape);
    std::string d = ring_path(points, !open);
    if (!open) {
        const Json& holes = shape_holes_value(shape);
        if (holes.is_array()) {
            for (const Json& hole : holes) {
                // A hole becomes a further closed subpath of the same path; the evenodd fill rule
                // below then leaves its area unpainted. Holes with fewer than three points enclose
                // nothing and are left out.
                if (hole.is_array() && hole.size() >= 3) d += ' ' + ring_path(hole, true);
            }
        }
    }
    const bool named = shape.is_object() && shape.contains("name");
    // An unnamed shape is numbered from 1: index 2 gives "Curve3" when open and "Poly3" when
    // closed.
    const std::string id = named ? str_of(shape.at("name"))
                                 : (open ? "Curve" : "Poly") + std::to_string(index + 1);
    out.open("path");
    out.attribute("d", d);
    if (open) {
        out.attribute("fill", "none");
        out.attribute("stroke", color);
        out.attribute("stroke-width", "2");
        out.attribute("stroke-linecap", "round");
        out.attribute("stroke-linejoin", "round");
    } else {
        out.attribute("fill", color);
        out.attribute("fill-rule", "evenodd");
        out.attribute("fill-opacity", "0.5");
        out.attribute("stroke", color);
        out.attribute("stroke-width", "2");
    }
    out.attribute("id", id);
    out.end_empty();
}

}  // namespace

std::string xml_attribute_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t start = position;
        const std::optional<char32_t> code = next_code_point(text, position);
        // The position has already moved on, so skipping a character here cannot stall the loop.
        if (!code || !xml_allowed(*code)) continue;
        switch (*code) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // An XML reader turns a literal tab or line break in an attribute into a space; as a
            // reference it survives.
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            // Copies the original bytes of the sequence, so nothing has to be encoded again.
            default: out.append(text.substr(start, position - start));
        }
    }
    return out;
}

std::string build_svg_bytes(const AnnotationState& state, std::string_view png_bytes, int width,
                            int height, const std::function<void()>& checkpoint) {
    // Calling an empty std::function throws, so the default argument needs this guard.
    const auto check = [&checkpoint] {
        if (checkpoint) checkpoint();
    };
    check();
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    XmlOut out("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    out.open("svg");
    out.attribute("xmlns", "http://www.w3.org/2000/svg");
    out.attribute("xmlns:xlink", "http://www.w3.org/1999/xlink");
    out.attribute("width", w);
    out.attribute("height", h);
    out.attribute("viewBox", "0 0 " + w + " " + h);
    out.end_start();
    // SVG paints in document order: the image has to be written before the groups to lie beneath
    // the shapes.
    out.open("image");
    out.attribute("x", "0");
    out.attribute("y", "0");
    out.attribute("width", w);
    out.attribute("height", h);
    out.base64_attribute("xlink:href", "data:image/png;base64,", png_bytes, check);
    out.end_empty();

    // Shapes by group, each list in document order.
    std::map<std::string, std::vector<std::size_t>> members;
    for (std::size_t i = 0; i < state.shapes.size(); ++i) {
        members[shape_group(state.shapes[i])].push_back(i);
    }
    for (const std::string& group : group_order(state)) {
        std::vector<std::size_t> drawn;
        if (svg_group_visible(state, group)) {
            for (std::size_t index : members[group]) {
                const Json& shape = state.shapes[index];
                // A shape beyond the end of the visibility list counts as visible.
                if (index < state.visibility.size() && !state.visibility[index]) continue;
                const Json& points = shape_points_value(shape);
                const std::size_t needed = is_open_interchange_type(shape_type(shape)) ? 2 : 3;
                if (!points.is_array() || points.size() < needed) continue;
                drawn.push_back(index);
            }
        }
        out.open("g");
        out.attribute("id", group);
        // A hidden or empty group still gets an element, so its name and place in the order are
        // kept in the output.
        if (drawn.empty()) {
            out.end_empty();
            continue;
        }
        out.end_start();
        for (std::size_t index : drawn) {
            check();
            write_path(out, state.shapes[index], index);
        }
        out.close("g");
    }
    out.close("svg");
    return out.take();
}

}  // namespace quorrin
