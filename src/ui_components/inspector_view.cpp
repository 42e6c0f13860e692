/*
 * Shows the selected shape's name, class, colour and size in the side panel, lists the label
 * classes in a tab, and turns what the user does there into document edits. A user event goes to
 * its handler, which looks up the target anew, returns without a change when it may not be edited,
 * sends the edit through the document command service and closes it with finish_edit. The way back
 * is a refill from the document, where signal blockers keep the refill from looking like a user's
 * choice. The widgets must be built first: the refresh methods return early while their widgets
 * are absent.
 */
#include "ui_components/inspector_view.h"

#include <fmt/format.h>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/geometry/palette.h"
#include "annotation_core/json/value_semantics.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "platform/ui_helpers.h"
#include "ports/prompts.h"
#include "runtime/background_tasks.h"
#include "runtime/exception_hooks.h"
#include "ui_components/side_panel_widgets.h"
#include "platform/qt_text.h"

namespace quorrin {

namespace {

// This text is both the combo's first entry and the value the class handler compares with, so the
// two must stay the same string.
constexpr const char* NO_CLASS = "None";


// The name entry's loss of focus commits silently.
class FocusOutCommit : public QObject {
public:
    // The entry is passed as parent, so the filter is deleted with it. The app is held by
    // reference and has to outlive the entry.
    FocusOutCommit(QObject* parent, OstrealApp& app) : QObject(parent), app_(app) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) {
            guarded([this] { app_._apply_inspector_name_change(false); })();
        }
        // The base class returns false, so the focus event still reaches the line edit and its
        // normal handling goes on after the commit.
        return QObject::eventFilter(watched, event);
    }

private:
    OstrealApp& app_;
};

// Turns a signed, possibly absent index into one that may be used on the shape list. With three
// shapes, 0 to 2 pass, while -1, 3 and no index give nullopt. The range is tested before the cast
// because a negative number would become a huge unsigned one.
std::optional<std::size_t> valid_shape(OstrealApp& app, std::optional<long long> index) {
    if (!index || *index < 0 || *index >= static_cast<long long>(app.polygons().size())) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(*index);
}

// The selected shape when it may be edited from the inspector: writable document, the shape
// and its group unlocked.
std::optional<std::size_t> editable_selected_shape(OstrealApp& app) {
    // The edit handlers call this at the moment of the edit and do not rely on the widgets being
    // disabled. The colour swatch stays clickable on a locked shape, so this check is what stops a
    // colour change there.
    if (app.document_read_only()) return std::nullopt;
    const std::optional<std::size_t> index = valid_shape(app, app.selected_polygon_index());
    if (!index) return std::nullopt;
    const Json& shape = app.polygons()[*index].data;
    if (shape_locked(shape) || truthy(member(member(app.group_meta(), shape_group(shape)), "locked"))) {
        return std::nullopt;
    }
    return index;
}

// Returns a pointer into the class list, or null for an index outside it, such as the -1 of a
// shape without a class. The pointer must not be used after the list has been changed.
const Json* class_at(OstrealApp& app, long long index) {
    const Json& classes = app.label_classes();
    if (!classes.is_array() || index < 0 || index >= static_cast<long long>(classes.size())) {
        return nullptr;
    }
    return &classes[static_cast<std::size_t>(index)];
}

std::string display_color(const std::string& color) {
    const RgbaColor rgb = hex_with_alpha(color, 255);
    // Alpha is left out and each channel is written as two hex digits: 255, 0, 16 becomes #ff0010.
    return fmt::format("#{:02x}{:02x}{:02x}", rgb.red, rgb.green, rgb.blue);
}

void paint_swatch(QWidget* swatch, const std::optional<std::string>& color) {
    if (!swatch) return;
    // The swatch's own palette holds the colour its style sheet last painted: the button face
    // comes from the application's.
    const QString background = color ? qt_text(display_color(*color))
                                      : QApplication::palette(swatch).color(QPalette::Button).name();
    // A new style sheet polishes the widget anew, which costs more than the rest of a refill.
    if (swatch->property("swatch_color").toString() == background && !swatch->styleSheet().isEmpty()) return;
    // The colour goes into the style sheet and into the property together, since the next call
    // compares against the property to decide whether it can return early.
    swatch->setStyleSheet(QString("background-color: %1; border: 1px solid black;").arg(background));
    swatch->setProperty("swatch_color", background);
}

