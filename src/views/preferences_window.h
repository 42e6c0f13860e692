// The Preferences window: 23 user settings on four tabs, bound to the application object's
// setting variables so that every change applies at once. Closing it (Done, Escape, the close
// box) validates the whole-number settings and the naming pattern, writes the settings file,
// re-applies the autosave and recovery settings and lists what it restored or limited.
#pragma once

#include <memory>

#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>

#include "runtime/preferences.h"
#include "runtime/variable.h"
#include "ports/prompts.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QVBoxLayout;

namespace quorrin {

class FreeTextSpinBox;
class OstrealApp;

class PreferencesWindow : public QDialog {
public:
    PreferencesWindow(OstrealApp& app, QWidget* parent);

    // Steps 1 to 6 of closing, once; the window is then hidden and deleted later.
    void on_close_settings();
    QTabWidget* notebook() const { return notebook_; }

protected:
    void reject() override;  // Escape
    void closeEvent(QCloseEvent* event) override;
    // The wheel anywhere over the window scrolls the selected tab and changes no value.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct NumericRow {
        const NumericPreference* rule;
        Variable<long long>* variable;
        QPointer<FreeTextSpinBox> box;
        long long fallback;  // the value when the window opened
    };
    struct Palette {
        QString surface, surface_alt, text, text_muted;
    };

    QScrollArea* add_page(const QString& title);
    QVBoxLayout* add_group(QScrollArea* page, const QString& title, const QString& description);
    void add_row(QVBoxLayout* group, const QString& label, QWidget* control);
    void add_text_row(QVBoxLayout* group, const QString& label, Variable<std::string>& variable);
    void add_spin_row(QVBoxLayout* group, const QString& label, std::string_view key,
                      long long step, bool arrows_redraw = false);
    void add_check_row(QVBoxLayout* group, const QString& label, Variable<bool>& variable,
                       bool redraws = false);
    void add_color_row(QVBoxLayout* group, const QString& label, Variable<std::string>& variable,
                       bool clearable = false);
    void add_slider_row(QVBoxLayout* group, const QString& label, Variable<long long>& variable,
                        int minimum, int maximum);
    void build_pages();
    void scroll_selected_page(int delta);

    OstrealApp& app_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    Palette palette_;
    QPointer<QTabWidget> notebook_;
    std::vector<NumericRow> numeric_rows_;
    bool closed_ = false;
};

}  // namespace quorrin
