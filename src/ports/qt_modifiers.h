// Qt's keyboard modifiers as the handlers' modifier state (Shift = 1, Control = 4).
#pragma once

#include <Qt>

#include "ports/pointer_event.h"

namespace quorrin {

inline int modifier_state(Qt::KeyboardModifiers modifiers) {
    int state = 0;
    if (modifiers & Qt::ShiftModifier) state |= SHIFT_MASK;
    if (modifiers & Qt::ControlModifier) state |= CONTROL_MASK;
    return state;
}

}  // namespace quorrin