// The next "<class>_<k>" name: one more than the largest k of the names "<class>_<digits>", a
// name equal to the class name counting as 1.
std::string next_class_member_name(const std::string& class_name,
                                   const std::vector<ShapeRecord>& shapes) {
    // Gaps are not filled: for class "Cell" and shapes "Cell", "Cell_2" and "Cell_7" the result is
    // "Cell_8". With no matching name the largest stays 0 and the result is "Cell_1".
    long long largest = 0;
    const std::string prefix = class_name + "_";
    for (const ShapeRecord& shape : shapes) {
        const std::string name = shape_name(shape.data);
        if (name == class_name) {
            largest = std::max(largest, 1LL);
            continue;
        }
        // A name that is only the prefix, "Cell_", is skipped here, so the digits below are never
        // empty. An empty text would pass the all-digits test and then make std::stoll throw.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        // Signs, letters and spaces rule a name out, so "Cell_7b" does not count, while "Cell_007"
        // counts as 7. Eighteen digits always fit a long long, whose largest value has nineteen,
        // so neither std::stoll nor the later + 1 can overflow.
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            digits.size() > 18) {
            continue;
        }
        largest = std::max(largest, std::stoll(digits));
    }
    return prefix + std::to_string(largest + 1);
}

// The class and every shape of that class index take the colour; the catalogue follows.
void recolor_class(OstrealApp& app, long long class_index, const std::string& color) {
    // Callers pass an index that class_at has accepted, so it is never the -1 of shapes without a
    // class and those keep their colours. No history is recorded here; the caller does that
    // through finish_edit.
    DocumentCommandService& commands = app._ensure_document_commands();
    commands.update_label_class(class_index, Json{{"color", color}});
    // The indices are gathered first and the shapes changed in one command. With class ids 0, 2, 0
    // and class 0 recoloured, the command gets shapes 0 and 2.
    std::vector<ShapeIndex> members;
    const std::vector<ShapeRecord>& shapes = app.polygons();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (shape_class_id(shapes[i].data) == class_index) members.push_back(static_cast<ShapeIndex>(i));
    }
    commands.update_shapes(members, Json{{"color", color}});
    app.sync_workspace_class_catalog();
}

}  // namespace

// --- construction --------------------------------------------------------------------------

void InspectorViewMixin::_create_embedded_inspector(QWidget* parent) {
    OstrealApp& app = self();
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* placeholder = new QLabel("No polygon selected", parent);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setStyleSheet("color: #888;");
    layout->addWidget(placeholder);
    placeholder->setObjectName("inspector_placeholder");
    widgets_.inspector_placeholder = placeholder;

    auto* properties = new QGroupBox("Properties", parent);
    layout->addWidget(properties);
    layout->addStretch(1);
    auto* grid = new QGridLayout(properties);
    grid->addWidget(new QLabel("Name:", properties), 0, 0);
    auto* name = new QLineEdit(properties);
    grid->addWidget(name, 0, 1);
    grid->addWidget(new QLabel("Class:", properties), 1, 0);
    auto* combo = new QComboBox(properties);
    combo->setEditable(false);
    grid->addWidget(combo, 1, 1);
    grid->addWidget(new QLabel("Color:", properties), 2, 0);
    auto* swatch = new ClickLabel(QString(), properties);
    // Four digits wide and one text line high, each with 4 pixels added. The size is fixed because
    // the label has no text to give it one.
    swatch->setFixedWidth(QFontMetrics(swatch->font()).horizontalAdvance(QLatin1Char('0')) * 4 + 4);
    swatch->setFixedHeight(QFontMetrics(swatch->font()).height() + 4);
    swatch->setCursor(Qt::PointingHandCursor);
    swatch->set_on_click([&app] { app._pick_inspector_color(); });
    grid->addWidget(swatch, 2, 1, Qt::AlignLeft);
    auto* area = new QLabel("Area: -", properties);
    auto* perimeter = new QLabel("Perimeter: -", properties);
    grid->addWidget(area, 3, 0, 1, 2);
    grid->addWidget(perimeter, 4, 0, 1, 2);

    // Return and loss of focus share one handler; the flag tells them apart, so that only Return
    // can bring up the duplicate-name message.
    QObject::connect(name, &QLineEdit::returnPressed, name,
                     [&app] { guarded([&app] { app._apply_inspector_name_change(true); })(); });
    name->installEventFilter(new FocusOutCommit(name, app));
    // Qt emits activated only when the user picks an entry, even the one already shown. Setting
    // the index from code does not emit it, so a refill cannot start a class change.
    QObject::connect(combo, &QComboBox::activated, combo,
                     [&app](int) { guarded([&app] { app._apply_inspector_class_change(); })(); });

    Widgets& w = widgets_;
    w.inspector_properties = properties;
    w.inspector_name_entry = name;
    w.inspector_class_combo = combo;
    w.inspector_color_swatch = swatch;
    w.inspector_area_label = area;
    w.inspector_perimeter_label = perimeter;
    properties->setObjectName("inspector_properties");
    name->setObjectName("inspector_name_entry");
    combo->setObjectName("inspector_class_combo");
    swatch->setObjectName("inspector_color_swatch");
    area->setObjectName("inspector_area_label");
    perimeter->setObjectName("inspector_perimeter_label");
    // This has to come after the fields are stored: the method returns at once when the
    // placeholder or the frame is not yet known, and both would stay visible.
    _show_inspector_properties(false);
}

