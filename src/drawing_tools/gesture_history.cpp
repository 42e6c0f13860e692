#include "drawing_tools/gesture_history.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "annotation_core/base/parallel.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/document_snapshot.h"
#include "annotation_core/document/tool_state_service.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/workspace/audit_trail.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "runtime/history.h"

namespace quorrin {

namespace {

// Rasterising a shape is a few milliseconds at most; small chunks spread a few hundred shapes.
constexpr std::size_t GESTURE_SHAPES_PER_CHUNK = 16;

// Undo and redo edit the document.
bool journal_refused(OstrealApp& app) { return !app.allows(AccessRule::editing); }

}  // namespace

std::optional<bool> move_through_journal(OstrealApp& app, JournalStep step) {
    if (journal_refused(app)) return std::nullopt;
    // The state's shapes stay shared: applying it copies only what it needs.
    std::optional<HistoryState> state = step == JournalStep::undo
                                            ? app.history.undo(StateShapes::shared)
                                            : app.history.redo(StateShapes::shared);
    if (!state) return false;
    app._apply_command_state(std::move(*state));
    return true;
}

namespace {

// The audit trail records what happened, not what the drawing looked like: stepping through
// the journal must neither drop the events appended since an entry nor bring back older ones.
void keep_live_audit_trail(OstrealApp& app, DocumentReplacement& replacement) {
    const std::string key(AUDIT_KEY);
    const Json& live = app.document_extensions();
    const auto found = live.is_object() ? live.find(key) : live.end();
    if (!replacement.extensions.is_object()) replacement.extensions = Json::object();
    if (found != live.end()) {
        replacement.extensions[key] = *found;
    } else {
        replacement.extensions.erase(key);
    }
}

// The inspector shows the restored shape (its class and name may differ) or nothing when the
// selection did not survive the restore.
void refresh_inspector(OstrealApp& app) {
    const std::optional<ShapeIndex>& selected = app.selected_polygon_index();
    if (selected && *selected >= 0 && *selected < static_cast<ShapeIndex>(app.polygons().size())) {
        app._update_inspector_for_polygon(*selected);
    } else {
        app._enable_inspector(false);
    }
}

}  // namespace

namespace {

// The live shapes as a journal state found them: the occupancy depends on nothing else, so a
// restored shape identical to one of them changes nothing there.
struct ShapesBefore {
    bool occupancy_current = false;  // a mask of the image's size to update
    cv::Size image_size;
    // With a document restored in place: the records it replaced. Else the whole former list.
    bool in_place = false;
    ReplacedShapes replaced;
    std::vector<ShapeRecord> shapes;
};

ShapesBefore occupancy_before(OstrealApp& app) {
    ShapesBefore before;
    const std::optional<cv::Size> size = app.image_size();
    if (!size || !app.used_mask.matches(*size)) return before;
    before.occupancy_current = true;
    before.image_size = *size;
    return before;
}

// Runs `command`, which replaces the live shapes whole, with the old ones moved aside for the
// occupancy to compare with: copying thousands of shapes cost more than the rest of an undo.
// They are put back when the command refuses.
template <class Command>
void replace_shapes(OstrealApp& app, ShapesBefore& before, Command command) {
    if (!before.occupancy_current) {
        command();
        return;
    }
    std::vector<ShapeRecord>& live = app._ensure_document_service().shapes;
    before.shapes = std::move(live);
    live.clear();
    try {
        command();
    } catch (...) {
        live = std::move(before.shapes);  // stamps and all: the same records come back
        throw;
    }
}

// The occupancy after a journal state: on an image of the same size, only where the shapes
// that went and came lie; else built again.
void update_occupancy(OstrealApp& app, const ShapesBefore& before) {
    const std::optional<cv::Size> size = app.image_size();
    if (!size) return;
    if (!before.occupancy_current || before.image_size != *size || !app.used_mask.matches(*size)) {
        app.rebuild_used_mask();
        return;
    }
    if (before.in_place) {
        app.used_mask.update_replaced(app.polygons(), before.replaced.positions,
                                      before.replaced.records, before.replaced.former_size,
                                      &app.shape_bounds());
    } else {
        app.used_mask.update(before.shapes, app.polygons(), {}, &app.shape_bounds());
    }
}

bool same_pixels_buffer(const cv::Mat& a, const cv::Mat& b) {
    return a.data == b.data && a.size() == b.size() && a.type() == b.type() && a.step == b.step;
}

// The working, raw and displayed images are all the journal's own buffer (a load or a
// recorded image shares it and no image is edited in place): setting it again would only
// renumber the image and throw away every cache built on it.
bool shows_journal_image(const OstrealApp& app, const cv::Mat& journal) {
    return !journal.empty() && same_pixels_buffer(app.cv_image_raw, journal) &&
           same_pixels_buffer(app.cv_image, journal) && same_pixels_buffer(app.image, journal);
}

// Whether the live pixel lists hold for the state's shapes: they were made on an image of the
// size the state resolves to (a state without an image keeps the working one).
bool live_pixels_hold(const OstrealApp& app, const HistoryState& state) {
    if (!state.image_snapshot) return true;
    const std::optional<cv::Size> size = app.image_size();
    return size && *size == cv::Size(state.image_snapshot->cols, state.image_snapshot->rows);
}

// Replaces the document with the state's: in place when the live pixel lists hold, so that an
// undo that changed one shape touches that record only; else from copies of the stored shapes.
void replace_with_document(OstrealApp& app, HistoryState& state, ShapesBefore& before) {
    DocumentCommandService& commands = app._ensure_document_commands();
    std::vector<ShapeRecord>& live = app._ensure_document_service().shapes;
    before.in_place = live_pixels_hold(app, state);
    if (!before.in_place) {
        DocumentReplacement replacement =
            state.document_snapshot->to_replacement(state.shared_snapshot, true);
        keep_live_audit_trail(app, replacement);
        replace_shapes(app, before, [&] { commands.replace_document(std::move(replacement)); });
        return;
    }
    // The image a state resolves to is the one its shapes were rasterised on, so shapes that
    // are stored as recorded keep their pixel lists; only the others are rasterised.
    DocumentReplacement replacement = state.document_snapshot->restore_in_place(
        state.shared_snapshot, true, live, before.replaced);
    keep_live_audit_trail(app, replacement);
    try {
        commands.replace_document(std::move(replacement));
    } catch (...) {
        // Refused before it took the records, or after: either way they come back.
        if (!replacement.shapes.empty() || live.empty()) live = std::move(replacement.shapes);
        DocumentSnapshot::put_back(live, before.replaced);
        throw;
    }
}

}  // namespace

void apply_journal_state(OstrealApp& app, HistoryState state) {
    ShapesBefore before = occupancy_before(app);
    app.set_unsaved_changes(true);
    DocumentCommandService& commands = app._ensure_document_commands();
    if (state.document_snapshot) {
        replace_with_document(app, state, before);
        app.sync_workspace_class_catalog();
    } else {
        if (state.snapshot.empty()) {
            state.snapshot.reserve(state.shared_snapshot.size());
            for (const SharedShape& shape : state.shared_snapshot) state.snapshot.push_back(*shape);
        }
        replace_shapes(app, before, [&] {
            commands.restore_journal_shapes(std::move(state.snapshot), true);
        });
    }
    // The journal's image is shared and immutable: the application gets its own pixels.
    if (state.image_snapshot && !shows_journal_image(app, *state.image_snapshot)) {
        app.set_working_image(state.image_snapshot->clone());
    }
    if (!state.document_snapshot && state.calibration_snapshot) {
        commands.set_calibration(*state.calibration_snapshot, true);
    }
    // Only pixel lists are filled in below: the data and its stamps stay as restored.
    std::vector<ShapeRecord>& shapes = app._ensure_document_service().shapes;
    app.color_index = static_cast<long long>(shapes.size());

    // After the image, so that pixel lists and occupancy have the restored image's size.
    parallel_for(shapes.size(), GESTURE_SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (!shapes[i].pixels) app._refresh_polygon_pixels(shapes[i]);
        }
    });
    update_occupancy(app, before);
    // The shapes the state replaced may be thousands of small allocations: freed on the
    // canvas's worker, so the window does not wait for it (nothing else holds them).
    if (!before.shapes.empty() || !before.replaced.records.empty()) {
        auto gone = std::make_shared<std::vector<ShapeRecord>>(
            before.in_place ? std::move(before.replaced.records) : std::move(before.shapes));
        app.run_canvas_job([gone = std::move(gone)]() mutable { gone.reset(); });
    }
    // The layers tree, the panels and the canvas once, now; not again at idle.
    refresh_now(app, CanvasController::RefreshKind::document);
    // The restored entry brings its own class list and active class: the Classes list must
    // show that class selected, or the next shape silently takes another one than shown.
    app.refresh_classes_list();
    refresh_inspector(app);
}

void refresh_now(OstrealApp& app, CanvasController::RefreshKind kind) {
    CanvasController& canvas = app._ensure_controllers().canvas;
    canvas.schedule(kind);
    canvas.flush();  // the idle call scheduled for it then finds nothing left to do
}

void step_back_unfinished_input(OstrealApp& app) {
    PointList& corners = app.perspective_pts();
    if (app._ensure_tool_state_service().tool() == Tool::perspective && !corners.empty()) {
        corners.pop_back();
        app.draw_overlay();
        return;
    }
    PointList& points = app.current_points();
    if (!points.empty()) {
        points.pop_back();
        app.draw_overlay();
        return;
    }
    std::vector<PointList>& runs = app.contour_segments();
    if (runs.empty()) return;  // angle points and a freehand stroke are not stepped back
    runs.pop_back();
    std::optional<cv::Point2d> start;
    std::optional<cv::Point2d> end;
    if (!runs.empty()) {
        if (!runs.front().empty()) start = runs.front().front();
        if (!runs.back().empty()) end = runs.back().back();
    }
    app.set_contour_start(start);
    app.set_contour_end(end);
    app.draw_overlay();
}

}  // namespace quorrin
