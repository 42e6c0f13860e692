// The main window's key bindings in one place: which key and modifiers reach which handler, in
// the order the bindings are made, with the letter-case rule (a letter is bound for its lower
// case symbol only, unless both symbols are bound). Only presses inside the main window count.
#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>

#include "ports/pointer_event.h"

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
    // Watches the application's key presses for widgets inside `window`.
    KeyRouter(QWidget* window, std::vector<KeyBinding> bindings);
    ~KeyRouter() override;

    // The binding a press matches, or null. `caps_lock` turns an unshifted letter upper case.
    const KeyBinding* match(int key, Qt::KeyboardModifiers modifiers, bool caps_lock,
                            bool text_field_focused) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    std::vector<KeyBinding> bindings_;
};

// Whether Caps Lock is on for this key event (where the platform reports it).
bool caps_lock_active(const QKeyEvent& event);

}  // namespace quorrin