void InspectorViewMixin::_create_classes_tab_ui() {
    OstrealApp& app = self();
    QTabWidget* notebook = app.side_panel() ? app.side_panel()->notebook() : nullptr;
    // Without a notebook the tree pointer stays null, and the methods of the Classes tab then do
    // nothing or treat it as no selected row.
    if (!notebook) return;
    auto* tab = new QWidget;
    // The page is created without a parent; adding it makes the tab widget its owner, and the page
    // in turn owns the buttons and the tree.
    notebook->addTab(tab, "Classes");
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    auto* add = new QPushButton("Add Class", tab);
    auto* edit = new QPushButton("Edit", tab);
    auto* remove = new QPushButton("Remove", tab);
    buttons->addWidget(add);
    buttons->addWidget(edit);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    QObject::connect(add, &QPushButton::clicked, tab, [&app] {
        guarded([&app] { app._ensure_controllers().dialogs.add_class(); })();
    });
    QObject::connect(edit, &QPushButton::clicked, tab, [&app] {
        guarded([&app] { app._ensure_controllers().dialogs.edit_class(); })();
    });
    QObject::connect(remove, &QPushButton::clicked, tab,
                     [&app] { guarded([&app] { app.remove_selected_class(); })(); });

    auto* tree = new QTreeWidget(tab);
    layout->addWidget(tree, 1);
    tree->setColumnCount(3);
    tree->setHeaderLabels({"Color", "Class Name", "Pattern"});
    tree->headerItem()->setTextAlignment(0, Qt::AlignCenter);
    tree->setRootIsDecorated(false);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setIconSize(QSize(14, 14));
    tree->setUniformRowHeights(true);  // every row is a swatch and two texts
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QHeaderView* header = tree->header();
    header->setSectionsMovable(false);
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->resizeSection(0, 40);
    header->resizeSection(1, 100);
    header->resizeSection(2, 80);
    QObject::connect(tree, &QTreeWidget::itemSelectionChanged, tree,
                     [&app] { guarded([&app] { app._on_class_selected(); })(); });
    tree->setObjectName("classes_tree");
    widgets_.classes_tree = tree;
    // Fills the tree at once with the classes already in the document. The tree pointer must be
    // stored before this call, or the refresh would return without adding rows.
    refresh_classes_list();
}

// --- inspector -----------------------------------------------------------------------------

void InspectorViewMixin::_show_inspector_properties(bool show) {
    if (!widgets_.inspector_properties || !widgets_.inspector_placeholder) return;
    widgets_.inspector_placeholder->setVisible(!show);
    widgets_.inspector_properties->setVisible(show);
    // Hiding also blanks the fields, so no value of the former shape is left behind. Showing does
    // not enable anything; the caller decides that from the state of the shape.
    if (!show) _enable_inspector(false);
}

