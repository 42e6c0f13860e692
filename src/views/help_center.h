// The Help Center: the searchable offline reader of the built-in lessons, with screenshots
// fitted to the reading pane and opened full size on a click. One window at a time, kept in
// the application object's `help_center`.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>
#include <QImage>
#include <QSize>
#include <QString>
#include <QTextCharFormat>
#include <QWidget>
#include <opencv2/core.hpp>

#include "annotation_core/help/help_content.h"
#include "platform/ui_helpers.h"
#include "ports/ui_scheduler.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextBrowser;
class QTextCursor;

namespace quorrin {

class OstrealApp;

// The folder the lesson screenshots are read from: help_assets in the program's folder.
std::filesystem::path help_assets_folder();

class HelpCenter final : public QWidget {
public:
    // Builds and shows the window over the main window; `assets` is where the screenshots
    // are looked up.
    HelpCenter(OstrealApp& app, QWidget* parent, std::filesystem::path assets = help_assets_folder());
    ~HelpCenter() override;

    // Restores, raises and focuses the window.
    void focus();

    // Refills the list from the entry's text and shows the first match highlighted.
    void filter();
    // Shows the lesson at `position` of the filtered list; nothing outside it.
    void show_lesson(std::size_t position, std::string_view query = {});
    void previous();
    void next();
    // Queues one re-fit of the screenshots when the pane's size changed since the last one.
    void schedule_refit();
    // Fits every screenshot of the page to the pane again; unchanged sizes are kept.
    void refit();
    // A new full-size window of a screenshot, titled with its caption.
    QWidget* open_full_view(const QString& file, const QString& caption);

    struct Screenshot {
        int position = 0;  // the image's place in the pane's document
        cv::Mat source;    // decoded once, RGB
        HelpSize size;     // as shown now
        QString file;
        QString caption;
        QString resource;  // the document's name for the shown picture
        QImage picture;    // the shown picture: the fitted pixels in their border
    };

    QLineEdit* search_entry() const { return search_; }
    QListWidget* lesson_list() const { return list_; }
    QTextBrowser* pane() const { return pane_; }
    QLabel* position_label() const { return position_; }
    QPushButton* previous_button() const { return previous_; }
    QPushButton* next_button() const { return next_; }
    const std::vector<std::size_t>& filtered_topics() const { return filtered_topics_; }
    const std::vector<Screenshot>& screenshots() const { return screenshots_; }
    bool refit_pending() const { return pending_refit_.has_value(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Tag {
        QString name;
        QTextCharFormat chars;
        std::optional<int> top, bottom, first_margin, margin, right;
        bool centred = false;
        bool boxed = false;  // the background covers the whole line
    };
    struct Span {
        int start, end;
        std::size_t tag;
    };

    void build();
    void build_tags();
    std::size_t tag_index(const std::string& name) const;
    void fill_list(bool select_first);
    void write_runs(const std::vector<HelpRun>& runs);
    void write_text(QTextCursor& cursor, const std::string& text, const std::string& tag);
    void write_screenshot(QTextCursor& cursor, const HelpPair& image);
    void insert_screenshot(QTextCursor& cursor, Screenshot shot, const std::string& caption);
    void highlight(const std::string& query);
    void on_row_selected();
    void step(int offset);
    void cancel_refit();
    // The picture shown for `source` at `size`: the fitted pixels in a 1-pixel border.
    QImage framed(const cv::Mat& source, HelpSize size) const;
    HelpSize fit_for_pane(const cv::Mat& source) const;

    OstrealApp& app_;
    std::filesystem::path assets_;
    ModernPalette palette_;
    std::vector<Tag> tags_;
    std::vector<Span> spans_;
    std::string query_;
    std::vector<std::size_t> filtered_topics_;
    std::vector<Screenshot> screenshots_;
    std::vector<Screenshot> previous_page_;
    std::optional<QSize> last_refit_size_;
    std::optional<CallbackId> pending_refit_;
    int pending_block_tag_ = -1;
    int page_number_ = 0;

    QLineEdit* search_ = nullptr;
    QListWidget* list_ = nullptr;
    QTextBrowser* pane_ = nullptr;
    QLabel* position_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
};

// The open Help Center raised and focused, or a new one stored in `help_center`.
HelpCenter* show_help_center(OstrealApp& app);

}  // namespace quorrin
