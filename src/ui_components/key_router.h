// The main window's key bindings in one place: which key and modifiers reach which handler, in
// the order the bindings are made, with the letter-case rule (a letter is bound for its lower
// case symbol only, unless both symbols are bound). Presses inside the main window count, and
// presses in the tool panels that hand the main window's keys on to it.
#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>

#include "ports/pointer_event.h"

class QEvent;
class QKeyEvent;
class QWidget;

namespace quorrin {

struct KeyBinding {
    int key = 0;              // Qt::Key
    bool control = false;
    bool alt = false;
    bool shift_required = false;  // the two Ctrl+Shift shortcuts
    bool letter_lower_only = false;
    bool text_field_key = false;  // an editing key a focused text field keeps for itself
    std::function<EventResult(const PointerEvent&)> handler;
};

class KeyRouter : public QObject {
public:
    // Whether a top-level window other than the main window hands the presses the main
    // window binds on to it, as if the canvas had the focus, while no text field of it has it.
    using ForwardingWindow = std::function<bool(const QWidget* window)>;

    // Watches the application's key presses for widgets inside `window`.
    KeyRouter(QWidget* window, std::vector<KeyBinding> bindings, ForwardingWindow forwards = {});
    ~KeyRouter() override;

    // The binding a press matches, or null. `caps_lock` turns an unshifted letter upper case.
    const KeyBinding* match(int key, Qt::KeyboardModifiers modifiers, bool caps_lock,
                            bool text_field_focused) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Decides the press once, at its first receiver, and delivers it from there.
    bool route(QWidget* receiver, QKeyEvent& event);

    QPointer<QWidget> window_;
    std::vector<KeyBinding> bindings_;
    ForwardingWindow forwards_;
    // The presses being delivered, innermost last: a press reaches this filter again at each
    // parent it propagates to, and a command may run a modal box's event loop meanwhile.
    std::vector<const QEvent*> delivering_;
};

// Whether Caps Lock is on for this key event (where the platform reports it).
bool caps_lock_active(const QKeyEvent& event);

}  // namespace quorrin
