/*
 * Turns scan findings into edits on shapes, a framing for the canvas and a CSV report. Repairs run
 * in two passes: findings are first grouped into a set of codes per shape index, then each listed
 * shape is edited in place through the caller's pointers. One registry of names spans the whole
 * run, so a name given to one shape is taken for the next. The outline box of a shape has the form
 * the focus view takes as input. Findings are loose JSON, so each field is type-checked before a
 * typed read.
 */
#include "annotation_core/inspection/quality_fixes.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "annotation_core/formats/csv_writer.h"
#include "annotation_core/inspection/quality_rules.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

// The repairs in the order they are applied to one shape.
constexpr std::array<std::string_view, 5> REPAIR_ORDER = {
    "duplicate_vertex", "missing_name", "duplicate_name", "invalid_class", "unknown_group"};

std::string text_of(const Json& value) {
    if (value.is_null()) return "";
    return value.is_string() ? value.get<std::string>() : str_of(value);
}

Json ring_json(const std::vector<cv::Point2d>& ring) {
    Json points = Json::array();
    for (const cv::Point2d& p : ring) points.push_back(Json::array({p.x, p.y}));
    return points;
}

// The outline and every valid hole replaced by their cleaned rings; false (nothing changed)
// when the outline does not clean to at least 3 points.
bool clean_geometry(Json& shape) {
    // Cleaning finishes before the first write, so the early return leaves the shape as it was.
    const std::optional<std::vector<cv::Point2d>> outline = clean_quality_ring(member(shape, "points"));
    if (!outline || outline->size() < 3) return false;
    shape["points"] = ring_json(*outline);
    if (shape.contains("holes") && shape["holes"].is_array()) {
        for (Json& hole : shape["holes"]) {
            // A hole that gives no ring keeps its old points, and the 3-point minimum of the
            // outline is not applied here.
            if (const auto ring = clean_quality_ring(hole)) hole = ring_json(*ring);
        }
    }
    return true;
}

// Casefolded names of the shapes, shared by the repairs of one run. Names are added but not
// removed, so the old name of a renamed shape stays taken until the run ends.
class NamesInUse {
public:
    // Reads all shapes, not just those with findings, so that a new name cannot clash with an
    // untouched shape. The pointers must not be null.
    explicit NamesInUse(const std::vector<Json*>& shapes) {
        for (const Json* shape : shapes) {
            const std::string name = strip(text_of(member(*shape, "name")));
            if (!name.empty()) names_.insert(casefold(name));
        }
    }
    // `base` when `try_base` and it is free, else the first free "<base>_2", "<base>_3", ...;
    // the result is in use from then on.
    std::string claim(const std::string& base, bool try_base) {
        std::string name = base;
        // A duplicate's own name is already in the set, and the set cannot tell how many shapes
        // hold it, so that caller skips the base. With "Cell" and "cell_2" in use, a duplicate
        // "Cell" becomes "Cell_3".
        if (!try_base || names_.contains(casefold(name))) {
            for (long long k = 2;; ++k) {
                name = fmt::format("{}_{}", base, k);
                if (!names_.contains(casefold(name))) break;
            }
        }
        names_.insert(casefold(name));
        return name;
    }

private:
    std::unordered_set<std::string> names_;
};

}  // namespace

QualityRepairs apply_quality_repairs(const std::vector<Json*>& shapes, const Json& findings) {
    // The ordered map makes repairs, and so the claimed names, follow list order and keeps the
    // changed indices ascending. The set merges repeated findings, so one code counts once per
    // shape.
    std::map<std::size_t, std::set<std::string>> codes;
    if (findings.is_array()) {
        for (const Json& finding : findings) {
            const Json& fixable = member(finding, "fixable");
            const Json& index = member(finding, "polygon_index");
            const Json& code = member(finding, "code");
            if (!fixable.is_boolean() || !fixable.get<bool>() || !index.is_number_integer() ||
                !code.is_string()) {
                continue;
            }
            const long long position = index.get<long long>();
            // With 3 shapes, positions 0 to 2 pass and 3 is skipped.
            if (position < 0 || static_cast<std::size_t>(position) >= shapes.size()) continue;
            codes[static_cast<std::size_t>(position)].insert(code.get<std::string>());
        }
    }

    QualityRepairs repairs;
    NamesInUse names(shapes);
    for (const auto& [index, shape_codes] : codes) {
        Json& shape = *shapes[index];
        const std::string fallback = fmt::format("Polygon_{}", index + 1);
        bool changed = false;
        // Looping over the fixed order ignores codes outside it, even fixable ones. A shape 2 with
        // both name codes first gets "Polygon_3", then "Polygon_3_2", which counts as two repairs.
        for (std::string_view code : REPAIR_ORDER) {
            if (!shape_codes.contains(std::string(code))) continue;
            if (code == "duplicate_vertex") {
                // A failed clean skips the counter and the changed flag below.
                if (!clean_geometry(shape)) continue;
            } else if (code == "missing_name") {
                shape["name"] = names.claim(fallback, true);
            } else if (code == "duplicate_name") {
                const std::string trimmed = strip(text_of(member(shape, "name")));
                shape["name"] = names.claim(trimmed.empty() ? fallback : trimmed, false);
            } else if (code == "invalid_class") {
                shape["class_id"] = -1;
            } else {
                // Reached by "unknown_group" as the one code left; a code added to the order needs
                // its own branch or it ends up here.
                shape["group"] = "Default";
            }
            ++repairs.count;
            changed = true;
        }
        if (changed) repairs.changed.push_back(index);
    }
    return repairs;
}

