/*
 * Answers dialog requests from a queue instead of showing windows. Every call is logged with its
 * owner window before an answer is looked for; messages end there, while questions go on to take
 * the front entry of the queue, so a test must script answers in the order the questions will
 * come. Ports made by bound_to keep no script or log of their own: they set the root's owner for
 * the length of one call and forward to it, so all ports share one queue and one log.
 */
#include "qt_support/fake_prompts.h"

#include <stdexcept>

#include <QWidget>

namespace quorrin::testing {

// A null owner_ means that no bound port is in the middle of a call, or that the port in use was
// bound to null; both fall back to the scope's window.
const QWidget* FakePrompts::current_owner() const {
    return owner_ ? owner_ : PromptOwnerScope::current();
}

// Visibility is sampled now because the window may be hidden or destroyed by the time a test reads
// the log; the stored pointer does not keep the widget alive. A null owner counts as not shown.
void FakePrompts::record(const std::string& kind, const std::string& title, const std::string& text) {
    const QWidget* owner = current_owner();
    calls_.push_back({kind, title, text, owner, owner && owner->isVisible()});
}

// Records first, so a question that then throws still appears in calls(). T must be exactly the
// alternative the script holds: script(true) answers ask_yes_no, but the same entry makes
// ask_yes_no_cancel throw.
template <class T>
T FakePrompts::answer(const std::string& kind, const std::string& title, const std::string& text) {
    record(kind, title, text);
    if (answers_.empty())
        throw std::logic_error("no scripted answer for " + kind + " '" + title + "'");
    // The entry leaves the queue before its type is checked, so a mismatched answer is used up and
    // the next question gets the one after it.
    Answer next = std::move(answers_.front());
    answers_.pop_front();
    if (!std::holds_alternative<T>(next))
        throw std::logic_error("scripted answer of another kind for " + kind + " '" + title + "'");
    return std::get<T>(std::move(next));
}

void FakePrompts::show_info(const std::string& title, const std::string& text) {
    record("info", title, text);
}
void FakePrompts::show_warning(const std::string& title, const std::string& text) {
    record("warning", title, text);
}
void FakePrompts::show_error(const std::string& title, const std::string& text) {
    record("error", title, text);
}
bool FakePrompts::ask_yes_no(const std::string& title, const std::string& text) {
    return answer<bool>("yes_no", title, text);
}
bool FakePrompts::ask_ok_cancel(const std::string& title, const std::string& text) {
    return answer<bool>("ok_cancel", title, text);
}
YesNoCancel FakePrompts::ask_yes_no_cancel(const std::string& title, const std::string& text) {
    return answer<YesNoCancel>("yes_no_cancel", title, text);
}
// Does the steps of answer() by hand because two alternatives are accepted here. The recorded kind
// is the same as for ask_yes_no, so calls() does not tell the two apart.
std::optional<bool> FakePrompts::ask_yes_no_or_dismiss(const std::string& title,
                                                       const std::string& text) {
    record("yes_no", title, text);
    if (answers_.empty()) throw std::logic_error("no scripted answer for yes_no '" + title + "'");
    Answer next = std::move(answers_.front());
    answers_.pop_front();
    if (const bool* choice = std::get_if<bool>(&next)) return *choice;
    // A scripted yes becomes true, no becomes false, and cancel becomes an empty optional.
    if (const YesNoCancel* choice = std::get_if<YesNoCancel>(&next)) {
        if (*choice == YesNoCancel::cancel) return std::nullopt;
        return *choice == YesNoCancel::yes;
    }
    throw std::logic_error("scripted answer of another kind for yes_no '" + title + "'");
}
// The filters and starting folder are not recorded, and the call is logged with an empty text.
std::optional<std::filesystem::path> FakePrompts::ask_open_filename(
    const std::string& title, const std::vector<FileFilter>&, const std::filesystem::path&) {
    return answer<std::optional<std::filesystem::path>>("open", title, "");
}
std::vector<std::filesystem::path> FakePrompts::ask_open_filenames(
    const std::string& title, const std::vector<FileFilter>&, const std::filesystem::path&) {
    return answer<std::vector<std::filesystem::path>>("open_many", title, "");
}
std::optional<std::filesystem::path> FakePrompts::ask_save_filename(
    const std::string& title, const std::vector<FileFilter>& filters,
    const std::string& default_extension, const std::filesystem::path& initial_file) {
    // Stored ahead of the answer, so the dialog's settings can be checked even when the script is
    // empty and the question throws.
    save_dialogs_.push_back({title, filters, default_extension, initial_file});
    return answer<std::optional<std::filesystem::path>>("save", title, "");
}
std::optional<std::filesystem::path> FakePrompts::ask_directory(const std::string& title,
                                                                const std::filesystem::path&) {
    return answer<std::optional<std::filesystem::path>>("directory", title, "");
}
// The initial colour goes into the log as the call's text.
std::optional<std::string> FakePrompts::ask_color(const std::string& title,
                                                  const std::string& initial_color) {
    return answer<std::optional<std::string>>("color", title, initial_color);
}
std::optional<double> FakePrompts::ask_float(const std::string& title, const std::string& prompt,
                                             std::optional<double> initial, double minimum) {
    // Entries follow the ask_float calls alone, so an index here differs from the one in calls()
    // once other prompts are mixed in.
    number_asks_.push_back({initial, minimum});
    return answer<std::optional<double>>("float", title, prompt);
}

// Forwards every question to the script of `root`, recording `owner` as the window asked over.
class BoundFakePrompts final : public Prompts {
public:
    BoundFakePrompts(FakePrompts& root, QWidget* owner) : root_(root), owner_(owner) {}

private:
    template <class Ask>
    auto over(Ask ask) {
        // The earlier value is kept rather than assumed null, so a call made while another is in
        // progress puts back the right window.
        const QWidget* before = root_.owner_;
        root_.owner_ = owner_;
        // A destructor does the restoring because ask() may throw std::logic_error; otherwise the
        // root would go on naming this window for later calls.
        struct Restore {
            FakePrompts& root;
            const QWidget* before;
            ~Restore() { root.owner_ = before; }
        } restore{root_, before};
        return ask();
    }

public:
    // Binds from the root, so the new port's owner replaces this one instead of nesting under it.
    std::unique_ptr<Prompts> bound_to(QWidget* owner) override { return root_.bound_to(owner); }
    void show_info(const std::string& title, const std::string& text) override {
        over([&] { root_.show_info(title, text); });
    }
    void show_warning(const std::string& title, const std::string& text) override {
        over([&] { root_.show_warning(title, text); });
    }
    void show_error(const std::string& title, const std::string& text) override {
        over([&] { root_.show_error(title, text); });
    }
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        return over([&] { return root_.ask_yes_no(title, text); });
    }
    bool ask_ok_cancel(const std::string& title, const std::string& text) override {
        return over([&] { return root_.ask_ok_cancel(title, text); });
    }
    YesNoCancel ask_yes_no_cancel(const std::string& title, const std::string& text) override {
        return over([&] { return root_.ask_yes_no_cancel(title, text); });
    }
    std::optional<bool> ask_yes_no_or_dismiss(const std::string& title,
                                              const std::string& text) override {
        return over([&] { return root_.ask_yes_no_or_dismiss(title, text); });
    }
    std::optional<std::filesystem::path> ask_open_filename(
        const std::string& title, const std::vector<FileFilter>& filters,
        const std::filesystem::path& initial_dir) override {
        return over([&] { return root_.ask_open_filename(title, filters, initial_dir); });
    }
    std::vector<std::filesystem::path> ask_open_filenames(
        const std::string& title, const std::vector<FileFilter>& filters,
        const std::filesystem::path& initial_dir) override {
        return over([&] { return root_.ask_open_filenames(title, filters, initial_dir); });
    }
    std::optional<std::filesystem::path> ask_save_filename(
        const std::string& title, const std::vector<FileFilter>& filters,
        const std::string& default_extension, const std::filesystem::path& initial_file) override {
        return over([&] { return root_.ask_save_filename(title, filters, default_extension, initial_file); });
    }
    std::optional<std::filesystem::path> ask_directory(
        const std::string& title, const std::filesystem::path& initial_dir) override {
        return over([&] { return root_.ask_directory(title, initial_dir); });
    }
    std::optional<std::string> ask_color(const std::string& title,
                                         const std::string& initial_color) override {
        return over([&] { return root_.ask_color(title, initial_color); });
    }
    std::optional<double> ask_float(const std::string& title, const std::string& prompt,
                                    std::optional<double> initial, double minimum) override {
        return over([&] { return root_.ask_float(title, prompt, initial, minimum); });
    }

private:
    // Held by reference, so the root must outlive every port bound to it.
    FakePrompts& root_;
    QWidget* owner_;
};

std::unique_ptr<Prompts> FakePrompts::bound_to(QWidget* owner) {
    return std::make_unique<BoundFakePrompts>(*this, owner);
}

}  // namespace quorrin::testing
