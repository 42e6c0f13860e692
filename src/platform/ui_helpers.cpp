/*
 * Sets the application's style, font and paddings once, and dresses single windows on request.
 * style_modern_window reads the system's dark setting, picks the matching palette, publishes it on
 * the root widget and then applies the style sheet and title bar to the window. Tooltip works
 * separately as an event filter on its widget, opening a parentless label on entry and closing it
 * on leaving. The Windows calls are compiled in only there; elsewhere the mode counts as light.
 */
#include "platform/ui_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QVariantMap>
#include <QWidget>

#ifdef _WIN32
#include <QSettings>
#include <dwmapi.h>
#include <windows.h>
#endif

#include "runtime/exception_hooks.h"

namespace quorrin {

void enable_hidpi() {}

bool is_windows_dark_mode() {
#ifdef _WIN32
    try {
        QSettings personalize(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
            QSettings::NativeFormat);
        const QVariant value = personalize.value("AppsUseLightTheme");
        // A missing setting counts as light.
        return value.isValid() && value.toInt() == 0;
    } catch (...) {
        return false;
    }
#else
    return false;
#endif
}

void set_dark_titlebar(QWidget* window, bool enable) {
#ifdef _WIN32
    if (!window) return;
    // Asking for winId creates the native window if it does not exist yet, so the attribute can be
    // set before the first show.
    HWND handle = reinterpret_cast<HWND>(window->winId());
    HWND frame = GetParent(handle);
    if (!frame) frame = handle;
    BOOL value = enable ? TRUE : FALSE;
    // The attribute numbers are tried in turn, stopping at the first that the system accepts; if
    // both are refused, the title bar stays as it was.
    for (DWORD attribute : {DWORD{20}, DWORD{19}}) {
        if (SUCCEEDED(DwmSetWindowAttribute(frame, attribute, &value, sizeof(value)))) break;
    }
#else
    (void)window;
    (void)enable;
#endif
}

QString apply_modern_theme(QApplication& application) {
    // No light/dark theme package exists for Qt Widgets here, so the system fall-backs apply.
    QString chosen = "windowsvista";
    QStyle* style = QStyleFactory::create(chosen);
    // The name is reassigned within the call so that it matches the style created; it ends up
    // empty when neither style can be made.
    if (!style) style = QStyleFactory::create(chosen = "Fusion");
    if (style) application.setStyle(style);
    else chosen.clear();
    application.setFont(QFont("Segoe UI", 10));
    // Appended to the present sheet, so rules set earlier are kept.
    application.setStyleSheet(application.styleSheet() +
                              "QPushButton { padding: 8px; }"
                              "QLineEdit { padding: 6px; }"
                              "QTabBar::tab { padding: 6px 12px; }");
    return chosen;
}

ModernPalette modern_palette(bool dark) {
    if (dark) {
        // The values are positional and must follow the field order of ModernPalette, here and in
        // the light set.
        return {"#202124", "#25272A", "#303236", "#F1F3F4", "#B0B4BA",
                "#5F6368", "#465A78", "#FF8A80", "#8AB4F8"};
    }
    return {"#F3F4F6", "#FFFFFF", "#EEF1F5", "#202124", "#5F6368",
            "#C7CCD3", "#CFE3FF", "#B3261E", "#1769AA"};
}

ModernPalette style_modern_window(QWidget* window, QWidget* root) {
    const bool dark = is_windows_dark_mode();
    ModernPalette palette = modern_palette(dark);
    if (root) {
        // Stored before the window is checked, so the root gets its palette even when there is no
        // window to style.
        root->setProperty("modern_palette",
                          QVariantMap{{"window", palette.window},
                                      {"surface", palette.surface},
                                      {"surface_alt", palette.surface_alt},
                                      {"text", palette.text},
                                      {"text_muted", palette.text_muted},
                                      {"border_strong", palette.border_strong},
                                      {"selection", palette.selection},
                                      {"danger", palette.danger},
                                      {"accent", palette.accent}});
    }
    if (!window) return palette;
    // The window and surfaces take palette.surface, while toolbars take palette.window. One arg
    // call fills all the places in a single pass, so a percent sign in the object name is not
    // replaced again.
    const QString sheet =
        QString("#%1 { background: %2; }"
                "QFrame[style_class=\"Surface.TFrame\"] { background: %2; }"
                "QFrame[style_class=\"Toolbar.TFrame\"] { background: %3; }"
                "QLabel[style_class=\"Toolbar.TLabel\"] { background: %3; color: %4; }"
                "QLabel[style_class=\"ToolbarMuted.TLabel\"] { background: %3; color: %5; }"
                "QLabel[style_class=\"SurfaceMuted.TLabel\"] { background: %2; color: %5; }")
            .arg(window->objectName().isEmpty() ? QString("modern_window") : window->objectName(),
                 palette.surface, palette.window, palette.text, palette.text_muted);
    // The first rule selects by object name, so an unnamed window must receive the same fallback
    // name that the sheet uses.
    if (window->objectName().isEmpty()) window->setObjectName("modern_window");
    window->setStyleSheet(sheet);
    set_dark_titlebar(window, dark);
    return palette;
}

Tooltip::Tooltip(QWidget* widget, QString text)
    : QObject(widget), widget_(widget), text_(std::move(text)) {
    if (!widget) return;
    widget->installEventFilter(this);
    // A button that shows only an icon has no text for screen readers to name it by.
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (button && button->text().isEmpty() && widget->accessibleName().isEmpty()) {
        // The parameter has been moved from by now, so the member is read. A name that is already
        // set is left alone.
        widget->setAccessibleName(text_);
    }
}

// The label has no parent, so it would outlive the widget if it were not closed here.
Tooltip::~Tooltip() { hide_tip(); }

void Tooltip::show_tip() {
    if (tip_window_ || text_.isEmpty() || !widget_) return;
    // The tip starts 20 pixels in from the widget's left edge and 5 below its bottom: at (20, 35)
    // for a height of 30.
    const QPoint position = widget_->mapToGlobal(QPoint(20, widget_->height() + 5));
    auto* tip = new QLabel(text_, nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    // Closing deletes the label, and the QPointer then turns null by itself, so a tip closed by
    // other means does not block the next one.
    tip->setAttribute(Qt::WA_DeleteOnClose);
    tip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tip->setFont(QFont("Segoe UI", 10));
    tip->setStyleSheet("QLabel { background: #ffffe0; border: 1px solid black; }");
    tip->move(position);
    tip->show();
    tip_window_ = tip;
}

void Tooltip::hide_tip() {
    if (!tip_window_) return;
    tip_window_->close();
    tip_window_ = nullptr;
}

bool Tooltip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_) {
        if (event->type() == QEvent::Enter) guarded([this] { show_tip(); })();
        else if (event->type() == QEvent::Leave) guarded([this] { hide_tip(); })();
    }
    // The base filter returns false, so the widget still receives the enter and leave events.
    return QObject::eventFilter(watched, event);
}

void paint_color_swatch(QWidget* swatch, const QString& color) {
    // Replaces the swatch's own style sheet; the selector matches push buttons only, so another
    // kind of widget would stay uncoloured.
    swatch->setStyleSheet(QString("QPushButton { background-color: %1; border: 1px solid #6b7280; }").arg(color));
}

}  // namespace quorrin
