/*
 * Collects a destination, formats and filters for the current image and exports its annotations on
 * a background worker. start_export() checks the entries, copies them into a request, takes a
 * detached copy of the document and hands both to the task runner; the worker touches neither the
 * dialog nor the application. One of three callbacks then unlocks the buttons and reports success,
 * an error or a cancellation. The callbacks hold the dialog through a QPointer and show messages
 * through the application's prompts, so they still work when the dialog is gone.
 */
#include "views/batch_export_dialog.h"

#include <any>
#include <set>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <fmt/format.h>

#include "annotation_core/formats/batch_export.h"
#include "annotation_core/json/value_semantics.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "platform/ui_helpers.h"
#include "ports/prompts.h"
#include "runtime/background_tasks.h"
#include "runtime/exception_hooks.h"
#include "platform/qt_text.h"
#include "views/feature_window.h"

namespace quorrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* BATCH_EXPORT_TITLE = "Batch Export";


// An exception_ptr can only be read by throwing it again. Exceptions not derived from
// std::exception carry no message, hence the fixed text.
std::string batch_error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "Unknown error.";
    }
}

// Extended selection allows any number of rows, which the initial selectAll() in the constructor
// relies on.
QListWidget* selection_list(QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return list;
}

// Builds the closing message from the manifest that run_batch() returns. The keys are read with
// at(), so a missing one throws instead of showing a blank. With four outputs and one error it
// reports 4 completed and 1 failed, then adds a Failures section.
std::string report_text(const Json& manifest) {
    const Json& errors = manifest.at("errors");
    std::string text = fmt::format(
        "Batch export finished.\n\nFormats completed: {}\nFormats failed: {}\nWarnings: {}\n"
        "Annotations exported: {}\n\nManifest:\n{}",
        manifest.at("outputs").size(), errors.size(), manifest.at("warnings").size(),
        str_of(manifest.at("annotation_count")), manifest.at("manifest").get<std::string>());
    if (!errors.empty()) {
        text += "\n\nFailures:";
        // errors is an object, so each line pairs an entry's key with its message.
        for (auto it = errors.begin(); it != errors.end(); ++it) {
            text += "\n" + it.key() + ": " + it.value().get<std::string>();
        }
    }
    return text;
}

}  // namespace

