/*
 * Builds the application's menu bar and keeps its entries enabled or disabled in step with the
 * document and the workspace. create_menu makes the top-level menus, then runs one builder
 * function per group, which adds entries bound to lambdas that receive the application when
 * triggered. The registry records each action under its menu and exact label, and the access table
 * uses the same pair as its key. _apply_menu_access then turns each table rule into an enabled
 * state, for the whole table or for one entry. A menu must be in the registry before anything is
 * added to it, so menus come before entries and the access pass comes last.
 */
#include "ui_components/menu_view.h"

#include <functional>
#include <memory>
#include <string_view>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/version_info.h"
#include "annotation_core/document/access_mode.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "ports/menu_labels.h"
#include "ports/menu_registry.h"
#include "runtime/exception_hooks.h"

namespace quorrin {
namespace {

using Command = std::function<void(OstrealApp&)>;

// How an entry starts: normal, or disabled until the access mode enables it.
enum class Start { normal, off };

// The size is passed along because a string_view need not end in a null byte. A label "A & B"
// becomes "A && B", which Qt draws with one ampersand. Only the visible text is doubled; the
// registry keeps the label as it was written.
QString action_text(std::string_view label) {
    // '&' would mark a mnemonic; the label is shown exactly as written.
    return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()))
        .replace('&', QStringLiteral("&&"));
}

// Adds entries to the menus and records each in the registry as it goes.
class MenuBuilder {
public:
    MenuBuilder(OstrealApp& app, MenuRegistry& registry) : app_(app), registry_(registry) {}

    // Registers the menu under its id at once, because cascade and entry find their target only
    // through the registry. The menu bar owns the menu that addMenu creates.
    QMenu* top_level(QMenuBar& bar, MenuId id, std::string_view title) {
        QMenu* menu = bar.addMenu(action_text(title));
        menu->setTearOffEnabled(false);
        registry_.add_menu(id, menu);
        return menu;
    }

    // A submenu is recorded twice: as a menu under the child id, so that entries can be added to
    // it, and as an action under the parent and its label, so that the access table can switch it
    // like a plain entry. The parent must already be registered.
    void cascade(MenuId parent, std::string_view label, MenuId child, Start start) {
        QMenu* menu = registry_.menu(parent)->addMenu(action_text(label));
        menu->setTearOffEnabled(false);
        registry_.add_menu(child, menu);
        // menuAction is the line that stands for the submenu in its parent. Disabling it makes the
        // whole submenu unreachable, while the actions inside keep their own states.
        register_action(parent, label, menu->menuAction(), start);
    }

    // An empty command leaves the action unconnected but still registered, so it can be shown and
    // switched without doing anything.
    void entry(MenuId menu, std::string_view label, Start start, Command command) {
        QAction* action = registry_.menu(menu)->addAction(action_text(label));
        if (command) {
            // The lambda captures the application and not this: the builder is a local of
            // create_menu and is gone long before the user triggers an entry.
            OstrealApp& app = app_;
            // The action is also the context object, so the connection ends when the action is
            // deleted with its menu. Qt does not support exceptions that leave a slot, hence the
            // call through guarded.
            QObject::connect(action, &QAction::triggered, action,
                             guarded([&app, command = std::move(command)] { command(app); }));
        }
        register_action(menu, label, action, start);
    }

    // Separators are not recorded in the registry, so they have no label to look up and no state
    // to switch.
    void separator(MenuId menu) { registry_.menu(menu)->addSeparator(); }

private:
    // Both plain entries and submenus end here, so the starting state and the record are made in
    // one place. The label goes in without doubled ampersands and must match the access table's
    // label character for character.
    void register_action(MenuId menu, std::string_view label, QAction* action, Start start) {
        action->setEnabled(start == Start::normal);
        registry_.add_entry(menu, label, action);
    }

    // Both objects must outlive the builder. The application must also outlive the actions, as
    // their commands hold a reference to it.
    OstrealApp& app_;
    MenuRegistry& registry_;
};

// Called when a command runs, not when the menu is built, so no menu lambda holds on to a
// controller.
ApplicationControllers& controllers(OstrealApp& app) { return app._ensure_controllers(); }

