// Port for the modal questions a controller asks: message boxes, file and folder dialogs and
// the colour chooser. Controllers get it through their constructor; tests answer from a
// script.
#pragma once

#include <filesystem>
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

// "Label (*.a *.b);;Other (*)" for Qt's file dialogs.
QString qt_filter_string(const std::vector<FileFilter>& filters);

// QMessageBox, QFileDialog and QColorDialog, modal to `parent` (the main window).
class QtPrompts final : public Prompts {
public:
    explicit QtPrompts(QWidget* parent);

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
    QPointer<QWidget> parent_;
};

}  // namespace quorrin