BatchExportDialog::BatchExportDialog(OstrealApp& app, QWidget* parent) : QDialog(parent), app_(app), prompts_(app.prompts().bound_to(this)) {
    setWindowTitle(BATCH_EXPORT_TITLE);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    size_by_layout(this, {720, 650}, {650, 570});
    set_dark_titlebar(this, is_windows_dark_mode());

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(BATCH_EXPORT_TITLE, this);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 3);
    heading->setFont(bold);
    layout->addWidget(heading);
    layout->addWidget(new QLabel("Export the current image annotations to multiple formats in one operation.", this));

    // Destination: the image's own folder (inside a workspace the managed images folder) and
    // its stem (the managed copy's item identifier).
    auto* destination = new QGroupBox("Destination", this);
    auto* grid = new QGridLayout(destination);
    // The image's folder comes first, then the project's; with neither the field starts blank and
    // start_export() refuses to run until it is filled. Making the path absolute first gives a
    // bare file name a real parent folder.
    std::string folder;
    if (app.image_path && !app.image_path->empty()) {
        folder = fs::absolute(*app.image_path).parent_path().string();
    } else if (app.project_path && !app.project_path->empty()) {
        folder = fs::absolute(*app.project_path).parent_path().string();
    }
    folder_entry = new QLineEdit(qt_text(folder), destination);
    auto* browse_button = new QPushButton("Browse...", destination);
    // Only the last extension is dropped, so scan.01.png suggests scan.01 as the prefix.
    prefix_entry = new QLineEdit(qt_text(fs::path(app._current_image_filename()).stem().string()), destination);
    grid->addWidget(new QLabel("Output folder:", destination), 0, 0);
    grid->addWidget(folder_entry, 0, 1);
    grid->addWidget(browse_button, 0, 2);
    grid->addWidget(new QLabel("File prefix:", destination), 1, 0);
    grid->addWidget(prefix_entry, 1, 1, 1, 2);
    layout->addWidget(destination);

    auto* formats = new QGroupBox("Formats", this);
    auto* format_grid = new QGridLayout(formats);
    for (std::size_t i = 0; i < BATCH_FORMATS.size(); ++i) {
        const BatchFormat& format = BATCH_FORMATS[i];
        auto* check = new QCheckBox(qt_text(std::string(format.label)), formats);
        check->setChecked(format.ticked);
        // Stored under the format's key, which start_export() looks up with at(). Both loops run
        // over BATCH_FORMATS, so each lookup finds its box.
        format_checks[std::string(format.key)] = check;
        // Three boxes to a row: index 4 lands in row 1, column 1.
        format_grid->addWidget(check, static_cast<int>(i / 3), static_cast<int>(i % 3));
    }
    layout->addWidget(formats);

    auto* filters = new QGroupBox("Filters", this);
    auto* filter_layout = new QGridLayout(filters);
    visible_check = new QCheckBox("Export visible annotations only", filters);
    filter_layout->addWidget(visible_check, 0, 0, 1, 2);
    filter_layout->addWidget(new QLabel("Groups", filters), 1, 0);
    filter_layout->addWidget(new QLabel("Classes", filters), 1, 1);
    groups_list = selection_list(filters);
    classes_list = selection_list(filters);
    for (const std::string& group : app.layer_order()) {
        // The layer order decides the sequence, and names without group metadata are left out of
        // the list.
        if (app.group_meta().contains(group)) groups_list->addItem(qt_text(group));
    }
    auto* unclassified = new QListWidgetItem("Unclassified", classes_list);
    // The filter works on the number stored with each row, not on its label. Here -1 stands for
    // shapes without a class; the rows below store their class index.
    unclassified->setData(Qt::UserRole, -1);
    const Json& classes = app.label_classes();
    for (std::size_t i = 0; i < classes.size(); ++i) {
        // batch_class_name() takes a shape, so a temporary one holding nothing but the class id is
        // used to get the row's label.
        Json shape = Json::object();
        shape["class_id"] = static_cast<long long>(i);
        auto* item = new QListWidgetItem(qt_text(batch_class_name(shape, classes)), classes_list);
        item->setData(Qt::UserRole, static_cast<qlonglong>(i));
    }
    // Everything starts selected, so an untouched dialog leaves out no listed group or class.
    groups_list->selectAll();
    classes_list->selectAll();
    filter_layout->addWidget(groups_list, 2, 0);
    filter_layout->addWidget(classes_list, 2, 1);
    layout->addWidget(filters, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    export_button = new QPushButton("Export", this);
    close_button = new QPushButton("Close", this);
    buttons->addWidget(export_button);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);

    connect(browse_button, &QPushButton::clicked, this, guarded([this] { browse(); }));
    connect(export_button, &QPushButton::clicked, this, guarded([this] { start_export(); }));
    connect(close_button, &QPushButton::clicked, this, guarded([this] { close(); }));
}

void BatchExportDialog::browse() {
    const auto chosen = (*prompts_).ask_directory("Choose Output Folder", folder_entry->text().toStdString());
    // A dismissed or empty choice leaves the typed folder as it is.
    if (chosen && !chosen->empty()) folder_entry->setText(qt_text(chosen->string()));
}

// Locks Export against a second run and Close against leaving during the first. start_export()
// locks, and each of the three callbacks unlocks; a path that skipped the unlock would leave both
// buttons disabled.
void BatchExportDialog::set_running(bool running) {
    export_button->setEnabled(!running);
    close_button->setEnabled(!running);
}

