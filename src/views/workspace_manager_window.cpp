/*
 * Shows the workspace's images in a filterable table, edits the metadata of the selected ones, and
 * offers buttons to add, order, relink, remove and open images. build() creates and connects the
 * widgets but lists nothing; refresh() makes the rows from the manifest, and the methods here that
 * change items call it afterwards. A row refers to its item in two ways: by an id in column 0,
 * which survives reordering, and by a number in column 1, which selected_indices() turns back into
 * an index. Thumbnails are cached in the application object, so they last beyond this window.
 */
#include "views/workspace_manager_window.h"

#include <numeric>
#include <algorithm>
#include <filesystem>

#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QGroupBox>
#include <QSplitter>
#include <QVBoxLayout>
#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/workspace/workspace_service.h"
#include "app/application_controllers.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"
#include "app/ostreal_app.h"
#include "platform/window_placement.h"
#include "platform/table_columns.h"
#include "views/feature_window.h"
#include "platform/qt_text.h"

namespace quorrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* ALL_STATUSES = "All statuses";
constexpr const char* ALL_SPLITS = "All splits";
// Column 0 holds the item's id under this role. The next role, UserRole + 1, carries the "current"
// and "missing" marks on columns 1 and 2.
constexpr int ID_ROLE = Qt::UserRole;


std::string manager_std_text(const QString& text) { return text.toUtf8().toStdString(); }

// The fallback stands in for null only: an empty string is returned as it is, and a value that is
// not a string is turned into text.
std::string manager_item_text(const Json& item, std::string_view key, std::string_view fallback = "") {
    const Json& value = member(item, key);
    if (value.is_null()) return std::string(fallback);
    return value.is_string() ? value.get<std::string>() : str_of(value);
}

// refresh() joins with a space for searching and with ", " for display; fill_editor() uses ", "
// too, which save_metadata() splits again at the commas. Anything but an array counts as no tags.
std::string joined_tags(const Json& item, std::string_view separator) {
    std::string text;
    const Json& tags = member(item, "tags");
    if (!tags.is_array()) return text;
    for (const Json& tag : tags) {
        if (!text.empty()) text += separator;
        text += tag.is_string() ? tag.get<std::string>() : str_of(tag);
    }
    return text;
}

// The managed image reduced with Lanczos filtering to fit the thumbnail box, never enlarged.
QImage make_thumbnail(const fs::path& path) {
    try {
        const cv::Mat rgb = read_image_rgb(path);
        // The tighter side decides, and 1.0 caps the factor. If the width allows 0.5 and the
        // height 0.25, the scale is 0.25; if they allow 2 and 3, it stays 1.
        const double scale = std::min({1.0, double(WorkspaceManagerWindow::THUMBNAIL_WIDTH) / rgb.cols,
                                       double(WorkspaceManagerWindow::THUMBNAIL_HEIGHT) / rgb.rows});
        cv::Mat small = rgb;
        if (scale < 1.0) {
            // Each side keeps at least one pixel, since cv::resize rejects an empty size. A 4000
            // by 3 image at scale 0.02 rounds to 80 by 0 and is raised to 80 by 1.
            const cv::Size size(std::max(1, int(std::lround(rgb.cols * scale))),
                                std::max(1, int(std::lround(rgb.rows * scale))));
            cv::resize(rgb, small, size, 0, 0, cv::INTER_LANCZOS4);
        }
        const cv::Mat packed = small.isContinuous() ? small : small.clone();
        // This QImage only borrows the pixels of packed, which go away when the function returns;
        // copy() gives the result its own memory. The row step is passed because QImage would
        // otherwise assume rows aligned to four bytes.
        return QImage(packed.data, packed.cols, packed.rows, static_cast<qsizetype>(packed.step),
                      QImage::Format_RGB888)
            .copy();
    } catch (const std::exception&) {
        return QImage();  // an image that cannot be decoded gets no thumbnail
    }
}

}  // namespace