void InspectorViewMixin::_enable_inspector(bool enable) {
    OstrealApp& app = self();
    QLineEdit* name = widgets_.inspector_name_entry;
    QComboBox* combo = widgets_.inspector_class_combo;
    if (!name || !combo) return;
    if (enable) {
        // The document's state is checked again here, so a direct call with true cannot open the
        // fields of a read-only document.
        const bool writable = !app.document_read_only();
        name->setEnabled(writable);
        name->setReadOnly(!writable);
        combo->setEnabled(writable);
        return;
    }
    name->setEnabled(false);
    combo->setEnabled(false);
    name->clear();
    {
        const QSignalBlocker blocker(combo);
        // Index -1 leaves the combo with no entry chosen, which differs from the "None" entry of a
        // shape without a class.
        combo->setCurrentIndex(-1);
    }
    paint_swatch(widgets_.inspector_color_swatch, std::nullopt);
    if (widgets_.inspector_area_label) widgets_.inspector_area_label->setText("Area: -");
    if (widgets_.inspector_perimeter_label) widgets_.inspector_perimeter_label->setText("Perimeter: -");
}

void InspectorViewMixin::_update_inspector_for_polygon(std::optional<long long> index) {
    OstrealApp& app = self();
    if (!widgets_.inspector_properties) return;
    const std::optional<std::size_t> at = valid_shape(app, index);
    if (!at) {
        _show_inspector_properties(false);
        return;
    }
    _show_inspector_properties(true);
    QComboBox* combo = widgets_.inspector_class_combo;
    const Json& classes = app.label_classes();
    // Held to the end of the method. The blocker inside _enable_inspector restores the state it
    // found, so the combo's signals remain blocked after that call.
    const QSignalBlocker blocker(combo);
    QStringList choices;
    // Without classes the list stays empty and does not even offer "None", so there is nothing to
    // pick.
    if (classes.is_array() && !classes.empty()) {
        choices.push_back(NO_CLASS);
        for (const Json& label_class : classes) choices.push_back(qt_text(str_of(member(label_class, "name"))));
    }
    // The choices are made anew only when the classes changed: a selection refills the inspector.
    bool same_choices = combo->count() == choices.size();
    // The counts are compared first, which keeps choices[i] in range; the loop then stops at the
    // first text that differs. A renamed or reordered class is found this way even when the number
    // of classes is unchanged.
    for (int i = 0; same_choices && i < combo->count(); ++i) same_choices = combo->itemText(i) == choices[i];
    if (!same_choices) {
        combo->clear();
        combo->addItems(choices);
    }

    const Json& shape = app.polygons()[*at].data;
    const bool group_locked = truthy(member(member(app.group_meta(), shape_group(shape)), "locked"));
    // Must run before the values are filled in: for a locked shape it blanks the name, class,
    // swatch and statistics, and the lines below then write them again. The user sees the values
    // in disabled fields.
    _enable_inspector(!app.document_read_only() && !shape_locked(shape) && !group_locked);

    // A shape whose name is not a string is shown under its position counted from one: index 0
    // appears as "Poly1". This only fills the entry and does not change the document.
    widgets_.inspector_name_entry->setText(qt_text(member(shape, "name").is_string()
                                               ? shape_name(shape)
                                               : "Poly" + std::to_string(*at + 1)));
    const Json* label_class = class_at(app, shape_class_id(shape));
    // A class index outside the list is shown as "None", just like -1. The combo is not editable,
    // so a text that is not among its entries leaves the current choice alone.
    combo->setCurrentText(label_class ? qt_text(str_of(member(*label_class, "name"))) : NO_CLASS);
    paint_swatch(widgets_.inspector_color_swatch, hex_rgb(shape_display_color(shape)));
    _update_polygon_stats(static_cast<long long>(*at));
}

