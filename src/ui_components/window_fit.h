// Fitting the main window to a document: the size at which the canvas's viewport shows the
// whole image with the toolbar, side panel, measurement table and bars around it, and the
// applying of that size whatever the window manager does with the window meanwhile.
#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>

class QMainWindow;
class QSplitter;
class QWidget;

namespace quorrin {

// The main window as it stands, in client pixels (frames excluded).
struct WindowFitInput {
    QSize wanted;    // the viewport size that shows the document
    QSize window;    // the window now
    QSize viewport;  // the canvas's viewport now
    int toolbar_width = 0;
    int toolbar_height = 0;
    // The toolbar's width at a height (it takes more columns when shorter).
    std::function<int(int)> toolbar_width_for_height;
    int table_height = 0;   // the lower pane now
    int table_minimum = 0;  // and the least it keeps
    QSize window_minimum;
    QSize room;  // the screen's available area less the window's frame
};

struct WindowFit {
    bool maximise = false;
    QSize window;          // when not maximised
    int table_height = 0;  // the lower pane's height at that size
};

// The window size whose viewport is at least `wanted`, the table giving up rows down to its
// minimum when the screen is short; maximised when that size does not fit the room (the
// table then keeps the height that shows most of the document).
WindowFit fit_window(const WindowFitInput& input);

// Applies fits to the main window, owned by it. A window restored from maximised is resized
// only once the window manager has restored it (a size asked for while it still holds the
// window maximised is ignored, and the window would be laid out for a size it does not have);
// until the fit settles, each resize the window manager makes keeps the side panel's width and
// the table's planned height, so the canvas takes the change.
class WindowFitter : public QObject {
    Q_OBJECT

public:
    static WindowFitter& of(QMainWindow& window);

    // `panes`: the vertical pane (canvas area over the table) and the main area (canvas frame
    // beside the side panel).
    void apply(const WindowFit& fit, QSplitter* vertical_pane, QSplitter* main_area, int settle_ms);
    bool pending() const { return pending_resize_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowFitter(QMainWindow& window);
    void resize_now();
    void keep_panes();

    QPointer<QMainWindow> window_;
    QPointer<QSplitter> vertical_pane_;
    QPointer<QSplitter> main_area_;
    WindowFit fit_;
    int panel_width_ = -1;
    bool pending_resize_ = false;
    QTimer restore_wait_;  // how long a window manager may take to restore the window
    QTimer settle_;
};

}  // namespace quorrin
