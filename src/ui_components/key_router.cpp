#include "ui_components/key_router.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include "runtime/exception_hooks.h"
#include "ports/qt_modifiers.h"

namespace quorrin {

namespace {

bool is_text_field(const QWidget* widget) {
    if (widget == nullptr) return false;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)) {
        return true;
    }
    if (const auto* edit = qobject_cast<const QTextEdit*>(widget)) return !edit->isReadOnly();
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) return !edit->isReadOnly();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
    return false;
}

bool is_letter(int key) { return key >= Qt::Key_A && key <= Qt::Key_Z; }

}  // namespace

bool caps_lock_active(const QKeyEvent& event) {
    // X11 reports Lock as bit 1 of the native modifier state; other platforms do not say.
    return QGuiApplication::platformName() == "xcb" && (event.nativeModifiers() & 0x2) != 0;
}

KeyRouter::KeyRouter(QWidget* window, std::vector<KeyBinding> bindings)
    : window_(window), bindings_(std::move(bindings)) {
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

KeyRouter::~KeyRouter() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

const KeyBinding* KeyRouter::match(int key, Qt::KeyboardModifiers modifiers, bool caps_lock,
                                   bool text_field_focused) const {
    const bool control = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & Qt::AltModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    // The letter's symbol is upper case when exactly one of Shift and Caps Lock is on.
    const bool upper_case_letter = is_letter(key) && (shift != caps_lock);
    for (const KeyBinding& binding : bindings_) {
        if (binding.key != key || binding.control != control || binding.alt != alt) continue;
        if (binding.shift_required && !shift) continue;
        if (binding.letter_lower_only && upper_case_letter) continue;
        if (binding.text_field_key && text_field_focused) continue;
        return &binding;
    }
    return nullptr;
}

bool KeyRouter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !window_) return false;
    // A press is offered to its receiver, then to the parents that ignore it: only the first
    // receiver (the focused widget, or the window itself) counts.
    auto* widget = qobject_cast<QWidget*>(watched);
    QWidget* focus = QApplication::focusWidget();
    QWidget* first = focus != nullptr && focus->window() == window_ ? focus : window_.data();
    if (widget == nullptr || widget != first) return false;
    const auto& key_event = static_cast<const QKeyEvent&>(*event);
    const KeyBinding* binding = match(key_event.key(), key_event.modifiers(),
                                      caps_lock_active(key_event),
                                      is_text_field(QApplication::focusWidget()));
    if (binding == nullptr || !binding->handler) return false;
    PointerEvent pointer;
    pointer.state = modifier_state(key_event.modifiers());
    EventResult result = EventResult::pass;
    guarded([&] { result = binding->handler(pointer); })();
    return result == EventResult::claim;
}

}  // namespace quorrin