// Changes only the two labels, so it can run without disturbing a name being typed.
void InspectorViewMixin::_update_polygon_stats(std::optional<long long> index) {
    OstrealApp& app = self();
    if (!widgets_.inspector_area_label || !widgets_.inspector_perimeter_label) return;
    const std::optional<std::size_t> at = valid_shape(app, index);
    if (!at) {
        widgets_.inspector_area_label->setText("Area: -");
        widgets_.inspector_perimeter_label->setText("Perimeter: -");
        return;
    }
    const Json& shape = app.polygons()[*at].data;
    const std::string unit = str_of(member(app.measurement_calibration(), "unit"));
    // Area and length are converted by separate calls, as an area scales with the square of the
    // length scale. An area of 12.5 with the unit mm is shown as "Area: 12.50 mm²".
    const double area = app.get_real_area(app._shape_area(shape));
    const double perimeter = app.get_real_distance(app._shape_perimeter(shape));
    widgets_.inspector_area_label->setText(qt_text(fmt::format("Area: {:.2f} {}²", area, unit)));
    widgets_.inspector_perimeter_label->setText(qt_text(fmt::format("Perimeter: {:.2f} {}", perimeter, unit)));
}

void InspectorViewMixin::commit_inspector_changes() {
    // isHidden asks whether the frame itself was hidden, not whether it is on screen. A pending
    // name is therefore also committed while another tab covers the inspector.
    if (widgets_.inspector_properties && !widgets_.inspector_properties->isHidden()) {
        _apply_inspector_name_change(false);
    }
}

void InspectorViewMixin::_apply_inspector_name_change(bool after_return) {
    OstrealApp& app = self();
    QLineEdit* entry = widgets_.inspector_name_entry;
    if (!entry) return;
    const std::optional<std::size_t> index = editable_selected_shape(app);
    if (!index) return;
    const std::string text = strip(entry->text().toStdString());
    const std::string current = shape_name(app.polygons()[*index].data);
    // Nothing is written for an empty or unchanged name, so merely leaving the entry adds no step
    // to the history.
    if (text.empty() || text == current) return;
    const std::vector<ShapeRecord>& shapes = app.polygons();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        // The shape itself is left out of the comparison. Names are compared exactly, so a
        // different case counts as a different name.
        if (i == *index || shape_name(shapes[i].data) != text) continue;
        // The entry is put back before the message is shown. Should the message take the focus,
        // the focus-out commit then reads the old name and not the duplicate again.
        entry->setText(qt_text(current));
        if (after_return) {
            app.prompts().show_error("Duplicate Name", "This name is already used by another polygon.");
        }
        return;
    }
    app._ensure_document_commands().update_shape(static_cast<ShapeIndex>(*index), Json{{"name", text}});
    app.finish_edit({.history = "Renamed polygon via Inspector"});
}

void InspectorViewMixin::_apply_inspector_class_change() {
    OstrealApp& app = self();
    QComboBox* combo = widgets_.inspector_class_combo;
    if (!combo) return;
    const std::optional<std::size_t> index = editable_selected_shape(app);
    if (!index) return;
    const std::string choice = combo->currentText().toStdString();
    const Json& shape = app.polygons()[*index].data;
    // Copied before the update, because the history text needs the old name and the reference to
    // the shape would show the new one.
    const std::string former_name = shape_name(shape);
    DocumentCommandService& commands = app._ensure_document_commands();
    const auto at = static_cast<ShapeIndex>(*index);
    if (choice == NO_CLASS) {
        // Only a stored -1 counts as already unassigned. A shape whose index names no class is
        // also shown as "None", but picking that entry does reset its index.
        if (shape_class_id(shape) == -1) return;
        // The class index is set and the class's unique id erased in the same command, so no half
        // of the link remains. The shape keeps its name and colour.
        commands.update_shape(at, Json{{"class_id", -1}},
                              [](ShapeRecord& record) { record.data.erase("class_uuid"); });
        app.finish_edit({.history = "Unassigned class from " + former_name});
        return;
    }
    const Json& classes = app.label_classes();
    long long class_index = -1;
    for (std::size_t i = 0; classes.is_array() && i < classes.size(); ++i) {
        if (str_of(member(classes[i], "name")) == choice) {
            class_index = static_cast<long long>(i);
            break;
        }
    }
    // Picking the class the shape already has ends here; going on would give it a new number each
    // time.
    if (class_index < 0 || class_index == shape_class_id(shape)) return;
    const Json& label_class = classes[static_cast<std::size_t>(class_index)];
    // The values are gathered before the document changes. The new name counts the names of all
    // shapes, this one included: a shape called "Cell_5" that joins "Cell" becomes "Cell_6" if 5
    // was the largest number.
    const Json updates{{"class_id", class_index},
                       {"class_uuid", member(label_class, "id")},
                       {"color", member(label_class, "color")},
                       {"name", next_class_member_name(choice, app.polygons())}};
    commands.update_shape(at, updates);
    app.finish_edit({.history = "Reassigned " + former_name + " to class " + choice});
}

