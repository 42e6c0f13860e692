// A Prompts that answers from a script and records every title and text it was shown.
#pragma once

#include <deque>
#include <variant>

#include "ports/prompts.h"

namespace quorrin::testing {

struct PromptCall {
    std::string kind;  // "info", "warning", "error", "yes_no", "yes_no_cancel", "open", ...
    std::string title;
    std::string text;
    // The window it was asked over: the one a bound port or a task's outcome names; null for
    // the port itself (the main window, or the window the user works in).
    const QWidget* owner = nullptr;
    bool owner_shown = false;  // whether that window was on screen when asked
};

// What a save dialog was opened with.
struct SaveDialogCall {
    std::string title;
    std::vector<FileFilter> filters;
    std::string default_extension;
    std::filesystem::path initial_file;
};

class FakePrompts final : public Prompts {
public:
    using Answer = std::variant<bool, YesNoCancel, std::optional<std::filesystem::path>,
                                std::vector<std::filesystem::path>, std::optional<std::string>,
                                std::optional<double>>;

    // Queues the answer to the next question; a question without a scripted answer, or with
    // one of the wrong kind, throws std::logic_error naming it.
    void script(Answer answer) { answers_.push_back(std::move(answer)); }
    // A port that answers from this script and records `owner` on each call.
    std::unique_ptr<Prompts> bound_to(QWidget* owner) override;
    const std::vector<PromptCall>& calls() const { return calls_; }
    std::size_t unanswered() const { return answers_.size(); }
    const std::vector<SaveDialogCall>& save_dialogs() const { return save_dialogs_; }

    void show_info(const std::string& title, const std::string& text) override;
    void show_warning(const std::string& title, const std::string& text) override;
    void show_error(const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    bool ask_ok_cancel(const std::string& title, const std::string& text) override;
    YesNoCancel ask_yes_no_cancel(const std::string& title, const std::string& text) override;
    // Answered by a scripted truth value, or dismissed by a scripted YesNoCancel::cancel.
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
    // Recorded with the prompt as its text; the initial value and minimum in `number_asks`.
    std::optional<double> ask_float(const std::string& title, const std::string& prompt,
                                    std::optional<double> initial, double minimum) override;
    struct NumberAsk {
        std::optional<double> initial;
        double minimum = 0.0;
    };
    const std::vector<NumberAsk>& number_asks() const { return number_asks_; }

private:
    friend class BoundFakePrompts;
    // The bound port's window, else the task outcome's (PromptOwnerScope), else none.
    const QWidget* current_owner() const;
    void record(const std::string& kind, const std::string& title, const std::string& text);
    template <class T>
    T answer(const std::string& kind, const std::string& title, const std::string& text);

    std::deque<Answer> answers_;
    std::vector<PromptCall> calls_;
    std::vector<SaveDialogCall> save_dialogs_;
    std::vector<NumberAsk> number_asks_;
    const QWidget* owner_ = nullptr;  // of the call in progress
};

}  // namespace quorrin::testing
