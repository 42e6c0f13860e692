// The application object of the event loop. Its notify is the last net under the slot and
// timer guards: an exception that still escapes an event handler goes to the callback
// exception handler instead of unwinding through Qt.
#pragma once

#include <QApplication>

namespace quorrin {

class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace quorrin