void BatchExportDialog::start_export() {
    // Trimmed, so a folder of nothing but spaces counts as empty.
    const std::string folder = folder_entry->text().trimmed().toStdString();
    if (folder.empty()) {
        (*prompts_).show_warning(BATCH_EXPORT_TITLE, "Choose an output folder.");
        return;
    }
    // A list with no rows passes, since there is nothing to select and the document can still be
    // exported; the request then carries an empty group set. The class list has at least the
    // Unclassified row, so there the selection is always required.
    if (groups_list->count() > 0 && groups_list->selectedItems().empty()) {
        (*prompts_).show_warning(BATCH_EXPORT_TITLE, "Select at least one group.");
        return;
    }
    if (classes_list->count() > 0 && classes_list->selectedItems().empty()) {
        (*prompts_).show_warning(BATCH_EXPORT_TITLE, "Select at least one class.");
        return;
    }
    BatchExportRequest request;
    request.folder = folder;
    // Walks the format table rather than the map of boxes, so the request lists the formats in
    // table order.
    for (const BatchFormat& format : BATCH_FORMATS) {
        if (format_checks.at(std::string(format.key))->isChecked()) request.formats.emplace_back(format.key);
    }
    request.stem = prefix_entry->text().toStdString();
    request.visible_only = visible_check->isChecked();
    std::set<std::string> groups;
    for (int i = 0; i < groups_list->count(); ++i) {
        if (groups_list->item(i)->isSelected()) groups.insert(groups_list->item(i)->text().toStdString());
    }
    // Gathers the stored numbers: with Unclassified and the third class selected the set is -1 and
    // 2.
    std::set<long long> class_ids;
    for (int i = 0; i < classes_list->count(); ++i) {
        QListWidgetItem* item = classes_list->item(i);
        if (item->isSelected()) class_ids.insert(item->data(Qt::UserRole).toLongLong());
    }
    request.groups = std::move(groups);
    request.class_ids = std::move(class_ids);

    // The worker reads only this copy: timers, autosave and redraws still run while the
    // progress window is up, and may change the live document meanwhile.
    auto source = std::make_shared<const BatchExportSource>(app_._batch_export_source());
    // Locked before the task starts, so that a callback's unlock cannot come first and be undone.
    set_running(true);
    // The captures are a shared pointer and a copy of the request, so the worker stays valid even
    // if the dialog is destroyed. The manifest travels as a shared pointer to const Json, and the
    // any_cast in on_success must name exactly that type or it throws.
    BackgroundWorker worker = [source, request](const CancellationToken& token, const ReportProgress& report) {
        return std::any(std::make_shared<const Json>(ExportController::run_batch(*source, request, &token, &report)));
    };
    // Becomes null when the dialog is destroyed, which each callback checks before unlocking the
    // buttons.
    QPointer<BatchExportDialog> self(this);
    // The callbacks need the application without going through the dialog's members. Capturing
    // this reference by reference binds to the application object itself, so it stays valid after
    // the function returns.
    OstrealApp& app = app_;
    BackgroundTaskOptions options;
    options.parent = this;
    options.on_success = [self, &app](const std::any& result) {
        if (self) self->set_running(false);
        const Json& manifest = *std::any_cast<std::shared_ptr<const Json>>(result);
        // A single failed format turns the report into a warning, even if the other formats were
        // written.
        if (manifest.at("errors").empty()) {
            app.prompts().show_info(BATCH_EXPORT_TITLE, report_text(manifest));
        } else {
            app.prompts().show_warning(BATCH_EXPORT_TITLE, report_text(manifest));
        }
    };
    options.on_error = [self, &app](const std::exception_ptr& error) {
        if (self) self->set_running(false);
        app.prompts().show_error(BATCH_EXPORT_TITLE, batch_error_text(error));
    };
    options.on_cancelled = [self, &app] {
        if (self) self->set_running(false);
        app.prompts().show_info(BATCH_EXPORT_TITLE, "Batch export was cancelled safely.");
    };
    // Last step, because the worker and the options are moved from here and must not be used
    // afterwards.
    app_._ensure_controllers().tasks.start(BATCH_EXPORT_TITLE, std::move(worker), std::move(options));
}

// Keeps to one dialog at a time. Closing deletes the dialog and clears dialog_, so the next call
// builds a fresh one from the current image; while one is open it is only brought forward, with
// its entries kept.
QWidget* BatchExportDialogPort::batch_export_dialog() {
    OstrealApp& app = application();
    if (!dialog_) {
        dialog_ = new BatchExportDialog(app, app.root());
        dialog_->show();
    }
    dialog_->raise();
    dialog_->activateWindow();
    return dialog_;
}

}  // namespace quorrin
