/*
 * Turns a guide shape drawn by the user into a polygon fitted to the image, in two stages: an
 * analysis that only reads, and an apply step that edits the document. prepare_analysis checks the
 * selection and copies what the engine needs into a request, which is run either directly or on a
 * worker. The result carries the guide's serialized form and a digest of the image, and
 * apply_analysis compares both with the live document before it replaces anything. A shared ticket
 * tells the pending background run from superseded ones, and the last digest is kept per image
 * generation so that unchanged pixels need no second hash.
 */
#include "controllers/smart_boundary_controller.h"

#include <string_view>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/json/value_semantics.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "runtime/write_guard.h"

namespace quorrin {

namespace {

constexpr const char* IMAGE_CHANGED = "The image changed; analyze the boundary again before applying.";

std::string image_digest_of(const cv::Mat& image) {
    // A view into a larger image has gaps between its rows, and a flat read of total() *
    // elemSize() bytes would hash the wrong pixels. The clone packs the rows first; a continuous
    // image is hashed in place, so a 100 x 50 image with three bytes per pixel gives 15000 bytes.
    const cv::Mat bytes = image.isContinuous() ? image : image.clone();
    return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data),
                                       bytes.total() * bytes.elemSize()));
}

// The shape's own lock or that of its group is enough; both the start of an analysis and its
// application ask here.
bool locked_here(const Json& shape, const Json& group_meta) {
    return shape_locked(shape) || truthy(member(member(group_meta, shape_group(shape)), "locked"));
}

Json ring_json(const Ring& ring) {
    Json out = Json::array();
    for (const cv::Point2d& p : ring) out.push_back(Json::array({p.x, p.y}));
    return out;
}

}  // namespace

Json smart_boundary_replacement(const Json& guide, const SmartBoundaryResult& result) {
    Json shape = guide;
    // The guide may have been a circle, a curve or another analytic shape. Parameters left behind
    // would describe the old outline next to the new points.
    for (const char* key : {"center", "radius", "radii", "angle_value", "control_points",
                            "bezier_control", "analytic_holes", "analytic_subtractions"}) {
        shape.erase(key);
    }
    shape["shape_type"] = "polygon";
    shape["points"] = ring_json(result.points);
    // Holes always follow the result: without this erase, a guide's old holes would survive in a
    // polygon that has none.
    if (result.holes.empty()) {
        shape.erase("holes");
    } else {
        Json holes = Json::array();
        for (const Ring& hole : result.holes) holes.push_back(ring_json(hole));
        shape["holes"] = std::move(holes);
    }
    return shape;
}

// Works from the request alone and touches no controller or application state, which is what lets
// analyze_in_background run it on a worker. The checkpoint is handed to the engine, and an
// exception it throws ends the analysis.
SmartBoundaryAnalysis run_smart_boundary_analysis(const SmartBoundaryRequest& request,
                                                  const std::function<void()>& checkpoint) {
    const SmartBoundarySettings& settings = request.settings;
    SmartBoundaryParameters parameters;
    parameters.iterations = settings.iterations;
    // The settings hold percentages and the engine takes fractions: the default 0.2 becomes 0.002,
    // and below 2.5 becomes 0.025.
    parameters.simplification = settings.simplification_percent / 100.0;
    parameters.foreground_points = settings.foreground_points;
    parameters.background_points = settings.background_points;
    SmartBoundaryAnalysis analysis;
    analysis.index = request.index;
    analysis.boundary = extract_smart_boundary(request.image, request.guide, parameters, checkpoint);
    analysis.proposed_shape = smart_boundary_replacement(request.guide, analysis.boundary);
    // A polygon that no primitive can be fitted to is still a usable result, so a ValueError here
    // only leaves the fit empty. Other exceptions, cancellation among them, must pass through.
    try {
        analysis.primitive_fit =
            fit_shape_to_primitive(analysis.proposed_shape, settings.geometry_threshold_percent / 100.0);
    } catch (const ValueError&) {
        analysis.primitive_fit.reset();
    }
    analysis.source_signature = request.source_signature;
    // A digest already known for this generation saves hashing the whole image again.
    analysis.image_digest = request.image_digest ? *request.image_digest : image_digest_of(request.image);
    return analysis;
}

