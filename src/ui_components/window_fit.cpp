/*
 * Works out the window size at which the viewport shows a wanted size, then puts that size into
 * effect through whatever state the window is in. fit_window() is pure arithmetic;
 * WindowFitter::apply() stores its result and either maximises, resizes at once, or leaves a
 * maximised window and resizes later. The later resize starts from the first Resize event or from
 * a timer, whichever comes first. keep_panes() then divides the splitters from the stored fit and
 * panel width.
 */
#include "ui_components/window_fit.h"

#include <algorithm>

#include <QEvent>
#include <QMainWindow>
#include <QSplitter>

#include "runtime/exception_hooks.h"

namespace quorrin {

namespace {

// A window manager restores a window within a few frames; one that leaves its size as it was
// sends nothing, and the size is then asked for all the same.
constexpr int RESTORE_WAIT_MS = 400;

}  // namespace

WindowFit fit_window(const WindowFitInput& input) {
    WindowFit fit;
    fit.table_height = input.table_height;
    // Everything around the viewport keeps its size but the toolbar, whose width follows its
    // height, and the table, which gives up rows when the screen is short.
    int height = input.wanted.height() + input.window.height() - input.viewport.height();
    // With 800 wanted, a 900 window and a 600 viewport, height starts at 1100. In a room of 1050,
    // a table of 200 with a minimum of 120 can spare 80 and gives 50, leaving a table of 150 and a
    // window of 1050.
    if (height > input.room.height()) {
        const int spare_rows = std::max(0, input.table_height - input.table_minimum);
        const int given = std::min(height - input.room.height(), spare_rows);
        fit.table_height -= given;
        height -= given;
    }
    height = std::max(height, input.window_minimum.height());
    // The toolbar gains what the window grows plus what the table gives up: in the example above
    // 150 + 50 = 200, the same as the viewport's growth from 600 to 800.
    const int toolbar_height =
        input.toolbar_height + (height - input.window.height()) + (input.table_height - fit.table_height);
    const int toolbar_width = input.toolbar_width_for_height ? input.toolbar_width_for_height(toolbar_height)
                                                             : input.toolbar_width;
    const int width = input.wanted.width() + input.window.width() - input.viewport.width() -
                      input.toolbar_width + toolbar_width;
    fit.window = QSize(width, height).expandedTo(input.window_minimum);
    // Only a size larger than the room maximises; an exact fit stays a normal window. The table
    // height already reduced above is kept either way.
    fit.maximise = fit.window.width() > input.room.width() || fit.window.height() > input.room.height();
    return fit;
}

WindowFitter& WindowFitter::of(QMainWindow& window) {
    if (auto* fitter = window.findChild<WindowFitter*>(QString(), Qt::FindDirectChildrenOnly)) return *fitter;
    return *new WindowFitter(window);
}

WindowFitter::WindowFitter(QMainWindow& window) : QObject(&window), window_(&window) {
    restore_wait_.setSingleShot(true);
    settle_.setSingleShot(true);
    connect(&restore_wait_, &QTimer::timeout, this, guarded([this] {
                if (pending_resize_) resize_now();
            }));
    window.installEventFilter(this);
}

void WindowFitter::apply(const WindowFit& fit, QSplitter* vertical_pane, QSplitter* main_area, int settle_ms) {
    if (!window_) return;
    fit_ = fit;
    vertical_pane_ = vertical_pane;
    main_area_ = main_area;
    // The side panel (or its restore strip) keeps the width it has.
    panel_width_ = -1;
    if (main_area && main_area->count() >= 2) {
        // Hidden widgets are passed over, and the last one showing sets the width. If none shows,
        // the value stays -1 and keep_panes() leaves the main area alone.
        for (int i = 1; i < main_area->count(); ++i) {
            if (!main_area->widget(i)->isHidden()) panel_width_ = main_area->widget(i)->width();
        }
    }
    restore_wait_.stop();
    const Qt::WindowStates placed = Qt::WindowMaximized | Qt::WindowFullScreen;
    if (fit.maximise) {
        pending_resize_ = false;
        if (!(window_->windowState() & Qt::WindowMaximized)) {
            window_->setWindowState((window_->windowState() & ~Qt::WindowFullScreen) | Qt::WindowMaximized);
        } else {
            keep_panes();
        }
    } else if (window_->windowState() & placed) {
        // Set before the state changes, so that a Resize arriving during setWindowState() already
        // counts as the restoration.
        pending_resize_ = true;
        window_->setWindowState(window_->windowState() & ~placed);
        restore_wait_.start(RESTORE_WAIT_MS);
    } else {
        resize_now();
    }
    settle_.start(std::max(0, settle_ms));
}

void WindowFitter::resize_now() {
    // Cleared first because resize() can deliver a Resize event that comes back through
    // eventFilter(), which would call this method again while the flag was set.
    pending_resize_ = false;
    restore_wait_.stop();
    if (!window_) return;
    // A window that already has the size gets no Resize event from asking for it again, so the
    // panes are set directly.
    if (window_->size() == fit_.window) keep_panes();
    else window_->resize(fit_.window);
}

void WindowFitter::keep_panes() {
    if (!window_) return;
    if (QSplitter* pane = vertical_pane_; pane && pane->count() == 2) {
        const int total = pane->height() - pane->handleWidth();
        // The planned table height yields when the upper pane would fall below its minimum hint:
        // with a total of 700 and a hint of 600, a planned 150 becomes 100.
        const int table = std::min(fit_.table_height, std::max(0, total - pane->widget(0)->minimumSizeHint().height()));
        if (pane->sizes().value(1) != table) pane->setSizes({total - table, table});
    }
    if (QSplitter* area = main_area_; area && area->count() >= 2 && panel_width_ >= 0) {
        QList<int> sizes(area->count(), 0);
        int shown = 0;
        for (int i = 1; i < area->count(); ++i) {
            if (!area->widget(i)->isHidden()) {
                sizes[i] = panel_width_;
                ++shown;
            }
        }
        // The canvas takes what remains: an area 1200 wide with one panel of 300 and a handle of 5
        // leaves it 895.
        sizes[0] = std::max(0, area->width() - shown * area->handleWidth() - panel_width_ * std::min(shown, 1));
        if (area->sizes() != sizes) area->setSizes(sizes);
    }
}

bool WindowFitter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) {
        if (pending_resize_) {
            // The window manager has restored the window: now the size is its to give.
            guarded([this] { resize_now(); })();
        } else if (settle_.isActive()) {
            guarded([this] { keep_panes(); })();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quorrin