WorkspaceManagerWindow::WorkspaceManagerWindow(OstrealApp& app, QWidget* parent)
    : QWidget(parent, transient_window_flags()), app_(app), prompts_(app.prompts().bound_to(this)) {
    setObjectName("workspace_manager_window");
    setWindowTitle("Multi-Image Workspace Manager");
    // Closing also deletes the window, so closeEvent() clears the application's pointer to it on
    // the way out.
    setAttribute(Qt::WA_DeleteOnClose);
    build();
}

// The workspace data must be loaded before this runs, as the manifest is dereferenced at once.
// Signals are connected last, after the combo boxes have their entries: the first entry added to a
// box changes its current index and would otherwise start a refresh() on a half-built window.
void WorkspaceManagerWindow::build() {
    auto* layout = new QVBoxLayout(this);
    const Json& manifest = *app_._ensure_workspace_service().data;

    auto* header = new QHBoxLayout();
    _workspace_manager_name_var = new QLabel(qt_text(manager_item_text(manifest, "name", "Workspace")), this);
    QFont bold = _workspace_manager_name_var->font();
    bold.setBold(true);
    _workspace_manager_name_var->setFont(bold);
    _workspace_manager_summary = new QLabel(this);
    _workspace_manager_summary->setObjectName("workspace_manager_summary");
    header->addWidget(_workspace_manager_name_var);
    header->addStretch(1);
    header->addWidget(_workspace_manager_summary);
    layout->addLayout(header);

    auto* filters = new QHBoxLayout();
    filters->addWidget(new QLabel("Search:", this));
    _workspace_search_var = new QLineEdit(this);
    _workspace_search_var->setObjectName("workspace_search");
    _workspace_search_var->setMinimumWidth(_workspace_search_var->fontMetrics().averageCharWidth() * 28);
    filters->addWidget(_workspace_search_var);
    // Without a first entry the box offers only values an item can be given, as the editor needs.
    // The filters pass an "All ..." entry, which refresh() recognises by its text.
    const auto choice = [this](const char* first, const auto& values) {
        auto* box = new QComboBox(this);
        box->setEditable(false);
        if (first) box->addItem(first);
        for (std::string_view value : values) box->addItem(qt_text(value));
        box->setMinimumContentsLength(15);
        return box;
    };
    _workspace_status_filter = choice(ALL_STATUSES, WORKSPACE_STATUSES);
    _workspace_split_filter = choice(ALL_SPLITS, WORKSPACE_SPLITS);
    filters->addWidget(_workspace_status_filter);
    filters->addWidget(_workspace_split_filter);
    filters->addStretch(1);
    layout->addLayout(filters);

    auto* pane = new QSplitter(Qt::Horizontal, this);
    auto* tree = new FeatureTable(pane);
    _workspace_tree = tree;
    _workspace_tree->setObjectName("workspace_tree");
    _workspace_tree->setColumnCount(7);
    _workspace_tree->setHeaderLabels({"Preview", "#", "Image", "Status", "Split", "Objects", "Tags"});
    // One width per column, in the order of the header labels; their sum, 756, is the width set
    // below. Another column also means raising the 7 in setColumnCount() and in the colour loops
    // of refresh().
    const int widths[] = {76, 45, 220, 100, 90, 65, 160};
    // The pane opens wide enough for every column.
    tree->set_columns_width(std::accumulate(std::begin(widths), std::end(widths), 0));
    // The thumbnail column keeps its width; the others share the table's spare width, and
    // narrower than their widths the table scrolls sideways rather than cut their texts.
    share_column_widths(_workspace_tree, {std::begin(widths), std::end(widths)}, false, 1);
    _workspace_tree->setRootIsDecorated(false);
    _workspace_tree->setUniformRowHeights(true);
    _workspace_tree->setIconSize(QSize(THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT));
    _workspace_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _workspace_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _workspace_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _workspace_tree->setProperty("style_class", "Workspace.Treeview");

    auto* editor = new QGroupBox("Selected Image Metadata", pane);
    auto* form = new QVBoxLayout(editor);
    form->addWidget(new QLabel("Status", editor));
    status_choice = choice(nullptr, WORKSPACE_STATUSES);
    status_choice->setParent(editor);
    form->addWidget(status_choice);
    form->addWidget(new QLabel("Dataset split", editor));
    split_choice = choice(nullptr, WORKSPACE_SPLITS);
    split_choice->setParent(editor);
    form->addWidget(split_choice);
    form->addWidget(new QLabel("Tags (comma separated)", editor));
    tags_entry = new QLineEdit(editor);
    form->addWidget(tags_entry);
    form->addWidget(new QLabel("Notes", editor));
    notes_text = new QPlainTextEdit(editor);
    notes_text->setWordWrapMode(QTextOption::WordWrap);
    notes_text->setFixedHeight(notes_text->fontMetrics().lineSpacing() * 4 + 12);
    form->addWidget(notes_text);
    auto* save = new QPushButton("Save Metadata", editor);
    buttons_["Save Metadata"] = save;
    form->addWidget(save);
    form->addStretch(1);
    pane->addWidget(_workspace_tree);
    pane->addWidget(editor);
    pane->setStretchFactor(0, 4);
    pane->setStretchFactor(1, 2);
    layout->addWidget(pane, 1);

    auto* grid = new QGridLayout();
    // The texts double as keys in buttons_. The read-only list, the on_click calls and button()
    // look them up, so a changed text must be changed there as well.
    const char* labels[] = {"Add Images", "Add Folder", "Open Selected", "Previous", "Next",
                            "Move Up",    "Move Down",  "Relink",        "Remove",   "Close"};
    for (int i = 0; i < 10; ++i) {
        auto* button = new QPushButton(labels[i], this);
        buttons_[labels[i]] = button;
        // Five buttons to a row: "Relink" is entry 7, so 7 / 5 = 1 and 7 % 5 = 2 put it in the
        // second row, third column.
        grid->addWidget(button, i / 5, i % 5);
    }
    for (int column = 0; column < 5; ++column) grid->setColumnStretch(column, 1);
    layout->addLayout(grid);

    // A read-only workspace keeps "Open Selected", "Previous", "Next" and "Close". save_metadata()
    // and move_selected() also call ensure_workspace_writable() themselves, so they do not depend
    // on the button state alone.
    if (app_._workspace_read_only) {
        for (const char* label : {"Save Metadata", "Add Images", "Add Folder", "Move Up",
                                  "Move Down", "Relink", "Remove"}) {
            buttons_[label]->setEnabled(false);
        }
    }

    OstrealApp& app = app_;
    // The label must be a key filled in above: operator[] would add an empty entry for an unknown
    // text, and connect() would get a null sender.
    const auto on_click = [this](const char* label, auto action) {
        connect(buttons_[label].data(), &QPushButton::clicked, this, guarded(action));
    };
    on_click("Save Metadata", [this] { save_metadata(); });
    on_click("Add Images", [&app] { app.add_images_to_workspace(); });
    on_click("Add Folder", [&app] { app.add_folder_to_workspace(); });
    on_click("Open Selected", [this] { open_selected(); });
    on_click("Previous", [&app] { app.previous_workspace_image(); });
    on_click("Next", [&app] { app.next_workspace_image(); });
    on_click("Move Up", [this] { move_selected(-1); });
    on_click("Move Down", [this] { move_selected(1); });
    on_click("Relink", [this] { relink_selected(); });
    on_click("Remove", [this] { remove_selected(); });
    on_click("Close", [this] { close(); });
    // Selecting another row loads its item into the editor and replaces whatever was typed there
    // without being saved.
    connect(_workspace_tree.data(), &QTreeWidget::itemSelectionChanged, this,
            guarded([this] { fill_editor(); }));
    connect(_workspace_tree.data(), &QTreeWidget::itemDoubleClicked, this,
            guarded([this] { open_selected(); }));
    // Each edit of the search text rebuilds the rows; the cache in update_thumbnails() spares
    // unchanged files from being decoded again.
    connect(_workspace_search_var.data(), &QLineEdit::textChanged, this,
            guarded([this] { refresh(); }));
    connect(_workspace_status_filter.data(), &QComboBox::currentIndexChanged, this,
            guarded([this] { refresh(); }));
    connect(_workspace_split_filter.data(), &QComboBox::currentIndexChanged, this,
            guarded([this] { refresh(); }));
}

