/*
 * Computes where windows go and keeps them within a screen's available area. The rectangle
 * functions are plain arithmetic on frames; place_over and keep_frame_inside apply them to real
 * widgets. ScreenKeeper repeats the check for a limited time after keep_on_screen, because a
 * window can still be moved or resized by the system after it is shown. It acts on the window's
 * events only while its timer runs, so later moves by the user are left alone.
 */
#include "platform/window_placement.h"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "runtime/exception_hooks.h"

namespace quorrin {

namespace {

// The start nearest `start` at which a span of `size` ends inside the available span; the
// available start when the span is longer.
int clamped_start(int start, int size, int available_start, int available_size) {
    // In an area from 0 to 1920, a span of 400 starting at 1800 moves to 1520. A span of 2000
    // would give -80, and the outer max puts it at 0, so the top left corner stays reachable.
    return std::max(available_start, std::min(start, available_start + available_size - size));
}

}  // namespace

Qt::WindowFlags transient_window_flags() {
    return Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
           Qt::WindowCloseButtonHint;
}

bool is_transient_to(const QWidget& window, const QWidget& owner) {
    // The types Qt's X11 back end gives a WM_TRANSIENT_FOR hint.
    const Qt::WindowType type = window.windowType();
    const bool kept_above = type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool;
    // The handle is null until the native window has been created, so the answer is false before
    // then.
    const QWindow* handle = window.windowHandle();
    const QWidget* owner_window = owner.window();
    return window.isWindow() && kept_above && handle && owner_window->windowHandle() &&
           handle->transientParent() == owner_window->windowHandle();
}

QRect centred_over(QSize frame, const QRect& owner, const QRect& available) {
    // An owner at 100 with a width of 800 puts a frame of 400 at 300; a frame wider than its owner
    // sticks out equally on both sides.
    const QPoint corner(owner.x() + (owner.width() - frame.width()) / 2,
                        owner.y() + (owner.height() - frame.height()) / 2);
    const QRect placed(corner, frame);
    return available.isEmpty() ? placed : moved_inside(placed, available);
}

void place_over(QWidget& window, const QWidget& owner) {
    const QWidget* owner_window = owner.window();
    // The owner's screen decides, as the window itself may still be assigned to another one.
    QScreen* screen = screen_of(*owner_window);
    const QRect available = screen ? screen->availableGeometry() : QRect();
    // Before the first show the frame is the window's size; the title bar is added later.
    const QSize frame = window.isVisible() ? window.frameGeometry().size() : window.size();
    window.move(centred_over(frame, owner_window->frameGeometry(), available).topLeft());
}

QScreen* screen_of(const QWidget& window) {
    QScreen* screen = window.screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

QRect moved_inside(const QRect& frame, const QRect& available) {
    const int x = clamped_start(frame.x(), frame.width(), available.x(), available.width());
    const int y = clamped_start(frame.y(), frame.height(), available.y(), available.height());
    return QRect(QPoint(x, y), frame.size());
}

QPoint beside_window(const QRect& owner, const QRect& inside, QSize size, int below,
                     const QRect& available) {
    // Room between the windows and from the canvas's edges.
    constexpr int GAP = 12;
    const QRect anchor = inside.isEmpty() ? owner : inside;
    // `below` pushes the window further down, for example to clear another one placed at the same
    // corner.
    const int top = anchor.top() + GAP + below;
    // QRect::right is the last pixel inside, hence the 1: an owner at 0 with a width of 1000 gives
    // 1012.
    const QRect right_of(QPoint(owner.right() + 1 + GAP, top), size);
    if (available.contains(right_of)) return right_of.topLeft();
    // Without room beside the owner, the window goes inside the anchor's right edge: an edge at
    // 1000 and a width of 300 give 688. It may then still be moved to fit the screen.
    const QRect within(QPoint(anchor.right() + 1 - GAP - size.width(), top), size);
    return moved_inside(within, available).topLeft();
}

bool keep_frame_inside(QWidget& window, const QRect& available) {
    const Qt::WindowStates placed = Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized;
    // Maximised, full-screen and minimised windows are placed by the system, and a hidden window
    // has no final frame yet.
    if (!window.isVisible() || (window.windowState() & placed) || available.isEmpty()) return false;
    const QRect frame = window.frameGeometry();
    if (frame.width() > available.width() || frame.height() > available.height()) {
        // A frame too large for the area cannot be moved inside, so the window is maximised; the
        // other state flags are kept.
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
        return true;
    }
    const QRect inside = moved_inside(frame, available);
    if (inside == frame) return false;
    // A window's position is its frame's.
    window.move(inside.topLeft());
    return true;
}

ScreenKeeper& ScreenKeeper::of(QWidget& window) {
    // An existing keeper is reused, so repeated calls share one timer and one event filter; a new
    // one belongs to the window.
    if (auto* keeper = window.findChild<ScreenKeeper*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *keeper;
    }
    return *new ScreenKeeper(window);
}

ScreenKeeper::ScreenKeeper(QWidget& window) : QObject(&window), window_(&window) {
    // Only whether the timer is running is read here. It must stop after one period, or the window
    // would be held on screen for good.
    settle_.setSingleShot(true);
    window.installEventFilter(this);
}

void ScreenKeeper::keep_on_screen(int settle_ms) {
    keep_now();
    // Another call restarts the period, and a negative time counts as zero.
    settle_.start(std::max(0, settle_ms));
}

void ScreenKeeper::keep_now() {
    if (!window_) return;
    if (const QScreen* screen = screen_of(*window_)) {
        keep_frame_inside(*window_, screen->availableGeometry());
    }
}

bool ScreenKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && settle_.isActive()) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowStateChange:
            case QEvent::Show:
                // A move made by keep_now comes back here as another event; a frame that already
                // lies inside is left alone, which ends the round.
                guarded([this] { keep_now(); })();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quorrin