// Each cascade call has to come before the entries of its submenu, since it registers the child id
// they are added to. The order of the calls is the order on screen.
void build_file_menu(MenuBuilder& b) {
    using namespace menu_labels;
    using enum Start;
    const MenuId file = MenuId::File;
    b.entry(file, LOAD_IMAGE, normal, [](OstrealApp& a) { controllers(a).project.load_image(); });
    // The member has a trailing underscore because export is a keyword in C++.
    b.entry(file, EXPORT_CSV, off, [](OstrealApp& a) { controllers(a).export_.export_csv(); });
    b.cascade(file, DRAWING, MenuId::Drawing, off);
    // Project and Workspace have no row in the access table, so these two submenus stay enabled:
    // loading a project or opening a workspace must work before any image is loaded.
    b.cascade(file, PROJECT, MenuId::Project, normal);
    b.cascade(file, WORKSPACE, MenuId::Workspace, normal);
    b.cascade(file, EXPORT_FORMAT, MenuId::ExportFormat, off);
    b.entry(file, BATCH_EXPORT, off, [](OstrealApp& a) { a.show_batch_export_dialog(); });
    b.cascade(file, SAVE_MASK, MenuId::SaveMask, off);
    b.cascade(file, EXPORT_CANVAS, MenuId::ExportCanvas, off);
    b.separator(file);
    b.entry(file, EXIT, normal, [](OstrealApp& a) { a.on_app_close(); });

    const MenuId drawing = MenuId::Drawing;
    b.entry(drawing, SAVE_DRAWING, off, [](OstrealApp& a) { controllers(a).project.save_drawing(); });
    b.entry(drawing, LOAD_DRAWING, off, [](OstrealApp& a) { controllers(a).project.load_drawing(); });
    b.separator(drawing);
    // The normal start is provisional. The table gives both imports the editing rule, so the
    // access pass at the end of create_menu decides their state.
    b.entry(drawing, IMPORT_COCO_ANNOTATIONS, normal, [](OstrealApp& a) { a.import_coco_annotations(); });
    b.entry(drawing, IMPORT_YOLO_SEGMENTATION, normal, [](OstrealApp& a) { a.import_yolo_segmentation(); });

    const MenuId project = MenuId::Project;
    b.entry(project, SAVE_PROJECT, off, [](OstrealApp& a) { controllers(a).project.save_project(); });
    b.entry(project, SAVE_PROJECT_AS, off, [](OstrealApp& a) { controllers(a).project.save_project(true); });
    b.entry(project, LOAD_PROJECT, normal, [](OstrealApp& a) { controllers(a).project.load_project(); });

    const MenuId workspace = MenuId::Workspace;
    b.entry(workspace, NEW_WORKSPACE, normal, [](OstrealApp& a) { a.new_workspace(); });
    b.entry(workspace, OPEN_WORKSPACE, normal, [](OstrealApp& a) { a.open_workspace(); });
    b.separator(workspace);
    // Ctrl+S in the shell view makes the same call when a workspace path is set.
    b.entry(workspace, SAVE_WORKSPACE, off, [](OstrealApp& a) { a.save_workspace(false); });
    b.entry(workspace, ADD_IMAGES, off, [](OstrealApp& a) { a.add_images_to_workspace(); });
    b.entry(workspace, ADD_FOLDER_RECURSIVELY, off,
            [](OstrealApp& a) { a.add_folder_to_workspace(); });
    b.entry(workspace, WORKSPACE_MANAGER, off, [](OstrealApp& a) { controllers(a).workspace.show_manager(); });
    b.entry(workspace, BATCH_EXPORT_WORKSPACE, off,
            [](OstrealApp& a) { controllers(a).workspace.show_batch_export(); });
    b.separator(workspace);
    b.entry(workspace, CLOSE_WORKSPACE, off, [](OstrealApp& a) { a.close_workspace(); });

    const MenuId formats = MenuId::ExportFormat;
    // The submenu's own line and each entry in it carry the document rule, so they switch
    // together. A new format needs a row in the access table too, or it stays disabled for good.
    b.entry(formats, EXPORT_TO_LABELME, off, [](OstrealApp& a) { controllers(a).export_.export_labelme(); });
    b.entry(formats, EXPORT_TO_VOC, off, [](OstrealApp& a) { controllers(a).export_.export_voc(); });
    b.entry(formats, EXPORT_TO_COCO, off, [](OstrealApp& a) { controllers(a).export_.export_coco(); });
    b.entry(formats, EXPORT_TO_YOLO, off, [](OstrealApp& a) { controllers(a).export_.export_yolo(); });
    b.separator(formats);
    b.entry(formats, EXPORT_TO_SVG, off, [](OstrealApp& a) { controllers(a).export_.export_svg(); });
    b.entry(formats, EXPORT_TO_DXF, off, [](OstrealApp& a) { controllers(a).export_.export_dxf(); });

    // One controller method serves both mask entries: false for the binary mask, true for the
    // colour one.
    b.entry(MenuId::SaveMask, MASK_AS_BINARY, off,
            [](OstrealApp& a) { controllers(a).export_.save_mask(false); });
    b.entry(MenuId::SaveMask, MASK_AS_COLOR, off,
            [](OstrealApp& a) { controllers(a).export_.save_mask(true); });
    // The flag again picks the variant: false for the snapshot, true for the full canvas.
    b.entry(MenuId::ExportCanvas, SNAPSHOT_AS_PNG, off,
            [](OstrealApp& a) { controllers(a).export_.export_canvas(false); });
    b.entry(MenuId::ExportCanvas, FULL_CANVAS_AS_PNG, off,
            [](OstrealApp& a) { controllers(a).export_.export_canvas(true); });
}