QPushButton* WorkspaceManagerWindow::button(const std::string& label) const {
    const auto found = buttons_.find(label);
    return found == buttons_.end() ? nullptr : found->second.data();
}

void WorkspaceManagerWindow::closeEvent(QCloseEvent* event) {
    // Only its own entry is cleared: should the application hold another manager window by now,
    // that one stays registered.
    if (app_.workspace_manager_window == this) app_.workspace_manager_window = nullptr;
    QWidget::closeEvent(event);
}

// Works in three steps: find the items whose cached thumbnail no longer fits the file, decode
// those in parallel, then store the results on the calling thread. Each index must be a valid
// position in the items, as none is checked here. The cache is keyed by id, so reordering does not
// invalidate it.
void WorkspaceManagerWindow::update_thumbnails(const std::vector<long long>& indices) {
    WorkspaceService& workspace = app_._ensure_workspace_service();
    const Json& items = workspace.items();
    struct Pending {
        std::string id;
        fs::path path;
        std::uintmax_t size;
        fs::file_time_type modified;
        QImage image;
    };
    std::vector<Pending> pending;
    for (long long index : indices) {
        const Json& item = items[static_cast<std::size_t>(index)];
        const std::string id = workspace_item_id(item);
        fs::path path;
        try {
            path = workspace.absolute(workspace_item_managed_image(item));
        } catch (const ValueError&) {
            // The old picture is erased rather than left to stand for a file that cannot be
            // located.
            app_._workspace_thumbnails.erase(id);
            continue;
        }
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(path, ec);
        // The time is read only if the size was: a successful second call would clear ec and hide
        // the first failure. Either failure ends in the branch below.
        const fs::file_time_type modified = ec ? fs::file_time_type{} : fs::last_write_time(path, ec);
        if (ec) {
            app_._workspace_thumbnails.erase(id);
            continue;
        }
        const auto cached = app_._workspace_thumbnails.find(id);
        // Size and modification time together stand for the content. An image that failed to
        // decode is cached too, with an empty icon, so it is not tried again until one of the two
        // changes.
        if (cached != app_._workspace_thumbnails.end() && cached->second.file_size == size &&
            cached->second.modified == modified) {
            continue;
        }
        pending.push_back({id, path, size, modified, QImage()});
    }
    // Decoding is the cost of a first refresh: spread over the cores.
    parallel_for(pending.size(), 1, [&](std::size_t begin, std::size_t end) {
        // Relies on parallel_for handing out ranges that do not overlap: each worker then writes
        // only its own entries, and pending no longer grows, so no lock is needed.
        // make_thumbnail() turns decoding errors into a null image instead of letting them leave a
        // worker.
        for (std::size_t i = begin; i < end; ++i) pending[i].image = make_thumbnail(pending[i].path);
    });
    for (Pending& made : pending) {
        // The cache and QPixmap stay out of the parallel part. Qt wants pixmaps made on the GUI
        // thread, which is why the workers produce a QImage and the conversion waits until here.
        WorkspaceThumbnail& thumbnail = app_._workspace_thumbnails[made.id];
        thumbnail.file_size = made.size;
        thumbnail.modified = made.modified;
        thumbnail.image = std::move(made.image);
        thumbnail.icon = thumbnail.image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(thumbnail.image));
    }
}

