// Port for the modal questions a controller asks: message boxes, file and folder dialogs and
// the colour chooser. Controllers get it through their constructor; tests answer from a
// script.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>

class QWidget;

namespace quorrin {

// One entry of a file dialog's type list: a label and glob patterns ("*.png").
struct FileFilter {
    std::string label;
    std::vector<std::string> patterns;
};

enum class YesNoCancel { yes, no, cancel };

class Prompts {
public:
    virtual ~Prompts() = default;
    // The same questions asked over `owner`, a window of the program: a feature window keeps
    // one bound to itself, so its boxes and dialogs open centred over it and return to it.
    virtual std::unique_ptr<Prompts> bound_to(QWidget* owner) = 0;
    virtual void show_info(const std::string& title, const std::string& text) = 0;
    virtual void show_warning(const std::string& title, const std::string& text) = 0;
    virtual void show_error(const std::string& title, const std::string& text) = 0;
    virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;
    // An OK/Cancel box: true for OK; Escape and closing the box answer Cancel.
    virtual bool ask_ok_cancel(const std::string& title, const std::string& text) = 0;
    virtual YesNoCancel ask_yes_no_cancel(const std::string& title, const std::string& text) = 0;
    // A yes/no box whose dismissal (Escape, closing the box) is no answer at all: nothing then.
    virtual std::optional<bool> ask_yes_no_or_dismiss(const std::string& title,
                                                      const std::string& text) = 0;
    // Nothing (or an empty list) when the user cancels.
    virtual std::optional<std::filesystem::path> ask_open_filename(
        const std::string& title, const std::vector<FileFilter>& filters,
        const std::filesystem::path& initial_dir = {}) = 0;
    virtual std::vector<std::filesystem::path> ask_open_filenames(
        const std::string& title, const std::vector<FileFilter>& filters,
        const std::filesystem::path& initial_dir = {}) = 0;
    // `default_extension` (".json") is added when the typed name has none.
    virtual std::optional<std::filesystem::path> ask_save_filename(
        const std::string& title, const std::vector<FileFilter>& filters,
        const std::string& default_extension, const std::filesystem::path& initial_file = {}) = 0;
    virtual std::optional<std::filesystem::path> ask_directory(
        const std::string& title, const std::filesystem::path& initial_dir = {}) = 0;
    // "#rrggbb", or nothing when cancelled.
    virtual std::optional<std::string> ask_color(const std::string& title,
                                                 const std::string& initial_color) = 0;
    // A number of at least `minimum`, starting at `initial` (the minimum when there is none);
    // nothing when cancelled.
    virtual std::optional<double> ask_float(const std::string& title, const std::string& prompt,
                                            std::optional<double> initial, double minimum) = 0;
};

// The window of the program the user works in: the active window when it is `main` or a
// window that descends from it; while no window is active (a dialog has just closed), the
// non-modal window of the program that last took a click or a key; else `main`.
QWidget* working_window(QWidget* main);

// While one lives, the application's own port asks over `window` instead of the working
// window: a task's outcome is told over the window that started it, which may not be active
// again yet when the progress window has just closed. Scopes nest; user-interface thread only.
class PromptOwnerScope {
public:
    explicit PromptOwnerScope(QWidget* window);
    ~PromptOwnerScope();
    PromptOwnerScope(const PromptOwnerScope&) = delete;
    PromptOwnerScope& operator=(const PromptOwnerScope&) = delete;

    // The window of the innermost scope; null outside every scope or once it is gone.
    static QWidget* current();

private:
    QPointer<QWidget> previous_;
    bool had_previous_ = false;
};

// "Label (*.a *.b);;Other (*)" for Qt's file dialogs.
QString qt_filter_string(const std::vector<FileFilter>& filters);

// QMessageBox, QFileDialog and QColorDialog, modal to their owner window.
class QtPrompts final : public Prompts {
public:
    // Asks over `owner`. With `follow_user` (the application's own port, bound to the main
    // window) a question asked while the user works in another window of the program opens
    // over that window instead, so a command reached from a feature window answers there.
    explicit QtPrompts(QWidget* owner, bool follow_user = false);

    std::unique_ptr<Prompts> bound_to(QWidget* owner) override;
    // The window the next question opens over (null: none, the box stands alone).
    QWidget* owner() const;

    void show_info(const std::string& title, const std::string& text) override;
    void show_warning(const std::string& title, const std::string& text) override;
    void show_error(const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    bool ask_ok_cancel(const std::string& title, const std::string& text) override;
    YesNoCancel ask_yes_no_cancel(const std::string& title, const std::string& text) override;
    std::optional<bool> ask_yes_no_or_dismiss(const std::string& title,
                                              const std::string& text) override;
    std::optional<std::filesystem::path> ask_open_filename(
        const std::string& title, const std::vector<FileFilter>& filters,
        const std::filesystem::path& initial_dir = {}) override;
    std::vector<std::filesystem::path> ask_open_filenames(
        const std::string& title, const std::vector<FileFilter>& filters,
        const std::filesystem::path& initial_dir = {}) override;
    std::optional<std::filesystem::path> ask_save_filename(
        const std::string& title, const std::vector<FileFilter>& filters,
        const std::string& default_extension,
        const std::filesystem::path& initial_file = {}) override;
    std::optional<std::filesystem::path> ask_directory(
        const std::string& title, const std::filesystem::path& initial_dir = {}) override;
    std::optional<std::string> ask_color(const std::string& title,
                                         const std::string& initial_color) override;
    std::optional<double> ask_float(const std::string& title, const std::string& prompt,
                                    std::optional<double> initial, double minimum) override;

private:
    QPointer<QWidget> owner_;
    bool follow_user_ = false;
};

}  // namespace quorrin