// All four entries start normal but follow the editing rule once the access pass has run.
void build_edit_menu(MenuBuilder& b) {
    using namespace menu_labels;
    using enum Start;
    const MenuId edit = MenuId::Edit;
    // No shortcut is set on the action. Backspace reaches the same method through the shell view's
    // key bindings, so a shortcut here would bind the key twice.
    b.entry(edit, STEP_BACK, normal, [](OstrealApp& a) { a.step_back_polygon_point(); });
    b.entry(edit, REDO, normal, [](OstrealApp& a) { a.redo_polygon(); });
    b.entry(edit, UNDO, normal, [](OstrealApp& a) { a.undo_last_polygon(); });
    b.separator(edit);
    b.entry(edit, HISTORY_VIEWER, normal, [](OstrealApp& a) { a.open_history_viewer(); });
}

// Every entry here has an editing row in the access table, so the mix of off and normal starts
// lasts only until the access pass.
void build_tools_menu(MenuBuilder& b) {
    using namespace menu_labels;
    using enum Start;
    const MenuId tools = MenuId::Tools;
    b.entry(tools, AUTO_DETECT_POLYGONS, off, [](OstrealApp& a) { a.auto_detect_polygons(); });
    b.separator(tools);
    b.entry(tools, TRANSFORM_TOOL, normal, [](OstrealApp& a) { controllers(a).transform.activate_transform(); });
    b.entry(tools, NODE_EDITOR, normal, [](OstrealApp& a) { controllers(a).transform.activate_node_editor(); });
    b.entry(tools, RECOGNIZE_GEOMETRY, normal, [](OstrealApp& a) { controllers(a).primitive_fit.show(); });
    b.entry(tools, GEOMETRIC_CONSTRAINTS, normal,
            [](OstrealApp& a) { controllers(a).engineering_constraints.show(); });
    b.entry(tools, SMART_BOUNDARY, normal, [](OstrealApp& a) { controllers(a).smart_boundary.show(); });
    b.entry(tools, DISCOVER_OBJECTS, normal, [](OstrealApp& a) { controllers(a).object_proposals.show(); });
    b.entry(tools, WORKSPACE_AUTO_ANNOTATION, normal,
            [](OstrealApp& a) { controllers(a).object_proposals.show_workspace_batch(); });
    b.entry(tools, CHANGE_CENTER, normal,
            [](OstrealApp& a) { controllers(a).object_proposals.show_change_center(); });
    b.entry(tools, WORKFLOW_PROFILES, normal,
            [](OstrealApp& a) { controllers(a).object_proposals.show_workflow_profiles(); });
    b.separator(tools);
    b.entry(tools, QUALITY_CONTROL, normal, [](OstrealApp& a) { a.show_annotation_quality_control(); });
    b.separator(tools);
    b.entry(tools, INSPECTION_TWIN, normal, [](OstrealApp& a) { controllers(a).inspection.show(); });
    b.entry(tools, INSPECTION_RECIPE, normal, [](OstrealApp& a) { controllers(a).inspection.show_recipe(); });
}

// None of these entries has a row in the access table, so they keep their normal start and work
// with no image and no workspace open.
void build_settings_and_help_menus(MenuBuilder& b) {
    using namespace menu_labels;
    using enum Start;
    b.entry(MenuId::Settings, PREFERENCES, normal, [](OstrealApp& a) { controllers(a).dialogs.preferences(); });

    const MenuId help = MenuId::Help;
    b.entry(help, HELP_CENTER, normal, [](OstrealApp& a) { controllers(a).dialogs.help(); });
    b.separator(help);
    // The short string tells _open_product_document which document is meant; the three entries
    // differ only in it.
    b.entry(help, LICENSE_AGREEMENT, normal, [](OstrealApp& a) { a._open_product_document("license"); });
    b.entry(help, PRIVACY_NOTICE, normal, [](OstrealApp& a) { a._open_product_document("privacy"); });
    b.entry(help, THIRD_PARTY_NOTICES, normal,
            [](OstrealApp& a) { a._open_product_document("third_party"); });
    b.entry(help, CREATE_SUPPORT_BUNDLE, normal, [](OstrealApp& a) { a.create_support_bundle(); });
    b.separator(help);
    b.entry(help, PRODUCT_WEBSITE, normal,
            [](OstrealApp& a) { a._open_external_link(std::string(PRODUCT_WEBSITE_URL)); });
    b.entry(help, CONTACT_SUPPORT, normal,
            [](OstrealApp& a) { a._open_external_link(std::string(SUPPORT_CONTACT_URL)); });
    b.separator(help);
    b.entry(help, ABOUT, normal, [](OstrealApp& a) { a.show_about_window(); });
}