// Rebuilds the table in a fixed order: remember the selection, filter the items, update their
// thumbnails, replace the rows, restore the selection, total the summary. The selection is
// remembered by id, since reordering or removing items shifts the numbers. Without an open
// workspace or a table it does nothing.
void WorkspaceManagerWindow::refresh() {
    WorkspaceService& workspace = app_._ensure_workspace_service();
    if (!workspace.path || !workspace.data || !_workspace_tree) return;
    std::vector<std::string> selected;
    for (QTreeWidgetItem* row : _workspace_tree->selectedItems()) {
        selected.push_back(manager_std_text(row->data(0, ID_ROLE).toString()));
    }
    // Blanks around the query are dropped, so a query of spaces alone filters nothing.
    const std::string query = casefold(strip(manager_std_text(_workspace_search_var->text())));
    const std::string status_filter = manager_std_text(_workspace_status_filter->currentText());
    const std::string split_filter = manager_std_text(_workspace_split_filter->currentText());
    const Json& items = workspace.items();

    std::vector<long long> listed;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Json& item = items[i];
        if (!query.empty()) {
            // The fields are searched as one text, so a match may run from one into the next: with
            // the name "a.png" and the notes "blurred", the query "png blur" is found. Both sides
            // are casefolded, which makes the search ignore case.
            const std::string haystack =
                casefold(manager_item_text(item, "display_name") + " " + manager_item_text(item, "notes") + " " +
                         joined_tags(item, " "));
            if (haystack.find(query) == std::string::npos) continue;
        }
        if (status_filter != ALL_STATUSES && manager_item_text(item, "status") != status_filter) continue;
        if (split_filter != ALL_SPLITS && manager_item_text(item, "split") != split_filter) continue;
        // Keeps positions in the manifest, not in the table: if only items 0 and 4 pass the
        // filters, the two rows are numbered 1 and 5.
        listed.push_back(static_cast<long long>(i));
    }
    // Must come before the rows are made, as they take their icons from the cache. Items filtered
    // out are not passed and cost no decoding.
    update_thumbnails(listed);

    // Holds until the method returns. Without it, clear() and the reselection would emit
    // itemSelectionChanged, and fill_editor() would overwrite text being edited.
    const QSignalBlocker block(_workspace_tree);
    _workspace_tree->setUpdatesEnabled(false);
    _workspace_tree->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(listed.size()));
    QTreeWidgetItem* current_row = nullptr;
    for (long long index : listed) {
        const Json& item = items[static_cast<std::size_t>(index)];
        const std::string id = workspace_item_id(item);
        const bool missing = truthy(member(item, "missing"));
        auto* row = new QTreeWidgetItem();
        row->setData(0, ID_ROLE, qt_text(id));
        row->setSizeHint(0, QSize(76, ROW_HEIGHT));
        if (const auto thumbnail = app_._workspace_thumbnails.find(id);
            thumbnail != app_._workspace_thumbnails.end()) {
            row->setIcon(0, thumbnail->second.icon);
        }
        row->setText(1, QString::number(index + 1));
        row->setText(2, qt_text(manager_item_text(item, "display_name")));
        // "Missing" replaces the status only in the display; the filter above goes by the stored
        // one.
        row->setText(3, missing ? QString("Missing") : qt_text(manager_item_text(item, "status", "New")));
        row->setText(4, qt_text(manager_item_text(item, "split", "Unassigned")));
        row->setText(5, qt_text(manager_item_text(item, "object_count", "0")));
        row->setText(6, qt_text(joined_tags(item, ", ")));
        // The current image is marked by its background and a missing one by its text colour, so a
        // row that is both shows both.
        if (workspace.current_index == index) {
            for (int column = 0; column < 7; ++column) row->setBackground(column, QColor("#dbeafe"));
            row->setData(1, Qt::UserRole + 1, "current");
            current_row = row;
        }
        if (missing) {
            for (int column = 0; column < 7; ++column) row->setForeground(column, QColor("#d13438"));
            row->setData(2, Qt::UserRole + 1, "missing");
        }
        rows.push_back(row);
    }
    _workspace_tree->addTopLevelItems(rows);
    // A row can be selected only once it belongs to the table, hence after addTopLevelItems().
    // Items that the filters now hide drop out of the selection.
    for (QTreeWidgetItem* row : rows) {
        if (std::find(selected.begin(), selected.end(),
                      manager_std_text(row->data(0, ID_ROLE).toString())) != selected.end()) {
            row->setSelected(true);
        }
    }
    if (current_row) _workspace_tree->scrollToItem(current_row);
    _workspace_tree->setUpdatesEnabled(true);

    // The totals cover the whole workspace, not just the listed rows. A count that cannot be read
    // as an integer adds 0.
    long long approved = 0;
    long long objects = 0;
    for (const Json& item : items) {
        if (member(item, "status") == "Approved") ++approved;
        objects += try_to_int(member(item, "object_count")).value_or(0);
    }
    _workspace_manager_summary->setText(
        qt_text(fmt::format("{} images | {} approved | {} objects", items.size(), approved, objects)));
}

