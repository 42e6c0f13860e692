// The window manager's close request for a window that a modal window blocks: Qt drops it
// before it becomes a close event, so a close asked for while a modal progress window is open
// would be lost. On X11 this filter sees the request itself and passes it on.
#pragma once

#include <cstdint>
#include <functional>

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

namespace quorrin {

class BlockedCloseWatch : public QAbstractNativeEventFilter {
public:
    // Calls `on_request` for each close request the window manager sends to `window`'s
    // native window, whether or not the window is blocked; Qt still handles the request as
    // before. Does nothing on platforms other than X11.
    BlockedCloseWatch(QWidget* window, std::function<void()> on_request);
    ~BlockedCloseWatch() override;
    BlockedCloseWatch(const BlockedCloseWatch&) = delete;
    BlockedCloseWatch& operator=(const BlockedCloseWatch&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    QPointer<QWidget> window_;
    std::function<void()> on_request_;
    std::uint32_t protocols_atom_ = 0;
    std::uint32_t delete_atom_ = 0;
    bool installed_ = false;
};

}  // namespace quorrin