// When an entry of the access table is normal: a rule of the access mode.
using EntryRule = AccessRule;

// The menu is the one that holds the entry, not the one it opens: File with DRAWING is the
// submenu's line, Drawing with SAVE_DRAWING an entry inside it. The label is only a view, so its
// text must live as long as the program, as a constant's does.
struct EntryAccess {
    MenuId menu;
    std::string_view label;
    EntryRule rule;
};

// Every entry whose state follows the document or the workspace, by menu and exact label. No
// other code switches entries; the entries not listed never change.
constexpr EntryAccess ACCESS_TABLE[] = {
    {MenuId::File, menu_labels::EXPORT_CSV, EntryRule::document_with_shapes},
    {MenuId::File, menu_labels::DRAWING, EntryRule::document},
    {MenuId::File, menu_labels::EXPORT_FORMAT, EntryRule::document},
    {MenuId::File, menu_labels::BATCH_EXPORT, EntryRule::document},
    {MenuId::File, menu_labels::SAVE_MASK, EntryRule::document},
    {MenuId::File, menu_labels::EXPORT_CANVAS, EntryRule::document},
    {MenuId::Project, menu_labels::SAVE_PROJECT, EntryRule::editing},
    {MenuId::Project, menu_labels::SAVE_PROJECT_AS, EntryRule::editing},
    {MenuId::Drawing, menu_labels::SAVE_DRAWING, EntryRule::editing},
    {MenuId::Drawing, menu_labels::IMPORT_COCO_ANNOTATIONS, EntryRule::editing},
    {MenuId::Drawing, menu_labels::IMPORT_YOLO_SEGMENTATION, EntryRule::editing},
    {MenuId::Drawing, menu_labels::LOAD_DRAWING, EntryRule::document},
    {MenuId::ExportFormat, menu_labels::EXPORT_TO_LABELME, EntryRule::document},
    {MenuId::ExportFormat, menu_labels::EXPORT_TO_VOC, EntryRule::document},
    {MenuId::ExportFormat, menu_labels::EXPORT_TO_COCO, EntryRule::document},
    {MenuId::ExportFormat, menu_labels::EXPORT_TO_YOLO, EntryRule::document},
    {MenuId::ExportFormat, menu_labels::EXPORT_TO_SVG, EntryRule::document},
    {MenuId::ExportFormat, menu_labels::EXPORT_TO_DXF, EntryRule::document},
    {MenuId::SaveMask, menu_labels::MASK_AS_BINARY, EntryRule::document},
    {MenuId::SaveMask, menu_labels::MASK_AS_COLOR, EntryRule::document},
    {MenuId::ExportCanvas, menu_labels::SNAPSHOT_AS_PNG, EntryRule::document},
    {MenuId::ExportCanvas, menu_labels::FULL_CANVAS_AS_PNG, EntryRule::document},
    {MenuId::Edit, menu_labels::STEP_BACK, EntryRule::editing},
    {MenuId::Edit, menu_labels::REDO, EntryRule::editing},
    {MenuId::Edit, menu_labels::UNDO, EntryRule::editing},
    {MenuId::Edit, menu_labels::HISTORY_VIEWER, EntryRule::editing},
    {MenuId::Tools, menu_labels::AUTO_DETECT_POLYGONS, EntryRule::editing},
    {MenuId::Tools, menu_labels::TRANSFORM_TOOL, EntryRule::editing},
    {MenuId::Tools, menu_labels::NODE_EDITOR, EntryRule::editing},
    {MenuId::Tools, menu_labels::RECOGNIZE_GEOMETRY, EntryRule::editing},
    {MenuId::Tools, menu_labels::GEOMETRIC_CONSTRAINTS, EntryRule::editing},
    {MenuId::Tools, menu_labels::SMART_BOUNDARY, EntryRule::editing},
    {MenuId::Tools, menu_labels::DISCOVER_OBJECTS, EntryRule::editing},
    {MenuId::Tools, menu_labels::WORKSPACE_AUTO_ANNOTATION, EntryRule::editing},
    {MenuId::Tools, menu_labels::CHANGE_CENTER, EntryRule::editing},
    {MenuId::Tools, menu_labels::WORKFLOW_PROFILES, EntryRule::editing},
    {MenuId::Tools, menu_labels::QUALITY_CONTROL, EntryRule::editing},
    {MenuId::Tools, menu_labels::INSPECTION_TWIN, EntryRule::editing},
    {MenuId::Tools, menu_labels::INSPECTION_RECIPE, EntryRule::editing},
    {MenuId::Workspace, menu_labels::SAVE_WORKSPACE, EntryRule::writable_workspace},
    {MenuId::Workspace, menu_labels::ADD_IMAGES, EntryRule::writable_workspace},
    {MenuId::Workspace, menu_labels::ADD_FOLDER_RECURSIVELY, EntryRule::writable_workspace},
    {MenuId::Workspace, menu_labels::WORKSPACE_MANAGER, EntryRule::open_workspace},
    {MenuId::Workspace, menu_labels::BATCH_EXPORT_WORKSPACE, EntryRule::open_workspace},
    {MenuId::Workspace, menu_labels::CLOSE_WORKSPACE, EntryRule::open_workspace},
};

}  // namespace