// Reads each index back from the number in column 1, so "5" gives 4 even in the second row of a
// filtered table; refresh() must keep writing index + 1 there. Qt promises no order for
// selectedItems(), and callers that take front() expect the lowest index, hence the sort.
std::vector<long long> WorkspaceManagerWindow::selected_indices() const {
    std::vector<long long> indices;
    if (!_workspace_tree) return indices;
    for (QTreeWidgetItem* row : _workspace_tree->selectedItems()) {
        indices.push_back(row->text(1).toLongLong() - 1);
    }
    std::sort(indices.begin(), indices.end());
    return indices;
}

// Gives the ids in table order, with the filters applied, and an empty list while there is no
// table.
std::vector<std::string> WorkspaceManagerWindow::listed_ids() const {
    std::vector<std::string> ids;
    for (int i = 0; _workspace_tree && i < _workspace_tree->topLevelItemCount(); ++i) {
        ids.push_back(manager_std_text(_workspace_tree->topLevelItem(i)->data(0, ID_ROLE).toString()));
    }
    return ids;
}

// Makes the selection match ids exactly: rows not named are deselected, and ids without a row are
// passed over. Unlike in refresh(), signals are not blocked, so a changed selection also fills the
// editor.
void WorkspaceManagerWindow::select_ids(const std::vector<std::string>& ids) {
    for (int i = 0; i < _workspace_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = _workspace_tree->topLevelItem(i);
        const std::string id = manager_std_text(row->data(0, ID_ROLE).toString());
        row->setSelected(std::find(ids.begin(), ids.end(), id) != ids.end());
    }
}

