/*
 * Wraps the delivery of each event in a catch-all, hands what escapes to
 * dispatch_callback_exception and reports that event as not handled.
 */
#include "platform/guarded_application.h"

#include "runtime/exception_hooks.h"

namespace quorrin {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        dispatch_callback_exception(std::current_exception());
        return false;
    }
}

}  // namespace quorrin
