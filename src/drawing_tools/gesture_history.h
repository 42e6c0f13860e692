// Moving through the snapshot journal of completed gestures, and stepping back the input still
// being drawn: the work behind the curve-tools facet's undo, redo, step back and journal
// state application.
#pragma once

#include <optional>

#include "controllers/canvas_controller.h"

namespace quorrin {

class OstrealApp;
struct HistoryState;

enum class JournalStep { undo, redo };

// Nothing when refused (no image, no working image, or a read-only document); otherwise
// whether the journal gave a state, which was then applied. Unfinished input stays as it is.
std::optional<bool> move_through_journal(OstrealApp& app, JournalStep step);
// Applies one journal state: the whole document (or only the shapes, then the calibration,
// when the state has no document), the image it resolved to, the palette position, the
// shapes' pixel lists and the occupancy; then the layers tree and the canvas, once. Marks the
// document unsaved. What the document commands raise is not caught.
void apply_journal_state(OstrealApp& app, HistoryState state);
// The canvas refresh of `kind`, with whatever else is pending, now instead of at idle: a
// gesture that has changed the document shows it once, not once itself and again at idle.
void refresh_now(OstrealApp& app, CanvasController::RefreshKind kind);
// Removes the last perspective corner (perspective tool), else the last clicked point, else
// the last run of the open contour. Records no history.
void step_back_unfinished_input(OstrealApp& app);

}  // namespace quorrin
