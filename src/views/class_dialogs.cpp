/*
 * Checks a typed class name and numbering pattern against the app's class list, then creates,
 * edits or renames the class through the document command service. A class is addressed by its
 * position in that list, taken when the dialog is built, so the position must stay valid while the
 * dialog is open. Both submit() methods strip the input, refuse a name another class holds, write
 * the change and call accept() last. In between, finish_class_change() syncs the catalog, records
 * the history entry and refreshes the lists, so it has to follow the commands it describes.
 */
#include "views/class_dialogs.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/json/value_semantics.h"
#include "app/ostreal_app.h"
#include "platform/ui_helpers.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"
#include "platform/qt_text.h"

namespace quorrin {
namespace {

constexpr const char* NEW_CLASS_COLOR = "#FF0000";
constexpr const char* DUPLICATE_TITLE = "Duplicate";


// The index is not range-checked: a negative one would become a huge std::size_t, so callers pass
// the position of an existing class.
std::string class_name_at(OstrealApp& app, long long index) {
    return str_of(member(app.label_classes()[static_cast<std::size_t>(index)], "name"));
}

// Another class (not `except`) has exactly this name; letter case counts.
bool name_taken(OstrealApp& app, const std::string& name, std::optional<long long> except = {}) {
    // A class list that is not an array counts as empty, so no name is taken.
    const Json& classes = app.label_classes();
    for (std::size_t i = 0; classes.is_array() && i < classes.size(); ++i) {
        // Skipping the edited class lets it keep its own name: with "Car" and "Bus", saving class
        // 0 as "Car" passes and as "Bus" is refused.
        if (except && static_cast<long long>(i) == *except) continue;
        if (str_of(member(classes[i], "name")) == name) return true;
    }
    return false;
}

// The pattern follows the name while it is empty, ends with "_#" or has no "#".
bool pattern_follows_name(const std::string& pattern) {
    // The size test comes first because size() - 2 would wrap around on a shorter string. "Car_#"
    // and "Car" follow the name; "#-Car" counts as the user's own pattern.
    const bool ends_with_counter = pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, "_#") == 0;
    return pattern.empty() || ends_with_counter || pattern.find('#') == std::string::npos;
}

// The edit is finished with tree and redraw off, so the two lists are refreshed here, and callers
// that change what the canvas shows call draw_overlay() themselves.
void finish_class_change(OstrealApp& app, const std::string& description) {
    app.sync_workspace_class_catalog();
    app.finish_edit({.history = description, .tree = false, .redraw = false});
    app.refresh_classes_list();
    app.update_polygon_listbox();
}

}  // namespace

// With a window at (100, 50) sized 1200 x 800 and offsets of 150, the result is (550, 300).
// Without a window it is the screen origin.
QPoint class_dialog_position(QWidget* root, int dx, int dy) {
    if (!root) return QPoint(0, 0);
    const QPoint origin = root->mapToGlobal(QPoint(0, 0));
    return QPoint(origin.x() + root->width() / 2 - dx, origin.y() + root->height() / 2 - dy);
}

ClassDialog::ClassDialog(OstrealApp& app, std::optional<long long> index, QWidget* parent)
    : QDialog(parent), app_(app), prompts_(app.prompts().bound_to(this)), index_(index) {
    const bool editing = index_.has_value();
    setObjectName(editing ? "edit_class_dialog" : "new_class_dialog");
    setWindowTitle(editing ? "Edit Class" : "New Class");
    setWindowModality(Qt::ApplicationModal);
    set_dark_titlebar(this, is_windows_dark_mode());

    std::string name;
    std::string pattern;
    color_ = NEW_CLASS_COLOR;
    if (editing) {
        const Json& label_class = app_.label_classes()[static_cast<std::size_t>(*index_)];
        name = str_of(member(label_class, "name"));
        color_ = str_of(member(label_class, "color"));
        const Json& stored = member(label_class, "pattern");
        // A missing or empty pattern is shown as the default, "Car_#" for "Car", and Save Changes
        // then stores that text.
        pattern = stored.is_null() || str_of(stored).empty() ? name + "_#" : str_of(stored);
    }

    auto* layout = new QVBoxLayout(this);
    // Ties the dialog to the layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    grid->addWidget(new QLabel("Class Name:", this), 0, 0);
    name_ = new QLineEdit(qt_text(name), this);
    name_->setObjectName("class_name");
    grid->addWidget(name_, 0, 1);
    grid->addWidget(new QLabel("Color:", this), 1, 0);
    swatch_ = new QPushButton(this);
    swatch_->setObjectName("class_color");
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter in a text field would
    // press one of them.
    swatch_->setAutoDefault(false);
    swatch_->setFixedWidth(60);
    grid->addWidget(swatch_, 1, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(editing ? "Numbering Pattern (use # for number):"
                                       : "Numbering Pattern (e.g. Car_#):",
                               this),
                    2, 0);
    pattern_ = new QLineEdit(qt_text(pattern), this);
    pattern_->setObjectName("class_pattern");
    grid->addWidget(pattern_, 2, 1);
    auto* submit_button = new QPushButton(editing ? "Save Changes" : "Create", this);
    submit_button->setObjectName("class_submit");
    submit_button->setAutoDefault(false);
    layout->addWidget(submit_button, 0, Qt::AlignRight);
    paint_swatch();

    connect(swatch_, &QPushButton::clicked, this, guarded([this] { choose_color(); }));
    connect(submit_button, &QPushButton::clicked, this, guarded([this] { submit(); }));
    // Typing "Car" turns the pattern into "C_#", "Ca_#", "Car_#", until the user types one such as
    // "Car-#". When editing, a changed name leaves the pattern alone, so existing numbering is not
    // altered by accident.
    if (!editing) {
        connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
            if (pattern_follows_name(pattern_->text().toStdString())) pattern_->setText(text + "_#");
        });
    }
    move(class_dialog_position(parent, 150, 150));
    name_->setFocus();
}

