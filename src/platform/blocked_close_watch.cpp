/*
 * Picks the window manager's close message out of the raw xcb events and hands it to a callback.
 * The constructor looks up two atoms and installs the filter only when it gets both; the filter
 * then matches client messages against those atoms and the window's own id. The destructor removes
 * the filter if it was installed.
 */
#include "platform/blocked_close_watch.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include <QGuiApplication>
#include <xcb/xcb.h>

namespace quorrin {

namespace {

// Returns 0 when the request fails and, since the 1 asks only for existing atoms, when the server
// doesn't know the name.
std::uint32_t intern_atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return 0;
    const std::uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

BlockedCloseWatch::BlockedCloseWatch(QWidget* window, std::function<void()> on_request)
    : window_(window), on_request_(std::move(on_request)) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    protocols_atom_ = intern_atom(x11->connection(), "WM_PROTOCOLS");
    delete_atom_ = intern_atom(x11->connection(), "WM_DELETE_WINDOW");
    if (protocols_atom_ == 0 || delete_atom_ == 0) return;
    QCoreApplication::instance()->installNativeEventFilter(this);
    installed_ = true;
}

BlockedCloseWatch::~BlockedCloseWatch() {
    if (installed_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

bool BlockedCloseWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t" || !window_ || !on_request_) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, as a window manager's are: 161 & 0x7f gives
    // 33, the client message code.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->format != 32 || client->type != protocols_atom_ ||
        client->data.data32[0] != delete_atom_) {
        return false;
    }
    // Reads the id without creating a native window, as winId() would.
    const WId own = window_->internalWinId();
    if (own == 0 || client->window != static_cast<xcb_window_t>(own)) return false;
    on_request_();
    return false;
}

}  // namespace quorrin