// Takes the access state once and tests every rule against that snapshot, so all entries reflect
// the same moment. States are set outright rather than toggled, so running it again is harmless.
void MenuViewMixin::_apply_menu_access() {
    const AccessState state = self().access_state();
    for (const EntryAccess& entry : ACCESS_TABLE) {
        // Before create_menu the registry is empty, so every row is skipped. Only the menu is
        // checked, not the entry: a row whose label no builder adds would still reach
        // set_entry_state.
        if (!menu_registry_.has_menu(entry.menu)) continue;
        menu_registry_.set_entry_state(entry.menu, entry.label, access_allows(entry.rule, state));
    }
}

// Scans the table for the pair and asks for its one rule, which spares a full pass when a single
// entry may have changed.
void MenuViewMixin::_apply_menu_access(MenuId menu, std::string_view label) {
    for (const EntryAccess& entry : ACCESS_TABLE) {
        if (entry.menu != menu || entry.label != label) continue;
        // A known entry whose menu is not built yet is no error: the call does nothing, and
        // create_menu sets the state later.
        if (menu_registry_.has_entry(menu, label)) {
            menu_registry_.set_entry_state(menu, label, self().allows(entry.rule));
        }
        return;
    }
    // Only a pair without a row gets here. File with LOAD_IMAGE, for example, is a real menu entry
    // but has no rule, so asking for its access throws.
    throw KeyError(std::string(menu_path(menu)) + " / " + std::string(label) +
                   " is no entry of the access table");
}

// Can be called again: the registry is emptied and refilled, so pointers to menus or actions taken
// from it earlier must not be kept across a call.
void MenuViewMixin::create_menu() {
    OstrealApp& app = self();
    MenuRegistry& registry = menu_registry_;
    // Comes before the new bar is installed, because installing it deletes the old bar together
    // with the menus and actions the registry still refers to.
    registry.clear();
    auto bar = std::make_unique<QMenuBar>();
    // The reference is taken first because the unique_ptr is empty after release or move. The bar
    // itself stays at the same address under its new owner.
    QMenuBar& menu_bar = *bar;
    if (QMainWindow* root = app.root()) root->setMenuBar(bar.release());  // drops the old bar
    else registry.own_menu_bar(std::move(bar));

    MenuBuilder builder(app, registry);
    // All five top-level menus are registered before any builder runs, and their order here is
    // their order in the bar.
    builder.top_level(menu_bar, MenuId::File, menu_labels::FILE_MENU);
    builder.top_level(menu_bar, MenuId::Edit, menu_labels::EDIT_MENU);
    builder.top_level(menu_bar, MenuId::Tools, menu_labels::TOOLS_MENU);
    builder.top_level(menu_bar, MenuId::Settings, menu_labels::SETTINGS_MENU);
    builder.top_level(menu_bar, MenuId::Help, menu_labels::HELP_MENU);
    // All builders must finish before the access pass below, which expects every entry of a
    // registered menu to exist.
    build_file_menu(builder);
    build_edit_menu(builder);
    build_tools_menu(builder);
    build_settings_and_help_menus(builder);
    // With no image loaded, this disables every entry that needs a document.
    app._apply_document_access_mode();
}

}  // namespace quorrin
