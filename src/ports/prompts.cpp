/*
 * Asks the user modal questions through Qt's dialogs and turns each outcome into a plain value,
 * with cancelling kept apart where the return type allows it. Each question first picks the window
 * it opens over: the port's fixed owner or, for a port that follows the user, the innermost
 * scope's window and then the working window. That choice rests on an application-wide input
 * tracker and on the current scope, both plain globals without locks, so all of this belongs to
 * the user-interface thread.
 */
#include "ports/prompts.h"
#include "platform/qt_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QFileDialog>
#include <QInputDialog>
#include <QLocale>
#include <QMessageBox>
#include <QStringList>

namespace quorrin {
namespace {

// Declared early because the constructor calls it; the definition stands in a later block of the
// same unnamed namespace.
QWidget* last_input_window();

QString path_text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }
std::filesystem::path to_path(const QString& text) { return std::filesystem::path(text.toStdString()); }

// Runs one modal box and maps the clicked button back to its standard value. Escape and closing
// the box count as a click on `escape_button`.
QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon, const std::string& title,
                                const std::string& text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton default_button,
                                QMessageBox::StandardButton escape_button) {
    QMessageBox box(icon, qt_text(title), qt_text(text), buttons, parent);
    box.setDefaultButton(default_button);
    box.setEscapeButton(escape_button);
    box.exec();
    auto* clicked = box.clickedButton();
    // Without a clicked button the escape answer stands, so an unanswered yes/no question counts
    // as No.
    return clicked ? box.standardButton(clicked) : escape_button;
}

}  // namespace

// A label "Images" with the patterns *.png and *.jpg becomes "Images (*.png *.jpg)"; an empty list
// gives an empty string.
QString qt_filter_string(const std::vector<FileFilter>& filters) {
    QStringList entries;
    for (const auto& filter : filters) {
        QStringList patterns;
        for (const auto& pattern : filter.patterns) patterns << qt_text(pattern);
        entries << qt_text(filter.label) + " (" + patterns.join(' ') + ")";
    }
    return entries.join(";;");
}

QtPrompts::QtPrompts(QWidget* owner, bool follow_user) : owner_(owner), follow_user_(follow_user) {
    // The result is ignored: input that came before the tracker was installed is not remembered.
    if (follow_user_) last_input_window();  // starts watching
}

// The new port does not follow the user, so it stays with `owner` and ignores scopes and the
// working window.
std::unique_ptr<Prompts> QtPrompts::bound_to(QWidget* owner) { return std::make_unique<QtPrompts>(owner); }

QWidget* QtPrompts::owner() const {
    if (!follow_user_ || !owner_) return owner_;
    // A scope whose window has been destroyed yields null here, and the question falls back to the
    // working window.
    if (QWidget* scoped = PromptOwnerScope::current()) return scoped;
    return working_window(owner_);
}

namespace {

// Remembers the last non-modal window that took a click or a key: while a closed file dialog
// hands the activation back (the window system does it later), that is still the window the
// user works in.
class InputTracker final : public QObject {
public:
    // The application is the parent and deletes the tracker; a filter on the application object
    // sees events before their receivers do.
    explicit InputTracker(QObject* application) : QObject(application) { application->installEventFilter(this); }
    QWidget* last() const { return last_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress) return false;
        // Qt also delivers input to objects that are not widgets; this check makes the cast below
        // valid.
        if (!watched->isWidgetType()) return false;
        QWidget* window = static_cast<QWidget*>(watched)->window();
        const Qt::WindowType kind = window->windowType();
        // A menu or tooltip is a window of its own but soon gone, and a modal dialog closes after
        // its answer, so the window behind them stays remembered.
        if (window->windowModality() == Qt::NonModal && kind != Qt::Popup && kind != Qt::ToolTip) last_ = window;
        // False on each path: the tracker only watches, and the event goes on to its receiver.
        return false;
    }

private:
    QPointer<QWidget> last_;
};