// Holes play no part, and a single-point outline gives a box of zero width and height.
std::optional<cv::Rect2d> quality_outline_box(const Json& shape) {
    const std::optional<std::vector<cv::Point2d>> outline = clean_quality_ring(member(shape, "points"));
    if (!outline || outline->empty()) return std::nullopt;
    double x0 = outline->front().x, x1 = x0, y0 = outline->front().y, y1 = y0;
    for (const cv::Point2d& p : *outline) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return cv::Rect2d(x0, y0, x1 - x0, y1 - y0);
}

QualityFocusView quality_focus_view(const cv::Rect2d& box, cv::Size canvas, cv::Size image) {
    // Keeps the zoom division away from zero for a point or line; the centring below still uses
    // the real box.
    const double box_width = std::max(box.width, 1.0);
    const double box_height = std::max(box.height, 1.0);
    const double canvas_width = std::max(canvas.width, 100);
    const double canvas_height = std::max(canvas.height, 100);
    QualityFocusView view;
    // The tighter axis decides. A 200 by 100 box on an 800 by 600 canvas gives min(2.6, 3.9), so
    // zoom 2.6.
    view.zoom = std::clamp(std::min(canvas_width * 0.65 / box_width, canvas_height * 0.65 / box_height),
                           0.1, 6.0);
    const double zoomed_width = image.width * view.zoom;
    const double zoomed_height = image.height * view.zoom;
    if (zoomed_width > canvas_width) {
        const double centre = box.x + box.width / 2.0;
        // The fraction is the left edge of the view over the zoomed width. At zoom 2.6, a centre
        // of 500 in a 1000-wide image gives (1300 - 400) / 2600, about 0.35; a box near the left
        // border would go negative and is held at 0.
        view.x_fraction = std::clamp((centre * view.zoom - canvas_width / 2.0) / zoomed_width, 0.0, 1.0);
    }
    if (zoomed_height > canvas_height) {
        const double centre = box.y + box.height / 2.0;
        view.y_fraction = std::clamp((centre * view.zoom - canvas_height / 2.0) / zoomed_height, 0.0, 1.0);
    }
    return view;
}

std::string quality_report_csv(const Json& findings) {
    CsvText csv;
    csv.row({"Severity", "Code", "Type", "Polygon Index", "Object", "Related Polygon", "Details",
             "Auto Fixable"});
    const auto one_based = [](const Json& index) {
        return index.is_number_integer() ? std::to_string(index.get<long long>() + 1) : std::string();
    };
    // Findings that are not an array still give a report with its header row.
    if (!findings.is_array()) return csv.text();
    csv.reserve(findings.size() * 120);
    for (const Json& finding : findings) {
        const Json& fixable = member(finding, "fixable");
        // The cells must stay in the order of the header above, since nothing ties them together
        // by name.
        csv.row({text_of(member(finding, "severity")), text_of(member(finding, "code")),
                 text_of(member(finding, "label")), one_based(member(finding, "polygon_index")),
                 text_of(member(finding, "object")), one_based(member(finding, "related_index")),
                 text_of(member(finding, "message")),
                 fixable.is_boolean() && fixable.get<bool>() ? "Yes" : "No"});
    }
    return csv.text();
}

void write_quality_report(const std::filesystem::path& path, const Json& findings) {
    atomic_write_bytes(path, quality_report_csv(findings));
}

}  // namespace quorrin
