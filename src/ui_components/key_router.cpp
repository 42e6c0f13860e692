#include "ui_components/key_router.h"

#include <algorithm>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>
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

KeyRouter::KeyRouter(QWidget* window, std::vector<KeyBinding> bindings, ForwardingWindow forwards)
    : window_(window), bindings_(std::move(bindings)), forwards_(std::move(forwards)) {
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
    if (std::find(delivering_.begin(), delivering_.end(), event) != delivering_.end()) return false;
    // A press first reaches a widget at its first receiver: the focused widget, or the window.
    auto* receiver = qobject_cast<QWidget*>(watched);
    if (receiver == nullptr) return false;
    return route(receiver, static_cast<QKeyEvent&>(*event));
}

bool KeyRouter::route(QWidget* receiver, QKeyEvent& event) {
    const QWidget* window = receiver->window();
    const bool text_field = is_text_field(receiver);
    const bool in_main_window = window == window_;
    // A panel's own fields keep their typing; its buttons leave the main window's keys to it.
    const bool forwarded = !in_main_window && !text_field && forwards_ && forwards_(window);
    if (!in_main_window && !forwarded) return false;

    const KeyBinding* binding = match(event.key(), event.modifiers(), caps_lock_active(event),
                                      in_main_window && text_field);
    PointerEvent pointer;
    pointer.state = modifier_state(event.modifiers());
    const auto run = [&] {
        EventResult result = EventResult::pass;
        if (binding != nullptr && binding->handler) {
            guarded([&] { result = binding->handler(pointer); })();
        }
        return result;
    };

    delivering_.push_back(&event);
    const auto delivered = qScopeGuard([this] { delivering_.pop_back(); });
    QPointer<QWidget> target(receiver);
    // Qt's own delivery from the receiver up through its parents; notify keeps the event
    // spontaneous, so the window's shortcuts are not offered the press a second time.
    const auto deliver = [&] {
        if (target) QCoreApplication::instance()->notify(target, &event);
    };
    if (text_field) {
        // The field edits first; the keys it does not keep for itself reach the binding too.
        deliver();
        run();
    } else if (run() != EventResult::claim) {
        // A binding that claims the key keeps it from the widget (the canvas would scroll).
        deliver();
    }
    // Delivered to the receiver and its parents already: Qt's own propagation ends here.
    event.accept();
    return true;
}

}  // namespace quorrin
