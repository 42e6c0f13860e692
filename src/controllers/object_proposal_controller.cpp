#include "controllers/object_proposal_controller.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "annotation_core/document_command_service.h"
#include "annotation_core/errors.h"
#include "annotation_core/identifiers.h"
#include "annotation_core/object_proposals.h"
#include "annotation_core/value_semantics.h"
#include "app/ostreal_app.h"
#include "runtime/write_guard.h"

namespace quorrin {
namespace {

constexpr const char* CHANGED_MESSAGE =
    "The image, annotations, or classes changed; analyze objects again.";

}  // namespace

QWidget* ObjectProposalController::show() { return view_->show(*this); }

std::string ObjectProposalController::image_digest() {
    const cv::Mat& image = app_.cv_image;
    if (digest_cache_.digest.empty() || digest_cache_.generation != app_.image_generation) {
        // The bytes as one height x width x 3 block, row after row.
        const cv::Mat bytes = image.isContinuous() ? image : image.clone();
        digest_cache_.digest = sha256_hex(std::string_view(
            reinterpret_cast<const char*>(bytes.data), bytes.total() * bytes.elemSize()));
        digest_cache_.generation = app_.image_generation;
    }
    return digest_cache_.digest;
}

std::vector<Json> ObjectProposalController::persisted_shapes() {
    const std::vector<ShapeRecord>& shapes = app_.polygons();
    std::vector<Json> stored;
    stored.reserve(shapes.size());
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        stored.push_back(serialize_shape(shapes[i], static_cast<long long>(i)));
    }
    return stored;
}

ProposalAnalyses ObjectProposalController::analyze(const ProposalSettings& settings) {
    if (app_.cv_image.empty()) throw ValueError("Load an image before discovering objects.");
    const cv::Mat& image = app_.cv_image;
    ProposalOptions options{.minimum_area_percent = settings.minimum_area_percent,
                            .sensitivity = settings.sensitivity,
                            .maximum_objects = settings.maximum_objects};
    if (settings.exclude_annotated && !app_.polygons().empty()) {
        app_.rebuild_used_mask();
        options.excluded_mask = app_.used_mask.mask();
    }
    const std::vector<ObjectProposal> proposals = discover_object_proposals(image, options);

    const std::vector<ShapeRecord>& shapes = app_.polygons();
    std::vector<const Json*> existing;
    existing.reserve(shapes.size());
    for (const ShapeRecord& shape : shapes) existing.push_back(&shape.data);
    const Json& classes = app_.label_classes();
    auto analyses = std::make_shared<const std::vector<AnalyzedObjectProposal>>(
        analyze_object_proposals(image, proposals, existing, classes.is_array() ? classes.size() : 0));

    _single_analysis_context =
        AnalysisContext{analyses, image_digest(), persisted_shapes(), classes};
    return analyses;
}

std::vector<ShapeIndex> ObjectProposalController::apply(
    const ProposalAnalyses& analyses, std::vector<long long> selected,
    const std::map<long long, long long>& class_overrides, bool convert_geometry) {
    ensure_document_writable(app_);
    if (app_.cv_image.empty()) throw ValueError("The image changed; analyze objects again.");
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    if (selected.empty()) throw ValueError("Select at least one object proposal to add.");
    const long long count = analyses ? static_cast<long long>(analyses->size()) : 0;
    if (selected.front() < 0 || selected.back() >= count) {
        throw ValueError("The proposal selection is no longer valid; analyze again.");
    }
    const std::optional<AnalysisContext>& context = _single_analysis_context;
    if (!context || context->analyses != analyses || context->image_digest != image_digest() ||
        context->shapes != persisted_shapes() || context->classes != app_.label_classes()) {
        throw ValueError(CHANGED_MESSAGE);
    }

    std::vector<ShapeRecord> added;
    std::vector<std::string> reserved;
    added.reserve(selected.size());
    for (long long position : selected) {
        const AnalyzedObjectProposal& analysis = (*analyses)[static_cast<std::size_t>(position)];
        const auto override_entry = class_overrides.find(position);
        const long long requested =
            override_entry != class_overrides.end() ? override_entry->second : analysis.suggested_class_id;
        ClassAttributes attributes = _class_attributes(requested, reserved);
        reserved.push_back(attributes.name);
        ShapeRecord shape{proposal_geometry(analysis, convert_geometry), nullptr};
        shape.data["name"] = std::move(attributes.name);
        shape.data["color"] = std::move(attributes.color);
        shape.data["class_id"] = attributes.class_index;
        shape.data["group"] = std::move(attributes.group);
        shape.data["locked"] = false;
        app_._refresh_polygon_pixels(shape);
        added.push_back(std::move(shape));
    }
    const std::size_t total = added.size();
    std::vector<ShapeIndex> indices = app_._ensure_document_commands().add_shapes(
        std::move(added), std::vector<bool>(total, true), true);
    app_.rebuild_used_mask();
    app_.set_selected_polygon_indices(indices);
    app_.set_selected_polygon_index(indices.back());
    app_.finish_edit({.history = fmt::format("Accepted {} smart object proposals", total)});
    return indices;
}

ObjectProposalController::ClassAttributes ObjectProposalController::_class_attributes(
    long long class_index, const std::vector<std::string>& reserved_names) {
    const Json& classes = app_.label_classes();
    if (!classes.is_array() || class_index < 0 ||
        class_index >= static_cast<long long>(classes.size())) {
        auto drawn = app_._determine_new_polygon_attributes(reserved_names);
        return {std::move(drawn.name), std::move(drawn.color), drawn.class_index,
                std::move(drawn.group)};
    }
    const Json& label_class = classes[static_cast<std::size_t>(class_index)];
    const Json& name_value = member(label_class, "name");
    const std::string class_name =
        truthy(name_value) ? str_of(name_value) : fmt::format("Class {}", class_index + 1);
    const Json& pattern_value = member(label_class, "pattern");
    const std::string pattern = truthy(pattern_value) ? str_of(pattern_value) : class_name + "_#";
    std::vector<std::string> names;
    names.reserve(app_.polygons().size() + reserved_names.size());
    for (const ShapeRecord& shape : app_.polygons()) names.push_back(shape_name(shape.data));
    names.insert(names.end(), reserved_names.begin(), reserved_names.end());
    ClassAttributes attributes;
    attributes.name =
        app_.apply_naming_pattern(pattern, app_._next_counter_from_existing(pattern, names, 1));
    const std::optional<std::string> group = app_._selected_group_name();
    const Json& groups = app_.group_meta();
    attributes.group = group && groups.is_object() && groups.contains(*group) ? *group : "Default";
    const Json& color_value = member(label_class, "color");
    attributes.color = truthy(color_value) ? str_of(color_value) : "red";
    attributes.class_index = class_index;
    return attributes;
}

}  // namespace quorrin