SmartBoundaryController::SmartBoundaryController(OstrealApp& application,
                                                 std::unique_ptr<SmartBoundaryPort> view)
    : app_(application), view_(std::move(view)) {}

SmartBoundaryController::~SmartBoundaryController() {
    // Callbacks of a background run capture this controller, so they have to be disarmed before
    // its members go.
    cancel_analysis();
    view_.reset();  // its window reaches back here while it closes
}

QWidget* SmartBoundaryController::show() { return view_->show(*this); }

SmartBoundaryRequest SmartBoundaryController::prepare_analysis(const SmartBoundarySettings& settings) {
    const std::optional<ShapeIndex> selected = app_.selected_polygon_index();
    const auto& shapes = app_.polygons();
    // The index is checked against the current list as well, because it is used to subscript the
    // shapes just below.
    if (!selected || *selected < 0 || *selected >= static_cast<ShapeIndex>(shapes.size())) {
        throw ValueError("Draw and select one closed guide shape around the object first.");
    }
    if (app_.cv_image.empty()) throw ValueError("Load an image before using Smart Boundary.");
    const Json& guide = shapes[static_cast<std::size_t>(*selected)].data;
    if (locked_here(guide, app_.group_meta())) throw ValueError("The selected shape or its group is locked.");
    SmartBoundaryRequest request;
    request.index = *selected;
    request.image = app_.cv_image;
    request.image_generation = app_.image_generation;
    // A digest from an earlier generation belongs to other pixels and must not be attached; the
    // worker then computes it.
    if (digest_ && digest_->first == app_.image_generation) request.image_digest = digest_->second;
    request.guide = guide;
    // Taken from the same guide and index that apply_analysis serializes later, so any edit that
    // shows in the serialized shape makes the analysis stale.
    request.source_signature = serialize_shape(guide, *selected);
    request.settings = settings;
    return request;
}

void SmartBoundaryController::remember_digest(std::uint64_t generation, const std::string& digest) {
    // The first digest stored for a generation stays. This also keeps the hash count right when
    // the analysis merely handed back the digest it was given.
    if (digest_ && digest_->first == generation) return;
    digest_ = std::make_pair(generation, digest);
    ++hash_count_;
}

SmartBoundaryAnalysis SmartBoundaryController::analyze_selected(const SmartBoundarySettings& settings) {
    const SmartBoundaryRequest request = prepare_analysis(settings);
    SmartBoundaryAnalysis analysis = run_smart_boundary_analysis(request);
    remember_digest(request.image_generation, analysis.image_digest);
    return analysis;
}

void SmartBoundaryController::analyze_in_background(
    const SmartBoundarySettings& settings, std::function<void(SmartBoundaryAnalysis)> on_success,
    std::function<void(const std::string& error)> on_error) {
    // Preparing comes before cancelling: when the selection or image is refused, the exception
    // leaves an analysis that is already running untouched.
    auto request = std::make_shared<const SmartBoundaryRequest>(prepare_analysis(settings));
    cancel_analysis();
    // Only the identity of this pointer matters, not the number in it. Each run gets its own, and
    // a callback whose ticket is no longer the one in running_ does nothing.
    auto ticket = std::make_shared<int>(0);
    running_ = ticket;
    const auto current = [this, ticket] { return running_ == ticket; };
    BackgroundTaskOptions options;
    options.show_progress = false;
    options.on_success = [this, current, request, on_success](const std::any& result) {
        if (!current()) return;
        // Cleared before on_success is called, so that the callback sees no analysis running and
        // may start another without this code wiping the new state afterwards.
        running_.reset();
        running_handle_.reset();
        SmartBoundaryAnalysis analysis = std::any_cast<const SmartBoundaryAnalysis&>(result);
        // Filed under the generation of the request, not the current one, since the image may have
        // been replaced while the worker ran.
        remember_digest(request->image_generation, analysis.image_digest);
        on_success(std::move(analysis));
    };
    options.on_error = [this, current, on_error](const std::exception_ptr& error) {
        if (!current()) return;
        running_.reset();
        running_handle_.reset();
        // A ValueError carries a sentence for the user and goes to on_error. Any other type leaves
        // this callback as an exception, with the running state already cleared.
        try {
            std::rethrow_exception(error);
        } catch (const ValueError& refusal) {
            on_error(refusal.what());
        }
    };
    options.on_cancelled = [this, current] {
        if (current()) running_.reset(), running_handle_.reset();
    };
    running_handle_ = app_._ensure_controllers().tasks.start(
        "Smart Boundary",
        [request](const CancellationToken& token, const ReportProgress&) -> std::any {
            // A new analysis or a closed window cancels this one: it stops within an iteration.
            return run_smart_boundary_analysis(*request, [&token] { token.raise_if_cancelled(); });
        },
        std::move(options));
}