void InspectorViewMixin::_pick_inspector_color() {
    OstrealApp& app = self();
    const std::optional<std::size_t> index = editable_selected_shape(app);
    if (!index) return;
    const Json& shape = app.polygons()[*index].data;
    const long long class_index = shape_class_id(shape);
    // A class index that names no class counts as no class: the shape's own colour changes.
    const Json* label_class = class_at(app, class_index);
    // The dialog starts from the colour that is going to change: the class's own for a class
    // member, which may differ from what the shape shows, otherwise the shape's.
    const std::string initial = label_class
                                    ? str_of(member(*label_class, "color"))
                                    : hex_rgb(shape_display_color(shape));
    const std::string title = label_class ? "Change Class Color (applies to all class members)"
                                          : "Pick Object Color";
    const std::optional<std::string> chosen = app.prompts().ask_color(title, initial);
    if (!chosen) return;
    if (label_class) {
        recolor_class(app, class_index, *chosen);
        // The Classes list shows the class colour too, so its icons have to be made again.
        refresh_classes_list();
    } else {
        app._ensure_document_commands().update_shape(static_cast<ShapeIndex>(*index),
                                                     Json{{"color", *chosen}});
    }
    paint_swatch(widgets_.inspector_color_swatch, *chosen);
    app.finish_edit({.history = "Changed polygon color via Inspector"});
}

// --- Classes tab ---------------------------------------------------------------------------

void InspectorViewMixin::refresh_classes_list() {
    OstrealApp& app = self();
    QTreeWidget* tree = widgets_.classes_tree;
    if (!tree) return;
    // Rebuilding is no choice of the user's: the active class stays as it is.
    const QSignalBlocker blocker(tree);
    tree->clear();
    // Icons of the former colours are dropped with their rows, so the map does not grow with each
    // recolouring.
    _class_swatches.clear();
    const Json& classes = app.label_classes();
    const std::optional<long long> active = app.active_class_index();
    QTreeWidgetItem* active_row = nullptr;
    QList<QTreeWidgetItem*> rows;
    rows.reserve(classes.is_array() ? static_cast<qsizetype>(classes.size()) : 0);
    for (std::size_t i = 0; classes.is_array() && i < classes.size(); ++i) {
        const Json& label_class = classes[i];
        const std::string name = str_of(member(label_class, "name"));
        const Json& pattern = member(label_class, "pattern");
        // A class without a pattern shows the default one made from its name: "Cell" gives
        // "Cell_#".
        auto* row = new QTreeWidgetItem(
            QStringList{QString(), qt_text(name), qt_text(pattern.is_null() ? name + "_#" : str_of(pattern))});
        // The row carries its class index as text, and selected_class_row turns it back into a
        // number. After classes are removed the list must be rebuilt, or rows would carry old
        // indices.
        row->setData(0, Qt::UserRole, QString::number(i));
        const std::string color = str_of(member(label_class, "color"));
        // The image is made only for a colour not yet in the map, so a thousand classes in ten
        // colours need ten images.
        auto [icon, inserted] = _class_swatches.try_emplace(color);
        if (inserted) icon->second = QIcon(QPixmap::fromImage(app._make_swatch_image(color)));
        row->setIcon(0, icon->second);
        rows.append(row);
        if (active && *active == static_cast<long long>(i)) active_row = row;
    }
    // One insertion for the whole list: the view catches up once, not after every row, which
    // matters for the tens of thousands of classes a dataset import can bring.
    tree->addTopLevelItems(rows);
    // Comes after the rows are in the tree, since an item outside a tree cannot be selected.
    // NoUpdate moves the current row without touching the selection just made.
    if (active_row) {
        active_row->setSelected(true);
        tree->setCurrentItem(active_row, 0, QItemSelectionModel::NoUpdate);
    }
}

