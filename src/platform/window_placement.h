// Top-level windows that stay over the window they belong to, and keeping a top-level window on
// its screen: its frame (title bar and borders included) inside
// the available geometry of the screen it is on, the desktop less its panels; and where a
// small tool window opens beside the main window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

class QScreen;
class QWidget;

namespace quorrin {

// The flags of a top-level window that stays above the window it belongs to (its parent) and is
// minimised and restored with it, with a title bar, minimise, maximise and close buttons. On X11
// only dialog and tool windows are made transient for their parent: a plain window falls
// behind the main window at the next click there.
Qt::WindowFlags transient_window_flags();
// Whether `window` is a top-level window that the window system keeps above `owner`'s window.
bool is_transient_to(const QWidget& window, const QWidget& owner);
// The frame of size `frame` centred over `owner`'s frame and kept inside `available`.
QRect centred_over(QSize frame, const QRect& owner, const QRect& available);
// Moves a window that is about to be shown so that it opens centred over `owner`'s window,
// inside the screen that window is on.
void place_over(QWidget& window, const QWidget& owner);

// The screen the window is on; the primary screen for a window without one yet (null only
// when there is no screen at all).
QScreen* screen_of(const QWidget& window);

// `frame` moved the shortest way so that it lies inside `available`; unchanged when it lies
// inside already. A frame larger than `available` ends at its left or top edge.
QRect moved_inside(const QRect& frame, const QRect& available);

// Where a tool window whose frame is `size` goes beside the main window's frame `owner`: just
// right of it, `below` pixels under the top of `inside` (the canvas on screen, else `owner`),
// when that lies within `available`; otherwise inside the top-right corner of `inside`, with
// the same offset. Either way the result is kept inside `available`.
QPoint beside_window(const QRect& owner, const QRect& inside, QSize size, int below,
                     const QRect& available);

// For a shown window in its normal state: moves it so that its frame lies inside `available`,
// or maximises it when the frame is wider or taller than `available`. A hidden, maximised or
// full-screen window is left alone. Returns true when it moved or maximised the window.
bool keep_frame_inside(QWidget& window, const QRect& available);

// Keeps a window inside its screen now and after each move, resize or state change that
// reaches the window within the next `settle_ms`: a window manager applies a restore from
// maximised, and places the restored window, only after the program's own resize. Owned by
// the window; one per window.
class ScreenKeeper : public QObject {
    Q_OBJECT

public:
    static ScreenKeeper& of(QWidget& window);

    void keep_on_screen(int settle_ms);
    bool watching() const { return settle_.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ScreenKeeper(QWidget& window);
    void keep_now();

    QPointer<QWidget> window_;
    QTimer settle_;
};

}  // namespace quorrin
