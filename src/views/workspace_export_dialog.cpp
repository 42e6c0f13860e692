/*
 * Collects an output folder, a set of formats and the image filters, and hands them to the
 * workspace controller's batch export. The constructor builds the widgets and presets them;
 * nothing is read from them until the export button is clicked. export_workspace() then waits for
 * the call to return and reports the counts in the manifest it gets back. The dialog does not
 * close itself after an export or an error, so the same choices can be changed and run again.
 */
#include "views/workspace_export_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <fmt/format.h>

#include "annotation_core/formats/batch_export.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/workspace/workspace_records.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "platform/ui_helpers.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"
#include "platform/qt_text.h"
#include "views/feature_window.h"

namespace quorrin {

namespace {

constexpr const char* WORKSPACE_EXPORT_TITLE = "Workspace Export";


// Entry 0 is the "All ..." line and -1 means no entry, and both give no filter. Any other entry
// gives a set holding its displayed text, so the items must show the very values the export
// expects.
std::optional<std::set<std::string>> chosen(const QComboBox* choice) {
    if (choice->currentIndex() <= 0) return std::nullopt;
    return std::set<std::string>{choice->currentText().toStdString()};
}

}  // namespace

WorkspaceExportDialog::WorkspaceExportDialog(OstrealApp& app, QWidget* parent) : QDialog(parent), app_(app), prompts_(app.prompts().bound_to(this)) {
    setWindowTitle("Batch Export Workspace");
    // close() destroys the dialog, so it has to be created with new, and pointers to it must not
    // be used after it closes.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    // Fixed in height, at what its layout needs when 500 is not enough.
    size_by_layout(this, {650, 500}, {0, 500});
    setMaximumHeight(500);
    set_dark_titlebar(this, is_windows_dark_mode());

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel("Batch Export Entire Workspace", this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    layout->addWidget(new QLabel(
        "COCO and YOLO are combined into dataset-level outputs; other formats are stored per image.", this));

    auto* row = new QHBoxLayout();
    // Only a suggestion in the text field; no folder is created here.
    folder_entry = new QLineEdit(QString::fromStdString((app._workspace_root() / "exports").string()), this);
    auto* browse = new QPushButton("Browse...", this);
    row->addWidget(folder_entry, 1);
    row->addWidget(browse);
    layout->addLayout(row);

    auto* formats = new QGroupBox("Formats", this);
    auto* grid = new QGridLayout(formats);
    // Fills the grid three to a row: the format at index 4 goes to row 1, column 1.
    for (std::size_t i = 0; i < BATCH_FORMATS.size(); ++i) {
        const BatchFormat& format = BATCH_FORMATS[i];
        auto* check = new QCheckBox(qt_text(format.label), formats);
        check->setChecked(format.key == "coco" || format.key == "yolo" || format.key == "binary_mask" ||
                          format.key == "color_mask");
        // export_workspace() looks up every format of BATCH_FORMATS here with at(), which throws
        // for a missing key, so each format needs its entry.
        format_checks[std::string(format.key)] = check;
        grid->addWidget(check, static_cast<int>(i / 3), static_cast<int>(i % 3));
    }
    layout->addWidget(formats);

    auto* filters = new QGroupBox("Image filters", this);
    auto* filter_grid = new QGridLayout(filters);
    status_choice = new QComboBox(filters);
    status_choice->addItem("All statuses");
    // The values are added unchanged because chosen() sends the shown text back as the filter; the
    // split choice below works the same way.
    for (std::string_view status : WORKSPACE_STATUSES) status_choice->addItem(qt_text(status));
    split_choice = new QComboBox(filters);
    split_choice->addItem("All splits");
    for (std::string_view split : WORKSPACE_SPLITS) split_choice->addItem(qt_text(split));
    visible_check = new QCheckBox("Visible annotations only", filters);
    filter_grid->addWidget(new QLabel("Status:", filters), 0, 0);
    filter_grid->addWidget(status_choice, 0, 1);
    filter_grid->addWidget(new QLabel("Split:", filters), 0, 2);
    filter_grid->addWidget(split_choice, 0, 3);
    filter_grid->addWidget(visible_check, 1, 0, 1, 4);
    layout->addWidget(filters);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    export_button = new QPushButton("Export Workspace", this);
    close_button = new QPushButton("Close", this);
    buttons->addWidget(export_button);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);

    connect(browse, &QPushButton::clicked, this, guarded([this] {
                const auto folder = (*prompts_).ask_directory("Choose Export Folder",
                                                                 folder_entry->text().toStdString());
                // Cancelling, or an empty path, keeps the folder that was already entered.
                if (folder && !folder->empty()) folder_entry->setText(QString::fromStdString(folder->string()));
            }));
    connect(export_button, &QPushButton::clicked, this, guarded([this] { export_workspace(); }));
    connect(close_button, &QPushButton::clicked, this, guarded([this] { close(); }));
}

void WorkspaceExportDialog::export_workspace() {
    std::vector<std::string> keys;
    // Walking BATCH_FORMATS instead of the map keeps the formats in their declared order, where
    // the map would give them sorted by key. With no box checked the list is empty and is still
    // passed on.
    for (const BatchFormat& format : BATCH_FORMATS) {
        if (format_checks.at(std::string(format.key))->isChecked()) keys.emplace_back(format.key);
    }
    Json manifest;
    try {
        // The folder loses spaces at both ends, so " out " is sent as "out". The call returns only
        // with the finished manifest, and the two error types caught below end the method before
        // any report is built.
        manifest = app_._ensure_controllers().workspace.run_batch_export(
            folder_entry->text().trimmed().toStdString(), keys, chosen(status_choice), chosen(split_choice),
            visible_check->isChecked());
    } catch (const OsError& error) {
        (*prompts_).show_error(WORKSPACE_EXPORT_TITLE, error.what());
        return;
    } catch (const ValueError& error) {
        (*prompts_).show_error(WORKSPACE_EXPORT_TITLE, error.what());
        return;
    }
    // Warnings and errors are shown as counts, not texts; the manifest path in the last line tells
    // the user where to look further.
    const std::string text = fmt::format(
        "Workspace export completed.\n\nImages: {}/{}\nWarnings: {}\nErrors: {}\n\nManifest:\n{}",
        manifest.at("images_completed").get<long long>(), manifest.at("images_requested").get<long long>(),
        manifest.at("warnings").size(), manifest.at("errors").size(), manifest.at("manifest").get<std::string>());
    // Only errors decide the kind of box: two warnings and no errors still give the information
    // box, while a single error gives the warning box.
    if (manifest.at("errors").empty()) {
        (*prompts_).show_info(WORKSPACE_EXPORT_TITLE, text);
    } else {
        (*prompts_).show_warning(WORKSPACE_EXPORT_TITLE, text);
    }
}

}  // namespace quorrin