void SmartBoundaryController::cancel_analysis() {
    // Cancelling the handle asks the worker to stop; dropping the ticket is what silences a result
    // that was already on its way.
    if (running_handle_) running_handle_->cancel();
    running_handle_.reset();
    running_.reset();
}

std::string SmartBoundaryController::current_image_digest() {
    // Hashes at most once per generation, so repeated applies to one image cost a comparison of
    // strings.
    if (!digest_ || digest_->first != app_.image_generation) {
        remember_digest(app_.image_generation, image_digest_of(app_.cv_image));
    }
    return digest_->second;
}

ShapeRecord SmartBoundaryController::apply_analysis(const SmartBoundaryAnalysis& analysis, bool use_primitive) {
    // From here to the last check nothing is modified, so a refusal leaves document and history as
    // they were. The index, the guide and the image must all still match the analysis.
    ensure_document_writable(app_);
    if (app_.cv_image.empty()) throw ValueError(IMAGE_CHANGED);
    const auto& shapes = app_.polygons();
    const std::optional<ShapeIndex> selected = app_.selected_polygon_index();
    if (!selected || *selected != analysis.index || analysis.index < 0 ||
        analysis.index >= static_cast<ShapeIndex>(shapes.size())) {
        throw ValueError("The shape selection changed; analyze it again before applying.");
    }
    const Json& current = shapes[static_cast<std::size_t>(analysis.index)].data;
    if (serialize_shape(current, analysis.index) != analysis.source_signature) {
        throw ValueError("The guide geometry changed; analyze it again before applying.");
    }
    // Placed after the cheaper comparisons because it may have to hash the full image. Comparing
    // digests instead of generations accepts an image that was replaced by identical pixels.
    if (current_image_digest() != analysis.image_digest) throw ValueError(IMAGE_CHANGED);
    // A lock set after the analysis must still hold: no tool edits a locked shape or group.
    if (locked_here(current, app_.group_meta())) throw ValueError("The selected shape or its group is locked.");

    std::string action = "Smart Boundary";
    ShapeRecord record;
    if (use_primitive) {
        // A fit may exist and still be rejected by its own checks, so both conditions are needed
        // before its shape is used.
        if (!analysis.primitive_fit || !analysis.primitive_fit->accepted()) {
            throw ValueError("No engineering geometry passed both accuracy and feature-preservation checks.");
        }
        record.data = analysis.primitive_fit->proposed_shape;
        action += " + " + analysis.primitive_fit->shape_type;
    } else {
        record.data = analysis.proposed_shape;
    }
    // Has to run before the record is moved into the command, which stores it as given here.
    app_._refresh_polygon_pixels(record);
    const ShapeRecord& applied = app_._ensure_document_commands().replace_shape(analysis.index, std::move(record), true);
    // Copied so that the returned record does not depend on the document's storage during the
    // calls that follow.
    ShapeRecord result = applied;
    app_.rebuild_used_mask();
    const std::string name = read_text(member(result.data, "name")).value_or("");
    // Logged after the replacement, so the entry is given the shapes as they now are.
    app_.history.log_action(fmt::format("Applied {} to {}", action, name.empty() ? "shape" : name),
                            app_.polygons());
    app_.update_polygon_listbox();
    app_.draw_overlay();
    return result;
}

}  // namespace quorrin