void WorkspaceManagerWindow::fill_editor() {
    const std::vector<long long> indices = selected_indices();
    const Json& items = app_._ensure_workspace_service().items();
    // With nothing selected the editor keeps its content. The range check covers rows made before
    // the manifest got shorter, whose numbers may point past its end.
    if (indices.empty() || indices.front() >= static_cast<long long>(items.size())) return;
    const Json& item = items[static_cast<std::size_t>(indices.front())];
    status_choice->setCurrentText(qt_text(manager_item_text(item, "status", "New")));
    split_choice->setCurrentText(qt_text(manager_item_text(item, "split", "Unassigned")));
    tags_entry->setText(qt_text(joined_tags(item, ", ")));
    notes_text->setPlainText(qt_text(manager_item_text(item, "notes")));
}

// Applies the editor's values to the whole selection, so with several rows selected each item gets
// the same status, split, tags and notes. The manifest is saved before the table and the
// application's display are brought up to date.
void WorkspaceManagerWindow::save_metadata() {
    ensure_workspace_writable(app_);
    const std::vector<long long> indices = selected_indices();
    if (indices.empty()) return;
    const std::string status = manager_std_text(status_choice->currentText());
    // Approval is checked for the whole selection before update_metadata() is called, so one
    // failed gate stops the save for all selected items.
    if (status == "Approved") {
        const Json gate = app_.validate_workspace_approval(indices);
        if (!gate["passed"].get<bool>()) {
            (*prompts_).show_warning("Workspace Approval", gate["message"].get<std::string>());
            return;
        }
    }
    Json tags = Json::array();
    const std::string entered = manager_std_text(tags_entry->text());
    std::size_t start = 0;
    // Splits at commas and drops blank pieces. For "cat, ,dog" the commas are at 3 and 5: "cat" is
    // kept, the blank is dropped, and with no comma left the end, 9, closes "dog"; start becomes
    // 10 and the loop ends. Empty input passes once, adds nothing and leaves an empty array.
    while (start <= entered.size()) {
        const std::size_t comma = std::min(entered.find(',', start), entered.size());
        const std::string tag = strip(std::string_view(entered).substr(start, comma - start));
        if (!tag.empty()) tags.push_back(tag);
        start = comma + 1;
    }
    const std::string notes = strip(manager_std_text(notes_text->toPlainText()));
    WorkspaceService& workspace = app_._ensure_workspace_service();
    workspace.update_metadata(indices, status, manager_std_text(split_choice->currentText()), tags, notes,
                              app_._workspace_now());
    app_.save_workspace_manifest();
    refresh();
    app_._update_workspace_ui();
}

