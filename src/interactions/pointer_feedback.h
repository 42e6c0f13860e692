// Pointer feedback that every tool shares: the vertex a double click inserts into the outline
// under it, and the hover's crosshair and screen pointer.
#pragma once

#include <array>
#include <optional>

#include "drawing_tools/tool_handler.h"
#include "ports/canvas_surface.h"
#include "ports/pointer_event.h"

namespace quorrin {

class OstrealApp;

inline constexpr const char* CROSSHAIR_TAG = "cursor_crosshair";
inline constexpr const char* WAND_PREVIEW_TAG = "wand_preview";
// Every item of these tags goes at the start of each hover update.
inline constexpr std::array<const char*, 4> HOVER_TAGS = {LIVE_MEASURE_TAG, CROSSHAIR_TAG,
                                                          WAND_PREVIEW_TAG, HOVER_PREVIEW_TAG};

// Inserts a vertex into the top-most editable shape with an edge within 5 screen pixels of the
// event's unrounded image position, away from the edge's ends (angles take none, open curves
// have no closing edge): the closest point, cut to whole pixels, with its pixels, occupancy,
// history entry "Added vertex to <name>" and redraw. False, changing nothing, without one.
bool insert_vertex_on_edge(OstrealApp& app, const PointerEvent& event);

// The pointer in the canvas widget's pixels, read from the screen; nothing while there is no
// canvas view to measure against.
std::optional<CanvasPoint> screen_pointer_position(const OstrealApp& app);

// The dashed lines through the pointer across the whole image.
void draw_crosshair(OstrealApp& app, const Hover& hover);

}  // namespace quorrin