namespace {
std::optional<long long> selected_class_row(OstrealApp& app, QTreeWidget* tree) {
    if (!tree) return std::nullopt;
    const QList<QTreeWidgetItem*> rows = tree->selectedItems();
    if (rows.isEmpty()) return std::nullopt;
    bool ok = false;
    const long long index = rows.front()->data(0, Qt::UserRole).toLongLong(&ok);
    // The index is checked against the present class list, so a row that no longer matches a class
    // counts as no selection.
    if (!ok || !class_at(app, index)) return std::nullopt;
    return index;
}
}  // namespace

std::optional<long long> InspectorViewMixin::_selected_class_index() {
    return selected_class_row(self(), widgets_.classes_tree);
}

void InspectorViewMixin::_on_class_selected() {
    OstrealApp& app = self();
    if (app.document_read_only()) return;
    const std::optional<long long> row = selected_class_row(app, widgets_.classes_tree);
    // A cleared selection passes a null value, which leaves the document without an active class.
    app._ensure_document_commands().set_active_class(row ? Json(*row) : Json());
    app.sync_workspace_class_catalog();
}

bool InspectorViewMixin::remove_selected_class() {
    OstrealApp& app = self();
    if (app.cv_image.empty() || app.document_read_only()) return false;
    const std::optional<long long> row = selected_class_row(app, widgets_.classes_tree);
    if (!row) {
        app.prompts().show_info("Remove Class", "Please select a class to remove.");
        return false;
    }
    // Copied now because the class is gone when the history entry and the final message need its
    // name.
    const std::string name = str_of(member(*class_at(app, *row), "name"));
    if (!app.prompts().ask_yes_no(
            "Remove Class", "Are you sure you want to remove '" + name +
                                "'?\nObjects assigned to this class will become unclassified. "
                                "Their layer, name, and appearance will be preserved.")) {
        return false;
    }
    DocumentCommandService& commands = app._ensure_document_commands();
    // In a workspace every item's state file holds the same class numbers: they are remapped
    // with the manifest, all or none, before the document's class goes.
    std::optional<int> changed_items;
    const std::optional<std::filesystem::path>& workspace = app.workspace_path();
    if (workspace && !workspace->empty()) {
        try {
            // A cancelled or failed removal returns before the active class, the history and the
            // list are touched. Cancelling is the user's own choice and shows no message; an error
            // does.
            changed_items = app._ensure_controllers().workspace.remove_class(*row);
        } catch (const TaskCancelled&) {
            return false;
        } catch (const std::exception& error) {
            app.prompts().show_error("Remove Class", error.what());
            return false;
        }
    } else {
        commands.remove_label_class(*row);
    }
    // The active class is held as an index, and an index kept across the removal could name a
    // different class.
    commands.set_active_class(Json());
    app.sync_workspace_class_catalog();
    app._record_layer_history("Removed class " + name);
    if (widgets_.classes_tree) {
        // Without the blocker, clearing the selection would call _on_class_selected and set the
        // active class a second time.
        const QSignalBlocker blocker(widgets_.classes_tree);
        widgets_.classes_tree->clearSelection();
    }
    refresh_classes_list();
    // No history text is given, as the removal was recorded a few lines above.
    app.finish_edit({});
    // The count exists only when a workspace was changed. A single document gets no closing
    // message.
    if (changed_items) {
        app.prompts().show_info("Remove Class",
                                fmt::format("Removed class '{}' from the workspace; {} item(s) "
                                            "changed.",
                                            name, *changed_items));
    }
    return true;
}

bool InspectorViewMixin::change_selected_class_color() {
    OstrealApp& app = self();
    if (app.cv_image.empty() || app.document_read_only()) return false;
    const std::optional<long long> row = selected_class_row(app, widgets_.classes_tree);
    if (!row) {
        app.prompts().show_info("Change Color", "Please select a class.");
        return false;
    }
    const Json label_class = *class_at(app, *row);
    const std::string name = str_of(member(label_class, "name"));
    const std::optional<std::string> chosen =
        app.prompts().ask_color("Color for " + name, str_of(member(label_class, "color")));
    if (!chosen) return false;
    recolor_class(app, *row, *chosen);
    // The tree and redraw steps are switched off here; the calls below bring the class list, the
    // overlay and the shape list up to date.
    app.finish_edit({.history = "Changed class color: " + name, .tree = false, .redraw = false});
    refresh_classes_list();
    app.draw_overlay();
    app.update_polygon_listbox();
    return true;
}

}  // namespace quorrin