void WorkspaceManagerWindow::open_selected() {
    // With several rows selected, the one with the lowest index is opened.
    const std::vector<long long> indices = selected_indices();
    if (indices.empty()) return;
    try {
        app_.switch_workspace_item(indices.front());
    } catch (const OsError& error) {
        (*prompts_).show_error("Workspace", error.what());
    } catch (const ValueError& error) {
        (*prompts_).show_error("Workspace", error.what());
    }
}

void WorkspaceManagerWindow::move_selected(int step) {
    ensure_workspace_writable(app_);
    const std::vector<long long> indices = selected_indices();
    if (indices.size() != 1) return;
    WorkspaceService& workspace = app_._ensure_workspace_service();
    const long long source = indices.front();
    // The target is a position in the whole manifest, not among the listed rows. With filters set,
    // a step may pass a hidden item, and the visible order then stays the same.
    const long long target = source + step;
    if (target < 0 || target >= static_cast<long long>(workspace.items().size())) return;
    // Taken before reorder(), because afterwards the source index belongs to another item.
    // select_ids() uses the id to find the moved row again.
    const std::string id = workspace_item_id(workspace.items()[static_cast<std::size_t>(source)]);
    workspace.reorder(source, target);
    app_.save_workspace_manifest();
    refresh();
    select_ids({id});
}

void WorkspaceManagerWindow::relink_selected() {
    const std::vector<long long> indices = selected_indices();
    if (indices.size() != 1) {
        (*prompts_).show_warning("Relink", "Select exactly one image.");
        return;
    }
    const std::optional<fs::path> replacement = (*prompts_).ask_open_filename(
        "Relink Image", {{"Images", {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.tif", "*.tiff", "*.webp"}}});
    // No path and an empty path both end the action without a message or a change.
    if (!replacement || replacement->empty()) return;
    try {
        // After an error the method returns before refresh(), so the table keeps its rows as they
        // were.
        app_.relink_workspace_item(indices.front(), *replacement);
    } catch (const OsError& error) {
        (*prompts_).show_error("Relink", error.what());
        return;
    } catch (const ValueError& error) {
        (*prompts_).show_error("Relink", error.what());
        return;
    }
    refresh();
}

void WorkspaceManagerWindow::remove_selected() {
    const std::vector<long long> indices = selected_indices();
    if (indices.empty()) return;
    if (!(*prompts_).ask_yes_no(
            "Remove Images",
            fmt::format("Remove {} image(s) and their managed data from this workspace?",
                        indices.size()))) {
        return;
    }
    // The indices go over in a single call. Removing items one by one would shift the later
    // positions and make the remaining indices point at other images.
    app_.remove_workspace_items(indices);
    refresh();
}

}  // namespace quorrin