// Becomes null when the application deletes the tracker, so a later application object gets a new
// one.
QPointer<InputTracker> input_tracker;

QWidget* last_input_window() {
    if (!input_tracker && QCoreApplication::instance()) input_tracker = new InputTracker(QCoreApplication::instance());
    return input_tracker ? input_tracker->last() : nullptr;
}

// A shown window of the program other than `main`: the program's windows descend from it.
bool is_other_window_of(const QWidget* window, const QWidget* main) {
    if (!window || window == main || !window->isVisible()) return false;
    // Parent links cross window borders: a dialog of a feature window of `main` is found in two
    // steps. A window without a parent is never a match.
    for (const QWidget* up = window->parentWidget(); up; up = up->parentWidget()) {
        if (up == main) return true;
    }
    return false;
}

}  // namespace

QWidget* working_window(QWidget* main) {
    // Called before the null check, so that even a call without a main window starts the tracker.
    QWidget* recent = last_input_window();
    if (!main) return nullptr;
    QWidget* active = QApplication::activeWindow();
    if (active == main) return main;
    if (is_other_window_of(active, main)) return active;
    // A dialog has just closed and the window system has not handed the activation back yet:
    // the window the user last worked in.
    if ((!active || !active->isVisible()) && is_other_window_of(recent, main)) return recent;
    // Also the answer while a visible window that does not descend from `main` is active; the
    // remembered window is not consulted then.
    return main;
}

namespace {
QPointer<QWidget> scoped_owner;
bool in_scope = false;
}  // namespace

// Saves the outer scope's state for the destructor. With B opened inside A, current() gives B,
// then A once B ends, then null after A; this holds only if scopes end in reverse order.
PromptOwnerScope::PromptOwnerScope(QWidget* window) : previous_(scoped_owner), had_previous_(in_scope) {
    scoped_owner = window;
    in_scope = true;
}

PromptOwnerScope::~PromptOwnerScope() {
    scoped_owner = previous_;
    in_scope = had_previous_;
}

QWidget* PromptOwnerScope::current() { return in_scope ? scoped_owner.data() : nullptr; }

void QtPrompts::show_info(const std::string& title, const std::string& text) {
    ask(owner(), QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok,
        QMessageBox::Ok);
}

void QtPrompts::show_warning(const std::string& title, const std::string& text) {
    ask(owner(), QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok,
        QMessageBox::Ok);
}

void QtPrompts::show_error(const std::string& title, const std::string& text) {
    ask(owner(), QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok,
        QMessageBox::Ok);
}

// Enter answers Yes; Escape and closing the box answer No, so the caller cannot tell a dismissal
// from a No.
bool QtPrompts::ask_yes_no(const std::string& title, const std::string& text) {
    return ask(owner(), QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
               QMessageBox::Yes, QMessageBox::No) == QMessageBox::Yes;
}

bool QtPrompts::ask_ok_cancel(const std::string& title, const std::string& text) {
    return ask(owner(), QMessageBox::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel,
               QMessageBox::Ok, QMessageBox::Cancel) == QMessageBox::Ok;
}

std::optional<bool> QtPrompts::ask_yes_no_or_dismiss(const std::string& title,
                                                     const std::string& text) {
    QMessageBox box(QMessageBox::Question, qt_text(title), qt_text(text), QMessageBox::Yes | QMessageBox::No,
                    owner());
    box.setDefaultButton(QMessageBox::Yes);
    // Without an escape button of its own Qt would take No for Escape and for closing the box;
    // a hidden button takes both, so only a click on No answers no.
    QAbstractButton* dismiss = box.addButton(QMessageBox::Cancel);
    dismiss->hide();
    box.setEscapeButton(dismiss);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (clicked == box.button(QMessageBox::Yes)) return true;
    if (clicked == box.button(QMessageBox::No)) return false;
    // The hidden button was taken, by Escape or by closing the box, or no button at all.
    return std::nullopt;
}

