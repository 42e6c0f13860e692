/*
 * Lists recovery snapshots in a non-modal window and passes the chosen snapshot's identifier to
 * one of three callbacks. show() stores the callbacks, then refills the open window or builds a
 * new one; set_records() keeps the data and fill_rows() turns it into rows that carry their
 * identifier. A button click goes through on_button(), which reads the selection, asks before
 * discarding and runs the callback. The window deletes itself on closing, so window_ and tree_ can
 * be null at any time between calls and are tested before use.
 */
#include "views/recovery_view.h"

#include <cctype>
#include <utility>

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include "ports/prompts.h"
#include "runtime/exception_hooks.h"
#include "platform/ui_helpers.h"
#include "platform/window_placement.h"
#include "platform/qt_text.h"
#include "views/feature_window.h"

namespace quorrin {
namespace {

// Each row stores its snapshot's identifier under this role in column 0, so a selection leads back
// to its record without the identifier being displayed.
constexpr int ROW_ID_ROLE = Qt::UserRole;
constexpr int MIN_COLUMN_WIDTH = 55;


// `width` is the starting width in pixels. The order of the entries in the table below must match
// the order of the texts in row_texts(), as nothing else ties a heading to its cell.
struct RecoveryColumn {
    const char* id;
    const char* heading;
    int width;
};

// Only the last column stretches with the window.
constexpr RecoveryColumn RECOVERY_COLUMNS[] = {
    {"created", "Saved At", 145}, {"type", "Source", 90},  {"name", "Document", 170},
    {"objects", "Objects", 65},   {"source", "Original Location", 310},
};

// Date and time to the second, with a blank instead of the "T".
std::string saved_at_text(std::string created_at) {
    for (char& c : created_at) {
        if (c == 'T') c = ' ';
    }
    // Nineteen characters hold YYYY-MM-DD HH:MM:SS, so fractions of a second and a zone suffix are
    // cut off. A shorter or empty string comes back whole.
    return created_at.substr(0, 19);
}

std::string capitalised(std::string text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // toupper and tolower are undefined for negative values, which a plain char can hold for
        // non-ASCII bytes, hence the unsigned step.
        const auto c = static_cast<unsigned char>(text[i]);
        text[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    return text;
}

QStringList row_texts(const RecoveryRecord& record) {
    // A missing path and an empty one are treated alike; both show "Unsaved image".
    const bool has_source = record.source_path && !record.source_path->empty();
    return {qt_text(saved_at_text(record.created_at)), qt_text(capitalised(record.source_kind)),
            qt_text(record.display_name), QString::number(record.shape_count),
            has_source ? qt_text(*record.source_path) : QString("Unsaved image")};
}

}  // namespace

RecoveryView::RecoveryView(QWidget* root) : root_(root) {}

RecoveryView::~RecoveryView() {
    // Its buttons call into this object: the window must not outlive it.
    delete window_.data();
}

QWidget* RecoveryView::show(const std::vector<RecoveryRecord>& records, Callback on_recover,
                            Callback on_open_copy, Callback on_discard) {
    // Replaced before anything else, so an already open window also uses the new callbacks from
    // here on.
    on_recover_ = std::move(on_recover);
    on_open_copy_ = std::move(on_open_copy);
    on_discard_ = std::move(on_discard);
    // Qt counts a minimized window as visible, so it takes this branch and is restored below.
    if (window_ && window_->isVisible()) {
        set_records(records);
        if (window_->isMinimized()) window_->showNormal();
        window_->raise();
        window_->activateWindow();
        return window_;
    }
    close();  // one closed by its title bar may still wait for deletion
    // build() has to come before set_records(), which fills rows only when window_ and tree_ are
    // set. Showing comes last, so the window appears with its rows in place.
    build();
    set_records(records);
    window_->show();
    return window_;
}

void RecoveryView::build() {
    // Parented to the main window, so it stays above it and goes with it.
    auto* window = new QWidget(root_, transient_window_flags());
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName("recovery_window");
    window->setWindowTitle("Recover Unsaved Work");
    size_by_layout(window, {860, 480}, {700, 400});
    set_dark_titlebar(window, is_windows_dark_mode());

    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* content = new QVBoxLayout();
    content->setContentsMargins(14, 14, 14, 14);
    content->setSpacing(0);
    auto* heading = new QLabel("Unsaved work from an earlier session is available.", window);
    heading->setObjectName("heading");
    QFont heading_font = heading->font();
    heading_font.setPointSize(11);
    heading_font.setBold(true);
    heading->setFont(heading_font);
    content->addWidget(heading, 0, Qt::AlignLeft);
    content->addSpacing(5);
    auto* explanation = new QLabel(
        "Recover opens the selected snapshot as an unsaved document. Open as Copy creates a "
        "separate .quorproj and never overwrites the original.",
        window);
    explanation->setObjectName("explanation");
    explanation->setWordWrap(true);
    // No alignment: an aligned label gets its size hint's width (a guess of about 240 pixels)
    // while its height is reserved for the layout's full width, which cuts off its lines.
    content->addWidget(explanation);
    content->addSpacing(10);

    auto* tree = new QTreeWidget(window);
    tree->setObjectName("recoveries");
    tree->setColumnCount(static_cast<int>(std::size(RECOVERY_COLUMNS)));
    QStringList headings;
    for (const RecoveryColumn& column : RECOVERY_COLUMNS) headings << column.heading;
    tree->setHeaderLabels(headings);
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A permanent scroll bar keeps the width available to the columns the same however many rows
    // there are.
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QHeaderView* header = tree->header();
    header->setMinimumSectionSize(MIN_COLUMN_WIDTH);
    // The last column takes whatever width is left, so its 310 is no more than a starting value;
    // the others keep theirs until the user drags them.
    header->setStretchLastSection(true);
    for (int i = 0; i < static_cast<int>(std::size(RECOVERY_COLUMNS)); ++i) {
        header->setSectionResizeMode(i, QHeaderView::Interactive);
        tree->setColumnWidth(i, RECOVERY_COLUMNS[i].width);
    }
    content->addWidget(tree, 1);
    outer->addLayout(content, 1);

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(14, 0, 14, 14);
    footer->setSpacing(0);
    auto button = [window](const char* text, const char* name) {
        auto* result = new QPushButton(text, window);
        result->setObjectName(name);
        return result;
    };
    QPushButton* recover = button("Recover", "recover");
    QPushButton* open_copy = button("Open as Copy", "open_copy");
    QPushButton* discard = button("Discard", "discard");
    QPushButton* later = button("Later", "later");
    footer->addWidget(recover);
    footer->addSpacing(6);
    footer->addWidget(open_copy);
    footer->addSpacing(6);
    footer->addWidget(discard);
    footer->addStretch(1);
    footer->addWidget(later);
    outer->addLayout(footer);

    // The lambdas read the callback members at the time of the click, not now, which is how
    // callbacks replaced by a later show() reach these buttons. With `window` as context, the
    // connections end when it is deleted.
    QObject::connect(recover, &QPushButton::clicked, window,
                     guarded([this] { on_button(on_recover_, false); }));
    QObject::connect(open_copy, &QPushButton::clicked, window,
                     guarded([this] { on_button(on_open_copy_, false); }));
    QObject::connect(discard, &QPushButton::clicked, window,
                     guarded([this] { on_button(on_discard_, true); }));
    // Later and the title bar's close button only close: the snapshots stay for the next start.
    QObject::connect(later, &QPushButton::clicked, window, guarded([this] { close(); }));
    // Set at the very end: from here on the other methods treat the window as open.
    window_ = window;
    tree_ = tree;
}

void RecoveryView::set_records(const std::vector<RecoveryRecord>& records) {
    order_ = records;
    records_.clear();
    // If an identifier occurs twice, the map keeps the later record while order_ keeps both, so
    // the list can have more rows than the map has entries.
    for (const RecoveryRecord& record : records) records_.insert_or_assign(record.recovery_id, record);
    if (window_ && tree_) fill_rows();
}

void RecoveryView::fill_rows() {
    // Deletes the old items, and the selection with them. The new ones belong to the tree once
    // they are added below.
    tree_->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<int>(order_.size()));
    for (const RecoveryRecord& record : order_) {
        auto* item = new QTreeWidgetItem(row_texts(record));
        item->setData(0, ROW_ID_ROLE, qt_text(record.recovery_id));
        items.append(item);
    }
    tree_->addTopLevelItems(items);
    // Preselects the first row so that the buttons have a target right away. With no records
    // nothing is selected, and a button then leads to the notice in on_button().
    if (!items.isEmpty()) {
        tree_->setCurrentItem(items.front());
        items.front()->setSelected(true);
        tree_->setFocus();
    }
}

// Empty when the window is closed or no row is selected. The tree allows a single selection, so
// the first item is the whole selection.
std::optional<std::string> RecoveryView::selected_id() const {
    if (!tree_) return std::nullopt;
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    if (selected.isEmpty()) return std::nullopt;
    return selected.front()->data(0, ROW_ID_ROLE).toString().toStdString();
}

void RecoveryView::on_button(const Callback& callback, bool confirm_discard) {
    // Copied out before the prompt, so the callback gets the row that was selected at the click
    // even if the rows are refilled while the question is open.
    const std::optional<std::string> id = selected_id();
    QtPrompts over_window(window_);
    if (!id) {
        over_window.show_info("Recovery", "Select a recovery snapshot first.");
        return;
    }
    if (confirm_discard &&
        !over_window.ask_yes_no("Discard Recovery",
                                "Permanently discard the selected recovery snapshot?")) {
        return;
    }
    // A copy: the callback may show the window again and replace the callbacks.
    const Callback run = callback;
    // An empty callback is skipped, so that button then has no effect beyond its prompt.
    if (run) run(*id);
}

// A path means the work was saved as a separate project and is named in the message; without one
// the user is told that the document still has to be saved.
void RecoveryView::notify_recovered(const std::optional<std::string>& copy_path) {
    QtPrompts over_main_window(root_);
    if (copy_path) {
        over_main_window.show_info("Recovery Complete",
                                   "Recovered work was opened as a separate project:\n" + *copy_path);
    } else {
        over_main_window.show_info(
            "Recovery Complete",
            "Recovered work is open as an unsaved document. Use Save Project As to keep it.");
    }
}

void RecoveryView::show_error(const std::string& detail) {
    // close() clears window_ at once, so an error reported after it appears over the main window.
    QtPrompts prompts(window_ ? window_.data() : root_.data());
    prompts.show_error("Recovery Failed", "The snapshot could not be recovered:\n" + detail);
}

void RecoveryView::close() {
    if (window_) {
        QWidget* window = window_;
        // Cleared before closing, so code that runs during the close already finds no window, and
        // a second close() does nothing.
        window_ = nullptr;
        // Deleted later (WA_DeleteOnClose): close() may run inside one of its buttons' slots.
        window->close();
    }
    // Cleared by hand because deletion is deferred: the tree still exists for a while, and its
    // QPointer would go on pointing to it.
    tree_ = nullptr;
}

}  // namespace quorrin
