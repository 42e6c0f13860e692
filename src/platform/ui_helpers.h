// The look every window shares: Windows-only platform touches (they do nothing elsewhere),
// the application-wide theme, font and paddings, the palette of the modern windows, and the
// hover tooltip.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>

class QApplication;
class QWidget;

namespace quorrin {

// Qt 6 already declares the process per-monitor DPI aware on Windows before the first window
// exists, so this does nothing on any system; kept so start-up reads as one sequence.
void enable_hidpi();
// True when the Windows desktop asks applications for a dark look (AppsUseLightTheme is 0).
// Read anew at each call; false on other systems and on any error.
bool is_windows_dark_mode();
// On Windows, turns the window manager's title bar of a top-level window dark or light;
// errors are ignored. Does nothing elsewhere.
void set_dark_titlebar(QWidget* window, bool enable = true);

// Style chosen without a light/dark theme package: "windowsvista" where it exists, else
// "Fusion" (the counterpart of the "clam" theme). The default font "Segoe UI" 10 points and
// the paddings of buttons (8), entries (6) and tabs (12 by 6) are set in every case. Returns
// the name of the style chosen (the style sheet hides it behind its own style afterwards).
QString apply_modern_theme(QApplication& application);

// The nine colours of the Help Center and Preferences windows for the current mode.
struct ModernPalette {
    QString window, surface, surface_alt, text, text_muted, border_strong, selection, danger,
        accent;
};
ModernPalette modern_palette(bool dark);
// Gives `window` the surface background, its title bar and the five style classes
// ("Surface.TFrame", "Toolbar.TFrame", "Toolbar.TLabel", "ToolbarMuted.TLabel",
// "SurfaceMuted.TLabel") selected through the widget property "style_class"; stores the
// palette on `root` as the property "modern_palette" (a name-to-colour map) and returns it.
ModernPalette style_modern_window(QWidget* window, QWidget* root);

// Fills the button `swatch` with exactly `color` ("#rrggbb"), inside a thin border: a style
// sheet with only a background leaves the style's bevel and shading over the colour.
void paint_color_swatch(QWidget* swatch, const QString& color);

// A hover tip shown at once when the pointer enters the widget and removed when it leaves;
// owned by the widget.
class Tooltip : public QObject {
public:
    Tooltip(QWidget* widget, QString text);
    ~Tooltip() override;

    void show_tip();
    void hide_tip();
    QWidget* widget() const { return widget_; }
    const QString& text() const { return text_; }
    QLabel* tip_window() const { return tip_window_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> widget_;
    QString text_;
    QPointer<QLabel> tip_window_;
};

}  // namespace quorrin