YesNoCancel QtPrompts::ask_yes_no_cancel(const std::string& title, const std::string& text) {
    switch (ask(owner(), QMessageBox::Question, title, text,
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes,
                QMessageBox::Cancel)) {
        case QMessageBox::Yes: return YesNoCancel::yes;
        case QMessageBox::No: return YesNoCancel::no;
        // Covers the Cancel button, Escape and closing the box.
        default: return YesNoCancel::cancel;
    }
}

std::optional<std::filesystem::path> QtPrompts::ask_open_filename(
    const std::string& title, const std::vector<FileFilter>& filters,
    const std::filesystem::path& initial_dir) {
    const QString chosen =
        QFileDialog::getOpenFileName(owner(), qt_text(title), path_text(initial_dir), qt_filter_string(filters));
    // Qt reports a cancelled dialog as an empty string.
    if (chosen.isEmpty()) return std::nullopt;
    return to_path(chosen);
}

std::vector<std::filesystem::path> QtPrompts::ask_open_filenames(
    const std::string& title, const std::vector<FileFilter>& filters,
    const std::filesystem::path& initial_dir) {
    std::vector<std::filesystem::path> paths;
    // Cancelling gives an empty list, so the loop does not run and the result is empty.
    for (const QString& chosen : QFileDialog::getOpenFileNames(owner(), qt_text(title), path_text(initial_dir),
                                                               qt_filter_string(filters)))
        paths.push_back(to_path(chosen));
    return paths;
}

std::optional<std::filesystem::path> QtPrompts::ask_save_filename(
    const std::string& title, const std::vector<FileFilter>& filters,
    const std::string& default_extension, const std::filesystem::path& initial_file) {
    // A dialog object rather than Qt's static call, which has no parameter for a default suffix.
    QFileDialog dialog(owner(), qt_text(title), path_text(initial_file), qt_filter_string(filters));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QString suffix = qt_text(default_extension);
    // The suffix is kept without its dot: ".json" becomes "json", and a typed "report" comes back
    // as "report.json".
    if (suffix.startsWith('.')) suffix.remove(0, 1);
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return to_path(dialog.selectedFiles().front());
}

std::optional<std::filesystem::path> QtPrompts::ask_directory(
    const std::string& title, const std::filesystem::path& initial_dir) {
    const QString chosen = QFileDialog::getExistingDirectory(owner(), qt_text(title), path_text(initial_dir));
    if (chosen.isEmpty()) return std::nullopt;
    return to_path(chosen);
}

std::optional<std::string> QtPrompts::ask_color(const std::string& title,
                                                const std::string& initial_color) {
    const QColor chosen = QColorDialog::getColor(QColor(qt_text(initial_color)), owner(), qt_text(title));
    // An invalid colour is how Qt reports a cancelled chooser.
    if (!chosen.isValid()) return std::nullopt;
    // HexRgb leaves out the alpha channel: red 255, green 128, blue 0 gives "#ff8000".
    return chosen.name(QColor::HexRgb).toStdString();
}

std::optional<double> QtPrompts::ask_float(const std::string& title, const std::string& prompt,
                                           std::optional<double> initial, double minimum) {
    QInputDialog dialog(owner());
    // The number reads and types the same under every user locale.
    dialog.setLocale(QLocale::c());
    dialog.setWindowTitle(qt_text(title));
    dialog.setLabelText(qt_text(prompt));
    dialog.setInputMode(QInputDialog::DoubleInput);
    // Tolerances are shown with 4 decimals; a finer step keeps what the user typed.
    dialog.setDoubleDecimals(6);
    // Decimals, then range, then value: the spin box rounds to the decimals and clamps to the
    // range in force when a number is set. With its usual two decimals, 0.0005 would already be
    // lost.
    dialog.setDoubleRange(minimum, 1e12);
    dialog.setDoubleStep(0.01);
    // An `initial` below `minimum` is raised to it by the range set above.
    dialog.setDoubleValue(initial.value_or(minimum));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.doubleValue();
}

}  // namespace quorrin