void ClassDialog::paint_swatch() {
    paint_color_swatch(swatch_, qt_text(color_));
}

void ClassDialog::choose_color() {
    const std::optional<std::string> chosen = (*prompts_).ask_color("Class Color", color_);
    // No value means no colour was picked, so the old one stays. A picked colour lives only in
    // color_ until submit() stores it.
    if (!chosen) return;
    color_ = *chosen;
    paint_swatch();
}

void ClassDialog::submit() {
    const std::string name = strip(name_->text().toStdString());
    std::string pattern = strip(pattern_->text().toStdString());
    if (name.empty()) {
        // The warning appears only when editing; an empty name for a new class just leaves the
        // dialog open.
        if (index_) (*prompts_).show_warning("Invalid", "Class name cannot be empty.");
        return;
    }
    if (pattern.empty()) pattern = name + "_#";
    // For a new class index_ is empty, so the name is compared with the whole list.
    if (name_taken(app_, name, index_)) {
        (*prompts_).show_error(DUPLICATE_TITLE, "Class name already exists.");
        return;
    }
    if (index_) {
        save_class(name, pattern);
    } else {
        create_class(name, pattern);
    }
    // Reached only when the commands returned normally; an exception from them leaves the dialog
    // open with its text.
    accept();
}

void ClassDialog::create_class(const std::string& name, const std::string& pattern) {
    DocumentCommandService& commands = app_._ensure_document_commands();
    const long long index = commands.add_label_class(
        Json{{"name", name}, {"color", color_}, {"pattern", pattern}, {"locked", false}}, true);
    // A group that already has the class's name is left as it is.
    if (app_.auto_create_class_layer.get() && !app_.group_meta().contains(name)) {
        commands.update_group(name);
    }
    // Uses the position returned by add_label_class(), so the new class becomes the active one.
    commands.set_active_class(index);
    finish_class_change(app_, "Created class " + name);
}

void ClassDialog::save_class(const std::string& name, const std::string& pattern) {
    DocumentCommandService& commands = app_._ensure_document_commands();
    commands.update_label_class(*index_, Json{{"name", name}, {"color", color_}, {"pattern", pattern}});
    std::vector<ShapeIndex> members;
    const std::vector<ShapeRecord>& shapes = app_.polygons();
    // Shapes hold a colour of their own, so the new class colour is also written to the shapes
    // whose class id is this position. Without this they would keep the old one.
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (shape_class_id(shapes[i].data) == *index_) members.push_back(static_cast<ShapeIndex>(i));
    }
    commands.update_shapes(members, Json{{"color", color_}});
    finish_class_change(app_, "Edited class " + name);
    app_.draw_overlay();
}

RenameClassDialog::RenameClassDialog(OstrealApp& app, long long index, QWidget* parent)
    : QDialog(parent), app_(app), prompts_(app.prompts().bound_to(this)), index_(index), old_name_(class_name_at(app, index)) {
    setObjectName("rename_class_dialog");
    setWindowTitle("Rename Class");
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(300, 140);
    set_dark_titlebar(this, is_windows_dark_mode());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(qt_text("Rename '" + old_name_ + "' to:"), this));
    name_ = new QLineEdit(qt_text(old_name_), this);
    name_->setObjectName("class_name");
    layout->addWidget(name_);
    auto* submit_button = new QPushButton("Rename", this);
    submit_button->setObjectName("class_submit");
    submit_button->setAutoDefault(false);
    layout->addWidget(submit_button, 0, Qt::AlignRight);
    connect(submit_button, &QPushButton::clicked, this, guarded([this] { submit(); }));
    move(class_dialog_position(parent, 150, 80));
    // With the old name selected, the first key typed replaces it.
    name_->selectAll();
    name_->setFocus();
}

void RenameClassDialog::submit() {
    const std::string name = strip(name_->text().toStdString());
    // An empty or unchanged name closes the dialog like a cancel and leaves no history entry; "
    // Car " is stripped first and counts as unchanged "Car".
    if (name.empty() || name == old_name_) {
        reject();
        return;
    }
    if (name_taken(app_, name, index_)) {
        (*prompts_).show_error(DUPLICATE_TITLE, "Name exists.");
        return;
    }
    // Only the name is sent, so colour and pattern are not part of a rename.
    app_._ensure_document_commands().update_label_class(index_, Json{{"name", name}});
    finish_class_change(app_, "Renamed class " + old_name_ + " to " + name);
    app_.draw_overlay();
    accept();
}

}  // namespace quorrin
